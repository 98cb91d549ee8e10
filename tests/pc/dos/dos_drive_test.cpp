/*
 * Runs a DosDrive over real temporary directories and compares what a DOS program would see with
 * what the host holds. Most tests build a host directory with plain host calls, act through the
 * drive, then look from the other side: files made by the host are read through the drive, and
 * files the drive made, cut or removed are checked on the host. Test files often hold their own
 * host name, so the bytes read back tell which of several candidates was opened. The tests for
 * kept listings first let the directory stand still and warm the drive with look-ups, then change
 * the host behind it; that order is what makes a stale answer possible. One further test compares
 * the DOS time conversion with localtime_r.
 */
#include "pc/dos/drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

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

// Gives each test an empty root directory of its own with a drive on it, so nothing one test
// creates can show up in the listing of another.
class DriveTest : public ::testing::Test {
 protected:
  DriveTest() : drive(root.path()) {}

  // Returns the names in the order the drive reports them, so a comparison with a fixed list
  // checks the order as well. The default mask also lets hidden files, system files and
  // directories through; pass 0 to see what a plain search gives. A failed search is recorded, but
  // the test goes on with whatever the result holds.
  std::vector<std::string> names(const std::string& pattern,
                                 uint8_t mask = kAttrHidden | kAttrSystem | kAttrDirectory) {
    const DosResult<std::vector<DosDirEntry>> r = drive.find(pattern, mask);
    EXPECT_TRUE(r.ok()) << pattern << " gives error " << int(r.error);
    std::vector<std::string> out;
    for (const DosDirEntry& e : r.value) out.push_back(e.name);
    return out;
  }
  // Opens through the drive and returns the first 256 bytes at most. A failed open comes back as
  // text such as "<error 2>", so that a table can hold contents and errors in the same column.
  std::string contents(const std::string& path) {
    DosResult<DosOpened> o = drive.open(path, OpenAccess::Read);
    if (!o.ok()) return "<error " + std::to_string(int(o.error)) + ">";
    char buf[256];
    const ssize_t n = ::read(o.value.fd.get(), buf, sizeof buf);
    // read gives -1 on failure; cast to size_t unclamped, that would ask for a string of enormous
    // length, so a failure counts as no bytes.
    return std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  }

  // The root must be declared before the drive: members are constructed in this order, and the
  // drive's constructor is given the root's path. They are destroyed in reverse, so the drive goes
  // while its directory is still there.
  TempDir root;
  DosDrive drive;
};

TEST_F(DriveTest, HostNamesThatAreNot83AreInvisibleAndCaseIsIgnored) {
  struct Case {
    const char* host;
    const char* dos;  // nullptr: invisible
  };
  const Case cases[] = {
      {"sunset.pcx", "SUNSET.PCX"},  // lower-case 8.3: shown in capitals
      {"Mixed.Qim", "MIXED.QIM"},    //
      {"README", "README"},          // no extension
      {"~$odd-1.{}", "~$ODD-1.{}"},  // the punctuation DOS allows
      {"longername.png", nullptr},   // nine characters before the dot
      {"abc.defg", nullptr},         // four after it
      {"my pic.qim", nullptr},       // a blank
      {".profile", nullptr},         // a leading dot
      {"a.b.c", nullptr},            // two dots
      {"name.", nullptr},            // a trailing dot
      {"caf\xc3\xa9.qim", nullptr},  // not ASCII
      {"plus+.qim", nullptr},        // a character DOS refuses
  };
  // Each file holds its host name, which lets the checks below prove that a DOS name opened the
  // right host file.
  for (const Case& c : cases) write_host_file(root.path() / c.host, c.host);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (c.dos != nullptr) expected.push_back(c.dos);
  }
  // The table is in the order that explains best, while the drive lists by name in byte order. The
  // comparison is exact, so it also shows that a search of the root gives no "." or ".." entries.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names("*.*"), expected);
  for (const Case& c : cases) {
    if (c.dos != nullptr) {
      EXPECT_EQ(contents(c.dos), c.host) << "the visible file opens under its DOS name";
    } else {
      // Error 2 is "file not found". The spelling may be changed before the look-up and still
      // miss: "name." is taken as NAME without an extension, and "longername.png" is cut to
      // LONGERNA.PNG, neither of which is there.
      EXPECT_EQ(contents(c.host), "<error 2>") << c.host << " must not be reachable from DOS";
    }
  }
}

TEST_F(DriveTest, OfHostNamesEqualButForCaseTheFirstInByteOrderIsUsed) {
  write_host_file(root.path() / "dup.qim", "lower");
  write_host_file(root.path() / "DUP.QIM", "upper");
  // Capitals come before small letters in byte order ('D' is 0x44, 'd' is 0x64), so DUP.QIM hides
  // dup.qim.
  EXPECT_EQ(names("*.QIM"), std::vector<std::string>{"DUP.QIM"});
  EXPECT_EQ(contents("Dup.Qim"), "upper");
  // The path given is exactly the spelling of the hidden host file, yet the create must land on
  // DUP.QIM, the one a search shows. With false as the last argument an existing file is cut to
  // nothing instead of being refused.
  DosResult<DosOpened> c = drive.create("dup.qim", kAttrArchive, false);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(read_host_file(root.path() / "DUP.QIM"), "") << "the create cut the file DOS sees";
  EXPECT_EQ(read_host_file(root.path() / "dup.qim"), "lower") << "the invisible one is untouched";
}

// The drive keeps a directory's listing once the directory has stood unchanged for longer than its
// host's time stamps can tell two changes apart (a few milliseconds on a file system with nanosecond
// stamps); a look-up then answers from it. Each case below is looked at both ways: right after the
// host changed the directory, and after it has stood still.
void let_directory_settle() {
  // Forty milliseconds is well above the few that nanosecond stamps need. On a host with coarser
  // stamps the directory may still count as just changed; the expected results are the same in
  // both states, so the tests hold there too.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

// A directory of many entries, which the drive watches where the host can tell it of every change, and
// whose entries it then describes all at once: 400 files beside the ones a case is about.
constexpr int kCrowd = 400;
// Gives F0.DAT, F1.DAT and so on: valid 8.3 names in capitals, which the drive shows unchanged and
// which no name in the crowded cases collides with.
std::string filler(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "F%d.DAT", i);
  return name;
}
void crowd(const fs::path& dir) {
  for (int i = 0; i < kCrowd; ++i) write_host_file(dir / filler(i), "x");
}

// Enough looks at names of a crowded directory that the drive keeps its listing and describes them all.
void look_around(DosDrive& d) {
  // The results are thrown away; what counts is the number of separate look-ups, F0.DAT to
  // F39.DAT, in a directory that does not change meanwhile.
  for (int i = 0; i < 40; ++i) (void)d.find(filler(i), 0);
}

TEST_F(DriveTest, OfCaseCollisionsTheFirstInByteOrderIsFoundByEveryLookUp) {
  struct Case {
    std::vector<std::string> host;  // each file holds its own name
    std::string spelled;            // the name as the program gives it
    std::string seen;               // the host file DOS sees
  };
  // In each row the expected file is the first in byte order, whatever spelling is asked for. In
  // the second, "Dup.qim" beats "dup.qim" at the first letter; in the fifth, the names agree up to
  // the extension, where "Qim" comes before "qim".
  const Case cases[] = {
      {{"dup.qim", "DUP.QIM"}, "dup.qim", "DUP.QIM"},  // the program's spelling exists, but comes later
      {{"dup.qim", "Dup.qim"}, "dup.qim", "Dup.qim"},  // no upper-case form: the mixed one is first
      {{"DUP.qim", "DuP.QIM"}, "DUP.QIM", "DUP.qim"},  // neither is the spelling asked for
      {{"dup.qim", "dUP.QIM"}, "DUP.QIM", "dUP.QIM"},  //
      {{"QIM1.qim", "QIM1.Qim"}, "QIM1.qim", "QIM1.Qim"}, {{"only.qim"}, "ONLY.QIM", "only.qim"},
  };
  for (const bool settled : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.spelled + (settled ? ", directory settled" : ", directory just changed"));
      // A new directory and a new drive for each case keep the twins of one row, and any listing
      // kept for them, out of the next.
      TempDir dir;
      DosDrive d(dir.path());
      for (const std::string& h : c.host) write_host_file(dir.path() / h, h);
      if (settled) let_directory_settle();
      for (int look = 0; look < 2; ++look) {  // the second look may answer from a kept listing
        DosResult<DosOpened> o = d.open(c.spelled, OpenAccess::Read);
        ASSERT_TRUE(o.ok()) << int(o.error);
        char buf[32];
        const ssize_t n = ::read(o.value.fd.get(), buf, sizeof buf);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), c.seen);
        const DosResult<std::vector<DosDirEntry>> one = d.find(c.spelled, 0);
        ASSERT_TRUE(one.ok());
        ASSERT_EQ(one.value.size(), 1u);
        EXPECT_EQ(one.value[0].size_bytes, c.seen.size()) << "the entry found is the file DOS sees";
        // A search by pattern must agree with the look-up by name: twins that differ only in case
        // share one DOS name and so give one entry, not two.
        const DosResult<std::vector<DosDirEntry>> all = d.find("*.*", 0);
        ASSERT_TRUE(all.ok());
        EXPECT_EQ(all.value.size(), 1u) << "one name for all the case forms";
      }
    }
  }
}

