// The renderer: video memory -> colour numbers -> attribute palette -> DAC -> RGBA.
//
// A graphics frame goes from the four planes to the pixels in one pass, keeping nothing between: the
// colour numbers exist only in registers (and a colour-only render is the same pass). Three paths, the
// widest the host has chosen at run time:
//   AVX-512 (F, BW, VL, VBMI, GFNI): 16 pixels a 64-byte store; see planes_avx512.
//   AVX2: 256 pixels at a time, 32 bytes of each plane being a 4 x 8 bit matrix per 8-pixel group,
//     transposed by four merge steps, after which each byte holds two whole colour numbers; byte
//     unpacking gathers each group's four bytes into a 32-bit word, nibble masks and a lane exchange make
//     blocks of 32 (vga_render.h), and a byte shuffle looks up red, green and blue in 16-byte tables,
//     unpacking interleaving them with alpha; see planes_avx2.
//   Plain: a table spreads each plane byte to 8 nibbles, and the pixels go two at a time.
//
// Text mode draws the 80x25 cells from B800:0000 with the 8x16 font: foreground = attribute bits 0-3,
// background = bits 4-7 (bits 4-6 when blinking is enabled; blinking characters are shown steadily), and
// the cursor as solid foreground lines from its start to its end line. Text is drawn into colour numbers
// in blocks of 32 first, which are kept, so that a colour-only render of text is just their mapping.
#include "pc/hw/vga_render.h"

#include <cassert>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pc/hw/font.h"
#include "pc/hw/host_cpu.h"
#include "pc/hw/vga.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QIM_VGA_AVX2 1
#define QIM_VGA_AVX512 1
#include <immintrin.h>
#else
#define QIM_VGA_AVX2 0
#define QIM_VGA_AVX512 0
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

// The colour numbers of the 8 pixels of byte `off` of the planes, pixel k in bits 4k..4k+3.
inline uint32_t spread_planes(const std::array<const uint8_t*, 4>& planes, size_t off) {
  return kSpread[planes[0][off]] | (kSpread[planes[1][off]] << 1) | (kSpread[planes[2][off]] << 2) |
         (kSpread[planes[3][off]] << 3);
}

void planes_plain(const std::array<const uint8_t*, 4>& planes, uint32_t* out, const Colours& colours) {
  const PairTable pairs = pair_table(colours);
  for (size_t off = 0; off < kPlaneScanBytes; ++off) {
    const uint32_t c = spread_planes(planes, off);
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
__attribute__((target("avx2"))) inline void merge(__m256i& a, __m256i& b, __m256i mask) {
  const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(a, kShift), b), mask);
  b = _mm256_xor_si256(b, t);
  a = _mm256_xor_si256(a, _mm256_slli_epi16(t, kShift));
}

// The bit matrix of 32 bytes of each plane, transposed: four merge steps (bit 1 of one plane with bit 0
// of its partner, then 2-bit pairs) leave in each byte two whole colour numbers, and byte unpacking
// gathers each group's four bytes into a 32-bit word. words[q], lane L, holds groups 16L + 4q to
// 16L + 4q + 3; byte i of a group's word has pixel i in its high nibble and pixel 4 + i in its low one.
__attribute__((target("avx2"))) inline void plane_words(const std::array<const uint8_t*, 4>& planes,
                                                        size_t off, __m256i words[4]) {
  const __m256i m55 = _mm256_set1_epi8(0x55);
  const __m256i m33 = _mm256_set1_epi8(0x33);
  __m256i a[4];
  for (int p = 0; p < 4; ++p) a[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes[p] + off));
  merge<1>(a[0], a[1], m55);
  merge<1>(a[2], a[3], m55);
  merge<2>(a[0], a[2], m33);
  merge<2>(a[1], a[3], m33);
  const __m256i lo32 = _mm256_unpacklo_epi8(a[3], a[2]), lo10 = _mm256_unpacklo_epi8(a[1], a[0]);
  const __m256i hi32 = _mm256_unpackhi_epi8(a[3], a[2]), hi10 = _mm256_unpackhi_epi8(a[1], a[0]);
  words[0] = _mm256_unpacklo_epi16(lo32, lo10);
  words[1] = _mm256_unpackhi_epi16(lo32, lo10);
  words[2] = _mm256_unpacklo_epi16(hi32, hi10);
  words[3] = _mm256_unpackhi_epi16(hi32, hi10);
}

