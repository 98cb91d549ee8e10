/*
 * Tests for the DOS file functions of an emulated machine: each test sets up registers and texts
 * in emulated memory, calls DOS the way a program would, and then checks the returned registers,
 * the emulated memory and the files in a host directory. Handles lead through a byte table in the
 * PSP to open files, which several handles or processes may share, while a search continues from
 * the state its DTA holds. The tests therefore look closely at who shares what, and at what is
 * left after a close or a failure. Refused calls are checked for their error code and often also
 * for leaving the host files untouched. The last test brings its own small file system so that it
 * can fill the disk.
 */
#include "pc/dos/files.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/pc/dos/dos_test_fixture.h"
#include "tests/support/file_time.h"

namespace qim::pc {
namespace {

using testing::host_keeps_xattrs;
using testing::host_names;
using testing::read_host_file;
using testing::TempDir;
using testing::write_host_file;
namespace fs = std::filesystem;

class DosFilesTest : public testing::DosMachine {
 protected:
  // Reads the table byte straight from emulated memory at PSP:18h plus the handle, with no range
  // check, so callers must keep the handle below 20. Equal bytes mean the same open entry, and FFh
  // means a free handle.
  uint8_t jft(uint16_t psp, uint16_t handle) { return m.read8(psp, static_cast<uint16_t>(0x18 + handle)); }

