/*
 * Renders a log of speaker tones as 16-bit square-wave samples and writes them to a WAV file in
 * chunks. start() writes a header that claims no samples, advance() appends sound up to a given
 * time, and finish() adds the rest, overwrites the header with the true length and commits the
 * file. Positions are absolute sample numbers counted from time 0, so rounding does not build up
 * between calls. A write error sticks: later calls write no more sound.
 */
#include "front/native/wav_recorder.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "front/native/capture_files.h"
#include "hostio/files.h"
#include "lib/formats/wav.h"

namespace qim::front {

namespace fs = std::filesystem;
using hostio::Status;
using hostio::StatusCode;

static_assert(WavRecorder::kMaxSamples == formats::kWavMaxSamples);

namespace {

Status io_error(std::string message) {
  return Status::error(StatusCode::Io, std::move(message));
}

}  // namespace

// Whole seconds and the remainder are scaled apart, because ns * rate would overflow after about
// 4.8 days at 44100. 1.5 s gives 44100 + 500,000,000 * 44100 / 1,000,000,000 = 66150; fractions
// round down.
uint64_t sample_at(uint64_t ns, uint64_t rate) {
  return ns / 1'000'000'000 * rate + ns % 1'000'000'000 * rate / 1'000'000'000;
}

struct WavRecorder::Impl {
  hostio::AtomicFile file;
  uint64_t max_samples{kMaxSamples};
  uint64_t origin{0};  // the sample of emulated time where the recording starts
  uint64_t done{0};    // the sample written next, counted from time 0
  // Index of the first tone that may still sound. It survives between calls, so each call must
  // pass the same log, grown only at its end.
  size_t first_tone{0};
  bool full{false};
  bool failed{false};
  std::vector<int16_t> buffer;

  std::vector<uint8_t> bytes;  // the buffer's samples as the file stores them

  static std::array<uint8_t, formats::kWavHeaderBytes> header(uint64_t samples) {
    std::array<uint8_t, formats::kWavHeaderBytes> h{};
    // The recording stops at kMaxSamples, the most a file can say: the header is always made.
    formats::wav_header(std::min(samples, kMaxSamples), kRate, h);
    return h;
  }
};

WavRecorder::WavRecorder(uint64_t max_samples) : impl_(std::make_unique<Impl>()) {
  impl_->max_samples = std::min(max_samples, kMaxSamples);
}
WavRecorder::~WavRecorder() {
  abandon();
}
bool WavRecorder::full() const {
  return impl_->full;
}
uint64_t WavRecorder::samples() const {
  return impl_->done - impl_->origin;
}
size_t WavRecorder::buffer_bytes() const {
  return impl_->buffer.capacity() * sizeof(int16_t) + impl_->bytes.capacity();
}

Status WavRecorder::start(const fs::path& path, uint64_t origin_ns) {
  impl_->origin = impl_->done = sample_at(origin_ns, kRate);
  if (Status e = create_capture(impl_->file, path); !e.ok()) return e;
  // This header holds the place of the final one, so that the samples land behind it.
  if (Status e = write_capture(impl_->file, Impl::header(0)); !e.ok()) {
    impl_->failed = true;
    return e;
  }
  return {};
}

Status WavRecorder::advance(std::span<const pc::Tone> tones, uint64_t until_ns) {
  Impl& im = *impl_;
  if (!im.file.is_open() || im.failed || im.full) return {};
  constexpr double kAmplitude = 0.25 * 32767;
  constexpr uint64_t kChunk = 32768;
  const uint64_t wanted = sample_at(until_ns, kRate);
  const uint64_t limit = im.origin + im.max_samples;
  const uint64_t target = std::min(wanted, limit);
  while (im.done < target) {
    const uint64_t from = im.done;
    const uint64_t to = std::min(target, from + kChunk);
    im.buffer.assign(static_cast<size_t>(to - from), 0);
    while (im.first_tone < tones.size() &&
           sample_at(tones[im.first_tone].start_ns + tones[im.first_tone].length_ns, kRate) <= from &&
           im.first_tone + 1 < tones.size()) {
      ++im.first_tone;  // the last tone may still be growing: it is never skipped for good
    }
    for (size_t t = im.first_tone; t < tones.size(); ++t) {
      const pc::Tone& tone = tones[t];
      const uint64_t first = sample_at(tone.start_ns, kRate);
      // Relies on the tones being sorted by start time.
      if (first >= to) break;
      const uint64_t last = sample_at(tone.start_ns + tone.length_ns, kRate);
      for (uint64_t s = std::max(first, from); s < std::min(last, to); ++s) {
        // The phase counts from the tone's own first sample, not the chunk's, so the wave runs on
        // unbroken across chunks. At 441 Hz a period is 100 samples: sample 50 has phase 0.5 and
        // turns negative.
        const double phase = std::fmod(static_cast<double>(s - first) * tone.frequency_hz / kRate, 1.0);
        im.buffer[s - from] = static_cast<int16_t>(phase < 0.5 ? kAmplitude : -kAmplitude);
      }
    }
    im.bytes.clear();
    formats::wav_samples(im.buffer, im.bytes);
    if (Status e = write_capture(im.file, im.bytes); !e.ok()) {
      im.failed = true;
      return e;
    }
    im.done = to;
  }
  // Ending exactly at the limit is not full; only a time past it is. The full flag makes later
  // calls return early, so the message comes once.
  if (wanted > limit && !im.full) {
    im.full = true;
    // With the default limit, 2147483629 / 44100 / 60 = 811 minutes, shown as 13 h 31 min.
    const uint64_t minutes = im.max_samples / kRate / 60;
    return Status::error(StatusCode::TooLarge,
                         "the sound recording " + im.file.target().string() +
                             " is full (a WAV file holds at most " + std::to_string(minutes / 60) + " h " +
                             std::to_string(minutes % 60) + " min of sound): it ends here, the run goes on");
  }
  return {};
}

Status WavRecorder::finish(std::span<const pc::Tone> tones, uint64_t end_ns) {
  Impl& im = *impl_;
  if (im.failed) return io_error("cannot write " + im.file.target().string());
  if (!im.file.is_open()) return Status::error(StatusCode::Internal, "the sound recording was not started");
  // The limit is not an error here: the file ends at it, complete.
  if (Status e = advance(tones, end_ns); im.failed) return e;
  const auto h = Impl::header(im.done - im.origin);
  if (::pwrite(im.file.fd(), h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) {
    // Saved first, since discard() may change errno.
    const int e = errno;
    im.file.discard();
    return capture_write_error(im.file.target(), std::strerror(e));
  }
  im.buffer = {};
  im.bytes = {};
  return commit_capture(im.file);
}

void WavRecorder::abandon() {
  if (impl_) impl_->file.discard();
}

// On an early return the recorder's destructor removes the unfinished file.
Status write_wav(const fs::path& path, std::span<const pc::Tone> tones, uint64_t end_ns) {
  WavRecorder wav;
  if (Status e = wav.start(path); !e.ok()) return e;
  return wav.finish(tones, end_ns);
}

}  // namespace qim::front