// 256 pixels a step, 32 bytes of each plane. Each word vector gives two blocks: the high nibbles of its
// low lane with the low nibbles of that lane (groups 4q to 4q + 3), and the same of its high lane
// (groups 16 + 4q on). The words of the next step are made before this step's blocks are looked up:
// the transpose is a long chain of dependent steps, and issued a step early it runs beside the lookups
// and stores instead of stalling them (about a third faster than transposing and looking up in turn).
__attribute__((target("avx2"))) void planes_avx2(const std::array<const uint8_t*, 4>& planes, uint32_t* out,
                                                 const Colours& colours) {
  static_assert(kPlaneScanBytes % 32 == 0);
  ChannelTables t;
  channel_tables(colours, t);
  const __m256i m0f = _mm256_set1_epi8(0x0F);
  __m256i next[4];
  plane_words(planes, 0, next);
  for (size_t off = 0; off < kPlaneScanBytes; off += 32) {
    const __m256i words[4] = {next[0], next[1], next[2], next[3]};
    if (off + 32 < kPlaneScanBytes) plane_words(planes, off + 32, next);
    uint32_t* px = out + 8 * off;
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const __m256i high = _mm256_and_si256(_mm256_srli_epi16(words[q], 4), m0f);
      const __m256i low = _mm256_and_si256(words[q], m0f);
      map_block(_mm256_permute2x128_si256(high, low, 0x20), t, px + kBlockPixels * q);
      map_block(_mm256_permute2x128_si256(high, low, 0x31), t, px + kBlockPixels * (4 + q));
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

#if QIM_VGA_AVX512

#define QIM_VGA_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,gfni")))

// Byte constants of the AVX-512 path, made once.
struct Avx512Constants {
  // gather[h]: from 16 bytes of each plane laid side by side ([plane 0 | plane 1 | plane 2 | plane 3]),
  // 64-bit lane j gets the four plane bytes of pixel group 8h + j in its bytes 7 (plane 0), 6, 5, 4
  // (plane 3); its bytes 0-3 are cleared.
  alignas(64) std::array<std::array<uint8_t, 64>, 2> gather{};
  // pixel: byte b of each lane has the one bit that is pixel b of a group (pixel 0 is bit 7).
  alignas(64) std::array<uint8_t, 64> pixel{};
  // spread[v]: the colour numbers of pixels 16v to 16v + 15 of 64, one to the low byte of each 32-bit lane.
  alignas(64) std::array<std::array<uint8_t, 64>, 4> spread{};
};

constexpr Avx512Constants make_avx512_constants() {
  Avx512Constants c;
  for (size_t i = 0; i < 64; ++i) {
    const size_t b = i % 8;
    c.pixel[i] = static_cast<uint8_t>(1u << (7 - b));
    for (size_t h = 0; h < 2; ++h)
      c.gather[h][i] = static_cast<uint8_t>(b >= 4 ? 16 * (7 - b) + 8 * h + i / 8 : 0);
    for (size_t v = 0; v < 4; ++v) c.spread[v][i] = static_cast<uint8_t>(16 * v + i / 4);
  }
  return c;
}
constexpr Avx512Constants kAvx512 = make_avx512_constants();
constexpr uint64_t kHighHalves = 0xF0F0F0F0F0F0F0F0u;  // bytes 4-7 of each 64-bit lane

// 128 pixels a step. A byte permute puts the four plane bytes of each 8-pixel group into a 64-bit lane,
// which an affine step over GF(2) takes as a bit matrix: with one bit set in each byte of the other
// operand, byte b of the lane becomes the colour number of pixel b. That is 64 colour numbers in pixel
// order a step; for each 16 of them a byte permute spreads them to 32-bit lanes, a 32-bit permute looks
// their colours up, and one 64-byte store writes the pixels. No colour number is stored.
struct PlaneBytesAvx512 {
  const uint8_t* p0;
  const uint8_t* p1;
  const uint8_t* p2;
  const uint8_t* p3;

  // Bytes off to off + 15 of each plane, side by side.
  QIM_VGA_TARGET_AVX512 __m512i load(size_t off) const {
    __m512i bytes = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + off)));
    bytes = _mm512_inserti32x4(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + off)), 1);
    bytes = _mm512_inserti32x4(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + off)), 2);
    return _mm512_inserti32x4(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p3 + off)), 3);
  }
};

