#include "converter/pcx2qim.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "converter/pcxload.h"
#include "lib/codec/qim_codec.h"
#include "lib/helpers.h"
#include "lib/pcx/pcx_decode.h"
#include "lib/program_data.h"
#include "lib/qim_image.h"
#include "pc/bios/video.h"
#include "pc/dos/kernel.h"
#include "pc/hw/vga.h"
#include "runtime/banner.h"
#include "runtime/console.h"

namespace qim::converter {

namespace {

// The program's own data, after the buffers every picture program has (lib/program_data.h).
constexpr uint16_t kHeader = 0x0500;    // 128 bytes: the PCX header read before drawing
constexpr uint16_t kReadBack = 0x0600;  // kReadBackBytes: the QIM file read back after the save
constexpr uint16_t kReadBackBytes = 0x1000;
static_assert(kHeader >= lib::ProgramData::kOwn);

constexpr std::array<runtime::BannerLine, 5> kBanner = {{
    {12, "PCX2QIM - PCX to QIM converter of the QIM suite, 2026"},
    {6, "Written by the QIM suite developers"},
    {6, "as one of the suite's four programs,"},
    {6, "at home on the suite's own virtual PC."},
    {7, "Free software: use, copy, change and share it."},
}};

class Pcx2Qim final : public pc::HostProgram {
 public:
  void main(pc::Process& p) override {
    runtime::Console con(p, lib::ProgramData::kConsole);
    lib::ProgramLibrary library(p, lib::FgetVersion::Other, lib::PlaneCopy::Farmove);
    lib::Helpers& helpers = library.helpers;
    lib::ImageLibrary& images = library.images;

    const std::string base = con.command_tail();
    if (base.empty() || base.find('.') != std::string::npos) {
      con.print("Syntax error...");
      con.print("Type PCX2QIM filename       <- NO extension");
      // A script that calls the converter must see the failure.
      con.end_program(1);
    }
    const std::string pcx_name = base + ".pcx";
    // Refuse what the reader would garble, before the screen or any file is touched: a missing file
    // (the reader would create it empty and an all-black picture would be saved) and PCX files of
    // another kind.
    if (const std::string problem = check_input(p, helpers, pcx_name); !problem.empty()) {
      con.print(problem);
      con.end_program(1);
    }

    con.screen(runtime::ScreenMode::Graphics);
    con.cls();
    PCXLOAD(con, helpers, pcx_name);
    const std::vector<uint8_t> expected = encoded_file(p);
    images.QIMSAVE(base);
    const bool saved = file_bytes(p, helpers, base + ".qim") == expected;

    for (int c = 0; c < 16; ++c) con.box_filled(40 * c, 0, 40 * c + 30, 30, c);
    const std::string unsaved =
        "PCX2QIM: " + base + ".qim could not be written completely (read-only file or disk full?)";
    if (saved) {
      con.locate(4, 1);
      con.print("HIT ANY KEY TO TEST QIM LOAD...");
      wait_key(con);
      con.cls();
      images.QIMLOAD(base, 0);
      wait_key(con);
      con.palette_grey(0, 16);
      con.color(15);
      con.locate(30, 1);
      con.print("Grayscale test.   Hit any key...", false);
      wait_key(con);
    } else {
      // Said at once, on the screen: a test load would show the older file as if the conversion had
      // worked, so there is none.
      con.locate(4, 1);
      con.color(12);
      con.print(unsaved);
      con.color(15);
      con.print("HIT ANY KEY...");
      wait_key(con);
    }
    con.palette_reset();
    con.screen(runtime::ScreenMode::Text);
    con.cls();
    con.palette_reset();
    runtime::print_banner(con, kBanner);
    if (!saved) {
      con.color(7);
      con.print(unsaved);
      con.end_program(1);
    }
  }

 private:
  static void wait_key(runtime::Console& con) {
    while (con.inkey().empty()) {
    }
  }

  // Empty when the file is a 640x480 four-plane PCX file; otherwise the line that says why not.
  static std::string check_input(pc::Process& p, lib::Helpers& helpers, const std::string& name) {
    const int16_t handle = helpers.open_for_reading(name);
    if (handle < 0) return "PCX2QIM: cannot open " + name + ": no such file";
    const uint16_t seg = p.data_segment();
    const int16_t got = helpers.FGET(handle, seg, kHeader, static_cast<int16_t>(pcx::kHeaderBytes));
    helpers.FCLOSE(handle);
    // FGET gives the bytes read, or a DOS error code when the read fails: a failed read of a header can
    // only make it look short, and a short header is refused.
    std::vector<uint8_t> header(
        static_cast<size_t>(std::clamp<int>(got, 0, static_cast<int>(pcx::kHeaderBytes))));
    p.machine().read_block(seg, kHeader, header);
    const pcx::HeaderCheck check = pcx::check_header(header);
    if (check.ok()) return {};
    return "PCX2QIM: " + check.for_file(name);
  }

  // The QIM file the screen and the DAC encode to, read as the saver will read them; compared with what
  // reached the disk, it tells a save that failed from one that worked, also when an older file of the
  // same length stays in place.
  static std::vector<uint8_t> encoded_file(pc::Process& p) {
    pc::Machine& m = p.machine();
    codec::Picture picture;
    pc::read_dac_block(m, 0, 16, {p.data_segment(), kHeader});
    m.read_block(p.data_segment(), kHeader, picture.palette);
    std::array<uint8_t, codec::kPlaneBytes> plane{};
    for (uint8_t i = 0; i < 4; ++i) {
      m.out8(pc::Vga::kGcIndexPort, pc::Vga::kGcReadMapSelect);
      m.out8(pc::Vga::kGcDataPort, i);
      m.read_block(pc::Vga::kVideoSegment, 0, plane);
      codec::plane_from_bytes(plane, picture.planes[i]);
    }
    return codec::encode_file(picture).bytes;
  }

  // A file's bytes through the helper routines: its length, then reads of up to kReadBackBytes until
  // that many came; a read that gives less (or fails) ends it, and the shorter bytes then differ from
  // what was expected. Empty when the file cannot be opened.
  static std::vector<uint8_t> file_bytes(pc::Process& p, lib::Helpers& helpers, const std::string& name) {
    std::vector<uint8_t> bytes;
    const int16_t handle = helpers.open_for_reading(name);
    if (handle < 0) return bytes;
    const int32_t length = helpers.FLOF(handle);
    const uint16_t seg = p.data_segment();
    while (length > 0 && bytes.size() < static_cast<size_t>(length)) {
      const auto want = static_cast<int16_t>(std::min<size_t>(kReadBackBytes, length - bytes.size()));
      const int16_t got = helpers.FGET(handle, seg, kReadBack, want);
      if (got != want) break;
      const size_t at = bytes.size();
      bytes.resize(at + static_cast<size_t>(got));
      p.machine().read_block(seg, kReadBack, std::span(bytes).subspan(at));
    }
    helpers.FCLOSE(handle);
    return bytes;
  }
};

}  // namespace

void register_pcx2qim(pc::ProgramRegistry& programs) {
  programs.add("PCX2QIM", lib::ProgramData::kImageParas, [] { return std::make_unique<Pcx2Qim>(); });
}

}  // namespace qim::converter
