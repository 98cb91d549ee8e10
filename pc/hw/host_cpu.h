// The host processor's instruction sets, asked once for the whole program: the codec, the renderer and
// the GIF writer take their vector paths from here. A pure header (the standard library and the
// compiler's intrinsics only), so that every layer may include it: the virtual PC's renderer, the pure
// codec under it in lib/codec, the host tools and the front end.
//
//   path     instruction sets it needs                                   who takes it
//   scalar   none beyond the build's own (SSE2 on x86-64)                every host
//   avx2     AVX2, BMI1, BMI2                                            x86 hosts of about 2013 on
//   avx512   avx2's and AVX-512 F, BW, VL, VBMI, VBMI2, GFNI, POPCNT     x86 hosts of about 2019 on
//
// The environment variable QIM_CPU_PATH (scalar, avx2 or avx512) lowers the path, so that a host with
// AVX-512 measures and tests the narrower paths too; it never raises it past what the host has.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace qim::pc::host_cpu {

enum class CpuPath : uint8_t { Scalar, Avx2, Avx512 };

inline constexpr CpuPath kAllCpuPaths[] = {CpuPath::Scalar, CpuPath::Avx2, CpuPath::Avx512};
inline constexpr const char* kPathVariable = "QIM_CPU_PATH";

struct Features {
  bool sse2 = false;
  bool popcnt = false;
  bool avx2 = false;
  bool bmi1 = false;
  bool bmi2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vl = false;
  bool avx512vbmi = false;
  bool avx512vbmi2 = false;
  bool gfni = false;
};

constexpr std::string_view to_string(CpuPath path) {
  switch (path) {
    case CpuPath::Scalar:
      return "scalar";
    case CpuPath::Avx2:
      return "avx2";
    case CpuPath::Avx512:
      return "avx512";
  }
  return "unknown";
}

constexpr std::optional<CpuPath> parse_path(std::string_view name) {
  for (const CpuPath path : kAllCpuPaths) {
    if (name == to_string(path)) return path;
  }
  return std::nullopt;
}

// The widest path a host with these instruction sets runs.
constexpr CpuPath widest_path(const Features& f) {
  const bool avx2 = f.avx2 && f.bmi1 && f.bmi2;
  if (avx2 && f.avx512f && f.avx512bw && f.avx512vl && f.avx512vbmi && f.avx512vbmi2 && f.gfni && f.popcnt)
    return CpuPath::Avx512;
  return avx2 ? CpuPath::Avx2 : CpuPath::Scalar;
}

// The path to take: the widest, or the one `setting` names when that is narrower. An unknown setting
// is ignored (nullopt in `unknown`'s place tells the caller it was).
constexpr CpuPath chosen_path(const Features& f, const char* setting, bool* unknown = nullptr) {
  const CpuPath widest = widest_path(f);
  if (setting == nullptr || *setting == '\0') return widest;
  const std::optional<CpuPath> wanted = parse_path(setting);
  if (unknown != nullptr) *unknown = !wanted.has_value();
  if (!wanted) return widest;
  return *wanted < widest ? *wanted : widest;
}

// What this host's processor has, asked of it once.
inline const Features& features() {
  static const Features f = [] {
    Features r;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    __builtin_cpu_init();
    r.sse2 = __builtin_cpu_supports("sse2");
    r.popcnt = __builtin_cpu_supports("popcnt");
    r.avx2 = __builtin_cpu_supports("avx2");
    r.bmi1 = __builtin_cpu_supports("bmi");
    r.bmi2 = __builtin_cpu_supports("bmi2");
    r.avx512f = __builtin_cpu_supports("avx512f");
    r.avx512bw = __builtin_cpu_supports("avx512bw");
    r.avx512vl = __builtin_cpu_supports("avx512vl");
    r.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
    r.avx512vbmi2 = __builtin_cpu_supports("avx512vbmi2");
    r.gfni = __builtin_cpu_supports("gfni");
#endif
    return r;
  }();
  return f;
}

// The path the whole program takes, decided once: the widest the host has, lowered by QIM_CPU_PATH.
// A setting that names no path is reported once on stderr and ignored, so that a misspelt setting does
// not pass for a measurement of the narrower path.
inline CpuPath path() {
  static const CpuPath p = [] {
    const char* setting = std::getenv(kPathVariable);
    bool unknown = false;
    const CpuPath chosen = chosen_path(features(), setting, &unknown);
    if (unknown) {
      std::fprintf(stderr, "%s=%s is not scalar, avx2 or avx512: ignored\n", kPathVariable, setting);
    }
    return chosen;
  }();
  return p;
}

// Whether the program may take `p`: the host has it and QIM_CPU_PATH allows it.
inline bool allows(CpuPath p) {
  return p <= path();
}

}  // namespace qim::pc::host_cpu
