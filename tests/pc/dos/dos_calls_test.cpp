// The typed DOS calls (pc/dos/calls.h): each is one INT 21h through the vector table, with the registers
// of the function and nothing else set, and gives back the value or the error DOS gave.
#include "pc/dos/calls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/pc/dos/dos_kernel_fixture.h"

namespace qim::pc::dos_testing {
namespace {

// The registers a call hands over, as text for readable failures.
std::string text_of(const Regs& r) {
  // Eight fields of seven characters, seven spaces and the terminator need 64 bytes. Only these
  // eight registers are compared; a difference elsewhere in Regs goes unnoticed.
  char buf[96];
  std::snprintf(buf, sizeof buf, "AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X DS=%04X ES=%04X", r.ax,
                r.bx, r.cx, r.dx, r.si, r.di, r.ds, r.es);
  return buf;
}

// A resident INT 21h handler of the test's own that records every call and chains to DOS.
class DosCallsTest : public DosTest {
 protected:
  // The block for names and buffers comes straight from the kernel's allocator, not from INT 21h.
  // The old vector must be saved before it is replaced, or the recorder would jump to itself.
  DosCallsTest() {
    data = dos.memory().allocate(0x100, dos.root_psp()).segment;
    dos_entry = m.vector(0x21);
    m.set_vector(0x21, m.add_rom_callback("test INT 21h recorder", [this](Regs& r) {
      // Stores a copy of the registers on entry, before DOS overwrites them with results; the jump
      // then lets DOS finish the call.
      seen.push_back(r);
      return m.jump(dos_entry);
    }));
  }

  // Exactly one INT 21h since the last check, with these registers.
  void expect_call(const Regs& want, const std::string& what) {
    // A failed ASSERT leaves only this helper and skips the clear, so the next check in the same
    // test fails too. A test that makes a call without checking it has to clear seen itself.
    ASSERT_EQ(seen.size(), 1u) << what << " is one INT 21h";
    EXPECT_EQ(text_of(seen[0]), text_of(want)) << what;
    seen.clear();
  }

  FarPtr at(uint16_t off) const { return {data, off}; }

