// Thumbnails of a picture, for file managers.
#pragma once

#include "lib/formats/picture.h"

namespace qim::formats {

// A thumbnail of the rendered picture: the largest size within `size` x `size` (never above 640x480),
// each pixel the average of the pixels it covers.
RgbImage thumbnail(const Indexed& picture, int size);

}  // namespace qim::formats
