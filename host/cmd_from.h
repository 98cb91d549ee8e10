// qim from FILE...: pictures of every format the readers take, told by their contents (never their
// names), to QIM, with frompng's --fit, --fill and --quantize.
//
// Two kinds keep their own exact paths: a PNG (a palette PNG keeps its colour numbers) and a 640x480
// four-plane PCX (converted exactly as PCX2QIM does); netpbm files go to the PNM decoder. Everything
// else goes through lib/formats/readers and then the same scaling and quantising as frompng.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "host/qim_core.h"

namespace qim::host {

enum class FromPath { kPng, kPnm, kPcxScreen, kReaders };

// Which path the file takes, by its first bytes (and for PCX its header).
FromPath from_path(std::span<const uint8_t> file);

// The bytes decoded pixels may take for `qim from`: four a pixel (a reader's RGBA) of the tool's most
// pixels.
inline constexpr uint64_t kFromMaxDecodedBytes = kMaxInputPixels * 4;

// The picture as RGB for to_indexed: read by its reader, transparency composed onto `background`.
// "" on success, else the line for the user (the format's name, then the reader's words).
std::string decode_any(std::span<const uint8_t> file, std::array<uint8_t, 3> background, RgbImage& out);

}  // namespace qim::host
