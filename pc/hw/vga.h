// The VGA adapter: four 64 KiB bit planes behind the A000h page, the register groups that programs of
// this suite program, the DAC, and the renderer that turns it all into RGBA frames.
//
// Ports (colour addressing only; the monochrome 3Bxh ports are not decoded):
//   3C0h      attribute controller, index and data through one port: a flip-flop says which comes next,
//             and reading 3DAh resets it to "index". Index bits 0-4 select the register, bit 5 is the
//             palette address source: 1 = the display reads the palette, 0 = the palette is open to the
//             processor and the screen shows the overscan colour only.
//               00h-0Fh palette (pixel value -> DAC register), 10h mode control (bit 3 blink, bit 7 P5-P4
//               from colour select), 11h overscan (a DAC register), 12h colour plane enable,
//               13h horizontal panning (kept only), 14h colour select (bits 2-3 = DAC index bits 6-7)
//   3C1h      attribute data read
//   3C2h      miscellaneous output write (3CCh reads it back; kept only)
//   3C4h/3C5h sequencer index/data: 2 map mask (the planes a processor write reaches), 4 memory mode
//             (kept only; there is no chain-4 or odd/even addressing)
//   3C6h      DAC pixel mask
//   3C7h      write: DAC read index; read: DAC state (3 after a read index was set, 0 after a write index)
//   3C8h      DAC write index (reads back)
//   3C9h      DAC data: red, green, blue in turn, low 6 bits kept; the register changes when its blue
//             arrives, and the index moves on
//   3CEh/3CFh graphics controller index/data:
//               0 set/reset, 1 enable set/reset, 2 colour compare, 3 data rotate (bits 0-2 count,
//               bits 3-4 function: replace, AND, OR, XOR with the latch), 4 read map select,
//               5 mode (bits 0-1 write mode 0-3, bit 3 read mode), 6 miscellaneous (kept only),
//               7 colour don't care, 8 bit mask
//   3D4h/3D5h CRTC index/data: 0Ah cursor start (bit 5 = cursor off), 0Bh cursor end, 0Eh/0Fh cursor
//             location; the other registers are kept only, the display always starts at offset 0
//   3DAh      input status 1: bit 3 vertical retrace, bit 0 display disabled; both toggle at every read,
//             so that a loop that waits for a retrace to begin or to end always finishes
//
// Every processor read of A000h loads the four latches, whatever the read mode. Block writes in the
// plain path (write mode 0, no rotation, no set/reset on the planes written, bit mask FFh), block reads in
// read mode 0 and all fills are copies of whole stretches. Each byte that a processor access moves
// costs Work::VideoByte; each DAC register written costs Work::DacRegister.
//
// Text mode keeps its 80x25 cells (character, attribute) in plain RAM at B800:0000, which the renderer
// reads; the B800h page is not mapped by the adapter.
//
// Frames: mode 12h renders 640x480, text mode 640x400 (8x16 cells, no ninth column). A pixel is a
// uint32_t whose bytes in memory are red, green, blue, alpha (alpha 255), i.e. the value 0xAABBGGRR on a
// little-endian host: PNG's RGBA and SDL_PIXELFORMAT_RGBA32 take it as it is. A 6-bit DAC value v
// becomes the 8-bit (v << 2) | (v >> 4), so 0 -> 0 and 63 -> 255. There is no border in a frame: the
// overscan colour fills the whole frame while the palette address source is 0, and is not seen otherwise.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "pc/hw/dac.h"
#include "pc/hw/machine.h"

namespace qim::pc {

// A DAC register: red, green, blue, 0 to 63 each.
struct Rgb {
  uint8_t r{0};
  uint8_t g{0};
  uint8_t b{0};
  constexpr bool operator==(const Rgb&) const = default;
};

// The two BIOS modes the adapter is set up for; the values are the BIOS mode numbers.
enum class VideoMode : uint8_t {
  Text80x25 = 0x03,        // cells at B800:0000, frames of 640x400
  Graphics640x480 = 0x12,  // four planes at A000:0000, frames of 640x480
};

// The text cursor as the CRTC holds it.
struct Cursor {
  uint16_t location{0};  // cell index, row x 80 + column
  uint8_t start_line{0};
  uint8_t end_line{0};
  bool enabled{true};
  int row() const { return location / 80; }
  int column() const { return location % 80; }
};

// 8-bit RGBA in memory order R, G, B, A.
constexpr uint32_t rgba_pixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0xFF) {
  const uint32_t bytes[4] = {r, g, b, a};
  uint32_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    v = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24);
  } else {
    v = (bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  }
  return v;
}

