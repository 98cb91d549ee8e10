// The renderer: video memory -> colour numbers -> attribute palette -> DAC -> RGBA.
//
// A render first makes the colour number (0-15) of every pixel, then maps the numbers through the 16
// colours of the moment. The numbers are kept, so that a colour-only render (fades, colour cycling) is
// just the second step. They are kept one byte a pixel in blocks of 32 (vga_render.h): that is the order
// in which the planes come apart below, and the order in which the 32-byte colour look-up gives its
// pixels back in sequence, so neither step has to sort pixels.
//
// Planes to colour numbers, 128 pixels at a time: 16 bytes of each plane are a 4 x 8 bit matrix per
// 8-pixel group, transposed by four merge steps (swap bit 1 of one plane with bit 0 of its partner, then
// 2-bit pairs), after which each byte holds two whole colour numbers; byte unpacking puts them in block
// order. Colour numbers to RGBA, 32 pixels at a time: a byte shuffle looks up red, green and blue in
// 16-byte tables and unpacking interleaves them with alpha. Hosts without AVX2 take a plain loop over the
// same layout.
//
// Text mode draws the 80x25 cells from B800:0000 with the 8x16 font: foreground = attribute bits 0-3,
// background = bits 4-7 (bits 4-6 when blinking is enabled; blinking characters are shown steadily), and
// the cursor as solid foreground lines from its start to its end line. Text is drawn into the same
// colour-number form.
#include "pc/hw/vga_render.h"

#include <cassert>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pc/hw/font.h"
#include "pc/hw/vga.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QIM_VGA_AVX2 1
#include <immintrin.h>
#else
#define QIM_VGA_AVX2 0
#endif

namespace qim::pc {

namespace render {

static_assert(kPlaneScanBytes == static_cast<size_t>(Vga::kBytesPerRow) * Vga::kGraphicsHeight);

namespace {

// Bit 7-k of a byte (pixel k from the left) to bit 4k of a word.
constexpr std::array<uint32_t, 256> kSpread = [] {
  std::array<uint32_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    uint32_t v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<uint32_t>((b >> (7 - k)) & 1) << (4 * k);
    t[b] = v;
  }
  return t;
}();

// The plain path writes two pixels at a time: the pixels of every pair of colour numbers (a, b), at
// index a | b << 4.
using PairTable = std::array<std::array<uint32_t, 2>, 256>;
PairTable pair_table(const Colours& colours) {
  PairTable t{};
  for (int i = 0; i < 256; ++i) t[i] = {colours[i & 0x0F], colours[i >> 4]};
  return t;
}

// Colour numbers 0-3 of the nibbles of v (the first in the low nibble) as bytes, the first at b[0].
inline void store_nibbles(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = (v >> (4 * i)) & 0x0F;
}

void planes_plain(const std::array<const uint8_t*, 4>& planes, uint8_t* idx, uint32_t* out,
                  const Colours& colours) {
  const PairTable pairs = pair_table(colours);
  for (size_t off = 0; off < kPlaneScanBytes; ++off) {
    const uint32_t c = kSpread[planes[0][off]] | (kSpread[planes[1][off]] << 1) |
                       (kSpread[planes[2][off]] << 2) | (kSpread[planes[3][off]] << 3);
    uint8_t* block = idx + (off / 4) * kBlockPixels + 4 * (off % 4);
    store_nibbles(block, c & 0xFFFF);
    store_nibbles(block + 16, c >> 16);
    uint32_t* px = out + 8 * off;
    for (int k = 0; k < 4; ++k) std::memcpy(px + 2 * k, pairs[(c >> (8 * k)) & 0xFF].data(), 8);
  }
}

void map_plain(const uint8_t* idx, uint32_t* out, size_t pixels, const Colours& colours) {
  const PairTable pairs = pair_table(colours);
  for (size_t b = 0; b < pixels; b += kBlockPixels, idx += kBlockPixels, out += kBlockPixels) {
    for (size_t j = 0; j < 4; ++j) {
      for (size_t k = 0; k < 4; k += 2) {
        std::memcpy(out + 8 * j + k, pairs[idx[4 * j + k] | (idx[4 * j + k + 1] << 4)].data(), 8);
        std::memcpy(out + 8 * j + 4 + k, pairs[idx[16 + 4 * j + k] | (idx[16 + 4 * j + k + 1] << 4)].data(),
                    8);
      }
    }
  }
}

#if QIM_VGA_AVX2

struct ChannelTables {
  __m256i r, g, b;
};

__attribute__((target("avx2"))) void channel_tables(const Colours& colours, ChannelTables& t) {
  alignas(16) uint8_t channel[3][16];
  for (int i = 0; i < 16; ++i) {
    uint8_t px[4];
    std::memcpy(px, &colours[i], 4);
    for (int c = 0; c < 3; ++c) channel[c][i] = px[c];
  }
  t.r = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(channel[0])));
  t.g = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(channel[1])));
  t.b = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(channel[2])));
}

