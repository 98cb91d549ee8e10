// The codec's instruction-set paths. The decoder and the encoder each take the widest one the host has,
// and every path gives the same result. Internal to the codec: its tests hold each path the host can run
// to the reference coder, not only the one the host takes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/codec/qim_codec.h"

namespace qim::codec {

enum class Path : uint8_t {
  kPortable,  // a word at a time, 64 bits at a time where that helps: every host
  kSse2,      // 8 words a step: x86 builds with SSE2
  kAvx2,      // 16 words a step: x86 hosts with AVX2
  kAvx512,    // 32 words a step, one mask bit a word, compressed stores: x86 hosts with AVX-512
};

inline constexpr std::array kAllPaths = {Path::kPortable, Path::kSse2, Path::kAvx2, Path::kAvx512};

std::string_view to_string(Path path);  // "portable", "sse2", "avx2", "avx512"

// Whether this build has the path's code and this host's processor runs it.
bool host_can_run(Path path);

namespace encode_paths {

// Whether this build has the path and this host can run it.
bool runs_on_host(Path path);

// The path encode_plane takes on this host.
Path chosen_path();

// encode_plane by the given path, which must run on this host (a path that does not is not taken: the
// portable one is, and a checked build stops at an assert).
EncodeResult encode_plane(Path path, std::span<const uint16_t, kPlaneWords> plane, std::span<uint16_t> code);

}  // namespace encode_paths

namespace decode_paths {

// Whether the decoder can take the path in this build on this host (an x86 build decodes with SSE2 at
// least, so its portable path is not one of them).
bool runs_on_host(Path path);

// The decoder's steps are chosen deep inside it, so a path is forced by a limit rather than passed: by
// default the widest there is; tests lower it to hold each path the host runs to the reference. The
// setting is process-wide (a relaxed atomic) and meant for tests only.
Path limit();
void set_limit(Path path);  // the widest path the decoder may take
Path in_use();              // the one it takes now: the limit, or less if the host lacks it

}  // namespace decode_paths

}  // namespace qim::codec