class Vga final : public MemoryDevice {
 public:
  static constexpr int kPlanes = 4;
  static constexpr uint32_t kPlaneBytes = 0x10000;
  static constexpr int kDacRegisters = 256;
  static constexpr int kPaletteRegisters = 16;
  static constexpr int kAttributeRegisters = 0x15;
  static constexpr int kSequencerRegisters = 5;
  static constexpr int kGraphicsRegisters = 9;
  static constexpr int kCrtcRegisters = 0x19;
  static constexpr int kGraphicsWidth = 640;
  static constexpr int kGraphicsHeight = 480;
  static constexpr int kBytesPerRow = kGraphicsWidth / 8;
  static constexpr int kTextColumns = 80;
  static constexpr int kTextRows = 25;
  static constexpr int kCellWidth = 8;
  static constexpr int kCellHeight = 16;
  static constexpr int kTextWidth = kTextColumns * kCellWidth;             // 640
  static constexpr int kTextHeight = kTextRows * kCellHeight;              // 400
  static constexpr int kGraphicsTextRows = kGraphicsHeight / kCellHeight;  // 30: text rows in mode 12h
  static constexpr uint32_t kGraphicsPlaneBytes = kBytesPerRow * kGraphicsHeight;  // 38400: a plane's picture
  static constexpr uint32_t kTextBufferLinear = 0xB8000;
  static constexpr uint8_t kPage = 0xA;
  static constexpr uint16_t kVideoSegment = 0xA000;  // the graphics planes, as programs address them

  // The ports, as the list above gives them: the one place that the adapter, the console, the image
  // library and the programs take them from.
  static constexpr uint16_t kAttrPort = 0x3C0;
  static constexpr uint16_t kAttrReadPort = 0x3C1;
  static constexpr uint16_t kMiscWritePort = 0x3C2;
  static constexpr uint16_t kSeqIndexPort = 0x3C4;
  static constexpr uint16_t kSeqDataPort = 0x3C5;
  static constexpr uint16_t kDacMaskPort = 0x3C6;
  static constexpr uint16_t kDacReadIndexPort = 0x3C7;
  static constexpr uint16_t kDacWriteIndexPort = 0x3C8;
  static constexpr uint16_t kDacDataPort = 0x3C9;
  static constexpr uint16_t kMiscReadPort = 0x3CC;
  static constexpr uint16_t kGcIndexPort = 0x3CE;
  static constexpr uint16_t kGcDataPort = 0x3CF;
  static constexpr uint16_t kCrtcIndexPort = 0x3D4;
  static constexpr uint16_t kCrtcDataPort = 0x3D5;
  static constexpr uint16_t kStatusPort = 0x3DA;

  // Attribute controller registers beyond the palette.
  static constexpr uint8_t kAttrModeControl = 0x10;
  static constexpr uint8_t kAttrOverscan = 0x11;
  static constexpr uint8_t kAttrPlaneEnable = 0x12;
  static constexpr uint8_t kAttrPanning = 0x13;
  static constexpr uint8_t kAttrColourSelect = 0x14;
  static constexpr uint8_t kAttrPaletteSource = 0x20;  // bit 5 of the index written to 3C0h
  static constexpr uint8_t kModeBlink = 0x08;          // mode control bit 3
  static constexpr uint8_t kModeP54Select = 0x80;      // mode control bit 7