// The colour numbers of the 64 pixels of groups 8h to 8h + 7 of `bytes`, one a byte in pixel order.
QIM_VGA_TARGET_AVX512 inline __m512i colour_numbers_avx512(__m512i bytes, __m512i gather, __m512i pixel) {
  const __m512i matrix = _mm512_maskz_permutexvar_epi8(kHighHalves, gather, bytes);
  return _mm512_gf2p8affine_epi64_epi8(pixel, matrix, 0);
}

QIM_VGA_TARGET_AVX512 void planes_avx512(const std::array<const uint8_t*, 4>& planes, uint32_t* out,
                                         const Colours& colours) {
  const PlaneBytesAvx512 from{planes[0], planes[1], planes[2], planes[3]};
  const __m512i table = _mm512_loadu_si512(colours.data());
  const __m512i pixel = _mm512_load_si512(kAvx512.pixel.data());
  __m512i gather[2], spread[4];
  for (int h = 0; h < 2; ++h) gather[h] = _mm512_load_si512(kAvx512.gather[h].data());
  for (int v = 0; v < 4; ++v) spread[v] = _mm512_load_si512(kAvx512.spread[v].data());
  for (size_t off = 0; off < kPlaneScanBytes; off += 16) {
    const __m512i bytes = from.load(off);
    for (int h = 0; h < 2; ++h) {
      const __m512i numbers = colour_numbers_avx512(bytes, gather[h], pixel);
      uint32_t* px = out + 8 * off + 64 * h;
      for (int v = 0; v < 4; ++v) {
        const __m512i index = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, spread[v], numbers);
        _mm512_storeu_si512(px + 16 * v, _mm512_maskz_permutexvar_epi32(~__mmask16{0}, index, table));
      }
    }
  }
}

QIM_VGA_TARGET_AVX512 void numbers_avx512(const std::array<const uint8_t*, 4>& planes, uint8_t* rows) {
  const PlaneBytesAvx512 from{planes[0], planes[1], planes[2], planes[3]};
  const __m512i pixel = _mm512_load_si512(kAvx512.pixel.data());
  for (size_t off = 0; off < kPlaneScanBytes; off += 16) {
    const __m512i bytes = from.load(off);
    for (int h = 0; h < 2; ++h) {
      const __m512i gather = _mm512_load_si512(kAvx512.gather[h].data());
      _mm512_storeu_si512(rows + 8 * off + 64 * h, colour_numbers_avx512(bytes, gather, pixel));
    }
  }
}

#endif

}  // namespace

bool available(Path path) {
  using host_cpu::CpuPath;
  const CpuPath host = host_cpu::widest_path(host_cpu::features());
  switch (path) {
    case Path::Plain:
      return true;
    case Path::Avx2:
      return QIM_VGA_AVX2 && host >= CpuPath::Avx2;
    case Path::Avx512:
      return QIM_VGA_AVX512 && host >= CpuPath::Avx512;
  }
  return false;
}

