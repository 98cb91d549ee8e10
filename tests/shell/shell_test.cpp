// COMMAND at the prompt: transcripts of the internal commands and their errors, programs started with a
// command tail, and the arena seen through MEM before, during and after a resident program.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "front/options.h"
#include "front/session.h"
#include "tests/shell/shell_fixture.h"

namespace qim::test {
namespace {

using pc::Regs;
using pc::dos_testing::int21;

// The free bytes of the drive are the host's: a transcript shows them as N.
std::string scrub_free_bytes(const std::string& s) {
  // Each " bytes free" is found in turn; from there `start` walks back over digits and commas to
  // the number's first character and then over the padding, and that stretch becomes "<free>". So
  // "\n  649,424 bytes free" comes out as "\n<free> bytes free". Text without the phrase passes
  // through unchanged.
  constexpr std::string_view kTail = " bytes free";
  std::string out;
  size_t from = 0;
  for (size_t at; (at = s.find(kTail, from)) != std::string::npos; from = at + kTail.size()) {
    size_t start = at;
    // `from` stops the walk at the end of the previous match, so text already copied to the result
    // is not taken a second time. The cast is needed because std::isdigit is undefined for
    // negative values other than EOF.
    while (start > from && (std::isdigit(static_cast<unsigned char>(s[start - 1])) || s[start - 1] == ','))
      --start;
    if (start == at) {  // no number before it
      // The phrase is copied as it stands; the continue still runs the loop's step, which moves
      // `from` past it.
      out.append(s, from, at + kTail.size() - from);
      continue;
    }
    while (start > from && s[start - 1] == ' ') --start;
    // The padding goes with the number, for its width depends on how many digits the host's figure
    // has.
    out.append(s, from, start - from).append("<free>").append(kTail);
  }
  return out.append(s, from);
}

// One session of the prompt as data. `setup` runs before the machine boots, while only the host
// directory exists, and `check` after the shell has ended, so it sees the final host files. Either
// may be empty; the test calls them only when they are set.
struct CommandCase {
  const char* name;
  std::function<void(ShellSession&)> setup;
  std::string keys;        // the lines typed; EXIT follows
  std::string transcript;  // everything the host shows up to the prompt of EXIT
  std::function<void(ShellSession&)> check;
};

// googletest finds this function through the argument's namespace and uses it to show the
// parameter; without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

class InternalCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(InternalCommands, ShowWhatDosUsersKnow) {
  const CommandCase& c = GetParam();
  ShellSession s;
  if (c.setup) c.setup(s);
  // EXIT is added here, so a case does not end its own script. The status 0 shows that the shell
  // left by that EXIT and not because the keys ran out, which would give kStatusScriptUsedUp.
  EXPECT_EQ(s.run(c.keys + "EXIT{enter}"), 0) << s.transcript();
  const std::string want = c.transcript + "EXIT\n";
  // The whole transcript is compared, so one additional blank line or message fails the case. Only
  // the session's side is scrubbed: the expected text has to spell the placeholder "<free>"
  // itself.
  EXPECT_EQ(scrub_free_bytes(s.transcript()), want);
  if (c.check) c.check(s);
}

// The sizes feed DIR's totals: 7 + 8 + 1234 = 1,249 bytes in 4 entries, the directory counting as
// an entry of no bytes. PICS is stamped by hand because create_directory gives it the current
// time, and DIR prints that time.
void files_abc(ShellSession& s) {
  s.put_file("A.TXT", "alpha\r\n");
  s.put_file("B.TXT", "bravo!\r\n");
  s.put_file("PIC.QIM", std::string(1234, 'q'));
  fs::create_directory(s.host_path("PICS"));
  s.stamp("PICS");
}

// Transcripts hold the echoed typing as well as the replies, with the carriage returns already
// removed. In the Echo case the prompt vanishes after ECHO OFF but the typed lines still show,
// hence "ECHO" and "ECHO ON" with no "C:\>" before them. The commands of a case share one session,
// so a later one acts on what the earlier ones left.
const CommandCase kCommandCases[] = {
    {"Ver", {}, "VER{enter}", "C:\\>VER\n\nQIM DOS Version 5.00\n\nC:\\>", {}},
    {"EmptyLinesGiveThePromptAgain", {}, "{enter}  {enter}", "C:\\>\nC:\\>  \nC:\\>", {}},
    {"Echo",
     {},
     "ECHO hello there{enter}ECHO{enter}ECHO.{enter}ECHO OFF{enter}ECHO{enter}ECHO ON{enter}",
     "C:\\>ECHO hello there\nhello there\n\nC:\\>ECHO\nECHO is on\n\nC:\\>ECHO.\n\n\nC:\\>ECHO OFF\n"
     "ECHO\nECHO is off\nECHO ON\n\nC:\\>",
     {}},
    {"Dir",
     files_abc,
     "dir{enter}",
     "C:\\>dir\n\n Volume in drive C has no label\n Directory of C:\\\n\n"
     "A        TXT         7 06-15-93   2:30p\n"
     "B        TXT         8 06-15-93   2:30p\n"
     "PIC      QIM      1234 06-15-93   2:30p\n"
     "PICS         <DIR>     06-15-93   2:30p\n"
     "        4 file(s)          1,249 bytes\n"
     "<free> bytes free\n\nC:\\>",
     {}},
    {"DirPatternAndDirectory",
     files_abc,
     "DIR *.TXT{enter}DIR PICS{enter}DIR PIC{enter}",
     "C:\\>DIR *.TXT\n\n Volume in drive C has no label\n Directory of C:\\\n\n"
     "A        TXT         7 06-15-93   2:30p\n"
     "B        TXT         8 06-15-93   2:30p\n"
     "        2 file(s)             15 bytes\n"
     "<free> bytes free\n\n"
     "C:\\>DIR PICS\n\n Volume in drive C has no label\n Directory of C:\\PICS\n\n"
     ".            <DIR>     06-15-93   2:30p\n"
     "..           <DIR>     06-15-93   2:30p\n"
     "        2 file(s)              0 bytes\n"
     "<free> bytes free\n\n"
     "C:\\>DIR PIC\n\n Volume in drive C has no label\n Directory of C:\\\n\n"
     "PIC      QIM      1234 06-15-93   2:30p\n"
     "        1 file(s)          1,234 bytes\n"
     "<free> bytes free\n\nC:\\>",
     {}},
    {"DirNothing",
     files_abc,
     "DIR *.PCX{enter}DIR NOSUCH\\*.*{enter}",
     "C:\\>DIR *.PCX\n\n Volume in drive C has no label\n Directory of C:\\\n\nFile not found\n\n"
     "C:\\>DIR NOSUCH\\*.*\n\n Volume in drive C has no label\n Directory of C:\\NOSUCH\n\nFile not found\n\n"
     "C:\\>",
     {}},
    {"Cd",
     files_abc,
     "CD PICS{enter}CD{enter}CHDIR \\{enter}CD NOSUCH{enter}",
     "C:\\>CD PICS\n\nC:\\PICS>CD\nC:\\PICS\n\nC:\\PICS>CHDIR \\\n\nC:\\>CD NOSUCH\nInvalid "
     "directory\n\nC:\\>",
     {}},
    {"MdAndRd", files_abc, "MD NEW{enter}MKDIR NEW{enter}MD{enter}RD NEW{enter}RMDIR NEW{enter}RD{enter}",
     "C:\\>MD NEW\n\nC:\\>MKDIR NEW\nUnable to create directory\n\nC:\\>MD\nRequired parameter missing\n\n"
     "C:\\>RD NEW\n\nC:\\>RMDIR NEW\nInvalid path, not directory,\nor directory not empty\n\n"
     "C:\\>RD\nRequired parameter missing\n\nC:\\>",
     [](ShellSession& s) { EXPECT_FALSE(fs::exists(s.host_path("NEW"))); }},
    {"DelWithWildcards", files_abc, "DEL *.TXT{enter}DEL *.TXT{enter}ERASE{enter}",
     "C:\\>DEL *.TXT\n\nC:\\>DEL *.TXT\nFile not found\n\nC:\\>ERASE\nRequired parameter missing\n\nC:\\>",
     [](ShellSession& s) {
       // The first DEL took both TXT files, which is why the same command typed again answers
       // "File not found".
       EXPECT_EQ(s.host_names(), (std::vector<std::string>{"PIC.QIM", "PICS"}));
     }},
    {"DelReadOnlyIsAccessDenied",
     [](ShellSession& s) {
       // The write permission is taken away after put_file, which has to open the file for
       // writing. The prompt then treats the host file as read-only and DEL refuses it.
       s.put_file("KEEP.TXT", "k");
       ::chmod(s.host_path("KEEP.TXT").c_str(), 0444);
     },
     "DEL KEEP.TXT{enter}", "C:\\>DEL KEEP.TXT\nAccess denied\n\nC:\\>",
     [](ShellSession& s) { EXPECT_TRUE(fs::exists(s.host_path("KEEP.TXT"))); }},
    {"DelAllAsksFirst", files_abc, "DEL *.*{enter}N{enter}DEL .{enter}Y{enter}",
     "C:\\>DEL *.*\nAll files in directory will be deleted!\nAre you sure (Y/N)?N\n\n"
     "C:\\>DEL .\nAll files in directory will be deleted!\nAre you sure (Y/N)?Y\n\nC:\\>",
     [](ShellSession& s) { EXPECT_EQ(s.host_names(), std::vector<std::string>{"PICS"}); }},
    {"Ren", files_abc, "REN A.TXT C.TXT{enter}RENAME B.TXT C.TXT{enter}REN *.TXT *.BAK{enter}REN X{enter}",
     "C:\\>REN A.TXT C.TXT\n\nC:\\>RENAME B.TXT C.TXT\nDuplicate file name or file not found\n\n"
     "C:\\>REN *.TXT *.BAK\n\nC:\\>REN X\nRequired parameter missing\n\nC:\\>",
     [](ShellSession& s) {
       // A.TXT became C.TXT, so renaming B.TXT to the same name was refused, and the wildcard
       // rename then found B.TXT and C.TXT. The contents of C.BAK show that it is the former A.TXT
       // and that the refused rename did not overwrite it.
       EXPECT_EQ(s.host_names(), (std::vector<std::string>{"B.BAK", "C.BAK", "PIC.QIM", "PICS"}));
       EXPECT_EQ(s.file("C.BAK"), "alpha\r\n");
     }},
    {"CopyOneFilePatternAndErrors", files_abc,
     "COPY A.TXT D.TXT{enter}COPY *.TXT PICS{enter}COPY PIC.QIM PIC.QIM{enter}COPY NOSUCH.TXT PICS{enter}"
     "COPY{enter}",
     "C:\\>COPY A.TXT D.TXT\n        1 file(s) copied\n\n"
     "C:\\>COPY *.TXT PICS\nA.TXT\nB.TXT\nD.TXT\n        3 file(s) copied\n\n"
     "C:\\>COPY PIC.QIM PIC.QIM\nFile cannot be copied onto itself\n        0 file(s) copied\n\n"
     "C:\\>COPY NOSUCH.TXT PICS\nFile not found\n        0 file(s) copied\n\n"
     "C:\\>COPY\nRequired parameter missing\n\nC:\\>",
     [](ShellSession& s) {
       // D.TXT, made by the first COPY, matches the *.TXT of the second one, so three files arrive
       // in PICS instead of two.
       EXPECT_EQ(s.file("D.TXT"), "alpha\r\n");
       EXPECT_EQ(s.host_names("PICS"), (std::vector<std::string>{"A.TXT", "B.TXT", "D.TXT"}));
       EXPECT_EQ(s.file("PICS/B.TXT"), "bravo!\r\n");
       // The source carries the fixed 1993 stamp, so the two times cannot agree merely because
       // both files were made at the same moment.
       EXPECT_EQ(fs::last_write_time(s.host_path("PICS/B.TXT")), fs::last_write_time(s.host_path("B.TXT")))
           << "a copy keeps the source's date and time";
       EXPECT_EQ(s.file("PIC.QIM"), std::string(1234, 'q'));
     }},
    {"CopyPatternToAPatternAndJoined", files_abc, "COPY *.TXT *.OLD{enter}COPY *.TXT ALL.DAT{enter}",
     "C:\\>COPY *.TXT *.OLD\nA.TXT\nB.TXT\n        2 file(s) copied\n\n"
     "C:\\>COPY *.TXT ALL.DAT\nA.TXT\nB.TXT\n        1 file(s) copied\n\nC:\\>",
     [](ShellSession& s) {
       // A pattern as the target gives each source a file of its own, copied byte for byte. The
       // plain name ALL.DAT collects both sources in one file, which is why DOS counts 1 file
       // there: 7 + 8 bytes and the Ctrl+Z make 16.
       EXPECT_EQ(s.file("B.OLD"), "bravo!\r\n");
       EXPECT_EQ(s.file("ALL.DAT"), "alpha\r\nbravo!\r\n\x1A") << "a join is text: it ends with Ctrl+Z";
     }},
    {"Type",
     [](ShellSession& s) { s.put_file("NOTE.TXT", "line one\r\nline two\r\n\x1Ahidden"); },
     "TYPE NOTE.TXT{enter}TYPE NOSUCH.TXT{enter}TYPE{enter}",
     "C:\\>TYPE NOTE.TXT\nline one\nline two\n\nC:\\>TYPE NOSUCH.TXT\nFile not found\n\n"
     "C:\\>TYPE\nRequired parameter missing\n\nC:\\>",
     {}},
    {"LongNamesAreCut", files_abc, "TYPE ABCDEFGHIJ.TXTX{enter}COPY A.TXT LONGERNAME.TEXT{enter}",
     "C:\\>TYPE ABCDEFGHIJ.TXTX\nFile not found\n\nC:\\>COPY A.TXT LONGERNAME.TEXT\n        1 file(s) "
     "copied\n\n"
     "C:\\>",
     [](ShellSession& s) { EXPECT_EQ(s.file("LONGERNA.TEX"), "alpha\r\n"); }},
    {"UnknownWordsAndDrives",
     {},
     "FROBNICATE now{enter}QIMVIEW.BAT{enter}A:{enter}c:{enter}",
     "C:\\>FROBNICATE now\nBad command or file name\n\nC:\\>QIMVIEW.BAT\nBad command or file name\n\n"
     "C:\\>A:\nInvalid drive\n\nC:\\>c:\n\nC:\\>",
     {}},
    {"Switches",
     files_abc,
     "DIR /X{enter}DIR/W{enter}",
     "C:\\>DIR /X\nInvalid switch - /X\n\nC:\\>DIR/W\n\n Volume in drive C has no label\n Directory of "
     "C:\\\n\n"
     "A       .TXT    B       .TXT    PIC     .QIM    [PICS]\n"
     "        4 file(s)          1,249 bytes\n"
     "<free> bytes free\n\nC:\\>",
     {}},
};

// The last argument names each case after its `name` field. googletest takes only letters, digits
// and underscores there and wants the names of a suite to differ, so a new case needs a name of
// that form.
INSTANTIATE_TEST_SUITE_P(Shell, InternalCommands,
                         ::testing::ValuesIn(std::begin(kCommandCases), std::end(kCommandCases)),
                         [](const auto& info) { return std::string(info.param.name); });

// RESIDENT's data segment.
constexpr uint16_t kTicks = 0x0000;     // word: timer ticks seen by its INT 08h handler
constexpr uint16_t kOldInt08 = 0x0004;  // far pointer
constexpr uint16_t kHandler = 0x0100;   // entry of its INT 08h handler
// Paragraphs kept, counted from the PSP: 20h is 512 bytes, made up of the PSP's 256 and the first
// 256 of the image behind it. The tick word and the saved vector, at offsets 0 and 4 of the data
// segment, lie in that part and so outlast the program.
constexpr uint16_t kKeepParas = 0x20;
// The image without its PSP. Loaded, the program block has 100h + 10h = 110h paragraphs, which is
// why the data block behind it shows up at 0178h + 110h + 1 = 0289h in MEM's list.
constexpr uint16_t kImageParas = 0x100;
constexpr uint16_t kBufferParas = 0x40;

// A resident program as the grabber is one: a data block of its own, a hooked timer, part of its image
// kept; and a program that finds it by its blocks' owner and removes it.
void add_resident_programs(ShellSession& s) {
  // The order of the DOS calls shapes the arena that MEM shows later. The buffer is taken while
  // the program still has its full image, so it lands above it; the resize that follows opens a
  // hole between the two. Function 31h then leaves three blocks in place: environment, program and
  // data.
  s.add_program("RESIDENT", kImageParas, [](pc::Process& p) {
    pc::Machine& m = p.machine();
    const uint16_t data = p.data_segment();
    const Regs old = int21(m, {.ax = 0x3508});
    // The old vector, which 3508h returned in ES:BX, is stored before 2508h installs the new one:
    // a tick arriving in between would otherwise jump through a pointer that is not yet set.
    m.write_far(data, kOldInt08, {old.es, old.bx});
    // Ticks go on after the program has become resident and this body has returned, so the data
    // segment is captured by value. The handler finishes by jumping to the one it replaced, and
    // the tick still reaches whatever was hooked before it.
    p.add_callback({data, kHandler}, "RESIDENT INT 08h", [&m, data](Regs&) {
      m.write16(data, kTicks, static_cast<uint16_t>(m.read16(data, kTicks) + 1));
      return m.jump(m.read_far(data, kOldInt08));
    });
    int21(m, {.ax = 0x2508, .dx = kHandler, .ds = data});
    EXPECT_FALSE(int21(m, {.ax = 0x4800, .bx = kBufferParas}).carry());
    EXPECT_FALSE(int21(m, {.ax = 0x4A00, .bx = kKeepParas, .es = p.psp_segment()}).carry());
    // 31h takes the size to keep in DX, counted from the PSP, so it has to agree with the 4Ah call
    // before it.
    int21(m, {.ax = 0x3100, .dx = kKeepParas});
  });
  s.add_program("UNLOAD", 0x40, [](pc::Process& p) {
    pc::Machine& m = p.machine();
    // The list is a copy of the arena's state before anything is freed, so the loop at the end can
    // go on using it while the real chain changes under it.
    const std::vector<pc::dos_testing::ChainBlock> chain = pc::dos_testing::walk_chain(m);
    uint16_t tsr = 0;
    for (const auto& b : chain) {
      // A program's own block starts at its PSP, one paragraph after its MCB, so its owner equals
      // mcb + 1. With MEM's figures the program sits at 0178h and its MCB at 0177h. The
      // environment at 0173h has the same owner, 0178h, but fails the comparison.
      if (b.name == "RESIDENT" && b.owner == b.mcb + 1) tsr = b.owner;
    }
    if (tsr == 0) int21(m, {.ax = 0x4C01});
    // RESIDENT's data segment begins 10h paragraphs after its PSP, so the saved vector is read
    // from there. It has to be read and put back before the blocks are freed; afterwards the
    // memory that holds it belongs to the arena again.
    const pc::FarPtr old = m.read_far(static_cast<uint16_t>(tsr + 0x10), kOldInt08);
    int21(m, {.ax = 0x2508, .dx = old.off, .ds = old.seg});
    for (const auto& b : chain) {
      // Matching on the owner catches all three blocks, whatever their place in the chain. 49h
      // wants the block's segment, one past its MCB.
      if (b.owner == tsr) int21(m, {.ax = 0x4900, .es = static_cast<uint16_t>(b.mcb + 1)});
    }
  });
}

TEST(ShellMem, ShowsAResidentProgramBlockByBlockAndTheArenaAsItWasAfterIt) {
  ShellSession s;
  add_resident_programs(s);
  std::string tail_seen;
  s.add_program("ARGS", 0x80, [&](pc::Process& p) {
    tail_seen = p.command_tail();
    // The 1000h bytes taken here are left allocated on purpose of the comparison below: the third
    // MEM must equal the second, which it can only do if the program's end released them.
    EXPECT_FALSE(int21(p.machine(), {.ax = 0x4800, .bx = 0x100}).carry());  // DOS frees it at the end
    int21(p.machine(), {.ax = 0x4C03});
  });
  pc::FarPtr timer_at_boot{};
  // The check runs when the script reaches {snap:boot}, before the first command is typed, so it
  // catches the vector as it was before RESIDENT hooked it. It has to be a callback because run()
  // creates s.pc.
  s.at_snap["boot"] = [&] { timer_at_boot = s.pc->m.vector(0x08); };
  EXPECT_EQ(
      s.run("{snap:boot}MEM{enter}RESIDENT{enter}MEM{enter}args.exe one  two{enter}MEM{enter}UNLOAD{enter}"
            "MEM{enter}EXIT{enter}"),
      0);
  const std::vector<std::string> mem = mem_replies(s.transcript());
  // This check is fatal because the lines below index the four replies.
  ASSERT_EQ(mem.size(), 4u) << s.transcript();
  const std::string& header = kMemHeader;
  // The first column is a block's segment, one past its MCB. COMMAND's 1,280 bytes are 50h
  // paragraphs, and one more for the next MCB gives 0101h + 50h + 1 = 0152h. The free block's
  // 649,424 bytes are 9E8Dh paragraphs and end at 0173h + 9E8Dh = A000h.
  EXPECT_EQ(mem[0], header +
                        "0101h           1,280  COMMAND   program\n"
                        "0152h             512  COMMAND   environment\n"
                        "0173h         649,424            free\n"
                        "\n"
                        "     649,424 bytes free\n"
                        "     649,424 bytes in the largest free block\n\n");
  // The hole left by the resize runs from 0199h up to the MCB at 0288h: EFh paragraphs, or 3,824
  // bytes. Free memory adds up to 3,824 + 643,936 = 647,760, which is 1,664 less than at boot:
  // 1,600 bytes in RESIDENT's blocks and 16 for each of the four additional MCBs.
  EXPECT_EQ(mem[1], header +
                        "0101h           1,280  COMMAND   program\n"
                        "0152h             512  COMMAND   environment\n"
                        "0173h              64  RESIDENT  environment\n"
                        "0178h             512  RESIDENT  program\n"
                        "0199h           3,824            free\n"
                        "0289h           1,024  RESIDENT  data\n"
                        "02CAh         643,936            free\n"
                        "\n"
                        "     647,760 bytes free\n"
                        "     643,936 bytes in the largest free block\n\n");
  EXPECT_EQ(mem[2], mem[1]) << "a program's end gives back all it had";
  EXPECT_EQ(mem[3], mem[0]) << "removing the resident program gives back all of its blocks";
  EXPECT_EQ(tail_seen, " one  two") << "the rest of the line, as typed";
  EXPECT_EQ(s.pc->m.vector(0x08), timer_at_boot) << "UNLOAD gave the timer back";
}

TEST(ShellPrograms, RunWithTheirTailAsChildrenOfTheShellAndTheirExitCodesAreKept) {
  ShellSession s;
  struct Seen {
    std::string tail;
    uint16_t parent{0};
    uint16_t environment{0};
  };
  std::vector<Seen> seen;
  s.add_program("TAILTEST", 0x40, [&](pc::Process& p) {
    seen.push_back({p.command_tail(), p.parent_psp(), p.environment_segment()});
    // The exit code is the length of the tail, so the checks below can tie each end to its start:
    // the four tails have 0, 2, 4 and 12 characters.
    int21(p.machine(), {.ax = static_cast<uint16_t>(0x4C00 | p.command_tail().size())});
  });
  std::vector<pc::Dos::ExecEnd> ends;
  // The machine is made by hand because the observer has to be set on its DOS before the first
  // program runs; run() keeps a machine that is already there.
  s.pc = std::make_unique<pc::Pc>(s.dir.path(), s.programs);
  s.pc->dos.set_exec_observer([&](const pc::Dos::ExecEnd& e) { ends.push_back(e); });
  EXPECT_EQ(
      s.run("TAILTEST{enter}tailtest.com a{enter}C:\\TAILTEST.EXE/x y{enter}TailTest  spaced out {enter}"
            "EXIT{enter}"),
      0);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].tail, "");
  EXPECT_EQ(seen[1].tail, " a");
  EXPECT_EQ(seen[2].tail, "/x y") << "a switch right after the name belongs to the tail";
  EXPECT_EQ(seen[3].tail, "  spaced out") << "blanks at the end of the line are dropped";
  // The observer reports the four programs but not the end of the first shell, which also stops in
  // this session.
  ASSERT_EQ(ends.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].parent, s.pc->dos.root_psp()) << "the shell is the parent";
    EXPECT_EQ(ends[i].program, "TAILTEST");
    EXPECT_EQ(ends[i].exit_code, seen[i].tail.size());
    EXPECT_EQ(ends[i].parent_psp, s.pc->dos.root_psp());
  }
  EXPECT_EQ(s.pc->m.read16(s.pc->dos.root_psp(), pc::psp::kParent), s.pc->dos.root_psp())
      << "the first shell is its own parent";
}

