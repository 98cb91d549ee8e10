// The video BIOS: interrupt 10h on the VGA.
//
//   AH=00h  set mode AL: 12h (640x480, 16 colours) or 03h (80x25 text; 07h is taken as 03h); AL bit 7
//           keeps video memory. Every mode set loads the default colours: attribute i -> DAC i,
//           overscan -> DAC 16 (black), DAC 0-15 the 16 standard colours
//   AH=01h  cursor shape: CH start line (bit 5 = off), CL end line, given to the CRTC as they are
//   AH=02h  cursor to DH row, DL column of page BH;  AH=03h  read it back (CX shape, DX position)
//   AH=05h  select page: only page 0 is shown, so only AL=0 has an effect
//   AH=06h/07h  scroll the window CH,CL - DH,DL up/down by AL rows (0 = clear it), blank rows in BH
//           (an attribute in text mode, a colour in mode 12h)
//   AH=08h  character and attribute at the cursor (text mode; 0 in mode 12h)
//   AH=09h/0Ah  character AL CX times from the cursor, with attribute BL (09h) or keeping the cells'
//           attributes (0Ah); in mode 12h both draw in colour BL, XOR when bit 7 of BL is set
//   AH=0Eh  teletype: CR, LF, BS act, BEL is ignored, anything else is drawn (colour BL in mode 12h, the
//           cell's attribute in text mode); the cursor wraps at the right edge and the screen scrolls
//           up at the bottom
//   AH=0Fh  AL mode, AH columns, BH page
//   AH=10h  AL=00h palette register BL = BH; 01h overscan = BH; 02h 16 palette registers and overscan
//           from the 17 bytes at ES:DX; 03h BL blink (1) or bright backgrounds (0); 07h BH = palette
//           register BL; 08h BH = overscan; 09h the 17 bytes to ES:DX; 10h DAC register BX = DH red,
//           CH green, CL blue; 12h CX DAC registers from BX, 3 bytes each from ES:DX; 15h DAC register
//           BX to DH, CH, CL; 17h CX DAC registers from BX to ES:DX; 18h/19h pixel mask BL;
//           1Bh CX DAC registers from BX to grey, (30 red + 59 green + 11 blue + 50) / 100, rounded to
//           the nearest
//   Any other function returns without effect.
//
// Characters in text mode (09h, 0Ah, 0Eh) also go to MachineHost::on_text as code page 437 bytes.
// Each DAC register written costs Work::DacRegister (in the VGA), so a 16-register block costs 16.
// Graphics characters and scrolls in mode 12h cost Work::VideoByte for every byte address they touch.
#pragma once

#include <array>
#include <cstdint>

#include "pc/hw/machine.h"
#include "pc/hw/vga.h"

namespace qim::pc {

// The colours that every mode set loads into DAC registers 0 to 15.
inline constexpr std::array<Rgb, 16> kDefaultColours = {{
    {0, 0, 0},
    {0, 0, 42},
    {0, 42, 0},
    {0, 42, 42},
    {42, 0, 0},
    {42, 0, 42},
    {42, 21, 0},
    {42, 42, 42},
    {21, 21, 21},
    {21, 21, 63},
    {21, 63, 21},
    {21, 63, 63},
    {63, 21, 21},
    {63, 21, 63},
    {63, 63, 21},
    {63, 63, 63},
}};
inline constexpr uint8_t kDefaultOverscan = 16;  // a DAC register that every mode set makes black

// The grey of a colour as function 101Bh makes it.
constexpr uint8_t grey_of(Rgb c) {
  return static_cast<uint8_t>((30 * c.r + 59 * c.g + 11 * c.b + 50) / 100);
}

// A program's calls for a block of DAC registers: INT 10h AX=1017h (read, 3 bytes a register into the
// buffer) and AX=1012h (set, all registers of the call together). They go through the vector table, so
// resident handlers see them and the DAC's cost is charged as for any caller.
void read_dac_block(Machine& m, uint16_t first, uint16_t count, FarPtr buffer);
void set_dac_block(Machine& m, uint16_t first, uint16_t count, FarPtr buffer);

// The other calls that programs and DOS make, typed the same way: one INT 10h each, with the registers
// of the function above and the others 0.
inline constexpr uint8_t kVideoModeText = 0x03;      // 80x25 colour text
inline constexpr uint8_t kVideoModeGraphics = 0x12;  // 640x480, 16 colours
inline constexpr uint8_t kTextAttribute = 0x07;      // light grey on black
// AH=00h.
void set_video_mode(Machine& m, uint8_t mode);
// AH=02h: the cursor of page 0 to a row and column counted from 0.
void set_cursor(Machine& m, uint8_t row, uint8_t column);
// AH=06h: the window from (top, left) to (bottom, right) up by `rows` (0 clears it), blank rows in
// `blank`.
struct TextWindow {
  uint8_t top{0};
  uint8_t left{0};
  uint8_t bottom{24};
  uint8_t right{79};
};
void scroll_up(Machine& m, uint8_t rows, uint8_t blank, TextWindow window);
// AH=0Eh: one character by teletype on page 0, in `colour` in graphics modes.
void teletype(Machine& m, uint8_t c, uint8_t colour);
// AH=09h: `count` copies of `code` at the cursor of page 0, in `attribute` (a colour in mode 12h).
void write_char_attribute(Machine& m, uint8_t code, uint8_t attribute, uint16_t count);
// AX=1002h: the 16 palette registers and the overscan register from the 17 bytes at `table`.
void set_palette_registers(Machine& m, FarPtr table);
// AX=1010h: one DAC register, 6 bits a component.
void set_dac_register(Machine& m, uint16_t reg, uint8_t red, uint8_t green, uint8_t blue);
// AX=101Bh: `count` DAC registers from `first` turned to their greys.
void grey_dac_registers(Machine& m, uint16_t first, uint16_t count);

class VideoBios {
 public:
  // Points vector 10h at the BIOS and sets text mode 03h, as the power-on self test does.
  VideoBios(Machine& m, Vga& vga);
  VideoBios(const VideoBios&) = delete;
  VideoBios& operator=(const VideoBios&) = delete;

  FarPtr entry() const { return entry_; }

 private:
  struct Position {
    int row{0};
    int column{0};
  };

  Return service(Regs& r);
  void set_mode(uint8_t al);
  void load_default_palette();
  void palette_service(Regs& r);

  int rows() const;
  bool graphics() const { return vga_.mode() == VideoMode::Graphics640x480; }
  Position position(int page) const;
  void set_position(int page, Position p);
  uint32_t cell_linear(int page, int row, int column) const;
  void write_chars(Regs& r, bool with_attribute);
  void teletype(Regs& r);
  void draw_glyph(int row, int column, uint8_t code, uint8_t colour);
  void scroll(bool up, int lines, int top, int left, int bottom, int right, uint8_t blank);
  void scroll_text(bool up, int lines, int top, int left, int bottom, int right, uint8_t attribute);
  void scroll_planes(bool up, int lines, int top, int left, int bottom, int right, uint8_t colour);
  void text_out(std::string_view text);

  uint8_t bda8(uint16_t off) const;
  uint16_t bda16(uint16_t off) const;
  void set_bda8(uint16_t off, uint8_t v);
  void set_bda16(uint16_t off, uint16_t v);

  Machine& m_;
  Vga& vga_;
  FarPtr entry_{};
};

}  // namespace qim::pc
