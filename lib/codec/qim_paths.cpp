// The codec's instruction-set paths: their names and what this build and host can run.
#include "lib/codec/qim_paths.h"

#include "lib/codec/qim_vector.h"
#include "pc/hw/host_cpu.h"

namespace qim::codec {

std::string_view to_string(Path path) {
  switch (path) {
    case Path::kPortable:
      return "portable";
    case Path::kSse2:
      return "sse2";
    case Path::kAvx2:
      return "avx2";
    case Path::kAvx512:
      return "avx512";
  }
  return "unknown";
}

bool host_can_run(Path path) {
  switch (path) {
    case Path::kPortable:
      return true;
    case Path::kSse2:
      return QIM_CODEC_SSE2;
    case Path::kAvx2:
#if QIM_CODEC_AVX2
      // The AVX2 decoder counts list entries with POPCNT, which every AVX2 host has.
      return pc::host_cpu::widest_path(pc::host_cpu::features()) >= pc::host_cpu::CpuPath::kAvx2 &&
             pc::host_cpu::features().popcnt;
#else
      return false;
#endif
    case Path::kAvx512:
#if QIM_CODEC_AVX512
      return pc::host_cpu::widest_path(pc::host_cpu::features()) >= pc::host_cpu::CpuPath::kAvx512;
#else
      return false;
#endif
  }
  return false;
}

Path program_path() {
  static const Path path = [] {
    switch (pc::host_cpu::path()) {
      case pc::host_cpu::CpuPath::kAvx512:
        if (host_can_run(Path::kAvx512)) return Path::kAvx512;
        [[fallthrough]];
      case pc::host_cpu::CpuPath::kAvx2:
        if (host_can_run(Path::kAvx2)) return Path::kAvx2;
        [[fallthrough]];
      case pc::host_cpu::CpuPath::kScalar:
        break;
    }
    return QIM_CODEC_SSE2 ? Path::kSse2 : Path::kPortable;
  }();
  return path;
}

}  // namespace qim::codec