TEST(ShellScreen, TextCellsShowThePromptAndClsClearsThem) {
  ShellSession s;
  EXPECT_EQ(s.run("VER{enter}CLS{enter}EXIT{enter}"), 0);
  // CLS puts the prompt back on row 1 and EXIT is the last thing typed there. Row 2 had nothing in
  // it after VER either, so the proof of the clearing is row 1, which had held "C:\>VER".
  EXPECT_EQ(s.text_row(1), "C:\\>EXIT");
  EXPECT_EQ(s.text_row(2), "");
  ShellSession t;
  // The rows are read while the session waits at its second prompt. A blank line stands on either
  // side of the reply, which places the first prompt, the reply and the next prompt on rows 1, 3
  // and 5. The lambda reads t.pc only when called, after run() has booted the machine.
  t.at_snap["ver"] = [&] {
    EXPECT_EQ(t.text_row(1), "C:\\>VER");
    EXPECT_EQ(t.text_row(2), "");
    EXPECT_EQ(t.text_row(3), "QIM DOS Version 5.00");
    EXPECT_EQ(t.text_row(4), "");
    EXPECT_EQ(t.text_row(5), "C:\\>");
  };
  EXPECT_EQ(t.run("VER{enter}{snap:ver}EXIT{enter}"), 0);
  EXPECT_EQ(t.pc->m.read8(pc::bda::kSegment, pc::bda::kVideoMode), 0x03) << "the prompt is in text mode";
}

