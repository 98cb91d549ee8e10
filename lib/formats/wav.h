// WAV files as bytes: mono 16-bit PCM. A recording writes the header with the count it has so far, the
// samples as they come, and the header again at the end with the final count.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qim::formats {

enum class WavError : uint8_t {
  None,
  TooLong,  // more samples than a WAV file's 32-bit sizes can say
  BadRate,  // a sample rate of 0, or one whose byte rate does not fit in 32 bits
};

std::string_view message(WavError error);

inline constexpr size_t kWavHeaderBytes = 44;
// The most 16-bit mono samples a WAV file holds: its RIFF size, 36 + 2 bytes a sample, fits in 32 bits.
inline constexpr uint64_t kWavMaxSamples = (0xFFFFFFFFull - 36) / 2;

// The header of a file of `samples` samples at `rate` a second.
WavError wav_header(uint64_t samples, uint32_t rate, std::array<uint8_t, kWavHeaderBytes>& out);

// The samples as the file stores them (little-endian), appended to `out`.
void wav_samples(std::span<const int16_t> samples, std::vector<uint8_t>& out);

}  // namespace qim::formats
