#include "host/qim_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qim::host {

namespace {

constexpr std::size_t kRowBytes = kWidth / 8;

uint16_t word_at(std::span<const uint8_t> file, std::size_t at) {
  return static_cast<uint16_t>(file[at] | (file[at + 1] << 8));
}

std::string number(uint64_t v) {
  return std::to_string(v);
}

}  // namespace

Indexed to_indexed(const codec::Picture& picture) {
  Indexed out;
  out.palette = picture.palette;
  std::array<std::array<uint8_t, codec::kPlaneBytes>, codec::kPlanes> bytes;
  for (std::size_t p = 0; p < codec::kPlanes; ++p) codec::plane_to_bytes(picture.planes[p], bytes[p]);
  uint8_t* px = out.pixels.data();
  for (std::size_t k = 0; k < codec::kPlaneBytes; ++k) {
    const unsigned b0 = bytes[0][k], b1 = bytes[1][k], b2 = bytes[2][k], b3 = bytes[3][k];
    for (int bit = 7; bit >= 0; --bit) {
      *px++ = static_cast<uint8_t>(((b0 >> bit) & 1) | (((b1 >> bit) & 1) << 1) | (((b2 >> bit) & 1) << 2) |
                                   (((b3 >> bit) & 1) << 3));
    }
  }
  return out;
}

codec::Picture to_picture(const Indexed& picture) {
  codec::Picture out;
  out.palette = picture.palette;
  std::array<std::array<uint8_t, codec::kPlaneBytes>, codec::kPlanes> bytes;
  const uint8_t* px = picture.pixels.data();
  for (std::size_t k = 0; k < codec::kPlaneBytes; ++k) {
    unsigned b[4] = {0, 0, 0, 0};
    for (int bit = 7; bit >= 0; --bit) {
      const unsigned c = *px++;
      for (int p = 0; p < 4; ++p) b[p] |= ((c >> p) & 1u) << bit;
    }
    for (int p = 0; p < 4; ++p) bytes[p][k] = static_cast<uint8_t>(b[p]);
  }
  for (std::size_t p = 0; p < codec::kPlanes; ++p) codec::plane_from_bytes(bytes[p], out.planes[p]);
  return out;
}

std::vector<uint8_t> to_rgb(const Indexed& picture) {
  std::array<std::array<uint8_t, 3>, kColours> colour{};
  for (int c = 0; c < kColours; ++c) {
    for (int k = 0; k < 3; ++k) colour[c][k] = dac_to_8bit(picture.palette[3 * c + k] & 0x3F);
  }
  std::vector<uint8_t> rgb(kPixels * 3);
  for (std::size_t i = 0; i < kPixels; ++i)
    std::memcpy(&rgb[3 * i], colour[picture.pixels[i] & 15].data(), 3);
  return rgb;
}

// ---- QIM files -------------------------------------------------------------------------------------

Inspection inspect(std::span<const uint8_t> file) {
  Inspection in;
  in.size = file.size();
  codec::Picture scratch;
  in.decode = codec::decode_file(file, scratch);
  std::copy_n(file.begin(), std::min(file.size(), codec::kPaletteBytes), in.palette.begin());
  // The records walked word by word, by the reader's rule, for the figures the codec does not keep.
  std::size_t at = codec::kPaletteBytes;
  for (std::size_t p = 0; p < codec::kPlanes && at + 2 <= file.size(); ++p) {
    RecordStats r;
    r.offset = at;
    while (at + 2 <= file.size()) {
      const uint16_t w = word_at(file, at);
      at += 2;
      ++r.words;
      if (w == codec::kEndOfPlane) {
        r.complete = true;
        break;
      }
      if (w == codec::kZeroRun || w == codec::kOnesRun) {
        if (at + 2 > file.size()) break;
        const uint16_t n = word_at(file, at);
        at += 2;
        ++r.words;
        r.words_given += n;
        if (w == codec::kZeroRun) {
          ++r.zero_runs;
          r.zero_run_words += n;
        } else {
          ++r.ones_runs;
          r.ones_run_words += n;
        }
      } else {
        ++r.literals;
        ++r.words_given;
      }
    }
    in.records.push_back(r);
    if (!r.complete) break;
  }
  if (in.decode.ok()) in.trailing_bytes = file.size() - in.decode.bytes_consumed;
  in.other_kind = other_kind(file);
  return in;
}

