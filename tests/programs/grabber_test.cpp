// QIMGRAB in headless sessions: installation, the state it keeps in RAM, captures in the waiting states
// of the foreground programs, the hotkey's conditions, removal and its refusals, the mends.
#include <gtest/gtest.h>

#include "front/cp437.h"
#include "tests/programs/grabber_fixture.h"
#include "tests/support/pcx_test_files.h"

namespace qim::test {
namespace {

namespace data = grabber::data;
namespace record = grabber::record;

// Runs short command lists under a small test shell, with a script of keys beside them, and then
// reads the result from emulated memory, the drive and the lists the fixture keeps of keys, tones,
// exits and created files. A function in before_command is called before each command and after
// the last one, so a test can compare the machine around an installation or a removal. Where a
// test needs DOS or the BIOS to behave in a special way, it sets a function before an interrupt or
// runs code at the start of the foreground program. The picture expected in a file is the screen
// as it was when that file was created.
TEST_F(GrabberTest, InstallationHooksElevenVectorsKeepsItsRecordInRamAndStaysResident) {
  std::vector<FarPtr> before;
  bool record_checked = false;
  before_command = [&](size_t step) {
    if (step == 0) before = vector_table();
  };
  // Just before the hooks: the record's OldVectors still say "not hooked".
  auto watch_indos = on_call;
  // The fixture's own handler is kept in a copy and called first, as this function takes its
  // place.
  on_call = [&](const Call& c) {
    watch_indos(c);
    // The grabber asks for the InDOS address after it has filled its record and before it sets the
    // first vector, so this call marks the moment to look.
    if (c.vector != 0x21 || c.in.ah() != 0x34) return;
    // The PSP comes from DOS's own data: the running program is current but not yet resident.
    const uint16_t psp = pc.m.read16(pc::dosdata::kSegment, pc::dosdata::kCurrentPsp);
    for (const uint8_t n : grabber::kHookedVectors) {
      EXPECT_EQ(old_vector(psp, n), (FarPtr{0xFFFF, 0xFFFF})) << "INT " << std::hex << int{n};
    }
    // Proves that the moment came at all; without it the checks in the loop could be passed over
    // in silence.
    record_checked = true;
  };
  ASSERT_EQ(session("QIMGRAB"), 0);
  ASSERT_EQ(shell_exits.size(), 1u);
  EXPECT_EQ(shell_exits[0].code, 0);
  EXPECT_EQ(shell_exits[0].type, pc::ExitType::Resident);
  EXPECT_TRUE(record_checked);

  const uint16_t psp = grabber_psp();
  ASSERT_NE(psp, 0);
  const uint16_t d = data_of(psp);
  const uint16_t k = kernel_of(psp);
  for (const uint8_t n : grabber::kHookedVectors) {
    EXPECT_EQ(pc.m.vector(n), handler_of(psp, n)) << "INT " << std::hex << int{n};
    EXPECT_EQ(old_vector(psp, n), before[n]) << "INT " << std::hex << int{n};
  }
  EXPECT_EQ(pc.m.read_far(k, record::kInDosAddress), pc.dos.indos_address());
  EXPECT_EQ(pc.m.read_far(k, record::kPopupEntry), (FarPtr{k, record::kPopupRoutine}));
  EXPECT_EQ(pc.m.read32(k, record::kSavedStack), 0u);
  EXPECT_EQ(record8(psp, record::kBiosBusy), 0);
  EXPECT_EQ(record8(psp, record::kInPopup), 0);
  EXPECT_EQ(record8(psp, record::kDosConsole), 0);
  // Scan code 1Ch is Enter, and 04h is the CTRL bit of the BIOS shift flags.
  EXPECT_EQ(record8(psp, record::kHotkeyScan), 0x1C);
  EXPECT_EQ(record8(psp, record::kHotkeyShift), 0x04);
  EXPECT_EQ(record8(psp, record::kPopupRequest), 0);
  EXPECT_EQ(pc.m.read16(d, data::kOwnPsp), psp);
  EXPECT_EQ(pc.m.read16(d, data::kStackTop), grabber::kImageParas * 16);
  EXPECT_EQ(pc.m.read16(d, data::kResidentFlag), 0xFFFF);
  EXPECT_EQ(pc.m.read16(d, data::kSavedPsp), 0);
  EXPECT_EQ(pc.m.read16(d, data::kKernelSegment), k);
  EXPECT_EQ(pc.m.read16(d, data::kGrabNumber), 0);
  std::string id = pc.m.read_asciiz(d, data::kIdText, 45);
  // The inverted word is turned back and split low byte first, as the PC stores it: 4241h in
  // memory order is "AB", and a resident copy would hold BDBEh for it.
  const uint16_t first = static_cast<uint16_t>(~pc.m.read16(d, data::kIdText));
  id[0] = static_cast<char>(first & 0xFF);
  id[1] = static_cast<char>(first >> 8);
  EXPECT_EQ(id, grabber::kIdText) << "a resident copy keeps the first word of IdText inverted";

  const std::vector<ChainBlock> chain = walk_chain(pc.m);
  pc::dos_testing::expect_sound_chain(chain);
  std::vector<std::pair<uint16_t, uint16_t>> owned;  // block, size
  for (const ChainBlock& b : chain) {
    // A block begins one paragraph after its control block, so mcb + 1 can be compared with the
    // segments the grabber holds.
    if (b.owner == psp) owned.emplace_back(b.mcb + 1, b.size_paras);
  }
  ASSERT_EQ(owned.size(), 5u) << "environment, program block and three capture buffers";
  EXPECT_EQ(owned[0].first, pc.m.read16(psp, pc::psp::kEnvironment));
  EXPECT_EQ(owned[1], (std::pair<uint16_t, uint16_t>{psp, pc::psp::kParas + grabber::kImageParas}));
  EXPECT_EQ(owned[2], (std::pair<uint16_t, uint16_t>{pc.m.read16(d, data::kPaletteBufferSeg), 4}));
  // 2400 paragraphs are 38,400 bytes, one plane of 640 x 480 at 8 pixels a byte. The code buffer
  // below has one paragraph more, and the 4 of the palette buffer give 64 bytes for 48 of colours.
  EXPECT_EQ(owned[3], (std::pair<uint16_t, uint16_t>{pc.m.read16(d, data::kPlaneBufferSeg), 2400}));
  EXPECT_EQ(owned[4], (std::pair<uint16_t, uint16_t>{pc.m.read16(d, data::kCodeBufferSeg), 2401}));

  EXPECT_EQ(host_lines(),
            "QIMGRAB 1.0   --   HotKey is \xAF\xAF CTRL/ENTER \xAE\xAE\n"
            "Screen grabber of the QIM suite, written by the QIM suite developers; free software.\n\n"
            "When viewing a VGA 640x480 image hit CTRL/ENTER to save as QIMxx.QIM\n\n");
  std::vector<int> hooked;
  for (const Call& c : calls_of(0x21, 0x25)) hooked.push_back(c.in.al());
  // The order matters: once INT 09h is taken a hotkey can be noticed, and by then the other ten
  // handlers must be in their places.
  EXPECT_EQ(hooked, (std::vector<int>{0x08, 0x10, 0x13, 0x14, 0x16, 0x17, 0x21, 0x25, 0x26, 0x28, 0x09}))
      << "the keyboard is hooked last";
  EXPECT_EQ(front::cp437_to_utf8(host_lines().substr(0, host_lines().find('\n'))),
            "QIMGRAB 1.0   --   HotKey is \u00BB\u00BB CTRL/ENTER \u00AB\u00AB")
      << "the angle quotation marks reach a UTF-8 terminal as they show on the PC";
}

TEST_F(GrabberTest, CapturesTheScreenOfAProgramWaitingForAKey) {
  // The 3 s after each hotkey let the capture end. An "x" typed sooner would be consumed by the
  // pop-up and never reach the program.
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{ctrl+enter}{wait:3}x{ctrl+enter}{wait:3}q"), 0);
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim", "QIM2.qim"}));
  EXPECT_TRUE(holds_its_screen("QIM1.qim", "QIM1.qim"));
  EXPECT_TRUE(holds_its_screen("QIM2.qim", "QIM2.qim"));
  // The high byte is the scan code and the low byte the character: 2Dh and 78h for "x", 10h and
  // 71h for "q".
  EXPECT_EQ(foreground_keys, (std::vector<uint16_t>{0x2D78, 0x1071}));
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kSaved, kSaved}));
}

