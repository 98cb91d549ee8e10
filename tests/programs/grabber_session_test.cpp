// QIMGRAB at the DOS prompt: installed and started again there, its blocks in MEM, popped up while the
// prompt waits in buffered input and refused while a long COPY keeps DOS busy, capturing QIMDEMO in each
// of its waits, and removed with CTRL/END, after which MEM shows the arena as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "front/options.h"
#include "front/session.h"
#include "front/suite.h"
#include "tests/programs/grabber_fixture.h"
#include "tests/shell/shell_fixture.h"

namespace qim::test {
namespace {

namespace data = grabber::data;
namespace record = grabber::record;

// Drives the grabber through the real prompt in two ways. The first test runs a whole front-end
// session and compares its transcript with the texts below. The others run a key script on the
// fixture's machine, where a {snap:name} in the script calls the function stored under that name
// in at_snap, so the test can read vectors, memory and screen in the middle of the session.
// Meanwhile the fixture listens to the interrupt calls and program ends and keeps lists of them,
// which the tests check after the script has ended with EXIT.
const std::string kBanner =
    "QIMGRAB 1.0   --   HotKey is \u00BB\u00BB CTRL/ENTER \u00AB\u00AB\n"
    "Screen grabber of the QIM suite, written by the QIM suite developers; free software.\n\n"
    "When viewing a VGA 640x480 image hit CTRL/ENTER to save as QIMxx.QIM\n\n";

// The addresses follow from the sizes, with one paragraph for the control block before each block:
// 0101h + 1,280 / 16 = 0151h, so the next block starts at 0152h. The free block ends at 0173h +
// 9E8Dh = A000h, and in the list with the grabber 14D1h + 8B2Fh gives A000h too. A change in one
// block's size therefore moves each address below it in the list.
const std::string kMemAtBoot = kMemHeader +
                               "0101h           1,280  COMMAND   program\n"
                               "0152h             512  COMMAND   environment\n"
                               "0173h         649,424            free\n"
                               "\n"
                               "     649,424 bytes free\n"
                               "     649,424 bytes in the largest free block\n\n";
// The grabber's five blocks: its environment, its program (PSP and image), and the palette, plane and
// code buffers.
const std::string kMemWithGrabber = kMemHeader +
                                    "0101h           1,280  COMMAND   program\n"
                                    "0152h             512  COMMAND   environment\n"
                                    "0173h              64  QIMGRAB   environment\n"
                                    "0178h           2,304  QIMGRAB   program\n"
                                    "0209h              64  QIMGRAB   data\n"
                                    "020Eh          38,400  QIMGRAB   data\n"
                                    "0B6Fh          38,416  QIMGRAB   data\n"
                                    "14D1h         570,096            free\n"
                                    "\n"
                                    "     570,096 bytes free\n"
                                    "     570,096 bytes in the largest free block\n\n";

TEST(GrabberQimpcSession, InstalledAtThePromptItsBannerReachesTheHostInUtf8AndMemListsItsBlocks) {
  pc::dos_testing::ScratchDir dir;
  pc::ProgramRegistry programs;
  front::register_suite(programs);
  front::RunOptions o;
  o.headless = true;
  o.drive = dir.path();
  // The second start is typed in lower case and with its extension, and must still find the
  // resident copy. MEM after it must repeat the list before it, down to the free bytes.
  o.commands = {"MEM", "QIMGRAB", "MEM", "qimgrab.com", "MEM"};
  o.keys = "EXIT{enter}";
  std::ostringstream out, err;
  ASSERT_EQ(front::run_session(o, programs, out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  std::string transcript = out.str();
  // The expected text ends its lines with a line feed alone, so the carriage returns go first.
  transcript.erase(std::remove(transcript.begin(), transcript.end(), '\r'), transcript.end());
  EXPECT_EQ(transcript, "C:\\>MEM\n" + kMemAtBoot +                                      //
                            "C:\\>QIMGRAB\n" + kBanner + "\n" +                          //
                            "C:\\>MEM\n" + kMemWithGrabber +                             //
                            "C:\\>qimgrab.com\n" + kBanner + "Already Installed!\n\n" +  //
                            "C:\\>MEM\n" + kMemWithGrabber +                             //
                            "C:\\>EXIT\n");
}

// How a program started at the prompt ended.
struct End {
  std::string program;
  int code{0};
  // Going resident also ends with code 0, so the code alone cannot tell an installation from a
  // second start; this flag does.
  bool resident{false};
  bool operator==(const End&) const = default;
};
// GoogleTest prints values with this operator, so a failed comparison of ends shows names and
// codes instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const End& e) {
  return os << e.program << " " << e.code << (e.resident ? " resident" : "");
}

class GrabberPromptTest : public GrabberTest {
 protected:
  GrabberPromptTest() {
    pc.dos.set_exec_observer([this](const pc::Dos::ExecEnd& e) {
      ends.push_back({e.program, e.exit_code, e.type == pc::ExitType::Resident});
    });
    watch(0x16);
    const auto log_creates = on_call;
    // The handler that on_call held before is copied and runs first, so the fixture's own records
    // stay complete. Calling on_call here instead would call this function again without end.
    on_call = [this, log_creates](const Call& c) {
      log_creates(c);
      const uint16_t psp = grabber_psp();
      // A pop-up begins with the kernel asking for the interrupted program's DTA.
      if (psp != 0 && c.vector == 0x21 && c.in.ah() == 0x2F && record8(psp, record::kInPopup) != 0) {
        popups.push_back({c.at_ns, pc.m.read8(pc.dos.indos_address())});
      }
      // The current PSP tells whose call it is: keys that the prompt takes through INT 16h are not
      // counted for the demo.
      if (c.vector == 0x16 && c.in.ah() == kKeyTake && program_of(current_psp()) == "QIMDEMO") {
        demo_keys_read += 1;
      }
      // Runs last, so a test's own function already finds a pop-up of this call in the list.
      if (also_on_call) also_on_call(c);
    };
  }
  // The observer captures this, so it is taken off before this part of the fixture and its list
  // are destroyed.
  ~GrabberPromptTest() override { pc.dos.set_exec_observer(nullptr); }

  // The memory control block lies one paragraph before the PSP and holds the owner's name in bytes
  // 8 to 15. For PSP 0178h the name is read at 0177:0008; a name of eight letters has no zero
  // after it, hence the limit.
  std::string program_of(uint16_t psp) { return pc.m.read_asciiz(static_cast<uint16_t>(psp - 1), 8, 8); }

  // The grabber's five blocks as MEM lists them, from what the resident copy holds.
  std::string grabber_blocks_in_mem() {
    const uint16_t psp = grabber_psp();
    const uint16_t d = data_of(psp);
    auto line = [](uint16_t segment, const char* bytes, const char* type) {
      char seg[8];
      std::snprintf(seg, sizeof seg, "%04Xh", segment);
      // Pads the size to MEM's column: "64" gets 10 blanks and "38,400" gets 6, so both end at the
      // same place. A size of more than 12 characters would make the count wrap round.
      return std::string(seg) + "    " + std::string(12 - std::string(bytes).size(), ' ') + bytes +
             "  QIMGRAB   " + type + "\n";
    };
    // The segments come from the resident copy's PSP and data, the sizes are fixed here. Finding
    // this text in MEM's reply thus proves that the copy's own pointers agree with the arena.
    return line(pc.m.read16(psp, pc::psp::kEnvironment), "64", "environment") +
           line(psp, "2,304", "program") + line(pc.m.read16(d, data::kPaletteBufferSeg), "64", "data") +
           line(pc.m.read16(d, data::kPlaneBufferSeg), "38,400", "data") +
           line(pc.m.read16(d, data::kCodeBufferSeg), "38,416", "data");
  }

  struct Popup {
    uint64_t at_ns{0};
    uint8_t indos{0};  // the InDOS byte when the pop-up began: 1 means inside the interrupted call
  };
  // The last non-blank row of the text screen.
  std::string last_text_row() {
    for (int row = 25; row > 1; --row) {
      if (!text_row(row).empty()) return text_row(row);
    }
    // Row 1 is returned even when it is blank, so an empty screen gives an empty string.
    return text_row(1);
  }

  std::function<void(const Call&)> also_on_call;
  std::vector<End> ends;
  std::vector<Popup> popups;
  int demo_keys_read{0};
};

const End kWentResident{"QIMGRAB", 0, true};
const End kAlreadyInstalled{"QIMGRAB", 0, false};

TEST_F(GrabberPromptTest, SecondCopyAtThePromptEndsWithCodeZeroAndLeavesVectorsAndArenaAsTheyWere) {
  std::vector<FarPtr> at_boot, installed, again;
  std::string blocks;
  at_snap["boot"] = [&] { at_boot = vector_table(); };
  at_snap["installed"] = [&] {
    installed = vector_table();
    blocks = grabber_blocks_in_mem();
  };
  at_snap["again"] = [&] { again = vector_table(); };
  ASSERT_EQ(
      run_prompt("{snap:boot}QIMGRAB{enter}{snap:installed}MEM{enter}QIMGRAB{enter}{snap:again}MEM{enter}"
                 "EXIT{enter}"),
      0);
  // MEM and EXIT leave no entry, so the list holds the two starts of the grabber and nothing else.
  EXPECT_EQ(ends, (std::vector<End>{kWentResident, kAlreadyInstalled}));
  const uint16_t psp = grabber_psp();
  ASSERT_NE(psp, 0);
  for (const uint8_t n : grabber::kHookedVectors) {
    EXPECT_EQ(installed[n], handler_of(psp, n)) << "INT " << std::hex << int{n};
    // The copy must hold the vectors as they were at boot, since its handlers pass calls on to
    // them and a removal puts them back.
    EXPECT_EQ(old_vector(psp, n), at_boot[n]) << "INT " << std::hex << int{n};
  }
  EXPECT_EQ(again, installed) << "the second copy hooked nothing";
  const std::vector<std::string> mem = mem_replies(host_lines());
  ASSERT_EQ(mem.size(), 2u) << host_lines();
  EXPECT_NE(mem[0].find(blocks), std::string::npos)
      << "MEM lists the environment, the program and the three capture buffers in a row:\n"
      << blocks << "in\n"
      << mem[0];
  EXPECT_EQ(mem[1], mem[0]) << "DOS took back all that the second copy had reserved";
  EXPECT_NE(host_lines().find("HotKey is \xAF\xAF CTRL/ENTER \xAE\xAE\n"), std::string::npos)
      << "the program writes code page 437 bytes; the front end turns them into UTF-8";
}

// Which of the grabber's handlers finds the prompt waiting in DOS buffered input: its DOS idle handler,
// called from DOS's wait loop, or its timer handler, which finds DosConsole set by its DOS handler.
struct PromptWait {
  const char* name;
  bool idle_swallowed;  // a program resident after the grabber takes INT 28h and never passes it on
};
void PrintTo(const PromptWait& w, std::ostream* os) {
  *os << w.name;
}
class GrabberPromptWaitTest : public GrabberPromptTest, public ::testing::WithParamInterface<PromptWait> {};

TEST_P(GrabberPromptWaitTest, HotkeyWhileThePromptWaitsForALineCapturesTheTextScreenAtOnceAndTheLineGoesOn) {
  constexpr size_t kHotkey = 10;  // the keys typed before it: QIMGRAB, Enter, D and I
  at_snap["installed"] = [&] {
    // Set after the installation, this handler stands before the grabber's and returns at once, so
    // the grabber never sees INT 28h. The pop-up must then come from the timer, although InDOS is
    // set while the prompt waits.
    if (GetParam().idle_swallowed)
      pc.m.set_vector(0x28, pc.m.add_rom_callback("test idle", [](Regs&) { return pc::Return::Iret; }));
  };
  at_snap["captured"] = [&] {
    // The hotkey left no character behind: the row still ends with the two letters typed before
    // it, and the script's "R" completes the same line to DIR.
    EXPECT_EQ(last_text_row(), "C:\\>DI");
    EXPECT_EQ(current_psp(), pc.dos.root_psp()) << "the prompt's PSP is current again";
    EXPECT_EQ(pc.dos.dta(), (FarPtr{static_cast<uint16_t>(pc.dos.root_psp() + pc::psp::kParas), 0x01B0}))
        << "and its DTA";
  };
  ASSERT_EQ(
      run_prompt("QIMGRAB{enter}{snap:installed}DI{ctrl+enter}{wait:2}{snap:captured}R{enter}EXIT{enter}"),
      0);
  ASSERT_EQ(captures(), (std::vector<std::string>{"QIM1.qim"}));
  EXPECT_TRUE(holds_its_screen("QIM1.qim", "QIM1.qim"));
  EXPECT_EQ(screens_at_create["QIM1.qim"].palette, kDefaultColours) << "the text mode's colours";
  ASSERT_EQ(popups.size(), 1u);
  ASSERT_GT(typed_ns.size(), kHotkey);
  EXPECT_LE(popups[0].at_ns - typed_ns[kHotkey], pc::Pit::tick_time_ns(1)) << "within a tick of the hotkey";
  EXPECT_EQ(popups[0].indos, 1) << "the pop-up came inside the prompt's call of DOS buffered input";
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kSaved}));
  // DIR runs after the capture and so lists its file. The 56 bytes are 48 of palette and 2 for
  // each of the four planes.
  EXPECT_NE(host_lines().find("\nC:\\>DIR\n\n Volume in drive C has no label\n Directory of C:\\\n\n"
                              "QIM1     QIM        56 "),
            std::string::npos)
      << "the line typed around the hotkey reached the prompt whole: " << host_lines();
}

