// PCXLOAD on a minimal virtual PC: the input is the file FUZZ.PCX on drive C:, read as the converter
// reads it, on a screen in mode 12h and cleared. All four 64 KiB planes and DAC registers 0 to 15 must
// then be what the pure decoder (lib/pcx/pcx_decode.h) makes of the same bytes.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "converter/pcxload.h"
#include "fuzz/fuzz_machine.h"
#include "lib/helpers.h"
#include "lib/pcx/pcx_decode.h"
#include "lib/program_data.h"
#include "runtime/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qim;
  static fuzz::FuzzMachine* const pc = new fuzz::FuzzMachine;
  const std::span<const uint8_t> file(data, size);

  pc->put_file("FUZZ.PCX", file);
  // A screen that is not the one the program sets up, so that a missing mode set or clear shows.
  pc->reset_screen({0x5A, 0x5A, 0x5A, 0x5A}, {});
  const int status = pc->run([](pc::Process& p) {
    runtime::Console con(p, lib::ProgramData::kConsole);
    lib::ProgramLibrary library(p, lib::FgetVersion::Other, lib::PlaneCopy::Farmove);
    con.screen(runtime::ScreenMode::Graphics);
    con.cls();
    converter::PCXLOAD(con, library.helpers, "FUZZ.PCX");
  });
  if (status != 0) fuzz::fail("the program ended with status " + std::to_string(status));

  const pcx::Picture want = pcx::decode(file);
  for (int p = 0; p < pcx::kPlaneCount; ++p) {
    const std::span<const uint8_t> got = pc->vga.plane(p);
    const std::span<const uint8_t> expected = want.plane(p);
    if (got.size() != expected.size() || std::memcmp(got.data(), expected.data(), got.size()) != 0) {
      size_t at = 0;
      while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
      fuzz::fail("plane " + std::to_string(p) + " differs from the decoder's at byte " + std::to_string(at));
    }
  }
  for (int i = 0; i < 16; ++i) {
    const pc::Rgb c = pc->vga.dac(i);
    const uint8_t* w = &want.palette[3 * static_cast<size_t>(i)];
    if (c.r != w[0] || c.g != w[1] || c.b != w[2])
      fuzz::fail("DAC register " + std::to_string(i) + " differs");
  }
  return 0;
}
