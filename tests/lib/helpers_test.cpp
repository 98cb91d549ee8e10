/*
 * Checks the helper routines by their effects at the machine's edge: the DOS calls they issue, the
 * bytes they leave in emulated memory and in host files, the ports they write and the clock time
 * they use up. In the DOS-based tests a helper raises INT 21h, a callback logs the registers, and
 * the fixture's file layer does the work against a temporary host directory. That log grows for
 * the whole test, so a test clears it just before the call it wants to examine. The timer tests
 * use a separate machine, with a timer and a tick interrupt but no DOS.
 */
#include "lib/helpers.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "pc/bios/data.h"
#include "pc/hw/pit.h"
#include "tests/pc/dos/dos_test_fixture.h"

namespace qim::lib {
namespace {

using pc::FarPtr;
using pc::Regs;
using pc::testing::read_host_file;
using pc::testing::write_host_file;
namespace fs = std::filesystem;

// The two buffers lie 50h (80) bytes apart, room for a 64-character name and its closing zero
// before FEOF's byte. Both are above 6000:0000-6000:FFFF, which some tests fill completely, and
// above 7000:0000, which the block moves use as a target.
constexpr FarPtr kNameBuffer{0x8000, 0x0010};
constexpr FarPtr kFeofBuffer{0x8000, 0x0060};
constexpr uint16_t kBufferSeg = 0x6000;

// The helper routines over the file half of DOS, with INT 21h hooked by a callback that records every
// call (the registers as they came in) and can make writes short, as a full disk does.
class HelpersTest : public pc::testing::DosMachine {
 protected:
  HelpersTest() {
    // The registers are logged before anything changes them, so a capped write still shows the CX
    // that the helper asked for. Only afterwards is CX lowered for the file layer, which then
    // reports the smaller count itself. A RETF 2 return drops the flags that INT pushed, so the
    // carry flag set for an error reaches the caller.
    m.set_vector(0x21, m.add_rom_callback("DOS for the test", [this](Regs& r) {
      calls.push_back(r);
      if (r.ah() == 0x40 && write_cap) r.cx = std::min(r.cx, *write_cap);
      EXPECT_TRUE(files.dispatch(r, kPsp, kDta)) << "AH=" << std::hex << int(r.ah());
      return pc::Return::Retf2;
    }));
  }

  // Reduces the log to its AH values in call order, so that one comparison checks which calls were
  // made, their order and that there were no others.
  std::vector<uint8_t> functions() const {
    std::vector<uint8_t> ahs;
    for (const Regs& r : calls) ahs.push_back(r.ah());
    return ahs;
  }
  // The offset is cut to 16 bits at each step, so a range that starts near FFFFh goes on at offset
  // 0 of the same segment.
  std::string memory(uint16_t seg, uint16_t off, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s.push_back(static_cast<char>(m.read8(seg, static_cast<uint16_t>(off + i))));
    return s;
  }
  void put(uint16_t seg, uint16_t off, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
      m.write8(seg, static_cast<uint16_t>(off + i), static_cast<uint8_t>(bytes[i]));
  }
  // DOS gives handles 0 to 4 to the standard devices, so a file opened by name gets 5 or more. The
  // check does not stop the test: on failure the bad handle is still returned.
  int16_t opened(const std::string& name) {
    int16_t handle = 0;
    helpers.FOPEN(name, handle);
    EXPECT_GE(handle, 5) << name;
    return handle;
  }

