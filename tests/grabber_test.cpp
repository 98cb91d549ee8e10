// QIMGRAB in headless sessions: installation, the state it keeps in RAM, captures in the waiting states
// of the foreground programs, the hotkey's conditions, removal and its refusals, the mends.
#include <gtest/gtest.h>

#include "tests/grabber_fixture.h"

namespace qim::test {
namespace {

namespace data = grabber::data;
namespace record = grabber::record;

TEST_F(GrabberTest, InstallationHooksElevenVectorsKeepsItsRecordInRamAndStaysResident) {
  std::vector<FarPtr> before;
  bool record_checked = false;
  before_command = [&](size_t step) {
    // Taken before the first command runs, this copy of the vector table is what the saved old
    // vectors are compared with after installation.
    if (step == 0) before = vector_table();
  };
  // Just before the hooks: the record's OldVectors still say "not hooked".
  auto watch_indos = on_call;
  // The wrapper replaces the callback already in place, so it has to call the earlier one first
  // for that one to go on seeing the calls.
  on_call = [&](const Call& c) {
    watch_indos(c);
    // INT 21h with AH=34h asks DOS for the address of its InDOS flag; this call marks the moment
    // at which the record is inspected.
    if (c.vector != 0x21 || c.in.ah() != 0x34) return;
    const uint16_t psp = pc.m.read16(pc::dosdata::kSegment, pc::dosdata::kCurrentPsp);
    for (const uint8_t n : grabber::kHookedVectors) {
      EXPECT_EQ(old_vector(psp, n), (FarPtr{0xFFFF, 0xFFFF})) << "INT " << std::hex << int{n};
    }
    record_checked = true;
  };
  ASSERT_EQ(session("QIMGRAB"), 0);
  ASSERT_EQ(shell_exits.size(), 1u);
  EXPECT_EQ(shell_exits[0].code, 0);
  EXPECT_EQ(shell_exits[0].type, pc::ExitType::Resident);
  // Without this flag the checks in the callback would pass unnoticed if the awaited call did not
  // come.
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
  // The complement is taken as an int, so the cast cuts it back to 16 bits. The low byte goes
  // first, as the word lies in memory.
  const uint16_t first = static_cast<uint16_t>(~pc.m.read16(d, data::kIdText));
  id[0] = static_cast<char>(first & 0xFF);
  id[1] = static_cast<char>(first >> 8);
  EXPECT_EQ(id, grabber::kIdText) << "a resident copy keeps the first word of IdText inverted";

  const std::vector<ChainBlock> chain = walk_chain(pc.m);
  pc::dos_testing::expect_sound_chain(chain);
  std::vector<std::pair<uint16_t, uint16_t>> owned;  // block, size
  for (const ChainBlock& b : chain) {
    // A block starts one paragraph after its control block, hence the 1 added.
    if (b.owner == psp) owned.emplace_back(b.mcb + 1, b.size_paras);
  }
  ASSERT_EQ(owned.size(), 5u) << "environment, program block and three capture buffers";
  EXPECT_EQ(owned[0].first, pc.m.read16(psp, pc::psp::kEnvironment));
  EXPECT_EQ(owned[1], (std::pair<uint16_t, uint16_t>{psp, pc::psp::kParas + grabber::kImageParas}));
  EXPECT_EQ(owned[2], (std::pair<uint16_t, uint16_t>{pc.m.read16(d, data::kPaletteBufferSeg), 4}));
  // Sizes are in paragraphs of 16 bytes: 2400 make 38,400 bytes, one bit for each pixel of a
  // 640x480 screen. The code buffer has one paragraph more.
  EXPECT_EQ(owned[3], (std::pair<uint16_t, uint16_t>{pc.m.read16(d, data::kPlaneBufferSeg), 2400}));
  EXPECT_EQ(owned[4], (std::pair<uint16_t, uint16_t>{pc.m.read16(d, data::kCodeBufferSeg), 2401}));

  EXPECT_EQ(host_lines(),
            "QIMGRAB 1.0   --   HotKey is \xAF\xAF CTRL/ENTER \xAE\xAE\n"
            "Screen grabber of the QIM suite, written by the QIM suite developers; free software.\n\n"
            "When viewing a VGA 640x480 image hit CTRL/ENTER to save as QIMxx.QIM\n\n");
}

TEST_F(GrabberTest, CapturesTheScreenOfAProgramWaitingForAKey) {
  // The script presses the hotkey, lets the capture finish, types x, captures again and ends with
  // q. Each capture must take the next free number and match the screen it was made from.
  ASSERT_EQ(session("QIMGRAB;WAITKEY B00 pic", "{ctrl+enter}{wait:3}x{ctrl+enter}{wait:3}q"), 0);
  EXPECT_EQ(captures(), (std::vector<std::string>{"QIM1.qim", "QIM2.qim"}));
  EXPECT_TRUE(holds_its_screen("QIM1.qim", "QIM1.qim"));
  EXPECT_TRUE(holds_its_screen("QIM2.qim", "QIM2.qim"));
  // Each word has the scan code in its high byte and the character in its low one: 0x2D78 is x and
  // 0x1071 is q. Neither hotkey press may reach the program.
  EXPECT_EQ(foreground_keys, (std::vector<uint16_t>{0x2D78, 0x1071}));
  EXPECT_EQ(tones_heard(), (std::vector<ToneHeard>{kSaved, kSaved}));
}

}  // namespace
}  // namespace qim::test
