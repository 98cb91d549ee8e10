/*
 * Answers INT 10h for the emulated VGA and gives C++ callers small wrappers that load registers
 * and raise that same interrupt, so both ways in end at one dispatcher, which picks the work by
 * AH. Mode, active page and cursor positions are kept in the BIOS data area and read back by later
 * calls, while colours and the visible cursor go to the adapter object. The constructor installs
 * the vector and sets text mode, which fills that shared state before the first service call.
 */
#include "pc/bios/video.h"

#include <algorithm>
#include <string>
#include <vector>

#include "pc/bios/data.h"
#include "pc/hw/font.h"

namespace qim::pc {

// The buffer needs room for 3 * count bytes, stored as red, green, blue per register. Register
// numbers wrap at 256.
void read_dac_block(Machine& m, uint16_t first, uint16_t count, FarPtr buffer) {
  Regs r{};
  r.ax = 0x1017;
  r.bx = first;
  r.cx = count;
  r.es = buffer.seg;
  r.dx = buffer.off;
  m.int86(0x10, r);
}

// Takes the byte layout that read_dac_block produces, so a saved block can be handed back
// unchanged to restore the colours.
void set_dac_block(Machine& m, uint16_t first, uint16_t count, FarPtr buffer) {
  Regs r{};
  r.ax = 0x1012;
  r.bx = first;
  r.cx = count;
  r.es = buffer.seg;
  r.dx = buffer.off;
  m.int86(0x10, r);
}

// The mode lands in AL with AH = 0, so bit 7 passes through as the keep-memory flag: 92h sets mode
// 12h without clearing the planes.
void set_video_mode(Machine& m, uint8_t mode) {
  Regs r{};
  r.ax = mode;
  m.int86(0x10, r);
}

// BH stays 0, so this moves the cursor of page 0. Row 5, column 10 travels as DX = 050Ah.
void set_cursor(Machine& m, uint8_t row, uint8_t column) {
  Regs r{};
  r.ax = 0x0200;
  r.dx = static_cast<uint16_t>(row << 8 | column);
  m.int86(0x10, r);
}

// Both corners belong to the window. With rows = 0 the whole window is blanked; blank is an
// attribute in text mode and a colour in graphics mode.
void scroll_up(Machine& m, uint8_t rows, uint8_t blank, TextWindow window) {
  Regs r{};
  r.ax = static_cast<uint16_t>(0x0600 | rows);
  r.bx = static_cast<uint16_t>(blank << 8);
  r.cx = static_cast<uint16_t>(window.top << 8 | window.left);
  r.dx = static_cast<uint16_t>(window.bottom << 8 | window.right);
  m.int86(0x10, r);
}

// The colour matters in graphics mode alone; in text mode the cell keeps the attribute it had.
void teletype(Machine& m, uint8_t c, uint8_t colour) {
  Regs r{};
  r.ax = static_cast<uint16_t>(0x0E00 | c);
  r.bx = colour;
  m.int86(0x10, r);
}

// The attribute fills BL and leaves BH = 0, so the characters go to page 0.
void write_char_attribute(Machine& m, uint8_t code, uint8_t attribute, uint16_t count) {
  Regs r{};
  r.ax = static_cast<uint16_t>(0x0900 | code);
  r.bx = attribute;
  r.cx = count;
  m.int86(0x10, r);
}

// The table must hold 17 bytes: 16 palette registers, then the overscan.
void set_palette_registers(Machine& m, FarPtr table) {
  Regs r{};
  r.ax = 0x1002;
  r.es = table.seg;
  r.dx = table.off;
  m.int86(0x10, r);
}

void set_dac_register(Machine& m, uint16_t reg, uint8_t red, uint8_t green, uint8_t blue) {
  Regs r{};
  r.ax = 0x1010;
  r.bx = reg;
  r.set_dh(red);
  r.set_ch(green);
  r.set_cl(blue);
  m.int86(0x10, r);
}

// Overwrites the colours with their greys, so a caller that wants them back has to read them
// first.
void grey_dac_registers(Machine& m, uint16_t first, uint16_t count) {
  Regs r{};
  r.ax = 0x101B;
  r.bx = first;
  r.cx = count;
  m.int86(0x10, r);
}

namespace {
// The screen as the adapter has it.
constexpr int kColumns = Vga::kTextColumns;
constexpr int kTextRows = Vga::kTextRows;
constexpr int kGraphicsRows = Vga::kGraphicsTextRows;
// Must stay a power of two: page numbers are masked with kPages - 1, so page 9 becomes page 1.
constexpr int kPages = 8;
// 80 x 25 cells of two bytes take 4000 bytes; the page is rounded up to 4096.
constexpr uint16_t kTextPageBytes = 0x1000;
constexpr uint16_t kGraphicsPageBytes = Vga::kGraphicsPlaneBytes;
constexpr uint16_t kBlankCell = 0x0720;  // a space in light grey on black
constexpr uint16_t kDefaultCursorShape = 0x0607;
constexpr uint16_t kCrtcColourBase = Vga::kCrtcIndexPort;
constexpr uint8_t kKeepMemory = 0x80;
constexpr uint8_t kXorColour = 0x80;
constexpr uint8_t kPaletteBytes = 17;  // 16 palette registers and the overscan register

constexpr uint8_t kBell = 0x07;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
}  // namespace

// The callback captures this, so the object must outlive any use of the interrupt.
VideoBios::VideoBios(Machine& m, Vga& vga) : m_(m), vga_(vga) {
  entry_ = m_.add_rom_callback("video BIOS (INT 10h)", [this](Regs& r) { return service(r); });
  m_.set_vector(0x10, entry_);
  set_mode(static_cast<uint8_t>(VideoMode::Text80x25));
}

// ---- BIOS data area --------------------------------------------------------------------------------

uint8_t VideoBios::bda8(uint16_t off) const {
  // The data area accessors go to RAM directly, as the BIOS timer does, rather than through the
  // machine's read and write calls.
  return bda::Area(m_.ram()).byte(off);
}
uint16_t VideoBios::bda16(uint16_t off) const {
  return bda::Area(m_.ram()).word(off);
}
void VideoBios::set_bda8(uint16_t off, uint8_t v) {
  bda::Area(m_.ram()).set_byte(off, v);
}
void VideoBios::set_bda16(uint16_t off, uint16_t v) {
  bda::Area(m_.ram()).set_word(off, v);
}

// ---- dispatch --------------------------------------------------------------------------------------

Return VideoBios::service(Regs& r) {
  // Results go back through r; a function not listed leaves the registers as they came.
  switch (r.ah()) {
    case 0x00:
      set_mode(r.al());
      break;
    case 0x01: {
      // The shape is stored unmasked, so AH=03h returns exactly what was set. The start mask keeps
      // bit 5, which switches the cursor off on a VGA: CX = 2607h hides it.
      set_bda16(bda::kCursorShape, r.cx);
      vga_.set_crtc(Vga::kCrtcCursorStart, r.ch() & 0x3F);
      vga_.set_crtc(Vga::kCrtcCursorEnd, r.cl() & 0x1F);
      break;
    }
    case 0x02:
      // The position is stored without a screen check; the code that later uses it has to limit
      // it.
      set_position(r.bh() & (kPages - 1), Position{r.dh(), r.dl()});
      break;
    case 0x03: {
      const Position p = position(r.bh() & (kPages - 1));
      r.cx = bda16(bda::kCursorShape);
      r.set_dh(static_cast<uint8_t>(p.row));
      r.set_dl(static_cast<uint8_t>(p.column));
      break;
    }
    case 0x05:
      // A request for any page but 0 changes nothing.
      if (r.al() == 0) {
        set_bda8(bda::kActivePage, 0);
        set_bda16(bda::kVideoPageStart, 0);
      }
      break;
    case 0x06:
    case 0x07:
      scroll(r.ah() == 0x06, r.al(), r.ch(), r.cl(), r.dh(), r.dl(), r.bh());
      break;
    case 0x08: {
      // Pixels are not matched back to characters, so graphics mode reports 0 for both character
      // and attribute.
      if (graphics()) {
        r.ax = 0;
        break;
      }
      const Position p = position(r.bh() & (kPages - 1));
      // AH=02h may have stored a row up to 255; without the limits the read would run past the
      // page.
      const uint32_t at = cell_linear(r.bh() & (kPages - 1), std::min(p.row, kTextRows - 1),
                                      std::min(p.column, kColumns - 1));
      r.set_al(m_.ram()[at]);
      r.set_ah(m_.ram()[at + 1]);
      break;
    }
    case 0x09:
      write_chars(r, true);
      break;
    case 0x0A:
      write_chars(r, false);
      break;
    case 0x0E:
      teletype(r);
      break;
    case 0x0F:
      r.set_al(bda8(bda::kVideoMode));
      r.set_ah(static_cast<uint8_t>(bda16(bda::kVideoColumns)));
      r.set_bh(bda8(bda::kActivePage));
      break;
    case 0x10:
      palette_service(r);
      break;
    default:
      break;
  }
  return Return::Iret;
}

// ---- mode set --------------------------------------------------------------------------------------

void VideoBios::set_mode(uint8_t al) {
  const uint8_t number = al & 0x7F;
  VideoMode mode{};
  if (number == 0x12) {
    mode = VideoMode::Graphics640x480;
  } else if (number == 0x03 || number == 0x07) {
    // 07h gets the same mode as 03h, and AH=0Fh then reports the same number for both.
    mode = VideoMode::Text80x25;
  } else {
    // Leaves before anything is touched, so adapter and data area still agree on the old mode.
    return;
  }
  vga_.set_mode(mode);
  if (!(al & kKeepMemory)) {
    if (mode == VideoMode::Graphics640x480) {
      for (int p = 0; p < Vga::kPlanes; ++p) {
        const auto plane = vga_.writable_plane(p);
        std::fill(plane.begin(), plane.end(), uint8_t{0});
      }
    } else {
      uint8_t* cells = m_.ram() + Vga::kTextBufferLinear;
      // Clears all eight pages, 32768 bytes, including those not on show.
      for (uint32_t i = 0; i < kPages * kTextPageBytes; i += 2) {
        cells[i] = static_cast<uint8_t>(kBlankCell);
        cells[i + 1] = static_cast<uint8_t>(kBlankCell >> 8);
      }
    }
  }
  // Runs even when memory is kept: a mode set discards the program's palette changes.
  load_default_palette();

  const bool gfx = mode == VideoMode::Graphics640x480;
  set_bda8(bda::kVideoMode, static_cast<uint8_t>(mode));
  set_bda16(bda::kVideoColumns, kColumns);
  set_bda16(bda::kVideoPageSize, gfx ? kGraphicsPageBytes : kTextPageBytes);
  set_bda16(bda::kVideoPageStart, 0);
  for (int page = 0; page < kPages; ++page)
    set_bda16(static_cast<uint16_t>(bda::kCursorPositions + 2 * page), 0);
  set_bda16(bda::kCursorShape, kDefaultCursorShape);
  set_bda8(bda::kActivePage, 0);
  set_bda16(bda::kCrtcBase, kCrtcColourBase);
  // Holds the number of the last row, not the count: 25 rows are stored as 24.
  set_bda8(bda::kVideoRows, static_cast<uint8_t>((gfx ? kGraphicsRows : kTextRows) - 1));
  set_bda16(bda::kCharHeight, Font::kHeight);
  // Has to follow the reset of the active page: set_position moves the adapter's cursor only for
  // that page.
  set_position(0, Position{});
}

// Attribute i shows DAC register i, the overscan shows DAC register 16, which is black, and DAC registers
// 0 to 15 hold the standard colours.
void VideoBios::load_default_palette() {
  for (int i = 0; i < Vga::kPaletteRegisters; ++i) vga_.set_attribute(i, static_cast<uint8_t>(i));
  vga_.set_attribute(Vga::kAttrOverscan, kDefaultOverscan);
  for (int i = 0; i < Vga::kPaletteRegisters; ++i) vga_.set_dac(i, kDefaultColours[i]);
  vga_.set_dac(kDefaultOverscan, Rgb{});
}

// ---- palette and DAC -------------------------------------------------------------------------------

void VideoBios::palette_service(Regs& r) {
  switch (r.al()) {
    case 0x00:
      vga_.set_attribute(r.bl(), r.bh());
      break;
    case 0x01:
      vga_.set_attribute(Vga::kAttrOverscan, r.bh());
      break;
    case 0x02: {
      std::array<uint8_t, kPaletteBytes> bytes{};
      m_.read_block(r.es, r.dx, bytes);
      for (int i = 0; i < Vga::kPaletteRegisters; ++i) vga_.set_attribute(i, bytes[i]);
      vga_.set_attribute(Vga::kAttrOverscan, bytes[16]);
      break;
    }
    case 0x03: {
      uint8_t mode = vga_.attribute(Vga::kAttrModeControl);
      // Blink off turns attribute bit 7 into a bright background. A BL other than 0 or 1 writes
      // the mode back unchanged.
      if (r.bl() == 0) mode = static_cast<uint8_t>(mode & ~Vga::kModeBlink);
      if (r.bl() == 1) mode = static_cast<uint8_t>(mode | Vga::kModeBlink);
      vga_.set_attribute(Vga::kAttrModeControl, mode);
      break;
    }
    case 0x07:
      r.set_bh(vga_.attribute(r.bl()));
      break;
    case 0x08:
      r.set_bh(vga_.overscan());
      break;
    case 0x09: {
      std::array<uint8_t, kPaletteBytes> bytes{};
      for (int i = 0; i < Vga::kPaletteRegisters; ++i) bytes[i] = vga_.attribute_palette(i);
      bytes[16] = vga_.overscan();
      m_.write_block(r.es, r.dx, bytes);
      break;
    }
    case 0x10:
      vga_.set_dac(r.bx & 0xFF, Rgb{r.dh(), r.ch(), r.cl()});
      break;
    case 0x12: {
      // CX = 0 gives an empty buffer and changes no register.
      std::vector<uint8_t> bytes(size_t{r.cx} * 3);
      m_.read_block(r.es, r.dx, bytes);
      for (size_t i = 0; i < r.cx; ++i) {
        // Wraps past the last register: BX = FEh with CX = 4 sets 254, 255, 0 and 1.
        vga_.set_dac(static_cast<int>((r.bx + i) & 0xFF),
                     Rgb{bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]});
      }
      break;
    }
    case 0x15: {
      const Rgb c = vga_.dac(r.bx & 0xFF);
      r.set_dh(c.r);
      r.set_ch(c.g);
      r.set_cl(c.b);
      break;
    }
    case 0x17: {
      // Same byte order and wrap as 12h, so the two undo each other.
      std::vector<uint8_t> bytes(size_t{r.cx} * 3);
      for (size_t i = 0; i < r.cx; ++i) {
        const Rgb c = vga_.dac(static_cast<int>((r.bx + i) & 0xFF));
        bytes[3 * i] = c.r;
        bytes[3 * i + 1] = c.g;
        bytes[3 * i + 2] = c.b;
      }
      m_.write_block(r.es, r.dx, bytes);
      break;
    }
    case 0x18:
      vga_.set_pixel_mask(r.bl());
      break;
    case 0x19:
      r.set_bl(vga_.pixel_mask());
      break;
    case 0x1B:
      for (size_t i = 0; i < r.cx; ++i) {
        const int reg = static_cast<int>((r.bx + i) & 0xFF);
        const uint8_t grey = grey_of(vga_.dac(reg));
        vga_.set_dac(reg, Rgb{grey, grey, grey});
      }
      break;
    default:
      break;
  }
}