  // Segment of the test's block, and so the DS or ES expected wherever a call takes a pointer.
  uint16_t data{0};
  FarPtr dos_entry;
  std::vector<Regs> seen;
};

TEST_F(DosCallsTest, FileCallsHandDosTheRegistersOfTheirFunctions) {
  // Three names stay in place for the whole test: the file, its later name and one that never
  // exists. The data written lies at 200h and the data read back at 300h.
  put_asciiz(m, at(0x000), "FILE.BIN");
  put_asciiz(m, at(0x080), "MOVED.BIN");
  put_asciiz(m, at(0x100), "NOSUCH.BIN");
  const uint16_t d = data;

  const DosResult<uint16_t> h = create_file(m, at(0x000), kAttrArchive);
  expect_call({.ax = 0x3C00, .cx = 0x0020, .dx = 0x000, .ds = d}, "create");
  ASSERT_TRUE(h.ok());
  // 5Bh refuses a name that exists, where 3Ch would truncate the file and succeed.
  EXPECT_EQ(create_new_file(m, at(0x000), kAttrArchive).error, DosError::FileExists);
  expect_call({.ax = 0x5B00, .cx = 0x0020, .dx = 0x000, .ds = d}, "create new");

  m.write_block(d, 0x200, std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'});
  const DosResult<uint16_t> put = write_file(m, h.value, at(0x200), 5);
  expect_call({.ax = 0x4000, .bx = h.value, .cx = 5, .dx = 0x200, .ds = d}, "write");
  EXPECT_EQ(put.value, 5);
  // FFFFFFFDh is -3 as a 32-bit offset, split into CX = FFFFh and DX = FFFDh; from the end of five
  // bytes it leads to position 2.
  const DosResult<uint32_t> back = seek_file(m, h.value, SeekFrom::End, 0xFFFFFFFD);
  expect_call({.ax = 0x4202, .bx = h.value, .cx = 0xFFFF, .dx = 0xFFFD}, "seek");
  EXPECT_EQ(back.value, 2u) << "three bytes back from the end";
  // Asking for 10 bytes with three left is no error: the count returned is what tells the caller
  // where the file ended.
  const DosResult<uint16_t> got = read_file(m, h.value, at(0x300), 10);
  expect_call({.ax = 0x3F00, .bx = h.value, .cx = 10, .dx = 0x300, .ds = d}, "read");
  EXPECT_EQ(got.value, 3);
  EXPECT_EQ(m.read_asciiz(d, 0x300, 3), "cde");
  // The read left the position at 5, so going back 16 would end before the start of the file.
  EXPECT_EQ(seek_file(m, h.value, SeekFrom::Current, 0xFFFFFFF0).error, DosError::NegativeSeek);
  expect_call({.ax = 0x4201, .bx = h.value, .cx = 0xFFFF, .dx = 0xFFF0}, "seek before the start");
  // Going past the end is allowed. The offset also has different nonzero halves, so swapping CX
  // and DX would show.
  EXPECT_EQ(seek_file(m, h.value, SeekFrom::Start, 0x12345).value, 0x12345u);
  expect_call({.ax = 0x4200, .bx = h.value, .cx = 0x0001, .dx = 0x2345}, "seek from the start");

  // DOS packs the hour from bit 11 and the minute from bit 5, so half past nine is 4BC0h. The date
  // has the years since 1980 from bit 9, the month from bit 5 and the day below.
  const FileTime stamp{.time = (9 << 11) | (30 << 5), .date = (13 << 9) | (5 << 5) | 17};
  EXPECT_EQ(set_file_time(m, h.value, stamp), DosError::None);
  expect_call({.ax = 0x5701, .bx = h.value, .cx = stamp.time, .dx = stamp.date}, "set the time");
  const DosResult<FileTime> kept = file_time(m, h.value);
  expect_call({.ax = 0x5700, .bx = h.value}, "get the time");
  EXPECT_EQ(kept.value.time, stamp.time);
  EXPECT_EQ(kept.value.date, stamp.date);
  const DosResult<uint16_t> info = device_information(m, h.value);
  expect_call({.ax = 0x4400, .bx = h.value}, "device information");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value & kDeviceInfoIsDevice, 0) << "a file is no device";
  EXPECT_EQ(close_file(m, h.value), DosError::None);
  expect_call({.ax = 0x3E00, .bx = h.value}, "close");
  // The first close gave the handle up, so a second one must report it as invalid.
  EXPECT_EQ(close_file(m, h.value), DosError::InvalidHandle);
  seen.clear();

  const DosResult<uint16_t> opened = open_file(m, at(0x000), OpenAccess::Read);
  expect_call({.ax = 0x3D00, .dx = 0x000, .ds = d}, "open for reading");
  EXPECT_TRUE(opened.ok());
  close_file(m, opened.value);
  seen.clear();
  EXPECT_EQ(open_file(m, at(0x100), OpenAccess::ReadWrite).error, DosError::FileNotFound);
  expect_call({.ax = 0x3D02, .dx = 0x100, .ds = d}, "open for reading and writing");

  const DosResult<uint8_t> attributes = file_attributes(m, at(0x000));
  expect_call({.ax = 0x4300, .dx = 0x000, .ds = d}, "attributes");
  EXPECT_EQ(attributes.value, kAttrArchive);
  // The old name goes in DS:DX and the new one in ES:DI. Deleting the old name afterwards must
  // fail, which shows that the file moved and was not copied.
  EXPECT_EQ(rename_file(m, at(0x000), at(0x080)), DosError::None);
  expect_call({.ax = 0x5600, .dx = 0x000, .di = 0x080, .ds = d, .es = d}, "rename");
  EXPECT_EQ(delete_file(m, at(0x000)), DosError::FileNotFound);
  expect_call({.ax = 0x4100, .dx = 0x000, .ds = d}, "delete");
  EXPECT_EQ(delete_file(m, at(0x080)), DosError::None);
  seen.clear();
  // Looks at the host directory itself, so a file that DOS merely stopped listing would still be
  // found.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(DosCallsTest, DirectoryAndSearchCalls) {
  put_asciiz(m, at(0x000), "PICS");
  const uint16_t d = data;
  EXPECT_EQ(make_directory(m, at(0x000)), DosError::None);
  expect_call({.ax = 0x3900, .dx = 0x000, .ds = d}, "make a directory");
  EXPECT_EQ(change_directory(m, at(0x000)), DosError::None);
  expect_call({.ax = 0x3B00, .dx = 0x000, .ds = d}, "change directory");
  // With no drive given DL is 0, the current drive; otherwise drives count from 1, so 9 is I:. The
  // path comes back without a drive letter or leading backslash.
  EXPECT_EQ(current_directory(m, at(0x100)), DosError::None);
  expect_call({.ax = 0x4700, .si = 0x100, .ds = d}, "current directory");
  EXPECT_EQ(m.read_asciiz(d, 0x100, 64), "PICS");
  EXPECT_EQ(current_directory(m, at(0x100), 9), DosError::InvalidDrive);
  expect_call({.ax = 0x4700, .dx = 9, .si = 0x100, .ds = d}, "current directory of drive I:");

  // The current directory is PICS, so the leading .. goes to the root and back down. Letters
  // become capitals, and each * fills the rest of its 8.3 field: A and seven question marks, Q and
  // two.
  put_asciiz(m, at(0x000), "..\\pics\\a*.q*");
  EXPECT_EQ(truename(m, at(0x000), at(0x100)), DosError::None);
  expect_call({.ax = 0x6000, .si = 0x000, .di = 0x100, .ds = d, .es = d}, "truename");
  EXPECT_EQ(m.read_asciiz(d, 0x100, 128), "C:\\PICS\\A???????.Q??");
  put_asciiz(m, at(0x000), "D:\\X");
  EXPECT_EQ(truename(m, at(0x000), at(0x100)), DosError::PathNotFound);
  seen.clear();

  // This function counts drives from 0, so 2 is C:, while 36h and 47h count from 1 and take 0 as
  // the current drive.
  EXPECT_EQ(current_drive(m), 2);
  expect_call({.ax = 0x1900}, "current drive");
  const DosResult<DosFreeSpace> space = disk_free_space(m);
  expect_call({.ax = 0x3600}, "free space");
  EXPECT_TRUE(space.ok());
  EXPECT_EQ(space.value.bytes_per_sector, 512);
  EXPECT_EQ(space.value.free_bytes(), drive.free_space().free_bytes());
  EXPECT_EQ(disk_free_space(m, 5).error, DosError::InvalidDrive);
  expect_call({.ax = 0x3600, .dx = 5}, "free space of E:");

  // Made directly on the host, so these two steps add nothing to seen.
  fs::create_directory(dir.path() / "PICS" / "SUB");
  std::ofstream(dir.path() / "PICS" / "A.QIM") << "12345";
  // The transfer area must be set before the search: DOS puts each entry found there, together
  // with the state from which find next carries on. It lies clear of the pattern at offset 0.
  set_dta(m, at(0x200));
  expect_call({.ax = 0x1A00, .dx = 0x200, .ds = d}, "set the DTA");
  EXPECT_EQ(get_dta(m), at(0x200));
  expect_call({.ax = 0x2F00}, "get the DTA");
  put_asciiz(m, at(0x000), "*.*");
  std::vector<std::string> names;
  // The attribute in CX adds directories to the ordinary files. find_next takes no pattern because
  // the search state is in the transfer area.
  for (DosError e = find_first(m, at(0x000), kAttrDirectory); e == DosError::None; e = find_next(m)) {
    const DosDirEntry found = found_entry(m, at(0x200));
    // A directory gets a slash and then its size, so SUB gives SUB/0, while the five-byte file
    // gives A.QIM5.
    names.push_back(found.name + ((found.attributes & kAttrDirectory) != 0 ? "/" : "") +
                    std::to_string(found.size_bytes));
  }
  // Four entries take one find first and three find nexts; a fourth find next reports that there
  // are no more.
  ASSERT_EQ(seen.size(), 5u) << "find first, find next for each entry and the one that ends the search";
  EXPECT_EQ(text_of(seen[0]), text_of({.ax = 0x4E00, .cx = kAttrDirectory, .dx = 0x000, .ds = d}));
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(text_of(seen[i]), text_of({.ax = 0x4F00}));
  seen.clear();
  EXPECT_EQ(names, (std::vector<std::string>{"./0", "../0", "A.QIM5", "SUB/0"}));

  put_asciiz(m, at(0x000), "SUB");
  // SUB has no path, so it is looked up in PICS, the directory made current above.
  EXPECT_EQ(remove_directory(m, at(0x000)), DosError::None);
  expect_call({.ax = 0x3A00, .dx = 0x000, .ds = d}, "remove a directory");
}

TEST_F(DosCallsTest, MemoryPspVectorAndInDosCalls) {
  const uint16_t largest = dos.memory().largest_free_paras();
  // No real-mode machine can supply FFFFh paragraphs, so the request is bound to fail, and DOS
  // then reports the size of the largest free block in BX.
  EXPECT_EQ(largest_free_block(m), largest);
  expect_call({.ax = 0x4800, .bx = 0xFFFF}, "ask for the largest block");
  // One paragraph more than the largest block is the smallest request that has to fail.
  EXPECT_EQ(allocate_memory(m, static_cast<uint16_t>(largest + 1)).error, DosError::InsufficientMemory);
  seen.clear();
  const DosResult<uint16_t> block = allocate_memory(m, 0x20);
  expect_call({.ax = 0x4800, .bx = 0x20}, "allocate");
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(resize_memory(m, block.value, 0x10), DosError::None);
  expect_call({.ax = 0x4A00, .bx = 0x10, .es = block.value}, "resize");
  EXPECT_EQ(free_memory(m, block.value), DosError::None);
  expect_call({.ax = 0x4900, .es = block.value}, "free");

  EXPECT_EQ(list_of_lists(m), dos.list_of_lists());
  expect_call({.ax = 0x5200}, "list of lists");
  // DOS keeps the segment of the first control block in the word just before the list of lists, so
  // this needs the same single 52h.
  EXPECT_EQ(first_mcb(m), dosdata::kFirstMcb);
  expect_call({.ax = 0x5200}, "the first control block");
  EXPECT_EQ(indos_address(m), dos.indos_address());
  expect_call({.ax = 0x3400}, "InDOS");
  const TimeOfDay now = time_of_day(m);
  expect_call({.ax = 0x2C00}, "time of day");
  // The time moves on, so only the ranges are checked.
  EXPECT_TRUE(now.hour < 24 && now.minute < 60 && now.second < 60 && now.hundredths < 100);

  EXPECT_EQ(get_psp(m), dos.root_psp());
  expect_call({.ax = 0x5100}, "get the PSP");
  // Any segment serves to test the setter. The root PSP is put back right afterwards, because DOS
  // works on behalf of the current PSP.
  set_psp(m, data);
  expect_call({.ax = 0x5000, .bx = data}, "set the PSP");
  EXPECT_EQ(dos.current_psp(), data);
  set_psp(m, dos.root_psp());
  seen.clear();

  const FarPtr handler = m.add_rom_callback("test INT 60h", [](Regs&) { return Return::Iret; });
  // AL is the vector number and DS:DX the handler, so 25h and 60h combine to AX = 2560h.
  set_interrupt_vector(m, 0x60, handler);
  expect_call({.ax = 0x2560, .dx = handler.off, .ds = handler.seg}, "set a vector");
  EXPECT_EQ(get_interrupt_vector(m, 0x60), handler);
  expect_call({.ax = 0x3560}, "get a vector");
}

TEST_F(DosCallsTest, ProgramsStartEndAndStayResidentThroughTheCalls) {
  add_program("QUITTER", 0x40, [](Process& p) {
    // Ending the program does not come back to this function, so the failure line runs only if the
    // call returned.
    end_program(p.machine(), 7);
    ADD_FAILURE() << "4Ch returned";
  });
  add_program("STAYER", 0x40, [](Process& p) {
    // The size to keep is counted from the PSP, so it is the PSP's own paragraphs plus the 40h of
    // the program.
    keep_resident(p.machine(), 3, static_cast<uint16_t>(psp::kParas + 0x40));
    ADD_FAILURE() << "31h returned";
  });
  add_program("PARENT", 0x100, [&](Process& p) {
    const uint16_t d = p.data_segment();
    // Builds the EXEC parameter block at 080h: environment 0 to inherit the parent's, a far
    // pointer to the command tail, then two null FCB pointers. The tail at 090h is a zero length
    // and a carriage return. Clearing seen last makes the EXEC its first entry.
    auto run = [&](std::string_view name) {
      put_asciiz(m, {d, 0x000}, name);
      m.write16(d, 0x080, 0);
      m.write_far(d, 0x082, {d, 0x090});
      m.write_far(d, 0x086, {});
      m.write_far(d, 0x08A, {});
      m.write8(d, 0x090, 0);
      m.write8(d, 0x091, '\r');
      seen.clear();
      return exec_program(m, {d, 0x000}, {d, 0x080});
    };
    EXPECT_EQ(run("QUITTER"), DosError::None);
    // The recorder notes a call on entry, so EXEC comes first even though it returns only after
    // the child has ended.
    ASSERT_EQ(seen.size(), 2u) << "EXEC, and the child's 4Ch inside it";
    EXPECT_EQ(text_of(seen[0]), text_of({.ax = 0x4B00, .bx = 0x080, .dx = 0x000, .ds = d, .es = d}));
    EXPECT_EQ(text_of(seen[1]), text_of({.ax = 0x4C07}));
    seen.clear();
    // Asked after the checks on seen, since this call is recorded as well.
    const ChildExit quit = child_exit(m);
    expect_call({.ax = 0x4D00}, "the child's exit");
    EXPECT_EQ(quit.code, 7);
    EXPECT_EQ(quit.type, ExitType::Normal);

    EXPECT_EQ(run("STAYER"), DosError::None);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(text_of(seen[1]), text_of({.ax = 0x3103, .dx = psp::kParas + 0x40}));
    seen.clear();
    const ChildExit stay = child_exit(m);
    EXPECT_EQ(stay.code, 3);
    EXPECT_EQ(stay.type, ExitType::Resident);

    // The failed start returns its error to the parent, which carries on and can end normally.
    EXPECT_EQ(run("NOSUCH"), DosError::FileNotFound);
    end_program(m, 0);
  });
  EXPECT_EQ(dos.exec("PARENT"), 0);
}

TEST_F(DosCallsTest, TheWalkVisitsTheChainThatRamHolds) {
  const DosResult<uint16_t> a = allocate_memory(m, 0x30);
  const DosResult<uint16_t> b = allocate_memory(m, 0x40);
  ASSERT_TRUE(a.ok() && b.ok());
  // Leaves a free block in the chain, so the walk has to pass free blocks as well as owned ones.
  free_memory(m, a.value);
  std::vector<uint16_t> visited;
  EXPECT_EQ(walk_mcbs(m,
                      [&](const Mcb& block) {
                        visited.push_back(block.segment());
                        return true;
                      }),
            McbWalk::Last);
  // The expected list comes from walk_chain, a second way of reading the chain, and must agree in
  // order as well as in content.
  std::vector<uint16_t> want;
  for (const ChainBlock& c : walk_chain(m)) want.push_back(c.mcb);
  EXPECT_EQ(visited, want);

  visited.clear();
  // This form starts at a given control block, and the visitor returns false at b to end the walk
  // there.
  EXPECT_EQ(walk_mcbs(m, dosdata::kFirstMcb,
                      [&](const Mcb& block) {
                        visited.push_back(block.segment());
                        return block.block() != b.value;
                      }),
            McbWalk::Stopped);
  // A control block lies one paragraph before the memory it describes, hence b - 1.
  EXPECT_EQ(visited.back(), b.value - 1) << "the walk stops at the block whose visit says so";

  // The second block is the earliest one whose damage still leaves a good block to visit first.
  const uint16_t second = want[1];
  // Only M and Z are valid signatures. The walk checks this before it calls the visitor, so only
  // the first block is seen.
  m.write8(second, mcb::kSignature, 'X');
  visited.clear();
  EXPECT_EQ(walk_mcbs(m,
                      [&](const Mcb& block) {
                        visited.push_back(block.segment());
                        return true;
                      }),
            McbWalk::Broken);
  EXPECT_EQ(visited, std::vector<uint16_t>{want[0]}) << "a broken block is not visited";
  // Repairs the chain, so that the last walk can report Broken only because of where it starts.
  m.write8(second, mcb::kSignature, mcb::kMore);
  EXPECT_EQ(walk_mcbs(m, dosdata::kArenaEnd, [](const Mcb&) { return true; }), McbWalk::Broken)
      << "no control block lies at A000h or above";
}

}  // namespace
}  // namespace qim::pc::dos_testing