TEST(ShellScript, AUsedUpScriptAtThePromptEndsTheRunWithStatus3) {
  ShellSession s;
  // Nothing types EXIT, so the prompt asks for a key with the script at its end. That stops the
  // machine with an exception, which run() turns into this status. The transcript still holds the
  // second prompt, the one that was waiting.
  EXPECT_EQ(s.run("VER{enter}"), front::kStatusScriptUsedUp);
  EXPECT_NE(s.transcript().find("QIM DOS Version 5.00\n\nC:\\>"), std::string::npos) << s.transcript();
}

// ---- sessions of qimpc -------------------------------------------------------------------------------

class PromptSession : public ::testing::Test {
 protected:
  // These tests go through front::run_session with options, where ShellSession calls the DOS
  // object directly, so they cover how commands, program and key script are combined. TAILTEST
  // ends with 7 to tell its status from the 0 of a plain EXIT. The registered lambdas hold `this`,
  // so the registry must not be used after the fixture is gone.
  PromptSession() {
    shell::register_command(programs);
    programs.add("TAILTEST", 0x40, [this] {
      return std::make_unique<pc::dos_testing::TestProgram>([this](pc::Process& p) {
        tails.push_back(p.command_tail());
        const std::string hello = "TAILTEST sees" + p.command_tail() + "\r\n";
        // Function 02h writes the one character in DL. The cast keeps a character above 7Fh from
        // being sign-extended into DH.
        for (char c : hello) int21(p.machine(), {.ax = 0x0200, .dx = static_cast<uint8_t>(c)});
        int21(p.machine(), {.ax = 0x4C07});
      });
    });
    o.headless = true;
    o.drive = dir.path();
  }
  int run() { return front::run_session(o, programs, out, err); }
  std::string transcript() const {
    std::string s = out.str();
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
  }

