#include "lib/formats/thumbnail.h"

#include <algorithm>

namespace qim::formats {

RgbImage thumbnail(const Indexed& picture, int size) {
  size = std::clamp(size, 1, kWidth);
  const int w = size;
  const int h = std::max(1, (size * kHeight + kWidth / 2) / kWidth);
  RgbImage out;
  out.width = w;
  out.height = h;
  const std::vector<uint8_t> rgb = to_rgb(picture);
  if (w == kWidth) {
    out.rgb = rgb;
    return out;
  }
  // Area averaging in fixed point: the source spans kWidth x kHeight units, each output pixel w x h of
  // them scaled, so every weight is an integer (source pixels of kWidth / w columns, fractions at edges).
  out.rgb.assign(std::size_t(w) * h * 3, 0);
  std::vector<uint32_t> column(std::size_t(w) * 3);
  for (int oy = 0; oy < h; ++oy) {
    std::fill(column.begin(), column.end(), 0);
    const int y0 = oy * kHeight, y1 = (oy + 1) * kHeight;  // in units of 1/h source rows
    for (int sy = y0 / h; sy * h < y1; ++sy) {
      const int wy = std::min(y1, (sy + 1) * h) - std::max(y0, sy * h);
      const uint8_t* row = &rgb[std::size_t(sy) * kWidth * 3];
      for (int ox = 0; ox < w; ++ox) {
        const int x0 = ox * kWidth, x1 = (ox + 1) * kWidth;
        uint32_t acc[3] = {0, 0, 0};
        for (int sx = x0 / w; sx * w < x1; ++sx) {
          const int wx = std::min(x1, (sx + 1) * w) - std::max(x0, sx * w);
          for (int c = 0; c < 3; ++c) acc[c] += static_cast<uint32_t>(wx) * row[3 * sx + c];
        }
        for (int c = 0; c < 3; ++c) column[3 * ox + c] += acc[c] * static_cast<uint32_t>(wy);
      }
    }
    const uint32_t total = static_cast<uint32_t>(kWidth) * kHeight;
    for (int i = 0; i < w * 3; ++i)
      out.rgb[std::size_t(oy) * w * 3 + i] = static_cast<uint8_t>((column[i] + total / 2) / total);
  }
  return out;
}

}  // namespace qim::formats
