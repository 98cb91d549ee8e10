// The QIM encoder's instruction-set paths. encode_plane takes the widest one the host has; every path
// writes the same words. Internal to the codec: its tests hold each path the host can run to the
// reference encoder, not only the one encode_plane takes there.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/codec/qim_codec.h"

namespace qim::codec::encode_paths {

enum class Path : uint8_t {
  kPortable,  // a word at a time, then memcpy: every host
  kSse2,      // 8 words a step: x86 builds with SSE2
  kAvx2,      // 16 words a step: x86 hosts with AVX2
  kAvx512,    // 32 words a step, one mask bit a word, compressed stores: x86 hosts with AVX-512
};

inline constexpr std::array kAllPaths = {Path::kPortable, Path::kSse2, Path::kAvx2, Path::kAvx512};

std::string_view to_string(Path path);

// Whether this build has the path and this host can run it.
bool runs_on_host(Path path);

// The path encode_plane takes on this host.
Path chosen_path();

// encode_plane by the given path, which must run on this host (a path that does not is not taken: the
// portable one is, and a checked build stops at an assert).
EncodeResult encode_plane(Path path, std::span<const uint16_t, kPlaneWords> plane, std::span<uint16_t> code);

}  // namespace qim::codec::encode_paths