  pc::dos_testing::ScratchDir dir;
  pc::ProgramRegistry programs;
  front::RunOptions o;
  std::vector<std::string> tails;
  std::ostringstream out, err;
};

TEST_F(PromptSession, WithoutAProgramTheSessionIsThePromptAndExitEndsItWithStatus0) {
  o.keys = "VER{enter}EXIT{enter}";
  EXPECT_EQ(run(), 0) << err.str();
  EXPECT_EQ(transcript(), "C:\\>VER\n\nQIM DOS Version 5.00\n\nC:\\>EXIT\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(PromptSession, AScriptUsedUpAtThePromptIsStatus3WithAMessage) {
  o.keys = "VER{enter}";
  EXPECT_EQ(run(), front::kStatusScriptUsedUp);
  EXPECT_NE(err.str().find("used up"), std::string::npos) << err.str();
}

TEST_F(PromptSession, CommandsAreTypedAtThePromptInOrderBeforeTheScript) {
  o.commands = {"ECHO one", "TAILTEST x"};
  // "{{" in a key script is one literal brace, which is why the prompt receives "ECHO {two}". The
  // script types its own Enter keys, while the entries of `commands` are given without them.
  o.keys = "ECHO {{two}{enter}EXIT{enter}";
  EXPECT_EQ(run(), 0) << err.str();
  EXPECT_EQ(
      transcript(),
      "C:\\>ECHO one\none\n\nC:\\>TAILTEST x\nTAILTEST sees x\n\nC:\\>ECHO {two}\n{two}\n\nC:\\>EXIT\n");
}

TEST_F(PromptSession, WithAProgramItRunsAfterTheCommandsAndItsExitCodeEndsTheSession) {
  o.commands = {"ECHO first"};
  o.program = "tailtest";
  o.args = {"a", "b"};
  // The session types the program and its arguments at the prompt as one line joined by blanks, so
  // the tail begins with a blank: " a b". The status is the program's 7, not the shell's.
  EXPECT_EQ(run(), 7) << err.str();
  EXPECT_EQ(transcript(), "C:\\>ECHO first\nfirst\n\nC:\\>tailtest a b\nTAILTEST sees a b\n")
      << "the session ends with the program, before the next prompt";
  EXPECT_EQ(tails, std::vector<std::string>{" a b"});
}

TEST_F(PromptSession, WithoutCommandsAProgramRunsAsBeforeWithoutThePrompt) {
  // With no commands there is no prompt to type at: the transcript has no "C:\>" line, only the
  // program's own output.
  o.program = "TAILTEST";
  o.args = {"z"};
  EXPECT_EQ(run(), 7) << err.str();
  EXPECT_EQ(transcript(), "TAILTEST sees z\n");
}

// -c lines go to the prompt only: a question that one of their commands asks is answered by the key
// script, or reads the end of input (a No) when the script has nothing left.
TEST_F(PromptSession, CommandsGoToThePromptAndTheirQuestionsToTheKeyScript) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::string keys;
    std::string transcript;
    bool deleted;
  };
  const std::string ask = "All files in directory will be deleted!\nAre you sure (Y/N)?";
  // With an empty key script the question and TYPE CON get the end of input, shown as "^Z", while
  // the -c lines after them stay reserved for the prompt. In the second case the 'y' goes to the
  // question although EXIT is still waiting as a command. The last case shows the other order:
  // once the commands are used up, the script feeds the prompt too.
  const Case cases[] = {
      {"no keys left: the end of input is a No",
       {"DEL *.*", "ECHO after", "EXIT"},
       "",
       "C:\\>DEL *.*\n" + ask + "^Z\n\nC:\\>ECHO after\nafter\n\nC:\\>EXIT\n",
       false},
      {"the key script answers",
       {"DEL *.*", "EXIT"},
       "y{enter}",
       "C:\\>DEL *.*\n" + ask + "y\n\nC:\\>EXIT\n",
       true},
      {"TYPE CON reads the key script",
       {"TYPE CON", "ECHO next", "EXIT"},
       "typed{enter}{ctrl+z}{enter}",
       "C:\\>TYPE CON\ntyped\ntyped\n^Z\n\nC:\\>ECHO next\nnext\n\nC:\\>EXIT\n",
       false},
      {"TYPE CON without keys ends at once",
       {"TYPE CON", "EXIT"},
       "",
       "C:\\>TYPE CON\n^Z\n\nC:\\>EXIT\n",
       false},
      {"the script's own lines come after the commands",
       {"ECHO one"},
       "DEL *.*{enter}n{enter}EXIT{enter}",
       "C:\\>ECHO one\none\n\nC:\\>DEL *.*\n" + ask + "n\n\nC:\\>EXIT\n",
       false},
  };
  // One fixture serves all the cases, so the drive, the options and the streams are set anew for
  // each. A stream that was not emptied would put one case's transcript in front of the next
  // one's. The folder is new every time because a case may delete A.TXT, and it lasts only for its
  // own pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::dos_testing::ScratchDir folder;
    std::ofstream(folder.path() / "A.TXT") << "alpha";
    o.drive = folder.path();
    o.commands = c.commands;
    o.keys = c.keys;
    out.str("");
    err.str("");
    EXPECT_EQ(run(), 0) << err.str();
    EXPECT_EQ(transcript(), c.transcript);
    EXPECT_EQ(fs::exists(folder.path() / "A.TXT"), !c.deleted);
  }
}

// The temporary file a COPY writes, or one a program made with 5Ah, goes however the session ends: the
// key script running out inside COPY CON, a machine fault, EXIT (the signals: copy_signals.py).
TEST_F(PromptSession, NoTemporaryFileOutlivesTheSession) {
  programs.add("FAULTS", 0x40, [] {
    return std::make_unique<pc::dos_testing::TestProgram>([](pc::Process& p) {
      pc::Machine& m = p.machine();
      const uint16_t data = p.data_segment();
      m.write8(data, 0, 0);  // "": the current directory
      // 5Ah creates a file with a name of DOS's choosing in the directory at DS:DX and leaves it
      // open. Nothing closes or deletes it before the throw, so its removal has to come from the
      // end of the session.
      EXPECT_FALSE(int21(m, {.ax = 0x5A00, .cx = 0, .dx = 0, .ds = data}).carry());
      // The exception leaves the program's body directly, so the program does not reach an end
      // through function 4Ch.
      throw pc::MachineFault("FAULTS stops the machine");
    });
  });
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::string keys;
    int status;
  };
  // Each case ends the session by a different way, and the status proves that it was the intended
  // one: without that, a COPY that failed early would also leave no temporary file.
  const Case cases[] = {
      {"the key script ends inside COPY CON",
       {},
       "COPY CON NEW.TXT{enter}typed{enter}",
       front::kStatusScriptUsedUp},
      {"a machine fault", {"FAULTS"}, "", front::kStatusMachineFault},
      {"a temporary made and EXIT", {"FAULTS2"}, "", 0},
  };
  // Registering after the table is early enough, for the table holds the program's name only as
  // text and the sessions start in the loop below.
  programs.add("FAULTS2", 0x40, [] {
    return std::make_unique<pc::dos_testing::TestProgram>([](pc::Process& p) {
      pc::Machine& m = p.machine();
      const uint16_t data = p.data_segment();
      m.write8(data, 0, 0);
      EXPECT_FALSE(int21(m, {.ax = 0x5A00, .cx = 0, .dx = 0, .ds = data}).carry());
      // 5Ah appends the new name to the path it was given. Without this reset the second call
      // would take the first file's name as its directory.
      m.write8(data, 0, 0);  // the name went there
      EXPECT_FALSE(int21(m, {.ax = 0x5A00, .cx = 0, .dx = 0, .ds = data}).carry());
      int21(m, {.ax = 0x4C00});
    });
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::dos_testing::ScratchDir folder;
    std::ofstream(folder.path() / "A.TXT") << "alpha";
    o.drive = folder.path();
    o.commands = c.commands;
    // EXIT is typed only where a normal end is expected. In the COPY CON case it would become
    // another line of the file instead of letting the script run out.
    o.keys = c.keys + (c.status == 0 ? "EXIT{enter}" : "");
    EXPECT_EQ(run(), c.status) << err.str();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder.path())) left.push_back(e.path().filename().string());
    // The list has neither a temporary nor NEW.TXT: a COPY CON cut short does not leave its target
    // behind either.
    EXPECT_EQ(left, std::vector<std::string>{"A.TXT"});
  }
}