// ---- cursor and characters -------------------------------------------------------------------------

int VideoBios::rows() const {
  return graphics() ? kGraphicsRows : kTextRows;
}

VideoBios::Position VideoBios::position(int page) const {
  // One word per page, row in the high byte: 0A14h is row 10, column 20.
  const uint16_t v = bda16(static_cast<uint16_t>(bda::kCursorPositions + 2 * page));
  return Position{v >> 8, v & 0xFF};
}

void VideoBios::set_position(int page, Position p) {
  set_bda16(static_cast<uint16_t>(bda::kCursorPositions + 2 * page),
            static_cast<uint16_t>(((p.row & 0xFF) << 8) | (p.column & 0xFF)));
  // Another page just remembers its position; the visible cursor stays where it is.
  if (page != bda8(bda::kActivePage)) return;
  // The adapter counts cells, not bytes: row 24, column 79 is 1999 = 07CFh, sent as 07h and CFh.
  const uint16_t location = static_cast<uint16_t>(p.row * kColumns + p.column);
  vga_.set_crtc(Vga::kCrtcCursorHigh, static_cast<uint8_t>(location >> 8));
  vga_.set_crtc(Vga::kCrtcCursorLow, static_cast<uint8_t>(location));
}

uint32_t VideoBios::cell_linear(int page, int row, int column) const {
  // Page 1, row 2, column 3 lies 1000h + 163 * 2 = 1146h bytes into the text buffer. Nothing is
  // checked here; callers pass cells on the screen.
  return Vga::kTextBufferLinear + static_cast<uint32_t>(page) * kTextPageBytes +
         static_cast<uint32_t>(row * kColumns + column) * 2;
}

