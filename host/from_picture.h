// The options of the from-commands, the picture they make of an RGB one (as it is, or scaled and
// quantised as the options ask), and their conversions of each kind of input, which `qim from` picks
// among by the file's contents.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/pictures.h"
#include "hostio/status.h"

namespace qim::host {

// The conversions' options and --fit, --fill, --quantize, --colors, --border, --no-dither.
std::vector<const Option*> from_picture_options();

// A 640x480 picture of more colours is told of the option it needs, --quantize: --fit and --fill
// would only place it at its own size. Empty on success, else the message.
std::string to_qim_picture(const RgbImage& image, const Options& o, Indexed& out);

// What the from-commands say of colours and sizes.
extern const char kFromNote[];

// One input's bytes to a QIM file, each the way of its kind. A palette PNG keeps its colour numbers
// (unless they make a marker word); other pictures go through to_qim_picture.
hostio::Status png_to_qim(std::span<const uint8_t> in, std::vector<uint8_t>& out, const Options& o);
hostio::Status pnm_to_qim(std::span<const uint8_t> in, std::vector<uint8_t>& out, const Options& o);
// A 640x480 four-plane PCX file exactly as PCX2QIM converts it (the options change nothing); any other
// PCX file the reader takes as an RGB picture; what it does not take is refused in PCX2QIM's words,
// led by `name`.
hostio::Status pcx_to_qim(const std::string& name, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                          const Options& o);
// JPEG, GIF, BMP, TIFF or WebP (lib/formats/readers), transparency composed onto the --border colour.
hostio::Status read_to_qim(std::span<const uint8_t> in, std::vector<uint8_t>& out, const Options& o);
// Any of them, told by the first bytes.
hostio::Status picture_to_qim(const std::string& name, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                              const Options& o);

// What is said of a file of no kind `qim from` reads.
extern const char kNoKnownKind[];

}  // namespace qim::host