TEST(PromptOptions, DashCIsRepeatableAndTheProgramOptional) {
  const auto r =
      front::parse_options({"qimpc", "-c", "QIMGRAB", "--headless", "-c", "DIR *.QIM", "QIMVIEW", "x"});
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_EQ(r.options->commands, (std::vector<std::string>{"QIMGRAB", "DIR *.QIM"}));
  EXPECT_EQ(r.options->program, "QIMVIEW");
  EXPECT_EQ(r.options->args, std::vector<std::string>{"x"});
  const auto prompt = front::parse_options({"qimpc", "--headless"});
  ASSERT_TRUE(prompt.options) << prompt.message;
  EXPECT_EQ(prompt.options->program, "");
  // A -c without a value, a line of 128 characters, one more than the prompt's 127, and a line
  // with a line break in it are refused. Only the first element names its type; the list takes its
  // element type from it and the other braces are converted.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"qimpc", "-c"},
                                              {"qimpc", "-c", std::string(128, 'x')},
                                              {"qimpc", "-c", "a\nb"}}) {
    const auto b = front::parse_options(bad);
    EXPECT_FALSE(b.options);
    EXPECT_EQ(b.status, 2) << b.message;
  }
  const auto help = front::parse_options({"qimpc", "--help"});
  EXPECT_NE(help.message.find("-c COMMAND"), std::string::npos);
  EXPECT_NE(help.message.find("MEM"), std::string::npos);
}

// At the prompt DOS waits in buffered input: a resident program's idle handler is called with InDOS set,
// and the timer ticks of a pause in the typing come in while InDOS is set too.
TEST(ShellPrompt, WaitsInsideDosWithTheIdleInterrupt) {
  ShellSession s;
  std::vector<uint8_t> indos_at_idle;
  std::vector<uint8_t> indos_at_tick;
  // The hooks are set from a check because the machine exists only once run() has booted it, and
  // because the waiting of interest starts at the first prompt. The handlers are called long after
  // this lambda has returned, so the old vectors and `indos` are captured by value.
  s.at_snap["hook"] = [&] {
    pc::Machine& m = s.pc->m;
    auto indos = [&m] { return m.ram()[pc::FarPtr{pc::dosdata::kSegment, pc::dosdata::kInDos}.linear()]; };
    const pc::FarPtr old28 = m.vector(0x28);
    m.set_vector(0x28, m.add_rom_callback("test INT 28h", [&, old28, indos](Regs&) {
      indos_at_idle.push_back(indos());
      // Jumping on to the old handler leaves the chain intact, so the machine behaves as it would
      // without the hook.
      return m.jump(old28);
    }));
    const pc::FarPtr old08 = m.vector(0x08);
    m.set_vector(0x08, m.add_rom_callback("test INT 08h", [&, old08, indos](Regs&) {
      indos_at_tick.push_back(indos());
      return m.jump(old08);
    }));
  };
  // The pause splits the word VER, so the second passes in the middle of a line, while DOS's
  // buffered input is waiting for the next key.
  EXPECT_EQ(s.run("{snap:hook}V{wait:1}ER{enter}EXIT{enter}"), 0);
  EXPECT_GE(indos_at_idle.size(), 7u) << "an idle call before each look at the keyboard";
  // Counting the ones and comparing with the size means that every recorded value was exactly 1:
  // DOS was entered once at each idle call, neither left nor entered twice.
  EXPECT_EQ(std::count(indos_at_idle.begin(), indos_at_idle.end(), 1),
            static_cast<long>(indos_at_idle.size()));
  // The PC's timer ticks about 18.2 times a second, so a wait of one second holds at least 17
  // ticks wherever in a tick it starts.
  EXPECT_GE(indos_at_tick.size(), 17u) << "a second of ticks while the prompt waited";
  EXPECT_EQ(std::count(indos_at_tick.begin(), indos_at_tick.end(), 1),
            static_cast<long>(indos_at_tick.size()));
}

TEST(ShellNested, ASecondShellIsAChildWithItsOwnBlocksAndExitReturnsToTheFirst) {
  ShellSession s;
  // The first EXIT ends the inner shell and the second the outer one. The MEM between them runs in
  // the outer shell again.
  EXPECT_EQ(s.run("COMMAND{enter}MEM{enter}EXIT{enter}MEM{enter}EXIT{enter}"), 0);
  const std::vector<std::string> mem = mem_replies(s.transcript());
  ASSERT_EQ(mem.size(), 2u) << s.transcript();
  const std::string& header = kMemHeader;
  // The inner shell is loaded like any program, its environment of 64 bytes first and its program
  // block behind it, while the first shell has them the other way round. The free block follows at
  // 0178h + 50h + 1 = 01C9h, and its 9E37h paragraphs end at A000h as before.
  EXPECT_EQ(mem[0], header +
                        "0101h           1,280  COMMAND   program\n"
                        "0152h             512  COMMAND   environment\n"
                        "0173h              64  COMMAND   environment\n"
                        "0178h           1,280  COMMAND   program\n"
                        "01C9h         648,048            free\n"
                        "\n"
                        "     648,048 bytes free\n"
                        "     648,048 bytes in the largest free block\n\n");
  // The free block starts at 0173h with its full size again, so both blocks of the inner shell
  // were released.
  EXPECT_NE(mem[1].find("0173h         649,424            free\n"), std::string::npos) << mem[1];
}

TEST_F(PromptSession, AProgramThatCannotStartAtThePromptIsAUsageError) {
  // 9F00h paragraphs are more than the 9E8Dh that the arena has free beside the shell, so the load
  // fails before the empty body could run.
  programs.add("HUGE", 0x9F00,
               [] { return std::make_unique<pc::dos_testing::TestProgram>([](pc::Process&) {}); });
  o.commands = {"VER"};
  o.program = "HUGE";
  // The prompt reports the failure like any other and would go on, but the session was asked for
  // this program, so it ends with the usage status and a message on the error stream.
  EXPECT_EQ(run(), front::kStatusUsage);
  EXPECT_NE(transcript().find("C:\\>HUGE\nProgram too big to fit in memory\n"), std::string::npos)
      << transcript();
  EXPECT_NE(err.str().find("could not start HUGE"), std::string::npos) << err.str();
}

// ---- COPY never destroys a source ----------------------------------------------------------------------

// The files of the COPY cases: a note at the root and another in PICS, a file with a second host name (a
// hard link) beside it and one in PICS.
void copy_files(ShellSession& s) {
  // A.TXT, LINK.TXT and PICS/A.TXT are three names for one host file, so writing through any of
  // them changes the others. PICS is stamped last because making entries in a directory updates
  // its time.
  s.put_file("NOTE.TXT", "root note\r\n");
  s.put_file("PICS/NOTE.TXT", "pics note\r\n");
  s.put_file("A.TXT", "alpha\r\n");
  fs::create_hard_link(s.host_path("A.TXT"), s.host_path("LINK.TXT"));
  fs::create_hard_link(s.host_path("A.TXT"), s.host_path("PICS/A.TXT"));
  s.stamp("PICS");
}

// Every host file under the drive with its contents.
std::map<std::string, std::string> tree(const ShellSession& s) {
  // Two of these maps compared show a changed, missing or additional file anywhere below the root,
  // a leftover temporary included. Directories are marked "<dir>" and names use '/'. File times
  // are not part of it.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(s.dir.path())) {
    const std::string name = fs::relative(e.path(), s.dir.path()).generic_string();
    out[name] = e.is_directory() ? "<dir>" : s.file(name);
  }
  return out;
}

struct OntoItself {
  const char* name;
  std::string keys;  // the lines before EXIT; the last is the COPY
};

void PrintTo(const OntoItself& c, std::ostream* os) {
  *os << c.name;
}

class CopyOntoItself : public ::testing::TestWithParam<OntoItself> {};

// The same file in any spelling, as DOS resolves it (60h) or as the host keeps it (one file, two names).
TEST_P(CopyOntoItself, IsRefusedAndChangesNothing) {
  ShellSession s;
  copy_files(s);
  // The state is taken before the machine boots, so anything the whole session left on the drive
  // counts as a change.
  const std::map<std::string, std::string> before = tree(s);
  EXPECT_EQ(s.run(GetParam().keys + "EXIT{enter}"), 0) << s.transcript();
  // Only the refusal is looked for, not the full transcript, because some cases change the
  // directory first and so have other lines and another prompt.
  EXPECT_NE(s.transcript().find("File cannot be copied onto itself\n        0 file(s) copied\n"),
            std::string::npos)
      << s.transcript();
  EXPECT_EQ(tree(s), before);
}

