#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "pc/bios/bios.h"
#include "pc/hw/keyboard.h"
#include "pc/hw/pit.h"
#include "tests/pc/dos/dos_kernel_fixture.h"

namespace qim::pc::dos_testing {
namespace {

// Where the test programs keep the EXEC name, tail and parameter block in their data segment.
constexpr uint16_t kExecName = 0x0100;
// The name below must fit in 80h bytes with its zero. The tail has the next 80h bytes for its
// count, text and CR, which leaves room for 126 characters.
constexpr uint16_t kExecTail = 0x0180;
// The parameter block takes 14 bytes: the environment segment at 0, the tail pointer at 2 and the
// two FCB pointers at 6 and 10.
constexpr uint16_t kExecParams = 0x0200;

// Loads the registers for EXEC from inside a program: the name, the tail and the parameter block in its
// data segment.
Regs exec_regs(Process& p, std::string_view name, std::string_view tail, uint16_t environment = 0) {
  Machine& m = p.machine();
  const uint16_t data = p.data_segment();
  put_asciiz(m, {data, kExecName}, name);
  // The count leaves out the CR that ends the tail: " hi" is stored as 3, ' ', 'h', 'i', CR.
  m.write8(data, kExecTail, static_cast<uint8_t>(tail.size()));
  for (size_t i = 0; i < tail.size(); ++i) m.write8(data, static_cast<uint16_t>(kExecTail + 1 + i), tail[i]);
  m.write8(data, static_cast<uint16_t>(kExecTail + 1 + tail.size()), '\r');
  // Segment 0 asks EXEC to hand the child a copy of the caller's own environment; another value
  // names a block the caller has filled.
  m.write16(data, kExecParams, environment);
  m.write_far(data, kExecParams + 2, {data, kExecTail});
  m.write_far(data, kExecParams + 6, {});
  m.write_far(data, kExecParams + 10, {});
  // Nothing has run yet. The caller issues INT 21h with these registers, and a second call for the
  // same process overwrites the name, tail and block of the first.
  return Regs{.ax = 0x4B00, .bx = kExecParams, .dx = kExecName, .ds = data, .es = data};
}

// The strings of an environment block, then what follows them: the count word and the program name.
struct Environment {
  std::vector<std::string> strings;
  // The word that follows the empty string ending the list; it tells how many strings come after
  // it, here the program name.
  uint16_t count{0};
  std::string program;
};

// Walks from string to string by length until it meets an empty one. With "X=1" at offset 0 the
// next string would start at 4; a zero byte there ends the list, the count is at 5 and the name at
// 7.
Environment read_environment(Machine& m, uint16_t seg) {
  Environment e;
  uint16_t off = 0;
  while (m.read8(seg, off) != 0) {
    e.strings.push_back(m.read_asciiz(seg, off));
    off = static_cast<uint16_t>(off + e.strings.back().size() + 1);
  }
  ++off;
  e.count = m.read16(seg, off);
  e.program = m.read_asciiz(seg, static_cast<uint16_t>(off + 2));
  return e;
}

class DosKernelTest : public DosTest {
 protected:
  // The chain after the shell's two blocks, as "A:100 -:*": each block by the letter the test gave it
  // ('-' when free, '?' for one the test does not know) and its size, '*' for the last block.
  std::string arena_picture(const std::map<uint16_t, char>& names) {
    // Reads the chain afresh from RAM, so the picture shows what the kernel wrote there, and
    // checks it for soundness before drawing it.
    const std::vector<ChainBlock> chain = walk_chain(m);
    expect_sound_chain(chain);
    std::ostringstream out;
    for (size_t i = 2; i < chain.size(); ++i) {
      const ChainBlock& b = chain[i];
      // Function 48h returns the paragraph after the control block, and the map is keyed by that
      // segment, hence the 1 added here.
      const auto it = names.find(static_cast<uint16_t>(b.mcb + 1));
      // The owner is looked at before the letter because a freed block keeps its entry in the map;
      // it must still show as '-'.
      const char who = b.owner == 0 ? '-' : it == names.end() ? '?' : it->second;
      out << (i > 2 ? " " : "") << who << ':';
      // The size of the last block depends on where the shell was loaded, so it is left out of the
      // picture.
      if (i + 1 == chain.size()) {
        out << '*';
      } else {
        out << std::hex << b.size_paras;
      }
    }
    return out.str();
  }
};

// Pins down the arena that other tests build on: three blocks after boot, the first two owned by
// the shell. Tests that count three blocks at their end, and arena_picture with its start at index
// 2, rely on this.
TEST_F(DosKernelTest, BootLeavesTheShellAndItsEnvironmentInTheArena) {
  const Regs lol = call({.ax = 0x5200});
  const std::vector<ChainBlock> chain = walk_chain(m);
  expect_sound_chain(chain);
  ASSERT_EQ(chain.size(), 3u) << "the shell's block, its environment and the free rest";
  EXPECT_EQ(chain[0].mcb, m.read16(lol.es, static_cast<uint16_t>(lol.bx - 2)));

  const uint16_t shell = dos.root_psp();
  // A block's memory starts one paragraph after its control block, so the PSP segment is the
  // control block's segment plus 1.
  EXPECT_EQ(chain[0].mcb + 1, shell);
  EXPECT_EQ(chain[0].owner, shell);
  EXPECT_EQ(chain[0].name, "COMMAND");
  EXPECT_EQ(m.read16(shell, psp::kParent), shell) << "the first process is its own parent";
  const uint16_t env = m.read16(shell, psp::kEnvironment);
  EXPECT_EQ(chain[1].mcb + 1, env);
  EXPECT_EQ(chain[1].owner, shell);
  EXPECT_EQ(read_environment(m, env).strings,
            (std::vector<std::string>{"PATH=C:\\", "COMSPEC=C:\\COMMAND.COM"}));
  EXPECT_EQ(chain[2].owner, 0);

  EXPECT_EQ(call({.ax = 0x5100}).bx, shell);
  const Regs dta = call({.ax = 0x2F00});
  EXPECT_EQ((FarPtr{dta.es, dta.bx}), (FarPtr{shell, 0x80}));
  const Regs version = call({.ax = 0x3000});
  // AL is the major version and AH the minor one, so DOS reports itself as 5.0.
  EXPECT_EQ(version.al(), 5);
  EXPECT_EQ(version.ah(), 0);
}

TEST_F(DosKernelTest, ArenaFollowsAllocateResizeAndFree) {
  struct Step {
    const char* op;  // "alloc", "resize" or "free"
    char block;
    uint16_t paras;
    uint16_t error;  // AX with carry, 0 for success
    uint16_t bx;     // BX after a failed call: the largest size possible
    const char* after;
  };
  // The steps build on one another, so their order matters. A new control block costs one
  // paragraph: putting D (40h) into A's hole of 100h leaves 100h - 40h - 1 = BFh. Merging gains it
  // back: B can grow to 100h + 1 + FFh = 200h, which is the BX of the failed resize, and freeing D
  // gives 40h + 1 + BFh = 100h.
  const Step steps[] = {
      {"alloc", 'A', 0x100, 0, 0, "A:100 -:*"},
      {"alloc", 'B', 0x200, 0, 0, "A:100 B:200 -:*"},
      {"alloc", 'C', 0x080, 0, 0, "A:100 B:200 C:80 -:*"},
      {"free", 'A', 0, 0, 0, "-:100 B:200 C:80 -:*"},
      {"alloc", 'D', 0x040, 0, 0, "D:40 -:bf B:200 C:80 -:*"},  // first fit: into A's hole
      {"resize", 'B', 0x100, 0, 0, "D:40 -:bf B:100 -:ff C:80 -:*"},
      {"resize", 'B', 0x300, 8, 0x200, "D:40 -:bf B:100 -:ff C:80 -:*"},  // the free neighbour is too small
      {"resize", 'B', 0x200, 0, 0, "D:40 -:bf B:200 C:80 -:*"},           // grows into it exactly
      {"free", 'C', 0, 0, 0, "D:40 -:bf B:200 -:*"},                      // merges with the rest
      {"alloc", 'E', 0x0BF, 0, 0, "D:40 E:bf B:200 -:*"},  // an exact fit leaves no empty block
      {"free", 'E', 0, 0, 0, "D:40 -:bf B:200 -:*"},
      {"free", 'D', 0, 0, 0, "-:100 B:200 -:*"},  // merges with the free block after it
      {"resize", 'B', 0x000, 0, 0, "-:100 B:0 -:*"},
      {"free", 'B', 0, 0, 0, "-:*"},  // three free blocks become one
  };
  // One map names blocks by segment for the picture, the other finds a block's segment by letter
  // for ES. Entries are not removed on free; when D lands at A's old segment, it overwrites A's
  // letter.
  std::map<uint16_t, char> names;
  std::map<char, uint16_t> segments;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.op) + " " + s.block);
    Regs r;
    if (std::string_view(s.op) == "alloc") {
      r = call({.ax = 0x4800, .bx = s.paras});
      if (!r.carry()) {
        names[r.ax] = s.block;
        segments[s.block] = r.ax;
      }
    } else if (std::string_view(s.op) == "resize") {
      r = call({.ax = 0x4A00, .bx = s.paras, .es = segments.at(s.block)});
    } else {
      r = call({.ax = 0x4900, .es = segments.at(s.block)});
    }
    EXPECT_EQ(r.carry(), s.error != 0);
    // On a failed call AX holds the error and BX the largest size possible; after success neither
    // is checked here, as AX may be the new segment.
    if (s.error != 0) {
      EXPECT_EQ(r.ax, s.error);
      EXPECT_EQ(r.bx, s.bx);
    }
    // The calls come from outside a child, so the current process is the shell and the blocks in
    // use must carry its PSP as owner.
    for (const ChainBlock& b : walk_chain(m)) {
      if (names.contains(static_cast<uint16_t>(b.mcb + 1)) && b.owner != 0) {
        EXPECT_EQ(b.owner, dos.root_psp());
      }
    }
    // Drawn after failed steps too: the refused resize of B must leave the chain exactly as the
    // step before did.
    EXPECT_EQ(arena_picture(names), s.after);
  }
}

