// The codec's instruction-set paths. The decoder and the encoder each take the path of the program's
// host_cpu::path() (pc/hw/host_cpu.h: the widest the host has, or a narrower one that QIM_CPU_PATH names),
// chosen once, and every path gives the same result. Internal to the codec: its tests, fuzzer and
// benchmark call each path the host can run by name and hold it to the reference coder.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/codec/qim_codec.h"

namespace qim::codec {

enum class Path : uint8_t {
  Portable,  // a word at a time, 64 bits at a time where that helps: every host
  Sse2,      // 8 words a step: x86 builds with SSE2
  Avx2,      // 16 words a step: x86 hosts with AVX2
  Avx512,    // 32 words a step, one mask bit a word, compressed stores: x86 hosts with AVX-512
};

inline constexpr std::array kAllPaths = {Path::Portable, Path::Sse2, Path::Avx2, Path::Avx512};

std::string_view to_string(Path path);  // "portable", "sse2", "avx2", "avx512"

// Whether this build has the path's code and this host's processor runs it (whatever QIM_CPU_PATH says).
bool host_can_run(Path path);

// The path both directions take, decided once: host_cpu::path() in the codec's terms (its "scalar" is
// the build's baseline, SSE2 on x86).
Path program_path();

namespace encode_paths {

// Whether this build has the path and this host can run it.
bool runs_on_host(Path path);

// The path encode_plane takes: program_path().
Path chosen_path();

// encode_plane by the given path, which must run on this host (a path that does not is not taken: the
// portable one is, and a checked build stops at an assert).
EncodeResult encode_plane(Path path, std::span<const uint16_t, kPlaneWords> plane, std::span<uint16_t> code);

}  // namespace encode_paths

namespace decode_paths {

// Whether the decoder can take the path in this build on this host.
bool runs_on_host(Path path);

// The path decode_file, decode_file_to_planes and decode_plane_record take: program_path().
Path chosen_path();

// The same by the given path, which must run on this host (a path that does not is not taken: the
// portable one is, and a checked build stops at an assert).
FileDecodeResult decode_file(Path path, std::span<const uint8_t> file, Picture& picture);
FileDecodeResult decode_file_to_planes(Path path, std::span<const uint8_t> file,
                                       std::span<uint8_t, kPaletteBytes> palette,
                                       const std::array<std::span<uint8_t, kPlaneBytes>, kPlanes>& planes);
PlaneDecodeResult decode_plane_record(Path path, std::span<const uint16_t> words,
                                      std::span<uint16_t, kPlaneWords> plane);

}  // namespace decode_paths

}  // namespace qim::codec