  // The names a whole search reports, through find first and find next on one DTA.
  std::vector<std::string> search(const std::string& pattern, uint8_t mask, FarPtr dta = kDta) {
    // The pattern goes to offset 0 of the data segment, which DS:DX names because DX stays 0.
    put_text(0, pattern);
    Regs r;
    r.ax = 0x4E00;
    r.cx = mask;
    r.ds = kDataSeg;
    std::vector<std::string> names;
    // Find next gets nothing but its function number and the DTA, so all that carries the search
    // on must come from the DTA that find first filled.
    for (r = call(r, kPsp, dta); !r.carry(); r = call(Regs{.ax = 0x4F00}, kPsp, dta)) {
      // 13 bytes hold the longest DOS name: 8 characters, the dot, 3 more and the closing zero.
      names.push_back(m.read_asciiz(dta.seg, static_cast<uint16_t>(dta.off + 0x1E), 13));
    }
    // The loop stops on any carry, so this check tells a normal end from a real failure such as a
    // missing directory. A find first without a match ends here too, with an empty list.
    EXPECT_EQ(r.ax, 0x12) << "a search ends with no more files";
    return names;
  }
};

TEST_F(DosFilesTest, TheFirstProcessGetsTheStandardDevices) {
  EXPECT_EQ(m.read16(kPsp, 0x32), 20) << "handle count";
  EXPECT_EQ(m.read_far(kPsp, 0x34), (FarPtr{kPsp, 0x18})) << "the table pointer names the PSP's own table";
  EXPECT_EQ(jft(kPsp, 0), jft(kPsp, 1));
  EXPECT_EQ(jft(kPsp, 1), jft(kPsp, 2)) << "0, 1 and 2 share one CON entry";
  EXPECT_NE(jft(kPsp, 3), jft(kPsp, 0));
  EXPECT_NE(jft(kPsp, 4), jft(kPsp, 3));
  for (uint16_t h = 5; h < 20; ++h) EXPECT_EQ(jft(kPsp, h), 0xFF) << "handle " << h;

  EXPECT_EQ(write(1, "hello").ax, 5);
  EXPECT_EQ(write(2, "!").ax, 1);
  EXPECT_EQ(console_out, "hello!");
  EXPECT_EQ(write(4, "to the printer").ax, 14) << "PRN takes everything";
  EXPECT_EQ(read(3, 10), "") << "AUX has nothing to read";
  // The console text is compared again because the bytes written to handle 4 must not have ended
  // up there.
  EXPECT_EQ(console_out, "hello!");

  console_in = "abcdef\r\n";
  // The line holds 8 bytes with its CR and LF: the first read takes 3, and the second asks for 100
  // but gets the remaining 5.
  EXPECT_EQ(read(0, 3), "abc");
  EXPECT_EQ(read(0, 100), "def\r\n") << "the rest of the line waits for the next read";

  struct Info {
    uint16_t handle;
    uint16_t bits;
  };
  // Function 4400h returns the device word in DX, where bit 7 is set for a device and clear for a
  // file.
  for (const Info i : {Info{0, 0x80}, Info{3, 0x80}}) {
    const Regs r = handle_call(0x4400, i.handle);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.dx & 0x80, i.bits) << "handle " << i.handle << " is a device";
  }
  const int f = create("FILE.BIN");
  EXPECT_EQ(handle_call(0x4400, static_cast<uint16_t>(f)).dx & 0x80, 0) << "a file is no device";
}

TEST_F(DosFilesTest, ReadWriteSeekAndTruncateOnOneHandle) {
  const int h = create("Data.Bin");
  ASSERT_EQ(h, 5) << "the first free handle";
  // The offsets below follow from this text: the digits are 0 to 9, the small letters 10 to 35 and
  // the capitals 36 to 55. Offset 50 is therefore O, and 6 bytes remain from there.
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST";  // 56 bytes
  EXPECT_EQ(write(static_cast<uint16_t>(h), text).ax, 56);
  EXPECT_EQ(seek(static_cast<uint16_t>(h), 1, 0), 56);
  EXPECT_EQ(seek(static_cast<uint16_t>(h), 2, -6), 50);
  EXPECT_EQ(read(static_cast<uint16_t>(h), 100), "OPQRST");
  EXPECT_EQ(read(static_cast<uint16_t>(h), 100), "") << "at the end a read gives 0 bytes, no error";
  EXPECT_EQ(seek(static_cast<uint16_t>(h), 0, 10), 10);
  EXPECT_EQ(read(static_cast<uint16_t>(h), 3), "abc");
  // The helper returns an error as its negated code. The position is 13 after the 3-byte read at
  // 10, so moving by -14 would land on -1.
  EXPECT_EQ(seek(static_cast<uint16_t>(h), 1, -14), -0x83) << "before the first byte";
  EXPECT_EQ(seek(static_cast<uint16_t>(h), 1, 0), 13) << "a failed move leaves the position";
  EXPECT_EQ(seek(static_cast<uint16_t>(h), 1, -13), 0);
  // 10000h does not fit in 16 bits, so this also checks that the high word of the position is
  // passed in and returned.
  EXPECT_EQ(seek(static_cast<uint16_t>(h), 0, 0x10000), 0x10000) << "past the end is allowed";
  EXPECT_EQ(seek(static_cast<uint16_t>(h), 0, 20), 20);
  // The file still has 56 bytes here, as moving past the end wrote nothing. With the position at
  // 20, the empty write drops the last 36.
  EXPECT_EQ(write(static_cast<uint16_t>(h), "").ax, 0);
  EXPECT_EQ(seek(static_cast<uint16_t>(h), 2, 0), 20) << "a write of 0 bytes cuts the file at the position";
  EXPECT_EQ(handle_call(0x4203, static_cast<uint16_t>(h)).ax, 0x01) << "no method 3";
  close(static_cast<uint16_t>(h));
  EXPECT_EQ(read_host_file(root.path() / "Data.Bin"), text.substr(0, 20));
  EXPECT_EQ(jft(kPsp, 5), 0xFF);
}

TEST_F(DosFilesTest, ErrorsComeBackTheDosWay) {
  write_host_file(root.path() / "exists.txt", "x");
  write_host_file(root.path() / "locked.txt", "x");
  // Taking away the host's write permission is what makes the file read-only for DOS, and the two
  // LOCKED.TXT cases below depend on it.
  fs::permissions(root.path() / "locked.txt", fs::perms::owner_read);
  fs::create_directory(root.path() / "dir");
  // These two opens take handles 5 and 6, so that handle 7 is still unused when the table below
  // reads from it.
  const int write_only = open("EXISTS.TXT", 1);
  const int read_only = open("EXISTS.TXT", 0);
  ASSERT_GE(write_only, 5);
  ASSERT_GE(read_only, 5);
  // Holds the registers of a call that has already been made, together with the error code
  // expected in AX.
  struct Case {
    const char* what;
    Regs result;
    uint16_t error;
  };
  // The calls run while this array is built, from top to bottom, and the loop afterwards merely
  // compares. A new case that succeeds could change the files or handles that the later cases rely
  // on.
  const Case cases[] = {
      {"open a missing file", call_path(0x3D00, "NOSUCH.TXT"), 0x02},
      {"open in a missing directory", call_path(0x3D00, "NOSUCH\\A.TXT"), 0x03},
      {"open with access code 3", call_path(0x3D03, "EXISTS.TXT"), 0x0C},
      {"open a read-only file for writing", call_path(0x3D02, "LOCKED.TXT"), 0x05},
      {"open a directory", call_path(0x3D00, "DIR"), 0x05},
      {"create over a directory", call_path(0x3C00, "DIR", 0x20), 0x05},
      {"create with the directory attribute", call_path(0x3C00, "NEW.TXT", 0x10), 0x05},
      {"create new over a file", call_path(0x5B00, "EXISTS.TXT", 0x20), 0x50},
      {"delete a missing file", call_path(0x4100, "NOSUCH.TXT"), 0x02},
      {"delete a read-only file", call_path(0x4100, "LOCKED.TXT"), 0x05},
      {"change to a missing directory", call_path(0x3B00, "NOSUCH"), 0x03},
      {"get attributes of a missing file", call_path(0x4300, "NOSUCH.TXT"), 0x02},
      {"find in a missing directory", call_path(0x4E00, "NOSUCH\\*.*"), 0x03},
      {"find nothing", call_path(0x4E00, "*.XYZ"), 0x12},
      {"read handle FFFFh", handle_call(0x3F00, 0xFFFF, 1), 0x06},
      {"read an unused handle", handle_call(0x3F00, 7, 1), 0x06},
      {"read past the table", handle_call(0x3F00, 20, 1), 0x06},
      {"close handle FFFFh", handle_call(0x3E00, 0xFFFF), 0x06},
      {"read a write-only handle", handle_call(0x3F00, static_cast<uint16_t>(write_only), 1), 0x05},
      {"write a read-only handle", handle_call(0x4000, static_cast<uint16_t>(read_only), 1), 0x05},
      {"seek handle FFFFh", handle_call(0x4200, 0xFFFF), 0x06},
      {"current directory of drive E:", call(Regs{.ax = 0x4700, .dx = 5, .ds = kDataSeg}), 0x0F},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.result.carry()) << c.what;
    EXPECT_EQ(c.result.ax, c.error) << c.what;
  }
  // Function 36h reports a bad drive with FFFFh in AX, so it does not fit the table above, where
  // the code is an error number.
  EXPECT_EQ(call(Regs{.ax = 0x3600, .dx = 1}).ax, 0xFFFF) << "free space of drive A:";
  EXPECT_FALSE(fs::exists(root.path() / "NEW.TXT"));
  EXPECT_TRUE(fs::exists(root.path() / "locked.txt"));
  // The dispatcher returns false for a function it does not handle, which leaves the call to
  // someone else.
  Regs version{.ax = 0x3000};
  EXPECT_FALSE(files.dispatch(version, kPsp, kDta)) << "the DOS version is the kernel's";
}