TEST_F(DosKernelTest, MemoryErrorsComeBackInAxWithCarry) {
  // After boot the last block is the only free one, so its size is what the failed allocation must
  // report.
  const uint16_t rest = walk_chain(m).back().size_paras;
  // FFFFh paragraphs are nearly 1 MB, more than conventional memory can hold, so this request
  // fails whatever the arena looks like.
  Regs r = call({.ax = 0x4800, .bx = 0xFFFF});
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, 8) << "insufficient memory";
  EXPECT_EQ(r.bx, rest) << "BX tells the largest block there is";

  // The paragraph before this segment is the shell's PSP and not a control block, so the call must
  // refuse it instead of reading a size from there.
  r = call({.ax = 0x4900, .es = static_cast<uint16_t>(dos.root_psp() + 1)});
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, 9) << "a segment inside a block is no block";
  r = call({.ax = 0x4A00, .bx = 1, .es = 0x9000});
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, 9);

  const uint16_t a = call({.ax = 0x4800, .bx = 0x10}).ax;
  const uint16_t b = call({.ax = 0x4800, .bx = 0x10}).ax;
  // b was allocated right after a, so its control block is the next link after a's. Breaking its
  // signature cuts the chain there.
  m.write8(static_cast<uint16_t>(b - 1), 0, 'X');  // a program ran over the control block
  for (const uint16_t ax : {0x4800, 0x4900, 0x4A00}) {
    // Block a is intact, yet freeing or resizing it must fail as well, so the damage further up
    // the chain has to be noticed. ES has no meaning for function 48h.
    r = call({.ax = ax, .bx = 1, .es = a});
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 7) << "function " << std::hex << (ax >> 8) << " on a destroyed chain";
  }
}