  // Sequencer, graphics controller and CRTC register numbers.
  static constexpr uint8_t kSeqMapMask = 2;
  static constexpr uint8_t kSeqMemoryMode = 4;
  static constexpr uint8_t kGcSetReset = 0;
  static constexpr uint8_t kGcEnableSetReset = 1;
  static constexpr uint8_t kGcColourCompare = 2;
  static constexpr uint8_t kGcDataRotate = 3;
  static constexpr uint8_t kGcReadMapSelect = 4;
  static constexpr uint8_t kGcMode = 5;
  static constexpr uint8_t kGcMisc = 6;
  static constexpr uint8_t kGcColourDontCare = 7;
  static constexpr uint8_t kGcBitMask = 8;
  static constexpr uint8_t kCrtcCursorStart = 0x0A;
  static constexpr uint8_t kCrtcCursorEnd = 0x0B;
  static constexpr uint8_t kCrtcCursorHigh = 0x0E;
  static constexpr uint8_t kCrtcCursorLow = 0x0F;
  static constexpr uint8_t kCursorOff = 0x20;  // cursor start bit 5

  // Registers the adapter's ports and maps page A000h; the register set starts as in text mode 03h. The
  // machine keeps the port handlers, so the adapter lives as long as its machine.
  explicit Vga(Machine& m);
  ~Vga() override;
  Vga(const Vga&) = delete;
  Vga& operator=(const Vga&) = delete;

  // ---- processor access to A000h (MemoryDevice) -------------------------------------------------------
  uint8_t read8(uint16_t off) override;
  void write8(uint16_t off, uint8_t v) override;
  void read_block(uint16_t off, std::span<uint8_t> out) override;
  void write_block(uint16_t off, std::span<const uint8_t> in) override;
  std::optional<Work> byte_work() const override { return Work::VideoByte; }
  void fill(uint16_t off, uint8_t v, uint32_t count) override;

  // ---- mode -------------------------------------------------------------------------------------------
  // Loads the register set of a BIOS mode: sequencer, graphics controller, attribute mode control, plane
  // enable, colour select, CRTC cursor. Memory, palette, overscan and DAC are the BIOS's business.
  void set_mode(VideoMode mode);
  VideoMode mode() const { return mode_; }
  int frame_width() const { return kGraphicsWidth; }
  int frame_height() const { return mode_ == VideoMode::Graphics640x480 ? kGraphicsHeight : kTextHeight; }
  size_t frame_pixels() const { return static_cast<size_t>(frame_width()) * frame_height(); }

  // ---- direct views for the BIOS, front ends and tests (no cost, no port traffic) --------------------
  std::span<const uint8_t> plane(int p) const;
  // For host code that draws into a plane (the BIOS's glyphs); counts as a change of video memory.
  std::span<uint8_t> writable_plane(int p);
  std::array<uint8_t, kPlanes> latches() const { return latch_; }

  Rgb dac(int i) const { return dac_[static_cast<uint8_t>(i)]; }
  // A DAC register as the hardware takes it: the low 6 bits of each value. Costs Work::DacRegister.
  void set_dac(int i, Rgb rgb);
  uint8_t pixel_mask() const { return pixel_mask_; }
  void set_pixel_mask(uint8_t v) {
    pixel_mask_ = v;
    ++colour_generation_;
  }

  uint8_t attribute(int index) const;
  void set_attribute(int index, uint8_t v);
  uint8_t attribute_palette(int i) const { return attr_[i & 0x0F]; }
  uint8_t overscan() const { return attr_[kAttrOverscan]; }
  // False while the palette address source bit is 0: the screen shows the overscan colour only.
  bool palette_source() const { return palette_source_; }
  void set_palette_source(bool display) {
    palette_source_ = display;
    ++colour_generation_;
  }

  uint8_t sequencer(int index) const { return seq_.at(index); }
  uint8_t graphics(int index) const { return gc_.at(index); }
  // Sets a Sequencer or Graphics Controller register as a write of its index and data port does: for
  // the tools and tests that set up a screen without a program.
  void set_sequencer(int index, uint8_t v) { seq_.at(index) = v; }
  void set_graphics(int index, uint8_t v) { gc_.at(index) = v; }
  uint8_t crtc(int index) const { return crtc_.at(index); }
  void set_crtc(int index, uint8_t v) { crtc_.at(index) = v; }
  Cursor cursor() const;