// Another process changes the directory between two calls of the drive: the second call sees the
// change, whether the directory had stood still before (so that the drive kept its listing) or was
// changed in the same tick of the host's clock as the listing was read.
TEST_F(DriveTest, ChangesMadeBehindTheDrivesBackAreSeenAtTheNextCall) {
  // One change made by the host, with the name to look up on both sides of it. Files hold the name
  // they were first written under, so after a.qim is renamed to b.qim, opening b.qim must still
  // read "a.qim".
  struct Case {
    const char* what;
    std::vector<std::string> before;
    std::function<void(const fs::path&)> change;
    std::string name;   // looked up before and after the change
    std::string after;  // what it then opens to, "" for not found
  };
  const Case cases[] = {
      {"created",
       {"other.qim"},
       [](const fs::path& d) { write_host_file(d / "new.qim", "new.qim"); },
       "NEW.QIM",
       "new.qim"},
      {"deleted", {"gone.qim"}, [](const fs::path& d) { fs::remove(d / "gone.qim"); }, "GONE.QIM", ""},
      {"renamed to",
       {"a.qim"},
       [](const fs::path& d) { fs::rename(d / "a.qim", d / "b.qim"); },
       "b.qim",
       "a.qim"},
      {"renamed from",
       {"a.qim"},
       [](const fs::path& d) { fs::rename(d / "a.qim", d / "b.qim"); },
       "a.qim",
       ""},
      {"hidden by an earlier case form",
       {"dup.qim"},
       [](const fs::path& d) { write_host_file(d / "Dup.qim", "Dup.qim"); },
       "dup.qim",
       "Dup.qim"},
      {"uncovered when the earlier form goes",
       {"Dup.qim", "dup.qim"},
       [](const fs::path& d) { fs::remove(d / "Dup.qim"); },
       "DUP.QIM",
       "dup.qim"},
      {"replaced by a directory",
       {"pics"},
       [](const fs::path& d) {
         // The name stays in the listing and only its kind changes. The open must then fail, and a
         // search with mask 0 must leave it out because directories need their bit in the mask,
         // hence the empty expected result.
         fs::remove(d / "pics");
         fs::create_directory(d / "pics");
       },
       "PICS",
       ""},
  };
  for (const bool crowded : {false, true}) {
    for (const bool settled : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (settled ? ", directory settled" : ", directory just changed") +
                     (crowded ? ", many entries" : ""));
        TempDir dir;
        DosDrive d(dir.path());
        // The crowd is written before the wait, since each file created changes the directory and
        // would start the wait afresh.
        if (crowded) crowd(dir.path());
        for (const std::string& h : c.before) write_host_file(dir.path() / h, h);
        if (settled) let_directory_settle();
        // Every kind of look, so that whatever the drive keeps from them is in place.
        if (crowded) look_around(d);
        (void)d.open(c.name, OpenAccess::Read);
        (void)d.find(c.name, kAttrDirectory);
        (void)d.find("*.*", kAttrDirectory);
        (void)d.attributes(c.name);
        // The change goes straight to the host and no pause follows, so the very next call of the
        // drive has to notice it by itself.
        c.change(dir.path());
        DosResult<DosOpened> o = d.open(c.name, OpenAccess::Read);
        const DosResult<std::vector<DosDirEntry>> files = d.find(c.name, 0);
        // A search for a plain name that is not there succeeds with an empty list; only the open
        // reports the missing file as an error.
        ASSERT_TRUE(files.ok());
        if (c.after.empty()) {
          EXPECT_FALSE(o.ok());
          EXPECT_TRUE(files.value.empty());
          // Nothing was opened, so there is no descriptor to read from and no size to compare.
          continue;
        }
        ASSERT_TRUE(o.ok()) << int(o.error);
        char buf[32];
        const ssize_t n = ::read(o.value.fd.get(), buf, sizeof buf);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), c.after);
        ASSERT_EQ(files.value.size(), 1u);
        EXPECT_EQ(files.value[0].size_bytes, c.after.size());
      }
    }
  }
}

// What a file's entry says follows the host too: its size, its mode and its stored bits.
TEST_F(DriveTest, AnEntrysAttributesAndSizeChangedBehindTheDrivesBackAreSeen) {
  // The hidden bit is stored in an extended attribute of the host file; a file system without them
  // has nowhere to keep it.
  if (!host_keeps_xattrs(root.path())) GTEST_SKIP() << "the host filesystem keeps no extended attributes";
  for (const bool crowded : {false, true}) {
    // This directory and the drive and names below stand in for the fixture's members of the same
    // name, so that the crowded round starts with its own directory and drive.
    TempDir dir;
    DosDrive drive(dir.path());
    auto names = [&](const std::string& pattern, uint8_t mask) {
      std::vector<std::string> out;
      for (const DosDirEntry& e : drive.find(pattern, mask).value) out.push_back(e.name);
      return out;
    };
    if (crowded) crowd(dir.path());
    const fs::path pic = dir.path() / "pic.qim";
    for (const bool settled : {false, true}) {
      SCOPED_TRACE(std::string(settled ? "file settled" : "file just changed") +
                   (crowded ? ", many entries" : ""));
      // The second round finds the file as the first left it, six bytes long and with a stored
      // hidden bit. Contents, attribute and mode are put back so that both rounds start alike. The
      // result of removexattr is not looked at, because in the first round there is no attribute
      // to remove.
      write_host_file(pic, "1234");
      ::removexattr(pic.c_str(), "user.dos.attrib");
      ASSERT_EQ(::chmod(pic.c_str(), 0644), 0);
      if (settled) let_directory_settle();
      if (crowded) look_around(drive);
      // With no stored byte and a writable file the attributes are archive alone. This look also
      // gives the drive an answer it could wrongly repeat after the changes below.
      ASSERT_EQ(drive.attributes("PIC.QIM").value, kAttrArchive);
      ASSERT_EQ(names("PIC.QIM", 0), std::vector<std::string>{"PIC.QIM"});
      const uint8_t hidden = kAttrHidden;
      ASSERT_EQ(::setxattr(pic.c_str(), "user.dos.attrib", &hidden, 1, 0), 0);
      // The stored byte takes the place of the archive default and is not added to it: the result
      // is exactly hidden, with no archive bit.
      EXPECT_EQ(drive.attributes("PIC.QIM").value, kAttrHidden);
      EXPECT_EQ(names("PIC.QIM", 0), std::vector<std::string>{}) << "a hidden file needs its bit in the mask";
      // The contents must be written before the write bits go, or the host could refuse to open
      // the file for writing.
      write_host_file(pic, "123456");
      ASSERT_EQ(::chmod(pic.c_str(), 0444), 0);
      // Two sources are joined here: hidden comes from the stored byte, which outlives the
      // rewrite, and read-only from the missing owner write bit.
      EXPECT_EQ(drive.attributes("PIC.QIM").value, kAttrHidden | kAttrReadOnly);
      const DosResult<std::vector<DosDirEntry>> e = drive.find("PIC.QIM", kAttrHidden);
      ASSERT_TRUE(e.ok());
      ASSERT_EQ(e.value.size(), 1u);
      EXPECT_EQ(e.value[0].size_bytes, 6u);
      // Makes the file writable again so that the next round can rewrite it.
      ASSERT_EQ(::chmod(pic.c_str(), 0644), 0);
    }
  }
}

