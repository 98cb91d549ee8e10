#include "host/batch.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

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
  job.out = {};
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

}  // namespace

// The files of a batch are read and converted by up to -j threads, a few files ahead of the one whose
// turn it is; checks, outputs and messages are done by this thread in the files' order, so that a batch
// ends as it would one file at a time.
int run_batch(const Options& o, const Conversion& c) {
  const hostio::SignalScope signals(hostio::SignalPolicy::EndNow);
  std::vector<Job> jobs(o.files.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].name = o.files[i];
    jobs[i].shown =
        o.files[i] == "-" ? "standard input" : std::filesystem::path(o.files[i]).filename().string();
    jobs[i].target = target_of(o, o.files[i], c.extension);
  }
  // Every identity is taken before the first output is written.
  const Inputs inputs(o.files);
  if (refused_outright(inputs, false)) return kFailed;
  std::vector<std::string> outputs;  // as the system resolves them, so that "./a.png" is "a.png"
  for (Job& job : jobs) {
    job.writes_over = inputs.written_over_by(job.target);
    job.own_input =
        job.writes_over != nullptr && input_identity(*job.writes_over) == input_identity(job.name);
    std::error_code ec;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(job.target, ec), ec);
    outputs.push_back(ec ? job.target : resolved.string());
    for (std::size_t k = 0; k + 1 < outputs.size(); ++k) {
      if (!job.target.empty() && outputs[k] == outputs.back()) {
        job.same_output_as = &jobs[k].name;
        break;
      }
    }
  }
  // Each thread and each file waiting for its turn holds a temporary file, which a signal must find.
  constexpr std::size_t kMostThreads = hostio::kMaxTemporaries / 4;
  const std::size_t threads =
      std::min({std::size_t{o.jobs == 0 ? default_jobs() : o.jobs}, jobs.size(), kMostThreads});
  const std::size_t ahead = 2 * threads;  // converted files waiting for their turn, at most

  // Two conditions, so that a file done wakes only the thread waiting for that file, and a turn done
  // only one worker: with one condition for both, every file woke every thread.
  std::mutex mutex;
  std::condition_variable room;        // a worker may take the next file
  std::condition_variable file_ready;  // the file whose turn it is has been converted
  std::size_t next = 0, finished = 0, waited_for = 0;
  std::vector<char> ready(jobs.size(), 0);
  auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      room.wait(lock, [&] { return next >= jobs.size() || next < finished + ahead; });
      if (next >= jobs.size()) return;
      const std::size_t i = next++;
      lock.unlock();
      work(o, c, jobs[i]);
      lock.lock();
      ready[i] = 1;
      if (i == waited_for) file_ready.notify_one();
    }
  };
  std::vector<std::thread> pool;
  if (threads > 1) {
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  }

  g_progress.start(jobs.size(), !o.quiet);
  int status = kOk;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (threads > 1) {
      std::unique_lock lock(mutex);
      waited_for = i;
      file_ready.wait(lock, [&] { return ready[i] != 0; });
    } else {
      work(o, c, jobs[i]);
    }
    if (!finish(o, c, jobs[i])) status = kFailed;
    jobs[i].out = {};
    jobs[i].file.reset();
    {
      const std::lock_guard lock(mutex);
      finished = i + 1;
    }
    room.notify_one();
    g_progress.done(i + 1);
  }
  g_progress.clear();
  for (std::thread& t : pool) t.join();
  return status;
}

}  // namespace qim::host