TEST_F(GrabberTest, SecondStartPrintsTheBannerAndAlreadyInstalledAndHooksNothing) {
  std::vector<FarPtr> after_first;
  std::vector<ChainBlock> chain_after_first;
  std::vector<ChainBlock> chain;
  before_command = [&](size_t step) {
    // Both chains are read while the shell is between two commands, so the shell's own blocks are
    // the same in them and a difference can come only from the second copy.
    if (step == 1) after_first = vector_table(), chain_after_first = walk_chain(pc.m);
    if (step == 2) chain = walk_chain(pc.m);
  };
  ASSERT_EQ(session("QIMGRAB;QIMGRAB"), 0);
  ASSERT_EQ(shell_exits.size(), 2u);
  EXPECT_EQ(shell_exits[1].code, 0);
  EXPECT_EQ(shell_exits[1].type, pc::ExitType::Normal);
  EXPECT_EQ(vector_table(), after_first) << "the interrupt vectors are unchanged";
  auto text = [](const std::vector<ChainBlock>& c) {
    std::string t;
    for (const ChainBlock& b : c) t += std::to_string(b.owner) + "/" + std::to_string(b.size_paras) + " ";
    return t;
  };
  ASSERT_EQ(chain.size(), chain_after_first.size())
      << "DOS released all the second copy had reserved: " << text(chain) << " vs "
      << text(chain_after_first);
  for (size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i].owner, chain_after_first[i].owner);
    EXPECT_EQ(chain[i].size_paras, chain_after_first[i].size_paras);
  }
  const std::string banner =
      "QIMGRAB 1.0   --   HotKey is \xAF\xAF CTRL/ENTER \xAE\xAE\n"
      "Screen grabber of the QIM suite, written by the QIM suite developers; free software.\n\n"
      "When viewing a VGA 640x480 image hit CTRL/ENTER to save as QIMxx.QIM\n\n";
  EXPECT_EQ(host_lines(), banner + banner + "Already Installed!\n");
}

