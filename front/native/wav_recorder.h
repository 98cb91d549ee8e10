// The sound recording of a run: a WAV file synthesised from the speaker's tone log, streamed, so that
// its memory stays one buffer of samples however long the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "hostio/status.h"
#include "pc/hw/pit.h"

namespace qim::front {

// Square-wave synthesis of the tone log (mono, 16 bit, 44.1 kHz), streamed: each call to advance()
// writes the samples up to a point of emulated time. A WAV file cannot hold more than 4 GiB of samples
// (13.5 hours); at that limit the recording stops with a valid file and says so once.
class WavRecorder {
 public:
  static constexpr int kRate = 44100;
  static constexpr uint64_t kMaxSamples = (0xFFFFFFFFull - 36) / 2;

  explicit WavRecorder(uint64_t max_samples = kMaxSamples);
  ~WavRecorder();  // removes an unfinished file
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;

  // Creates the (temporary) file; the sound starts at emulated time `origin_ns`.
  hostio::Status start(const std::filesystem::path& path, uint64_t origin_ns = 0);
  // Writes the samples from the last point up to `until_ns`. `tones` may be the whole log; tones that
  // ended before the last point are skipped. Returns a message once, when the limit is reached.
  hostio::Status advance(std::span<const pc::Tone> tones, uint64_t until_ns);
  // Writes the rest up to `end_ns` and puts the file in place. Returns write errors only: call advance()
  // first to hear of the limit.
  hostio::Status finish(std::span<const pc::Tone> tones, uint64_t end_ns);
  void abandon();
  bool full() const;
  uint64_t samples() const;
  size_t buffer_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The sample that emulated time `ns` falls in, without overflow for any 64-bit time.
uint64_t sample_at(uint64_t ns, uint64_t rate);

// The whole tone log as one WAV file.
hostio::Status write_wav(const std::filesystem::path& path, std::span<const pc::Tone> tones, uint64_t end_ns);

}  // namespace qim::front