// The spellings that DOS can resolve all lead to one full name: ".." at the root stays at the
// root, a missing target is the current directory, and NOTE.TXTXYZ is cut to NOTE.TXT. The hard
// link cases have different DOS names and can be recognised only by the host file behind them.
// LINK.* matches the single file LINK.TXT, which is A.TXT under another name.
const OntoItself kOntoItself[] = {
    {"DirectoryWithATrailingDot", "COPY PICS\\NOTE.TXT PICS.{enter}"},
    {"DirectoryWithoutItsBackslash", "COPY PICS\\NOTE.TXT PICS{enter}"},
    {"DirectoryWithItsBackslash", "COPY PICS\\NOTE.TXT PICS\\{enter}"},
    {"DotDotAndATrailingDot", "CD PICS{enter}COPY NOTE.TXT ..\\PICS.{enter}"},
    {"DotDotFromTheRoot", "COPY PICS\\NOTE.TXT ..\\PICS.{enter}"},
    {"SourceDirectoryWithATrailingDot", "COPY PICS.\\*.* PICS{enter}"},
    {"DirectoryOntoItself", "COPY PICS PICS.{enter}"},
    {"DotBackslash", "COPY .\\NOTE.TXT NOTE.TXT{enter}"},
    {"TheCurrentDirectory", "COPY NOTE.TXT .{enter}"},
    {"NoTarget", "COPY NOTE.TXT{enter}"},
    {"Case", "COPY pics\\note.txt PICS\\NOTE.TXT{enter}"},
    {"NameWithATrailingDot", "COPY NOTE.TXT NOTE.TXT.{enter}"},
    {"DriveAndRoot", "COPY NOTE.TXT C:\\NOTE.TXT{enter}"},
    {"DriveOnly", "COPY C:NOTE.TXT C:{enter}"},
    {"IntoASubdirectoryAndBack", "COPY NOTE.TXT PICS\\..\\NOTE.TXT{enter}"},
    {"ALongNameCutToTheSame", "COPY NOTE.TXT NOTE.TXTXYZ{enter}"},
    {"HardLink", "COPY A.TXT LINK.TXT{enter}"},
    {"HardLinkInADirectory", "COPY A.TXT PICS{enter}"},
    {"JoinOfTheTargetAlone", "COPY LINK.* A.TXT{enter}"},
};

INSTANTIATE_TEST_SUITE_P(Shell, CopyOntoItself, ::testing::ValuesIn(kOntoItself),
                         [](const auto& info) { return std::string(info.param.name); });

