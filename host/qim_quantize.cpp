#include "host/qim_quantize.h"

#include <dlfcn.h>
#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// libimagequant's speed 1..10 (slowest, best first) and its dithering level 0..1, as measured on the five
// photographs of bench/quantize_bench.sh: the slowest search still takes less than a third of pngquant's
// time, and dithering at 0.8 keeps gradients smooth while it loses less to the noise it adds than at 1.
constexpr int kSpeed = 1;
constexpr float kDitherLevel = 0.8f;
constexpr int kRefineRounds = 5;

struct LiqDeleter {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
  void operator()(liq_image* p) const { liq_image_destroy(p); }
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};

// The first of `count` colours nearest to the pixel p (R, G, B) in RGB.
int nearest_colour(const uint8_t* p, const std::array<std::array<int, 3>, kColours>& colours, int count) {
  int best = 0, best_d = 1 << 30;
  for (int c = 0; c < count; ++c) {
    const int dr = p[0] - colours[c][0], dg = p[1] - colours[c][1], db = p[2] - colours[c][2];
    const int d = dr * dr + dg * dg + db * db;
    if (d < best_d) {
      best_d = d;
      best = c;
    }
  }
  return best;
}

// Colour numbers for the pixels by the nearest of the screen's colours in RGB, which is what PSNR
// against the source measures (libimagequant's own nearest colour is in its weighted gamma space).
void map_nearest(const RgbImage& image, const std::array<std::array<int, 3>, kColours>& colours, int count,
                 Indexed& out) {
  // A picture has few distinct colours next to one another: remember the last one.
  uint32_t last_rgb = ~0u;
  uint8_t last = 0;
  for (std::size_t i = 0; i < kPixels; ++i) {
    const uint8_t* p = &image.rgb[3 * i];
    const uint32_t rgb = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    if (rgb != last_rgb) {
      last_rgb = rgb;
      last = static_cast<uint8_t>(nearest_colour(p, colours, count));
    }
    out.pixels[i] = last;
  }
}

// Moves each of the `count` colours to the mean of the pixels nearest to it in RGB (k-means), then to
// the nearest colour the screen shows. `rows` are RGBA rows of `width` pixels.
void refine_in_rgb(const std::vector<void*>& rows, int width, std::array<liq_color, kColours>& colours,
                   int count) {
  std::array<std::array<int, 3>, kColours> centre{};  // in 1/16 of an 8-bit step
  for (int c = 0; c < count; ++c) centre[c] = {16 * colours[c].r, 16 * colours[c].g, 16 * colours[c].b};
  for (int round = 0; round < kRefineRounds; ++round) {
    std::array<std::array<int, 3>, kColours> at{};
    for (int c = 0; c < count; ++c)
      for (int k = 0; k < 3; ++k) at[c][k] = (centre[c][k] + 8) / 16;
    std::array<std::array<int64_t, 4>, kColours> sum{};
    for (void* row_pointer : rows) {
      const uint8_t* row = static_cast<const uint8_t*>(row_pointer);
      uint32_t last_rgba = 0;
      int last = -1;
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = row + 4 * x;
        uint32_t rgba;
        std::memcpy(&rgba, p, 4);
        if (rgba != last_rgba || last < 0) {
          last = nearest_colour(p, at, count);
          last_rgba = rgba;
        }
        auto& s = sum[static_cast<std::size_t>(last)];
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
        s[3] += 1;
      }
    }
    for (int c = 0; c < count; ++c) {
      const auto& s = sum[static_cast<std::size_t>(c)];
      if (s[3] == 0) continue;
      for (int k = 0; k < 3; ++k) centre[c][k] = static_cast<int>((32 * s[k] + s[3]) / (2 * s[3]));
    }
  }
  for (int c = 0; c < count; ++c) {
    auto shown = [&](int k) {
      return dac_to_8bit(kNearestDac[static_cast<std::size_t>((centre[c][k] + 8) / 16)]);
    };
    colours[c] = {shown(0), shown(1), shown(2), 255};
  }
}

// Where the picture lies in the 640x480 that `place` makes: all of it unless a border shows.
struct Rect {
  int left = 0, top = 0, width = kWidth, height = kHeight;
};

