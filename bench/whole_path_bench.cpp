// The whole road of a picture from file bytes to a 32-bit frame, next to libpng on the same picture.
//
//   QIM:    decode_file_to_planes into a mode-12h Vga's own planes, the 16 colours into its DAC -> render
//   libpng: the same picture as a 4-bit palette PNG -> png_set_palette_to_rgb + filler -> RGBA rows
//
// Both end in the same frame layout (bytes R, G, B, A; a 6-bit DAC value v as (v << 2) | (v >> 4)), so
// before timing each case checks that the two frames are identical pixel for pixel: the libpng frame is
// the oracle of the QIM path. The QIM benchmark also times libpng itself for a few runs before its loop
// and reports libpng_ratio: how many times faster the QIM path is than libpng on that picture.
//
//   build/release/bench/qim_bench --benchmark_filter=WholePath
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/codec/qim_codec.h"
#include "pc/hw/host_cpu.h"
#include "pc/hw/machine.h"
#include "pc/hw/vga.h"
#include "tests/support/qim_samples.h"

namespace qim {
namespace {

using codec::TestPictureKind;

constexpr uint64_t kSeed = 1;
constexpr int kWidth = pc::Vga::kGraphicsWidth;
constexpr int kHeight = pc::Vga::kGraphicsHeight;
constexpr size_t kFramePixels = static_cast<size_t>(kWidth) * kHeight;
constexpr int kLibpngCalibrationRuns = 15;

// ---- libpng, in memory -------------------------------------------------------------------------------

struct PngWriteSink {
  std::vector<uint8_t> bytes;
};

void png_write_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngWriteSink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + length);
}

void png_flush_nothing(png_structp) {}

struct PngReadSource {
  std::span<const uint8_t> bytes;
  size_t position = 0;
};

void png_read_from_span(png_structp png, png_bytep data, png_size_t length) {
  auto* source = static_cast<PngReadSource*>(png_get_io_ptr(png));
  if (length > source->bytes.size() - source->position) png_error(png, "read past the end of the PNG");
  std::memcpy(data, source->bytes.data() + source->position, length);
  source->position += length;
}

// The picture's colour numbers, two pixels to a byte with the left one in the high nibble (PNG order).
std::vector<uint8_t> packed_colour_numbers(const codec::Picture& picture) {
  std::vector<uint8_t> packed(kFramePixels / 2, 0);
  for (size_t p = 0; p < codec::kPlanes; ++p) {
    std::array<uint8_t, codec::kPlaneBytes> bytes{};
    codec::plane_to_bytes(picture.planes[p], bytes);
    for (size_t k = 0; k < bytes.size(); ++k) {
      for (int bit = 0; bit < 8; ++bit) {
        if (((bytes[k] >> (7 - bit)) & 1) == 0) continue;
        const size_t pixel = k * 8 + static_cast<size_t>(bit);
        const int shift = (pixel % 2 == 0) ? 4 : 0;
        packed[pixel / 2] = static_cast<uint8_t>(packed[pixel / 2] | ((1u << p) << shift));
      }
    }
  }
  return packed;
}

// A 4-bit palette PNG with libpng's default compression and filter choice.
std::vector<uint8_t> encode_png(const codec::Picture& picture) {
  PngWriteSink sink;
  std::vector<uint8_t> packed = packed_colour_numbers(picture);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &sink, png_write_to_vector, png_flush_nothing);
  png_set_IHDR(png, info, kWidth, kHeight, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::array<png_color, 16> colours{};
  for (size_t i = 0; i < colours.size(); ++i) {
    colours[i] = {pc::dac_to_8bit(picture.palette[3 * i]), pc::dac_to_8bit(picture.palette[3 * i + 1]),
                  pc::dac_to_8bit(picture.palette[3 * i + 2])};
  }
  png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y) png_write_row(png, packed.data() + static_cast<size_t>(y) * (kWidth / 2));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.bytes);
}