// DOS cuts a join's target before it reads its sources: a later source that is the target would be
// lost, and DOS refuses it; the first one is read before anything is written, so the others are added.
TEST(ShellCopy, AJoinIntoALaterSourceIsRefusedAndIntoTheFirstAddsToIt) {
  ShellSession s;
  s.put_file("A.TXT", "alpha\r\n");
  s.put_file("B.TXT", "bravo\r\n");
  s.put_file("C.TXT", "charlie\r\n");
  // *.TXT gives A, B and C in this order. B.TXT as the target is the second source and is refused
  // before anything is written; A.TXT is the first and is accepted. The second COPY can use all
  // three files only because the first one left them untouched.
  EXPECT_EQ(s.run("COPY *.TXT B.TXT{enter}COPY *.TXT A.TXT{enter}EXIT{enter}"), 0);
  EXPECT_EQ(s.transcript(),
            "C:\\>COPY *.TXT B.TXT\nContent of destination lost before copy\n        0 file(s) copied\n\n"
            "C:\\>COPY *.TXT A.TXT\nA.TXT\nB.TXT\nC.TXT\n        1 file(s) copied\n\nC:\\>EXIT\n");
  EXPECT_EQ(s.file("B.TXT"), "bravo\r\n");
  // 7 + 7 + 9 bytes of text and the Ctrl+Z that closes a join make 24.
  EXPECT_EQ(s.file("A.TXT"), "alpha\r\nbravo\r\ncharlie\r\n\x1A");
  EXPECT_EQ(s.host_names(), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"})) << "no temporary is left";
}

TEST(ShellCopy, AJoinIntoAHardLinkOfASourceKeepsTheSource) {
  ShellSession s;
  s.put_file("A.TXT", "alpha\r\n");
  s.put_file("C.TXT", "charlie\r\n");
  fs::create_hard_link(s.host_path("A.TXT"), s.host_path("B.TXT"));
  // B.TXT is itself the second source found by the pattern and shares its host file with A.TXT.
  // Cutting it for the join would have emptied both names, so both are checked afterwards.
  EXPECT_EQ(s.run("COPY *.TXT B.TXT{enter}EXIT{enter}"), 0) << s.transcript();
  EXPECT_NE(s.transcript().find("Content of destination lost before copy"), std::string::npos)
      << s.transcript();
  EXPECT_EQ(s.file("B.TXT"), "alpha\r\n");
  EXPECT_EQ(s.file("A.TXT"), "alpha\r\n");
}

// One COPY line and its effect. `changed` lists only the differences from the starting tree, so an
// empty map states that the command altered nothing. Since "" means removed, a case cannot use it
// to expect an empty file.
struct JoinCase {
  const char* name;
  std::string line;                            // typed at the prompt
  std::string reply;                           // what the prompt answers before the next prompt
  std::map<std::string, std::string> changed;  // host files made or changed ("" for one removed)
};

void PrintTo(const JoinCase& c, std::ostream* os) {
  *os << c.name;
}

class CopyJoins : public ::testing::TestWithParam<JoinCase> {};

// Sources joined with '+' in order, and the text and binary modes as DOS takes them: A.TXT has text
// after a Ctrl+Z, which a text read leaves out.
TEST_P(CopyJoins, JoinInOrderWithTheModesDosGives) {
  const JoinCase& c = GetParam();
  ShellSession s;
  // The escape \x1A ends at the 't', which is no hex digit; text starting with a letter from a to
  // f would be read as part of the number. "tail" shows in a result only if A.TXT was read in
  // binary mode.
  s.put_file("A.TXT", "alpha\r\n\x1Atail");
  s.put_file("B.TXT", "bravo\r\n");
  fs::create_directory(s.host_path("PICS"));
  std::map<std::string, std::string> want = tree(s);
  EXPECT_EQ(s.run(c.line + "{enter}EXIT{enter}"), 0);
  EXPECT_EQ(s.transcript(), "C:\\>" + c.line + "\n" + c.reply + "\nC:\\>EXIT\n");
  // The expected tree is the starting one with the case's differences applied, so files that a
  // case does not mention must still be there unchanged.
  for (const auto& [name, bytes] : c.changed) {
    if (bytes.empty()) {
      want.erase(name);
    } else {
      want[name] = bytes;
    }
  }
  EXPECT_EQ(tree(s), want);
}

// A join lists each source as it is read but counts the one file it writes. These two strings
// stand before the table because objects of one file are constructed in order, and the table
// copies them.
const std::string kJoined = "A.TXT\nB.TXT\n        1 file(s) copied\n";
const std::string kRefused = "        0 file(s) copied\n";
// A switch before the first name holds for all the files; one after a name holds from that file
// on. A source read as text stops at its Ctrl+Z, and a text target gets one at its end. So
// "A.TXT+B.TXT /B C.TXT" cuts A.TXT at its Ctrl+Z but writes none, as the /B reaches the target
// too. Without switches a join is text and the copy of a single file binary.
const JoinCase kJoins[] = {
    {"Plus", "COPY A.TXT+B.TXT C.TXT", kJoined, {{"C.TXT", "alpha\r\nbravo\r\n\x1A"}}},
    {"PlusBetweenBlanks", "COPY A.TXT + B.TXT C.TXT", kJoined, {{"C.TXT", "alpha\r\nbravo\r\n\x1A"}}},
    {"BinaryFirstForAll", "COPY /B A.TXT+B.TXT C.TXT", kJoined, {{"C.TXT", "alpha\r\n\x1Atailbravo\r\n"}}},
    {"BinaryAfterTheFirstSource",
     "COPY A.TXT/B+B.TXT C.TXT",
     kJoined,
     {{"C.TXT", "alpha\r\n\x1Atailbravo\r\n"}}},
    {"BinaryAfterTheSecondSource", "COPY A.TXT+B.TXT /B C.TXT", kJoined, {{"C.TXT", "alpha\r\nbravo\r\n"}}},
    {"BinaryTarget", "COPY A.TXT+B.TXT C.TXT /B", kJoined, {{"C.TXT", "alpha\r\nbravo\r\n"}}},
    {"BinarySourcesTextTarget",
     "COPY /B A.TXT+B.TXT C.TXT /A",
     kJoined,
     {{"C.TXT", "alpha\r\n\x1Atailbravo\r\n\x1A"}}},
    {"IntoTheFirstSource", "COPY A.TXT+B.TXT A.TXT", kJoined, {{"A.TXT", "alpha\r\nbravo\r\n\x1A"}}},
    {"IntoTheFirstSourceWithoutATarget", "COPY A.TXT+B.TXT", kJoined, {{"A.TXT", "alpha\r\nbravo\r\n\x1A"}}},
    {"IntoADirectory", "COPY A.TXT+B.TXT PICS", kJoined, {{"PICS/A.TXT", "alpha\r\nbravo\r\n\x1A"}}},
    {"IntoALaterSource",
     "COPY A.TXT+B.TXT B.TXT",
     "Content of destination lost before copy\n" + kRefused,
     {}},
    {"IntoALaterSourceInAnotherSpelling",
     "COPY A.TXT+b.txt .\\B.TXT",
     "Content of destination lost before copy\n" + kRefused,
     {}},
    {"ASourceThatIsNot", "COPY A.TXT+NOSUCH.TXT C.TXT", "File not found\n" + kRefused, {}},
    {"OneFileIsBinary", "COPY A.TXT D.TXT", "        1 file(s) copied\n", {{"D.TXT", "alpha\r\n\x1Atail"}}},
    {"OneFileAsText", "COPY A.TXT /A D.TXT", "        1 file(s) copied\n", {{"D.TXT", "alpha\r\n\x1A"}}},
    {"OneFileToATextTarget",
     "COPY A.TXT D.TXT /A",
     "        1 file(s) copied\n",
     {{"D.TXT", "alpha\r\n\x1Atail\x1A"}}},
    {"OneFileAsTextToABinaryTarget",
     "COPY /A A.TXT D.TXT /B",
     "        1 file(s) copied\n",
     {{"D.TXT", "alpha\r\n"}}},
    {"AnUnknownSwitch", "COPY A.TXT+B.TXT C.TXT /X", "Invalid switch - /X\n", {}},
};

INSTANTIATE_TEST_SUITE_P(Shell, CopyJoins, ::testing::ValuesIn(kJoins),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy goes to a temporary name beside the target: a source that cannot be read whole leaves the
// target as it was and no temporary behind.
TEST(ShellCopy, AFailedCopyLeavesTheTargetAsItWas) {
  ShellSession s;
  s.put_file("A.TXT", "alpha\r\n");
  // The existing target is the file that is made read-only, so the copy has to fail although its
  // source can be read.
  s.put_file("OLD.TXT", "old\r\n");
  ::chmod(s.host_path("OLD.TXT").c_str(), 0444);
  s.put_file("PICS/KEEP.TXT", "keep\r\n");
  EXPECT_EQ(s.run("COPY A.TXT OLD.TXT{enter}EXIT{enter}"), 0);
  EXPECT_EQ(s.transcript(),
            "C:\\>COPY A.TXT OLD.TXT\nAccess denied\n        0 file(s) copied\n\nC:\\>EXIT\n");
  EXPECT_EQ(s.file("OLD.TXT"), "old\r\n");
  // Only the root is listed: a temporary beside OLD.TXT would be a fourth name here.
  EXPECT_EQ(s.host_names(), (std::vector<std::string>{"A.TXT", "OLD.TXT", "PICS"}));
}

TEST(ShellCopy, FromTheConsoleUntilCtrlZAndToTheDevices) {
  ShellSession s;
  s.put_file("A.TXT", "alpha\r\n");
  // The console is read line by line, so Ctrl+Z and F6 take effect only with the Enter after them.
  // F6 puts the same Ctrl+Z into the line, and what stands before it is still copied: F6.TXT gets
  // the four bytes "more" without a line end. The Ctrl+Z itself is not stored in either file.
  EXPECT_EQ(s.run("COPY CON NEW.TXT{enter}first line{enter}second{enter}{ctrl+z}{enter}"
                  "COPY CON F6.TXT{enter}more{f6}{enter}"
                  "COPY A.TXT CON{enter}COPY A.TXT NUL{enter}COPY NUL EMPTY.TXT{enter}EXIT{enter}"),
            0);
  EXPECT_EQ(s.transcript(),
            "C:\\>COPY CON NEW.TXT\nfirst line\nsecond\n^Z\n        1 file(s) copied\n\n"
            "C:\\>COPY CON F6.TXT\nmore^Z\n        1 file(s) copied\n\n"
            "C:\\>COPY A.TXT CON\nalpha\n        1 file(s) copied\n\n"
            "C:\\>COPY A.TXT NUL\n        1 file(s) copied\n\n"
            "C:\\>COPY NUL EMPTY.TXT\n        1 file(s) copied\n\nC:\\>EXIT\n");
  EXPECT_EQ(s.file("NEW.TXT"), "first line\r\nsecond\r\n");
  EXPECT_EQ(s.file("F6.TXT"), "more");
  EXPECT_EQ(s.file("EMPTY.TXT"), "");
  EXPECT_EQ(s.host_names(), (std::vector<std::string>{"A.TXT", "EMPTY.TXT", "F6.TXT", "NEW.TXT"}));
}

// Twins: host names equal but for case, which DOS sees as one. Every command reaches the one DOS sees
// (the first in byte order) and the others keep their names and contents.
struct Twins {
  const char* name;
  std::vector<std::string> twins;  // each holds its own name
  std::string seen;
};

void PrintTo(const Twins& c, std::ostream* os) {
  *os << c.name;
}

class CopyOntoTwins : public ::testing::TestWithParam<Twins> {};

TEST_P(CopyOntoTwins, ReplacesTheOneDosSeesAndNoOther) {
  const Twins& c = GetParam();
  ShellSession s;
  s.put_file("A.TXT", "alpha\r\n");
  // Each twin holds its own spelling as its contents, so the tree afterwards tells which of them
  // was written. The host's file system has to tell upper from lower case, or the names would be
  // one file.
  for (const std::string& t : c.twins) s.put_file(t, t);
  EXPECT_EQ(s.run("COPY A.TXT B.TXT{enter}TYPE b.txt{enter}DIR B.TXT{enter}EXIT{enter}"), 0);
  const std::string shown = s.transcript();
  EXPECT_NE(shown.find("C:\\>COPY A.TXT B.TXT\n        1 file(s) copied\n\nC:\\>TYPE b.txt\nalpha\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("B        TXT         7 "), std::string::npos)
      << "DIR shows the new file once: " << shown;
  EXPECT_NE(shown.find("        1 file(s)              7 bytes"), std::string::npos) << shown;
  // Only the seen twin gets the new 7 bytes, and it keeps its own spelling: for "B.txt" the file
  // is not renamed to B.TXT.
  std::map<std::string, std::string> want{{"A.TXT", "alpha\r\n"}};
  for (const std::string& t : c.twins) want[t] = t == c.seen ? "alpha\r\n" : t;
  EXPECT_EQ(tree(s), want) << "the other twins untouched and no temporary left";
  // The second run goes on with the same machine and directory, so DEL meets the state that COPY
  // left.
  EXPECT_EQ(s.run("DEL B.TXT{enter}EXIT{enter}"), 0);
  want.erase(c.seen);
  EXPECT_EQ(tree(s), want) << "DEL removes the one DOS sees";
}

// Capital letters come before small ones in byte order: 'B' is 42h and 'b' is 62h. So B.TXT wins
// wherever it is present, and in the last case B.txt comes before both names that start with 'b'.
const Twins kTwins[] = {
    {"Two", {"B.TXT", "b.txt"}, "B.TXT"},
    {"Three", {"b.txt", "B.TXT", "b.TXT"}, "B.TXT"},
    {"ThreeWithoutTheUpperCaseSpelling", {"b.txt", "B.txt", "b.Txt"}, "B.txt"},
};

INSTANTIATE_TEST_SUITE_P(Shell, CopyOntoTwins, ::testing::ValuesIn(kTwins),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- paths past DOS's limits ----------------------------------------------------------------------------

// ".\" n times: a long spelling of the current directory.
std::string dots(int n) {
  // The result has 2n characters and ends in a backslash, so a name can follow directly: dots(2)
  // is ".\.\".
  std::string s;
  for (int i = 0; i < n; ++i) s += ".\\";
  return s;
}
// Seven directories of eight characters: 62 characters, the deepest directory that DOS takes.
const std::string kDeep = "DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR";
// The same seven directories with the host's separator, for the calls that go to the file system
// and not through DOS.
const std::string kDeepOnTheHost = "DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR";

// The two names differ by one character, so a path that lost its last one would hit the other
// file. With dots(58) in front, ABCDEFGH.TXT ends at 116 + 12 = 128 characters; cut to 127 it
// would name ABCDEFGH.TX.
void long_path_files(ShellSession& s) {
  s.put_file("ABCDEFGH.TXT", "txt");
  s.put_file("ABCDEFGH.TX", "tx");
  s.put_file("P/KEEP", "keep");
  fs::create_directories(s.host_path(kDeepOnTheHost));
}

struct LongPath {
  const char* name;
  std::string line;   // typed at the prompt
  std::string reply;  // what the prompt answers before the next prompt
  std::function<void(ShellSession&)> check;
};

void PrintTo(const LongPath& c, std::ostream* os) {
  *os << c.name;
}

class LongPaths : public ::testing::TestWithParam<LongPath> {};

// A name that DOS takes is never cut to another name when the prompt builds it from a directory and a
// found name; a name past DOS's limits is refused with the command's message and changes nothing.
TEST_P(LongPaths, AreTakenWholeOrRefused) {
  const LongPath& c = GetParam();
  // A longer line could not be typed whole, and the case would then test something else. The REN
  // case is exactly at the limit: 4 + 116 + 7 = 127.
  ASSERT_LE(c.line.size(), 127u) << "a line at the prompt is 127 characters at most";
  ShellSession s;
  long_path_files(s);
  EXPECT_EQ(s.run(c.line + "{enter}EXIT{enter}"), 0) << s.transcript();
  EXPECT_EQ(scrub_free_bytes(s.transcript()), "C:\\>" + c.line + "\n" + c.reply + "\nC:\\>EXIT\n");
  // The check is called without asking whether it is set, so every case has to supply one.
  c.check(s);
}

// Compares with what long_path_files made. The deepest directory must still be empty, which
// catches an X created there under a shortened path.
void unchanged(ShellSession& s) {
  EXPECT_EQ(s.host_names(), (std::vector<std::string>{"ABCDEFGH.TX", "ABCDEFGH.TXT", "DIRECTOR", "P"}));
  EXPECT_EQ(s.file("ABCDEFGH.TXT"), "txt");
  EXPECT_EQ(s.file("ABCDEFGH.TX"), "tx");
  EXPECT_EQ(s.host_names("P"), std::vector<std::string>{"KEEP"});
  EXPECT_TRUE(fs::is_empty(s.host_path(kDeepOnTheHost)));
}

// The first four cases put found names behind a long directory and must reach exactly the files
// meant. The others go one level below the deepest directory DOS takes, and each command answers
// with its own usual error.
const LongPath kLongPaths[] = {
    {"DelFoundNamesInALongDirectory", "DEL " + dots(58) + "*.TXT", "",
     [](ShellSession& s) {
       EXPECT_EQ(s.host_names(), (std::vector<std::string>{"ABCDEFGH.TX", "DIRECTOR", "P"}));
     }},
    {"CopyFoundNamesFromALongDirectory", "COPY " + dots(58) + "*.* P",
     dots(58) + "ABCDEFGH.TX\n" + dots(58) + "ABCDEFGH.TXT\n        2 file(s) copied\n",
     [](ShellSession& s) {
       EXPECT_EQ(s.host_names("P"), (std::vector<std::string>{"ABCDEFGH.TX", "ABCDEFGH.TXT", "KEEP"}));
       EXPECT_EQ(s.file("P/ABCDEFGH.TXT"), "txt");
     }},
    {"CopyFoundNamesIntoALongDirectory", "COPY *.TXT P\\" + dots(57),
     "ABCDEFGH.TXT\n        1 file(s) copied\n",
     [](ShellSession& s) {
       EXPECT_EQ(s.host_names("P"), (std::vector<std::string>{"ABCDEFGH.TXT", "KEEP"}));
       EXPECT_EQ(s.file("P/ABCDEFGH.TXT"), "txt");
     }},
    {"RenFoundNamesInALongDirectory", "REN " + dots(58) + "*.TXT Q", "",
     [](ShellSession& s) {
       EXPECT_EQ(s.host_names(), (std::vector<std::string>{"ABCDEFGH.TX", "DIRECTOR", "P", "Q"}));
       EXPECT_EQ(s.file("Q"), "txt");
     }},
    {"CdPastTheLimit", "CD " + kDeep + "\\X", "Invalid directory\n", unchanged},
    {"MdPastTheLimit", "MD " + kDeep + "\\X", "Unable to create directory\n", unchanged},
    {"RdPastTheLimit", "RD " + kDeep + "\\X", "Invalid path, not directory,\nor directory not empty\n",
     unchanged},
    {"DirPastTheLimit", "DIR " + kDeep + "\\X\\*.*",
     "\n Volume in drive C has no label\n Directory of " + kDeep + "\\X\\\n\nFile not found\n", unchanged},
    {"DelPastTheLimit", "DEL " + kDeep + "\\X\\A.TXT", "File not found\n", unchanged},
    {"RenPastTheLimit", "REN " + kDeep + "\\X\\A.TXT B.TXT", "Duplicate file name or file not found\n",
     unchanged},
    {"TypePastTheLimit", "TYPE " + kDeep + "\\X\\A.TXT", "File not found\n", unchanged},
    {"CopyFromPastTheLimit", "COPY " + kDeep + "\\X\\A.TXT P", "File not found\n        0 file(s) copied\n",
     unchanged},
    {"CopyToPastTheLimit", "COPY ABCDEFGH.TXT " + kDeep + "\\X\\A.TXT",
     "File creation error\n        0 file(s) copied\n", unchanged},
};

INSTANTIATE_TEST_SUITE_P(Shell, LongPaths, ::testing::ValuesIn(kLongPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// EXEC takes a program's name whole or not at all: a name longer than DOS takes would, cut to 128
// characters, name another program (here ...\ARGS.BAT, no program, cut to ...\ARGS).
TEST(ShellExec, ANameLongerThanDosTakesIsRefusedNotCut) {
  ShellSession s;
  int ran = 0;
  s.add_program("ARGS", 0x40, [&](pc::Process&) { ++ran; });
  std::vector<std::pair<bool, uint16_t>> results;  // carry and AX of each EXEC
  s.add_program("LAUNCH", 0x80, [&](pc::Process& p) {
    pc::Machine& m = p.machine();
    const uint16_t data = p.data_segment();
    // Function 4B00h takes its parameters from ES:BX, here offset 0: a zero word for the
    // environment, which hands on the caller's, then far pointers to the command tail and to two
    // FCBs. The tail at 80h is a length byte of 0 and a carriage return.
    m.write8(data, 0x0080, 0);  // an empty command tail
    m.write8(data, 0x0081, '\r');
    m.write16(data, 0x0000, 0);
    m.write_far(data, 0x0002, {data, 0x0080});
    m.write_far(data, 0x0006, {data, 0x0090});
    m.write_far(data, 0x000A, {data, 0x0090});
    // The first name has 122 + 4 = 126 characters. The second has 124 + 8 = 132, and its first 128
    // would be 124 characters of ".\" and then "ARGS", the name of a program that exists.
    for (const std::string& name : {dots(61) + "ARGS", dots(62) + "ARGS.BAT"}) {
      m.write_block(data, 0x0100, std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
      m.write8(data, static_cast<uint16_t>(0x0100 + name.size()), 0);
      const Regs r = int21(m, {.ax = 0x4B00, .bx = 0x0000, .dx = 0x0100, .ds = data, .es = data});
      // AX is an error code only when carry is set, so its value is checked just for the second
      // call.
      results.emplace_back(r.carry(), r.ax);
    }
  });
  EXPECT_EQ(s.run("LAUNCH{enter}EXIT{enter}"), 0) << s.transcript();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].first) << "126 characters: DOS takes them";
  EXPECT_EQ(ran, 1) << "only the name that fits ran";
  EXPECT_TRUE(results[1].first);
  EXPECT_EQ(results[1].second, 0x03) << "path not found, as for every name past DOS's limit";
}

// A drive other than C: is no drive of this machine, in every command that takes a path.
TEST(ShellDrives, AnotherDriveIsRefusedAsInvalid) {
  ShellSession s;
  s.put_file("A.TXT", "alpha\r\n");
  // COPY adds its count line to the message, while the other commands give the message alone. The
  // last D: tries to change the current drive, and the prompt stays at C:\.
  EXPECT_EQ(s.run("DIR D:{enter}COPY A.TXT D:A.TXT{enter}COPY D:A.TXT{enter}DEL D:A.TXT{enter}"
                  "REN D:A.TXT B.TXT{enter}TYPE d:a.txt{enter}CD D:\\{enter}MD D:\\X{enter}RD D:\\X{enter}"
                  "D:{enter}EXIT{enter}"),
            0);
  EXPECT_EQ(s.transcript(),
            "C:\\>DIR D:\nInvalid drive\n\n"
            "C:\\>COPY A.TXT D:A.TXT\nInvalid drive\n        0 file(s) copied\n\n"
            "C:\\>COPY D:A.TXT\nInvalid drive\n        0 file(s) copied\n\n"
            "C:\\>DEL D:A.TXT\nInvalid drive\n\n"
            "C:\\>REN D:A.TXT B.TXT\nInvalid drive\n\n"
            "C:\\>TYPE d:a.txt\nInvalid drive\n\n"
            "C:\\>CD D:\\\nInvalid drive\n\n"
            "C:\\>MD D:\\X\nInvalid drive\n\n"
            "C:\\>RD D:\\X\nInvalid drive\n\n"
            "C:\\>D:\nInvalid drive\n\nC:\\>EXIT\n");
  EXPECT_EQ(s.host_names(), std::vector<std::string>{"A.TXT"});
}

// A program that reads the keyboard through DOS (08h) sees every key of the enhanced keyboard, each key
// without a character as 0 and then its scan code, and DOS's line editor at the prompt skips them.
TEST(ShellKeys, DosCharacterInputReadsTheEnhancedKeys) {
  ShellSession s;
  std::vector<uint8_t> read;
  s.add_program("KEYS", 0x40, [&](pc::Process& p) {
    // Each call of function 08h returns one byte, so a key without a character takes two passes: 0
    // first and then its scan code. F11, Ctrl+Up and F12 give six bytes, and the 'x' that ends the
    // loop is the seventh.
    for (uint8_t c = 0; c != 'x';) {
      c = int21(p.machine(), {.ax = 0x0800}).al();
      read.push_back(c);
    }
  });
  // The keys up to the 'x' are read by the program. The F11 and F12 around VER reach the prompt's
  // line editor, and the command still arrives as plain "VER".
  EXPECT_EQ(s.run("KEYS{enter}{f11}{ctrl+up}{f12}x{f11}VER{f12}{enter}EXIT{enter}"), 0);
  EXPECT_EQ(read, (std::vector<uint8_t>{0, 0x85, 0, 0x8D, 0, 0x86, 'x'}));
  EXPECT_NE(s.transcript().find("C:\\>VER\n"), std::string::npos) << s.transcript();
}

}  // namespace
}  // namespace qim::test