Rect picture_rect(const RgbImage& image, const QuantizeOptions& options) {
  if (options.geometry != Geometry::Fit) return {};
  const double s =
      std::min(static_cast<double>(kWidth) / image.width, static_cast<double>(kHeight) / image.height);
  const int w = std::clamp(static_cast<int>(std::lround(image.width * s)), 1, kWidth);
  const int h = std::clamp(static_cast<int>(std::lround(image.height * s)), 1, kHeight);
  return {(kWidth - w) / 2, (kHeight - h) / 2, w, h};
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
  if (options.geometry == Geometry::Fill) {
    // The source rectangle that the 640x480 window covers, centred.
    const double s = std::max(sx, sy);
    const double w = kWidth / s, h = kHeight / s;
    return resample(image, kWidth, kHeight, (image.width - w) / 2, (image.height - h) / 2, w, h);
  }
  if (options.geometry == Geometry::Exact) return image;
  const Rect r = picture_rect(image, options);
  const int w = r.width, h = r.height, left = r.left, top = r.top;
  const RgbImage scaled = resample(image, w, h, 0, 0, image.width, image.height);
  RgbImage out;
  out.width = kWidth;
  out.height = kHeight;
  out.rgb.resize(kPixels * 3);
  for (std::size_t i = 0; i < kPixels; ++i)
    std::copy(options.border.begin(), options.border.end(), &out.rgb[3 * i]);
  for (int y = 0; y < h; ++y) {
    std::copy_n(&scaled.rgb[static_cast<std::size_t>(y) * w * 3], static_cast<std::size_t>(w) * 3,
                &out.rgb[(static_cast<std::size_t>(y + top) * kWidth + left) * 3]);
  }
  return out;
}