TEST_F(GrabberTest, InstallCheckFindsTheMarkedTextInAnyBlockBelowByComparingRam) {
  // Another program that leaves the resident form of the text (first word inverted) at the offset
  // IdText has in the grabber's data segment.
  programs.add("FAKEID", 0x10, [this] {
    return std::make_unique<pc::dos_testing::TestProgram>([this](pc::Process& p) {
      std::string marked(grabber::kIdText);
      // Inverting the first two bytes one by one gives the same memory as inverting the first
      // word.
      marked[0] = static_cast<char>(~marked[0]);
      marked[1] = static_cast<char>(~marked[1]);
      pc.m.write_block(p.data_segment(), data::kIdText,
                       std::span(reinterpret_cast<const uint8_t*>(marked.data()), marked.size()));
      // Function 31h ends the program and keeps 20h paragraphs, 512 bytes from its PSP on, so the
      // marked text is still in memory when QIMGRAB searches.
      Regs keep{.ax = 0x3100, .dx = 0x20};
      pc.m.int86(0x21, keep);
    });
  });
  const std::vector<FarPtr> before = vector_table();
  ASSERT_EQ(session("FAKEID;QIMGRAB"), 0);
  ASSERT_EQ(shell_exits.size(), 2u);
  EXPECT_EQ(shell_exits[1].type, pc::ExitType::Normal);
  EXPECT_NE(host_lines().find("Already Installed!"), std::string::npos);
  // The fake left the vectors alone, so equality with the table from before the session shows that
  // QIMGRAB hooked nothing either.
  EXPECT_EQ(vector_table(), before);
}

TEST_F(GrabberTest, HotkeyBetweenTheHooksAndGoingResidentPopsUpNothing) {
  // Right after the keyboard vector is set (the last hook), CTRL/ENTER and two ticks.
  const FarPtr dos = pc.m.vector(0x21);
  bool pressed = false;
  // Set before the session, this function ends up below the grabber's own INT 21h handler, which
  // passes the calls that set vectors on to it.
  pc.m.set_vector(0x21, pc.m.add_rom_callback("test after set vector", [&](Regs& r) {
    const bool keyboard_hook = r.ax == 0x2509 && !pressed;
    // DOS runs first, so the keyboard vector already points to the grabber when the hotkey is
    // typed. Typed before this call, the key would go past it.
    pc.m.call_as_interrupt(dos);
    if (keyboard_hook) {
      pressed = true;
      pc.keyboard.type(pc::KeyItem{pc::Key::Enter, {.ctrl = true}});
      wait_ticks(2);
      // The copy is not resident yet, so its record is reached through the current PSP.
      EXPECT_EQ(record8(static_cast<uint16_t>(current_psp()), record::kPopupRequest), 0)
          << "the tick took the request";
      EXPECT_EQ(record8(static_cast<uint16_t>(current_psp()), record::kInPopup), 0);
    }
    // This return drops the flags that the interrupt pushed, so the caller sees the carry as DOS
    // left it.
    return pc::Return::Retf2;
  }));
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{wait:3}q"), 0);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(shell_exits[0].type, pc::ExitType::Resident);
  EXPECT_TRUE(screens_at_create.empty()) << "a copy that is not resident yet captures nothing";
  EXPECT_EQ(tones_heard(), std::vector<ToneHeard>{});
  EXPECT_EQ(foreground_keys, (std::vector<uint16_t>{0x1071}));
}

// How the foreground program waits, and the key script that presses the hotkey in that wait.
struct WaitCase {
  const char* method;
  const char* how;
};

class GrabberWaitTest : public GrabberTest, public ::testing::WithParamInterface<WaitCase> {};

// The same script runs with each way of waiting. Besides the files it checks that the screen is as
// before and that the record is back at rest, since a flag left set would block or disturb the
// next pop-up.
TEST_P(GrabberWaitTest, ProgramWaitingThisWayIsCapturedAndGoesOnUnharmed) {
  const std::string commands = std::string("QIMGRAB;WAITKEY ") + GetParam().method + " pic";
  ASSERT_EQ(session(commands, "{ctrl+enter}{wait:3}x{ctrl+enter}{wait:3}q"), 0);
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim", "QIM2.qim"}));
  EXPECT_TRUE(holds_its_screen("QIM1.qim", "QIM1.qim"));
  EXPECT_TRUE(holds_its_screen("QIM2.qim", "QIM2.qim"));
  ASSERT_EQ(foreground_keys.size(), 2u) << "the hotkey never reaches the program, its other keys do";
  // The low byte alone is compared, because DOS function 08h returns a character without a scan
  // code.
  EXPECT_EQ(foreground_keys[0] & 0xFF, 'x');
  EXPECT_EQ(foreground_keys[1] & 0xFF, 'q');
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kSaved, kSaved}));
  EXPECT_TRUE(screen() == test_picture()) << "the capture leaves the screen as it was";
  const uint16_t psp = grabber_psp();
  EXPECT_EQ(record8(psp, record::kInPopup), 0);
  EXPECT_EQ(record8(psp, record::kBiosBusy), 0);
  EXPECT_EQ(pc.m.read16(data_of(psp), data::kSavedPsp), 0);
  // The number of the last file stays in the resident copy, and the next search goes on from it.
  EXPECT_EQ(pc.m.read16(data_of(psp), data::kGrabNumber), 2);
}

// The method serves as the test's name too, so it must stay unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Waits, GrabberWaitTest,
                         ::testing::Values(WaitCase{"B00", "INT 16h 00h"}, WaitCase{"B10", "INT 16h 10h"},
                                           WaitCase{"P01", "polling INT 16h 01h"},
                                           WaitCase{"D08", "DOS character input 08h"}),
                         [](const auto& info) { return std::string(info.param.method); });