// Decodes to RGBA rows straight into `frame`; false on any libpng error.
bool decode_png(std::span<const uint8_t> file, std::span<uint32_t> frame) {
  PngReadSource source{file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, png_read_from_span);
  png_read_info(png, info);
  if (png_get_image_width(png, info) != kWidth || png_get_image_height(png, info) != kHeight) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_palette_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  for (int y = 0; y < kHeight; ++y) {
    png_read_row(png, reinterpret_cast<png_bytep>(frame.data() + static_cast<size_t>(y) * kWidth), nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- the QIM path --------------------------------------------------------------------------------------

// A machine with nothing but the adapter in mode 12h: no BIOS, no DOS.
struct Display {
  pc::Machine machine;
  pc::Vga vga{machine};
  Display() { vga.set_mode(pc::VideoMode::Graphics640x480); }
};

// The file decoded straight into the adapter's planes, as a viewer would: no copy of the planes between.
bool qim_to_frame(std::span<const uint8_t> file, Display& display, std::span<uint32_t> frame) {
  std::array<uint8_t, codec::kPaletteBytes> palette;
  std::array<std::span<uint8_t, codec::kPlaneBytes>, codec::kPlanes> planes = {
      display.vga.writable_plane(0).first<codec::kPlaneBytes>(),
      display.vga.writable_plane(1).first<codec::kPlaneBytes>(),
      display.vga.writable_plane(2).first<codec::kPlaneBytes>(),
      display.vga.writable_plane(3).first<codec::kPlaneBytes>()};
  const codec::FileDecodeResult result = codec::decode_file_to_planes(file, palette, planes);
  for (int i = 0; i < 16; ++i)
    display.vga.set_dac(i, {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]});
  display.vga.render(frame);
  return result.ok();
}

// ---- samples -------------------------------------------------------------------------------------------

struct Sample {
  codec::Picture picture;
  std::vector<uint8_t> qim;
  std::vector<uint8_t> png;
  bool frames_agree = false;
};

const Sample& sample(TestPictureKind kind) {
  static std::map<TestPictureKind, std::unique_ptr<Sample>> samples;
  std::unique_ptr<Sample>& s = samples[kind];
  if (!s) {
    s = std::make_unique<Sample>();
    s->picture = codec::make_test_picture(kind, kSeed);
    s->qim = codec::encode_file(s->picture).bytes;
    s->png = encode_png(s->picture);
    auto display = std::make_unique<Display>();
    std::vector<uint32_t> qim_frame(kFramePixels, 0), png_frame(kFramePixels, 1);
    s->frames_agree =
        qim_to_frame(s->qim, *display, qim_frame) && decode_png(s->png, png_frame) && qim_frame == png_frame;
  }
  return *s;
}

void set_counters(benchmark::State& state, const Sample& s, size_t file_bytes) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFramePixels));
  state.counters["file_bytes"] = static_cast<double>(file_bytes);
  state.counters["png_bytes"] = static_cast<double>(s.png.size());
}

double libpng_ns_per_decode(const Sample& s, std::span<uint32_t> frame) {
  std::array<double, kLibpngCalibrationRuns> runs{};
  for (double& ns : runs) {
    const auto start = std::chrono::steady_clock::now();
    decode_png(s.png, frame);
    ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
  return runs[runs.size() / 2];
}

void BM_WholePathQim(benchmark::State& state, TestPictureKind kind) {
  const Sample& s = sample(kind);
  if (!s.frames_agree) {
    state.SkipWithError("the QIM frame differs from libpng's frame of the same picture");
    return;
  }
  auto display = std::make_unique<Display>();
  std::vector<uint32_t> frame(kFramePixels);
  const double libpng_ns = libpng_ns_per_decode(s, frame);

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qim_to_frame(s.qim, *display, frame));
    benchmark::ClobberMemory();
  }
  const double qim_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  set_counters(state, s, s.qim.size());
  state.counters["libpng_ratio"] = libpng_ns / qim_ns;
  state.SetLabel(std::string(pc::host_cpu::to_string(pc::host_cpu::path())));
}

void BM_WholePathLibpng(benchmark::State& state, TestPictureKind kind) {
  const Sample& s = sample(kind);
  if (!s.frames_agree) {
    state.SkipWithError("the QIM frame differs from libpng's frame of the same picture");
    return;
  }
  std::vector<uint32_t> frame(kFramePixels);
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_png(s.png, frame));
    benchmark::ClobberMemory();
  }
  set_counters(state, s, s.png.size());
}

BENCHMARK_CAPTURE(BM_WholePathQim, flat, TestPictureKind::kFlat);
BENCHMARK_CAPTURE(BM_WholePathLibpng, flat, TestPictureKind::kFlat);
BENCHMARK_CAPTURE(BM_WholePathQim, dithered, TestPictureKind::kDithered);
BENCHMARK_CAPTURE(BM_WholePathLibpng, dithered, TestPictureKind::kDithered);
BENCHMARK_CAPTURE(BM_WholePathQim, noise, TestPictureKind::kNoise);
BENCHMARK_CAPTURE(BM_WholePathLibpng, noise, TestPictureKind::kNoise);

}  // namespace
}  // namespace qim