// A file with a second name elsewhere changes through that name, which the directory's watch does not
// see: its entry still tells its new size.
TEST_F(DriveTest, AFileChangedThroughAnotherLinkIsSeen) {
  crowd(root.path());
  TempDir elsewhere;
  write_host_file(root.path() / "pic.qim", "1234");
  // A hard link gives one file two names, so a write through either changes the size of both. It
  // only works within one file system, which both temporary directories are expected to share.
  ASSERT_EQ(::link((root.path() / "pic.qim").c_str(), (elsewhere.path() / "other.qim").c_str()), 0);
  let_directory_settle();
  look_around(drive);
  // Both looks must give the old size, so the drive has had the chance to keep it before the file
  // grows.
  for (int look = 0; look < 2; ++look) ASSERT_EQ(drive.find("PIC.QIM", 0).value.at(0).size_bytes, 4u);
  { std::ofstream(elsewhere.path() / "other.qim", std::ios::app) << "5678"; }
  // Four bytes were appended to the first four, which makes 8. The inner block closed the stream
  // before this line, so the new bytes have reached the host file.
  EXPECT_EQ(drive.find("PIC.QIM", 0).value.at(0).size_bytes, 8u);
  EXPECT_EQ(drive.find("*.QIM", 0).value.at(0).size_bytes, 8u);
}

TEST_F(DriveTest, CreateKeepsTheProgramsSpellingUnlessAHostFileMatches) {
  write_host_file(root.path() / "sunset.pcx", "old picture");
  // Finds the host's sunset.pcx in spite of the case and cuts that file. The next two names match
  // nothing and are made with the letters as given, apart from the trailing dot.
  ASSERT_TRUE(drive.create("SUNSET.PCX", kAttrArchive, false).ok());
  ASSERT_TRUE(drive.create("SUNSET.qim", kAttrArchive, false).ok());
  ASSERT_TRUE(drive.create("trail.", kAttrArchive, false).ok()) << "a trailing dot means no extension";
  EXPECT_EQ(host_names(root.path()), (std::vector<std::string>{"SUNSET.qim", "sunset.pcx", "trail"}));
  EXPECT_EQ(read_host_file(root.path() / "sunset.pcx"), "")
      << "the existing file was cut, no second one made";
  // With true as the last argument the create insists on a new file. It is refused because
  // sunset.QIM matches the SUNSET.qim made above, so the case rule holds for this test of
  // existence as well.
  EXPECT_EQ(drive.create("sunset.QIM", kAttrArchive, true).error, DosError::FileExists);
}

