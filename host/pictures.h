// The formats library's pictures under the names the host tool's files use (qim::host::Indexed, ...).
#pragma once

#include "lib/formats/picture.h"

namespace qim::host {

using formats::avoid_marker_words;
using formats::dac_to_8bit;
using formats::Indexed;
using formats::indexed_exactly;
using formats::kColours;
using formats::kHeight;
using formats::kMaxInputPixels;
using formats::kPixels;
using formats::kWidth;
using formats::RgbImage;
using formats::to_dac;
using formats::to_picture;
using formats::to_rgb;

}  // namespace qim::host
