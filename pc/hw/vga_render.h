// The renderer's steps, for the VGA and for tests and benchmarks that compare its code paths.
//
// Graphics frames go from the planes to the pixels in one pass. Text frames are drawn as colour numbers
// first, kept one byte a pixel in blocks of 32 pixels, four 8-pixel groups j = 0..3 each:
// bytes 4j..4j+3 of a block hold pixels 8j..8j+3, bytes 16+4j..16+4j+3 hold pixels 8j+4..8j+7.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qim::pc::render {

inline constexpr size_t kBlockPixels = 32;
inline constexpr size_t kPlaneScanBytes = 80 * 480;  // the part of a plane that mode 12h shows

// The RGBA pixel of each colour number; its alpha is taken to be 255.
using Colours = std::array<uint32_t, 16>;

// The code paths: x86 hosts choose at run time, by host_cpu.h (Avx512 uses AVX-512 F, BW, VL and VBMI
// with GFNI). numbers_to_frame takes Avx512 as Avx2 (text frames are few).
enum class Path { Plain, Avx2, Avx512 };
bool available(Path path);  // whether this host runs the path (whatever QIM_CPU_PATH says)
Path best_path();           // the path the VGA takes: host_cpu::path(), chosen once

// Where pixel k (0-7) of group j (0-3) of a block lies among the block's bytes.
constexpr size_t block_slot(size_t j, size_t k) {
  return k < 4 ? 4 * j + k : 16 + 4 * j + (k - 4);
}

// The 38400 bytes of each plane -> 640x480 pixels, in one pass.
void planes_to_frame(Path path, const std::array<const uint8_t*, 4>& planes, std::span<uint32_t> frame,
                     const Colours& colours);
// The same planes -> the colour number (0-15) of each of the 640x480 pixels, row by row (by the widest
// path the host has).
void planes_to_numbers(const std::array<const uint8_t*, 4>& planes, std::span<uint8_t> rows);
// Colour numbers in blocks (text frames) -> pixels; both spans as long as the frame, a multiple of 32.
void numbers_to_frame(Path path, std::span<const uint8_t> numbers, std::span<uint32_t> frame,
                      const Colours& colours);

// Colour numbers in blocks -> the same numbers row by row; both spans as long, a multiple of 32.
void numbers_in_rows(std::span<const uint8_t> blocks, std::span<uint8_t> rows);

}  // namespace qim::pc::render
