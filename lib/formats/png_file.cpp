#include "lib/formats/png_file.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace qim::formats {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Status encode(png_image& image, const void* pixels, const void* colormap, PngEffort effort,
              std::vector<uint8_t>& out) {
  image.version = PNG_IMAGE_VERSION;
  // Palette pictures compress best unfiltered, and the fast flag writes every row so at zlib level 3;
  // zlib spends most of a conversion's time.
  if (effort == PngEffort::Fast) image.flags |= PNG_IMAGE_FLAG_FAST;
  // One pass into room for the largest file the picture can make: asking libpng for the size first
  // would encode it twice.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  out.resize(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap)) {
    png_image_free(&image);
    out.clear();
    return Status(Error::Library, image.message);
  }
  out.resize(size);
  return {};
}

// The bytes of the IDAT chunks, as far as the file holds them.
uint64_t image_data_bytes(std::span<const uint8_t> file) {
  uint64_t total = 0;
  for (std::size_t at = sizeof kSignature; at + 8 <= file.size();) {
    const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                            uint32_t{file[at + 2]} << 8 | uint32_t{file[at + 3]};
    const std::size_t body = at + 8;
    const std::size_t present = std::min<uint64_t>(length, file.size() - body);
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) total += present;
    if (present < length) break;
    at = body + length + 4;
  }
  return total;
}

// The bytes of the rows as the IHDR describes them (filter bytes included), from the header that
// png_image_begin_read has checked.
uint64_t row_bytes(std::span<const uint8_t> file) {
  const uint64_t width =
      uint32_t{file[16]} << 24 | uint32_t{file[17]} << 16 | uint32_t{file[18]} << 8 | file[19];
  const uint64_t height =
      uint32_t{file[20]} << 24 | uint32_t{file[21]} << 16 | uint32_t{file[22]} << 8 | file[23];
  const unsigned depth = file[24];
  const unsigned channels = file[25] == 2 ? 3 : file[25] == 4 ? 2 : file[25] == 6 ? 4 : 1;
  return height * ((width * channels * depth + 7) / 8 + 1);
}

}  // namespace

Status encode_png_rgb(int width, int height, std::span<const uint8_t> rgb, PngEffort effort,
                      std::vector<uint8_t>& out) {
  if (width <= 0 || height <= 0 || rgb.size() != std::size_t{3} * width * height)
    return Status(Error::BadPicture, "the pixels are not width x height");
  png_image image{};
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  return encode(image, rgb.data(), nullptr, effort, out);
}