TEST_F(GrabberTest, NamesSkipFilesAlsoHiddenOrReadOnlyAndGoOnInAnotherDirectory) {
  put_file("QIM1.qim", Bytes(56, 0));
  put_file("QIM2.qim", Bytes(56, 0));
  fs::create_directory(host_path("SUB"));
  make_read_only("QIM2.qim");
  // The hidden attribute is set through DOS itself before a program is loaded, with memory at
  // 9000h serving as a place for the name.
  pc::dos_testing::put_asciiz(pc.m, {0x9000, 0}, "QIM1.QIM");
  Regs hide{.ax = 0x4301, .cx = pc::kAttrHidden, .dx = 0, .ds = 0x9000};
  pc.m.int86(0x21, hide);
  ASSERT_FALSE(hide.carry());
  // The "c" takes the foreground program into SUB between the two captures.
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{ctrl+enter}{wait:3}c{ctrl+enter}{wait:3}q"), 0);
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim", "QIM2.qim", "QIM3.qim"}));
  EXPECT_EQ(file("QIM1.qim"), Bytes(56, 0)) << "an existing capture is never replaced";
  // SUB holds no capture before this one, yet the file is number 4: the counter belongs to the
  // resident copy and not to a directory.
  EXPECT_EQ(captures("SUB"), (std::vector<std::string>{"QIM4.qim"})) << "the number goes on, not from 1";
  EXPECT_TRUE(holds_its_screen("QIM3.qim", "QIM3.qim"));
  EXPECT_TRUE(holds_its_screen("SUB/QIM4.qim", "QIM4.qim"));
}

TEST_F(GrabberTest, BlackScreenWithBlackPaletteGivesTheSmallestFile) {
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 black", "{ctrl+enter}{wait:3}q"), 0);
  // 48 zero bytes of palette, then the same two-byte code for each of the four planes, 56 bytes
  // together.
  Bytes want(48, 0);
  for (int p = 0; p < 4; ++p) want.insert(want.end(), {0x0F, 0x27});
  EXPECT_EQ(file("QIM1.qim"), want);
}

TEST_F(GrabberTest, CtrlEndRightAfterCaptureRemovesTheGrabberAndANewOneInstalls) {
  std::vector<FarPtr> before;
  std::vector<ChainBlock> chain_before;
  uint16_t old_psp = 0;
  before_command = [&](size_t step) {
    if (step == 0) before = vector_table(), chain_before = walk_chain(pc.m);
    // Kept while the copy can still be found; after the removal grabber_psp gives 0, and the old
    // record could no longer be reached.
    if (step == 1) old_psp = grabber_psp();
    if (step == 2) {
      EXPECT_EQ(vector_table(), before) << "the vector table is as before the installation";
      const std::vector<ChainBlock> chain = walk_chain(pc.m);
      EXPECT_EQ(chain.size(), chain_before.size());
      // The size check above does not stop the test, so the loop ends with the shorter chain and
      // never reads past either.
      for (size_t i = 0; i < std::min(chain.size(), chain_before.size()); ++i) {
        EXPECT_EQ(chain[i].owner, chain_before[i].owner) << "block " << i;
        EXPECT_EQ(chain[i].size_paras, chain_before[i].size_paras) << "block " << i;
      }
      EXPECT_EQ(grabber_psp(), 0);
      // The freed memory still holds the record as the removal left it.
      for (const uint8_t n : grabber::kHookedVectors) {
        // FFFF:FFFF means "not hooked". The removal must write it back for each of the eleven
        // vectors before the block is freed.
        EXPECT_EQ(old_vector(old_psp, n), (FarPtr{0xFFFF, 0xFFFF})) << "INT " << std::hex << int{n};
      }
      EXPECT_FALSE(pc.dos.is_resident(old_psp));
    }
  };
  // CTRL/END follows at once, so it falls into the running capture. The second QIMGRAB then shows
  // that no trace of the first one passes for a resident copy.
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic;QIMGRAB", "{ctrl+enter}{ctrl+end}{wait:3}q"), 0);
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim"})) << "the removal comes with a capture";
  EXPECT_TRUE(holds_its_screen("QIM1.qim", "QIM1.qim"));
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kSaved, kRemoved1, kRemoved2}));
  EXPECT_EQ(foreground_keys, (std::vector<uint16_t>{0x1071}));
  ASSERT_EQ(shell_exits.size(), 3u);
  EXPECT_EQ(shell_exits[2].type, pc::ExitType::Resident) << "a new copy installs";
  EXPECT_NE(grabber_psp(), 0);
}

TEST_F(GrabberTest, RemovalFailsWhenAnotherProgramHookedTheKeyboardAndTheGrabberKeepsWorking) {
  ASSERT_EQ(
      session("QIMGRAB;HOOKTSR 09;WAITKEY B00 pic", "{ctrl+enter}{ctrl+end}{wait:3}{ctrl+enter}{wait:3}q"),
      0);
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kSaved, kStays, kSaved}));
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim", "QIM2.qim"}));
  const uint16_t psp = grabber_psp();
  ASSERT_NE(psp, 0);
  for (const uint8_t n : grabber::kHookedVectors) {
    // INT 09h now points to the later program. The other ten must still point to the grabber: the
    // removal gave up before it restored a single vector, which is why the second hotkey still
    // works.
    if (n != 0x09) {
      EXPECT_EQ(pc.m.vector(n), handler_of(psp, n)) << "INT " << std::hex << int{n};
    }
    EXPECT_NE(old_vector(psp, n), (FarPtr{0xFFFF, 0xFFFF})) << "INT " << std::hex << int{n};
  }
}

