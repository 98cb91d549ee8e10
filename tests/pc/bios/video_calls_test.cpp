// The typed video BIOS calls (pc/bios/video.h): each is one INT 10h through the vector table, with the
// registers of its function and nothing else set, so a resident handler sees what it would on a PC.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pc/bios/video.h"

namespace qim::pc {
namespace {

std::string text_of(const Regs& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X DS=%04X ES=%04X", r.ax,
                r.bx, r.cx, r.dx, r.si, r.di, r.ds, r.es);
  return buf;
}

TEST(VideoCalls, EachIsOneInt10hWithTheRegistersOfItsFunction) {
  Machine m;
  Vga vga{m};
  VideoBios bios{m, vga};
  std::vector<Regs> seen;
  const FarPtr bios_entry = m.vector(0x10);
  m.set_vector(0x10, m.add_rom_callback("test INT 10h recorder", [&](Regs& r) {
    seen.push_back(r);
    return m.jump(bios_entry);
  }));
  struct Case {
    const char* what;
    std::function<void()> call;
    Regs want;
  };
  const Case cases[] = {
      {"mode 12h", [&] { set_video_mode(m, 0x12); }, {.ax = 0x0012}},
      {"cursor", [&] { set_cursor(m, 29, 79); }, {.ax = 0x0200, .dx = 0x1D4F}},
      {"clear the grid",
       [&] {
         scroll_up(m, 0, 0x07, TextWindow{0, 0, 24, 79});
       },
       {.ax = 0x0600, .bx = 0x0700, .cx = 0x0000, .dx = 0x184F}},
      {"scroll a window by one",
       [&] {
         scroll_up(m, 1, 0, TextWindow{2, 3, 20, 70});
       },
       {.ax = 0x0601, .cx = 0x0203, .dx = 0x1446}},
      {"characters with attribute",
       [&] { write_char_attribute(m, 'A', 0x1E, 3); },
       {.ax = 0x0941, .bx = 0x001E, .cx = 3}},
      {"teletype", [&] { teletype(m, 0x0D, 15); }, {.ax = 0x0E0D, .bx = 0x000F}},
      {"palette registers",
       [&] {
         set_palette_registers(m, FarPtr{0x2000, 0x0100});
       },
       {.ax = 0x1002, .dx = 0x0100, .es = 0x2000}},
      {"one DAC register",
       [&] { set_dac_register(m, 5, 63, 32, 1); },
       {.ax = 0x1010, .bx = 5, .cx = 0x2001, .dx = 0x3F00}},
      {"greys", [&] { grey_dac_registers(m, 16, 240); }, {.ax = 0x101B, .bx = 16, .cx = 240}},
  };
  for (const Case& c : cases) {
    seen.clear();
    c.call();
    ASSERT_EQ(seen.size(), 1u) << c.what << " is one INT 10h";
    EXPECT_EQ(text_of(seen[0]), text_of(c.want)) << c.what;
  }
  // The calls reach the BIOS: the DAC register holds what was set.
  set_dac_register(m, 5, 63, 32, 1);
  EXPECT_EQ(vga.dac(5), (Rgb{63, 32, 1}));
}

}  // namespace
}  // namespace qim::pc