INSTANTIATE_TEST_SUITE_P(Prompt, GrabberPromptWaitTest,
                         ::testing::Values(PromptWait{"FromTheIdleInterrupt", false},
                                           PromptWait{"FromTheTimerWhileDosIsInACharacterFunction", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrabberPromptTest, HotkeyDuringACopyThatKeepsDosBusyLapsesAndTheNextOneAtThePromptCaptures) {
  Bytes big(size_t{2} << 20);  // some 38 ticks of reading and writing
  // The first term repeats after 256 bytes; the second adds 1 for each 4096, so byte 0 is 0 and
  // byte 4096 is 1. Neighbouring blocks that changed places would show in the comparison of the
  // copy.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  put_file("BIG.DAT", big);
  uint64_t hotkey_ns = 0;
  uint64_t last_read_ns = 0;
  std::vector<int> requests;  // PopupRequest at each read of COPY after the first
  also_on_call = [&](const Call& c) {
    if (c.vector != 0x21 || c.in.ah() != 0x3F || c.in.cx != 0xFFF0) return;  // the reads of COPY
    // The first read of COPY presses the hotkey, so the request starts inside a DOS call. Reads of
    // FFF0h bytes, 65,520, need at least 33 rounds for 2 MiB, and those after the first sample the
    // countdown.
    if (hotkey_ns == 0) {
      hotkey_ns = c.at_ns;
      pc.keyboard.type(pc::KeyItem{pc::Key::Enter, {.ctrl = true}});
    } else {
      requests.push_back(record8(grabber_psp(), record::kPopupRequest));
    }
    last_read_ns = c.at_ns;
  };
  // This value and the 99 below are ones the checks refuse, so a snap that never ran cannot pass
  // for a request that lapsed.
  uint8_t request_after_copy = 0xEE;
  size_t popups_during_copy = 99;
  at_snap["copied"] = [&] {
    request_after_copy = record8(grabber_psp(), record::kPopupRequest);
    popups_during_copy = popups.size();
  };
  ASSERT_EQ(
      run_prompt("QIMGRAB{enter}COPY BIG.DAT BIG2.DAT{enter}{snap:copied}{ctrl+enter}{wait:2}EXIT{enter}"),
      0);
  ASSERT_NE(hotkey_ns, 0u);
  EXPECT_GT(last_read_ns - hotkey_ns, pc::Pit::tick_time_ns(19)) << "DOS stayed busy for more than 18 ticks";
  ASSERT_FALSE(requests.empty());
  // A request lasts for 18 busy ticks, so a first sample of 16 leaves room for the ticks that pass
  // before COPY's second read.
  EXPECT_GE(requests.front(), 16) << "the hotkey was taken at once";
  // Read backwards the samples must not fall, which means that they never rose in time: 17, 15,
  // 15, 0 passes, while 15, 17 would show a request made anew.
  EXPECT_TRUE(std::is_sorted(requests.rbegin(), requests.rend())) << "and counted down by the busy ticks";
  EXPECT_EQ(requests.back(), 0);
  EXPECT_EQ(popups_during_copy, 0u);
  EXPECT_EQ(request_after_copy, 0) << "the request lapsed";
  EXPECT_EQ(file("BIG2.DAT"), big) << "the copy is whole";
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim"}))
      << "the hotkey at the prompt afterwards captures";
  EXPECT_TRUE(holds_its_screen("QIM1.qim", "QIM1.qim"));
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kSaved}));
  EXPECT_NE(host_lines().find("C:\\>COPY BIG.DAT BIG2.DAT\n        1 file(s) copied\n"), std::string::npos)
      << host_lines();
}