TEST_F(DosKernelTest, ProgramEndsAndTheirExitCodes) {
  struct Ending {
    const char* name;
    std::function<void(Machine&)> end;  // empty: main returns
    int exit_code;
    ExitType type;
  };
  // The low byte of AX is the exit code for 4Ch and 31h: 4C2Ah ends with 2Ah = 42, and 3107h ends
  // with 7 and keeps DX = 20h paragraphs resident. Functions 00h and INT 20h carry no code, so 0
  // is expected.
  const Ending endings[] = {
      {"RETURNS", {}, 0, ExitType::Normal},
      {"EXIT4C", [](Machine& m) { int21(m, {.ax = 0x4C2A}); }, 42, ExitType::Normal},
      {"EXIT00", [](Machine& m) { int21(m, {.ax = 0x0000}); }, 0, ExitType::Normal},
      {"INT20",
       [](Machine& m) {
         Regs r;
         m.int86(0x20, r);
       },
       0, ExitType::Normal},
      {"KEEP31", [](Machine& m) { int21(m, {.ax = 0x3107, .dx = 0x20}); }, 7, ExitType::Resident},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    bool unwound = false;
    bool ran_on = false;
    // Its destructor runs only if the program's C++ stack is unwound, so it shows that an end call
    // does not simply abandon the body.
    struct Sentinel {
      bool* flag;
      ~Sentinel() { *flag = true; }
    };
    add_program(e.name, 0x100, [&](Process& p) {
      Sentinel s{&unwound};
      // For RETURNS the body ends here, which leaves ran_on false.
      if (!e.end) return;
      e.end(p.machine());
      ran_on = true;
    });
    EXPECT_EQ(dos.exec(e.name), e.exit_code);
    EXPECT_TRUE(unwound) << "the program's objects are destroyed on the way out";
    EXPECT_FALSE(ran_on) << "nothing after the end call runs";
    // Function 4Dh gives the last child's code in AL and how it ended in AH, so it has to follow
    // the exec of the same round.
    const Regs r = call({.ax = 0x4D00});
    EXPECT_EQ(r.al(), e.exit_code);
    EXPECT_EQ(r.ah(), static_cast<uint8_t>(e.type));
    EXPECT_EQ(call({.ax = 0x5100}).bx, dos.root_psp());
    // Only soundness is checked, not the number of blocks, because KEEP31 stays resident and keeps
    // memory.
    expect_sound_chain(walk_chain(m));
  }
}

TEST_F(DosKernelTest, ExecFindsProgramsByNameWithoutRegardToCase) {
  add_program("CHILD", 0x40, [](Process& p) { int21(p.machine(), {.ax = 0x4C05}); });
  // The path is dropped and .EXE or .COM is accepted, but the base name must match in full:
  // CHILDREN does not find CHILD. A negative result from dos.exec is the DOS error code with its
  // sign turned, so -2 is error 2.
  const struct {
    const char* name;
    int result;
  } cases[] = {
      {"CHILD", 5},
      {"child", 5},
      {"C:\\CHILD.EXE", 5},
      {"c:/bin/Child.com", 5},
      {"\\dos\\child.EXE", 5},
      {"CHILD.BAT", -2},
      {"CHILDREN", -2},
      {"", -2},
  };
  for (const auto& c : cases) EXPECT_EQ(dos.exec(c.name), c.result) << '"' << c.name << '"';

  // Segment 9000h lies in the free block at the top of the arena, so text can be put there without
  // allocating it first.
  put_asciiz(m, {0x9000, 0}, "NOBODY");
  // The same failure through INT 21h arrives as carry and a positive 2 in AX, not as -2.
  const Regs r = call({.ax = 0x4B00, .bx = 0x0100, .dx = 0, .ds = 0x9000, .es = 0x9000});
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, 2) << "file not found";
  expect_sound_chain(walk_chain(m));
  EXPECT_EQ(walk_chain(m).size(), 3u) << "a failed EXEC leaves nothing allocated";
}

