// hostio: outputs that appear whole or not at all, and the signals that take their temporaries away.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostio/files.h"
#include "hostio/signals.h"
#include "tests/support/temp_dir.h"

namespace qim::hostio {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string contents(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void put(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

class HostioFiles : public ::testing::Test {
 protected:
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempDir scratch{"qim-hostio"};
  fs::path dir = scratch.path();
};

const Bytes kNew = {'n', 'e', 'w'};

// Every way an output can fail: the file that was there stays as it was, and no temporary is left.
TEST_F(HostioFiles, AFailedOutputLeavesTheOlderFileAndNoTemporary) {
  struct Case {
    const char* what;
    const char* target;  // in the scratch directory
    Existing existing;
    void (*before_create)(const fs::path& dir);  // what is there when the output begins
    void (*before_commit)(const fs::path& dir);  // what changes while it is written
    bool commit;                                 // false: abandoned
    StatusCode code;                             // of create() or else of commit()
    std::vector<std::string> left;               // the directory afterwards
  } cases[] = {
      {"a file there before, kept",
       "out",
       Existing::Keep,
       [](const fs::path& d) { put(d / "out", "old"); },
       nullptr,
       true,
       StatusCode::Exists,
       {"out"}},
      // The no-replace rename: the check and the rename are one step, so a file that appears while the
      // output is written is not replaced.
      {"a file that appears during the write, kept",
       "out",
       Existing::Keep,
       nullptr,
       [](const fs::path& d) { put(d / "out", "old"); },
       true,
       StatusCode::Exists,
       {"out"}},
      {"a directory under the name",
       "out",
       Existing::Replace,
       [](const fs::path& d) { fs::create_directory(d / "out"); },
       nullptr,
       true,
       StatusCode::Io,
       {"out"}},
      {"a missing directory", "no/out", Existing::Replace, nullptr, nullptr, true, StatusCode::Io, {}},
      {"abandoned before the rename",
       "out",
       Existing::Replace,
       [](const fs::path& d) { put(d / "out", "old"); },
       nullptr,
       false,
       StatusCode::Ok,
       {"out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directory(dir);
    if (c.before_create) c.before_create(dir);
    const fs::path target = dir / c.target;
    Status status;
    {
      AtomicFile file;
      status = file.create(target, c.existing);
      if (status.ok()) {
        EXPECT_TRUE(file.write(kNew).ok());
        if (c.before_commit) c.before_commit(dir);
        if (c.commit) status = file.commit();
      }
    }
    EXPECT_EQ(status.code(), c.code) << status.message();
    EXPECT_EQ(listing(), c.left) << "no temporary file beside the output";
    if (fs::is_regular_file(dir / "out")) {
      EXPECT_EQ(contents(dir / "out"), "old");
    }
  }
}

TEST_F(HostioFiles, ACompleteOutputReplacesOnlyWhenAsked) {
  EXPECT_TRUE(write_file_atomically(dir / "out", kNew, Existing::Keep).ok());
  EXPECT_EQ(contents(dir / "out"), "new");
  // A new file has the umask's permissions, as any other created file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "out").permissions()), 0666 & ~mask);
  put(dir / "out", "old");
  EXPECT_EQ(write_file_atomically(dir / "out", kNew, Existing::Keep).code(), StatusCode::Exists);
  EXPECT_EQ(contents(dir / "out"), "old");
  EXPECT_TRUE(write_file_atomically(dir / "out", kNew, Existing::Replace).ok());
  EXPECT_EQ(contents(dir / "out"), "new");
  // A name as long as a name may be: the temporary's own name is short.
  const fs::path longest = dir / std::string(255, 'n');
  EXPECT_TRUE(write_file_atomically(longest, kNew, Existing::Keep).ok());
  EXPECT_EQ(listing(), (std::vector<std::string>{std::string(255, 'n'), "out"}));
}

TEST_F(HostioFiles, ReadsWholeFilesAndRefusesADirectory) {
  Bytes big(200'000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(write_file_atomically(dir / "big", big, Existing::Keep).ok());
  Bytes back;
  EXPECT_TRUE(read_file(dir / "big", back).ok());
  EXPECT_EQ(back, big);
  EXPECT_EQ(read_file(dir, back).message(), std::strerror(EISDIR));
  EXPECT_EQ(read_file(dir / "none", back).message(), std::strerror(ENOENT));
}

// An input is read up to its bound, which its first bytes give: a longer one, endless or not, fails as
// soon as a byte past the bound comes.
TEST_F(HostioFiles, ReadsNoFurtherThanTheBoundItsHeadGives) {
  // The head's first byte is the bound in kilobytes.
  const ReadBound bound{4, [](std::span<const uint8_t> head) -> std::size_t {
                          return head.empty() ? 0 : std::size_t{head[0]} * 1024;
                        }};
  Bytes file(3 * 1024, 'x');
  file[0] = 3;
  ASSERT_TRUE(write_file_atomically(dir / "fits", file, Existing::Keep).ok());
  file.push_back('x');
  ASSERT_TRUE(write_file_atomically(dir / "over", file, Existing::Keep).ok());
  ASSERT_TRUE(write_file_atomically(dir / "short", Bytes{2, 'x'}, Existing::Keep).ok());
  Bytes back;
  EXPECT_TRUE(read_file(dir / "fits", back, bound).ok());
  EXPECT_EQ(back.size(), 3u * 1024);
  EXPECT_TRUE(read_file(dir / "short", back, bound).ok()) << "shorter than the head";
  EXPECT_EQ(back, (Bytes{2, 'x'}));
  Status over = read_file(dir / "over", back, bound);
  EXPECT_EQ(over.code(), StatusCode::TooLarge);
  EXPECT_EQ(over.message(), "over 3072 bytes");
  // A device without end: refused after the bound (a head of zeros: a bound of 0).
  over = read_file("/dev/zero", back, bound);
  EXPECT_EQ(over.code(), StatusCode::TooLarge);
  EXPECT_LE(back.size(), 4u);
  const ReadBound fixed{0, [](std::span<const uint8_t>) -> std::size_t { return 100000; }};
  EXPECT_EQ(read_file("/dev/zero", back, fixed).code(), StatusCode::TooLarge);
  EXPECT_EQ(back.size(), 100001u);
  // A pipe, read up to the bound although its writer would go on.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(fds[0]);
    const Bytes block(4096, 9);
    while (write_all(fds[1], block).ok()) {
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  EXPECT_EQ(read_all(fds[0], back, fixed).code(), StatusCode::TooLarge);
  ::close(fds[0]);
  ::waitpid(writer, nullptr, 0);
}

// ---- signals ---------------------------------------------------------------------------------------

// A child process that writes an output under `policy` and sends itself the signals; its wait status.
// The child's own failures come back as exit statuses 90 and up.
int signalled_child(const fs::path& target, SignalPolicy policy, std::vector<int> signals) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const SignalScope scope(policy);
    AtomicFile file;
    if (!file.create(target, Existing::Replace).ok() || !file.write(kNew).ok()) ::_exit(90);
    for (int s : signals) {
      std::raise(s);
      if (SignalScope::pending() != signals.front()) ::_exit(91);
    }
    ::_exit(92);  // no signal ended the process
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(HostioFiles, ASignalTakesTheTemporaryWithItAndEndsAsTheCallerWants) {
  for (int s : SignalScope::kSignals) {
    SCOPED_TRACE(strsignal(s));
    put(dir / "out", "old");
    // The host tool: ended by the signal itself.
    const int ended = signalled_child(dir / "out", SignalPolicy::EndNow, {s});
    EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == s) << "wait status " << ended;
    EXPECT_EQ(listing(), std::vector<std::string>{"out"});
    // The front ends: the first signal waits for the run to end in order; a second ends it at once,
    // with the first one's status.
    const int second = s == SIGINT ? SIGTERM : SIGINT;
    const int exited = signalled_child(dir / "out", SignalPolicy::FinishFirst, {s, second});
    EXPECT_TRUE(WIFEXITED(exited) && WEXITSTATUS(exited) == 128 + s) << "wait status " << exited;
    EXPECT_EQ(listing(), std::vector<std::string>{"out"});
    EXPECT_EQ(contents(dir / "out"), "old");
  }
}

}  // namespace
}  // namespace qim::hostio
