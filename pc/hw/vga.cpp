// The VGA's port decoding and its small register groups: sequencer, CRTC, attribute controller, input
// status. The graphics controller and the planes are in vga_memory.cpp, the DAC in vga_dac.cpp, the
// renderer in vga_render.cpp.
#include <cassert>

#include "pc/hw/vga.h"

namespace qim::pc {

namespace {

// The status read returns both bits together, 08h | 01h = 09h in the retrace half, and 0 in the
// other.
constexpr uint8_t kStatusRetrace = 0x08;
constexpr uint8_t kStatusDisplayDisabled = 0x01;

// Register sets of the two modes, as a BIOS parameter table holds them.
struct ModeRegisters {
  // Position is the register number, so the initialisers below must keep that order: seq[2] is the
  // map mask, gc[8] the bit mask.
  std::array<uint8_t, Vga::kSequencerRegisters> seq;
  std::array<uint8_t, Vga::kGraphicsRegisters> gc;
  uint8_t attr_mode_control;
  uint8_t misc_output;
};
// Map mask 0Fh reaches all four planes. Write mode 0, no rotation, no set/reset and bit mask FFh
// make plain_writes() true, so block writes start on the copying path.
constexpr ModeRegisters kGraphicsRegisterSet{
    {0x03, 0x01, 0x0F, 0x00, 0x06},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
    0x01,  // graphics
    0xE3,
};
constexpr ModeRegisters kTextRegisterSet{
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    0x0C,  // blink, line graphics
    0x67,
};
constexpr uint8_t kDefaultCursorStart = 0x0D;
constexpr uint8_t kDefaultCursorEnd = 0x0E;
}  // namespace

Vga::Vga(Machine& m) : m_(m), memory_(kPlanes * kPlaneBytes, 0) {
  // Pixel value n starts out looking up DAC register n. It is filled here because set_mode()
  // leaves the palette alone.
  for (int i = 0; i < kPaletteRegisters; ++i) attr_[i] = static_cast<uint8_t>(i);
  set_mode(VideoMode::Text80x25);
  m_.map_device(kPage, this);

  m_.on_port_write(kAttrPort, [this](uint8_t v) { attribute_write(v); });
  m_.on_port_read(kAttrPort, [this] {
    return static_cast<uint8_t>(attr_index_ | (palette_source_ ? kAttrPaletteSource : 0));
  });
  // Indexes 15h-1Fh name no register and read as 0 here, while the other groups give FFh.
  m_.on_port_read(kAttrReadPort, [this] { return attribute(attr_index_); });
  m_.on_port_write(kMiscWritePort, [this](uint8_t v) { misc_output_ = v; });
  m_.on_port_read(kMiscReadPort, [this] { return misc_output_; });

  m_.on_port_write(kSeqIndexPort, [this](uint8_t v) { seq_index_ = v; });
  m_.on_port_read(kSeqIndexPort, [this] { return seq_index_; });
  // The index is stored unchecked and reads back whole, so the range check belongs here: with
  // index 5, a write is dropped and a read gives FFh.
  m_.on_port_write(kSeqDataPort, [this](uint8_t v) {
    if (seq_index_ < kSequencerRegisters) seq_[seq_index_] = v;
  });
  m_.on_port_read(kSeqDataPort,
                  [this] { return seq_index_ < kSequencerRegisters ? seq_[seq_index_] : uint8_t{0xFF}; });

  m_.on_port_write(kGcIndexPort, [this](uint8_t v) { gc_index_ = v; });
  m_.on_port_read(kGcIndexPort, [this] { return gc_index_; });
  m_.on_port_write(kGcDataPort, [this](uint8_t v) {
    if (gc_index_ < kGraphicsRegisters) gc_[gc_index_] = v;
  });
  m_.on_port_read(kGcDataPort,
                  [this] { return gc_index_ < kGraphicsRegisters ? gc_[gc_index_] : uint8_t{0xFF}; });

  m_.on_port_write(kCrtcIndexPort, [this](uint8_t v) { crtc_index_ = v; });
  m_.on_port_read(kCrtcIndexPort, [this] { return crtc_index_; });
  m_.on_port_write(kCrtcDataPort, [this](uint8_t v) {
    if (crtc_index_ < kCrtcRegisters) crtc_[crtc_index_] = v;
  });
  m_.on_port_read(kCrtcDataPort,
                  [this] { return crtc_index_ < kCrtcRegisters ? crtc_[crtc_index_] : uint8_t{0xFF}; });

  m_.on_port_read(kStatusPort, [this] { return status_read(); });

  m_.on_port_write(kDacMaskPort, [this](uint8_t v) { set_pixel_mask(v); });
  m_.on_port_read(kDacMaskPort, [this] { return pixel_mask_; });
  // Reading and writing keep separate indexes and component counters, so one sequence does not
  // disturb the other; only the state byte is shared.
  m_.on_port_write(kDacReadIndexPort, [this](uint8_t v) {
    dac_read_index_ = v;
    dac_read_component_ = 0;
    dac_state_ = 3;
  });
  m_.on_port_read(kDacReadIndexPort, [this] { return dac_state_; });
  // Restarting at red abandons an unfinished triple: its latched bytes are overwritten before the
  // next blue stores the register.
  m_.on_port_write(kDacWriteIndexPort, [this](uint8_t v) {
    dac_write_index_ = v;
    dac_write_component_ = 0;
    dac_state_ = 0;
  });
  m_.on_port_read(kDacWriteIndexPort, [this] { return dac_write_index_; });
  m_.on_port_write(kDacDataPort, [this](uint8_t v) { dac_data_write(v); });
  m_.on_port_read(kDacDataPort, [this] { return dac_data_read(); });
}

Vga::~Vga() {
  m_.map_device(kPage, nullptr);
}

void Vga::set_mode(VideoMode mode) {
  const ModeRegisters& set = mode == VideoMode::Graphics640x480 ? kGraphicsRegisterSet : kTextRegisterSet;
  mode_ = mode;
  seq_ = set.seq;
  gc_ = set.gc;
  misc_output_ = set.misc_output;
  attr_[kAttrModeControl] = set.attr_mode_control;
  attr_[kAttrPlaneEnable] = 0x0F;
  attr_[kAttrPanning] = 0;
  attr_[kAttrColourSelect] = 0;
  // The next write to 3C0h is taken as an index, whatever was pending before.
  attr_expect_data_ = false;
  palette_source_ = true;
  crtc_.fill(0);
  crtc_[kCrtcCursorStart] = kDefaultCursorStart;
  crtc_[kCrtcCursorEnd] = kDefaultCursorEnd;
  // Colour numbers kept from an earlier render no longer count, even if the same mode is set
  // again.
  rendered_ = false;
  ++memory_generation_;
  ++colour_generation_;
}

std::span<const uint8_t> Vga::plane(int p) const {
  assert(p >= 0 && p < kPlanes);
  return {plane_data(p), kPlaneBytes};
}

// The counter moves when the span is handed out, not when it is written, so a caller drawing later
// must ask again for that change to be counted.
std::span<uint8_t> Vga::writable_plane(int p) {
  assert(p >= 0 && p < kPlanes);
  ++memory_generation_;
  return {plane_data(p), kPlaneBytes};
}

// ---- attribute controller --------------------------------------------------------------------------

uint8_t Vga::attribute(int index) const {
  return index >= 0 && index < kAttributeRegisters ? attr_[index] : uint8_t{0};
}

void Vga::set_attribute(int index, uint8_t v) {
  if (index < 0 || index >= kAttributeRegisters) return;
  // The palette registers are 6 bits wide; bits 6-7 of a DAC index come from the colour select register.
  attr_[index] = index < kPaletteRegisters ? static_cast<uint8_t>(v & 0x3F) : v;
  ++colour_generation_;
}

// After a read of 3DAh, writing 30h and then 08h selects register 10h with the palette source on,
// then stores 08h in mode control.
void Vga::attribute_write(uint8_t v) {
  if (!attr_expect_data_) {
    attr_index_ = v & 0x1F;
    const bool source = (v & kAttrPaletteSource) != 0;
    // Repeating the same bit 5 leaves the colour counter alone, so plain index writes do not look
    // like colour changes.
    if (source != palette_source_) set_palette_source(source);
  } else {
    set_attribute(attr_index_, v);
  }
  // Flips even when set_attribute() ignored the value, so index and data stay in step.
  attr_expect_data_ = !attr_expect_data_;
}

// The level follows the number of reads, not the clock: the first read gives 09h, the second 0.
uint8_t Vga::status_read() {
  attr_expect_data_ = false;
  in_retrace_ = !in_retrace_;
  return in_retrace_ ? static_cast<uint8_t>(kStatusRetrace | kStatusDisplayDisabled) : uint8_t{0};
}

// ---- CRTC ------------------------------------------------------------------------------------------

Cursor Vga::cursor() const {
  Cursor c;
  // High 07h and low CFh give 07CFh = 1999, which is row 24, column 79.
  c.location = static_cast<uint16_t>((crtc_[kCrtcCursorHigh] << 8) | crtc_[kCrtcCursorLow]);
  c.start_line = crtc_[kCrtcCursorStart] & 0x1F;
  c.end_line = crtc_[kCrtcCursorEnd] & 0x1F;
  c.enabled = (crtc_[kCrtcCursorStart] & kCursorOff) == 0;
  return c;
}

}  // namespace qim::pc