// Each of these tries to reach the directory beside the drive, through every call that takes a path. All
// must fail, and the outside must stay exactly as it was.
TEST(DriveContainmentTest, NoPathReachesOutsideTheRoot) {
  // The drive's root is a subdirectory here, not the temporary directory itself, so that there is
  // a neighbour to reach for and to check afterwards.
  TempDir top;
  const fs::path inside = top.path() / "drive";
  const fs::path outside = top.path() / "outside";
  fs::create_directories(inside / "sub");
  fs::create_directories(outside);
  write_host_file(outside / "secret.txt", "secret");
  // The links are made by the host, as a user might do it. One leads to a file, one to a directory
  // from the root and one to a directory from a level further down, so a link is met both as the
  // last part of a path and in the middle.
  fs::create_symlink(outside / "secret.txt", inside / "escape.txt");
  fs::create_symlink(outside, inside / "linkdir");
  fs::create_symlink(outside, inside / "sub" / "up");
  DosDrive drive(inside);
  ASSERT_TRUE(drive.ready()) << drive.problem();

  const std::string absolute = (outside / "secret.txt").string();
  // Leading ".." parts stop at the root, so "..\\outside\\secret.txt" means OUTSIDE\\SECRET.TXT
  // inside the drive, where no such directory exists. The last two strings hold a zero byte and
  // are built with their lengths, 13 and 18; without these they would end at that byte and test a
  // different path.
  const std::string attempts[] = {
      "..\\outside\\secret.txt",
      "..\\..\\outside\\secret.txt",
      "C:\\..\\outside\\secret.txt",
      "/../outside/secret.txt",
      "sub\\..\\..\\outside\\secret.txt",
      absolute,
      "C:" + absolute,
      "\\\\host\\share\\secret.txt",
      "D:\\outside\\secret.txt",
      "escape.txt",
      "ESCAPE.TXT",
      "linkdir\\secret.txt",
      "LINKDIR\\SECRET.TXT",
      "sub\\up\\secret.txt",
      std::string("escape.txt\0.x", 13),
      std::string("sub\\\0..\\secret.txt", 18),
  };
  for (const std::string& p : attempts) {
    SCOPED_TRACE("path \"" + p + "\"");
    EXPECT_FALSE(drive.open(p, OpenAccess::Read).ok());
    EXPECT_FALSE(drive.open(p, OpenAccess::ReadWrite).ok());
    EXPECT_NE(drive.remove(p), DosError::None);
    EXPECT_NE(drive.set_attributes(p, kAttrReadOnly), DosError::None);
    EXPECT_FALSE(drive.attributes(p).ok());
    // The new name lies inside the drive, so a rename that wrongly worked would bring the outside
    // file, or the link to it, in as taken.txt and show up in the listing of the inside below.
    EXPECT_NE(drive.rename(p, "taken.txt"), DosError::None);
    // Mask 0x37 asks for read-only, hidden, system, directory and archive entries, so an entry
    // cannot be missing merely for its attributes. Either an error or an empty list will do, as
    // the attempts fail in different ways.
    const DosResult<std::vector<DosDirEntry>> found = drive.find(p, 0x37);
    EXPECT_TRUE(!found.ok() || found.value.empty());
  }
  // Making things through a link to the outside, or in another drive's root.
  for (const std::string p :
       {"linkdir\\new.txt", "sub\\up\\new.txt", "escape.txt", "D:\\new.txt", "\\\\h\\s"}) {
    SCOPED_TRACE("path \"" + p + "\"");
    EXPECT_FALSE(drive.create(p, kAttrArchive, false).ok());
    EXPECT_NE(drive.make_directory(p), DosError::None);
  }
  EXPECT_NE(drive.change_directory("linkdir"), DosError::None);
  EXPECT_NE(drive.change_directory("sub\\up"), DosError::None);
  EXPECT_NE(drive.remove_directory("linkdir"), DosError::None);
  EXPECT_NE(drive.rename("sub", "linkdir\\sub"), DosError::None);

  // The return codes alone would not show a call that failed after doing harm, so the outside is
  // compared with its first state: its names, its contents and the write bit that a set_attributes
  // reaching through would have cleared.
  EXPECT_EQ(host_names(outside), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(read_host_file(outside / "secret.txt"), "secret");
  EXPECT_EQ(fs::status(outside / "secret.txt").permissions() & fs::perms::owner_write,
            fs::perms::owner_write);
  // The links must still be there as links: a remove that took away the link itself would also
  // have changed something the drive does not show.
  EXPECT_TRUE(fs::is_symlink(inside / "escape.txt"));
  EXPECT_TRUE(fs::is_symlink(inside / "linkdir"));
  EXPECT_EQ(host_names(inside), (std::vector<std::string>{"escape.txt", "linkdir", "sub"}));
  EXPECT_EQ(drive.current_directory(), "");
}

TEST_F(DriveTest, DotDotStopsAtTheRootAndSeparatorsAreEitherSlash) {
  fs::create_directories(root.path() / "one" / "two");
  write_host_file(root.path() / "top.txt", "top");
  ASSERT_EQ(drive.change_directory("one/two"), DosError::None);
  // The current directory is given in capitals without drive letter or leading backslash, whatever
  // the spelling on the host. At the root it is the empty string.
  EXPECT_EQ(drive.current_directory(), "ONE\\TWO");
  // Two ".." lead from ONE\\TWO to the root; the other two have no effect instead of being an
  // error.
  EXPECT_EQ(contents("..\\..\\..\\..\\top.txt"), "top");
  EXPECT_EQ(contents("C:..\\..\\top.txt"), "top")
      << "C: followed by a relative path starts at the current directory";
  EXPECT_EQ(contents("\\top.txt"), "top");
  EXPECT_EQ(contents(".\\..\\.\\..\\top.txt"), "top");
  ASSERT_EQ(drive.change_directory(".."), DosError::None);
  EXPECT_EQ(drive.current_directory(), "ONE");
  ASSERT_EQ(drive.change_directory("C:\\"), DosError::None);
  EXPECT_EQ(drive.current_directory(), "");
}

TEST_F(DriveTest, MalformedNamesFailWithoutTouchingTheHost) {
  struct Case {
    std::string path;
    DosError open_error;    // looking it up
    DosError create_error;  // making it
  };
  // A bad last part gives "file not found" on a look-up but "path not found" when something is to
  // be made. A bad or empty part before the last gives "path not found" both times. The row with
  // 100 letters is 104 characters long and is still judged by its characters, while 130 characters
  // are refused as a path whatever they are.
  const Case cases[] = {
      {"name.tx.t", DosError::FileNotFound, DosError::PathNotFound},
      {"toolongdir\\a.txt", DosError::PathNotFound, DosError::PathNotFound},
      {"dir.x.y\\a.txt", DosError::PathNotFound, DosError::PathNotFound},
      {"a b.txt", DosError::FileNotFound, DosError::PathNotFound},
      {"a*.txt", DosError::FileNotFound, DosError::PathNotFound},
      {"a?.txt", DosError::FileNotFound, DosError::PathNotFound},
      {"a\x01.txt", DosError::FileNotFound, DosError::PathNotFound},
      {"dir\\\\a.txt", DosError::PathNotFound, DosError::PathNotFound},
      {"a.txt\\", DosError::PathNotFound, DosError::PathNotFound},
      {"", DosError::PathNotFound, DosError::PathNotFound},
      {"..", DosError::FileNotFound, DosError::PathNotFound},
      {"x:y.txt", DosError::PathNotFound, DosError::PathNotFound},
      {std::string(100, 'A') + ".T\x01T", DosError::FileNotFound, DosError::PathNotFound},
      {"ABCDEFGHI J.TXT", DosError::FileNotFound, DosError::PathNotFound},  // what is cut counts too
      {std::string(130, 'A'), DosError::PathNotFound, DosError::PathNotFound},
  };
  write_host_file(root.path() / "longername.txt", "long");
  // The directory has to exist, so that "dir\\\\a.txt" fails for its empty middle part and not
  // because DIR is missing.
  fs::create_directory(root.path() / "dir");
  for (const Case& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    EXPECT_EQ(drive.open(c.path, OpenAccess::Read).error, c.open_error);
    EXPECT_EQ(drive.create(c.path, kAttrArchive, false).error, c.create_error);
    EXPECT_EQ(drive.make_directory(c.path), c.create_error);
  }
  // After every create and make_directory above the host must hold just the two entries made by
  // the test itself; no cut or repaired form of a bad name may have appeared.
  EXPECT_EQ(host_names(root.path()), (std::vector<std::string>{"dir", "longername.txt"}));
  EXPECT_TRUE(fs::is_empty(root.path() / "dir"));
}

// A long base or extension is cut to 8.3 in every function that takes a name, before containment and
// the device names are looked at.
TEST_F(DriveTest, LongNamesAreCutAsDosCutsThem) {
  fs::create_directory(root.path() / "LONGDIRE");
  write_host_file(root.path() / "ABCDEFGH.PCX", "pcx");
  write_host_file(root.path() / "LONGDIRE" / "INSIDE.TXT", "inside");
  write_host_file(root.path() / "ABCDEFGHIJKL.PCX", "invisible");  // a long host name is not DOS's

  struct Open {
    const char* path;
    const char* contents;
  };
  // The cut is eight characters for the base and three for the extension. ABCDEFGHIJKL.PCX becomes
  // ABCDEFGH.PCX and so reads "pcx", even though a host file with the long spelling exists and
  // holds "invisible". Directory parts are cut in the same way: longdirectory finds LONGDIRE.
  const Open opens[] = {
      {"ABCDEFGHIJKL.PCX", "pcx"},
      {"abcdefghij.pcxx", "pcx"},
      {"ABCDEFGH.PCXYZ", "pcx"},
      {"longdirectory\\inside.txt", "inside"},
      {"LONGDIRECTORY\\..\\..\\..\\ABCDEFGHIJ.PCX", "pcx"},  // ".." still stops at the root
      {"\\LONGDIREXYZ\\INSIDEOUT.TXTX", "<error 2>"},        // INSIDEOU.TXT: no such file
      {"NOSUCHDIRECTORY\\A.TXT", "<error 3>"},
  };
  for (const Open& o : opens) EXPECT_EQ(contents(o.path), o.contents) << o.path;

  EXPECT_EQ(drive.open("CON.TEXT", OpenAccess::Read).value.device, DosDevice::Con)
      << "CON with any extension";
  EXPECT_EQ(drive.open("CONSOLEXX.TXT", OpenAccess::Read).error, DosError::FileNotFound)
      << "CONSOLEX.TXT is a file name, not the device";
  EXPECT_EQ(drive.make_directory("CONTAINER"), DosError::None) << "CONTAINE is no device either";

  ASSERT_TRUE(drive.create("NEWFILENAME.TEXT", kAttrArchive, false).ok());
  ASSERT_EQ(drive.make_directory("SUBDIRECTORY"), DosError::None);
  // The eight places of the base are filled before the star is reached, so the pattern becomes
  // ABCDEFGH.P* and the star in the base adds nothing.
  EXPECT_EQ(names("ABCDEFGHIJ*.P*", 0), std::vector<std::string>{"ABCDEFGH.PCX"});
  EXPECT_EQ(names("NEWFILENAMES.T*", 0), std::vector<std::string>{"NEWFILEN.TEX"});
  ASSERT_EQ(drive.rename("ABCDEFGHIJKL.PCX", "RENAMEDFILE.QIMX"), DosError::None);
  EXPECT_EQ(contents("RENAMEDF.QIM"), "pcx");
  EXPECT_EQ(drive.remove("NEWFILENAMEXX.TEXT"), DosError::None);
  EXPECT_EQ(drive.change_directory("SUBDIRECTORY"), DosError::None);
  EXPECT_EQ(drive.current_directory(), "SUBDIREC");
  // The current directory cannot be removed, so the test has to leave SUBDIREC first.
  EXPECT_EQ(drive.change_directory("\\"), DosError::None);
  EXPECT_EQ(drive.remove_directory("SUBDIRECTORIES"), DosError::None);
  // SUBDIREC and NEWFILEN.TEX were made and removed again through longer spellings. The long host
  // name is still there, untouched by the rename that was given exactly its spelling.
  EXPECT_EQ(host_names(root.path()),
            (std::vector<std::string>{"ABCDEFGHIJKL.PCX", "CONTAINE", "LONGDIRE", "RENAMEDF.QIM"}));
}

TEST_F(DriveTest, DeviceNamesNameDevicesAndNeverHostFiles) {
  fs::create_directory(root.path() / "sub");
  // A host file whose name DOS takes for the console. It must be neither opened, listed nor
  // changed by the calls below.
  write_host_file(root.path() / "sub" / "con.txt", "host file");
  struct Case {
    const char* path;
    DosDevice device;
  };
  const Case cases[] = {
      {"CON.QIM", DosDevice::Con},      {"nul", DosDevice::Nul},        {"lpt1.txt", DosDevice::Lpt},
      {"sub\\aux.dat", DosDevice::Aux}, {"\\SUB\\Prn", DosDevice::Prn}, {"com4", DosDevice::Com},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Creating a device name succeeds but makes no file: the result names the device and carries
    // no valid descriptor, so a caller has to look at the device before using the descriptor.
    DosResult<DosOpened> made = drive.create(c.path, kAttrArchive, false);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made.value.device, c.device);
    EXPECT_FALSE(made.value.fd.valid());
    EXPECT_EQ(drive.open(c.path, OpenAccess::ReadWrite).value.device, c.device);
    // Calls that would change a directory entry are refused, since a device has none. The same
    // holds for a rename whose new name is a device.
    EXPECT_EQ(drive.remove(c.path), DosError::AccessDenied);
    EXPECT_EQ(drive.make_directory(c.path), DosError::AccessDenied);
    EXPECT_EQ(drive.rename("sub", c.path), DosError::AccessDenied);
  }
  EXPECT_EQ(drive.open("nosuch\\nul", OpenAccess::Read).error, DosError::PathNotFound)
      << "a device is found only in a directory that exists";
  EXPECT_NE(drive.open("com5", OpenAccess::Read).error, DosError::None) << "COM5 is no device";
  EXPECT_EQ(drive.create("sub\\con.txt", kAttrArchive, false).value.device, DosDevice::Con);
  EXPECT_EQ(names("sub\\*.*"), (std::vector<std::string>{".", ".."}))
      << "a host file with a device name is invisible";
  EXPECT_EQ(host_names(root.path()), std::vector<std::string>{"sub"});
  EXPECT_EQ(host_names(root.path() / "sub"), std::vector<std::string>{"con.txt"});
  EXPECT_EQ(read_host_file(root.path() / "sub" / "con.txt"), "host file");
}