// Here the removal gets further than with a foreign keyboard hook: keyboard and timer are given
// back before INT 10h stops it. The copy stays in memory without its hotkey, since the later
// program may still pass calls on to its INT 10h handler.
TEST_F(GrabberTest, RemovalAfterAnotherProgramHookedInt10RestoresKeyboardAndTimerOnlyAndFreesNothing) {
  std::vector<FarPtr> before;
  before_command = [&](size_t step) {
    if (step == 0) before = vector_table();
  };
  ASSERT_EQ(
      session("QIMGRAB;HOOKTSR 10;WAITKEY B00 pic", "{ctrl+enter}{ctrl+end}{wait:3}{ctrl+enter}{wait:3}q"),
      0);
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kSaved, kStays}));
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim"}));
  // 1C0Ah is the word the BIOS gives for CTRL/ENTER. The second press reaches the program as a
  // plain key, because the grabber no longer stands before the keyboard.
  EXPECT_EQ(foreground_keys, (std::vector<uint16_t>{0x1C0A, 0x1071})) << "the hotkey no longer reacts";
  const uint16_t psp = grabber_psp();
  ASSERT_NE(psp, 0) << "nothing was freed";
  int owned = 0;
  for (const ChainBlock& b : walk_chain(pc.m)) owned += b.owner == psp;
  // Environment, program and three buffers, the same five as after an installation.
  EXPECT_EQ(owned, 5);
  EXPECT_EQ(pc.m.vector(0x09), before[0x09]);
  EXPECT_EQ(pc.m.vector(0x08), before[0x08]);
  EXPECT_EQ(old_vector(psp, 0x09), (FarPtr{0xFFFF, 0xFFFF}));
  EXPECT_EQ(old_vector(psp, 0x08), (FarPtr{0xFFFF, 0xFFFF}));
  EXPECT_NE(pc.m.vector(0x10), handler_of(psp, 0x10)) << "INT 10h belongs to the later program";
  // With the two vectors restored above and INT 10h these eight make up the eleven.
  for (const uint8_t n : {0x13, 0x14, 0x16, 0x17, 0x21, 0x25, 0x26, 0x28}) {
    EXPECT_EQ(pc.m.vector(static_cast<uint8_t>(n)), handler_of(psp, static_cast<uint8_t>(n)))
        << "INT " << std::hex << n;
  }
}

struct ComboCase {
  const char* keys;
  uint16_t word;  // what INT 16h 10h gives the foreground
};
class GrabberComboTest : public GrabberTest, public ::testing::WithParamInterface<ComboCase> {};

TEST_P(GrabberComboTest, OtherEnterCombinationsReachTheForegroundUnchanged) {
  // The program waits with function 10h, and the word it gets is compared whole, so a changed scan
  // code would show as well as a changed character.
  ASSERT_EQ(session("QIMGRAB;WAITKEY B10 pic", std::string(GetParam().keys) + "{wait:3}q"), 0);
  EXPECT_EQ(foreground_keys, (std::vector<uint16_t>{GetParam().word, 0x1071}));
  EXPECT_EQ(captures(), std::vector<std::string>{});
  EXPECT_EQ(tones_heard(), std::vector<ToneHeard>{});
  EXPECT_EQ(record8(grabber_psp(), record::kPopupRequest), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, GrabberComboTest,
                         ::testing::Values(ComboCase{"{ctrl+shift+enter}", 0x1C0A},
                                           ComboCase{"{alt+ctrl+enter}", 0x1C00},
                                           ComboCase{"{enter}", 0x1C0D}, ComboCase{"{ctrl+a}", 0x1E01}));

// The keypad's Enter sends the prefix E0h and then the same 1Ch as the main key, so a comparison
// of the scan code alone takes both.
TEST_F(GrabberTest, KeypadEnterWithCtrlIsTheHotkeyToo) {
  ASSERT_EQ(session("QIMGRAB;WAITKEY B10 pic", "{ctrl+kpenter}{wait:3}q"), 0);
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim"}));
  EXPECT_EQ(foreground_keys, (std::vector<uint16_t>{0x1071}));
}

TEST_F(GrabberTest, KeysTypedDuringACaptureAreConsumedAndASecondHotkeyIsDropped) {
  // No wait stands between the first hotkey and the "c", so these four keys fall into the capture.
  // The "q" comes after it and is the one key the program gets.
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{ctrl+enter}ab{ctrl+enter}c{wait:3}q"), 0);
  EXPECT_EQ(foreground_keys, (std::vector<uint16_t>{0x1071}));
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim"}));
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kSaved}));
  // A request kept from the second hotkey would bring another capture as soon as the first one
  // ended.
  EXPECT_EQ(record8(grabber_psp(), record::kPopupRequest), 0);
}

