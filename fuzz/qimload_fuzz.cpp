// QIMLOAD on a minimal virtual PC. The first byte of an input is the palette mode (as a signed byte, so
// 0 to 4 and the "other" values on both sides); the rest is the file FUZZ.QIM on drive C:. After the
// load the planes and the DAC must be what the pure decoder makes of the file: complete planes from
// the file, the others as they were; the file's palette (6 bits per component) in the DAC; and the DAC
// writes of the mode: blank, fade-out and fade-in steps as lib/fade.h computes them.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "lib/codec/qim_codec.h"
#include "lib/fade.h"
#include "lib/helpers.h"
#include "lib/program_data.h"
#include "lib/qim_image.h"

namespace {

using namespace qim;
using Palette = std::array<uint8_t, 48>;

constexpr std::array<uint8_t, 4> kPlaneFill = {0x11, 0x6C, 0xA5, 0xF0};
// Colours before the load, register 0 (the blank colour) not black, so that blank and fades show.
constexpr Palette start_dac() {
  Palette p{};
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((7 + 5 * i) % 64);
  return p;
}
constexpr Palette kStartDac = start_dac();

struct State {
  fuzz::FuzzMachine pc;
  std::vector<Palette> dac_writes;
  codec::Picture oracle;
  std::array<uint8_t, codec::kPlaneBytes> plane_bytes{};
  std::array<std::vector<uint8_t>, 4> filled;  // each plane as the run starts

  State() {
    for (size_t p = 0; p < 4; ++p) filled[p].assign(pc.vga.plane(static_cast<int>(p)).size(), kPlaneFill[p]);
    const pc::FarPtr old = pc.m.vector(0x10);
    pc.m.set_vector(0x10, pc.m.add_rom_callback("fuzz DAC log", [this, old](pc::Regs& r) {
      if (r.ax == 0x1012) {
        if (r.bx != 0 || r.cx != 16) fuzz::fail("a DAC block other than registers 0 to 15");
        Palette p{};
        pc.m.read_block(r.es, r.dx, p);
        dac_writes.push_back(p);
      }
      return pc.m.jump(old);
    }));
  }
};

void expect_write(const Palette& got, const Palette& want, const std::string& what) {
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      fuzz::fail(what + ": component " + std::to_string(i) + " is " + std::to_string(got[i]) + ", expected " +
                 std::to_string(want[i]));
    }
  }
}

// memcmp first: the planes are compared in full on every run.
void expect_bytes(std::span<const uint8_t> got, std::span<const uint8_t> want, const std::string& what) {
  if (got.size() == want.size() && std::memcmp(got.data(), want.data(), got.size()) == 0) return;
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  fuzz::fail(what + ": byte " + std::to_string(i) + " differs");
}

// Steps 1 to `steps` of a fade from `from` to `to`, as DAC writes[first ...].
void expect_fade(const std::vector<Palette>& writes, size_t first, int steps, const Palette& from,
                 const Palette& to, const char* what) {
  for (int k = 1; k <= steps; ++k) {
    Palette want{};
    for (size_t i = 0; i < want.size(); ++i) want[i] = lib::fade_value(from[i], to[i], k);
    expect_write(writes[first + static_cast<size_t>(k - 1)], want,
                 std::string(what) + " step " + std::to_string(k));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State* const s = new State;
  const int16_t flag = size == 0 ? 0 : static_cast<int8_t>(data[0]);
  const std::span<const uint8_t> file =
      size == 0 ? std::span<const uint8_t>() : std::span(data + 1, size - 1);

  s->pc.put_file("FUZZ.QIM", file);
  s->pc.reset_screen(kPlaneFill, kStartDac);
  s->dac_writes.clear();
  const int status = s->pc.run([flag](pc::Process& p) {
    lib::ProgramLibrary library(p, lib::FgetVersion::Other, lib::PlaneCopy::Farmove);
    library.images.QIMLOAD("FUZZ", flag);
  });
  if (status != 0) fuzz::fail("the program ended with status " + std::to_string(status));

  const codec::FileDecodeResult result = codec::decode_file(file, s->oracle);
  for (int p = 0; p < 4; ++p) {
    const std::span<const uint8_t> plane = s->pc.vga.plane(p);
    size_t from = 0;
    if (p < result.planes_complete) {
      codec::plane_to_bytes(s->oracle.planes[p], s->plane_bytes);
      expect_bytes(plane.first(codec::kPlaneBytes), s->plane_bytes,
                   "plane " + std::to_string(p) + ", the file's part");
      from = codec::kPlaneBytes;
    }
    expect_bytes(plane.subspan(from), std::span(s->filled[p]).subspan(from),
                 "plane " + std::to_string(p) + ", the part the file does not reach");
  }

  Palette final_dac{};
  for (int i = 0; i < 16; ++i) {
    const pc::Rgb c = s->pc.vga.dac(i);
    final_dac[3 * i] = c.r, final_dac[3 * i + 1] = c.g, final_dac[3 * i + 2] = c.b;
  }
  Palette file_palette{};
  Palette file_dac{};
  for (size_t i = 0; i < file_palette.size(); ++i) {
    file_palette[i] = s->oracle.palette[i];
    file_dac[i] = static_cast<uint8_t>(file_palette[i] & 0x3F);
  }
  expect_write(final_dac, file_dac, "the DAC after the load");

  Palette blank{};
  for (size_t i = 0; i < blank.size(); ++i) blank[i] = kStartDac[i % 3];
  const std::vector<Palette>& w = s->dac_writes;
  const size_t writes[] = {1, 2, 65, 65, 128};
  const size_t want_writes = flag >= 0 && flag <= 4 ? writes[flag] : 1;
  if (w.size() != want_writes) {
    fuzz::fail("mode " + std::to_string(flag) + ": " + std::to_string(w.size()) + " DAC writes");
  }
  switch (flag) {
    case 1:
      expect_write(w[0], blank, "blank");
      break;
    case 2:
      expect_write(w[0], blank, "blank");
      expect_fade(w, 1, 63, blank, file_palette, "fade-in");
      break;
    case 3:
      expect_fade(w, 0, 64, kStartDac, blank, "fade-out");
      break;
    case 4:
      expect_fade(w, 0, 64, kStartDac, blank, "fade-out");
      expect_fade(w, 64, 63, blank, file_palette, "fade-in");
      break;
    default:
      break;
  }
  expect_write(w.back(), file_palette, "the file's palette");
  return 0;
}