std::vector<std::string> Inspection::problems() const {
  std::vector<std::string> out;
  if (!other_kind.empty()) return {other_kind};
  if (decode.error == codec::Error::kTruncatedPalette) {
    out.push_back(size == 0 ? "empty" : "truncated palette");
  } else if (!decode.ok()) {
    out.push_back("truncated plane " + number(static_cast<uint64_t>(decode.planes_complete)));
  }
  for (std::size_t p = 0; p < records.size(); ++p) {
    if (records[p].words_given > codec::kPlaneWords) {
      out.push_back("plane " + number(p) + " record overflows by " +
                    number(records[p].words_given - codec::kPlaneWords) + " words");
    }
  }
  if (trailing_bytes > 0)
    out.push_back(number(trailing_bytes) + (trailing_bytes == 1 ? " trailing byte" : " trailing bytes"));
  return out;
}

std::string info_line(std::string_view name, const Inspection& in) {
  std::string line = std::string(name) + ": " + number(in.size) + " bytes, ";
  const std::vector<std::string> problems = in.problems();
  if (problems.empty()) return line + "complete";
  for (std::size_t i = 0; i < problems.size(); ++i) line += (i > 0 ? ", " : "") + problems[i];
  return line;
}

std::string info_details(const Inspection& in) {
  std::string out = "  palette     6-bit        8-bit\n";
  char buf[160];
  for (int c = 0; c < kColours; ++c) {
    const uint8_t* v = &in.palette[3 * c];
    std::snprintf(buf, sizeof buf, "  %2d      %2u %2u %2u  %3u %3u %3u\n", c, v[0], v[1], v[2],
                  dac_to_8bit(v[0] & 0x3F), dac_to_8bit(v[1] & 0x3F), dac_to_8bit(v[2] & 0x3F));
    out += buf;
  }
  for (std::size_t p = 0; p < in.records.size(); ++p) {
    const RecordStats& r = in.records[p];
    std::snprintf(buf, sizeof buf,
                  "  plane %zu at %zu: %zu words, %zu literals, %zu zero runs (%llu words), %zu ones runs "
                  "(%llu words), %llu words given%s\n",
                  p, r.offset, r.words, r.literals, r.zero_runs,
                  static_cast<unsigned long long>(r.zero_run_words), r.ones_runs,
                  static_cast<unsigned long long>(r.ones_run_words),
                  static_cast<unsigned long long>(r.words_given), r.complete ? "" : ", no end marker");
    out += buf;
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string info_json(std::string_view name, const Inspection& in, bool verbose) {
  std::string out = "{\"file\": " + json_string(name) + ", \"bytes\": " + number(in.size) +
                    ", \"complete\": " + (in.clean() ? "true" : "false") +
                    ", \"planes_complete\": " + number(static_cast<uint64_t>(in.decode.planes_complete)) +
                    ", \"trailing_bytes\": " + number(in.trailing_bytes) + ", \"problems\": [";
  const std::vector<std::string> problems = in.problems();
  for (std::size_t i = 0; i < problems.size(); ++i) out += (i > 0 ? ", " : "") + json_string(problems[i]);
  out += "]";
  if (verbose) {
    out += ", \"palette\": [";
    for (int c = 0; c < kColours; ++c) {
      const uint8_t* v = &in.palette[3 * c];
      out += std::string(c > 0 ? ", " : "") + "[" + number(v[0]) + ", " + number(v[1]) + ", " + number(v[2]) +
             "]";
    }
    out += "], \"palette_8bit\": [";
    for (int c = 0; c < kColours; ++c) {
      const uint8_t* v = &in.palette[3 * c];
      out += std::string(c > 0 ? ", " : "") + "[" + number(dac_to_8bit(v[0] & 0x3F)) + ", " +
             number(dac_to_8bit(v[1] & 0x3F)) + ", " + number(dac_to_8bit(v[2] & 0x3F)) + "]";
    }
    out += "], \"planes\": [";
    for (std::size_t p = 0; p < in.records.size(); ++p) {
      const RecordStats& r = in.records[p];
      out += std::string(p > 0 ? ", " : "") + "{\"offset\": " + number(r.offset) +
             ", \"words\": " + number(r.words) + ", \"literals\": " + number(r.literals) +
             ", \"zero_runs\": " + number(r.zero_runs) + ", \"zero_run_words\": " + number(r.zero_run_words) +
             ", \"ones_runs\": " + number(r.ones_runs) + ", \"ones_run_words\": " + number(r.ones_run_words) +
             ", \"words_given\": " + number(r.words_given) +
             ", \"complete\": " + (r.complete ? "true" : "false") + "}";
    }
    out += "]";
  }
  return out + "}";
}

std::string other_kind(std::span<const uint8_t> file) {
  const std::size_t palette = std::min(file.size(), codec::kPaletteBytes);
  if (std::all_of(file.begin(), file.begin() + static_cast<long>(palette), [](uint8_t b) { return b < 64; }))
    return {};
  const auto starts = [&file](std::string_view magic) {
    return file.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), file.begin(),
                      [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
  };
  const char* kind = nullptr;
  const char* command = nullptr;
  if (starts("\x89PNG\r\n\x1a\n")) {
    kind = "a PNG picture", command = "frompng";
  } else if (starts("GIF87a") || starts("GIF89a")) {
    kind = "a GIF picture";
  } else if (has_signature(Format::pcx, file)) {
    kind = "a PCX picture", command = "frompcx";
  } else if (starts("BM")) {
    kind = "a BMP picture";
  } else if (has_signature(Format::pnm, file)) {
    kind = "a netpbm picture", command = "fromppm";
  } else {
    return {};
  }
  return std::string("is ") + kind + ", not QIM" +
         (command != nullptr ? std::string(": use qim ") + command
                             : std::string(" (qim reads PNG, PPM and PCX)"));
}

std::string decode_qim(std::span<const uint8_t> file, Indexed& out) {
  if (std::string kind = other_kind(file); !kind.empty()) return kind;
  codec::Picture picture;
  const codec::FileDecodeResult r = codec::decode_file(file, picture);
  if (r.error == codec::Error::kTruncatedPalette) return file.empty() ? "empty file" : "truncated palette";
  if (!r.ok()) return "truncated plane " + number(static_cast<uint64_t>(r.planes_complete));
  out = to_indexed(picture);
  return {};
}

// ---- PCX files -------------------------------------------------------------------------------------

PcxToQim pcx_to_qim(std::span<const uint8_t> pcx, std::string_view name) {
  PcxToQim out;
  const pcx::HeaderCheck check = pcx::check_header(pcx);
  if (!check.ok()) {
    out.error = check.for_file(name);
    return out;
  }
  const pcx::Picture drawn = pcx::decode(pcx);
  codec::Picture picture;
  picture.palette = drawn.palette;
  for (int p = 0; p < pcx::kPlaneCount; ++p) pcx::plane_words(drawn.plane(p), picture.planes[p]);
  out.qim = codec::encode_file(picture).bytes;
  return out;
}

std::vector<uint8_t> encode_pcx(const Indexed& picture) {
  std::vector<uint8_t> out(pcx::kHeaderBytes, 0);
  auto put_word = [&](std::size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  out[0] = pcx::kManufacturer;
  out[1] = 5;  // version 3.0 and later: the header palette is used
  out[2] = pcx::kRunLengthEncoding;
  out[3] = 1;  // bits per pixel and plane
  put_word(8, kWidth - 1);
  put_word(10, kHeight - 1);
  put_word(12, 96);
  put_word(14, 96);
  for (std::size_t i = 0; i < pcx::kPaletteBytes; ++i)
    out[pcx::kPaletteOffset + i] = dac_to_8bit(picture.palette[i] & 0x3F);
  out[65] = pcx::kPlaneCount;
  put_word(66, pcx::kLineBytes);
  put_word(68, 1);  // colour palette
  const codec::Picture planes = to_picture(picture);
  std::array<std::array<uint8_t, codec::kPlaneBytes>, codec::kPlanes> bytes;
  for (std::size_t p = 0; p < codec::kPlanes; ++p) codec::plane_to_bytes(planes.planes[p], bytes[p]);
  out.reserve(out.size() + 4 * codec::kPlaneBytes / 2);
  // Runs stay inside a plane line, as other readers expect; a byte of 0xC0 and up is always written as
  // a run, also when single: many readers take 0xC0 for a run of nothing.
  for (int row = 0; row < kHeight; ++row) {
    for (std::size_t p = 0; p < codec::kPlanes; ++p) {
      const uint8_t* line = &bytes[p][row * kRowBytes];
      std::size_t i = 0;
      while (i < kRowBytes) {
        std::size_t n = 1;
        while (i + n < kRowBytes && n < 63 && line[i + n] == line[i]) ++n;
        if (n > 1 || line[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | n));
        out.push_back(line[i]);
        i += n;
      }
    }
  }
  return out;
}

// ---- netpbm ----------------------------------------------------------------------------------------

std::vector<uint8_t> encode_ppm(const Indexed& picture) {
  static constexpr char kHeader[] = "P6\n640 480\n255\n";
  std::vector<uint8_t> out(kHeader, kHeader + sizeof kHeader - 1);
  const std::vector<uint8_t> rgb = to_rgb(picture);
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

namespace {

struct PnmReader {
  std::span<const uint8_t> bytes;
  std::size_t at = 0;

  void skip_space() {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r' ||
                 bytes[at] == '\v' || bytes[at] == '\f') {
        ++at;
      } else {
        return;
      }
    }
  }
  // A decimal number after white space; false when there is none or it exceeds `max`.
  bool number(uint32_t& v, uint32_t max) {
    skip_space();
    if (at >= bytes.size() || bytes[at] < '0' || bytes[at] > '9') return false;
    uint64_t n = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
      n = n * 10 + (bytes[at++] - '0');
      if (n > max) return false;
    }
    v = static_cast<uint32_t>(n);
    return true;
  }
  // One plain PBM bit: the digits need no separator.
  bool bit(uint32_t& v) {
    skip_space();
    if (at >= bytes.size() || (bytes[at] != '0' && bytes[at] != '1')) return false;
    v = bytes[at++] - '0';
    return true;
  }
};

}  // namespace

std::string too_many_pixels(uint64_t width, uint64_t height) {
  return "picture too large (" + number(width) + "x" + number(height) + ", over " + number(kMaxInputPixels) +
         " pixels)";
}

std::string decode_pnm(std::span<const uint8_t> file, RgbImage& out) {
  if (file.size() < 2 || file[0] != 'P' || file[1] < '1' || file[1] > '6')
    return "not a PPM, PGM or PBM file";
  const int kind = file[1] - '0';
  const bool bitmap = kind == 1 || kind == 4, grey = kind == 2 || kind == 5, raw = kind >= 4;
  PnmReader r{file, 2};
  uint32_t width = 0, height = 0, maxval = 1;
  if (!r.number(width, 1u << 30) || !r.number(height, 1u << 30) || (!bitmap && !r.number(maxval, 65535))) {
    return "bad netpbm header";
  }
  if (width == 0 || height == 0 || maxval == 0) return "bad netpbm header";
  if (uint64_t{width} * height > kMaxInputPixels) return too_many_pixels(width, height);
  const int channels = bitmap || grey ? 1 : 3;
  const bool wide = maxval > 255;
  if (raw) {
    if (r.at >= file.size()) return "truncated picture data";
    ++r.at;  // the single white-space byte before raw data
    const std::size_t row_bytes = bitmap ? (width + 7) / 8 : std::size_t{width} * channels * (wide ? 2 : 1);
    if ((file.size() - r.at) / row_bytes < height) return "truncated picture data";
  } else if (file.size() - std::min(file.size(), r.at) < uint64_t{width} * height * channels) {
    return "truncated picture data";  // a plain sample takes one character at least
  }
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.rgb.assign(std::size_t{width} * height * 3, 0);
  auto scale = [&](uint32_t v) -> uint8_t {
    if (v > maxval) v = maxval;
    return static_cast<uint8_t>(maxval == 255 ? v : (v * 255 + maxval / 2) / maxval);
  };
  std::size_t o = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v[3] = {0, 0, 0};
      for (int c = 0; c < channels; ++c) {
        if (bitmap && raw) {
          v[c] = (file[r.at + y * ((width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
        } else if (bitmap) {
          if (!r.bit(v[c])) return "truncated picture data";
        } else if (raw && wide) {
          v[c] = static_cast<uint32_t>(file[r.at] << 8 | file[r.at + 1]);
          r.at += 2;
        } else if (raw) {
          v[c] = file[r.at++];
        } else if (!r.number(v[c], 1u << 30)) {
          return "truncated picture data";
        }
      }
      if (bitmap) {
        const uint8_t g = v[0] ? 0 : 255;  // PBM: 1 is black
        out.rgb[o] = out.rgb[o + 1] = out.rgb[o + 2] = g;
      } else if (grey) {
        out.rgb[o] = out.rgb[o + 1] = out.rgb[o + 2] = scale(v[0]);
      } else {
        for (int c = 0; c < 3; ++c) out.rgb[o + c] = scale(v[c]);
      }
      o += 3;
    }
  }
  return {};
}

// ---- the bounds of inputs ---------------------------------------------------------------------------

namespace {

uint32_t be32(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint32_t le16(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8;
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The header's picture, its bytes (beyond the head) bounded by the pixels that could ever be decoded.
std::size_t capped(uint64_t bytes) {
  return static_cast<std::size_t>(std::min<uint64_t>(bytes, kMaxInputBytes));
}

}  // namespace

bool has_signature(Format format, std::span<const uint8_t> head) {
  switch (format) {
    case Format::qim:
      return true;
    case Format::png:
      return head.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, head.begin());
    case Format::pnm:
      return head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6';
    case Format::pcx:
      return head.size() >= 128 && head[0] == 0x0A && head[1] <= 5 && head[2] <= 1;
  }
  return false;
}

const char* format_name(Format format) {
  switch (format) {
    case Format::qim:
      return "QIM";
    case Format::png:
      return "PNG";
    case Format::pnm:
      return "PPM, PGM or PBM";
    case Format::pcx:
      return "PCX";
  }
  return "";
}

std::string header_refusal(Format format, std::span<const uint8_t> head) {
  if (!has_signature(format, head)) return {};
  switch (format) {
    case Format::png:
      // The IHDR is the first chunk: width, height, bit depth, colour type.
      if (head.size() >= 33 && uint64_t{be32(head, 16)} * be32(head, 20) > kMaxInputPixels)
        return too_many_pixels(be32(head, 16), be32(head, 20));
      return {};
    case Format::pnm: {
      PnmReader r{head, 2};
      uint32_t width = 0, height = 0;
      if (r.number(width, 1u << 30) && r.number(height, 1u << 30) &&
          uint64_t{width} * height > kMaxInputPixels)
        return too_many_pixels(width, height);
      return {};
    }
    case Format::pcx: {
      const pcx::HeaderCheck check = pcx::check_header(head);
      return check.ok() ? std::string() : check.message;
    }
    case Format::qim:
      break;
  }
  return {};
}

std::size_t largest_input(Format format, std::span<const uint8_t> head) {
  if (format == Format::qim) return kMaxQimFile;
  if (!has_signature(format, head)) return kHeaderBytes;
  if (!header_refusal(format, head).empty()) return 0;
  switch (format) {
    case Format::png: {
      if (head.size() < 33) return kHeaderBytes;
      const uint64_t width = be32(head, 16), height = be32(head, 20), depth = head[24];
      const uint64_t channels = head[25] == 2 ? 3 : head[25] == 4 ? 2 : head[25] == 6 ? 4 : 1;
      const uint64_t rows = height * ((width * channels * depth + 7) / 8 + 1);
      // Stored deflate blocks: 5 bytes a block of at most 65535.
      return capped(rows + rows / 65535 * 5 + kOtherChunkBytes);
    }
    case Format::pnm: {
      PnmReader r{head, 2};
      const int kind = head[1] - '0';
      const bool bitmap = kind == 1 || kind == 4, grey = kind == 2 || kind == 5, raw = kind >= 4;
      uint32_t width = 0, height = 0, maxval = 1;
      if (!r.number(width, 1u << 30) || !r.number(height, 1u << 30) || (!bitmap && !r.number(maxval, 65535)))
        return capped(kOtherChunkBytes);  // the decoder says what is wrong with the header
      const uint64_t samples = uint64_t{width} * height * (bitmap || grey ? 1 : 3);
      const uint64_t data = !raw     ? samples * 12
                            : bitmap ? uint64_t{(width + 7) / 8} * height
                                     : samples * (maxval > 255 ? 2 : 1);
      return capped(r.at + data + kOtherChunkBytes);
    }
    case Format::pcx: {
      const uint64_t rows = uint64_t{le16(head, 10)} - le16(head, 6) + 1;
      const uint64_t lines = uint64_t{le16(head, 66)} * head[65] * (rows & 0xFFFF);
      return capped(128 + 2 * lines + 769);
    }
    case Format::qim:
      break;
  }
  return kMaxQimFile;
}

// ---- from RGB to QIM -------------------------------------------------------------------------------

bool indexed_exactly(const RgbImage& image, Indexed& out) {
  if (image.width != kWidth || image.height != kHeight) return false;
  std::array<uint32_t, kColours> seen{};
  int count = 0;
  uint32_t last = 0xFFFFFFFF;
  uint8_t last_index = 0;
  for (std::size_t i = 0; i < kPixels; ++i) {
    const uint8_t* p = &image.rgb[3 * i];
    const uint32_t key = static_cast<uint32_t>(to_dac(p[0]) << 12 | to_dac(p[1]) << 6 | to_dac(p[2]));
    if (key != last) {
      int c = 0;
      while (c < count && seen[c] != key) ++c;
      if (c == count) {
        if (count == kColours) return false;
        seen[count++] = key;
      }
      last = key;
      last_index = static_cast<uint8_t>(c);
    }
    out.pixels[i] = last_index;
  }
  out.palette.fill(0);
  for (int c = 0; c < count; ++c) {
    out.palette[3 * c] = static_cast<uint8_t>(seen[c] >> 12);
    out.palette[3 * c + 1] = static_cast<uint8_t>((seen[c] >> 6) & 0x3F);
    out.palette[3 * c + 2] = static_cast<uint8_t>(seen[c] & 0x3F);
  }
  return true;
}

namespace {

bool has_marker_word(const codec::Picture& planes) {
  for (const codec::Plane& plane : planes.planes) {
    for (uint16_t w : plane) {
      if (codec::is_marker(w)) return true;
    }
  }
  return false;
}

Indexed renumbered(const Indexed& picture, const std::array<uint8_t, kColours>& to) {
  Indexed out;
  for (int c = 0; c < kColours; ++c) std::copy_n(&picture.palette[3 * c], 3, &out.palette[3 * to[c]]);
  for (std::size_t i = 0; i < kPixels; ++i) out.pixels[i] = to[picture.pixels[i] & 15];
  return out;
}

}  // namespace

bool avoid_marker_words(Indexed& picture) {
  if (!has_marker_word(to_picture(picture))) return true;
  std::array<uint8_t, kColours> to{};
  for (int k = 1; k < kColours; ++k) {
    for (int c = 0; c < kColours; ++c) to[c] = static_cast<uint8_t>(c ^ k);
    Indexed candidate = renumbered(picture, to);
    if (!has_marker_word(to_picture(candidate))) {
      picture = std::move(candidate);
      return true;
    }
  }
  uint32_t seed = 1;
  for (int attempt = 0; attempt < 256; ++attempt) {
    for (int c = 0; c < kColours; ++c) to[c] = static_cast<uint8_t>(c);
    for (int c = kColours - 1; c > 0; --c) {
      seed = seed * 1103515245u + 12345u;
      std::swap(to[c], to[(seed >> 16) % static_cast<uint32_t>(c + 1)]);
    }
    Indexed candidate = renumbered(picture, to);
    if (!has_marker_word(to_picture(candidate))) {
      picture = std::move(candidate);
      return true;
    }
  }
  return false;
}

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

}  // namespace qim::host