TEST_F(DosKernelTest, ChildStartsWithItsPspEnvironmentTailAndStack) {
  const uint16_t shell_ss = m.cpu().ss;
  const uint16_t shell_sp = m.cpu().sp;
  // The checks sit in the child's body and would pass unnoticed if it never started; this flag
  // rules that out.
  bool ran = false;
  add_program("CHILD", 0x100, [&](Process& p) {
    ran = true;
    const uint16_t psp = p.psp_segment();
    EXPECT_EQ(call({.ax = 0x5100}).bx, psp);
    EXPECT_EQ(call({.ax = 0x6200}).bx, psp);
    const Regs dta = call({.ax = 0x2F00});
    EXPECT_EQ((FarPtr{dta.es, dta.bx}), (FarPtr{psp, 0x80})) << "the default DTA is the tail area";
    EXPECT_EQ(m.cpu().ds, psp);
    EXPECT_EQ(m.cpu().es, psp);
    EXPECT_EQ((FarPtr{m.cpu().ss, m.cpu().sp}), p.initial_stack());
    // The image begins after the 10h paragraphs of the PSP. Its 100h paragraphs are 1000h bytes,
    // so SP starts at 1000h, just past the last byte.
    EXPECT_EQ(p.initial_stack(), (FarPtr{static_cast<uint16_t>(psp + 0x10), 0x1000})) << "top of the image";
    EXPECT_EQ(p.data_segment(), psp + 0x10);

    // The word is stored low byte first, so memory holds CDh 20h, the instruction INT 20h; a
    // program that jumps to offset 0 of its PSP ends.
    EXPECT_EQ(m.read16(psp, psp::kInt20), 0x20CD);
    EXPECT_EQ(m.read16(psp, psp::kTopOfMemory), psp + 0x110) << "PSP and image";
    EXPECT_EQ(m.read16(psp, psp::kParent), dos.root_psp());
    EXPECT_EQ(m.read16(psp, psp::kHandleCount), 20);
    EXPECT_EQ(m.read_far(psp, psp::kHandleTable), (FarPtr{psp, psp::kJobFileTable}));
    // EXEC from the host puts a space before the tail: "one two" has 7 characters and becomes 8.
    // The CR is stored after them but not counted, which is why the next check reads 9 bytes.
    EXPECT_EQ(m.read8(psp, psp::kTailLength), 8);
    EXPECT_EQ(m.read_asciiz(psp, psp::kTail, 9), " one two\r");
    EXPECT_EQ(p.command_tail(), " one two");

    const uint16_t env = m.read16(psp, psp::kEnvironment);
    EXPECT_EQ(env, p.environment_segment());
    const Environment e = read_environment(m, env);
    EXPECT_EQ(e.strings, (std::vector<std::string>{"PATH=C:\\", "COMSPEC=C:\\COMMAND.COM"}));
    EXPECT_EQ(e.count, 1);
    EXPECT_EQ(e.program, "C:\\CHILD.EXE");

    const std::vector<ChainBlock> chain = walk_chain(m);
    expect_sound_chain(chain);
    // Shell, shell's environment, child's environment, child and free rest. The ASSERT leaves the
    // body before the fixed indices below could run past the end.
    ASSERT_EQ(chain.size(), 5u);
    EXPECT_EQ(chain[2].mcb + 1, env);
    EXPECT_EQ(chain[2].owner, psp) << "the environment copy belongs to the child";
    EXPECT_EQ(chain[3].mcb + 1, psp);
    EXPECT_EQ(chain[3].owner, psp);
    EXPECT_EQ(chain[3].size_paras, 0x110) << "exactly the image and the PSP";
    EXPECT_EQ(chain[3].name, "CHILD");
  });
  EXPECT_EQ(dos.exec("child", "one two"), 0);
  EXPECT_TRUE(ran);
  // The child ran on a stack of its own, so SS:SP must be back at the values taken before exec.
  EXPECT_EQ(m.cpu().ss, shell_ss);
  EXPECT_EQ(m.cpu().sp, shell_sp);
  EXPECT_EQ(walk_chain(m).size(), 3u);
}

TEST_F(DosKernelTest, NestedExecWithAnEnvironmentOfItsOwnRestoresTheParent) {
  // PARENT stores its PSP here when it starts and KID reads it later through the reference; the
  // programs run in the order PARENT, KID, GRANDKID.
  uint16_t parent_psp = 0;
  add_program("GRANDKID", 0x40, [](Process& p) { int21(p.machine(), {.ax = 0x4C09}); });
  add_program("KID", 0x100, [&](Process& p) {
    EXPECT_EQ(p.parent_psp(), parent_psp);
    EXPECT_EQ(m.read16(p.psp_segment(), psp::kParent), parent_psp);
    EXPECT_EQ(p.command_tail(), " hi");
    const Environment e = read_environment(m, p.environment_segment());
    EXPECT_EQ(e.strings, std::vector<std::string>{"X=1"});
    EXPECT_EQ(e.program, "C:\\KID.EXE");
    EXPECT_FALSE(int21(m, exec_regs(p, "GRANDKID", "")).carry());
    const uint8_t code = int21(m, {.ax = 0x4D00}).al();
    // GRANDKID ends with 9 and KID passes on 9 + 1 = 10, so the value PARENT sees proves that both
    // codes travelled through function 4Dh.
    int21(m, {.ax = static_cast<uint16_t>(0x4C00 | (code + 1))});
  });
  add_program("PARENT", 0x100, [&](Process& p) {
    parent_psp = p.psp_segment();
    const uint16_t data = p.data_segment();
    // Moves the DTA away from its default so that the check at the end can tell a restored DTA
    // from one reset to the PSP or left at the child's.
    ASSERT_FALSE(call({.ax = 0x1A00, .dx = 0x0400, .ds = data}).carry());
    const Regs env = call({.ax = 0x4800, .bx = 1});
    ASSERT_FALSE(env.carry());
    put_asciiz(m, {env.ax, 0}, "X=1");
    // put_asciiz has written "X=1" and its zero to bytes 0 to 3; this second zero at byte 4 ends
    // the list of strings.
    m.write8(env.ax, 4, 0);

    // INT 21h on the live registers, as the instruction does it: all but AX and the flags come back.
    Regs& cpu = m.cpu();
    const Regs before = exec_regs(p, "KID", " hi", env.ax);
    // Register by register, because exec_regs returns zero for the rest: assigning the whole set
    // would also replace the running program's SS:SP.
    cpu.ax = before.ax;
    cpu.bx = before.bx;
    cpu.dx = before.dx;
    cpu.ds = before.ds;
    cpu.es = before.es;
    cpu.bp = 0x1234;
    cpu.si = 0x5678;
    const Regs live = cpu;
    m.interrupt(0x21);
    EXPECT_FALSE(cpu.carry());
    EXPECT_EQ((FarPtr{cpu.ss, cpu.sp}), (FarPtr{live.ss, live.sp}));
    EXPECT_EQ(cpu.bp, 0x1234);
    EXPECT_EQ(cpu.si, 0x5678);
    EXPECT_EQ(cpu.ds, live.ds);
    // INT pushes flags, CS and IP, three words, before DOS takes over; the stack pointer saved in
    // the PSP is therefore 6 below the live one.
    EXPECT_EQ(m.read_far(p.psp_segment(), psp::kSavedStack),
              (FarPtr{live.ss, static_cast<uint16_t>(live.sp - 6)}))
        << "the parent's stack as DOS found it: below the frame of the INT";

    // The whole of AX is compared: AH = 0 says KID ended normally and AL = 10 is its code.
    EXPECT_EQ(call({.ax = 0x4D00}).ax, 10) << "KID ended with GRANDKID's code plus one";
    EXPECT_EQ(call({.ax = 0x5100}).bx, p.psp_segment());
    const Regs dta = call({.ax = 0x2F00});
    EXPECT_EQ((FarPtr{dta.es, dta.bx}), (FarPtr{data, 0x0400}));
  });
  EXPECT_EQ(dos.exec("PARENT"), 0);
  EXPECT_EQ(walk_chain(m).size(), 3u);
}