TEST_F(DosFilesTest, TwentyHandlesAtMost) {
  write_host_file(root.path() / "a.txt", "");
  std::vector<int> handles;
  // Handles 0 to 4 are the standard devices, so 15 opens fill the table up to handle 19.
  for (int i = 5; i < 20; ++i) handles.push_back(open("A.TXT", 0));
  EXPECT_EQ(handles.back(), 19);
  EXPECT_EQ(open("A.TXT", 0), -1);
  EXPECT_EQ(last_error, 0x04) << "too many open files";
  // The free handle has to be looked for before the host file is made; in the other order this
  // call would fail and still leave an empty B.TXT behind.
  EXPECT_EQ(create("B.TXT"), -1);
  EXPECT_FALSE(fs::exists(root.path() / "B.TXT")) << "no file is made without a handle for it";
  // A handle from the middle is closed to show that the lowest free slot is searched for, rather
  // than a counter moved on.
  close(12);
  EXPECT_EQ(open("A.TXT", 0), 12) << "a closed handle is the next free one";
}

TEST_F(DosFilesTest, FindFirstAndNextFillTheDta) {
  write_host_file(root.path() / "qim1.qim", std::string(56, 'x'));
  // 70000 is more than 16 bits can hold, so the size check below covers the high word as well.
  write_host_file(root.path() / "qim2.qim", std::string(70000, 'y'));
  write_host_file(root.path() / "qim3.qim", "");
  fs::permissions(root.path() / "qim3.qim", fs::perms::owner_read);
  fs::create_directory(root.path() / "qim4.qim");
  ASSERT_TRUE(test_support::set_file_time(root.path() / "qim2.qim", {1994, 3, 5, 17, 2, 58}));
  // The hidden attribute needs extended attributes on the host. Without them QIM2.QIM stays an
  // ordinary file, and the checks that depend on hiding are left out or expect 20h in place of
  // 22h.
  const bool hidden = host_keeps_xattrs(root.path());
  if (hidden) {
    ASSERT_FALSE(call_path(0x4301, "QIM2.QIM", 0x22).carry());
  }

  const std::vector<std::string> all{"QIM1.QIM", "QIM2.QIM", "QIM3.QIM", "QIM4.QIM"};
  // Mask 12h is directory (10h) plus hidden (02h). QIM3.QIM is read-only and is reported although
  // the mask lacks bit 0, so that bit does not filter.
  EXPECT_EQ(search("*.QIM", 0x12), all);
  if (hidden) {
    EXPECT_EQ(search("*.QIM", 0x10), (std::vector<std::string>{"QIM1.QIM", "QIM3.QIM", "QIM4.QIM"}))
        << "a hidden file needs bit 1 in the mask";
  }
  // 27h has the bits for read-only, hidden, system and archive but not 10h, which is why the
  // directory QIM4.QIM drops out.
  EXPECT_EQ(search("*.QIM", 0x27), (std::vector<std::string>{"QIM1.QIM", "QIM2.QIM", "QIM3.QIM"}))
      << "the grabber's mask finds hidden and read-only files, not directories";

  put_text(0, "qim2.qim");
  const Regs r = call(Regs{.ax = 0x4E00, .cx = 0x27, .ds = kDataSeg});
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(m.read8(kDta.seg, kDta.off + 0x15), hidden ? 0x22 : 0x20) << "attribute";
  // DOS stores seconds in steps of two, so 17:02:58 ends in 29 and the word is 885Dh.
  EXPECT_EQ(m.read16(kDta.seg, kDta.off + 0x16), (17 << 11) | (2 << 5) | 29) << "time";
  // Years count from 1980: 14, month 3 and day 5 pack into 1C65h.
  EXPECT_EQ(m.read16(kDta.seg, kDta.off + 0x18), ((1994 - 1980) << 9) | (3 << 5) | 5) << "date";
  EXPECT_EQ(m.read32(kDta.seg, kDta.off + 0x1A), 70000u) << "size";
  // The field is read as a raw block since reading up to the first zero would hide leftovers of an
  // earlier, longer name. The expected text has an explicit length of 13 so that its zeros count.
  std::array<uint8_t, 13> name{};
  m.read_block(kDta.seg, kDta.off + 0x1E, name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.data()), 13),
            std::string("QIM2.QIM\0\0\0\0\0", 13))
      << "the name in capitals, zero-filled";
  EXPECT_EQ(m.read8(kDta.seg, kDta.off), 3) << "the drive byte of the search state";
}