// One block of 32 colour numbers to 32 RGBA pixels. The low lane holds the first four pixels of each
// group, the high lane the last four, so the in-lane unpacks come out in pixel order.
__attribute__((target("avx2"))) inline void map_block(__m256i numbers, const ChannelTables& t,
                                                      uint32_t* out) {
  const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i r = _mm256_shuffle_epi8(t.r, numbers);
  const __m256i g = _mm256_shuffle_epi8(t.g, numbers);
  const __m256i b = _mm256_shuffle_epi8(t.b, numbers);
  const __m256i rg_lo = _mm256_unpacklo_epi8(r, g);
  const __m256i rg_hi = _mm256_unpackhi_epi8(r, g);
  const __m256i ba_lo = _mm256_unpacklo_epi8(b, alpha);
  const __m256i ba_hi = _mm256_unpackhi_epi8(b, alpha);
  __m256i* dst = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(dst + 0, _mm256_unpacklo_epi16(rg_lo, ba_lo));  // group 0
  _mm256_storeu_si256(dst + 1, _mm256_unpackhi_epi16(rg_lo, ba_lo));  // group 1
  _mm256_storeu_si256(dst + 2, _mm256_unpacklo_epi16(rg_hi, ba_hi));  // group 2
  _mm256_storeu_si256(dst + 3, _mm256_unpackhi_epi16(rg_hi, ba_hi));  // group 3
}

// t = ((a >> s) ^ b) & m; b ^= t; a ^= t << s: bits m of b trade places with bits m << s of a.
template <int kShift>
__attribute__((target("avx2"))) inline void merge(__m128i& a, __m128i& b, __m128i mask) {
  const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(a, kShift), b), mask);
  b = _mm_xor_si128(b, t);
  a = _mm_xor_si128(a, _mm_slli_epi16(t, kShift));
}