TEST_F(DosKernelTest, EndFreesTheChildsBlocksButNotTheParents) {
  uint16_t leaker = 0;
  // Taken before a child runs, to compare with the vector after LEAKER has replaced it and ended.
  const FarPtr shell_break = m.vector(0x23);
  add_program("LEAKER", 0x40, [&](Process& p) {
    leaker = p.psp_segment();
    // These two blocks are deliberately not freed; ending the process must give them back along
    // with its environment and image.
    EXPECT_FALSE(call({.ax = 0x4800, .bx = 0x40}).carry());
    EXPECT_FALSE(call({.ax = 0x4800, .bx = 0x40}).carry());
    call({.ax = 0x2523, .dx = 0x0010, .ds = p.data_segment()});  // a Ctrl-Break handler of its own
    call({.ax = 0x4C01});
  });
  add_program("PARENT", 0x100, [&](Process& p) {
    const Regs kept = call({.ax = 0x4800, .bx = 0x80});
    ASSERT_FALSE(kept.carry());
    ASSERT_FALSE(call(exec_regs(p, "LEAKER", "")).carry());
    const std::vector<ChainBlock> chain = walk_chain(m);
    expect_sound_chain(chain);
    for (const ChainBlock& b : chain) EXPECT_NE(b.owner, leaker) << "block at " << std::hex << b.mcb;
    const auto mine = std::count_if(chain.begin(), chain.end(),
                                    [&](const ChainBlock& b) { return b.owner == p.psp_segment(); });
    EXPECT_EQ(mine, 3) << "its environment, its block and the block it allocated";
    EXPECT_EQ(m.read16(static_cast<uint16_t>(kept.ax - 1), mcb::kOwner), p.psp_segment());
    EXPECT_EQ(m.vector(0x23), shell_break) << "INT 23h comes back from the child's PSP";
  });
  EXPECT_EQ(dos.exec("PARENT"), 0);
  EXPECT_EQ(walk_chain(m).size(), 3u);
}

TEST_F(DosKernelTest, ExecWithoutMemoryFailsAndLeavesTheArenaAsItWas) {
  // 9F00h paragraphs and a PSP of 10h come to 9F10h, which leaves too little below A000h for the
  // vector table, BIOS data, DOS and the shell.
  add_program("HUGE", 0x9F00, [](Process&) { ADD_FAILURE() << "HUGE must not start"; });
  const std::vector<ChainBlock> before = walk_chain(m);
  EXPECT_EQ(dos.exec("HUGE"), -8);
  const std::vector<ChainBlock> after = walk_chain(m);
  // An environment copy left behind would show up as an extra block or as a smaller free rest.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.back().size_paras, before.back().size_paras);
}

TEST_F(DosKernelTest, InDosIsSetWhileAFunctionRunsAndClearInsideAChild) {
  // Function 34h returns the address of the InDOS byte in ES:BX. The test reads the byte directly
  // from there, as asking DOS again would itself be a DOS call.
  const Regs where = call({.ax = 0x3400});
  EXPECT_EQ((FarPtr{where.es, where.bx}), dos.indos_address());
  EXPECT_EQ(m.read8(where.es, where.bx), 0);
  call({.ax = 0x0200, .dx = 'a'});
  EXPECT_EQ(m.read8(where.es, where.bx), 0);

  add_program("CHILD", 0x40, [&](Process&) {
    EXPECT_EQ(m.read8(where.es, where.bx), 0) << "for the child, the EXEC call of its parent has returned";
    call({.ax = 0x0200, .dx = 'b'});
    EXPECT_EQ(m.read8(where.es, where.bx), 0);
    call({.ax = 0x4C00});
  });
  EXPECT_EQ(dos.exec("CHILD"), 0);
  EXPECT_EQ(bios.screen, "ab");
  EXPECT_EQ(bios.indos_at_output, (std::vector<uint8_t>{1, 1})) << "INT 10h called from function 02h";
  EXPECT_EQ(m.read8(where.es, where.bx), 0);
}

TEST_F(DosKernelTest, WaitingForAKeyIssuesTheIdleInterrupt) {
  std::vector<uint8_t> indos_in_idle;
  const FarPtr old28 = m.vector(0x28);
  m.set_vector(0x28, m.add_rom_callback("test idle hook", [&](Regs&) {
    indos_in_idle.push_back(m.read8(dos.indos_address()));
    // Passes control on to the handler that was there before, so the hook only watches and the old
    // handler still does the returning.
    return m.jump(old28);
  }));
  // Three looks find nothing and the fourth finds the key. With one INT 28h ahead of each look,
  // that makes four idle calls.
  bios.type("k", 3);
  const Regs r = call({.ax = 0x0100});
  EXPECT_EQ(r.al(), 'k');
  EXPECT_EQ(bios.screen, "k");
  EXPECT_EQ(bios.empty_polls_seen, 3);
  EXPECT_EQ(indos_in_idle, (std::vector<uint8_t>{1, 1, 1, 1})) << "one INT 28h before each look, DOS busy";

  indos_in_idle.clear();
  bios.type("ab\r", 0);
  // Writes 10h as the buffer's size byte and a zero as its count byte.
  put_asciiz(m, {0x9000, 0}, "\x10");
  call({.ax = 0x0A00, .dx = 0, .ds = 0x9000});
  EXPECT_EQ(indos_in_idle.size(), 3u) << "the line editor idles before each key too";
}

