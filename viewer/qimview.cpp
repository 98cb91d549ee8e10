#include "viewer/qimview.h"

#include <array>

#include "lib/helpers.h"
#include "lib/program_data.h"
#include "lib/qim_image.h"
#include "pc/dos/kernel.h"
#include "runtime/banner.h"
#include "runtime/console.h"

namespace qim::viewer {

namespace {

constexpr uint8_t kDoubleRule = 205;  // code page 437: the double horizontal line

constexpr std::array<const char*, 6> kPaletteTable = {
    "PALFLAG  OUT             IN",         "  0      no blank        bank load",
    "  1      blank to 0      instant on", "  2      blank to 0      fade in",
    "  3      fade out        instant on", "  4      fade out        fade in",
};

constexpr std::array<runtime::BannerLine, 5> kBanner = {{
    {12, "QIMVIEW - picture viewer of the QIM suite"},
    {6, "Made by the QIM suite developers,"},
    {6, "who build its viewer, converter, demo and grabber"},
    {6, "at home on the suite's own virtual PC."},
    {7, "Free software: use, copy, change and share it."},
}};

class QimView final : public pc::HostProgram {
 public:
  void main(pc::Process& p) override {
    runtime::Console con(p, lib::ProgramData::kConsole);
    lib::ProgramLibrary library(p, lib::FgetVersion::Viewer, lib::PlaneCopy::Memmove);
    lib::ImageLibrary& images = library.images;

    con.screen(runtime::ScreenMode::Graphics);
    con.cls();
    for (;;) {
      con.locate(1, 1);
      con.color(12);
      // An empty directory still shows its frame, so that a name can be typed.
      con.files("*.qim", runtime::FilesOnNoMatch::ListEmpty);
      con.print_repeated(80, kDoubleRule);
      std::string name;
      for (;;) {
        con.color(15);
        name = con.input_text("Enter filename, NO extension... ");
        // A picture the loader cannot open would turn all 16 colours black (it sets the palette even
        // when the file gives none), hiding every later listing and prompt: ask first.
        if (name.empty() || images.can_open(name)) break;
        con.color(12);
        con.print("Cannot open " + name + ".qim");
      }
      if (name.empty()) break;
      con.color(6);
      for (const char* line : kPaletteTable) con.print(line);
      con.color(14);
      const int16_t palette_flag = con.input_integer("Enter PaletteFlag number (0, 1, 2, 3 or 4)... ");
      images.QIMLOAD(name, palette_flag);
      while (con.inkey().empty()) {
      }
    }
    con.palette_reset();
    con.screen(runtime::ScreenMode::Text);
    con.cls();
    runtime::print_banner(con, kBanner);
  }
};

}  // namespace

void register_qimview(pc::ProgramRegistry& programs) {
  programs.add("QIMVIEW", lib::ProgramData::kImageParas, [] { return std::make_unique<QimView>(); });
}

}  // namespace qim::viewer
