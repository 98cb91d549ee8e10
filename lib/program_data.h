// The data segment of the suite's picture programs (QIMVIEW, PCX2QIM, QIMDEMO), laid out once for them,
// their fuzz targets and their tests: the console's block first, then the helper routines' two buffers,
// then the program's own data. The program's image is 64 KiB, data and stack.
#pragma once

#include <cstdint>

#include "lib/helpers.h"
#include "lib/qim_image.h"
#include "pc/dos/kernel.h"

namespace qim::lib {

struct ProgramData {
  static constexpr uint16_t kConsole = 0x0000;     // the console's block (runtime::Console::kDataBytes)
  static constexpr uint16_t kNameBuffer = 0x0400;  // the helper routines' converted name
  static constexpr uint16_t kFeofBuffer = 0x0450;  // and their end-of-file look-ahead
  static constexpr uint16_t kOwn = 0x0460;         // the program's own data, from here on
  static constexpr uint16_t kImageParas = 0x1000;  // the program's image: 64 KiB
};

// A program's helper routines and image library, on its data segment's buffers.
struct ProgramLibrary {
  ProgramLibrary(pc::Process& p, FgetVersion fget, PlaneCopy plane_copy)
      : helpers(p.machine(), {p.data_segment(), ProgramData::kNameBuffer},
                {p.data_segment(), ProgramData::kFeofBuffer}, fget),
        images(p, helpers, {p.data_segment(), ProgramData::kNameBuffer}, plane_copy) {}
  ProgramLibrary(const ProgramLibrary&) = delete;
  ProgramLibrary& operator=(const ProgramLibrary&) = delete;

  Helpers helpers;
  ImageLibrary images;
};

}  // namespace qim::lib