__attribute__((target("avx2"))) void planes_avx2(const std::array<const uint8_t*, 4>& planes, uint8_t* idx,
                                                 uint32_t* out, const Colours& colours) {
  ChannelTables t;
  channel_tables(colours, t);
  const __m128i m55 = _mm_set1_epi8(0x55);
  const __m128i m33 = _mm_set1_epi8(0x33);
  const __m128i m0f = _mm_set1_epi8(0x0F);
  for (size_t off = 0; off < kPlaneScanBytes; off += 16) {
    __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[0] + off));
    __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[1] + off));
    __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[2] + off));
    __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[3] + off));
    merge<1>(a0, a1, m55);
    merge<1>(a2, a3, m55);
    merge<2>(a0, a2, m33);
    merge<2>(a1, a3, m33);
    // Now, per group, the high nibbles of a3, a2, a1, a0 are the colours of pixels 0-3, the low
    // nibbles those of pixels 4-7.
    const __m128i h0 = _mm_and_si128(_mm_srli_epi16(a3, 4), m0f);
    const __m128i h1 = _mm_and_si128(_mm_srli_epi16(a2, 4), m0f);
    const __m128i h2 = _mm_and_si128(_mm_srli_epi16(a1, 4), m0f);
    const __m128i h3 = _mm_and_si128(_mm_srli_epi16(a0, 4), m0f);
    const __m128i l0 = _mm_and_si128(a3, m0f);
    const __m128i l1 = _mm_and_si128(a2, m0f);
    const __m128i l2 = _mm_and_si128(a1, m0f);
    const __m128i l3 = _mm_and_si128(a0, m0f);
    const __m128i p01_lo = _mm_unpacklo_epi8(h0, h1), p01_hi = _mm_unpackhi_epi8(h0, h1);
    const __m128i p23_lo = _mm_unpacklo_epi8(h2, h3), p23_hi = _mm_unpackhi_epi8(h2, h3);
    const __m128i p45_lo = _mm_unpacklo_epi8(l0, l1), p45_hi = _mm_unpackhi_epi8(l0, l1);
    const __m128i p67_lo = _mm_unpacklo_epi8(l2, l3), p67_hi = _mm_unpackhi_epi8(l2, l3);
    const __m256i blocks[4] = {
        _mm256_set_m128i(_mm_unpacklo_epi16(p45_lo, p67_lo), _mm_unpacklo_epi16(p01_lo, p23_lo)),
        _mm256_set_m128i(_mm_unpackhi_epi16(p45_lo, p67_lo), _mm_unpackhi_epi16(p01_lo, p23_lo)),
        _mm256_set_m128i(_mm_unpacklo_epi16(p45_hi, p67_hi), _mm_unpacklo_epi16(p01_hi, p23_hi)),
        _mm256_set_m128i(_mm_unpackhi_epi16(p45_hi, p67_hi), _mm_unpackhi_epi16(p01_hi, p23_hi)),
    };
    for (int k = 0; k < 4; ++k) {
      const size_t pixel = 8 * off + kBlockPixels * k;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(idx + pixel), blocks[k]);
      map_block(blocks[k], t, out + pixel);
    }
  }
}

__attribute__((target("avx2"))) void map_avx2(const uint8_t* idx, uint32_t* out, size_t pixels,
                                              const Colours& colours) {
  ChannelTables t;
  channel_tables(colours, t);
  for (size_t b = 0; b < pixels; b += kBlockPixels) {
    map_block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx + b)), t, out + b);
  }
}

#endif

}  // namespace

bool available(Path path) {
#if QIM_VGA_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (path == Path::Avx2) return avx2;
#else
  if (path == Path::Avx2) return false;
#endif
  return true;
}

Path best_path() {
  return available(Path::Avx2) ? Path::Avx2 : Path::Plain;
}

void planes_to_frame(Path path, const std::array<const uint8_t*, 4>& planes, std::span<uint8_t> numbers,
                     std::span<uint32_t> frame, const Colours& colours) {
  assert(numbers.size() >= kPlaneScanBytes * 8 && frame.size() >= kPlaneScanBytes * 8);
  assert(available(path));
#if QIM_VGA_AVX2
  if (path == Path::Avx2) return planes_avx2(planes, numbers.data(), frame.data(), colours);
#endif
  (void)path;
  planes_plain(planes, numbers.data(), frame.data(), colours);
}

void numbers_to_frame(Path path, std::span<const uint8_t> numbers, std::span<uint32_t> frame,
                      const Colours& colours) {
  assert(numbers.size() == frame.size() && numbers.size() % kBlockPixels == 0);
  assert(available(path));
#if QIM_VGA_AVX2
  if (path == Path::Avx2) return map_avx2(numbers.data(), frame.data(), numbers.size(), colours);
#endif
  (void)path;
  map_plain(numbers.data(), frame.data(), numbers.size(), colours);
}

void numbers_in_rows(std::span<const uint8_t> blocks, std::span<uint8_t> rows) {
  assert(blocks.size() == rows.size() && blocks.size() % kBlockPixels == 0);
  const uint8_t* in = blocks.data();
  uint8_t* out = rows.data();
  for (size_t b = 0; b < blocks.size(); b += kBlockPixels, in += kBlockPixels, out += kBlockPixels) {
    for (size_t j = 0; j < 4; ++j) {
      std::memcpy(out + 8 * j, in + block_slot(j, 0), 4);
      std::memcpy(out + 8 * j + 4, in + block_slot(j, 4), 4);
    }
  }
}

}  // namespace render

