// The whole virtual PC as the programs of the suite need it: the machine, its hardware (PIT, VGA,
// keyboard controller), the BIOS, the video BIOS and DOS with drive C: on a host directory.
//
// Tests that need less build the pieces they need on a Machine of their own.
#pragma once

#include <filesystem>

#include "pc/bios/bios.h"
#include "pc/bios/video.h"
#include "pc/dos/drive.h"
#include "pc/dos/kernel.h"
#include "pc/dos/programs.h"
#include "pc/hw/keyboard.h"
#include "pc/hw/machine.h"
#include "pc/hw/pit.h"
#include "pc/hw/vga.h"

namespace qim::pc {

struct Pc {
  // `programs` must outlive the Pc.
  Pc(const std::filesystem::path& drive_root, const ProgramRegistry& programs)
      : pit(m),
        vga(m),
        video_bios(m, vga),
        keyboard(m),
        bios(m),
        drive(drive_root),
        dos(m, drive, programs) {}
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  Machine m;
  Pit pit;
  Vga vga;
  VideoBios video_bios;
  Keyboard keyboard;
  Bios bios;
  DosDrive drive;
  Dos dos;
};

}  // namespace qim::pc
