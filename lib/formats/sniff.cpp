#include "lib/formats/sniff.h"

#include <algorithm>
#include <string_view>

#include "lib/formats/netpbm.h"
#include "lib/formats/picture.h"
#include "lib/pcx/pcx_decode.h"

namespace qim::formats {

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

Status header_refusal(Format format, std::span<const uint8_t> head) {
  if (!has_signature(format, head)) return {};
  switch (format) {
    case Format::png:
      // The IHDR is the first chunk: width, height, bit depth, colour type.
      if (head.size() >= 33 && uint64_t{be32(head, 16)} * be32(head, 20) > kMaxInputPixels)
        return too_many_pixels(be32(head, 16), be32(head, 20));
      return {};
    case Format::pnm: {
      Result<PnmHeader> header = read_pnm_header(head);
      if (header.status().error() == Error::kTooManyPixels) return header.status();
      return {};
    }
    case Format::pcx: {
      const pcx::HeaderCheck check = pcx::check_header(head);
      return check.ok() ? Status() : Status(Error::kUnsupportedKind, check.message);
    }
    case Format::qim:
      break;
  }
  return {};
}

std::size_t largest_input(Format format, std::span<const uint8_t> head) {
  if (format == Format::qim) return kMaxQimFile;
  if (!has_signature(format, head)) return kHeaderBytes;
  if (!header_refusal(format, head).ok()) return 0;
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
      const Result<PnmHeader> header = read_pnm_header(head);
      if (!header.ok()) return capped(kOtherChunkBytes);  // the decoder says what is wrong with the header
      const PnmHeader& h = header.value();
      const uint64_t samples = uint64_t{h.width} * h.height * static_cast<uint64_t>(h.channels());
      const uint64_t data = !h.raw()     ? samples * 12
                            : h.bitmap() ? uint64_t{(h.width + 7) / 8} * h.height
                                         : samples * (h.maxval > 255 ? 2 : 1);
      return capped(h.samples_at + data + kOtherChunkBytes);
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

}  // namespace qim::formats
