#include "hostio/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace qim::hostio {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// libpng's words for a file that ends too soon, in the user's.
std::string reason(const png_image& image) {
  const std::string_view message = image.message;
  if (message == "read beyond end of data") return "truncated PNG file";
  return std::string(message);
}

Status encode(png_image& image, const void* pixels, const void* colormap, PngEffort effort,
              std::vector<uint8_t>& out) {
  image.version = PNG_IMAGE_VERSION;
  // Palette pictures compress best unfiltered, and the fast flag writes every row so at zlib level 3;
  // zlib spends most of a conversion's time.
  if (effort == PngEffort::fast) image.flags |= PNG_IMAGE_FLAG_FAST;
  // One pass into room for the largest file the picture can make: asking libpng for the size first
  // would encode it twice.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  out.resize(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap)) {
    png_image_free(&image);
    out.clear();
    return Status::error(StatusCode::internal, image.message);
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
    return Status::error(StatusCode::internal, "the pixels are not width x height");
  png_image image{};
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  return encode(image, rgb.data(), nullptr, effort, out);
}

Status encode_png_palette(int width, int height, std::span<const Rgb> palette,
                          std::span<const uint8_t> indices, PngEffort effort, std::vector<uint8_t>& out) {
  if (width <= 0 || height <= 0 || indices.size() != std::size_t{1} * width * height)
    return Status::error(StatusCode::internal, "the pixels are not width x height");
  if (palette.empty() || palette.size() > 256)
    return Status::error(StatusCode::internal, "a palette has 1 to 256 entries");
  for (uint8_t index : indices) {
    if (index >= palette.size()) return Status::error(StatusCode::internal, "pixel outside the palette");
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
  const int level = effort == PngEffort::fast ? 2 : Z_BEST_COMPRESSION;
  uLongf packed = ::compressBound(static_cast<uLong>(rows.size()));
  std::vector<uint8_t> data(4 + packed);
  std::memcpy(data.data(), "IDAT", 4);
  if (::compress2(data.data() + 4, &packed, rows.data(), static_cast<uLong>(rows.size()), level) != Z_OK)
    return Status::error(StatusCode::internal, "zlib could not compress the picture");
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

struct PngReader::Image {
  png_image image{};
  bool open{false};

  ~Image() {
    if (open) png_image_free(&image);
  }
};

PngReader::PngReader() : image_(std::make_unique<Image>()) {}
PngReader::~PngReader() = default;

Status PngReader::open(std::span<const uint8_t> file) {
  image_ = std::make_unique<Image>();
  if (file.size() < sizeof kSignature || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0)
    return Status::error(StatusCode::format, "not a PNG file");
  png_image& image = image_->image;
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    const std::string why = reason(image);
    png_image_free(&image);
    return Status::error(StatusCode::format, why);
  }
  image_->open = true;
  // deflate gives at most 1032 bytes for one it reads: rows that need more than that of the file's
  // image data cannot be in it, and are refused before the pixels are given room.
  if (row_bytes(file) > (image_data_bytes(file) + 16) * 1032)
    return Status::error(StatusCode::format, "truncated PNG file (" + std::to_string(image.width) + "x" +
                                                 std::to_string(image.height) + " in " +
                                                 std::to_string(file.size()) + " bytes)");
  return {};
}

int PngReader::width() const {
  return static_cast<int>(image_->image.width);
}
int PngReader::height() const {
  return static_cast<int>(image_->image.height);
}
bool PngReader::has_palette() const {
  return (image_->image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
}
bool PngReader::has_transparency() const {
  return (image_->image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
}
int PngReader::palette_entries() const {
  return has_palette() ? static_cast<int>(image_->image.colormap_entries) : 0;
}

Status PngReader::read_rgb(Rgb background, std::vector<uint8_t>& rgb) {
  if (!image_->open) return Status::error(StatusCode::internal, "no PNG file is open");
  png_image& image = image_->image;
  image.format = PNG_FORMAT_RGB;
  rgb.assign(PNG_IMAGE_SIZE(image), 0);
  const png_color colour{background[0], background[1], background[2]};
  // libpng frees the image's memory whatever the outcome.
  image_->open = false;
  if (!png_image_finish_read(&image, &colour, rgb.data(), 0, nullptr)) {
    rgb.clear();
    return Status::error(StatusCode::format, reason(image));
  }
  return {};
}

Status PngReader::read_palette(std::vector<Rgb>& palette, std::vector<uint8_t>& indices) {
  if (!image_->open) return Status::error(StatusCode::internal, "no PNG file is open");
  if (!has_palette() || has_transparency())
    return Status::error(StatusCode::internal, "not a palette file without transparency");
  png_image& image = image_->image;
  const int entries = palette_entries();
  image.format = PNG_FORMAT_RGB_COLORMAP;
  indices.assign(PNG_IMAGE_SIZE(image), 0);
  palette.assign(PNG_IMAGE_COLORMAP_SIZE(image) / 3, Rgb{});
  image_->open = false;
  if (!png_image_finish_read(&image, nullptr, indices.data(), 0, palette.data())) {
    indices.clear();
    palette.clear();
    return Status::error(StatusCode::format, reason(image));
  }
  palette.resize(static_cast<std::size_t>(entries));
  for (uint8_t index : indices) {
    if (index >= entries) return Status::error(StatusCode::format, "pixel outside the palette");
  }
  return {};
}

}  // namespace qim::hostio