  // ---- rendering --------------------------------------------------------------------------------------
  // The whole screen into `frame`, which holds exactly frame_pixels() pixels, row by row. A text frame
  // keeps its colour numbers for render_colours(). Text mode needs the font: a MachineFault says why
  // there is none.
  void render(std::span<uint32_t> frame);
  // A frame in the present palette and DAC after a change of colours only (fades, colour cycling). A text
  // frame maps the colour numbers kept by the last render: it equals a full render as long as the cells
  // have not changed since. A graphics frame is a full render (it goes from the planes to the pixels in
  // one pass, which is all that mapping kept numbers would cost); so is any frame when there was no
  // render in this mode before.
  void render_colours(std::span<uint32_t> frame);
  // Change counters: the memory one moves with every write to the planes and with a mode change (text
  // cells live in RAM and are not followed: render text frames in full); the colour one moves with every
  // DAC, pixel mask or attribute register write.
  uint64_t memory_generation() const { return memory_generation_; }
  uint64_t colour_generation() const { return colour_generation_; }
  // What the last render drew with: the colour number (0-15) of every pixel, row by row, into `rows`
  // (as many as that render's frame had pixels), and the colour each number showed. colours()[n] over
  // the numbers is that frame pixel for pixel, so that whoever wants the picture as a palette and
  // indices (a GIF recorder) takes it from here instead of finding the colours in the pixels again. The
  // numbers of a graphics frame are read from the planes: ask before video memory changes (between the
  // render and the next write to the planes).
  void colour_numbers(std::span<uint8_t> rows) const;
  const std::array<uint32_t, 16>& colours() const { return colour_rgba_; }

 private:
  uint8_t* plane_data(int p) { return memory_.data() + static_cast<size_t>(p) * kPlaneBytes; }
  const uint8_t* plane_data(int p) const { return memory_.data() + static_cast<size_t>(p) * kPlaneBytes; }

  // Memory paths (vga_memory.cpp).
  uint8_t load(uint16_t off);
  void store(uint16_t off, uint8_t v);
  bool plain_writes() const;

  // Port handlers.
  void attribute_write(uint8_t v);
  uint8_t status_read();
  void dac_data_write(uint8_t v);
  uint8_t dac_data_read();

  // Rendering (vga_render.cpp).
  void build_colour_table();
  void render_planes(std::span<uint32_t> frame);
  void render_text(std::span<uint32_t> frame);
  void map_indices(std::span<uint32_t> frame) const;

  Machine& m_;
  VideoMode mode_{VideoMode::Text80x25};
  std::vector<uint8_t> memory_;  // four planes, plane p at p x 64 KiB
  std::array<uint8_t, kPlanes> latch_{};

  std::array<uint8_t, kSequencerRegisters> seq_{};
  uint8_t seq_index_{0};
  std::array<uint8_t, kGraphicsRegisters> gc_{};
  uint8_t gc_index_{0};
  std::array<uint8_t, kCrtcRegisters> crtc_{};
  uint8_t crtc_index_{0};
  uint8_t misc_output_{0x67};

  std::array<uint8_t, kAttributeRegisters> attr_{};
  uint8_t attr_index_{0};
  bool attr_expect_data_{false};
  bool palette_source_{true};
  bool in_retrace_{false};

  std::array<Rgb, kDacRegisters> dac_{};
  uint8_t pixel_mask_{0xFF};
  uint8_t dac_write_index_{0};
  uint8_t dac_read_index_{0};
  uint8_t dac_write_component_{0};
  uint8_t dac_read_component_{0};
  uint8_t dac_state_{0};
  std::array<uint8_t, 3> dac_latch_{};

  uint64_t memory_generation_{0};
  uint64_t colour_generation_{0};

  // What the last render was: its mode; for a text frame, the colour number (0-15) of every pixel, in
  // blocks of 32 pixels (see vga_render.h). A graphics frame keeps no numbers: the planes are what it
  // drew until they change.
  std::vector<uint8_t> indices_;
  bool rendered_{false};
  VideoMode rendered_mode_{VideoMode::Text80x25};
  // The present RGBA colour of every colour number.
  std::array<uint32_t, 16> colour_rgba_{};
};

}  // namespace qim::pc