TEST_F(DosFilesTest, AStaleOrGarbageDtaEndsTheSearchAndNothingWorse) {
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_host_file(root.path() / n, "");
  auto find_next = [&](FarPtr dta) { return call(Regs{.ax = 0x4F00}, kPsp, dta); };

  const FarPtr zeroed{0x3000, 0};
  EXPECT_EQ(find_next(zeroed).ax, 0x12) << "a DTA that never saw a find first";

  // A fixed seed gives the same garbage in each run, so a failing round can be repeated.
  std::mt19937 random(7);
  const FarPtr garbage{0x3000, 0x100};
  for (int round = 0; round < 200; ++round) {
    // 43 bytes are the whole search record: 30 before the name (1Eh) and 13 for the name itself.
    for (uint16_t i = 0; i < 43; ++i) m.write8(garbage.seg, garbage.off + i, static_cast<uint8_t>(random()));
    const Regs r = find_next(garbage);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 0x12);
  }

  // A search copied to another DTA goes on there; the original too, each on its own.
  put_text(0, "*.TXT");
  ASSERT_FALSE(call(Regs{.ax = 0x4E00, .ds = kDataSeg}, kPsp, kDta).carry());
  const FarPtr copy{0x3000, 0x200};
  std::array<uint8_t, 43> bytes{};
  // The copy is taken while the search stands at A.TXT, so its bytes describe a search with two
  // names still to come.
  m.read_block(kDta.seg, kDta.off, bytes);
  m.write_block(copy.seg, copy.off, bytes);
  ASSERT_FALSE(find_next(kDta).carry());
  ASSERT_FALSE(find_next(kDta).carry());
  EXPECT_EQ(m.read_asciiz(kDta.seg, kDta.off + 0x1E), "C.TXT");
  EXPECT_EQ(find_next(kDta).ax, 0x12);
  EXPECT_EQ(find_next(kDta).ax, 0x12) << "and again";
  // The copied bytes are older than the end of the search, and still there is nothing more to
  // find: once the original has run out, the search is over for the copy as well.
  EXPECT_EQ(find_next(copy).ax, 0x12) << "a copy of a search that has ended";

  // A DTA whose search slot has been taken by many later searches.
  ASSERT_FALSE(call(Regs{.ax = 0x4E00, .ds = kDataSeg}, kPsp, kDta).carry());
  // None of these searches is run to its end, so they must push out older ones. The first DTA then
  // holds a state whose slot belongs to another search, and it must get 12h instead of that
  // search's names.
  for (int i = 0; i < 40; ++i) ASSERT_FALSE(call(Regs{.ax = 0x4E00, .ds = kDataSeg}, kPsp, copy).carry());
  EXPECT_EQ(find_next(kDta).ax, 0x12);
  EXPECT_FALSE(find_next(copy).carry()) << "the latest search still runs";

  // Two searches on two DTAs, interleaved.
  const FarPtr other{0x3000, 0x300};
  put_text(0, "A.TXT");
  ASSERT_FALSE(call(Regs{.ax = 0x4E00, .ds = kDataSeg}, kPsp, other).carry());
  put_text(0, "*.*");
  ASSERT_FALSE(call(Regs{.ax = 0x4E00, .ds = kDataSeg}, kPsp, kDta).carry());
  // This search had a single match and ends here; the one on the other DTA must go on undisturbed
  // from A.TXT to B.TXT.
  EXPECT_EQ(find_next(other).ax, 0x12);
  EXPECT_FALSE(find_next(kDta).carry());
  EXPECT_EQ(m.read_asciiz(kDta.seg, kDta.off + 0x1E), "B.TXT");

  // A failed find first leaves no search behind in the DTA.
  put_text(0, "*.NONE");
  // The DTA still held a live search with C.TXT to come. If the failed call left that state in
  // place, the next find would report C.TXT.
  EXPECT_TRUE(call(Regs{.ax = 0x4E00, .ds = kDataSeg}, kPsp, kDta).carry());
  EXPECT_EQ(find_next(kDta).ax, 0x12);
}

TEST_F(DosFilesTest, AChildInheritsHandlesThatShareTheirPosition) {
  write_host_file(root.path() / "shared.txt", "0123456789");
  const int h = open("SHARED.TXT", 0);
  // Bit 7 of the access byte keeps the handle from being inherited.
  const int private_handle = open("SHARED.TXT", 0x80);  // no inheritance
  ASSERT_EQ(h, 5);
  ASSERT_EQ(private_handle, 6);
  constexpr uint16_t kChild = 0x1800;
  // Fills the child's table from the parent's. Equal table bytes afterwards mean that both name
  // one open file and so one position.
  files.init_handles(kChild, kPsp);
  EXPECT_EQ(jft(kChild, 5), jft(kPsp, 5));
  EXPECT_EQ(jft(kChild, 6), 0xFF) << "a handle opened with the no-inherit bit stays with its owner";
  // The child moves to 4 and the parent reads 4 and 5, which leaves the shared position at 6. That
  // is why the parent reads 67 after the child's handles are closed.
  Regs r = call(Regs{.ax = 0x4200, .bx = 5, .dx = 4}, kChild);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(read(5, 2), "45") << "the parent reads where the child moved the shared position";

  console_in = "typed\r\n";
  r = call(Regs{.ax = 0x3F00, .bx = 0, .cx = 10, .dx = 0x8000, .ds = kDataSeg}, kChild);
  EXPECT_EQ(r.ax, 7) << "the child's standard input is CON";

  // Gives up the child's claims on the shared entries; an entry must stay open as long as the
  // parent still names it.
  files.close_process_handles(kChild);
  for (uint16_t i = 0; i < 20; ++i) EXPECT_EQ(jft(kChild, i), 0xFF);
  EXPECT_EQ(read(5, 2), "67") << "the parent's handle outlives the child's copy";
  EXPECT_EQ(write(1, "x").ax, 1) << "and so does its CON";
}