  std::vector<Regs> calls;
  // Empty means no limit. Once set, it applies to every write until it is reset.
  std::optional<uint16_t> write_cap;
  Helpers helpers{m, kNameBuffer, kFeofBuffer};
  // 10 + 45 + 1 = 56 bytes. Each digit stands at its own offset and the last byte is unique, so a
  // single byte read back tells the file position.
  const std::string file56 = std::string("0123456789") + std::string(45, '-') + "!";
};

TEST_F(HelpersTest, NamesOfOneTo64CharactersReachDos) {
  // Two files whose full names are 64 and 65 characters long; both exist.
  std::string dirs;
  // Each directory adds 9 characters with its backslash, so six make 54. The 10 characters of
  // BBBBBB.QIM bring that to 64, and the 11 of BBBBBBB.QIM to 65.
  for (int i = 1; i <= 6; ++i) dirs += "AAAAAAA" + std::to_string(i) + "\\";
  fs::path host = root.path();
  for (int i = 1; i <= 6; ++i) host /= "AAAAAAA" + std::to_string(i);
  fs::create_directories(host);
  write_host_file(host / "BBBBBB.QIM", "64");
  write_host_file(host / "BBBBBBB.QIM", "65");
  const std::string name64 = dirs + "BBBBBB.QIM";
  const std::string name65 = dirs + "BBBBBBB.QIM";
  ASSERT_EQ(name64.size(), 64u);
  ASSERT_EQ(name65.size(), 65u);

  struct Case {
    std::string name;
    bool reaches_dos;
  };
  const Case cases[] = {{"", false}, {name64, true}, {name65, false}, {"X", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("a name of " + std::to_string(c.name.size()) + " characters");
    calls.clear();
    // A start value that looks like a valid handle: if FOPEN left it untouched for a refused name,
    // the handle >= 5 check below would fail.
    int16_t handle = 1234;
    helpers.FOPEN(c.name, handle);
    EXPECT_EQ(calls.size(), c.reaches_dos ? 1u : 0u);
    EXPECT_EQ(handle >= 5, c.name == name64) << "only the 64-character file exists and opens";
    if (handle < 5) {
      EXPECT_EQ(handle, -1);
    }
    if (c.reaches_dos) {
      EXPECT_EQ(calls[0].ax, 0x3D02) << "open for reading and writing";
      EXPECT_EQ((FarPtr{calls[0].ds, calls[0].dx}), kNameBuffer) << "DOS gets the converted name buffer";
      EXPECT_EQ(m.read_asciiz(kNameBuffer.seg, kNameBuffer.off, 80), c.name);
    }
    helpers.FCLOSE(handle);
    // Drops the calls of FOPEN and FCLOSE, since closing handle -1 does reach DOS. FCREATE comes
    // after FOPEN because it creates X, which must not exist yet when FOPEN tries it.
    calls.clear();
    helpers.FCREATE(c.name);
    helpers.FSAVEARRAY(c.name, kBufferSeg, 0, 1, 1);
    if (!c.reaches_dos) {
      EXPECT_TRUE(calls.empty()) << "FCREATE and FSAVEARRAY make no DOS call either";
    }
  }
  // The 65-character file really exists, so its untouched content shows that the long name was not
  // shortened or passed on by any of the three routines.
  EXPECT_EQ(read_host_file(host / "BBBBBBB.QIM"), "65");
}

TEST_F(HelpersTest, FopenOfAReadOnlyFileFails) {
  write_host_file(root.path() / "locked.qim", file56);
  fs::permissions(root.path() / "locked.qim", fs::perms::owner_read);
  int16_t handle = 0;
  helpers.FOPEN("LOCKED.QIM", handle);
  EXPECT_EQ(handle, -1) << "FOPEN asks for read and write access";
  // Exactly one open call: after the refusal there is no second try with read access only.
  EXPECT_EQ(functions(), std::vector<uint8_t>{0x3D});
}

TEST_F(HelpersTest, FcreateMakesAnEmptyArchiveFileAndClosesIt) {
  write_host_file(root.path() / "old.qim", file56);
  for (const char* name : {"NEW.QIM", "OLD.QIM"}) {
    SCOPED_TRACE(name);
    calls.clear();
    helpers.FCREATE(name);
    ASSERT_EQ(functions(), (std::vector<uint8_t>{0x3C, 0x3E}));
    EXPECT_EQ(calls[0].cx, 0x20) << "archive attribute";
    EXPECT_EQ(calls[1].bx, 5) << "the new handle is closed";
    // The handle table of a process starts at offset 18h of its PSP, one byte per handle, and FFh
    // marks a free entry. Because the entry is freed, the second file gets handle 5 again.
    EXPECT_EQ(m.read8(kPsp, 0x18 + 5), 0xFF);
  }
  EXPECT_EQ(fs::file_size(root.path() / "NEW.QIM"), 0u);
  EXPECT_EQ(fs::file_size(root.path() / "old.qim"), 0u) << "an existing file is cut to length 0";
}

TEST_F(HelpersTest, FcloseLeavesTheStandardHandlesOpen) {
  write_host_file(root.path() / "a.txt", "");
  const int16_t file = opened("A.TXT");
  struct Case {
    int16_t handle;
    bool reaches_dos;
  };
  // Handles 0 to 4 are filtered out before DOS is called. The filter is not a plain "below 5" on
  // signed values, as -1 must still go to DOS, as FFFFh.
  for (const Case c : {Case{0, false}, Case{4, false}, Case{2, false}, Case{-1, true}, Case{file, true}}) {
    SCOPED_TRACE("FCLOSE(" + std::to_string(c.handle) + ")");
    calls.clear();
    helpers.FCLOSE(c.handle);
    ASSERT_EQ(calls.size(), c.reaches_dos ? 1u : 0u);
    if (c.reaches_dos) {
      EXPECT_EQ(calls[0].bx, static_cast<uint16_t>(c.handle));
    }
  }
  EXPECT_EQ(m.read8(kPsp, 0x18 + file), 0xFF) << "the file's handle was closed";
  EXPECT_EQ(write(1, "still open").ax, 10);
  EXPECT_EQ(console_out, "still open");
}

TEST_F(HelpersTest, FgetStatusInBothVersions) {
  write_host_file(root.path() / "pic.qim", file56);
  write_host_file(root.path() / "big.qim", std::string(40000, 'b'));
  // Built over the same machine and buffers as the fixture's object, so both versions log to the
  // same list. The fixture's own object, made without a version, serves as the other one.
  Helpers viewer(m, kNameBuffer, kFeofBuffer, FgetVersion::Viewer);
  struct Case {
    FgetVersion version;
    const char* file;  // nullptr: handle -1
    int16_t count;
    int16_t status;
    uint16_t bytes;
  };
  // The versions differ only when fewer bytes arrive than were asked for: 100 wanted from 56 gives
  // 23 in one and 56 in the other. Counts are unsigned 16-bit values in signed variables, so 40000
  // is held and returned as 40000 - 65536 = -25536.
  const Case cases[] = {
      {FgetVersion::Viewer, "PIC.QIM", 56, 56, 56},   // all read: the count
      {FgetVersion::Viewer, "PIC.QIM", 100, 23, 56},  // fewer: 23
      {FgetVersion::Viewer, "PIC.QIM", 0, 27, 0},     // nothing asked
      {FgetVersion::Viewer, nullptr, 10, 6, 0},       // the DOS error: invalid handle
      {FgetVersion::Other, "PIC.QIM", 100, 56, 56},   // the bytes read
      {FgetVersion::Other, "PIC.QIM", 0, 27, 0},
      {FgetVersion::Other, nullptr, 10, 6, 0},
      {FgetVersion::Other, "BIG.QIM", static_cast<int16_t>(40000), static_cast<int16_t>(40000), 40000},
      {FgetVersion::Viewer, "BIG.QIM", static_cast<int16_t>(40000), static_cast<int16_t>(40000), 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version == FgetVersion::Viewer ? "viewer" : "other") + " " +
                 (c.file ? c.file : "-1") + " count " + std::to_string(static_cast<uint16_t>(c.count)));
    Helpers& h = c.version == FgetVersion::Viewer ? viewer : helpers;
    int16_t handle = -1;
    if (c.file) h.FOPEN(c.file, handle);
    // EEh occurs in neither file, so a byte stored past the end of the data shows up at offset
    // c.bytes.
    m.fill(kBufferSeg, 0, 0xEE, 0x10000);
    calls.clear();
    EXPECT_EQ(h.FGET(handle, kBufferSeg, 0, c.count), c.status);
    EXPECT_EQ(calls.size(), c.count == 0 ? 0u : 1u) << "a count of 0 makes no DOS call";
    const std::string expected =
        c.file && std::string(c.file) == "BIG.QIM" ? std::string(40000, 'b') : file56;
    EXPECT_EQ(memory(kBufferSeg, 0, c.bytes), expected.substr(0, c.bytes));
    EXPECT_EQ(m.read8(kBufferSeg, c.bytes), 0xEE) << "nothing beyond the bytes read";
    h.FCLOSE(handle);
  }
}

TEST_F(HelpersTest, FputOfNothingLeavesTheFileAlone) {
  write_host_file(root.path() / "pic.qim", file56);
  const int16_t handle = opened("PIC.QIM");
  // Moves the position to 10, in the middle of the file, where a truncating write would do visible
  // damage.
  EXPECT_EQ(helpers.FGET(handle, kBufferSeg, 0, 10), 10);
  calls.clear();
  EXPECT_EQ(helpers.FPUT(handle, kBufferSeg, 0, 0), 27);
  EXPECT_TRUE(calls.empty()) << "a zero-length DOS write would cut the file at byte 10";
  EXPECT_EQ(helpers.FLOF(handle), 56);
  put(kBufferSeg, 0x100, "WXYZ");
  EXPECT_EQ(helpers.FPUT(handle, kBufferSeg, 0x100, 4), 4);
  EXPECT_EQ(helpers.FPUT(-1, kBufferSeg, 0x100, 4), 6) << "DOS's error for handle FFFFh";
  helpers.FCLOSE(handle);
  // FLOF in between did not disturb the position, so the four bytes land at offsets 10 to 13. The
  // rest from offset 14 stays, and the length is still 56.
  EXPECT_EQ(read_host_file(root.path() / "pic.qim"), file56.substr(0, 10) + "WXYZ" + file56.substr(14));
}

TEST_F(HelpersTest, FlofGivesTheLengthAndKeepsThePosition) {
  write_host_file(root.path() / "pic.qim", file56);
  const int16_t handle = opened("PIC.QIM");
  EXPECT_EQ(helpers.FGET(handle, kBufferSeg, 0, 7), 7);
  calls.clear();
  EXPECT_EQ(helpers.FLOF(handle), 56);
  ASSERT_EQ(calls.size(), 3u);
  // Three seeks do the work: from the current position to learn it (7), from the end to get the
  // length (56), and from the start to return to 7.
  EXPECT_EQ(calls[0].ax, 0x4201);
  EXPECT_EQ(calls[1].ax, 0x4202);
  EXPECT_EQ(calls[2].ax, 0x4200);
  EXPECT_EQ(calls[2].dx, 7) << "back to the old position";
  EXPECT_EQ(helpers.FGET(handle, kBufferSeg, 0, 1), 1);
  // The file holds the digit 7 at offset 7, so this proves the position by content as well as by
  // the logged seek.
  EXPECT_EQ(memory(kBufferSeg, 0, 1), "7");
  EXPECT_EQ(helpers.FLOF(-1), -1);
  helpers.FCLOSE(handle);
}

TEST_F(HelpersTest, FeofReadsAheadAndStepsBack) {
  write_host_file(root.path() / "pic.qim", file56);
  const int16_t handle = opened("PIC.QIM");
  // Leaves exactly one byte, the closing exclamation mark, for FEOF to find.
  EXPECT_EQ(helpers.FGET(handle, kBufferSeg, 0, 55), 55);
  EXPECT_EQ(helpers.FEOF(handle), 0) << "one byte before the end";
  EXPECT_EQ(m.read8(kFeofBuffer.seg, kFeofBuffer.off), '!') << "the byte looked at is in FEOF's buffer";
  EXPECT_EQ(helpers.FGET(handle, kBufferSeg, 0, 1), 1) << "the position was moved back";
  EXPECT_EQ(memory(kBufferSeg, 0, 1), "!");
  calls.clear();
  EXPECT_EQ(helpers.FEOF(handle), -1) << "right after the last byte";
  EXPECT_EQ(functions(), std::vector<uint8_t>{0x3F}) << "no step back when nothing was read";
  EXPECT_EQ(helpers.FEOF(-1), -1);
  helpers.FCLOSE(handle);
}

TEST_F(HelpersTest, FsavearrayWritesInPiecesOf32768) {
  // 80000 bytes of a pattern from 4000:9000, which the routine takes as 4800:1000.
  for (uint32_t i = 0; i < 80000; ++i) m.ram()[0x49000 + i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  // Code -4 means 8 bytes per element, so 10000 elements are 80000 bytes. The start 4000:9000 and
  // 4800:1000 are both linear 49000h; with the offset lowered to 1000h, a piece of 8000h bytes
  // ends at 8FFFh and cannot wrap in its segment. Each further piece adds 800h to the segment, and
  // 80000 - 2 * 32768 leaves 14464. The i >> 8 term makes bytes 32768 apart differ by 128, so
  // writing the first piece twice would be noticed.
  helpers.FSAVEARRAY("ARRAY.DAT", 0x4000, 0x9000, -4, 10000);
  std::vector<std::string> writes;
  for (const Regs& r : calls) {
    if (r.ah() == 0x40) {
      char text[40];
      std::snprintf(text, sizeof text, "%u at %04X:%04X", r.cx, r.ds, r.dx);
      writes.push_back(text);
    }
  }
  EXPECT_EQ(writes,
            (std::vector<std::string>{"32768 at 4800:1000", "32768 at 5000:1000", "14464 at 5800:1000"}));
  EXPECT_EQ(functions().front(), 0x3C);
  EXPECT_EQ(calls.front().cx, 0x20);
  EXPECT_EQ(functions().back(), 0x3E);
  const std::string saved = read_host_file(root.path() / "ARRAY.DAT");
  ASSERT_EQ(saved.size(), 80000u);
  EXPECT_EQ(saved, std::string(reinterpret_cast<const char*>(m.ram() + 0x49000), 80000));
}

TEST_F(HelpersTest, FsavearrayElementSizeCodes) {
  struct Case {
    int16_t code;
    int16_t count;
    std::vector<uint16_t> pieces;  // the writes, in bytes
  };
  // A positive code is the element size itself, so 3 with a count of 5 gives 15 bytes. A total of
  // 0 makes no write at all, while a total of exactly 32768 gives one full piece and then a write
  // of 0 bytes. That last write comes at the end of the file, where cutting at the position
  // removes nothing.
  const Case cases[] = {
      {-1, 3, {6}},
      {-2, 3, {12}},
      {-3, 3, {12}},
      {-4, 1, {8}},
      {-5, 100, {}},  // any other negative code is 0 bytes
      {0, 100, {}},
      {7, 0, {}},
      {3, 5, {15}},
      {1, static_cast<int16_t>(32768), {32768, 0}},  // the count without sign; the remainder may be 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " count " +
                 std::to_string(static_cast<uint16_t>(c.count)));
    calls.clear();
    // The same name is used for every case, since creating the file cuts it to 0 first. The size
    // checked below is therefore that of this case alone.
    helpers.FSAVEARRAY("SIZES.DAT", kBufferSeg, 0, c.code, c.count);
    std::vector<uint16_t> pieces;
    uint32_t total = 0;
    for (const Regs& r : calls) {
      if (r.ah() == 0x40) {
        pieces.push_back(r.cx);
        total += r.cx;
      }
    }
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(functions().back(), 0x3E) << "the file is closed in every case";
    EXPECT_EQ(fs::file_size(root.path() / "SIZES.DAT"), total);
  }
}

TEST_F(HelpersTest, FsavearrayStopsAtAShortWriteAndClosesOnlyWhatItCreated) {
  // The first piece asks for 32768 bytes and gets 1000, which must end the loop although 80000
  // were requested.
  write_cap = 1000;
  helpers.FSAVEARRAY("SHORT.DAT", kBufferSeg, 0, -4, 10000);
  EXPECT_EQ(functions(), (std::vector<uint8_t>{0x3C, 0x40, 0x3E})) << "no piece after a short one";
  EXPECT_EQ(fs::file_size(root.path() / "SHORT.DAT"), 1000u);
  // The cap would otherwise stay in force for the second half of the test.
  write_cap.reset();

  write_host_file(root.path() / "locked.dat", "keep");
  fs::permissions(root.path() / "locked.dat", fs::perms::owner_read);
  calls.clear();
  helpers.FSAVEARRAY("LOCKED.DAT", kBufferSeg, 0, -4, 10);
  EXPECT_EQ(functions(), std::vector<uint8_t>{0x3C}) << "a failed create leaves nothing to close";
  EXPECT_EQ(read_host_file(root.path() / "locked.dat"), "keep");
}

TEST_F(HelpersTest, BlockMovesCopyByteByByte) {
  struct Case {
    const char* what;
    uint16_t src, dst, count;
    int16_t direction;
    bool farmove;
    const char* after;
  };
  // The results depend on copying one byte at a time. Upward from 0 to 1, A goes to offset 1 and
  // is then read from there again, so it spreads over offsets 1 to 4. Downward, src and dst name
  // the last bytes: 3 to 4, 2 to 3, 1 to 2, 0 to 1, which keeps the data intact. A copy with
  // overlap protection or in wider units would fail here.
  const Case cases[] = {
      {"FARMOVE onto a higher overlapping block smears", 0, 1, 4, 0, true, "AAAAAFGH"},
      {"MEMMOVE direction 0 is FARMOVE", 0, 1, 4, 0, false, "AAAAAFGH"},
      {"MEMMOVE downward from the last bytes moves up by one", 3, 4, 4, 1, false, "AABCDFGH"},
      {"any non-zero direction is downward", 3, 4, 4, -7, false, "AABCDFGH"},
      {"downward onto a lower block smears", 4, 3, 4, 1, false, "EEEEEFGH"},
      {"FARMOVE onto a lower block", 1, 0, 4, 0, true, "BCDEEFGH"},
      {"a count of 0", 0, 1, 0, 0, true, "ABCDEFGH"},
  };
  for (const Case& c : cases) {
    // Restores the text for each case, because the moves work in place.
    put(kBufferSeg, 0, "ABCDEFGH");
    if (c.farmove) {
      helpers.FARMOVE(kBufferSeg, c.src, kBufferSeg, c.dst, c.count);
    } else {
      helpers.MEMMOVE(kBufferSeg, c.src, kBufferSeg, c.dst, c.count, c.direction);
    }
    EXPECT_EQ(memory(kBufferSeg, 0, 8), c.after) << c.what;
  }
  put(kBufferSeg, 0xFFFE, "yz");
  put(kBufferSeg, 0, "ab");
  helpers.FARMOVE(kBufferSeg, 0xFFFE, 0x7000, 0, 4);
  EXPECT_EQ(memory(0x7000, 0, 4), "yzab") << "the source wraps within its segment";
  // Starts at offset 1 and goes down through 0 to FFFFh and FFFEh on both sides. The earlier move
  // left "yz" at 7000:0000, so finding "ab" there proves that this one stored it.
  helpers.MEMMOVE(kBufferSeg, 1, 0x7000, 1, 4, 1);
  EXPECT_EQ(memory(0x7000, 0xFFFE, 2) + memory(0x7000, 0, 2), "yzab") << "and downward too";
  EXPECT_TRUE(calls.empty());
}

TEST_F(HelpersTest, FillPeekPokeAndMinimum) {
  m.fill(kBufferSeg, 0, 0x11, 0x10000);
  // The low byte of each word is stored first: 34h 12h at FFFEh, then 34h 12h again at offset 0.
  // The 11h at offset 2 shows that the fill stopped after two words.
  helpers.FARFILL(kBufferSeg, 0xFFFE, 0x1234, 2);
  EXPECT_EQ(memory(kBufferSeg, 0xFFFE, 2) + memory(kBufferSeg, 0, 3), "\x34\x12\x34\x12\x11")
      << "words, wrapping";
  helpers.FARFILL(kBufferSeg, 0x100, -1, 0);
  EXPECT_EQ(m.read8(kBufferSeg, 0x100), 0x11) << "a count of 0 stores nothing";
  // 8000h words are 65536 bytes, the whole segment once round, so the word at FFFEh is the last
  // one stored.
  helpers.FARFILL(kBufferSeg, 0, 0x0102, static_cast<int16_t>(0x8000));
  EXPECT_EQ(m.read16(kBufferSeg, 0xFFFE), 0x0102) << "32768 words: the count has no sign";

  m.write8(kBufferSeg, 0, 0xF0);
  EXPECT_EQ(helpers.FARPEEK(kBufferSeg, 1), 240) << "position 1 is offset 0; the byte has no sign";
  helpers.FARPOKE(kBufferSeg, 3, 300);
  EXPECT_EQ(m.read8(kBufferSeg, 2), 44) << "300 mod 256";
  // Position -1 is taken as 65535, one-based, hence offset FFFEh. Of the value -2 only the low
  // byte FEh is kept.
  helpers.FARPOKE(kBufferSeg, -1, -2);
  EXPECT_EQ(m.read8(kBufferSeg, 0xFFFE), 0xFE) << "position 65535";

  struct Min {
    int32_t a, b, min;
  };
  // The pairs catch shortcuts. 16384 against -1 fails if compared without sign, 10000h against
  // FFFFh fails if only the low words are compared, and the extreme pair fails if the sign of a
  // wrapped 32-bit difference decides.
  for (const Min c : {Min{5, 5, 5}, Min{-1, 16384, -1}, Min{16384, -1, -1}, Min{0x10000, 0xFFFF, 0xFFFF},
                      Min{INT32_MIN, INT32_MAX, INT32_MIN}}) {
    EXPECT_EQ(helpers.LONGMIN(c.a, c.b), c.min) << c.a << ", " << c.b;
  }
}

// A stand-in for the VGA's page that records what reaches it.
class RecordingPage : public pc::MemoryDevice {
 public:
  // Reading an offset that was never written adds a zero entry to the map, so the whole map is
  // compared before anything is read back.
  uint8_t read8(uint16_t off) override { return bytes[off]; }
  void write8(uint16_t off, uint8_t v) override { bytes[off] = v; }
  std::map<uint16_t, uint8_t> bytes;
};

TEST_F(HelpersTest, VideoRoutinesReachTheVgaPageAndPorts) {
  RecordingPage vga;
  m.map_device(0xA, &vga);
  std::vector<std::pair<uint16_t, uint8_t>> outs;
  for (uint16_t port : {0x3C4, 0x3C5})
    m.on_port_write(port, [&outs, port](uint8_t v) { outs.emplace_back(port, v); });

  helpers.MAPMASK(0x10F);
  // Order matters on these ports: 3C4h selects register 2 of the sequencer, the map mask, and 3C5h
  // then receives its value. Only the low byte of 10Fh arrives.
  EXPECT_EQ(outs, (std::vector<std::pair<uint16_t, uint8_t>>{{0x3C4, 2}, {0x3C5, 0x0F}}));
  // Three bytes from FFFEh go to FFFEh, FFFFh and, after the wrap, 0. The value 1ABh is cut to
  // ABh.
  helpers.VIDFILL(0xFFFE, 3, 0x1AB);
  helpers.VIDPOKE(5, 0x155);
  // A count of 0 must leave no entry at offset 20h in the map compared next.
  helpers.VIDFILL(0x20, 0, 1);
  EXPECT_EQ(vga.bytes,
            (std::map<uint16_t, uint8_t>{{0xFFFE, 0xAB}, {0xFFFF, 0xAB}, {0x0000, 0xAB}, {0x0005, 0x55}}));
  put(kBufferSeg, 0, "pq");
  helpers.FARMOVE(kBufferSeg, 0, 0xA000, 0x100, 2);
  EXPECT_EQ(vga.bytes[0x100], 'p') << "a block move into video memory goes through the device";
  helpers.FARMOVE(0xA000, 0x100, kBufferSeg, 0x10, 2);
  EXPECT_EQ(memory(kBufferSeg, 0x10, 2), "pq") << "and out of it";
}

// TICKWAIT on a machine whose timer interrupt counts the BIOS ticks.
class TickwaitTest : public ::testing::Test {
 protected:
  TickwaitTest() {
    m.set_vector(0x08, m.add_rom_callback("tick", [this](Regs&) {
      ++ticks;
      // Changes only the lowest byte of the tick count, with no carry, which is enough for the few
      // ticks these tests run.
      ++m.ram()[(uint32_t{pc::bda::kSegment} << 4) + pc::bda::kTickCount];  // as the BIOS does: no poll
      // Signals end of interrupt to the interrupt controller, which would otherwise hold back the
      // following timer interrupts.
      m.out8(0x20, 0x20);
      return pc::Return::Iret;
    }));
  }
  // Right at tick n: no earlier, and later only by what the timer interrupt itself costs.
  ::testing::AssertionResult at_tick(uint64_t n) {
    const uint64_t now = m.clock().now_ns();
    const uint64_t tick = pc::Pit::tick_time_ns(n);
    // The times are unsigned, so the order of the tests matters: the difference is taken only once
    // now is known not to be earlier, or it would wrap to a huge number. The allowance is 100000
    // ns, or 0.1 ms.
    if (now >= tick && now - tick < 100'000) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "now " << now << " ns, tick " << n << " at " << tick << " ns";
  }

  pc::Machine m;
  // Declared after the machine because it is built on it, and members are constructed in the order
  // they are declared.
  pc::Pit pit{m};
  int ticks{0};
  Helpers helpers{m, kNameBuffer, kFeofBuffer};
};

TEST_F(TickwaitTest, NothingOrZeroReturnsAtOnce) {
  for (int16_t n : {0, -5, INT16_MIN}) {
    helpers.TICKWAIT(n);
    // The clock has not moved at all, so the routine returns without waiting even for the current
    // tick to end.
    EXPECT_EQ(m.clock().now_ns(), 0u) << n;
  }
  EXPECT_EQ(ticks, 0);
}

TEST_F(TickwaitTest, EachWaitEndsAtTheNextTick) {
  helpers.TICKWAIT(1);
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(at_tick(1)) << "the first wait ends at the next tick";
  // Puts the clock at 1.5 ticks. Waiting for 3 ticks then ends at tick 4, counting tick boundaries
  // and not full periods.
  m.clock().advance_ns(pc::Pit::tick_time_ns(1) / 2);
  helpers.TICKWAIT(3);
  EXPECT_EQ(ticks, 4);
  EXPECT_TRUE(at_tick(4)) << "2.5 tick periods: between n - 1 and n";
}

TEST_F(TickwaitTest, SuccessiveWaitsWithTheClockPollWatchOn) {
  // Watches the linear address of the same byte that the interrupt handler increments.
  m.watch_clock_poll(uint32_t{pc::bda::kSegment} * 16 + pc::bda::kTickCount, 1);
  m.read8(pc::bda::kSegment, pc::bda::kTickCount);  // a program looked at the tick before the wait
  helpers.TICKWAIT(2);
  EXPECT_EQ(ticks, 2) << "two waits, two ticks: reading the starting value is no poll";
  helpers.TICKWAIT(1);
  helpers.TICKWAIT(1);
  // The waits of 2, 1 and 1 add up to 4, so a tick lost or gained between successive calls would
  // show here.
  EXPECT_EQ(ticks, 4);
  EXPECT_TRUE(at_tick(4));
}

}  // namespace
}  // namespace qim::lib
