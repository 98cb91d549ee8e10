// The host's instruction sets and the one program-wide path (pc/hw/host_cpu.h) that the codec and the
// renderer take, and the QIM_CPU_PATH setting that lowers it.
#include "pc/hw/host_cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "lib/codec/qim_paths.h"
#include "pc/hw/vga_render.h"

namespace qim::pc::host_cpu {
namespace {

constexpr Features kNone{};
// AVX2 together with BMI1, BMI2 and POPCNT but no AVX-512 flag, so the widest path such a host can
// get is Avx2.
constexpr Features kAvx2Only{.sse2 = true, .popcnt = true, .avx2 = true, .bmi1 = true, .bmi2 = true};
constexpr Features kAll{.sse2 = true,
                        .popcnt = true,
                        .avx2 = true,
                        .bmi1 = true,
                        .bmi2 = true,
                        .avx512f = true,
                        .avx512bw = true,
                        .avx512vl = true,
                        .avx512vbmi = true,
                        .avx512vbmi2 = true,
                        .gfni = true};

// Clears a single flag of the full set, so the case that uses it shows that one missing extension
// is enough to drop the path from Avx512 to Avx2.
constexpr Features without_gfni() {
  Features f = kAll;
  f.gfni = false;
  return f;
}
// Starts from the AVX2 set rather than the full one: AVX2 itself stays on, and still the expected
// path is Scalar, with no step in between.
constexpr Features without_bmi2() {
  Features f = kAvx2Only;
  f.bmi2 = false;
  return f;
}

struct PathCase {
  const char* name;
  Features features;
  const char* setting;  // QIM_CPU_PATH, nullptr when unset
  CpuPath want;
  bool unknown;  // the setting names no path
};

TEST(HostCpu, ThePathIsTheWidestTheHostHasLoweredByTheSetting) {
  const PathCase cases[] = {
      {"nothing", kNone, nullptr, CpuPath::Scalar, false},
      {"AVX2 host", kAvx2Only, nullptr, CpuPath::Avx2, false},
      {"AVX2 without BMI2 is not enough", without_bmi2(), nullptr, CpuPath::Scalar, false},
      {"AVX-512 host", kAll, nullptr, CpuPath::Avx512, false},
      {"AVX-512 without GFNI is AVX2", without_gfni(), nullptr, CpuPath::Avx2, false},
      {"empty setting", kAll, "", CpuPath::Avx512, false},
      {"lowered to avx2", kAll, "avx2", CpuPath::Avx2, false},
      {"lowered to scalar", kAll, "scalar", CpuPath::Scalar, false},
      {"never raised past the host", kAvx2Only, "avx512", CpuPath::Avx2, false},
      {"never raised on a plain host", kNone, "avx2", CpuPath::Scalar, false},
      {"unknown setting is ignored", kAll, "AVX2", CpuPath::Avx512, true},
      {"a near miss too", kAvx2Only, "sse2", CpuPath::Avx2, true},
  };
  for (const PathCase& c : cases) {
    // Reset for each case, so that a true left by one setting cannot pass for the answer to the
    // next.
    bool unknown = false;
    EXPECT_EQ(chosen_path(c.features, c.setting, &unknown), c.want) << c.name;
    EXPECT_EQ(unknown, c.unknown) << c.name;
  }
  // Each path's name must parse back to the same path. A name that the parser does not know gives
  // an empty optional, which compares unequal to the path and fails here.
  for (const CpuPath path : kAllCpuPaths) EXPECT_EQ(parse_path(to_string(path)), path);
}

// Run once as it stands and, from ctest, under QIM_CPU_PATH=avx2 and scalar: the codec in both
// directions and the renderer take the path the setting allows, on this host.
TEST(HostCpu, TheCodecAndTheRendererTakeTheProgramsPath) {
  const CpuPath widest = widest_path(features());
  const char* setting = std::getenv(kPathVariable);
  const std::optional<CpuPath> wanted = setting != nullptr ? parse_path(setting) : std::nullopt;
  // The lower of setting and host, which relies on the enumerators being ordered from narrow to
  // wide. With avx2 on an Avx512 host this gives Avx2; with avx512 on an Avx2 host it stays Avx2.
  const CpuPath expected = wanted && *wanted < widest ? *wanted : widest;
  EXPECT_EQ(path(), expected);

  using codec::Path;
  // The program's path is an upper limit, and the codec takes the widest of its own paths below it
  // that the host can run. Comparing with >= lets an Avx512 program fall back to the codec's Avx2.
  // Sse2 is not tied to the setting, so a program lowered to scalar still expects Sse2 where the
  // host has it.
  const Path codec_expected = expected == CpuPath::Avx512 && codec::host_can_run(Path::Avx512) ? Path::Avx512
                              : expected >= CpuPath::Avx2 && codec::host_can_run(Path::Avx2)   ? Path::Avx2
                              : codec::host_can_run(Path::Sse2)                                ? Path::Sse2
                                                                : Path::Portable;
  EXPECT_EQ(codec::decode_paths::chosen_path(), codec_expected);
  EXPECT_EQ(codec::encode_paths::chosen_path(), codec_expected);

  // The same fall through the renderer's own paths, except that below Avx2 there is only Plain:
  // scalar expects Plain even on a host with SSE2.
  const render::Path render_expected =
      expected == CpuPath::Avx512 && render::available(render::Path::Avx512) ? render::Path::Avx512
      : expected >= CpuPath::Avx2 && render::available(render::Path::Avx2)   ? render::Path::Avx2
                                                                             : render::Path::Plain;
  EXPECT_EQ(render::best_path(), render_expected);
}

}  // namespace
}  // namespace qim::pc::host_cpu
