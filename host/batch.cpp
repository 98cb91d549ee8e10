#include "host/batch.h"

#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "host/messages.h"
#include "hostio/files.h"
#include "hostio/signals.h"

namespace qim::host {

using hostio::Status;
using hostio::StatusCode;

extern const char kInputsNote[] =
    "\n"
    "Without FILE, standard input is read when it is not a terminal. An input is read up to the most\n"
    "bytes its format allows: QIM 372792 (its longest records and 64 KiB of trailing bytes); PNG, PPM,\n"
    "PGM and PBM what their header's size needs, stored uncompressed, and 16 MiB; PCX its lines encoded\n"
    "at twice their length; none over 512 MiB. A longer input is not a picture of its kind.\n";

Status host_status(const formats::Status& status) {
  if (status.ok()) return {};
  switch (status.error()) {
    case formats::Error::TooManyPixels:
      return Status::error(StatusCode::TooLarge, status.message());
    case formats::Error::Library:
    case formats::Error::WrongCall:
    case formats::Error::BadPicture:
      return Status::error(StatusCode::Internal, status.message());
    default:
      return Status::error(StatusCode::Format, status.message());
  }
}

std::string writes_over(const std::string& input, bool own) {
  return (own ? "is the input itself (" : "is the input ") + shown_name(input) + (own ? ")" : "") +
         ": qim never writes over an input";
}

const char kStdinTwice[] = "is named twice: it can be read only once";

bool refused_outright(const Inputs& inputs, bool writes_stdout) {
  if (inputs.stdin_twice()) {
    report("-", kStdinTwice);
    return true;
  }
  if (const std::string* over = writes_stdout ? inputs.written_over_by("-") : nullptr) {
    report("standard output", writes_over(*over, false));
    return true;
  }
  return false;
}

namespace {

// One file of a batch: where its output goes, and the work's outcome.
struct Job {
  std::string name;    // as given
  std::string shown;   // in messages about the input
  std::string target;  // empty: standard output
  // Refusals found before any work: the input that the output would write over, and the earlier input
  // whose output has the same name.
  const std::string* writes_over = nullptr;
  bool own_input = false;
  const std::string* same_output_as = nullptr;
  bool worked = false;  // read and converted
  bool read = false;    // the input was read
  Status done;          // of reading and converting
  std::vector<uint8_t> out;
  std::unique_ptr<hostio::AtomicFile> file;  // the output, written, waiting for its rename
  Status written;                            // of writing it
};

std::string target_of(const Options& o, const std::string& name, const char* extension) {
  if (o.output == "-" || (name == "-" && o.output.empty())) return {};
  if (o.output_file) return o.output;
  const std::filesystem::path p(name);
  const std::filesystem::path file = p.stem().string() + extension;
  return (o.output.empty() ? p.parent_path() / file : std::filesystem::path(o.output) / file).string();
}

// Checked before the work, so that a batch that would replace nothing costs nothing; the rename checks
// again without a gap.
bool refused_before_work(const Options& o, const Job& job) {
  if (job.writes_over != nullptr || job.same_output_as != nullptr) return true;
  // An input that cannot be read is said first, before what is wrong with its output.
  if (job.name != "-" && ::access(job.name.c_str(), R_OK) != 0) return false;
  return !job.target.empty() && !o.force && ::access(job.target.c_str(), F_OK) == 0;
}

// Reads, converts and writes the output's temporary file; only the rename waits for the file's turn.
void convert_job(const Options& o, const Conversion& c, Job& job) {
  std::vector<uint8_t> in;
  job.done = c.by_contents ? read_picture(job.name, in) : read_input(job.name, c.input, in);
  job.read = job.done.ok();
  if (job.done.ok()) job.done = c.convert(job.shown, in, job.out, o);
  job.worked = true;
  if (!job.done.ok() || job.target.empty()) return;
  job.file = std::make_unique<hostio::AtomicFile>();
  job.written = job.file->create(job.target, o.force ? hostio::Existing::Replace : hostio::Existing::Keep);
  if (job.written.ok()) job.written = job.file->write(job.out);
  job.out = std::vector<uint8_t>();  // assigning {} would keep its room, for every file of the batch
}

void work(const Options& o, const Conversion& c, Job& job) {
  if (!refused_before_work(o, job)) convert_job(o, c, job);  // else said when its turn comes
}

// The part of a file that is done in the batch's order: the checks against the outputs so far, the
// output, the messages. Returns false when the file failed.
bool finish(const Options& o, const Conversion& c, Job& job) {
  const bool to_stdout = job.target.empty();
  const std::string shown_target = to_stdout ? "standard output" : job.target;
  if (job.writes_over != nullptr) {
    report(shown_target, writes_over(*job.writes_over, job.own_input));
    return false;
  }
  if (job.same_output_as != nullptr) {
    report(shown_target, "is also the output of " + shown_name(*job.same_output_as) +
                             ": two inputs cannot have one output");
    return false;
  }
  if (job.worked && !job.read) {
    report(job.name, job.done);
    return false;
  }
  if (!to_stdout && !o.force && ::access(job.target.c_str(), F_OK) == 0) {
    report(job.target, kExists);
    return false;
  }
  if (!job.worked) convert_job(o, c, job);  // its output went away since
  if (!job.done.ok()) {
    report_whole(job.name, job.shown, job.done.message());
    return false;
  }
  Status written;
  if (to_stdout) {
    g_out.put(job.out);
    written = g_out.error();
  } else {
    written = job.written.ok() ? job.file->commit() : job.written;
  }
  job.file.reset();
  if (!written.ok()) {
    // A failed standard output is said once, at the end.
    if (!to_stdout) report(job.target, written);
    return false;
  }
  if (o.verbose && !o.quiet) {
    g_progress.clear();
    std::cerr << "qim: " << shown_name(job.name) << " -> " << (to_stdout ? "standard output" : job.target)
              << "\n";
  }
  return true;
}

unsigned default_jobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

// Converted files that may wait for their turn, the one being converted included: each holds its
// temporary file open, which a signal must find in the registry. Many more than the threads: a file
// that takes long (a large picture, a thread the system set aside for a while) then holds up no other
// thread, which a window of twice the threads did. Half the registry, and half the open files the
// process may have, but never fewer than twice the threads.
std::size_t files_ahead(std::size_t threads) {
  std::size_t most = hostio::kMaxTemporaries / 2;
  struct rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    most = std::min<std::size_t>(most, files.rlim_cur / 2);
  return std::max(2 * threads, most);
}

// Every file of a batch asks for buffers of the same sizes again (its bytes, the picture, the output):
// the allocator keeps them for the next file instead of giving them back to the system after each one
// and having them faulted in again, which cost a 640x480 picture some 30 per cent of its conversion's
// time, and made the threads of a parallel batch wait for one another on their memory map.
void keep_freed_buffers() {
#if defined(__GLIBC__)
  constexpr int kMiB = 1 << 20;
  ::mallopt(M_MMAP_THRESHOLD, 4 * kMiB);  // a picture's buffers from the heap, a larger one as its own map
  ::mallopt(M_TRIM_THRESHOLD, 16 * kMiB);
#endif
}

// What the threads of a batch share: the files, the preparation done on every thread before the
// first file is converted, and the window of files converted ahead of the one whose turn it is.
class Batch {
 public:
  // `threads`: this one and the workers.
  Batch(const Options& o, const Conversion& c, std::vector<Job>& jobs, std::size_t threads)
      : o_(o),
        c_(c),
        jobs_(jobs),
        identities_(jobs.size()),
        outputs_(jobs.size()),
        ahead_(files_ahead(threads)),
        ready_(jobs.size(), 0),
        prepared_(static_cast<std::ptrdiff_t>(threads), Prepared{this}) {}