Status encode_png_palette(int width, int height, std::span<const Rgb> palette,
                          std::span<const uint8_t> indices, PngEffort effort, std::vector<uint8_t>& out) {
  if (width <= 0 || height <= 0 || indices.size() != std::size_t{1} * width * height)
    return Status(Error::BadPicture, "the pixels are not width x height");
  if (palette.empty() || palette.size() > 256)
    return Status(Error::BadPicture, "a palette has 1 to 256 entries");
  for (uint8_t index : indices) {
    if (index >= palette.size()) return Status(Error::PixelOutsidePalette, "pixel outside the palette");
  }
  // Written here rather than by libpng, for the choice of zlib's settings, which libpng's simplified
  // API does not give: rows unfiltered, as palette pictures compress best, the indices packed.
  const int bits = palette.size() <= 2 ? 1 : palette.size() <= 4 ? 2 : palette.size() <= 16 ? 4 : 8;
  const std::size_t row_bytes = (static_cast<std::size_t>(width) * bits + 7) / 8 + 1;
  std::vector<uint8_t> rows(row_bytes * static_cast<std::size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &rows[row_bytes * static_cast<std::size_t>(y)];  // row[0]: filter type 0, none
    const uint8_t* pixel = &indices[static_cast<std::size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      const int bit = x * bits;
      row[1 + bit / 8] |= static_cast<uint8_t>(pixel[x] << (8 - bits - bit % 8));
    }
  }
  // Level 2 for the fast effort: of a 640x480 4-bit picture it takes about three quarters of level 3's
  // time, the files some 3 per cent larger (level 1 gives 6, Z_RLE 27 per cent larger); measured on the
  // samples and the demo's pictures.
  const int level = effort == PngEffort::Fast ? 2 : Z_BEST_COMPRESSION;
  uLongf packed = ::compressBound(static_cast<uLong>(rows.size()));
  std::vector<uint8_t> data(4 + packed);
  std::memcpy(data.data(), "IDAT", 4);
  if (::compress2(data.data() + 4, &packed, rows.data(), static_cast<uLong>(rows.size()), level) != Z_OK)
    return Status(Error::Library, "zlib could not compress the picture");
  data.resize(4 + packed);

  out.assign(std::begin(kSignature), std::end(kSignature));
  const auto put32 = [&out](uint32_t v) {
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  };
  const auto chunk = [&](const std::vector<uint8_t>& type_and_data) {
    put32(static_cast<uint32_t>(type_and_data.size() - 4));
    out.insert(out.end(), type_and_data.begin(), type_and_data.end());
    put32(static_cast<uint32_t>(::crc32(0, type_and_data.data(), static_cast<uInt>(type_and_data.size()))));
  };
  std::vector<uint8_t> header = {'I', 'H', 'D', 'R'};
  for (uint32_t v : {static_cast<uint32_t>(width), static_cast<uint32_t>(height)}) {
    for (int shift : {24, 16, 8, 0}) header.push_back(static_cast<uint8_t>(v >> shift));
  }
  for (int b : {bits, 3, 0, 0, 0}) header.push_back(static_cast<uint8_t>(b));  // colour type 3: palette
  chunk(header);
  chunk({'s', 'R', 'G', 'B', 0});  // perceptual: the colours are the screen's as they are
  std::vector<uint8_t> plte = {'P', 'L', 'T', 'E'};
  for (const Rgb& c : palette) plte.insert(plte.end(), c.begin(), c.end());
  chunk(plte);
  chunk(data);
  chunk({'I', 'E', 'N', 'D'});
  return {};
}

// The reader is libpng's own (png_read_*), not its simplified API: the simplified API takes the samples of
// a 16-bit file without gAMA for linear light and those of a file with gAMA through its gamma, where
// the screen shows every value as it stands. Here the samples are taken as they are at every depth
// (a 16-bit sample as its 8-bit rounding, v / 257), and gAMA, sRGB, cHRM and iCCP are ignored, as
// netpbm's pngtopam does by default. libpng reports errors by longjmp: the jumps land in the small
// functions below, which hold nothing that needs a destructor.
namespace {

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::span<const uint8_t> file;
  std::size_t at = 0;
  char message[160] = {};
  std::jmp_buf jump{};
  bool open = false;  // the header is read, the pixels are not
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  bool transparency = false;
  int palette_entries = 0;

  PngState() = default;
  PngState(const PngState&) = delete;
  PngState& operator=(const PngState&) = delete;
  ~PngState() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};
using Image = PngState;

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* image = static_cast<Image*>(png_get_error_ptr(png));
  std::snprintf(image->message, sizeof image->message, "%s", message);
  std::longjmp(image->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* image = static_cast<Image*>(png_get_io_ptr(png));
  if (image->file.size() - image->at < length) png_error(png, "read beyond end of data");
  std::memcpy(out, image->file.data() + image->at, length);
  image->at += length;
}

// What libpng said, typed; its words for a file that ends too soon in the user's.
Status reason(const Image& image) {
  const std::string_view message = image.message;
  if (message == "read beyond end of data") return Status(Error::Truncated, "truncated PNG file");
  return Status(Error::Corrupt, std::string(message));
}