TEST_F(GrabberTest, KeyTypedAheadBeforeTheHotkeyStillReachesTheProgram) {
  on_foreground_start = [&](pc::Process&) {
    // Runs before the program reads its first key, so "x" lies in the BIOS buffer when the pop-up
    // starts. Keys that were there before must be left alone, unlike those typed during the
    // capture.
    pc.keyboard.type(*pc::key_for_char('x'));
    pc.keyboard.type(pc::KeyItem{pc::Key::Enter, {.ctrl = true}});
    wait_ticks(3);  // the pop-up comes at a tick while "x" waits in the BIOS buffer
    // Checked here, before the program's first read, to prove that the capture really came while
    // "x" was waiting.
    EXPECT_EQ(screens_at_create.size(), 1u);
  };
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{wait:3}q"), 0);
  EXPECT_EQ(foreground_keys, (std::vector<uint16_t>{0x2D78, 0x1071}));
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim"}));
}

TEST_F(GrabberTest, KeyboardChainSeesThePcsScanCodesAndTheSameByteTwice) {
  std::vector<uint8_t> below;  // what a handler after the grabber reads from port 60h
  const FarPtr bios = pc.m.vector(0x09);
  // Set before the session, so the grabber's handler comes first and passes on to this one. The
  // jump to the BIOS afterwards keeps the keyboard working for the rest of the script.
  pc.m.set_vector(0x09, pc.m.add_rom_callback("test keyboard recorder", [&](Regs&) {
    below.push_back(pc.m.in8(0x60));
    return pc.m.jump(bios);
  }));
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{ctrl+enter}{wait:3}{ctrl+end}q"), 0);
  // CTRL goes down as 1Dh, the 1Ch of Enter is missing, then come the releases 9Ch and 9Dh.
  // CTRL/END is complete with its E0h prefixes, and 10h and 90h are the "q".
  EXPECT_EQ(below, (std::vector<uint8_t>{0x1D, 0x9C, 0x9D, 0x1D, 0xE0, 0x4F, 0xE0, 0xCF, 0x9D, 0x10, 0x90}))
      << "the hotkey's make code alone is swallowed; every other byte is read again below the grabber";
  // 7500h is CTRL/END as an ordinary key: outside a capture it asks for no removal and goes to the
  // program.
  EXPECT_EQ(foreground_keys, (std::vector<uint16_t>{0x7500, 0x1071}));
}

// A fixture foreground that holds InDOS set across many ticks, as a long DOS file operation would.
TEST_F(GrabberTest, HotkeyDuringALongDosOperationLapsesAndALaterOneWorks) {
  uint8_t request_after_busy = 0xEE;
  size_t captures_during_busy = 99;
  on_foreground_start = [&](pc::Process&) {
    // The byte is raised and lowered by one, not set and cleared, so a count that DOS itself keeps
    // there survives.
    uint8_t& indos = pc.m.ram()[pc.dos.indos_address().linear()];
    ++indos;
    wait_ticks(2);
    pc.keyboard.type(pc::KeyItem{pc::Key::Enter, {.ctrl = true}});
    // 30 ticks are more than the 18 a request lasts while DOS is busy. The request is read before
    // the byte is lowered, so that no free tick can take it first.
    wait_ticks(30);
    request_after_busy = record8(grabber_psp(), record::kPopupRequest);
    captures_during_busy = screens_at_create.size();
    --indos;
  };
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{wait:5}{ctrl+enter}{wait:3}q"), 0);
  EXPECT_EQ(request_after_busy, 0) << "the request lapsed after 18 busy ticks";
  EXPECT_EQ(captures_during_busy, 0u);
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim"})) << "the later hotkey captures";
  EXPECT_EQ(foreground_keys, (std::vector<uint16_t>{0x1071}));
}

TEST_F(GrabberTest, RequestDuringALongBiosServiceIsNotCountedDownAndServedWhenDosIsFree) {
  interpose(0x13, [&](Regs&) {
    // 40 ticks are more than twice the life of a request, so one that was counted down during the
    // service would be gone. Returning true marks the call as done, and it goes no further.
    wait_ticks(40);
    return true;
  });
  uint8_t request_after_bios = 0;
  uint64_t dos_free_ns = 0;
  on_foreground_start = [&](pc::Process&) {
    uint8_t& indos = pc.m.ram()[pc.dos.indos_address().linear()];
    // With InDOS raised no pop-up can start, so the request has to outlive both the disk call and
    // the ticks after it.
    ++indos;
    pc.keyboard.type(pc::KeyItem{pc::Key::Enter, {.ctrl = true}});
    Regs disk{.ax = 0x0200};
    pc.m.int86(0x13, disk);
    wait_ticks(5);
    request_after_bios = record8(grabber_psp(), record::kPopupRequest);
    EXPECT_TRUE(screens_at_create.empty());
    dos_free_ns = pc.m.clock().now_ns();
    --indos;
  };
  ASSERT_EQ(session("QIMGRAB;WAITKEY P01 pic", "{wait:8}q"), 0);
  // 18 less the 5 ticks after the disk call is 13; one more or less allows for the moment within a
  // tick at which the call returned.
  EXPECT_GE(request_after_bios, 12) << "only the ticks after the BIOS service counted";
  EXPECT_LE(request_after_bios, 14);
  ASSERT_EQ(create_ns.size(), 1u);
  EXPECT_GT(create_ns[0], dos_free_ns);
  EXPECT_LT(create_ns[0], dos_free_ns + pc::Pit::tick_time_ns(2)) << "served at the next tick";
  EXPECT_TRUE(holds_its_screen("QIM1.qim", "QIM1.qim"));
}

// ---- mends and choices --------------------------------------------------------------------------------