void VideoBios::text_out(std::string_view text) {
  // A machine may run without a host, and a write of zero characters is not reported.
  if (MachineHost* host = m_.host(); host != nullptr && !text.empty()) host->on_text(text);
}

// Characters go on from the cursor across row ends, and stop at the end of the screen; the cursor stays.
void VideoBios::write_chars(Regs& r, bool with_attribute) {
  const int page = r.bh() & (kPages - 1);
  const Position p = position(page);
  const int first = p.row * kColumns + p.column;
  // At row 24, column 70 of the text screen, CX = 20 is cut to 2000 - 1990 = 10. The inner max
  // covers a cursor below the screen, where the difference is negative and std::clamp would get an
  // upper bound under its lower one.
  const int count = std::clamp(static_cast<int>(r.cx), 0, std::max(0, rows() * kColumns - first));
  const uint8_t code = r.al();
  if (graphics()) {
    // BL is the colour for both AH=09h and AH=0Ah here; with_attribute counts in text mode alone.
    for (int i = 0; i < count; ++i) draw_glyph((first + i) / kColumns, (first + i) % kColumns, code, r.bl());
    return;
  }
  uint8_t* ram = m_.ram();
  for (int i = 0; i < count; ++i) {
    const uint32_t at = cell_linear(page, (first + i) / kColumns, (first + i) % kColumns);
    ram[at] = code;
    if (with_attribute) ram[at + 1] = r.bl();
  }
  text_out(std::string(static_cast<size_t>(count), static_cast<char>(code)));
}

