/*
 * Turns typed C++ arguments into the register layout of one video BIOS function and issues a
 * single INT 10h for it. Each wrapper fills a fresh register set and hands it to one shared
 * helper. Nothing comes back to the caller, and arguments are passed on unchecked.
 */
#include "pc/bios/video_calls.h"

#include "pc/hw/regs.h"

namespace qim::pc {

namespace {

constexpr uint8_t kVideoInterrupt = 0x10;

// Packs two byte registers into their 16-bit one, high byte first: ah_al(0x06, 3) gives 0603h. It
// serves BX, CX and DX as well as AX.
uint16_t ah_al(uint8_t ah, uint8_t al) {
  return static_cast<uint16_t>(ah << 8 | al);
}

// Works on its own copy of the registers, so whatever the handler leaves there is dropped.
void call(Machine& m, Regs r) {
  m.int86(kVideoInterrupt, r);
}

}  // namespace

void set_video_mode(Machine& m, uint8_t mode) {
  call(m, Regs{.ax = ah_al(0x00, mode)});
}

void set_cursor(Machine& m, uint8_t page, uint8_t row, uint8_t column) {
  call(m, Regs{.ax = 0x0200, .bx = ah_al(page, 0), .dx = ah_al(row, column)});
}

void scroll_up(Machine& m, uint8_t lines, uint8_t blank, TextWindow window) {
  call(m, Regs{.ax = ah_al(0x06, lines),
               .bx = ah_al(blank, 0),
               .cx = ah_al(window.top, window.left),
               .dx = ah_al(window.bottom, window.right)});
}

void write_char_attribute(Machine& m, uint8_t code, uint8_t page, uint8_t attribute, uint16_t count) {
  call(m, Regs{.ax = ah_al(0x09, code), .bx = ah_al(page, attribute), .cx = count});
}

void teletype(Machine& m, uint8_t code, uint8_t colour) {
  call(m, Regs{.ax = ah_al(0x0E, code), .bx = ah_al(0, colour)});
}

void set_palette_registers(Machine& m, FarPtr table) {
  call(m, Regs{.ax = 0x1002, .dx = table.off, .es = table.seg});
}

void set_dac_register(Machine& m, uint16_t reg, uint8_t red, uint8_t green, uint8_t blue) {
  call(m, Regs{.ax = 0x1010, .bx = reg, .cx = ah_al(green, blue), .dx = ah_al(red, 0)});
}

void grey_dac_registers(Machine& m, uint16_t first, uint16_t count) {
  call(m, Regs{.ax = 0x101B, .bx = first, .cx = count});
}

}  // namespace qim::pc
