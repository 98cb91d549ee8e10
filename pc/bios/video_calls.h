// A program's video BIOS calls, typed: each is one INT 10h through the vector table with the registers
// the BIOS documents for the function, so a resident handler sees the call as on a PC. Registers a
// function does not name are 0, as with `Regs{.ax = ...}` spelled out. The DAC block calls (1012h,
// 1017h) are in video.h.
#pragma once

#include <cstdint>

#include "pc/hw/machine.h"

namespace qim::pc {

// A window of the text grid, rows and columns from 0, corners included.
struct TextWindow {
  uint8_t top{0};
  uint8_t left{0};
  uint8_t bottom{0};
  uint8_t right{0};
};

// 00h: sets the mode (03h text, 12h 640x480 in 16 colours).
void set_video_mode(Machine& m, uint8_t mode);
// 02h: the cursor of `page` to (row, column), from 0.
void set_cursor(Machine& m, uint8_t page, uint8_t row, uint8_t column);
// 06h: scrolls `window` up by `lines` (0 clears it); the freed rows get `blank`: an attribute in text
// mode, a colour in mode 12h.
void scroll_up(Machine& m, uint8_t lines, uint8_t blank, TextWindow window);
// 09h: `count` copies of `code` at the cursor of `page`, in `attribute` (a colour in mode 12h).
void write_char_attribute(Machine& m, uint8_t code, uint8_t page, uint8_t attribute, uint16_t count);
// 0Eh: `code` as a teletype writes it on the active page, in `colour` in mode 12h.
void teletype(Machine& m, uint8_t code, uint8_t colour);
// 1002h: the 16 palette registers and the overscan register from the 17 bytes at `table`.
void set_palette_registers(Machine& m, FarPtr table);
// 1010h: one DAC register, 6 bits a component.
void set_dac_register(Machine& m, uint16_t reg, uint8_t red, uint8_t green, uint8_t blue);
// 101Bh: `count` DAC registers from `first` turned to their greys.
void grey_dac_registers(Machine& m, uint16_t first, uint16_t count);

}  // namespace qim::pc
