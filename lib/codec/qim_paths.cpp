// The codec's instruction-set paths: their names and what this build and host can run.
#include "lib/codec/qim_paths.h"

#include "lib/codec/qim_vector.h"
#include "pc/hw/host_cpu.h"

namespace qim::codec {

std::string_view to_string(Path path) {
  switch (path) {
    case Path::Portable:
      return "portable";
    case Path::Sse2:
      return "sse2";
    case Path::Avx2:
      return "avx2";
    case Path::Avx512:
      return "avx512";
  }
  return "unknown";
}

bool host_can_run(Path path) {
  switch (path) {
    case Path::Portable:
      return true;
    case Path::Sse2:
      return QIM_CODEC_SSE2;
    case Path::Avx2:
#if QIM_CODEC_AVX2
      // The AVX2 decoder counts list entries with POPCNT, which every AVX2 host has.
      return pc::host_cpu::widest_path(pc::host_cpu::features()) >= pc::host_cpu::CpuPath::Avx2 &&
             pc::host_cpu::features().popcnt;
#else
      return false;
#endif
    case Path::Avx512:
#if QIM_CODEC_AVX512
      return pc::host_cpu::widest_path(pc::host_cpu::features()) >= pc::host_cpu::CpuPath::Avx512;
#else
      return false;
#endif
  }
  return false;
}

Path program_path() {
  static const Path path = [] {
    switch (pc::host_cpu::path()) {
      case pc::host_cpu::CpuPath::Avx512:
        if (host_can_run(Path::Avx512)) return Path::Avx512;
        [[fallthrough]];
      case pc::host_cpu::CpuPath::Avx2:
        if (host_can_run(Path::Avx2)) return Path::Avx2;
        [[fallthrough]];
      case pc::host_cpu::CpuPath::Scalar:
        break;
    }
    return QIM_CODEC_SSE2 ? Path::Sse2 : Path::Portable;
  }();
  return path;
}

}  // namespace qim::codec
