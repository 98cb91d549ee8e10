#include "converter/pcx2qim.h"

#include <array>
#include <span>
#include <vector>

#include "converter/pcx_decode.h"
#include "converter/pcxload.h"
#include "lib/codec/qim_codec.h"
#include "lib/helpers.h"
#include "lib/qim_image.h"
#include "runtime/console.h"
#include "pc/dos.h"

namespace qim::converter {

namespace {

constexpr uint16_t kConsoleData = 0x0000;
constexpr uint16_t kNameBuffer = 0x0400;
constexpr uint16_t kFeofBuffer = 0x0450;
constexpr uint16_t kDosName = 0x0460;   // 128 bytes: a name for the converter's own DOS calls
constexpr uint16_t kHeader = 0x0500;    // 128 bytes: the PCX header read before drawing
constexpr uint16_t kReadBack = 0x0600;  // kReadBackBytes: the QIM file read back after the save
constexpr uint16_t kReadBackBytes = 0x1000;
constexpr uint16_t kImageParas = 0x1000;

constexpr std::array<const char*, 5> kBanner = {
    "PCX2QIM - PCX to QIM converter of the QIM suite, 2026",
    "Turns 640x480 16-colour PCX pictures into QIM files.",
    "Part of the QIM suite, re-created for a virtual PC",
    "by the QIM suite developers.",
    "Free software: use, copy, change and share it.",
};
constexpr std::array<int, 5> kBannerColours = {12, 6, 6, 6, 7};

class Pcx2Qim final : public pc::HostProgram {
 public:
  void main(pc::Process& p) override {
    pc::Machine& m = p.machine();
    const uint16_t seg = p.data_segment();
    runtime::Console con(p, kConsoleData);
    lib::Helpers helpers(m, {seg, kNameBuffer}, {seg, kFeofBuffer}, lib::FgetVersion::Other);
    lib::ImageLibrary images(p, helpers, {seg, kNameBuffer}, lib::PlaneCopy::Farmove);

    const std::string base = con.command_tail();
    if (base.empty() || base.find('.') != std::string::npos) {
      con.print("Syntax error...");
      con.print("Type PCX2QIM filename       <- NO extension");
      // A script that calls the converter must see the failure.
      exit(m, 1);
    }
    const std::string pcx_name = base + ".pcx";
    // Refuse what the reader would garble, before the screen or any file is touched: a missing file
    // (the reader would create it empty and an all-black picture would be saved) and PCX files of
    // another kind.
    if (const std::string problem = check_input(p, pcx_name); !problem.empty()) {
      con.print(problem);
      exit(m, 1);
    }

    con.screen(runtime::ScreenMode::Graphics);
    con.cls();
    PCXLOAD(con, helpers, pcx_name);
    const std::vector<uint8_t> expected = encoded_file(p);
    images.QIMSAVE(base);
    const bool saved = file_bytes(p, base + ".qim") == expected;

    for (int c = 0; c < 16; ++c) con.box_filled(40 * c, 0, 40 * c + 30, 30, c);
    const std::string unsaved = "PCX2QIM: " + base + ".qim could not be written completely (read-only file or disk full?)";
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
    for (size_t i = 0; i < kBanner.size(); ++i) {
      con.color(kBannerColours[i]);
      con.print(kBanner[i]);
    }
    con.print("");
    if (!saved) {
      con.color(7);
      con.print(unsaved);
      exit(m, 1);
    }
  }

 private:
  static void wait_key(runtime::Console& con) {
    while (con.inkey().empty()) {
    }
  }

  [[noreturn]] static void exit(pc::Machine& m, uint8_t code) {
    pc::Regs r;
    r.ax = static_cast<uint16_t>(0x4C00 | code);
    m.int86(0x21, r);
    throw pc::MachineFault("DOS returned from program end");
  }

  static void put_name(pc::Machine& m, uint16_t seg, const std::string& name) {
    for (size_t i = 0; i < name.size() && i < 127; ++i) {
      m.write8(seg, static_cast<uint16_t>(kDosName + i), static_cast<uint8_t>(name[i]));
    }
    m.write8(seg, static_cast<uint16_t>(kDosName + std::min<size_t>(name.size(), 127)), 0);
  }

  // Opens for reading through DOS; -1 when that fails.
  static int32_t open_read(pc::Process& p, const std::string& name) {
    put_name(p.machine(), p.data_segment(), name);
    pc::Regs r;
    r.ax = 0x3D00;
    r.ds = p.data_segment();
    r.dx = kDosName;
    p.machine().int86(0x21, r);
    return r.carry() ? -1 : r.ax;
  }

  static void close(pc::Machine& m, uint16_t handle) {
    pc::Regs r;
    r.set_ah(0x3E);
    r.bx = handle;
    m.int86(0x21, r);
  }

  // Empty when the file is a 640x480 four-plane PCX file; otherwise the line that says why not.
  static std::string check_input(pc::Process& p, const std::string& name) {
    pc::Machine& m = p.machine();
    const int32_t handle = open_read(p, name);
    if (handle < 0) return "PCX2QIM: cannot open " + name + ": no such file";
    pc::Regs r;
    r.set_ah(0x3F);
    r.bx = static_cast<uint16_t>(handle);
    r.cx = static_cast<uint16_t>(pcx::kHeaderBytes);
    r.ds = p.data_segment();
    r.dx = kHeader;
    m.int86(0x21, r);
    const uint16_t got = r.carry() ? 0 : r.ax;
    close(m, static_cast<uint16_t>(handle));
    std::vector<uint8_t> header(got);
    m.read_block(p.data_segment(), kHeader, header);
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
    pc::Regs r;
    r.ax = 0x1017;
    r.bx = 0;
    r.cx = 16;
    r.es = p.data_segment();
    r.dx = kHeader;
    m.int86(0x10, r);
    m.read_block(p.data_segment(), kHeader, picture.palette);
    std::array<uint8_t, codec::kPlaneBytes> plane{};
    for (uint8_t i = 0; i < 4; ++i) {
      m.out8(0x3CE, 4);
      m.out8(0x3CF, i);
      m.read_block(0xA000, 0, plane);
      codec::plane_from_bytes(plane, picture.planes[i]);
    }
    return codec::encode_file(picture).bytes;
  }

  // A file's bytes by DOS; empty when it cannot be opened.
  static std::vector<uint8_t> file_bytes(pc::Process& p, const std::string& name) {
    pc::Machine& m = p.machine();
    std::vector<uint8_t> bytes;
    const int32_t handle = open_read(p, name);
    if (handle < 0) return bytes;
    for (;;) {
      pc::Regs r;
      r.set_ah(0x3F);
      r.bx = static_cast<uint16_t>(handle);
      r.cx = kReadBackBytes;
      r.ds = p.data_segment();
      r.dx = kReadBack;
      m.int86(0x21, r);
      if (r.carry() || r.ax == 0) break;
      const size_t at = bytes.size();
      bytes.resize(at + r.ax);
      m.read_block(p.data_segment(), kReadBack, std::span(bytes).subspan(at));
    }
    close(m, static_cast<uint16_t>(handle));
    return bytes;
  }
};

}  // namespace

void register_pcx2qim(pc::ProgramRegistry& programs) {
  programs.add("PCX2QIM", kImageParas, [] { return std::make_unique<Pcx2Qim>(); });
}

}  // namespace qim::converter