TEST_F(GrabberTest, ShortWriteOnAFullDiskRemovesTheFileAndSoundsTheFailureTone) {
  interpose(0x21, [&](Regs& r) {
    // Function 40h goes on with half the count, and DOS reports the smaller number as written
    // without setting carry. The grabber can therefore notice the loss only by comparing the
    // counts.
    if (r.ah() == 0x40 && r.cx > 100) r.cx = static_cast<uint16_t>(r.cx / 2);  // the disk is full
    return false;
  });
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{ctrl+enter}{wait:3}{ctrl+enter}{ctrl+end}{wait:3}q"), 0);
  EXPECT_EQ(captures(), std::vector<std::string>{}) << "no short picture is left behind";
  EXPECT_EQ(tones_heard(),
            (std::vector<ToneHeard>{kFailed1, kFailed2, kFailed1, kFailed2, kRemoved1, kRemoved2}))
      << "a removal asked for still follows a failed capture";
  EXPECT_EQ(grabber_psp(), 0);
}

TEST_F(GrabberTest, NameThatIsADirectoryFailsWithTheFailureToneAndTheNextCaptureTakesTheNextNumber) {
  fs::create_directory(host_path("QIM1.qim"));
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{ctrl+enter}{wait:3}{ctrl+enter}{wait:3}q"), 0);
  // The first attempt uses up number 1 although no file came of it, so the second one takes QIM2
  // and does not fail at the same name again.
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kFailed1, kFailed2, kSaved}));
  EXPECT_TRUE(fs::is_directory(host_path("QIM1.qim")));
  // The listing names the directory as well, so QIM1.qim here is no capture.
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim", "QIM2.qim"}));
  EXPECT_TRUE(holds_its_screen("QIM2.qim", "QIM2.qim"));
}

TEST_F(GrabberTest, AfterNumber32767TheProbeGoesOnFromOne) {
  before_command = [&](size_t step) {
    // Written after the installation and before the foreground program starts. The first hotkey
    // then takes 32767, the largest signed 16-bit number, and the second must start again at 1,
    // without a zero or a negative number in a name.
    if (step == 1) pc.m.write16(data_of(grabber_psp()), data::kGrabNumber, 32766);
  };
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{ctrl+enter}{wait:3}{ctrl+enter}{wait:3}q"), 0);
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim", "QIM32767.qim"}));
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kSaved, kSaved}));
}

TEST_F(GrabberTest, WhenEveryNameIsTakenNoFileIsWrittenAndTheFailureToneSounds) {
  int probes = 0;
  interpose(0x21, [&](Regs& r) {
    // Only searches for names that begin with QIM are answered here; other calls go on to DOS. A
    // clear carry after function 4Eh means that a file was found.
    if (r.ah() != 0x4E || pc.m.read_asciiz(r.ds, r.dx).rfind("QIM", 0) != 0) return false;
    ++probes;
    r.set_carry(false);  // every name "exists"
    return true;
  });
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{ctrl+enter}{wait:3}q"), 0);
  // One search for each number from 1 to 32767. The count shows that the grabber gives up after
  // one full round instead of going on for ever.
  EXPECT_EQ(probes, 32767);
  EXPECT_TRUE(screens_at_create.empty()) << "nothing was created";
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kFailed1, kFailed2}));
  EXPECT_EQ(foreground_keys, (std::vector<uint16_t>{0x1071}));
}

TEST_F(GrabberTest, WithoutMemoryForItsBuffersItSaysSoAndLeavesNothingResident) {
  std::vector<FarPtr> before;
  before_command = [&](size_t step) {
    if (step == 1) before = vector_table();
  };
  // 200h paragraphs are 8,192 bytes: the program's 2,304 fit, but the plane buffer alone wants
  // 38,400.
  spare_paras = 0x200;  // room for the grabber's block, not for its buffers
  ASSERT_EQ(session("ALLOCALL;QIMGRAB"), 0);
  ASSERT_EQ(shell_exits.size(), 2u);
  EXPECT_EQ(shell_exits[1].code, grabber::kExitNoMemory);
  EXPECT_EQ(shell_exits[1].type, pc::ExitType::Normal);
  // The table was read after ALLOCALL and before QIMGRAB, so equality means that the failed start
  // hooked nothing or gave everything back.
  EXPECT_EQ(vector_table(), before);
  EXPECT_EQ(grabber_psp(), 0);
  EXPECT_NE(host_lines().find("\n\nQIMGRAB not installed: not enough memory for its capture buffers.\n"),
            std::string::npos)
      << host_lines();
}

