/*
 * Builds a WAV file's bytes in memory: a fixed header from a sample count and rate, and sample
 * data appended to a caller's vector.
 */
#include "lib/formats/wav.h"

#include <cstring>

#include "base/little_endian.h"

namespace qim::formats {

std::string_view message(WavError error) {
  switch (error) {
    case WavError::None:
      return "no error";
    case WavError::TooLong:
      return "a WAV file holds at most 2147483629 samples";
    case WavError::BadRate:
      return "a WAV sample rate is 1 to 2147483647 a second";
  }
  return "unknown WAV error";
}

WavError wav_header(uint64_t samples, uint32_t rate, std::array<uint8_t, kWavHeaderBytes>& out) {
  // Both checks come before any write, so on an error `out` keeps its old bytes.
  if (samples > kWavMaxSamples) return WavError::TooLong;
  if (rate == 0 || rate > 0x7FFFFFFFu) return WavError::BadRate;
  // At the limit, 2147483629 samples give 4294967258, and adding 36 below still does not wrap.
  const auto data = static_cast<uint32_t>(samples * 2);
  out = {};
  std::memcpy(&out[0], "RIFF", 4);
  // Counts what follows this field: the 44 header bytes less the first 8, plus the data.
  base::put_le32(&out[4], 36 + data);
  std::memcpy(&out[8], "WAVEfmt ", 8);
  base::put_le32(&out[16], 16);
  base::put_le16(&out[20], 1);  // PCM
  base::put_le16(&out[22], 1);  // mono
  base::put_le32(&out[24], rate);
  base::put_le32(&out[28], rate * 2);
  base::put_le16(&out[32], 2);   // bytes a sample
  base::put_le16(&out[34], 16);  // bits a sample
  std::memcpy(&out[36], "data", 4);
  base::put_le32(&out[40], data);
  return WavError::None;
}

void wav_samples(std::span<const int16_t> samples, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.resize(at + 2 * samples.size());
  // Taken after the resize, which may move the buffer.
  uint8_t* p = out.data() + at;
  for (int16_t s : samples) {
    base::put_le16(p, static_cast<uint16_t>(s));
    p += 2;
  }
}

}  // namespace qim::formats