void VideoBios::teletype(Regs& r) {
  // The page comes from the data area; BH is ignored.
  const int page = bda8(bda::kActivePage) & (kPages - 1);
  Position p = position(page);
  // A cursor put off the screen by AH=02h writes at the nearest cell.
  p.row = std::min(p.row, rows() - 1);
  p.column = std::min(p.column, kColumns - 1);
  const uint8_t code = r.al();
  switch (code) {
    case kBell:
      // Makes no sound and leaves the cursor, but in text mode the code still reaches the host, as
      // the other control codes do.
      break;
    case kBackspace:
      // Moves without erasing, and stops at the left edge instead of going up a row.
      if (p.column > 0) --p.column;
      break;
    case kLineFeed:
      // Keeps the column; a new line needs a carriage return as well.
      ++p.row;
      break;
    case kCarriageReturn:
      p.column = 0;
      break;
    default:
      if (graphics()) {
        draw_glyph(p.row, p.column, code, r.bl());
      } else {
        m_.ram()[cell_linear(page, p.row, p.column)] = code;
      }
      // Wraps at once, so a character in the bottom right cell scrolls the screen immediately.
      if (++p.column >= kColumns) {
        p.column = 0;
        ++p.row;
      }
      break;
  }
  // The row was limited above and grows by at most one per call, so scrolling one line is enough.
  if (p.row >= rows()) {
    p.row = rows() - 1;
    // The new bottom row takes the attribute of the cell the cursor is in, so a coloured line stays so.
    const uint8_t blank = graphics() ? 0 : m_.ram()[cell_linear(page, p.row, p.column) + 1];
    scroll(true, 1, 0, 0, rows() - 1, kColumns - 1, blank);
  }
  set_position(page, p);
  if (!graphics()) text_out(std::string(1, static_cast<char>(code)));
}