  // A worker that could not be started.
  void not_started() { prepared_.arrive_and_drop(); }

  // Run by every thread, this one and the workers: the inputs' identities, then each output's checks.
  // False when the batch is refused as a whole.
  bool prepare() {
    for (std::size_t i; (i = next_identity_.fetch_add(1, std::memory_order_relaxed)) < jobs_.size();)
      identities_[i] = input_identity(jobs_[i].name);
    prepared_.arrive_and_wait();  // every identity is taken before the first output is written
    if (refused_) return false;
    for (std::size_t i; (i = next_check_.fetch_add(1, std::memory_order_relaxed)) < jobs_.size();)
      check_output(jobs_[i], outputs_[i]);
    prepared_.arrive_and_wait();
    return true;
  }

  // A worker: converts the files in their order, a window of them ahead of the one whose turn it is.
  void convert() {
    std::unique_lock lock(mutex_);
    for (;;) {
      room_.wait(lock, [&] { return next_ >= jobs_.size() || next_ < finished_ + ahead_; });
      if (next_ >= jobs_.size()) return;
      const std::size_t i = next_++;
      lock.unlock();
      work(o_, c_, jobs_[i]);
      lock.lock();
      ready_[i] = 1;
      if (i == waited_for_) file_ready_.notify_one();
    }
  }

