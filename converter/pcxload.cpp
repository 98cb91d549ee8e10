#include "converter/pcxload.h"

#include <span>

#include "lib/pcx/pcx_decode.h"
#include "lib/pcx/pcx_scan.h"

namespace qim::converter {

namespace {

constexpr int kFile = 1;

// The scanner's draws on the machine: the current plane through the map mask, its bytes by VIDFILL.
struct VideoSink {
  lib::Helpers& helpers;

  void draw(uint16_t offset, uint32_t count, uint8_t value) {
    helpers.VIDFILL(offset, static_cast<int16_t>(count), static_cast<int16_t>(value));
  }
  void next_line(int plane) { helpers.MAPMASK(static_cast<int16_t>(1 << plane)); }
};

}  // namespace

void PCXLOAD(runtime::Console& con, lib::Helpers& helpers, const std::string& name) {
  con.open_binary(name, kFile);
  // The runtime's positions count from 1.
  con.seek(kFile, static_cast<int32_t>(pcx::kPaletteOffset) + 1);
  for (int i = 0; i < 16; ++i) {
    const int32_t red = pcx::dac_value(con.get_byte(kFile));
    const int32_t green = pcx::dac_value(con.get_byte(kFile));
    const int32_t blue = pcx::dac_value(con.get_byte(kFile));
    con.palette_set(i, 65536 * blue + 256 * green + red);
  }
  con.seek(kFile, static_cast<int32_t>(pcx::kHeaderBytes) + 1);

  pcx::Scanner scanner;
  VideoSink sink{helpers};
  helpers.MAPMASK(static_cast<int16_t>(1 << scanner.cursor().plane));
  // A byte at a time, as the binary reads give them; the end of the file is a read that found nothing.
  for (;;) {
    const uint8_t b = con.get_byte(kFile);
    if (con.eof(kFile)) break;
    scanner.feed(std::span<const uint8_t>(&b, 1), sink);
  }
  scanner.finish(sink);
  con.close_all();
}

}  // namespace qim::converter