// A PC BIOS's character in a planar mode: the cell's set bits take the colour, the others colour 0;
// with bit 7 of the colour the set bits XOR the colour into the pixels instead and the rest stays.
void VideoBios::draw_glyph(int row, int column, uint8_t code, uint8_t colour) {
  const Font::Glyph& glyph = Font::cp437().glyph(code);
  std::array<uint8_t*, Vga::kPlanes> planes{};
  for (int p = 0; p < Vga::kPlanes; ++p) planes[p] = vga_.writable_plane(p).data();
  const bool xor_mode = (colour & kXorColour) != 0;
  for (int line = 0; line < Font::kHeight; ++line) {
    // One plane byte covers eight pixels, the width of a character, so the column is the byte
    // offset and no bits need shifting.
    const size_t off = static_cast<size_t>(row * Font::kHeight + line) * Vga::kBytesPerRow + column;
    const uint8_t bits = glyph[line];
    for (int p = 0; p < Vga::kPlanes; ++p) {
      // Colour 5 puts the glyph into planes 0 and 2 and clears the cell in planes 1 and 3.
      const bool on = (colour >> p) & 1;
      if (xor_mode) {
        // Drawing the same character twice this way restores the pixels; planes whose colour bit
        // is 0 are left alone.
        if (on) planes[p][off] ^= bits;
      } else {
        planes[p][off] = on ? bits : 0;
      }
    }
  }
  // Charged per glyph line, not per plane.
  m_.clock().charge(Work::VideoByte, Font::kHeight);
}