bool read_header(Image& image) {
  if (setjmp(image.jump) != 0) return false;
  png_read_info(image.png, image.info);
  image.width = png_get_image_width(image.png, image.info);
  image.height = png_get_image_height(image.png, image.info);
  image.bit_depth = png_get_bit_depth(image.png, image.info);
  image.colour_type = png_get_color_type(image.png, image.info);
  image.transparency = (image.colour_type & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(image.png, image.info, PNG_INFO_tRNS) != 0;
  png_colorp plte = nullptr;
  int entries = 0;
  if (image.colour_type == PNG_COLOR_TYPE_PALETTE &&
      png_get_PLTE(image.png, image.info, &plte, &entries) != 0)
    image.palette_entries = entries;
  return true;
}

// The transformations set and the row layout they give: the row's bytes, its channels.
bool prepare(Image& image, bool expand, png_size_t& row_bytes, int& channels) {
  if (setjmp(image.jump) != 0) return false;
  if (expand) {
    png_set_expand(image.png);    // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_scale_16(image.png);  // v / 257 rounded: the 8-bit value a 16-bit sample stands for
    png_set_gray_to_rgb(image.png);
  } else {
    png_set_packing(image.png);  // one palette index a byte
  }
  png_set_interlace_handling(image.png);
  png_read_update_info(image.png, image.info);
  row_bytes = png_get_rowbytes(image.png, image.info);
  channels = png_get_channels(image.png, image.info);
  return true;
}

bool read_rows(Image& image, png_bytepp rows) {
  if (setjmp(image.jump) != 0) return false;
  png_read_image(image.png, rows);
  return true;
}

// All rows into `pixels`, `row_bytes` each.
Status read_pixels(Image& image, bool expand, std::vector<uint8_t>& pixels, int& channels) {
  png_size_t row_bytes = 0;
  if (!prepare(image, expand, row_bytes, channels)) return reason(image);
  pixels.assign(row_bytes * image.height, 0);
  std::vector<png_bytep> rows(image.height);
  for (png_uint_32 y = 0; y < image.height; ++y) rows[y] = pixels.data() + row_bytes * y;
  image.open = false;
  if (!read_rows(image, rows.data())) {
    pixels.clear();
    return reason(image);
  }
  return {};
}

}  // namespace

struct PngReader::Image : PngState {};

PngReader::PngReader() : image_(std::make_unique<Image>()) {}
PngReader::~PngReader() = default;

Status PngReader::open(std::span<const uint8_t> file) {
  image_ = std::make_unique<Image>();
  if (file.size() < sizeof kSignature || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0)
    return Status(Error::OtherFormat, "not a PNG file");
  Image& image = *image_;
  image.file = file;
  image.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &image, on_error, on_warning);
  if (image.png != nullptr) image.info = png_create_info_struct(image.png);
  if (image.info == nullptr) return Status(Error::Library, "libpng could not start");
  png_set_read_fn(image.png, &image, read_bytes);
  // A damaged ancillary chunk (a bad iCCP profile, say) is passed over, as the picture does not need it.
  png_set_benign_errors(image.png, 1);
  if (!read_header(image)) return reason(image);
  image.open = true;
  // deflate gives at most 1032 bytes for one it reads: rows that need more than that of the file's
  // image data cannot be in it, and are refused before the pixels are given room.
  if (row_bytes(file) > (image_data_bytes(file) + 16) * 1032)
    return Status(Error::Truncated, "truncated PNG file (" + std::to_string(image.width) + "x" +
                                        std::to_string(image.height) + " in " + std::to_string(file.size()) +
                                        " bytes)");
  return {};
}

int PngReader::width() const {
  return static_cast<int>(image_->width);
}
int PngReader::height() const {
  return static_cast<int>(image_->height);
}
bool PngReader::has_palette() const {
  return image_->colour_type == PNG_COLOR_TYPE_PALETTE;
}
bool PngReader::has_transparency() const {
  return image_->transparency;
}
int PngReader::palette_entries() const {
  return image_->palette_entries;
}

Status PngReader::read_rgb(Rgb background, std::vector<uint8_t>& rgb) {
  if (!image_->open) return Status(Error::WrongCall, "no PNG file is open");
  int channels = 0;
  if (Status s = read_pixels(*image_, true, rgb, channels); !s.ok()) return s;
  // Transparency is mixed with the background by the samples' values, as pngtopam -mix does: the
  // samples are the screen's values, not light.
  if (channels == 4) {
    const std::size_t pixels = std::size_t{image_->width} * image_->height;
    for (std::size_t i = 0; i < pixels; ++i) {
      const unsigned alpha = rgb[4 * i + 3];
      for (int c = 0; c < 3; ++c)
        rgb[3 * i + c] =
            static_cast<uint8_t>((rgb[4 * i + c] * alpha + background[c] * (255 - alpha) + 127) / 255);
    }
    rgb.resize(3 * pixels);
  }
  return {};
}

