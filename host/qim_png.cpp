#include "host/qim_png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace qim::host {

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void no_flush(png_structp) {}

struct MemoryInput {
  std::span<const uint8_t> bytes;
  std::size_t at = 0;
};

void read_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (in->bytes.size() - in->at < length) png_error(png, "truncated PNG file");
  std::memcpy(data, in->bytes.data() + in->at, length);
  in->at += length;
}

// libpng reports through longjmp; the message is kept for the user.
void on_error(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  *text = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

std::vector<uint8_t> encode_png(const Indexed& picture) {
  std::vector<uint8_t> out;
  out.reserve(64 * 1024);
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row(kWidth / 2);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append_bytes, no_flush);
  png_set_IHDR(png, info, kWidth, kHeight, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color plte[kColours];
  for (int c = 0; c < kColours; ++c) {
    plte[c].red = dac_to_8bit(picture.palette[3 * c] & 0x3F);
    plte[c].green = dac_to_8bit(picture.palette[3 * c + 1] & 0x3F);
    plte[c].blue = dac_to_8bit(picture.palette[3 * c + 2] & 0x3F);
  }
  png_set_PLTE(png, info, plte, kColours);
  // Palette pictures compress best unfiltered. zlib spends most of a conversion's time: level 4 takes
  // less than half the time of the usual level 6 for files about 4 % larger (measured on the samples).
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 4);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* px = &picture.pixels[static_cast<std::size_t>(y) * kWidth];
    for (int x = 0; x < kWidth / 2; ++x)
      row[x] = static_cast<uint8_t>((px[2 * x] & 15) << 4 | (px[2 * x + 1] & 15));
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> encode_png_rgb(const RgbImage& image, int compression_level) {
  std::vector<uint8_t> out;
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append_bytes, no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, compression_level);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, &image.rgb[static_cast<std::size_t>(y) * image.width * 3]);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

// The palette path: true when the file is a 640x480 palette PNG of at most 16 entries without tRNS,
// which then is read as colour numbers. False (and `error` empty) for every other PNG.
bool read_indexed(std::span<const uint8_t> file, Indexed& out, std::string& error) {
  MemoryInput in{file};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row;
  bool indexed = false;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &in, read_bytes);
  png_set_user_limits(png, 1u << 16, 1u << 16);
  png_read_info(png, info);
  png_colorp plte = nullptr;
  int entries = 0;
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_image_width(png, info) == kWidth &&
      png_get_image_height(png, info) == kHeight && !png_get_valid(png, info, PNG_INFO_tRNS) &&
      png_get_PLTE(png, info, &plte, &entries) != 0 && entries <= kColours) {
    png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.palette.fill(0);
    for (int c = 0; c < entries; ++c) {
      out.palette[3 * c] = to_dac(plte[c].red);
      out.palette[3 * c + 1] = to_dac(plte[c].green);
      out.palette[3 * c + 2] = to_dac(plte[c].blue);
    }
    std::vector<png_bytep> rows(kHeight);
    for (int y = 0; y < kHeight; ++y) rows[y] = &out.pixels[static_cast<std::size_t>(y) * kWidth];
    png_read_image(png, rows.data());
    for (uint8_t& px : out.pixels) {
      if (px >= entries) png_error(png, "pixel outside the palette");
    }
    indexed = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return indexed;
}

}  // namespace

std::string decode_png(std::span<const uint8_t> file, DecodedPng& out) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return "not a PNG file";
  std::string error;
  out.is_indexed = read_indexed(file, out.indexed, error);
  if (out.is_indexed) return {};
  if (!error.empty()) return error;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    const std::string message = image.message;
    png_image_free(&image);
    return message;
  }
  if (uint64_t{image.width} * image.height > kMaxInputPixels) {
    png_image_free(&image);
    return "picture too large";
  }
  image.format = PNG_FORMAT_RGB;
  out.image.width = static_cast<int>(image.width);
  out.image.height = static_cast<int>(image.height);
  out.image.rgb.assign(PNG_IMAGE_SIZE(image), 0);
  const png_color black{0, 0, 0};
  if (!png_image_finish_read(&image, &black, out.image.rgb.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return message;
  }
  return {};
}

}  // namespace qim::host