TEST_F(DriveTest, ReadOnlyComesFromTheOwnerWriteBit) {
  const fs::path file = root.path() / "locked.qim";
  write_host_file(file, "data");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // No attribute was ever stored for this file, so archive is the default and read-only comes from
  // the mode 0444 alone.
  EXPECT_EQ(drive.attributes("LOCKED.QIM").value, kAttrReadOnly | kAttrArchive);
  EXPECT_EQ(drive.open("LOCKED.QIM", OpenAccess::ReadWrite).error, DosError::AccessDenied);
  EXPECT_EQ(drive.open("LOCKED.QIM", OpenAccess::Write).error, DosError::AccessDenied);
  EXPECT_TRUE(drive.open("LOCKED.QIM", OpenAccess::Read).ok());
  // A create would cut the existing file, so it is held to the same rule as an open for writing;
  // the contents are compared below to show that nothing was cut before the refusal.
  EXPECT_EQ(drive.create("LOCKED.QIM", kAttrArchive, false).error, DosError::AccessDenied);
  EXPECT_EQ(drive.remove("LOCKED.QIM"), DosError::AccessDenied);
  EXPECT_EQ(read_host_file(file), "data");

  // Leaving read-only out of the new attributes gives the owner the write bit back, which is what
  // lets the open below succeed.
  ASSERT_EQ(drive.set_attributes("LOCKED.QIM", kAttrArchive), DosError::None);
  EXPECT_TRUE(drive.open("LOCKED.QIM", OpenAccess::ReadWrite).ok());
  ASSERT_EQ(drive.set_attributes("locked.qim", kAttrReadOnly), DosError::None);
  // Setting read-only clears the write bits of owner, group and others, although the owner's alone
  // decides what DOS is told.
  EXPECT_EQ(fs::status(file).permissions() &
                (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);

  // A file created read-only gives a handle that can still write.
  DosResult<DosOpened> made = drive.create("FRESH.QIM", kAttrReadOnly | kAttrArchive, false);
  ASSERT_TRUE(made.ok());
  // The host checks permission when a file is opened, not at each write, so this descriptor goes
  // on working although the file is already marked read-only.
  EXPECT_EQ(::write(made.value.fd.get(), "xy", 2), 2);
  EXPECT_EQ(drive.attributes("FRESH.QIM").value & kAttrReadOnly, kAttrReadOnly);
}

TEST_F(DriveTest, HiddenAndSystemFilesNeedTheirBitsInTheSearchMask) {
  if (!host_keeps_xattrs(root.path())) GTEST_SKIP() << "the host filesystem keeps no extended attributes";
  write_host_file(root.path() / "plain.qim", "");
  write_host_file(root.path() / "hidden.qim", "");
  write_host_file(root.path() / "system.qim", "");
  write_host_file(root.path() / "locked.qim", "");
  fs::create_directory(root.path() / "folder.qim");
  ASSERT_EQ(drive.set_attributes("HIDDEN.QIM", kAttrHidden | kAttrArchive), DosError::None);
  ASSERT_EQ(drive.set_attributes("SYSTEM.QIM", kAttrSystem), DosError::None);
  ASSERT_EQ(drive.set_attributes("LOCKED.QIM", kAttrReadOnly | kAttrArchive), DosError::None);
  struct Case {
    uint8_t mask;
    std::vector<std::string> found;
  };
  // The mask adds kinds to the search and does not restrict it to them: plain files are found with
  // every value here. 0x27 is read-only, hidden, system and archive together, and 0x37 adds
  // directories (0x10).
  const Case cases[] = {
      {0x00, {"LOCKED.QIM", "PLAIN.QIM"}},  // read-only and archive never keep a file out
      {kAttrHidden, {"HIDDEN.QIM", "LOCKED.QIM", "PLAIN.QIM"}},
      {kAttrSystem, {"LOCKED.QIM", "PLAIN.QIM", "SYSTEM.QIM"}},
      {kAttrDirectory, {"FOLDER.QIM", "LOCKED.QIM", "PLAIN.QIM"}},
      {0x27, {"HIDDEN.QIM", "LOCKED.QIM", "PLAIN.QIM", "SYSTEM.QIM"}},  // the grabber's file-exists test
      {0x37, {"FOLDER.QIM", "HIDDEN.QIM", "LOCKED.QIM", "PLAIN.QIM", "SYSTEM.QIM"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names("*.QIM", c.mask), c.found) << "mask " << int(c.mask);
  const DosResult<std::vector<DosDirEntry>> all = drive.find("*.QIM", 0x37);
  // The entries are indexed below in name order, FOLDER, HIDDEN, LOCKED, PLAIN, SYSTEM, so the
  // count has to be right before they are touched.
  ASSERT_EQ(all.value.size(), 5u);
  EXPECT_EQ(all.value[0].attributes, kAttrDirectory);
  EXPECT_EQ(all.value[1].attributes, kAttrHidden | kAttrArchive);
  EXPECT_EQ(all.value[2].attributes, kAttrReadOnly | kAttrArchive);
  EXPECT_EQ(all.value[3].attributes, kAttrArchive) << "a file DOS never marked is archive only";
  EXPECT_EQ(all.value[4].attributes, kAttrSystem);
  uint8_t stored = 0;
  // The attributes are kept as a single byte under this name. It is read here without the drive,
  // to check what is really stored on the host.
  ASSERT_EQ(getxattr((root.path() / "hidden.qim").c_str(), "user.dos.attrib", &stored, 1), 1);
  EXPECT_EQ(stored, kAttrHidden | kAttrArchive);
  // A negative result means there is no such attribute. Searching and listing a file must not
  // leave a mark on it.
  EXPECT_LT(getxattr((root.path() / "plain.qim").c_str(), "user.dos.attrib", &stored, 1), 0)
      << "a plain file gets no extended attribute";

  ASSERT_TRUE(drive.create("NEWHID.QIM", kAttrHidden, false).ok());
  // A create stores the hidden bit as set_attributes does, so the new file is missing from a plain
  // search at once.
  EXPECT_EQ(names("NEWHID.QIM", 0), std::vector<std::string>{});
  EXPECT_EQ(names("NEWHID.QIM", kAttrHidden), std::vector<std::string>{"NEWHID.QIM"});
}

TEST_F(DriveTest, SearchPatternsMatchAsDosDoes) {
  for (const char* n : {"a.qim", "ab.qim", "abc.pcx", "readme", "x.q", "QIM12.QIM"})
    write_host_file(root.path() / n, "");
  fs::create_directory(root.path() / "sub");
  struct Case {
    const char* pattern;
    std::vector<std::string> found;
  };
  // Base and extension are compared as fields padded with blanks to eight and three places. "A?"
  // therefore matches A, whose second place is a blank, as well as AB, while "QIM1" does not match
  // QIM12, which has a 2 where the pattern has a blank. A star fills the rest of its field with
  // "?", so "A*B" means the same as "A*".
  const Case cases[] = {
      {"*.QIM", {"A.QIM", "AB.QIM", "QIM12.QIM"}},
      {"*.qim", {"A.QIM", "AB.QIM", "QIM12.QIM"}},
      {"A?.QIM", {"A.QIM", "AB.QIM"}},  // ? also matches the padding
      {"*", {"README", "SUB"}},         // no extension
      {"*.*", {"A.QIM", "AB.QIM", "ABC.PCX", "QIM12.QIM", "README", "SUB", "X.Q"}},
      {"?.Q*", {"A.QIM", "X.Q"}},
      {"A*B.*", {"A.QIM", "AB.QIM", "ABC.PCX"}},  // what follows * in its field is ignored
      {"QIM12.QIM", {"QIM12.QIM"}},
      {"QIM1.QIM", {}},
      {"sub\\*.*", {".", ".."}},
      {"\\SUB\\..\\X.Q", {"X.Q"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(c.pattern), c.found) << c.pattern;
  EXPECT_EQ(names("sub\\*.*", 0), std::vector<std::string>{}) << "dot entries are directories";
  EXPECT_EQ(drive.find("nosuch\\*.*", 0x37).error, DosError::PathNotFound);
  EXPECT_TRUE(drive.find("ABCDEFGHI.*", 0x37).value.empty()) << "looks for ABCDEFGH.*";
  // Two dots make the pattern malformed, which is an error; a well-formed pattern that matches
  // nothing gives an empty list, as in the line before.
  EXPECT_EQ(drive.find("*.*.*", 0x37).error, DosError::FileNotFound);
  EXPECT_TRUE(drive.find("*.*", kAttrVolume).value.empty()) << "the drive has no volume label";
}

TEST_F(DriveTest, SearchEntriesCarrySizeAndTime) {
  write_host_file(root.path() / "pic.qim", std::string(56, 'x'));
  ASSERT_TRUE(test_support::set_file_time(root.path() / "pic.qim", {1996, 7, 14, 13, 45, 31}));
  const DosResult<std::vector<DosDirEntry>> r = drive.find("PIC.QIM", 0);
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0].size_bytes, 56u);
  // Hours start at bit 11, minutes at bit 5, and the lowest five bits count pairs of seconds. 31
  // seconds become 15, which reads back as 30; the whole value is 26624 + 1440 + 15 = 28079.
  EXPECT_EQ(r.value[0].time, (13 << 11) | (45 << 5) | 15) << "seconds in units of two";
  // The year counts from 1980 and starts at bit 9, the month at bit 5: 8192 + 224 + 14 = 8430.
  EXPECT_EQ(r.value[0].date, ((1996 - 1980) << 9) | (7 << 5) | 14);
}

TEST_F(DriveTest, CurrentDirectoryAndDirectoryMaintenance) {
  ASSERT_EQ(drive.make_directory("SUB"), DosError::None);
  ASSERT_EQ(drive.make_directory("sub\\Deeper"), DosError::None);
  EXPECT_TRUE(fs::is_directory(root.path() / "SUB" / "Deeper")) << "made in the host directory DOS calls SUB";
  // A directory that already exists is reported as "access denied", not with the FileExists that
  // create gives for files.
  EXPECT_EQ(drive.make_directory("SUB"), DosError::AccessDenied);
  EXPECT_EQ(drive.make_directory("NOSUCH\\X"), DosError::PathNotFound);
  ASSERT_EQ(drive.change_directory("\\sub\\deeper"), DosError::None);
  EXPECT_EQ(drive.current_directory(), "SUB\\DEEPER");
  EXPECT_EQ(drive.change_directory("NOSUCH"), DosError::PathNotFound);
  EXPECT_EQ(drive.current_directory(), "SUB\\DEEPER") << "a failed change leaves the directory";
  ASSERT_TRUE(drive.create("HERE.TXT", kAttrArchive, false).ok());
  EXPECT_TRUE(fs::exists(root.path() / "SUB" / "Deeper" / "HERE.TXT"));

  // Neither the current directory nor one above it may be removed, as the current path would then
  // lead nowhere. This is reported before the question whether the directory is empty comes up:
  // HERE.TXT is still in it.
  EXPECT_EQ(drive.remove_directory("\\SUB\\DEEPER"), DosError::CurrentDirectory);
  EXPECT_EQ(drive.remove_directory("\\SUB"), DosError::CurrentDirectory);
  ASSERT_EQ(drive.change_directory("\\"), DosError::None);
  EXPECT_EQ(drive.remove_directory("SUB\\DEEPER"), DosError::AccessDenied) << "not empty";
  ASSERT_EQ(drive.remove("SUB\\DEEPER\\HERE.TXT"), DosError::None);
  // The name is too long for DOS and has blanks, so a search would show the directory as empty. It
  // must still not be removed, or a host file the program cannot see would be lost.
  write_host_file(root.path() / "SUB" / "Deeper" / "long host name.txt", "");
  EXPECT_EQ(drive.remove_directory("SUB\\DEEPER"), DosError::AccessDenied)
      << "an invisible file still counts";
  fs::remove(root.path() / "SUB" / "Deeper" / "long host name.txt");
  EXPECT_EQ(drive.remove_directory("SUB\\DEEPER"), DosError::None);
  EXPECT_EQ(drive.remove_directory("SUB\\DEEPER"), DosError::PathNotFound);

  // The directory part of any path fits function 47h's 64-byte buffer.
  std::string path;
  for (int i = 0; i < 7; ++i) {
    if (i > 0) path += '\\';
    path += "DIR" + std::to_string(i) + "XXX";
    ASSERT_EQ(drive.make_directory(path), DosError::None) << path;  // 7 x 7 + 6 = 55 characters at most
  }
  // Seven names of 7 characters and six separators make 55. A separator and eight more give 64,
  // which leaves no room for the closing zero byte in 64 bytes; a separator and seven give 63,
  // which just fits.
  EXPECT_EQ(drive.make_directory(path + "\\ABCDEFGH"), DosError::PathNotFound) << "64 characters";
  EXPECT_EQ(drive.make_directory(path + "\\ABCDEFG"), DosError::None) << "63 characters";
  ASSERT_EQ(drive.change_directory(path + "\\ABCDEFG"), DosError::None);
  EXPECT_EQ(drive.current_directory().size(), 63u);
}

TEST_F(DriveTest, RenameMovesWithinTheDriveAndNeverOverwrites) {
  write_host_file(root.path() / "old.qim", "picture");
  write_host_file(root.path() / "other.qim", "other");
  fs::create_directory(root.path() / "sub");
  EXPECT_EQ(drive.rename("OLD.QIM", "OTHER.QIM"), DosError::AccessDenied);
  EXPECT_EQ(drive.rename("NOSUCH.QIM", "X.QIM"), DosError::FileNotFound);
  EXPECT_EQ(drive.rename("OLD.QIM", "NOSUCH\\X.QIM"), DosError::PathNotFound);
  // A move into another directory takes the contents along and gives the host file the new name in
  // the letters the program used.
  ASSERT_EQ(drive.rename("old.qim", "SUB\\New.qim"), DosError::None);
  EXPECT_EQ(read_host_file(root.path() / "sub" / "New.qim"), "picture");
  // The new name finds an existing file, New.qim, but it is the very file being renamed, so this
  // is not refused as overwriting. Only the spelling on the host changes.
  ASSERT_EQ(drive.rename("SUB\\NEW.QIM", "SUB\\NEW.QIM"), DosError::None) << "a change of case only";
  EXPECT_EQ(host_names(root.path() / "sub"), std::vector<std::string>{"NEW.QIM"});
  EXPECT_EQ(read_host_file(root.path() / "other.qim"), "other");
}

// A rename that replaces (56h AL=01h) lands on the one twin DOS sees and keeps its spelling; the other
// twins keep their names and contents through the replace, a delete and a plain rename alike.
TEST_F(DriveTest, AReplacingRenameAndADeleteTouchOnlyTheTwinDosSees) {
  struct Case {
    std::vector<std::string> twins;  // each holds its own name
    std::string seen;                // the one DOS sees
    std::string next;                // the one it sees once that one is gone
  };
  // The order is that of the bytes, so "B.txt" comes before "b.Txt", and that before "b.txt". The
  // next column is the first of the twins left once the seen one is gone.
  const Case cases[] = {
      {{"B.TXT", "b.txt"}, "B.TXT", "b.txt"},
      {{"b.txt", "B.TXT", "b.TXT"}, "B.TXT", "b.TXT"},
      {{"b.txt", "b.TXT"}, "b.TXT", "b.txt"},  // no upper-case spelling: the listing decides
      {{"b.Txt", "b.txt", "B.txt"}, "B.txt", "b.Txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen + " of " + std::to_string(c.twins.size()) + " twins");
    TempDir dir;
    DosDrive d(dir.path());
    for (const std::string& t : c.twins) write_host_file(dir.path() / t, t);
    write_host_file(dir.path() / "A.TXT", "alpha");
    write_host_file(dir.path() / "RO.TXT", "ro");
    ::chmod((dir.path() / "RO.TXT").c_str(), 0444);
    fs::create_directory(dir.path() / "SUB");
    // Checks that the twins DOS does not see still hold their own names as contents. The seen one
    // is left out, since it is replaced and later deleted.
    auto others_untouched = [&] {
      for (const std::string& t : c.twins) {
        if (t != c.seen) {
          EXPECT_EQ(read_host_file(dir.path() / t), t) << t;
        }
      }
    };
    // Without the extra argument an existing target is refused. Even with it, a read-only target,
    // a directory as target and a directory moved onto a file are refused, and the contents
    // checked afterwards show that the refusals changed nothing.
    EXPECT_EQ(d.rename("A.TXT", "B.TXT"), DosError::AccessDenied) << "DOS's own rename never replaces";
    EXPECT_EQ(d.rename("A.TXT", "RO.TXT", DosDrive::Existing::Replace), DosError::AccessDenied);
    EXPECT_EQ(d.rename("A.TXT", "SUB", DosDrive::Existing::Replace), DosError::AccessDenied);
    EXPECT_EQ(d.rename("SUB", "B.TXT", DosDrive::Existing::Replace), DosError::AccessDenied);
    EXPECT_EQ(read_host_file(dir.path() / "RO.TXT"), "ro");
    EXPECT_EQ(read_host_file(dir.path() / c.seen), c.seen);
    // The program spells the target b.txt, and in each row a twin of just that spelling or another
    // is hidden. The new contents must still land in the twin DOS sees, which keeps its own
    // spelling on the host.
    ASSERT_EQ(d.rename("a.txt", "b.txt", DosDrive::Existing::Replace), DosError::None);
    EXPECT_EQ(read_host_file(dir.path() / c.seen), "alpha") << "the twin DOS sees holds the new file";
    EXPECT_FALSE(fs::exists(dir.path() / "A.TXT"));
    others_untouched();
    const DosResult<std::vector<DosDirEntry>> all = d.find("B.*", 0);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all.value.size(), 1u);
    EXPECT_EQ(all.value[0].size_bytes, 5u) << "the search shows the file it replaced";
    ASSERT_EQ(d.remove("B.TXT"), DosError::None);
    EXPECT_FALSE(fs::exists(dir.path() / c.seen));
    // This has to come before the rename below, which takes one of these remaining twins away from
    // its name.
    others_untouched();
    EXPECT_EQ(read_host_file(dir.path() / c.next), c.next);
    ASSERT_EQ(d.rename("B.TXT", "C.TXT"), DosError::None) << "the next twin in byte order is seen now";
    EXPECT_EQ(read_host_file(dir.path() / "C.TXT"), c.next);
    // Two twins are gone from their names, one replaced and then deleted, the other renamed.
    // C.TXT, RO.TXT and SUB are added, so a row of two twins leaves 3 entries and a row of three
    // leaves 4.
    EXPECT_EQ(host_names(dir.path()).size(), c.twins.size() - 2 + 3)
        << "the other twins, C.TXT, RO.TXT and SUB";
  }
}

// 5Ah's files are temporaries until a program renames or deletes them: the watcher hears of each (by
// a host path that names it) and the drive removes what is left when it goes, only the file it made.
TEST(DriveTemporaryTest, AreKnownUntilRenamedOrDeletedAndWhatIsLeftGoesWithTheDrive) {
  TempDir dir;
  fs::create_directory(dir.path() / "SUB");
  // Declared outside the inner block because the callbacks refer to it and the drive still calls
  // them while it is being destroyed.
  std::map<int, std::string> watched;
  int next_ticket = 10;
  {
    DosDrive d(dir.path());
    // The first callback is given the host path of a new temporary and returns a ticket; the drive
    // hands that ticket to the second once the file is no longer a temporary.
    d.watch_temporaries({[&](const std::string& path) {
                           watched[next_ticket] = path;
                           return next_ticket++;
                         },
                         [&](int ticket) { watched.erase(ticket); }});
    DosResult<DosDrive::Temporary> here = d.create_temporary("", 0);
    DosResult<DosDrive::Temporary> sub = d.create_temporary("C:\\SUB\\", 0);
    DosResult<DosDrive::Temporary> left = d.create_temporary("sub", 0);
    DosResult<DosDrive::Temporary> replaced = d.create_temporary("\\", 0);
    ASSERT_TRUE(here.ok() && sub.ok() && left.ok() && replaced.ok());
    // The name comes back with the directory as the program gave it, adding a backslash only where
    // one is needed: "sub" gives "sub\\00000002.$$$", while "\\" gets no second one. The number
    // runs on from one directory to the next.
    EXPECT_EQ(here.value.name, "00000000.$$$");
    EXPECT_EQ(sub.value.name, "C:\\SUB\\00000001.$$$");
    EXPECT_EQ(left.value.name, "sub\\00000002.$$$");
    EXPECT_EQ(replaced.value.name, "\\00000003.$$$");
    ASSERT_EQ(watched.size(), 4u);
    for (const auto& [ticket, path] : watched) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(dir.path() / "SUB" / "00000001.$$$"));
    EXPECT_EQ(d.create_temporary("NOSUCH\\", 0).error, DosError::PathNotFound);

    ASSERT_EQ(d.remove(here.value.name), DosError::None);
    ASSERT_EQ(d.rename(sub.value.name, "KEPT.DAT"), DosError::None);
    write_host_file(dir.path() / "OLD.DAT", "old");
    ASSERT_EQ(d.rename(replaced.value.name, "OLD.DAT", DosDrive::Existing::Replace), DosError::None);
    // Three of the four files were deleted or renamed, which leaves the one in SUB. The failed
    // call for NOSUCH must not have added a ticket either.
    EXPECT_EQ(watched.size(), 1u) << "renamed and deleted files are no temporaries";
    // A file another program put where a temporary was is not the drive's to remove.
    write_host_file(dir.path() / "STRANGER", "");
    // STRANGER is made while the temporary still exists, so the two are certainly different host
    // files. It then takes over the name, and a drive that removed its leftovers by name alone
    // would delete it at the end of this block.
    fs::remove(dir.path() / "SUB" / "00000002.$$$");
    fs::rename(dir.path() / "STRANGER", dir.path() / "SUB" / "00000002.$$$");
  }
  EXPECT_TRUE(watched.empty());
  EXPECT_EQ(host_names(dir.path()), (std::vector<std::string>{"KEPT.DAT", "OLD.DAT", "SUB"}));
  // The replacing rename put an empty temporary in the place of the old contents.
  EXPECT_EQ(read_host_file(dir.path() / "OLD.DAT"), "");
  EXPECT_EQ(host_names(dir.path() / "SUB"), std::vector<std::string>{"00000002.$$$"});
  {
    DosDrive d(dir.path());
    // The name 00000002.$$$ is taken by the stranger's file, and this drive must neither reuse nor
    // remove it; only its own new file goes when the block ends.
    ASSERT_TRUE(d.create_temporary("SUB\\", 0).ok());
  }
  EXPECT_EQ(host_names(dir.path() / "SUB"), std::vector<std::string>{"00000002.$$$"})
      << "the temporary left at the end of the session is removed";
}

TEST_F(DriveTest, FreeSpaceIsCappedAsDosReportsIt) {
  const DosFreeSpace f = drive.free_space();
  EXPECT_EQ(f.bytes_per_sector, 512);
  // The cluster size has to be a power of two. Such a number has a single bit set, so ANDing it
  // with itself less one gives zero: 64 & 63 is 0, while 48 & 47 is 32.
  EXPECT_TRUE(f.sectors_per_cluster >= 1 && f.sectors_per_cluster <= 64 &&
              (f.sectors_per_cluster & (f.sectors_per_cluster - 1)) == 0);
  EXPECT_LE(f.free_clusters, f.total_clusters);
  // The cap is the largest size these fields can express: 65535 clusters of 64 sectors of 512
  // bytes make 2147450880 bytes.
  EXPECT_LE(f.free_bytes(), 2147450880u);
}

TEST(DriveSetupTest, AMissingRootIsReportedAndAnswersEveryCallWithAnError) {
  TempDir top;
  DosDrive drive(top.path() / "missing");
  // Constructing a drive on a missing directory does not throw. The caller has to ask ready(), and
  // problem() gives a text that names the directory.
  EXPECT_FALSE(drive.ready());
  EXPECT_NE(drive.problem().find("missing"), std::string::npos) << drive.problem();
  EXPECT_EQ(drive.open("A.TXT", OpenAccess::Read).error, DosError::PathNotFound);
  EXPECT_EQ(drive.find("*.*", 0).error, DosError::PathNotFound);
  EXPECT_EQ(drive.free_space().free_bytes(), 0u);
}

}  // namespace
}  // namespace qim::pc