TEST_F(DosKernelTest, CharacterFunctions) {
  struct Case {
    const char* what;
    Regs in;
    std::vector<BiosStandIn::Key> keys;
    uint8_t al;
    int zero;  // -1: not examined
    const char* screen;
  };
  // The keys are given as empty polls and key word. The output cases queue no key, so a look at
  // the keyboard there would stop the machine. The "sees none" case therefore needs a key that is
  // not ready yet, {1, 'z'}, rather than an empty queue.
  const Case cases[] = {
      {"01h reads with echo", {.ax = 0x0100}, {{0, 'a'}}, 'a', -1, "a"},
      {"07h reads without echo", {.ax = 0x0700}, {{0, 'b'}}, 'b', -1, ""},
      {"08h reads without echo", {.ax = 0x0800}, {{2, 'c'}}, 'c', -1, ""},
      {"02h writes DL", {.ax = 0x0200, .dx = 'x'}, {}, 'x', -1, "x"},
      {"06h writes DL", {.ax = 0x0600, .dx = 'y'}, {}, 'y', -1, "y"},
      {"06h input does not wait", {.ax = 0x0600, .dx = 0xFF}, {{1, 'k'}}, 0, 1, ""},
      {"06h input takes a waiting key", {.ax = 0x0600, .dx = 0xFF}, {{0, 'k'}}, 'k', 0, ""},
      {"0Bh sees a waiting key", {.ax = 0x0B00}, {{0, 'z'}}, 0xFF, -1, ""},
      {"0Bh sees none", {.ax = 0x0B00}, {{1, 'z'}}, 0x00, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the queue instead of adding to it, because some cases leave their key behind: 0Bh
    // only looks, and 06h does not take a key that is not ready.
    bios.keys.assign(c.keys.begin(), c.keys.end());
    bios.screen.clear();
    const Regs r = call(c.in);
    EXPECT_EQ(r.al(), c.al);
    // For 06h input the zero flag tells "no key" (set, AL = 0) from a character that was read
    // (clear).
    if (c.zero >= 0) {
      EXPECT_EQ(r.zero(), c.zero == 1);
    }
    EXPECT_EQ(bios.screen, c.screen);
  }
}

TEST_F(DosKernelTest, KeyWithoutACharacterReadsAsZeroThenItsScanCode) {
  // The scan code is in the high byte and the character byte is 0, so one key press yields two
  // reads: 0, then 48h. The second must come before the q that is already queued.
  bios.keys = {{0, 0x4800}, {0, 'q'}};  // cursor up, then q
  EXPECT_EQ(call({.ax = 0x0800}).al(), 0);
  EXPECT_EQ(call({.ax = 0x0B00}).al(), 0xFF) << "the scan code still waits";
  EXPECT_EQ(call({.ax = 0x0800}).al(), 0x48);
  EXPECT_EQ(call({.ax = 0x0800}).al(), 'q');
}

TEST_F(DosKernelTest, PrintStringStopsAtTheDollar) {
  put_asciiz(m, {0x9000, 0x10}, "Hello, world$ not this");
  const Regs r = call({.ax = 0x0900, .dx = 0x10, .ds = 0x9000});
  EXPECT_EQ(bios.screen, "Hello, world");
  // The call returns the terminator in AL, though it was not printed.
  EXPECT_EQ(r.al(), '$');
}

TEST_F(DosKernelTest, BufferedInputEditsTheLine) {
  struct Case {
    uint8_t max;  // buffer byte 0: characters plus the CR
    std::vector<BiosStandIn::Key> keys;
    std::string stored;
    std::string echo;
  };
  auto text = [](std::string_view s) {
    std::vector<BiosStandIn::Key> keys;
    for (const char c : s) keys.push_back({0, static_cast<uint8_t>(c)});
    return keys;
  };
  std::vector<BiosStandIn::Key> with_arrow = text("a");
  with_arrow.push_back({0, 0x4B00});  // cursor left: no editing keys in this editor
  for (const auto& k : text("b\r")) with_arrow.push_back(k);
  // A size of 3 leaves room for two characters and the CR, so c and d of "abcd" are refused with a
  // beep each. A backspace that removes something echoes as back, space, back; on an empty line it
  // echoes nothing. The arrow key adds nothing to the text or the screen.
  const Case cases[] = {
      {10, text("abc\b\bX\r"), "aX", "abc\b \b\b \bX\r"},
      {3, text("abcd\r"), "ab", "ab\a\a\r"},
      {1, text("q\r"), "", "\a\r"},
      {10, text("\b\r"), "", "\r"},
      {10, with_arrow, "ab", "ab\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echo);
    bios.keys.assign(c.keys.begin(), c.keys.end());
    bios.screen.clear();
    // The filler makes a count, character or CR that the call failed to store stand out from
    // leftovers of the previous case.
    m.fill(0x9000, 0, 0xEE, 32);
    m.write8(0x9000, 0, c.max);
    call({.ax = 0x0A00, .dx = 0, .ds = 0x9000});
    EXPECT_EQ(m.read8(0x9000, 1), c.stored.size());
    std::string got;
    for (size_t i = 0; i < c.stored.size(); ++i) got.push_back(static_cast<char>(m.read8(0x9000, 2 + i)));
    EXPECT_EQ(got, c.stored);
    // The CR is stored behind the text but not counted in byte 1: for the size of 3 the bytes 2 to
    // 4 hold 'a', 'b', CR.
    EXPECT_EQ(m.read8(0x9000, static_cast<uint16_t>(2 + c.stored.size())), '\r');
    EXPECT_EQ(bios.screen, c.echo);
    // Refused keys and the final CR must have been consumed too, or they would turn up in the
    // program's next read.
    EXPECT_TRUE(bios.keys.empty());
  }
}

TEST_F(DosKernelTest, ConHandlesGoThroughTheVideoBiosAndTheLineEditor) {
  const uint16_t buf = call({.ax = 0x4800, .bx = 0x10}).ax;
  put_asciiz(m, {buf, 0}, "hi\r\n");
  // Handle 1 is standard output. CX gives the length, so the zero that put_asciiz added is not
  // written.
  Regs r = call({.ax = 0x4000, .bx = 1, .cx = 4, .dx = 0, .ds = buf});
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(r.ax, 4);
  EXPECT_EQ(bios.screen, "hi\r\n");

  bios.screen.clear();
  bios.type("dir\r");
  r = call({.ax = 0x3F00, .bx = 0, .cx = 0x80, .dx = 0, .ds = buf});
  EXPECT_FALSE(r.carry());
  // "dir" and its CR make four keys, and the read adds an LF, giving 5 bytes. The LF is echoed as
  // well, unlike with function 0Ah, which stops at the CR.
  ASSERT_EQ(r.ax, 5);
  EXPECT_EQ(m.read_asciiz(buf, 0, 5), "dir\r\n");
  EXPECT_EQ(bios.screen, "dir\r\n");
}

TEST_F(DosKernelTest, GraphicsModeTextAlsoReachesTheHost) {
  struct Host : MachineHost {
    void on_text(std::string_view t) override { text += t; }
    std::string text;
  } host;
  m.set_host(&host);
  call({.ax = 0x0200, .dx = 'T'});
  EXPECT_EQ(host.text, "") << "in text mode the video BIOS tells the host";
  // Only the mode byte in the BIOS data area changes; the output path must look at it at the time
  // of the call.
  m.write8(bda::kSegment, bda::kVideoMode, 0x12);
  put_asciiz(m, {0x9000, 0}, "QIM$");
  call({.ax = 0x0900, .dx = 0, .ds = 0x9000});
  EXPECT_EQ(host.text, "QIM");
  // The teletype gets the text in both modes; the host's copy comes in addition, not in its place.
  EXPECT_EQ(bios.screen, "TQIM");
  // The host is a local object that goes away before the machine does, so the machine must let go
  // of it first.
  m.set_host(nullptr);
}

TEST_F(DosKernelTest, AbsoluteDiskCallsFailAndLeaveTheFlagsOnTheStack) {
  for (const uint8_t n : {0x25, 0x26}) {
    SCOPED_TRACE(n);
    Regs& cpu = m.cpu();
    // Cleared so that the carry found after the call can only come from the call, and the flags
    // word on the stack can be told apart from the returned flags.
    cpu.set_carry(false);
    cpu.ax = 0x0002;  // drive C:
    const uint16_t sp = cpu.sp;
    m.interrupt(n);
    EXPECT_TRUE(cpu.carry());
    EXPECT_EQ(cpu.ax, 0x8002) << "drive not ready";
    // INT pushes three words and the far return takes back IP and CS only, so the flags word stays
    // and SP is 2 lower than before.
    ASSERT_EQ(cpu.sp, sp - 2) << "the caller pops the flags itself";
    // This pop is also what puts the stack right for the next round.
    const uint16_t pushed = m.pop16();
    EXPECT_FALSE(pushed & kFlagCarry) << "the word on the stack is the caller's";
    EXPECT_TRUE(pushed & kFlagInterrupt);
    EXPECT_TRUE(cpu.interrupts());
  }
}

TEST_F(DosKernelTest, TimeOfDayFromTheTickCount) {
  const struct {
    uint32_t ticks;
    uint8_t h, min, s, cs;
  } cases[] = {
      {0, 0, 0, 0, 0},        {1, 0, 0, 0, 5},     {18, 0, 0, 0, 98},          {19, 0, 0, 1, 4},
      {65543, 0, 59, 59, 98}, {65544, 1, 0, 0, 3}, {0x1800AF, 23, 59, 59, 94},  // the last tick of a day
  };
  for (const auto& c : cases) {
    m.write32(bda::kSegment, bda::kTickCount, c.ticks);
    const Regs r = call({.ax = 0x2C00});
    EXPECT_EQ(r.ch(), c.h) << c.ticks;
    EXPECT_EQ(r.cl(), c.min) << c.ticks;
    EXPECT_EQ(r.dh(), c.s) << c.ticks;
    EXPECT_EQ(r.dl(), c.cs) << c.ticks;
  }
}

TEST_F(DosKernelTest, TimeMovesOnlyAtTicksAndWrapsAtMidnight) {
  struct Host : MachineHost {
    // Returning true says the host has used the poll itself, so the machine does not skip ahead;
    // false lets it go on to the next tick.
    bool on_idle(Idle why) override {
      if (why == Idle::ClockPoll) ++clock_polls;
      return busy;
    }
    int clock_polls{0};
    bool busy{false};
  } host;
  m.set_host(&host);
  Pit pit(m);
  // The BIOS tick as far as DOS needs it: count, wrap at midnight, flag it.
  m.set_vector(0x08, m.add_rom_callback("test tick", [this](Regs&) {
    uint32_t t = m.read32(bda::kSegment, bda::kTickCount) + 1;
    if (t == bda::kTicksPerDay) {
      t = 0;
      // The count starts again at 0, so the flag is what records that a day has passed.
      m.write8(bda::kSegment, bda::kMidnightFlag, 1);
    }
    m.write32(bda::kSegment, bda::kTickCount, t);
    // Signals the end of the interrupt to the interrupt controller, which would otherwise hold
    // back the next timer tick.
    m.out8(0x20, 0x20);
    return Return::Iret;
  }));
  // Two ticks before the wrap: the times that follow are 23:59:59.88, then .94 for the last tick
  // of the day, then 00:00:00.00.
  m.write32(bda::kSegment, bda::kTickCount, 0x1800AE);
  auto time = [this] {
    const Regs r = call({.ax = 0x2C00});
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%02d", r.ch(), r.cl(), r.dh(), r.dl());
    return std::string(buf);
  };
  const Regs day_before = call({.ax = 0x2A00});

  EXPECT_EQ(time(), "23:59:59.88");
  EXPECT_EQ(host.clock_polls, 0);
  // Half a tick of simulated time stands for work done by the program between two looks at the
  // clock.
  m.clock().advance_ns(Pit::tick_time_ns(1) / 2);
  EXPECT_EQ(time(), "23:59:59.88") << "half a tick later the time is the same";
  EXPECT_EQ(host.clock_polls, 0) << "the first look after work of the program's own is no wait";
  host.busy = true;  // the host does something else with the poll: no time jump
  EXPECT_EQ(time(), "23:59:59.88");
  EXPECT_EQ(host.clock_polls, 1) << "asking again at once for the same time is a clock poll";
  host.busy = false;
  EXPECT_EQ(time(), "23:59:59.88") << "the tick the poll waits for comes once the call has returned";
  EXPECT_GE(m.clock().now_ns(), Pit::tick_time_ns(1)) << "the poll waited for the next tick";
  EXPECT_LT(m.clock().now_ns(), Pit::tick_time_ns(1) + 100'000) << "and not longer";
  EXPECT_EQ(time(), "23:59:59.94") << "the next call tells the new time";
  EXPECT_EQ(time(), "23:59:59.94");
  EXPECT_EQ(time(), "00:00:00.00");
  // The three polls are the busy one, the repeated 59.88 and the repeated 59.94. A call that
  // returns a new time does not count as a poll.
  EXPECT_EQ(host.clock_polls, 3);
  EXPECT_EQ(time(), "00:00:00.00");
  EXPECT_EQ(time(), "00:00:00.05");
  EXPECT_EQ(host.clock_polls, 4);

  const Regs day_after = call({.ax = 0x2A00});
  // Function 2Ah gives the weekday in AL from 0 to 6, so day 6 is followed by 0; the year in CX
  // stays the same.
  EXPECT_EQ(day_after.al(), (day_before.al() + 1) % 7) << "the day of the week moves on";
  EXPECT_EQ(day_after.dl(), day_before.dl() + 1) << "and so does the date";
  EXPECT_EQ(day_after.cx, day_before.cx);
  m.set_host(nullptr);
}

TEST_F(DosKernelTest, VectorsPspAndDtaThroughTheirFunctions) {
  call({.ax = 0x2560, .dx = 0x5678, .ds = 0x1234});
  // A vector takes four bytes, so number 60h is at 180h, with the offset first and the segment
  // after it.
  EXPECT_EQ(m.read16(0, 0x60 * 4), 0x5678) << "the vector table in RAM";
  EXPECT_EQ(m.read16(0, 0x60 * 4 + 2), 0x1234);
  const Regs v = call({.ax = 0x3560});
  EXPECT_EQ((FarPtr{v.es, v.bx}), (FarPtr{0x1234, 0x5678}));

  // The value is taken as it is, although no PSP exists at 4321h. The shell's PSP is put back
  // below so that the remaining calls run as the shell again.
  call({.ax = 0x5000, .bx = 0x4321});
  EXPECT_EQ(call({.ax = 0x5100}).bx, 0x4321);
  EXPECT_EQ(call({.ax = 0x6200}).bx, 0x4321);
  call({.ax = 0x5000, .bx = dos.root_psp()});

  call({.ax = 0x1A00, .dx = 0x0042, .ds = 0x3000});
  const Regs d = call({.ax = 0x2F00});
  EXPECT_EQ((FarPtr{d.es, d.bx}), (FarPtr{0x3000, 0x0042}));

  // Subfunction 01h sets the Ctrl-Break check from DL, and 00h reads it back into DL.
  call({.ax = 0x3301, .dx = 1});
  EXPECT_EQ(call({.ax = 0x3300}).dl(), 1);

  const Regs unknown = call({.ax = 0x9900});
  EXPECT_TRUE(unknown.carry());
  EXPECT_EQ(unknown.ax, 1) << "invalid function";
}

// With the real keyboard and BIOS: 0Ch drops what was typed ahead, then waits for a key that comes only
// when the host is asked (the BIOS key test idles).
TEST(DosWithBiosTest, FlushDropsTypeAheadThenWaitsForTheNextKey) {
  Machine m;
  Keyboard keyboard(m);
  Bios bios(m);
  ScratchDir dir;
  DosDrive drive(dir.path());
  ProgramRegistry programs;
  Dos dos(m, drive, programs);
  struct Host : MachineHost {
    explicit Host(Keyboard& k) : keyboard(k) {}
    // C is typed only when the BIOS reports that it is waiting, which cannot happen before the
    // flush is over; the key therefore cannot be dropped with the others.
    bool on_idle(Idle why) override {
      EXPECT_EQ(why, Idle::KeyPoll);
      ++polls;
      keyboard.type(Key::C);
      return true;
    }
    Keyboard& keyboard;
    int polls{0};
  } host(keyboard);
  m.set_host(&host);
  keyboard.type(Key::A);
  keyboard.type(Key::B);
  // Lets the pending keyboard interrupts be served, so that a and b reach the BIOS buffer. The
  // check after it makes sure that there is something to flush.
  m.safe_point();
  ASSERT_NE(m.read16(bda::kSegment, bda::kKeyboardHead), m.read16(bda::kSegment, bda::kKeyboardTail));

  // AH = 0Ch empties the buffer and then runs the function in AL, here 08h, which waits for a key
  // without echo.
  const Regs r = int21(m, {.ax = 0x0C08});
  EXPECT_EQ(r.al(), 'c') << "a and b were typed ahead and dropped";
  EXPECT_EQ(host.polls, 1);
  // Equal head and tail mean an empty buffer: the c was taken out and nothing of a and b is left.
  EXPECT_EQ(m.read16(bda::kSegment, bda::kKeyboardHead), m.read16(bda::kSegment, bda::kKeyboardTail));
  m.set_host(nullptr);
}

TEST_F(DosKernelTest, TheShellCannotEnd) {
  // The call comes from outside a child, so it would end the shell, which is its own parent; there
  // is no process to return to, and the kernel throws a fault.
  EXPECT_THROW(call({.ax = 0x4C00}), MachineFault);
}

}  // namespace
}  // namespace qim::pc::dos_testing