TEST_F(DosFilesTest, DuplicatedHandlesShareOneFile) {
  const int h = create("OUT.TXT");
  Regs r = handle_call(0x4500, static_cast<uint16_t>(h));
  ASSERT_FALSE(r.carry());
  const uint16_t dup = r.ax;
  EXPECT_EQ(write(static_cast<uint16_t>(h), "abc").ax, 3);
  EXPECT_EQ(seek(dup, 1, 0), 3) << "one position for both";
  close(static_cast<uint16_t>(h));
  EXPECT_EQ(write(dup, "def").ax, 3) << "the file stays open while a handle names it";

  // Function 46h makes handle 1 name the file of BX and lets go of what it named before. That was
  // the CON entry shared with handles 0 and 2, which must survive.
  r = call(Regs{.ax = 0x4600, .bx = dup, .cx = 1});  // standard output into the file
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(write(1, "ghi").ax, 3);
  EXPECT_EQ(console_out, "");
  // After this close handle 1 is the last one on the file, and the next close ends it. The three
  // writes went through three handles, yet they follow one another because the position is shared.
  close(dup);
  close(1);
  EXPECT_EQ(read_host_file(root.path() / "OUT.TXT"), "abcdefghi");
  EXPECT_EQ(write(2, "still CON").ax, 9);
  EXPECT_EQ(console_out, "still CON") << "handle 2 kept the CON entry that handle 1 left";
}

TEST_F(DosFilesTest, DirectoriesThroughTheFunctions) {
  EXPECT_FALSE(call_path(0x3900, "PICS").carry());
  EXPECT_FALSE(call_path(0x3900, "PICS\\OLD").carry());
  EXPECT_FALSE(call_path(0x3B00, "pics\\old").carry());
  // Drive 0 in DL means the current drive, while numbered drives count from 1, so C: is 3 here but
  // 2 for functions 0Eh and 19h.
  const Regs r = call(Regs{.ax = 0x4700, .dx = 0, .si = 0x0400, .ds = kDataSeg});
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(m.read_asciiz(kDataSeg, 0x0400, 64), "PICS\\OLD") << "no drive, no leading backslash";
  EXPECT_EQ(call(Regs{.ax = 0x4700, .dx = 3, .si = 0x0400, .ds = kDataSeg}).ax, 0x0100) << "drive 3 is C:";
  EXPECT_EQ(call(Regs{.ax = 0x1900}).al(), 2) << "the current drive is C:";
  EXPECT_EQ(call(Regs{.ax = 0x0E00, .dx = 2}).al(), 5) << "five drive letters, as DOS's default";
  const int h = create("NEW.QIM");
  close(static_cast<uint16_t>(h));
  EXPECT_TRUE(fs::exists(root.path() / "PICS" / "OLD" / "NEW.QIM"));
  // The directory is named from the root, so the refusal must come from comparing it with the
  // current directory and not from how it is spelled.
  EXPECT_EQ(call_path(0x3A00, "\\PICS\\OLD").ax, 0x10) << "the current directory cannot go";
  EXPECT_FALSE(call_path(0x3B00, "\\").carry());
  EXPECT_FALSE(call(Regs{.ax = 0x4700, .si = 0x0400, .ds = kDataSeg}).carry());
  EXPECT_EQ(m.read_asciiz(kDataSeg, 0x0400, 64), "") << "the root is an empty text";

  // Rename takes the old name in DS:DX and the new one in ES:DI, so the two texts need separate
  // places. Moving the file out also empties OLD, which lets it be removed afterwards.
  put_text(0x0000, "PICS\\OLD\\NEW.QIM");
  put_text(0x0100, "PICS\\MOVED.QIM");
  EXPECT_FALSE(call(Regs{.ax = 0x5600, .dx = 0x0000, .di = 0x0100, .ds = kDataSeg, .es = kDataSeg}).carry());
  EXPECT_TRUE(fs::exists(root.path() / "PICS" / "MOVED.QIM"));
  EXPECT_FALSE(call_path(0x3A00, "PICS\\OLD").carry());
  EXPECT_EQ(call_path(0x4300, "PICS").cx, 0x10);
  EXPECT_FALSE(call_path(0x4100, "PICS\\MOVED.QIM").carry());
  EXPECT_FALSE(call_path(0x3A00, "PICS").carry());
  EXPECT_TRUE(fs::is_empty(root.path()));
}