// What the screen holds in each wait of QIMDEMO's seven steps, against the picture file of the step.
struct DemoWait {
  const char* what;
  const char* picture;
  bool planes_as_file;   // false: the sprites are on the stage
  bool colours_as_file;  // false: the rings' colours have moved on
};
// The rows stand in the order in which the demo shows its steps, not in the order of the file
// numbers. Row i is compared with capture QIM(i + 1).qim, so a change in the demo's order needs
// the same change here.
constexpr DemoWait kDemoWaits[] = {
    {"key wait after palette mode 2", "QIMDEMO2.qim", true, true},
    {"colour cycling", "QIMDEMO8.qim", true, false},
    {"key wait after palette mode 4", "QIMDEMO3.qim", true, true},
    {"key wait after palette mode 4", "QIMDEMO4.qim", true, true},
    {"key wait after palette mode 2", "QIMDEMO5.qim", true, true},
    {"sprite animation", "QIMDEMO7.qim", false, true},
    {"key wait before the fades", "QIMDEMO6.qim", true, true},
};

TEST_F(GrabberPromptTest, QimdemoIsCapturedInEveryWaitAsItsScreenShowsAndGoesOnToItsEnd) {
  for (const auto& e : fs::directory_iterator(QIM_DEMO_PICTURES)) {
    if (e.path().extension() == ".qim") fs::copy_file(e.path(), host_path(e.path().filename().string()));
  }
  std::string keys = "QIMGRAB{enter}QIMDEMO{enter}";
  // Each step's hotkey 4 seconds into it (its picture is in, the cycling or the animation under way),
  // its key 2 seconds later, once the capture is done.
  for (size_t i = 0; i < std::size(kDemoWaits); ++i) keys += "{wait:4}{ctrl+enter}{wait:2}x";
  ASSERT_EQ(run_prompt(keys + "EXIT{enter}"), 0);
  EXPECT_EQ(ends, (std::vector<End>{kWentResident, {"QIMDEMO", 0, false}}));
  EXPECT_EQ(demo_keys_read, 7) << "the demo had its seven keys";
  EXPECT_NE(host_lines().find("C:\\>QIMDEMO\n\nC:\\>EXIT\n"), std::string::npos) << host_lines();
  EXPECT_EQ(bios_video_mode(), 0x03);
  const std::vector<std::string> files = captures();
  // The demo's own QIMDEMO files lie in the same directory and must not be counted as captures.
  ASSERT_EQ(files.size(), std::size(kDemoWaits));
  EXPECT_EQ(tones_heard(), std::vector<ToneHeard>(std::size(kDemoWaits), kSaved));
  for (size_t i = 0; i < files.size(); ++i) {
    const DemoWait& w = kDemoWaits[i];
    SCOPED_TRACE(std::string(w.what) + ", " + w.picture);
    const std::string name = "QIM" + std::to_string(i + 1) + ".qim";
    ASSERT_EQ(files[i], name);
    EXPECT_TRUE(holds_its_screen(name, name));
    codec::Picture shown;
    ASSERT_TRUE(codec::decode_file(file(w.picture), shown).ok());
    const codec::Picture& got = screens_at_create[name];
    // Compares two truth values, so a false in the table demands a difference: a capture that
    // missed the sprites and equals the picture file fails as well.
    EXPECT_EQ(got.planes == shown.planes, w.planes_as_file);
    EXPECT_EQ(got.palette == shown.palette, w.colours_as_file);
    if (!w.colours_as_file) {
      // Colours 6 to 14 may have moved in the cycling; these seven must stand still. Colour 15 has
      // its three parts at 45, 46 and 47.
      for (const int c : {0, 1, 2, 3, 4, 5, 15}) {
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(got.palette[3 * c + k], shown.palette[3 * c + k]) << "colour " << c;
      }
    }
  }
}