namespace {
void check_frame(std::span<uint32_t> frame, size_t pixels) {
  if (frame.size() != pixels) {
    throw std::invalid_argument("VGA frame of " + std::to_string(frame.size()) + " pixels, the mode needs " +
                                std::to_string(pixels));
  }
}
}  // namespace

void Vga::build_colour_table() {
  const uint8_t plane_enable = attr_[kAttrPlaneEnable] & 0x0F;
  const uint8_t mode_control = attr_[kAttrModeControl];
  const uint8_t colour_select = attr_[kAttrColourSelect];
  for (int i = 0; i < kPaletteRegisters; ++i) {
    uint8_t index = attr_[kAttrOverscan];
    if (palette_source_) {
      index = static_cast<uint8_t>((attr_[i & plane_enable] & 0x3F) | ((colour_select & 0x0C) << 4));
      if (mode_control & kModeP54Select) {
        index = static_cast<uint8_t>((index & 0xCF) | ((colour_select & 3) << 4));
      }
    }
    const Rgb c = dac_[index & pixel_mask_];
    colour_rgba_[i] = rgba_pixel(dac_to_8bit(c.r), dac_to_8bit(c.g), dac_to_8bit(c.b));
  }
}

void Vga::render(std::span<uint32_t> frame) {
  check_frame(frame, frame_pixels());
  indices_.resize(frame_pixels());
  build_colour_table();
  if (mode_ == VideoMode::Graphics640x480) {
    render_planes(frame);
  } else {
    render_text(frame);
  }
  indices_valid_ = true;
  indices_mode_ = mode_;
}

void Vga::render_colours(std::span<uint32_t> frame) {
  if (!indices_valid_ || indices_mode_ != mode_) return render(frame);
  check_frame(frame, frame_pixels());
  build_colour_table();
  map_indices(frame);
}

void Vga::render_planes(std::span<uint32_t> frame) {
  render::planes_to_frame(render::best_path(), {plane_data(0), plane_data(1), plane_data(2), plane_data(3)},
                          indices_, frame, colour_rgba_);
}

void Vga::map_indices(std::span<uint32_t> frame) const {
  static_assert(kTextWidth % render::kBlockPixels == 0 && kGraphicsWidth % render::kBlockPixels == 0);
  render::numbers_to_frame(render::best_path(), indices_, frame, colour_rgba_);
}

void Vga::colour_numbers(std::span<uint8_t> rows) const {
  if (rows.size() != indices_.size()) {
    throw std::invalid_argument("VGA colour numbers for " + std::to_string(rows.size()) +
                                " pixels, the last render had " + std::to_string(indices_.size()));
  }
  render::numbers_in_rows(indices_, rows);
}

void Vga::render_text(std::span<uint32_t> frame) {
  const Font& font = Font::cp437();
  const uint8_t* cells = m_.ram() + kTextBufferLinear;
  const Cursor cur = cursor();
  const bool blink = (attr_[kAttrModeControl] & kModeBlink) != 0;
  const bool show_cursor = cur.enabled && cur.start_line <= cur.end_line;
  for (int row = 0; row < kTextRows; ++row) {
    for (int line = 0; line < kCellHeight; ++line) {
      const size_t first_group = (static_cast<size_t>(row) * kCellHeight + line) * kTextColumns;
      for (int col = 0; col < kTextColumns; ++col) {
        const int cell = row * kTextColumns + col;
        const uint8_t ch = cells[2 * cell];
        const uint8_t at = cells[2 * cell + 1];
        uint8_t bits = font.glyph(ch)[line];
        if (show_cursor && cell == cur.location && line >= cur.start_line && line <= cur.end_line)
          bits = 0xFF;
        const uint8_t fg = at & 0x0F;
        const uint8_t bg = (at >> 4) & (blink ? 0x07 : 0x0F);
        const size_t group = first_group + col;
        uint8_t* block = indices_.data() + (group / 4) * render::kBlockPixels;
        for (size_t k = 0; k < 8; ++k)
          block[render::block_slot(group % 4, k)] = (bits >> (7 - k)) & 1 ? fg : bg;
      }
    }
  }
  map_indices(frame);
}

}  // namespace qim::pc
