#include "host/qim_quantize.h"

#include <dlfcn.h>
#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qim::host {

namespace {

struct Tap {
  int first = 0;
  std::vector<float> weights;
};

// The source pixels (and weights, summing to 1) that output pixel o of n covers along one axis; indices
// outside the source are clamped by the caller (the edge pixel repeats).
std::vector<Tap> taps(int n, double src0, double src_len) {
  std::vector<Tap> out(static_cast<std::size_t>(n));
  const double step = src_len / n;
  const double foot = std::max(step, 1.0);
  for (int o = 0; o < n; ++o) {
    const double centre = src0 + (o + 0.5) * step;
    const double lo = centre - foot / 2, hi = centre + foot / 2;
    Tap& t = out[static_cast<std::size_t>(o)];
    const int s0 = static_cast<int>(std::floor(lo)), s1 = static_cast<int>(std::ceil(hi));
    t.first = s0;
    double sum = 0;
    for (int s = s0; s < s1; ++s) {
      const double w = std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s));
      t.weights.push_back(static_cast<float>(std::max(w, 0.0)));
      sum += std::max(w, 0.0);
    }
    for (float& w : t.weights) w = static_cast<float>(w / sum);
  }
  return out;
}

int clamp_index(int s, int n) {
  return std::clamp(s, 0, n - 1);
}

// The 6-bit value whose rendered 8-bit value lies nearest to v.
constexpr std::array<uint8_t, 256> kNearestDac = [] {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    int best = 0;
    for (int c = 1; c < 64; ++c) {
      const int d = dac_to_8bit(static_cast<uint8_t>(c)) - v, e = dac_to_8bit(static_cast<uint8_t>(best)) - v;
      if (d * d < e * e) best = c;
    }
    t[static_cast<std::size_t>(v)] = static_cast<uint8_t>(best);
  }
  return t;
}();

struct LiqDeleter {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
  void operator()(liq_image* p) const { liq_image_destroy(p); }
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};

// Colour numbers for the pixels by the screen's colours: Floyd-Steinberg in serpentine order, the error
// of each pixel spread over its neighbours not yet mapped, or the nearest colour alone.
void map_pixels(const RgbImage& image, const std::array<std::array<int, 3>, kColours>& colours, int count,
                bool dither, Indexed& out) {
  auto nearest = [&](int r, int g, int b) {
    int best = 0, best_d = 1 << 30;
    for (int c = 0; c < count; ++c) {
      const int dr = r - colours[c][0], dg = g - colours[c][1], db = b - colours[c][2];
      const int d = dr * dr + dg * dg + db * db;
      if (d < best_d) {
        best_d = d;
        best = c;
      }
    }
    return best;
  };
  if (!dither) {
    for (std::size_t i = 0; i < kPixels; ++i) {
      const uint8_t* p = &image.rgb[3 * i];
      out.pixels[i] = static_cast<uint8_t>(nearest(p[0], p[1], p[2]));
    }
    return;
  }
  // Errors in 1/16 units, two rows of them with a pixel of margin on each side.
  std::vector<int> err_this((kWidth + 2) * 3, 0), err_next((kWidth + 2) * 3, 0);
  for (int y = 0; y < kHeight; ++y) {
    const bool left_to_right = (y % 2) == 0;
    std::fill(err_next.begin(), err_next.end(), 0);
    for (int k = 0; k < kWidth; ++k) {
      const int x = left_to_right ? k : kWidth - 1 - k;
      const int dir = left_to_right ? 1 : -1;
      const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
      const uint8_t* p = &image.rgb[3 * i];
      int v[3];
      for (int c = 0; c < 3; ++c) v[c] = std::clamp(p[c] + err_this[(x + 1) * 3 + c] / 16, 0, 255);
      const int chosen = nearest(v[0], v[1], v[2]);
      out.pixels[i] = static_cast<uint8_t>(chosen);
      for (int c = 0; c < 3; ++c) {
        const int e = v[c] - colours[chosen][c];
        err_this[(x + 1 + dir) * 3 + c] += e * 7;
        err_next[(x + 1 - dir) * 3 + c] += e * 3;
        err_next[(x + 1) * 3 + c] += e * 5;
        err_next[(x + 1 + dir) * 3 + c] += e * 1;
      }
    }
    std::swap(err_this, err_next);
  }
}

}  // namespace