namespace qim::pc {
namespace {

// The DOS time and date of a host time are its local time, as the host's own localtime_r gives it, in
// every hour of a year: in zones with a summer time of an hour, of half an hour, with an offset of a
// half hour, and without.
TEST(DosTimeTest, IsTheHostsLocalTimeAcrossEveryChangeOfSummerTime) {
  const char* const was = std::getenv("TZ");
  // The value is copied because the setenv calls below may make the pointer from getenv invalid.
  // Afterwards the pointer is only compared with null, to know whether TZ was set at all.
  const std::string saved = was != nullptr ? was : "";
  for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns", "UTC"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    // localtime_r need not notice a changed TZ by itself, so the new zone is loaded explicitly
    // before any time is converted.
    tzset();
    std::vector<time_t> times;
    // The step is 1033 seconds, so every hour is hit at least three times and the minutes and
    // seconds differ from one sample to the next, odd and even alike.
    for (time_t t = 1704067200; t < 1704067200 + 366 * 86400; t += 17 * 60 + 13) times.push_back(t);  // 2024
    // The ends of what DOS can hold, leap days and the turns of centuries.
    for (const time_t t : {315532800L, 315532799L + 86400, 951782400L, 951868799L, 978307199L, 4107542399L,
                           4102444800L, 4354819199L, 1709164800L})
      times.push_back(t);
    for (const time_t t : times) {
      struct tm tm {};
      ASSERT_NE(localtime_r(&t, &tm), nullptr);
      // The seven bits for the year reach from 1980 to 2107. The zone matters at the ends:
      // 315532800 is the first second of 1980 in UTC but still 1979 in St. John's, so it is
      // compared in one zone and passed over in the other.
      if (tm.tm_year < 80 || tm.tm_year > 207) continue;  // outside the years DOS holds: capped
      const auto time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
      // tm_mon counts from 0 and tm_year from 1900, while DOS counts months from 1 and years from
      // 1980; hence the + 1 and the - 80.
      const auto date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
      const auto [dos_time, dos_date] = dos_time_date(timespec{t, 0});
      ASSERT_EQ(dos_time, time) << t;
      ASSERT_EQ(dos_date, date) << t;
    }
  }
  // An unset TZ means the system's own zone and an empty one does not, so the two cases are
  // restored differently. Later tests in the same process depend on it.
  if (was != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace qim::pc

namespace qim::pc {
namespace {

// A directory of thousands, which the drive describes on several threads at once while the lookups go
// on: every entry says what the host holds, also for files the host changes while that goes on.
TEST(DriveBatchTest, ThousandsOfEntriesDescribedAtOnceSayWhatTheHostHolds) {
  TempDir dir;
  // Without extended attributes the test still runs; the hidden bit is then neither stored nor
  // expected.
  const bool xattrs = host_keeps_xattrs(dir.path());
  constexpr int kFiles = 3000;
  auto name = [](int i) {
    char n[32];
    std::snprintf(n, sizeof n, "P%d.QIM", i);
    return std::string(n);
  };
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = dir.path() / name(i);
    // Neighbouring files differ in size, every 7th is read-only and every 11th hidden, so an entry
    // filled in from the wrong file is likely to show. P77.QIM, for instance, has 77 bytes and
    // both bits.
    write_host_file(p, std::string(static_cast<size_t>(i % 97), 'x'));
    if (i % 7 == 0) {
      ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
    }
    const uint8_t hidden = kAttrHidden | kAttrArchive;
    if (xattrs && i % 11 == 0) {
      ASSERT_EQ(::setxattr(p.c_str(), "user.dos.attrib", &hidden, 1, 0), 0);
    }
  }
  let_directory_settle();
  DosDrive drive(dir.path());
  // Looks one file up by its exact name and compares the whole entry. The hidden bit is in the
  // mask for each search, so hidden and plain files can be checked in the same way.
  auto expect_entry = [&](int i, uint32_t size, bool read_only) {
    const DosResult<std::vector<DosDirEntry>> r = drive.find(name(i), kAttrHidden);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value.size(), 1u) << name(i);
    const DosDirEntry& e = r.value[0];
    EXPECT_EQ(e.size_bytes, size) << name(i);
    const uint8_t attributes = static_cast<uint8_t>(kAttrArchive | (read_only ? kAttrReadOnly : 0) |
                                                    (xattrs && i % 11 == 0 ? kAttrHidden : 0));
    EXPECT_EQ(e.attributes, attributes) << name(i);
  };
  // Keeps the size the host holds for each file at this moment; it is updated with every change
  // below, so the loop expects the new size when it gets to a changed file.
  std::vector<uint32_t> sizes(kFiles);
  for (int i = 0; i < kFiles; ++i) sizes[i] = static_cast<uint32_t>(i % 97);
  for (int i = 0; i < kFiles; ++i) {
    expect_entry(i, sizes[i], i % 7 == 0);
    // This holds for 250, 750 and so on up to 2750, so the files changed lie between 150 and 2850
    // and stay inside the range.
    if (i % 500 == 250) {
      // The host changes a file further on, while the threads may be at it, and one already looked at.
      for (const int changed : {i + 100, i - 100}) {
        const fs::path p = dir.path() / name(changed);
        // Some of the files are read-only and could not be rewritten as they are. P350.QIM is one
        // (350 = 50 x 7): it is made writable here, rewritten, and made read-only again below.
        ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
        // The first sizes go up to 96 only, so 200 cannot be mistaken for an old entry.
        write_host_file(p, std::string(200, 'y'));
        if (changed % 7 == 0) {
          ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
        }
        sizes[changed] = 200;
      }
      // The loop has already passed this file and will not come back to it, so it is looked at
      // here; the one further on is checked when its turn comes.
      expect_entry(i - 100, 200, (i - 100) % 7 == 0);
    }
  }
}

}  // namespace
}  // namespace qim::pc

namespace qim::pc {
namespace {

// More changes than the host keeps word of between two calls (its queue overflows): the drive reads
// the directory again rather than trust what it heard.
TEST(DriveBatchTest, AfterMoreChangesThanTheHostCanTellOfTheDirectoryIsReadAgain) {
  TempDir dir;
  crowd(dir.path());
  let_directory_settle();
  DosDrive drive(dir.path());
  // The drive has to hold a listing and its descriptions before the flood of changes, or there
  // would be nothing out of date to fall back on.
  look_around(drive);
  // Taken when the host does not tell its limit or the number cannot be read.
  int queue = 16384;
  if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(f, "%d", &queue) != 1) queue = 16384;
    std::fclose(f);
  }
  // The loop below grows with the limit, so a host with a very long queue would make the test too
  // slow.
  if (queue > 100000) GTEST_SKIP() << "the host keeps word of " << queue << " changes";
  // Each round makes and removes one file, at least two changes, so a queue of 16384 gets 8292
  // rounds and at least 16584 changes. The names differ from round to round because the host may
  // merge equal events that follow each other. The drive is not called in the loop.
  for (int i = 0; i < queue / 2 + 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "T%d", i);
    const fs::path p = dir.path() / name;
    write_host_file(p, "");
    fs::remove(p);
  }
  // Made when the queue is already full, so word of this file may have been lost. Finding it shows
  // that the directory itself was read again.
  write_host_file(dir.path() / "last.qim", "last");
  const DosResult<std::vector<DosDirEntry>> last = drive.find("LAST.QIM", 0);
  ASSERT_TRUE(last.ok());
  ASSERT_EQ(last.value.size(), 1u);
  EXPECT_EQ(last.value[0].size_bytes, 4u);
  // None of the short-lived files may be left over from the events that did arrive, and the crowd
  // must still be complete, so the new listing is neither too long nor too short.
  EXPECT_EQ(drive.find("T*", 0).value.size(), 0u);
  EXPECT_EQ(drive.find("F*.DAT", 0).value.size(), static_cast<size_t>(kCrowd));
}

}  // namespace
}  // namespace qim::pc