Path best_path() {
  // The program's path (QIM_CPU_PATH may lower it), decided once for the codec and the renderer alike.
  static const Path path = [] {
    switch (host_cpu::path()) {
      case host_cpu::CpuPath::Avx512:
        if (available(Path::Avx512)) return Path::Avx512;
        [[fallthrough]];
      case host_cpu::CpuPath::Avx2:
        if (available(Path::Avx2)) return Path::Avx2;
        [[fallthrough]];
      case host_cpu::CpuPath::Scalar:
        break;
    }
    return Path::Plain;
  }();
  return path;
}

namespace {
// Colour numbers to pixels has no AVX-512 version: text frames are few, and AVX2 is there too.
Path best_numbers_path(Path path) {
  return path == Path::Avx512 ? Path::Avx2 : path;  // a host with AVX-512 has AVX2
}
}  // namespace

void planes_to_frame(Path path, const std::array<const uint8_t*, 4>& planes, std::span<uint32_t> frame,
                     const Colours& colours) {
  assert(frame.size() >= kPlaneScanBytes * 8);
  assert(available(path));
#if QIM_VGA_AVX512
  if (path == Path::Avx512) return planes_avx512(planes, frame.data(), colours);
#endif
#if QIM_VGA_AVX2
  if (path == Path::Avx2) return planes_avx2(planes, frame.data(), colours);
#endif
  (void)path;
  planes_plain(planes, frame.data(), colours);
}

void planes_to_numbers(const std::array<const uint8_t*, 4>& planes, std::span<uint8_t> rows) {
  assert(rows.size() >= kPlaneScanBytes * 8);
#if QIM_VGA_AVX512
  if (best_path() == Path::Avx512) return numbers_avx512(planes, rows.data());
#endif
  for (size_t off = 0; off < kPlaneScanBytes; ++off) {
    const uint32_t c = spread_planes(planes, off);
    for (size_t k = 0; k < 8; ++k) rows[8 * off + k] = static_cast<uint8_t>((c >> (4 * k)) & 0x0F);
  }
}

void numbers_to_frame(Path path, std::span<const uint8_t> numbers, std::span<uint32_t> frame,
                      const Colours& colours) {
  assert(numbers.size() == frame.size() && numbers.size() % kBlockPixels == 0);
  assert(available(path));
  path = best_numbers_path(path);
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
  build_colour_table();
  if (mode_ == VideoMode::Graphics640x480) {
    render_planes(frame);
  } else {
    indices_.resize(frame_pixels());
    render_text(frame);
  }
  rendered_ = true;
  rendered_mode_ = mode_;
}

void Vga::render_colours(std::span<uint32_t> frame) {
  // A graphics frame comes from the planes in one pass, which is all a colour-only render would do.
  if (!rendered_ || rendered_mode_ != mode_ || mode_ == VideoMode::Graphics640x480) return render(frame);
  check_frame(frame, frame_pixels());
  build_colour_table();
  map_indices(frame);
}

void Vga::render_planes(std::span<uint32_t> frame) {
  render::planes_to_frame(render::best_path(), {plane_data(0), plane_data(1), plane_data(2), plane_data(3)},
                          frame, colour_rgba_);
}

void Vga::map_indices(std::span<uint32_t> frame) const {
  static_assert(kTextWidth % render::kBlockPixels == 0);
  render::numbers_to_frame(render::best_path(), indices_, frame, colour_rgba_);
}

void Vga::colour_numbers(std::span<uint8_t> rows) const {
  const size_t pixels = !rendered_ ? 0
                        : rendered_mode_ == VideoMode::Graphics640x480
                            ? static_cast<size_t>(kGraphicsWidth) * kGraphicsHeight
                            : indices_.size();
  if (rows.size() != pixels) {
    throw std::invalid_argument("VGA colour numbers for " + std::to_string(rows.size()) +
                                " pixels, the last render had " + std::to_string(pixels));
  }
  if (rendered_mode_ == VideoMode::Graphics640x480) {
    render::planes_to_numbers({plane_data(0), plane_data(1), plane_data(2), plane_data(3)}, rows);
  } else {
    render::numbers_in_rows(indices_, rows);
  }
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