// A name past DOS's limits (a text of more than 127 characters, a directory of more than 63) is refused
// with error 3 by every function that takes a name, however much of it would name a file if it were cut.
TEST_F(DosFilesTest, NamesPastDosLimitsAreRefusedByEveryFunctionThatTakesOne) {
  write_host_file(root.path() / "A.TX", "a.tx");
  // Seven names of 8 characters and six separators make 62, just inside the limit of 63; one more
  // separator and letter give 64.
  const std::string deep = "DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR";
  fs::create_directories(root.path() / "DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR");
  // 62 times two characters is 124, so adding A.TXT gives 129. Each step stays in the same
  // directory, so a name cut to 128 would reach the real file A.TX.
  std::string dots;
  for (int i = 0; i < 62; ++i) dots += ".\\";
  const std::string names[] = {
      dots + "A.TXT",               // 129 characters: its first 128 are ...\A.TX, an existing file
      dots + "A.TX" + "\\" + dots,  // longer than DOS reads at all
      deep + "\\X\\A.TX",           // a directory of 64 characters
      deep + "\\ABCDEFGHIJ\\A.TX",  // the same, its last directory cut to 8 as DOS cuts it
  };
  struct Function {
    const char* what;
    uint16_t ax;
    uint16_t cx;
  };
  // These functions all take their name in DS:DX. Rename and truename use other registers and are
  // called separately in the loop.
  const Function functions[] = {
      {"make directory", 0x3900, 0},
      {"remove directory", 0x3A00, 0},
      {"change directory", 0x3B00, 0},
      {"create", 0x3C00, 0x20},
      {"open", 0x3D00, 0},
      {"delete", 0x4100, 0},
      {"get attributes", 0x4300, 0},
      {"set attributes", 0x4301, 0x20},
      {"find first", 0x4E00, 0x10},
      {"create a new file", 0x5B00, 0x20},
  };
  const std::string kept = "A.TX";
  for (const std::string& name : names) {
    SCOPED_TRACE(std::to_string(name.size()) + " characters: " + name);
    for (const Function& f : functions) {
      const Regs r = call_path(f.ax, name, f.cx);
      EXPECT_TRUE(r.carry()) << f.what;
      EXPECT_EQ(r.ax, 0x03) << f.what;
    }
    // The longest name has 253 characters and ends below 0200h, so it does not run into the second
    // text. That one names an existing file, so error 3 can come from the long name alone.
    put_text(0x0000, name);
    put_text(0x0200, kept);
    const Regs from = call(Regs{.ax = 0x5600, .dx = 0x0000, .di = 0x0200, .ds = kDataSeg, .es = kDataSeg});
    EXPECT_EQ(from.ax, 0x03) << "rename from it";
    const Regs to = call(Regs{.ax = 0x5600, .dx = 0x0200, .di = 0x0000, .ds = kDataSeg, .es = kDataSeg});
    EXPECT_EQ(to.ax, 0x03) << "rename to it";
    // The filler shows whether a refused truename wrote to the buffer. It must be checked before
    // function 47h, which puts its answer in the same place.
    m.fill(kDataSeg, 0x0400, 0xEE, 128);
    const Regs full = call(Regs{.ax = 0x6000, .si = 0x0000, .di = 0x0400, .ds = kDataSeg, .es = kDataSeg});
    EXPECT_EQ(full.ax, 0x03) << "truename";
    EXPECT_EQ(m.read8(kDataSeg, 0x0400), 0xEE);
    const Regs cwd = call(Regs{.ax = 0x4700, .si = 0x0400, .ds = kDataSeg});
    EXPECT_EQ(m.read_asciiz(kDataSeg, 0x0400, 64), "") << "the current directory stayed";
    EXPECT_FALSE(cwd.carry());
  }
  // Checked once after all the calls: nothing was created, removed or renamed, and the permission
  // check shows that A.TX did not become read-only.
  EXPECT_EQ(host_names(root.path()), (std::vector<std::string>{"A.TX", "DIRECTOR"}));
  EXPECT_EQ(read_host_file(root.path() / "A.TX"), "a.tx");
  EXPECT_EQ(fs::status(root.path() / "A.TX").permissions() & fs::perms::owner_write, fs::perms::owner_write);
  EXPECT_TRUE(fs::is_empty(root.path() / "DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR"));
}

// 71A6h tells whether two handles are one file: the host's device and inode, so that two names of one
// file (a hard link) are found out although their truenames differ.
TEST_F(DosFilesTest, FileInformationByHandleTellsTwoNamesOfOneFile) {
  write_host_file(root.path() / "A.TXT", "alpha");
  // The same content as A.TXT under its own inode, so a comparison by content or size would
  // wrongly match the two.
  write_host_file(root.path() / "OTHER.TXT", "alpha");
  fs::create_directory(root.path() / "SUB");
  fs::create_hard_link(root.path() / "A.TXT", root.path() / "SUB" / "LINK.TXT");
  fs::permissions(root.path() / "OTHER.TXT", fs::perms::owner_read);
  struct Info {
    uint32_t attributes, serial, size, links;
    uint64_t index;
  };
  // Opens the name, has the record written to offset 0600h and closes the handle again. Each call
  // overwrites the same buffer, so the values are returned as a copy.
  auto info = [&](const std::string& name) {
    const int h = open(name, 0);
    EXPECT_GE(h, 0) << name;
    const Regs r = handle_call(0x71A6, static_cast<uint16_t>(h), 0, 0x0600);
    EXPECT_FALSE(r.carry()) << name << ": error " << r.ax;
    close(static_cast<uint16_t>(h));
    auto dword = [&](uint16_t at) { return m.read32(kDataSeg, static_cast<uint16_t>(0x0600 + at)); };
    return Info{dword(file_info::kAttributes), dword(file_info::kVolumeSerial), dword(file_info::kSizeLow),
                dword(file_info::kLinks),
                (uint64_t{dword(file_info::kIndexHigh)} << 32) | dword(file_info::kIndexLow)};
  };
  const Info a = info("A.TXT");
  const Info link = info("SUB\\LINK.TXT");
  const Info other = info("OTHER.TXT");
  // The index is unique within one volume only, so serial and index have to be compared together.
  EXPECT_EQ(std::pair(a.serial, a.index), std::pair(link.serial, link.index)) << "one file, two names";
  EXPECT_EQ(a.serial, other.serial) << "one drive";
  EXPECT_NE(a.index, other.index) << "the same bytes are not the same file";
  EXPECT_EQ(a.links, 2u);
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(a.attributes, kAttrArchive);
  EXPECT_EQ(other.attributes, kAttrArchive | kAttrReadOnly);

  const Regs device = handle_call(0x71A6, 1, 0, 0x0600);
  EXPECT_TRUE(device.carry()) << "CON is no file";
  EXPECT_EQ(device.ax, 0x01);
  const Regs other_long_name_call = call(Regs{.ax = 0x7160, .ds = kDataSeg});
  EXPECT_TRUE(other_long_name_call.carry());
  EXPECT_EQ(other_long_name_call.ax, 0x7100) << "the answer of a DOS without the long-name functions";
}