// ---- scrolling -------------------------------------------------------------------------------------

void VideoBios::scroll(bool up, int lines, int top, int left, int bottom, int right, uint8_t blank) {
  bottom = std::min(bottom, rows() - 1);
  right = std::min(right, kColumns - 1);
  // Top and left are not pulled in: a window that starts beyond the screen is ignored.
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  // With lines equal to the height no row is kept, so the helpers copy nothing and fill the whole
  // window.
  if (lines == 0 || lines > height) lines = height;
  if (graphics()) {
    scroll_planes(up, lines, top, left, bottom, right, blank);
  } else {
    scroll_text(up, lines, top, left, bottom, right, blank);
  }
}

void VideoBios::scroll_text(bool up, int lines, int top, int left, int bottom, int right, uint8_t attribute) {
  const int page = bda8(bda::kActivePage) & (kPages - 1);
  uint8_t* ram = m_.ram();
  const size_t width_bytes = static_cast<size_t>(right - left + 1) * 2;
  const int kept = bottom - top + 1 - lines;
  for (int i = 0; i < kept; ++i) {
    // Scrolling up copies from the top down, scrolling down from the bottom up, so a row is read
    // before it is overwritten. Moving rows 0-4 down by one does 4 from 3, then 3 from 2; the
    // reverse order would repeat row 0 throughout.
    const int to = up ? top + i : bottom - i;
    const int from = up ? to + lines : to - lines;
    std::copy_n(ram + cell_linear(page, from, left), width_bytes, ram + cell_linear(page, to, left));
  }
  for (int i = 0; i < lines; ++i) {
    // The rows left free are at the bottom after scrolling up, at the top after scrolling down.
    const int row = up ? bottom - i : top + i;
    for (int col = left; col <= right; ++col) {
      const uint32_t at = cell_linear(page, row, col);
      ram[at] = ' ';
      ram[at + 1] = attribute;
    }
  }
}

void VideoBios::scroll_planes(bool up, int lines, int top, int left, int bottom, int right, uint8_t colour) {
  const size_t width = static_cast<size_t>(right - left + 1);
  // From here on the units are pixel lines, not text rows.
  const int kept = (bottom - top + 1 - lines) * Font::kHeight;
  const int line_shift = lines * Font::kHeight;
  const int first_line = top * Font::kHeight;
  const int last_line = (bottom + 1) * Font::kHeight - 1;
  for (int p = 0; p < Vga::kPlanes; ++p) {
    uint8_t* plane = vga_.writable_plane(p).data();
    auto at = [&](int line) { return plane + static_cast<size_t>(line) * Vga::kBytesPerRow + left; };
    for (int i = 0; i < kept; ++i) {
      // Same copy order as in scroll_text, for the same reason.
      const int to = up ? first_line + i : last_line - i;
      std::copy_n(at(up ? to + line_shift : to - line_shift), width, at(to));
    }
    // Bits 0-3 of the colour choose the planes to fill; bit 7 does not mean XOR here.
    const uint8_t fill = (colour >> p) & 1 ? 0xFF : 0x00;
    for (int i = 0; i < line_shift; ++i) std::fill_n(at(up ? last_line - i : first_line + i), width, fill);
  }
  // Counts the whole window, moved and filled lines alike, once rather than per plane.
  m_.clock().charge(Work::VideoByte, width * static_cast<size_t>(last_line - first_line + 1));
}

}  // namespace qim::pc