std::string to_indexed(const RgbImage& image, const QuantizeOptions& options, Indexed& out) {
  if (indexed_exactly(image, out)) return {};
  if (options.geometry == Geometry::Exact) {
    if (image.width != kWidth || image.height != kHeight) {
      return "is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
             ", not 640x480 (--fit or --fill scales it)";
    }
    return "has more than 16 colours (--fit or --fill quantises it)";
  }
  const RgbImage placed = place(image, options);
  if (indexed_exactly(placed, out)) return {};

  // A border that shows is one flat colour of its own: the quantiser sees only the picture inside it,
  // so that the border neither takes a share of the palette nor is dithered.
  const bool border_shows =
      options.geometry == Geometry::Fit &&
      (static_cast<int64_t>(image.width) * kHeight != static_cast<int64_t>(image.height) * kWidth);
  const Rect rect = border_shows ? picture_rect(image, options) : Rect{};
  std::vector<uint8_t> rgba(kPixels * 4);
  for (std::size_t i = 0; i < kPixels; ++i) {
    std::copy_n(&placed.rgb[3 * i], 3, &rgba[4 * i]);
    rgba[4 * i + 3] = 255;
  }
  std::vector<void*> rows(static_cast<std::size_t>(rect.height));
  for (int y = 0; y < rect.height; ++y)
    rows[static_cast<std::size_t>(y)] =
        &rgba[(static_cast<std::size_t>(rect.top + y) * kWidth + rect.left) * 4];

  std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
  if (!attr) return "cannot start libimagequant";
  liq_set_max_colors(attr.get(), kColours);
  // The DAC keeps 6 bits a channel. libimagequant then rounds its palette to (v & ~3) | (v >> 6), which is
  // dac_to_8bit of the 6-bit value: it dithers onto the very colours the screen shows.
  liq_set_min_posterization(attr.get(), 2);
  liq_set_speed(attr.get(), kSpeed);
  // libimagequant shares its work out to OpenMP threads, which spin while they wait: on a machine busy
  // with other work a 640x480 picture took five times as long that way as with one thread (measured).
  using SetThreads = void (*)(int);
  if (auto set_threads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads")))
    set_threads(1);
  std::unique_ptr<liq_image, LiqDeleter> liq_picture(
      liq_image_create_rgba_rows(attr.get(), rows.data(), rect.width, rect.height, 0));
  if (!liq_picture) return "cannot start libimagequant";
  const std::array<uint8_t, 3> border_dac = {kNearestDac[options.border[0]], kNearestDac[options.border[1]],
                                             kNearestDac[options.border[2]]};
  if (border_shows) {
    const liq_color border{dac_to_8bit(border_dac[0]), dac_to_8bit(border_dac[1]), dac_to_8bit(border_dac[2]),
                           255};
    liq_image_add_fixed_color(liq_picture.get(), border);
  }
  liq_result* raw_result = nullptr;
  if (liq_image_quantize(liq_picture.get(), attr.get(), &raw_result) != LIQ_OK || raw_result == nullptr) {
    return "libimagequant could not quantise the picture";
  }
  std::unique_ptr<liq_result, LiqDeleter> result(raw_result);
  // libimagequant chooses its colours in its own weighted gamma space and rounds them down to 6 bits;
  // the screen is judged in RGB. A few rounds of k-means in RGB, rounded to the nearest 6-bit values,
  // then fixed for libimagequant's remapping, bring every photograph of the bench 0.05-0.2 dB closer.
  const liq_palette* first = liq_get_palette(result.get());
  const int first_count = static_cast<int>(std::min<unsigned>(first->count, kColours));
  std::array<liq_color, kColours> refined{};
  std::copy_n(first->entries, first_count, refined.begin());
  refine_in_rgb(rows, rect.width, refined, first_count);
  std::unique_ptr<liq_image, LiqDeleter> again(
      liq_image_create_rgba_rows(attr.get(), rows.data(), rect.width, rect.height, 0));
  if (!again) return "cannot start libimagequant";
  for (int c = 0; c < first_count; ++c) {
    const liq_color& e = first->entries[c];
    const bool is_border = border_shows && e.r == dac_to_8bit(border_dac[0]) &&
                           e.g == dac_to_8bit(border_dac[1]) && e.b == dac_to_8bit(border_dac[2]);
    liq_image_add_fixed_color(again.get(), is_border ? e : refined[c]);
  }
  raw_result = nullptr;
  if (liq_image_quantize(again.get(), attr.get(), &raw_result) != LIQ_OK || raw_result == nullptr) {
    return "libimagequant could not quantise the picture";
  }
  result.reset(raw_result);
  liq_picture = std::move(again);
  liq_set_dithering_level(result.get(), options.dither ? kDitherLevel : 0.0f);
  std::vector<unsigned char> liq_pixels(static_cast<std::size_t>(rect.width) * rect.height);
  std::vector<unsigned char*> out_rows(static_cast<std::size_t>(rect.height));
  for (int y = 0; y < rect.height; ++y)
    out_rows[static_cast<std::size_t>(y)] = &liq_pixels[static_cast<std::size_t>(y) * rect.width];
  if (options.dither &&
      liq_write_remapped_image_rows(result.get(), liq_picture.get(), out_rows.data()) != LIQ_OK)
    return "libimagequant could not map the picture";
  // The palette as remapping left it (it refines the colours while it maps).
  const liq_palette* palette = liq_get_palette(result.get());
  const int count = static_cast<int>(std::min<unsigned>(palette->count, kColours));

  // Darkest colour first, as in the samples: the loader fades an old picture out to colour 0.
  std::array<int, kColours> order{};
  std::array<std::array<uint8_t, 3>, kColours> dac{};
  bool on_screen = true;  // every colour libimagequant dithered onto is one the screen shows
  for (int c = 0; c < count; ++c) {
    const liq_color& e = palette->entries[c];
    dac[c] = {to_dac(e.r), to_dac(e.g), to_dac(e.b)};
    on_screen = on_screen && dac_to_8bit(dac[c][0]) == e.r && dac_to_8bit(dac[c][1]) == e.g &&
                dac_to_8bit(dac[c][2]) == e.b;
    order[c] = c;
  }
  auto luma = [&](int c) { return 299 * dac[c][0] + 587 * dac[c][1] + 114 * dac[c][2]; };
  std::stable_sort(order.begin(), order.begin() + count, [&](int a, int b) { return luma(a) < luma(b); });
  std::array<uint8_t, kColours> rank{};
  std::array<std::array<int, 3>, kColours> shown{};
  out.palette.fill(0);
  for (int k = 0; k < count; ++k) {
    rank[order[k]] = static_cast<uint8_t>(k);
    for (int ch = 0; ch < 3; ++ch) {
      out.palette[3 * k + ch] = dac[order[k]][ch];
      shown[k][ch] = dac_to_8bit(dac[order[k]][ch]);
    }
  }
  if (!options.dither || !on_screen) {
    map_nearest(placed, shown, count, out);
  } else {
    for (int y = 0; y < rect.height; ++y) {
      const unsigned char* src = out_rows[static_cast<std::size_t>(y)];
      uint8_t* dst = &out.pixels[static_cast<std::size_t>(rect.top + y) * kWidth + rect.left];
      for (int x = 0; x < rect.width; ++x) dst[x] = rank[src[x]];
    }
  }
  if (!border_shows) return {};
  // The border is the fixed colour itself, even where another colour lies as near to it.
  uint8_t border_index = 0;
  for (int k = 0; k < count; ++k) {
    if (out.palette[3 * k] == border_dac[0] && out.palette[3 * k + 1] == border_dac[1] &&
        out.palette[3 * k + 2] == border_dac[2])
      border_index = static_cast<uint8_t>(k);
  }
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = &out.pixels[static_cast<std::size_t>(y) * kWidth];
    if (y < rect.top || y >= rect.top + rect.height) {
      std::fill_n(row, kWidth, border_index);
    } else {
      std::fill_n(row, rect.left, border_index);
      std::fill(row + rect.left + rect.width, row + kWidth, border_index);
    }
  }
  return {};
}

}  // namespace qim::host