Status PngReader::read_palette(std::vector<Rgb>& palette, std::vector<uint8_t>& indices) {
  if (!image_->open) return Status(Error::WrongCall, "no PNG file is open");
  if (!has_palette() || has_transparency())
    return Status(Error::WrongCall, "not a palette file without transparency");
  Image& image = *image_;
  png_colorp plte = nullptr;
  int entries = 0;
  png_get_PLTE(image.png, image.info, &plte, &entries);
  palette.resize(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) palette[i] = {plte[i].red, plte[i].green, plte[i].blue};
  int channels = 0;
  if (Status s = read_pixels(image, false, indices, channels); !s.ok()) {
    palette.clear();
    return s;
  }
  for (uint8_t index : indices) {
    if (index >= entries) return Status(Error::PixelOutsidePalette, "pixel outside the palette");
  }
  return {};
}

Result<std::vector<uint8_t>> encode_png_frame(const PngFrame& frame, PngEffort effort) {
  std::vector<uint8_t> out;
  const std::size_t pixels = static_cast<std::size_t>(std::max(frame.width, 0)) * std::max(frame.height, 0);
  if (!frame.numbers.empty()) {
    if (Status s = encode_png_palette(frame.width, frame.height, frame.palette, frame.numbers, effort, out);
        !s.ok())
      return s;
    return out;
  }
  if (frame.rgba.size() != pixels) return Status(Error::BadPicture, "the pixels are not width x height");
  std::vector<uint8_t> rgb(pixels * 3);
  for (std::size_t p = 0; p < pixels; ++p) std::memcpy(&rgb[3 * p], &frame.rgba[p], 3);
  if (Status s = encode_png_rgb(frame.width, frame.height, rgb, effort, out); !s.ok()) return s;
  return out;
}

Result<std::vector<uint8_t>> encode_png(const Indexed& picture) {
  const std::array<Rgb, kColours> plte = screen_palette(picture.palette);
  std::vector<uint8_t> numbers(picture.pixels.size());
  for (std::size_t p = 0; p < numbers.size(); ++p) numbers[p] = picture.pixels[p] & 15;
  std::vector<uint8_t> out;
  if (Status s = encode_png_palette(kWidth, kHeight, plte, numbers, PngEffort::Fast, out); !s.ok()) return s;
  return out;
}

Result<std::vector<uint8_t>> encode_png(const RgbImage& image) {
  std::vector<uint8_t> out;
  if (Status s = encode_png_rgb(image.width, image.height, image.rgb, PngEffort::Fast, out); !s.ok())
    return s;
  return out;
}

Result<DecodedPng> decode_png(std::span<const uint8_t> file) {
  PngReader png;
  if (Status s = png.open(file); !s.ok()) return s;
  DecodedPng out;
  out.is_indexed = png.has_palette() && !png.has_transparency() && png.width() == kWidth &&
                   png.height() == kHeight && png.palette_entries() <= kColours;
  if (out.is_indexed) {
    std::vector<Rgb> plte;
    if (Status s = png.read_palette(plte, out.indexed.pixels); !s.ok()) return s;
    out.indexed.palette.fill(0);
    for (std::size_t c = 0; c < plte.size(); ++c) {
      for (int i = 0; i < 3; ++i) out.indexed.palette[3 * c + i] = to_dac(plte[c][i]);
    }
    return out;
  }
  if (uint64_t(png.width()) * uint64_t(png.height()) > kMaxInputPixels)
    return too_many_pixels(static_cast<uint64_t>(png.width()), static_cast<uint64_t>(png.height()));
  out.image.width = png.width();
  out.image.height = png.height();
  if (Status s = png.read_rgb({0, 0, 0}, out.image.rgb); !s.ok()) return s;
  return out;
}

}  // namespace qim::formats