// Function 60h: the canonical name, worked out on the DOS names alone, or the code a path function
// would give for the same path.
TEST_F(DosFilesTest, TruenameGivesTheFullFormOfAPath) {
  fs::create_directory(root.path() / "SUB");
  struct Case {
    std::string cwd;   // the current directory, "\\" for the root
    std::string path;  // what the program gives
    std::string want;  // the canonical name, or "" for an error
    uint16_t error;
  };
  // A directory part of 62 characters fits the 64-byte buffer of 47h; one of 64 does not.
  const std::string deep = "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH";
  // With its backslash this is 128 characters, one more than DOS accepts.
  const std::string long_path = "\\" + std::string(127, 'A');
  // A star fills the rest of its part with question marks: B* after A? leaves five, as the name
  // has 8 places. Device names come back with a forward slash and without directory or extension.
  // Error 2 means that the last part is malformed; the other refusals, such as an empty text, a
  // bad directory part or too great a length, give 3.
  const Case cases[] = {
      {"\\", "A.TXT", "C:\\A.TXT", 0},
      {"\\", "a.txt", "C:\\A.TXT", 0},
      {"\\", "C:\\PICS\\..\\sunset.pcx", "C:\\SUNSET.PCX", 0},
      {"\\", "c:/pics/sub/.", "C:\\PICS\\SUB", 0},
      {"\\", "LONGDIRNAME\\ABCDEFGHIJKL.PCXX", "C:\\LONGDIRN\\ABCDEFGH.PCX", 0},
      {"\\", "NOTE.", "C:\\NOTE", 0},
      {"\\", "NOSUCH\\FILE.TXT", "C:\\NOSUCH\\FILE.TXT", 0},
      {"\\", "C:", "C:\\", 0},
      {"\\", "\\", "C:\\", 0},
      {"\\", "..\\..\\A", "C:\\A", 0},
      {"\\", "*.QIM", "C:\\????????.QIM", 0},
      {"\\", "pics\\a?b*.*", "C:\\PICS\\A?B?????.???", 0},
      {"\\", "CON", "C:/CON", 0},
      {"\\", "SUB\\nul.txt", "C:/NUL", 0},
      {"\\SUB", "C:", "C:\\SUB", 0},
      {"\\SUB", "x.qim", "C:\\SUB\\X.QIM", 0},
      {"\\SUB", "..", "C:\\", 0},
      {"\\SUB", "\\A.TXT", "C:\\A.TXT", 0},
      {"\\", deep + "\\NAME.TXT", "C:\\" + deep + "\\NAME.TXT", 0},
      {"\\", "", "", 0x03},
      {"\\", "D:\\A.TXT", "", 0x03},
      {"\\", "PICS\\\\A.TXT", "", 0x03},
      {"\\", "PICS\\", "", 0x03},
      {"\\", "P*\\A.TXT", "", 0x03},
      {"\\", "CON\\A.TXT", "", 0x03},
      {"\\", deep + "\\X\\A.TXT", "", 0x03},
      {"\\", long_path, "", 0x03},
      {"\\", "A.B.C", "", 0x02},
      {"\\", "A+B", "", 0x02},
      {"\\", ".QIM", "", 0x02},
      {"\\", "A*.B.C", "", 0x02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.path + "\" in " + c.cwd);
    // The directory is given from the root in each case, so no case depends on where the one
    // before it ended.
    ASSERT_FALSE(call_path(0x3B00, c.cwd).carry());
    put_text(0x0100, c.path);
    m.fill(kDataSeg, 0x0200, 0xEE, 128);
    const Regs r = call(Regs{.ax = 0x6000, .si = 0x0100, .di = 0x0200, .ds = kDataSeg, .es = kDataSeg});
    if (c.error != 0) {
      EXPECT_TRUE(r.carry());
      EXPECT_EQ(r.ax, c.error);
      EXPECT_EQ(m.read8(kDataSeg, 0x0200), 0xEE) << "a refused path leaves the buffer alone";
      continue;
    }
    EXPECT_FALSE(r.carry()) << "error " << r.ax;
    EXPECT_EQ(m.read_asciiz(kDataSeg, 0x0200, 128), c.want);
  }
  EXPECT_EQ(host_names(root.path()), std::vector<std::string>{"SUB"}) << "nothing was made on the host";
}