TEST_F(GrabberTest, RunTimeErrorInsideThePopupEndsThePopupNotTheInterruptedProgram) {
  bool armed = true;
  std::vector<int> busy_at_palette_read;
  interpose(0x10, [&](Regs& r) {
    if (r.ax == 0x1017) busy_at_palette_read.push_back(record8(grabber_psp(), record::kBiosBusy));
    // Strikes once, and only while the grabber's PSP is current, that is inside its pop-up. Ending
    // the program at this point must fall on the grabber; if the pop-up had left the foreground's
    // PSP in place, WAITKEY would end instead.
    if (armed && r.ax == 0x1017 && current_psp() == grabber_psp()) {
      armed = false;
      Regs end{.ax = 0x4C05};  // a run-time error report ends its program so
      pc.m.int86(0x21, end);
    }
    return false;
  });
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{ctrl+enter}{wait:3}x{ctrl+enter}{wait:3}q"), 0);
  ASSERT_EQ(shell_exits.size(), 2u);
  EXPECT_EQ(shell_exits[1].code, 0) << "the interrupted program ended by itself";
  ASSERT_EQ(foreground_keys.size(), 2u);
  // The name QIM1 was given to the broken attempt, so the next capture carries number 2.
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM2.qim"})) << "the broken capture left no file";
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kFailed1, kFailed2, kSaved}));
  // One reading from the broken capture and one from the good one. BiosBusy is 1 in both, as the
  // call has passed the grabber's own INT 10h handler before it arrives here.
  EXPECT_EQ(busy_at_palette_read, (std::vector<int>{1, 1}))
      << "the pop-up's own calls pass through the wrappers";
  const uint16_t psp = grabber_psp();
  EXPECT_EQ(record8(psp, record::kInPopup), 0);
  // The first palette call never returned to the handler that had set this flag, so the end of the
  // pop-up has to clear it.
  EXPECT_EQ(record8(psp, record::kBiosBusy), 0);
}

// ---- the suite's programs under the grabber ----------------------------------------------------------

// A PCX file of a picture: each plane line byte by byte, a count byte before those that need one.
Bytes pcx_of(const codec::Picture& picture) {
  Bytes out = pcx_files::pcx_header([&] {
    Bytes h(48);
    // The palette has 6-bit values and PCX has 8-bit ones: 63 becomes 252, and the largest value
    // still fits a byte.
    for (size_t i = 0; i < 48; ++i) h[i] = static_cast<uint8_t>(picture.palette[i] * 4);
    return h;
  }());
  std::array<std::array<uint8_t, codec::kPlaneBytes>, 4> planes{};
  for (int p = 0; p < 4; ++p) codec::plane_to_bytes(picture.planes[p], planes[p]);
  for (size_t row = 0; row < 480; ++row) {
    for (int p = 0; p < 4; ++p) {
      // The order is row, then plane, then byte: 80 bytes of plane 0 for the first row, 80 of
      // plane 1, and so on before the second row starts.
      for (size_t x = 0; x < 80; ++x) {
        const uint8_t b = planes[p][row * 80 + x];
        // In PCX a byte with both top bits set is a count. C5h is therefore written as C1h C5h, a
        // run of one, while 7Fh stands for itself.
        if (b >= 0xC0) out.push_back(0xC1);
        out.push_back(b);
      }
    }
  }
  return out;
}

TEST_F(GrabberTest, QimviewIsCapturedAtItsPromptsAndItsKeyWaitAndGoesOn) {
  put_file("PIC.qim", qim_file(test_picture(3)));
  // One hotkey comes at each of the viewer's three waits: the prompt for the name, the prompt
  // answered with "0" and the key wait with the picture. The script answers a wait only after its
  // capture is done.
  ASSERT_EQ(session("QIMGRAB;QIMVIEW",
                    "{ctrl+enter}{wait:3}pic{enter}{ctrl+enter}{wait:3}0{enter}{ctrl+enter}{wait:3}x{enter}"),
            0);
  ASSERT_EQ(shell_exits.size(), 2u);
  EXPECT_EQ(shell_exits[1].code, 0);
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim", "QIM2.qim", "QIM3.qim"}));
  for (const char* name : {"QIM1.qim", "QIM2.qim", "QIM3.qim"}) EXPECT_TRUE(holds_its_screen(name, name));
  // The two earlier captures show prompts, so the third alone can be compared with the picture
  // that was put on the drive.
  EXPECT_TRUE(screens_at_create["QIM3.qim"] == test_picture(3)) << "the key wait shows the picture alone";
  EXPECT_NE(host_lines().find("QIMVIEW - picture viewer of the QIM suite"), std::string::npos)
      << "the viewer ran to its end: " << host_lines();
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kSaved, kSaved, kSaved}));
}

TEST_F(GrabberTest, Pcx2qimIsCapturedInEachOfItsWaitsAndItsOwnSaveIsUntouched) {
  const codec::Picture picture = test_picture(5);
  put_file("SUNSET.PCX", pcx_of(picture));
  // The letters a, b and c answer the converter's waits and are typed 3 s after each hotkey, so
  // none of them is lost to a capture.
  ASSERT_EQ(
      session("QIMGRAB;PCX2QIM sunset", "{ctrl+enter}{wait:3}a{ctrl+enter}{wait:3}b{ctrl+enter}{wait:3}c"),
      0);
  ASSERT_EQ(shell_exits.size(), 2u);
  EXPECT_EQ(shell_exits[1].code, 0);
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim", "QIM2.qim", "QIM3.qim"}));
  for (const char* name : {"QIM1.qim", "QIM2.qim", "QIM3.qim"}) EXPECT_TRUE(holds_its_screen(name, name));
  EXPECT_TRUE(screens_at_create["QIM2.qim"] == picture) << "the test load shows the picture alone";
  codec::Picture saved;
  // The converter writes SUNSET.qim in the same session in which the grabber writes its files.
  // Decoding it and comparing the whole picture shows that the captures disturbed neither its
  // buffers nor its file.
  EXPECT_TRUE(codec::decode_file(file("SUNSET.qim"), saved).ok());
  EXPECT_TRUE(saved == picture);
}

}  // namespace
}  // namespace qim::test