RgbImage resample(const RgbImage& image, int width, int height, double x0, double y0, double w, double h) {
  RgbImage out;
  out.width = width;
  out.height = height;
  if (width == image.width && height == image.height && x0 == 0 && y0 == 0 && w == image.width &&
      h == image.height) {
    out.rgb = image.rgb;
    return out;
  }
  const std::vector<Tap> tx = taps(width, x0, w);
  const std::vector<Tap> ty = taps(height, y0, h);
  // Rows resampled across first, each source row once, for the rows that the output needs.
  const int row_lo = clamp_index(ty.front().first, image.height);
  const int row_hi =
      clamp_index(ty.back().first + static_cast<int>(ty.back().weights.size()) - 1, image.height);
  std::vector<float> across(static_cast<std::size_t>(row_hi - row_lo + 1) * width * 3);
  for (int sy = row_lo; sy <= row_hi; ++sy) {
    const uint8_t* row = &image.rgb[static_cast<std::size_t>(sy) * image.width * 3];
    float* dst = &across[static_cast<std::size_t>(sy - row_lo) * width * 3];
    for (int ox = 0; ox < width; ++ox) {
      float acc[3] = {0, 0, 0};
      const Tap& t = tx[static_cast<std::size_t>(ox)];
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const uint8_t* px = &row[clamp_index(t.first + static_cast<int>(k), image.width) * 3];
        for (int c = 0; c < 3; ++c) acc[c] += t.weights[k] * px[c];
      }
      for (int c = 0; c < 3; ++c) dst[ox * 3 + c] = acc[c];
    }
  }
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  std::vector<float> acc(static_cast<std::size_t>(width) * 3);
  for (int oy = 0; oy < height; ++oy) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const Tap& t = ty[static_cast<std::size_t>(oy)];
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const int sy = clamp_index(t.first + static_cast<int>(k), image.height);
      const float* src = &across[static_cast<std::size_t>(sy - row_lo) * width * 3];
      for (int i = 0; i < width * 3; ++i) acc[i] += t.weights[k] * src[i];
    }
    uint8_t* dst = &out.rgb[static_cast<std::size_t>(oy) * width * 3];
    for (int i = 0; i < width * 3; ++i)
      dst[i] = static_cast<uint8_t>(std::clamp(std::lround(acc[i]), 0L, 255L));
  }
  return out;
}

RgbImage place(const RgbImage& image, const QuantizeOptions& options) {
  const double sx = static_cast<double>(kWidth) / image.width,
               sy = static_cast<double>(kHeight) / image.height;
  if (options.geometry == Geometry::kFill) {
    // The source rectangle that the 640x480 window covers, centred.
    const double s = std::max(sx, sy);
    const double w = kWidth / s, h = kHeight / s;
    return resample(image, kWidth, kHeight, (image.width - w) / 2, (image.height - h) / 2, w, h);
  }
  if (options.geometry == Geometry::kExact) return image;
  const double s = std::min(sx, sy);
  const int w = std::clamp(static_cast<int>(std::lround(image.width * s)), 1, kWidth);
  const int h = std::clamp(static_cast<int>(std::lround(image.height * s)), 1, kHeight);
  const RgbImage scaled = resample(image, w, h, 0, 0, image.width, image.height);
  RgbImage out;
  out.width = kWidth;
  out.height = kHeight;
  out.rgb.resize(kPixels * 3);
  for (std::size_t i = 0; i < kPixels; ++i)
    std::copy(options.border.begin(), options.border.end(), &out.rgb[3 * i]);
  const int left = (kWidth - w) / 2, top = (kHeight - h) / 2;
  for (int y = 0; y < h; ++y) {
    std::copy_n(&scaled.rgb[static_cast<std::size_t>(y) * w * 3], static_cast<std::size_t>(w) * 3,
                &out.rgb[(static_cast<std::size_t>(y + top) * kWidth + left) * 3]);
  }
  return out;
}