  void wait_for(std::size_t i) {
    std::unique_lock lock(mutex_);
    waited_for_ = i;
    file_ready_.wait(lock, [&] { return ready_[i] != 0; });
  }

  void finished(std::size_t count) {
    {
      const std::lock_guard lock(mutex_);
      finished_ = count;
    }
    room_.notify_one();
  }

 private:
  // Between the steps of preparing, on one thread while the others wait.
  struct Prepared {
    Batch* batch;
    void operator()() noexcept { batch->between_steps(); }
  };

  void between_steps() noexcept {
    if (!inputs_) {
      inputs_.emplace(o_.files, std::move(identities_));
      refused_ = refused_outright(*inputs_, false);
    } else {
      find_shared_outputs();
    }
  }

  void check_output(Job& job, std::string& output) const {
    job.writes_over = inputs_->written_over_by(job.target);
    job.own_input =
        job.writes_over != nullptr && input_identity(*job.writes_over) == input_identity(job.name);
    // As the system resolves it, so that "./a.png" is "a.png".
    std::error_code ec;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(job.target, ec), ec);
    output = ec ? job.target : resolved.string();
  }

  // An output that an earlier input has already: the first of them is said.
  void find_shared_outputs() {
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(jobs_.size());
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      const auto [earlier, is_first] = first.try_emplace(outputs_[i], i);
      if (!is_first && !jobs_[i].target.empty()) jobs_[i].same_output_as = &jobs_[earlier->second].name;
    }
  }

  const Options& o_;
  const Conversion& c_;
  std::vector<Job>& jobs_;

  std::vector<std::optional<FileIdentity>> identities_;
  std::optional<Inputs> inputs_;
  bool refused_ = false;
  std::vector<std::string> outputs_;
  std::atomic<std::size_t> next_identity_{0}, next_check_{0};

  const std::size_t ahead_;
  // Two conditions, so that a file done wakes only the thread waiting for that file, and a turn done
  // only one worker: with one condition for both, every file woke every thread.
  std::mutex mutex_;
  std::condition_variable room_;        // a worker may take the next file
  std::condition_variable file_ready_;  // the file whose turn it is has been converted
  std::size_t next_ = 0, finished_ = 0, waited_for_ = 0;
  std::vector<char> ready_;

  std::barrier<Prepared> prepared_;
};

}  // namespace

// The files of a batch are read and converted by up to -j threads, ahead of the one whose turn it is;
// checks, outputs and messages are done by this thread in the files' order, so that a batch ends as it
// would one file at a time. The checks that need no conversion (which input an output would write
// over, which outputs are one file) are made first, on all the threads.
int run_batch(const Options& o, const Conversion& c) {
  const hostio::SignalScope signals(hostio::SignalPolicy::EndNow);
  keep_freed_buffers();
  std::vector<Job> jobs(o.files.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].name = o.files[i];
    jobs[i].shown =
        o.files[i] == "-" ? "standard input" : std::filesystem::path(o.files[i]).filename().string();
    jobs[i].target = target_of(o, o.files[i], c.extension);
  }
  constexpr std::size_t kMostThreads = hostio::kMaxTemporaries / 4;
  const std::size_t threads =
      std::min({std::size_t{o.jobs == 0 ? default_jobs() : o.jobs}, jobs.size(), kMostThreads});
  const std::size_t workers = threads > 1 ? threads : 0;  // one thread: this one converts
  Batch batch(o, c, jobs, workers + 1);
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < workers; ++t) {
    try {
      pool.emplace_back([&batch] {
        if (batch.prepare()) batch.convert();
      });
    } catch (const std::system_error&) {
      batch.not_started();  // the system gives no more threads: the batch goes on with those it has
    }
  }
  const auto join = [&pool] {
    for (std::thread& t : pool) t.join();
  };
  if (!batch.prepare()) {
    join();
    return kFailed;
  }

  g_progress.start(jobs.size(), !o.quiet);
  int status = kOk;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!pool.empty()) {
      batch.wait_for(i);
    } else {
      work(o, c, jobs[i]);
    }
    if (!finish(o, c, jobs[i])) status = kFailed;
    jobs[i].out = std::vector<uint8_t>();  // assigning {} would keep its room
    jobs[i].file.reset();
    batch.finished(i + 1);
    g_progress.done(i + 1);
  }
  g_progress.clear();
  join();
  return status;
}

}  // namespace qim::host