TEST_F(DosFilesTest, FileTimeSetByAProgramOutlastsTheClose) {
  const int h = create("STAMP.QIM");
  // The low bits count two-second steps, so 15 stands for 30 seconds and the time is 10:20:30. The
  // date is 8 September 2001.
  const uint16_t time = (10 << 11) | (20 << 5) | 15;
  const uint16_t date = ((2001 - 1980) << 9) | (9 << 5) | 8;
  ASSERT_FALSE(handle_call(0x5701, static_cast<uint16_t>(h), time, date).carry());
  // The write comes after the time was set on purpose: writing normally gives a file a new time,
  // and the one set by the program must win.
  EXPECT_EQ(write(static_cast<uint16_t>(h), "data").ax, 4);
  const Regs got = handle_call(0x5700, static_cast<uint16_t>(h));
  EXPECT_EQ(got.cx, time);
  EXPECT_EQ(got.dx, date);
  close(static_cast<uint16_t>(h));
  // Looks the file up on the drive after the close, so the answer comes from the directory and no
  // longer from the open handle.
  const DosResult<std::vector<DosDirEntry>> found = drive.find("STAMP.QIM", 0);
  ASSERT_EQ(found.value.size(), 1u);
  EXPECT_EQ(found.value[0].time, time);
  EXPECT_EQ(found.value[0].date, date);
}

TEST_F(DosFilesTest, DiskBytesCostEmulatedTime) {
  const int h = create("TIMED.BIN");
  // The clock is read after the create, so its cost stays out. The exact sum also shows that the
  // seek between the transfers adds no time.
  const uint64_t before = m.clock().now_ns();
  EXPECT_EQ(write(static_cast<uint16_t>(h), std::string(1000, 'z')).ax, 1000);
  EXPECT_EQ(seek(static_cast<uint16_t>(h), 0, 0), 0);
  EXPECT_EQ(read(static_cast<uint16_t>(h), 600).size(), 600u);
  EXPECT_EQ(m.clock().now_ns() - before, 1600 * m.clock().costs().disk_byte_ns)
      << "1000 bytes written and 600 read";
}

// A disk that fills up: DOS reports the bytes that fit, without an error.
TEST(DosFullDiskTest, AWriteThatDoesNotFitIsShort) {
  TempDir mount_point;
  // Mounting needs rights that a test run often lacks, so a refusal skips the test instead of
  // failing it.
  if (mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
  }
  // Declared after the temporary directory, so it unmounts before that directory is cleaned up.
  // The lazy unmount works even if a failed assertion leaves a file open on the mount.
  struct Unmount {
    const fs::path& at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point.path()};
  Machine m;
  DosDrive drive(mount_point.path());
  DosFiles files(m, drive, ConsoleDevice{});
  constexpr uint16_t kPsp = 0x1000;
  // Parent 0 stands for no parent: the process starts with the standard devices instead of
  // inherited handles.
  files.init_handles(kPsp, 0);
  auto dos = [&](Regs r) {
    EXPECT_TRUE(files.dispatch(r, kPsp, FarPtr{kPsp, 0x80}));
    return r;
  };
  const DosFreeSpace space = drive.free_space();
  EXPECT_EQ(space.sectors_per_cluster, 1);
  EXPECT_EQ(space.total_clusters, 128) << "64 KiB in 512-byte clusters";

  // 9 bytes take in the closing zero of the 8-character name.
  m.write_block(0x2000, 0, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("FULL.BIN"), 9));
  Regs r = dos(Regs{.ax = 0x3C00, .cx = 0x20, .dx = 0, .ds = 0x2000});
  ASSERT_FALSE(r.carry());
  const uint16_t h = r.ax;
  // Four requests of 40000 bytes come to 160000, which a 16-bit sum could not hold.
  uint32_t total = 0;
  uint16_t last = 0;
  // The first write fits whole, the second can get at most 25536 of the 65536 bytes, and the later
  // ones find no room and return 0.
  for (int i = 0; i < 4; ++i) {
    r = dos(Regs{.ax = 0x4000, .bx = h, .cx = 40000, .dx = 0, .ds = 0x3000});
    EXPECT_FALSE(r.carry()) << "a full disk is no error";
    total += r.ax;
    last = r.ax;
  }
  EXPECT_LE(total, 65536u);
  EXPECT_GT(total, 40000u) << "the first write fit";
  EXPECT_EQ(last, 0) << "once full, nothing more fits";
  r = dos(Regs{.ax = 0x4202, .bx = h});
  // The move goes to the end of the file and returns the new position in DX:AX, high word first,
  // so it must equal the sum of the short counts.
  EXPECT_EQ((uint32_t{r.dx} << 16 | r.ax), total) << "the position counts the bytes that were written";
  dos(Regs{.ax = 0x3E00, .bx = h});
  EXPECT_EQ(fs::file_size(mount_point.path() / "FULL.BIN"), total);
}

}  // namespace
}  // namespace qim::pc
