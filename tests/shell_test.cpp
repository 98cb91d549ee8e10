// COMMAND at the prompt: transcripts of the internal commands and their errors, programs started with a
// command tail, and the arena seen through MEM before, during and after a resident program.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "front/options.h"
#include "front/session.h"
#include "tests/shell_fixture.h"

namespace qim::test {
namespace {

using pc::Regs;
using pc::dos_testing::int21;

// The free bytes of the drive are the host's: a transcript shows them as N.
std::string scrub_free_bytes(const std::string& s) {
  // The pattern also takes the spaces before the number, since the padding changes with its width:
  // "   52,428,800 bytes free" becomes "<free> bytes free". The totals line, such as "4 file(s)
  // 1,249 bytes", has no " free" after it and stays as it is, so the file sizes are still compared
  // exactly.
  return std::regex_replace(s, std::regex(" *[0-9,]+ bytes free"), "<free> bytes free");
}

// One row of the table below. An empty setup or check, written {}, means there is nothing to
// prepare or to look at afterwards.
struct CommandCase {
  const char* name;
  std::function<void(ShellSession&)> setup;
  // Must finish with {enter}: EXIT is appended directly, so without it the word would run on into
  // the last command typed.
  std::string keys;        // the lines typed; EXIT follows
  // Ends with the prompt itself, "C:\\>", because the test adds "EXIT\n" right behind it. Lines
  // are separated by a plain \n, even where the files typed out hold \r\n.
  std::string transcript;  // everything the host shows up to the prompt of EXIT
  // Runs after the shell has exited, so it looks at what the commands left on the host's disk.
  std::function<void(ShellSession&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. Without it a failing case would print the parameter as raw bytes instead of its
// name.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class InternalCommands : public ::testing::TestWithParam<CommandCase> {};

// Each case builds its own session, fills the drive before the shell starts, and then types all
// its lines in a single run. The checks are EXPECT and not ASSERT, so a wrong exit code still lets
// the transcript and the disk be compared.
TEST_P(InternalCommands, ShowWhatDosUsersKnow) {
  const CommandCase& c = GetParam();
  ShellSession s;
  // Calling an empty std::function throws std::bad_function_call, hence the test here and the one
  // before check.
  if (c.setup) c.setup(s);
  EXPECT_EQ(s.run(c.keys + "EXIT{enter}"), 0) << s.transcript();
  const std::string want = c.transcript + "EXIT\n";
  EXPECT_EQ(scrub_free_bytes(s.transcript()), want);
  if (c.check) c.check(s);
}

// The sizes feed the DIR transcripts: 7 + 8 + 1234 = 1,249 bytes for the whole directory and 7 + 8
// = 15 for *.TXT. Changing a text here means changing those totals too.
void files_abc(ShellSession& s) {
  s.put_file("A.TXT", "alpha\r\n");
  s.put_file("B.TXT", "bravo!\r\n");
  s.put_file("PIC.QIM", std::string(1234, 'q'));
  fs::create_directory(s.host_path("PICS"));
  // The directory is made straight through fs, so it gets its date here; the listings expect
  // 06-15-93 2:30p for PICS as for the files.
  s.stamp("PICS");
}

// Directories count as files in the DIR totals but add no bytes: three files and PICS give 4, and
// an empty PICS gives 2 for "." and "..". After ECHO OFF the prompt and the blank line before it
// are gone, so the typed lines stand bare until ECHO ON.
const CommandCase kCommandCases[] = {
    {"Ver", {}, "VER{enter}", "C:\\>VER\n\nQIM DOS Version 5.00\n\nC:\\>", {}},
    {"EmptyLinesGiveThePromptAgain", {}, "{enter}  {enter}", "C:\\>\nC:\\>  \nC:\\>", {}},
    {"Echo", {}, "ECHO hello there{enter}ECHO{enter}ECHO.{enter}ECHO OFF{enter}ECHO{enter}ECHO ON{enter}",
     "C:\\>ECHO hello there\nhello there\n\nC:\\>ECHO\nECHO is on\n\nC:\\>ECHO.\n\n\nC:\\>ECHO OFF\n"
     "ECHO\nECHO is off\nECHO ON\n\nC:\\>",
     {}},
    {"Dir", files_abc, "dir{enter}",
     "C:\\>dir\n\n Volume in drive C has no label\n Directory of C:\\\n\n"
     "A        TXT         7 06-15-93   2:30p\n"
     "B        TXT         8 06-15-93   2:30p\n"
     "PIC      QIM      1234 06-15-93   2:30p\n"
     "PICS         <DIR>     06-15-93   2:30p\n"
     "        4 file(s)          1,249 bytes\n"
     "<free> bytes free\n\nC:\\>",
     {}},
    {"DirPatternAndDirectory", files_abc, "DIR *.TXT{enter}DIR PICS{enter}DIR PIC{enter}",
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
    {"DirNothing", files_abc, "DIR *.PCX{enter}DIR NOSUCH\\*.*{enter}",
     "C:\\>DIR *.PCX\n\n Volume in drive C has no label\n Directory of C:\\\n\nFile not found\n\n"
     "C:\\>DIR NOSUCH\\*.*\n\n Volume in drive C has no label\n Directory of C:\\NOSUCH\n\nFile not found\n\n"
     "C:\\>",
     {}},
    {"Cd", files_abc, "CD PICS{enter}CD{enter}CHDIR \\{enter}CD NOSUCH{enter}",
     "C:\\>CD PICS\n\nC:\\PICS>CD\nC:\\PICS\n\nC:\\PICS>CHDIR \\\n\nC:\\>CD NOSUCH\nInvalid directory\n\nC:\\>",
     {}},
    {"MdAndRd", files_abc, "MD NEW{enter}MKDIR NEW{enter}MD{enter}RD NEW{enter}RMDIR NEW{enter}RD{enter}",
     "C:\\>MD NEW\n\nC:\\>MKDIR NEW\nUnable to create directory\n\nC:\\>MD\nRequired parameter missing\n\n"
     "C:\\>RD NEW\n\nC:\\>RMDIR NEW\nInvalid path, not directory,\nor directory not empty\n\n"
     "C:\\>RD\nRequired parameter missing\n\nC:\\>",
     [](ShellSession& s) { EXPECT_FALSE(fs::exists(s.host_path("NEW"))); }},
    {"DelWithWildcards", files_abc, "DEL *.TXT{enter}DEL *.TXT{enter}ERASE{enter}",
     "C:\\>DEL *.TXT\n\nC:\\>DEL *.TXT\nFile not found\n\nC:\\>ERASE\nRequired parameter missing\n\nC:\\>",
     [](ShellSession& s) { EXPECT_EQ(s.host_names(), (std::vector<std::string>{"PIC.QIM", "PICS"})); }},
    {"DelReadOnlyIsAccessDenied",
     [](ShellSession& s) {
       // On a POSIX host, removing a file depends on the permissions of its directory, not on its
       // own mode, so "Access denied" has to come from the shell's side noticing the read-only
       // mode.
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
       EXPECT_EQ(s.host_names(), (std::vector<std::string>{"B.BAK", "C.BAK", "PIC.QIM", "PICS"}));
       // C.BAK began as A.TXT. Finding "alpha" in it shows that the refused RENAME of B.TXT to
       // C.TXT did not overwrite the earlier file.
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
       EXPECT_EQ(s.file("D.TXT"), "alpha\r\n");
       // D.TXT is here because the first COPY made it before *.TXT was expanded; the order of the
       // typed lines matters.
       EXPECT_EQ(s.host_names("PICS"), (std::vector<std::string>{"A.TXT", "B.TXT", "D.TXT"}));
       EXPECT_EQ(s.file("PICS/B.TXT"), "bravo!\r\n");
       EXPECT_EQ(fs::last_write_time(s.host_path("PICS/B.TXT")), fs::last_write_time(s.host_path("B.TXT")))
           << "a copy keeps the source's date and time";
       // Opening the target for writing before noticing that it is the source would have emptied
       // the file.
       EXPECT_EQ(s.file("PIC.QIM"), std::string(1234, 'q'));
     }},
    {"CopyPatternToAPatternAndJoined", files_abc, "COPY *.TXT *.OLD{enter}COPY *.TXT ALL.DAT{enter}",
     "C:\\>COPY *.TXT *.OLD\nA.TXT\nB.TXT\n        2 file(s) copied\n\n"
     "C:\\>COPY *.TXT ALL.DAT\nA.TXT\nB.TXT\n        1 file(s) copied\n\nC:\\>",
     [](ShellSession& s) {
       EXPECT_EQ(s.file("B.OLD"), "bravo!\r\n");
       // Several sources and a target without wildcards are joined in listing order, which is why
       // the transcript names two files but counts 1 copied.
       EXPECT_EQ(s.file("ALL.DAT"), "alpha\r\nbravo!\r\n");
     }},
    {"Type", [](ShellSession& s) { s.put_file("NOTE.TXT", "line one\r\nline two\r\n\x1Ahidden"); },
     "TYPE NOTE.TXT{enter}TYPE NOSUCH.TXT{enter}TYPE{enter}",
     "C:\\>TYPE NOTE.TXT\nline one\nline two\n\nC:\\>TYPE NOSUCH.TXT\nFile not found\n\n"
     "C:\\>TYPE\nRequired parameter missing\n\nC:\\>",
     {}},
    {"LongNamesAreCut", files_abc, "TYPE ABCDEFGHIJ.TXTX{enter}COPY A.TXT LONGERNAME.TEXT{enter}",
     "C:\\>TYPE ABCDEFGHIJ.TXTX\nFile not found\n\nC:\\>COPY A.TXT LONGERNAME.TEXT\n        1 file(s) copied\n\n"
     "C:\\>",
     [](ShellSession& s) { EXPECT_EQ(s.file("LONGERNA.TEX"), "alpha\r\n"); }},
    {"UnknownWordsAndDrives", {}, "FROBNICATE now{enter}QIMVIEW.BAT{enter}A:{enter}c:{enter}",
     "C:\\>FROBNICATE now\nBad command or file name\n\nC:\\>QIMVIEW.BAT\nBad command or file name\n\n"
     "C:\\>A:\nInvalid drive specification\n\nC:\\>c:\n\nC:\\>",
     {}},
    {"Switches", files_abc, "DIR /X{enter}DIR/W{enter}",
     "C:\\>DIR /X\nInvalid switch - /X\n\nC:\\>DIR/W\n\n Volume in drive C has no label\n Directory of C:\\\n\n"
     "A       .TXT    B       .TXT    PIC     .QIM    [PICS]          \n"
     "        4 file(s)          1,249 bytes\n"
     "<free> bytes free\n\nC:\\>",
     {}},
};

// The row's name becomes the end of the test's name, as in
// Shell/InternalCommands.ShowWhatDosUsersKnow/Ver, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Shell, InternalCommands,
                         ::testing::ValuesIn(std::begin(kCommandCases), std::end(kCommandCases)),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qim::test
