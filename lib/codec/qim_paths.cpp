// The codec's instruction-set paths: their names and what this build and host can run.
#include "lib/codec/qim_paths.h"

#include "lib/codec/qim_vector.h"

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
      return vec::host_has_avx2();
#else
      return false;
#endif
    case Path::kAvx512:
#if QIM_CODEC_AVX512
      return vec::host_has_avx512();
#else
      return false;
#endif
  }
  return false;
}

}  // namespace qim::codec