TEST_F(GrabberPromptTest, CtrlEndRightAfterTheHotkeyAtThePromptLeavesTheArenaAsBeforeAndItInstallsAgain) {
  std::vector<FarPtr> at_boot, removed;
  at_snap["boot"] = [&] { at_boot = vector_table(); };
  at_snap["removed"] = [&] {
    removed = vector_table();
    EXPECT_EQ(grabber_psp(), 0);
  };
  // CTRL/END follows the hotkey with no wait between them, so it arrives while the pop-up runs and
  // is taken as the wish to remove. The wait of 2 s comes before the snap, so capture and removal
  // are over when the vectors are read.
  ASSERT_EQ(
      run_prompt("{snap:boot}MEM{enter}QIMGRAB{enter}MEM{enter}{ctrl+enter}{ctrl+end}{wait:2}{snap:removed}"
                 "MEM{enter}QIMGRAB{enter}MEM{enter}EXIT{enter}"),
      0);
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim"})) << "the removal comes with a capture";
  EXPECT_TRUE(holds_its_screen("QIM1.qim", "QIM1.qim"));
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kSaved, kRemoved1, kRemoved2}));
  EXPECT_EQ(removed, at_boot) << "every vector is as before the installation";
  const std::vector<std::string> mem = mem_replies(host_lines());
  ASSERT_EQ(mem.size(), 4u) << "CTRL/END never reached the prompt's line: " << host_lines();
  EXPECT_EQ(mem[0], kMemAtBoot);
  EXPECT_EQ(mem[1], kMemWithGrabber);
  EXPECT_EQ(mem[2], mem[0]) << "the arena is as before the installation";
  EXPECT_EQ(mem[3], mem[1]) << "a new copy installs where the first one was";
  // Two resident ends and no plain one: the second start installed a copy and did not find the
  // first one's marked text in the freed memory.
  EXPECT_EQ(ends, (std::vector<End>{kWentResident, kWentResident}));
}

}  // namespace
}  // namespace qim::test