std::string to_indexed(const RgbImage& image, const QuantizeOptions& options, Indexed& out) {
  if (indexed_exactly(image, out)) return {};
  if (options.geometry == Geometry::kExact) {
    if (image.width != kWidth || image.height != kHeight) {
      return "is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
             ", not 640x480 (--fit or --fill scales it)";
    }
    return "has more than 16 colours (--fit or --fill quantises it)";
  }
  const RgbImage placed = place(image, options);
  if (indexed_exactly(placed, out)) return {};

  std::vector<uint8_t> rgba(kPixels * 4);
  for (std::size_t i = 0; i < kPixels; ++i) {
    std::copy_n(&placed.rgb[3 * i], 3, &rgba[4 * i]);
    rgba[4 * i + 3] = 255;
  }
  std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
  if (!attr) return "cannot start libimagequant";
  liq_set_max_colors(attr.get(), kColours);
  // The DAC keeps 6 bits a channel: colours that differ only in the low two bits are one colour.
  liq_set_min_posterization(attr.get(), 2);
  // The slowest, most thorough search: 16 colours of one 640x480 picture take it well under 0.1 s.
  liq_set_speed(attr.get(), 1);
  // libimagequant shares its work out to OpenMP threads, which spin while they wait: on a machine busy
  // with other work a 640x480 picture took five times as long that way as with one thread (measured).
  using SetThreads = void (*)(int);
  if (auto set_threads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads")))
    set_threads(1);
  std::unique_ptr<liq_image, LiqDeleter> liq_picture(
      liq_image_create_rgba(attr.get(), rgba.data(), kWidth, kHeight, 0));
  if (!liq_picture) return "cannot start libimagequant";
  const bool border_shows =
      options.geometry == Geometry::kFit &&
      (static_cast<int64_t>(image.width) * kHeight != static_cast<int64_t>(image.height) * kWidth);
  if (border_shows) {
    // The border is one flat colour: it keeps it exactly instead of being dithered.
    const liq_color border{dac_to_8bit(kNearestDac[options.border[0]]),
                           dac_to_8bit(kNearestDac[options.border[1]]),
                           dac_to_8bit(kNearestDac[options.border[2]]), 255};
    liq_image_add_fixed_color(liq_picture.get(), border);
  }
  liq_result* raw_result = nullptr;
  if (liq_image_quantize(liq_picture.get(), attr.get(), &raw_result) != LIQ_OK || raw_result == nullptr) {
    return "libimagequant could not quantise the picture";
  }
  std::unique_ptr<liq_result, LiqDeleter> result(raw_result);
  const liq_palette* palette = liq_get_palette(result.get());
  const int count = static_cast<int>(std::min<unsigned>(palette->count, kColours));

  // Darkest colour first, as in the samples: the loader fades an old picture out to colour 0.
  std::array<std::array<uint8_t, 3>, kColours> dac{};
  for (int c = 0; c < count; ++c) {
    dac[c] = {kNearestDac[palette->entries[c].r], kNearestDac[palette->entries[c].g],
              kNearestDac[palette->entries[c].b]};
  }
  std::sort(dac.begin(), dac.begin() + count, [](const auto& a, const auto& b) {
    return 299 * a[0] + 587 * a[1] + 114 * a[2] < 299 * b[0] + 587 * b[1] + 114 * b[2];
  });
  std::array<std::array<int, 3>, kColours> shown{};
  out.palette.fill(0);
  for (int c = 0; c < count; ++c) {
    for (int k = 0; k < 3; ++k) {
      out.palette[3 * c + k] = dac[c][k];
      shown[c][k] = dac_to_8bit(dac[c][k]);
    }
  }
  // The mapping is ours, onto the colours the screen will show (the 6-bit values), not onto the
  // quantiser's 8-bit ones, so the dithering corrects the error that the viewer will really show.
  map_pixels(placed, shown, count, options.dither, out);
  return {};
}

}  // namespace qim::host
