// The options of frompng and fromppm, and the picture they make of an RGB one: as it is, or scaled and
// quantised as the options ask.
#pragma once

#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/pictures.h"

namespace qim::host {

// The conversions' options and --fit, --fill, --quantize, --colors, --border, --no-dither.
std::vector<const Option*> from_picture_options();

// A 640x480 picture of more colours is told of the option it needs, --quantize: --fit and --fill
// would only place it at its own size. Empty on success, else the message.
std::string to_qim_picture(const RgbImage& image, const Options& o, Indexed& out);

// What frompng and fromppm say of colours and sizes.
extern const char kFromNote[];

}  // namespace qim::host
