// The one place where libqim reaches the file formats of the `qim` tool: inspection, the decoding
// policy, the PNG, PPM and PCX writers and readers, quantising and the marker-word renumbering. Everything
// else in bindings/ sees only these plain types, so that the formats can move under this file without
// the C interface noticing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bindings/c/qim.h"

namespace qim::bindings {

struct Outcome {
  qim_status code = QIM_OK;
  std::string message;

  bool ok() const { return code == QIM_OK; }
};

struct Picture {
  std::array<uint8_t, QIM_PALETTE_BYTES> palette{};                 // 6-bit
  std::vector<uint8_t> indices = std::vector<uint8_t>(QIM_PIXELS);  // 0..15
};

// A QIM file's picture: refused when cut short or of another kind, as `qim topng` refuses it.
Outcome decode_qim(std::span<const uint8_t> file, Picture& out);

// What `qim info` says of the bytes, into `info` (zeroed first).
void inspect(std::span<const uint8_t> file, qim_info& info);

// The bytes of a QIM file for the picture, renumbered first if a plane word would equal a marker.
std::vector<uint8_t> encode_qim(const Picture& picture);
// PNG, PPM or PCX as `qim topng`, `toppm`, `topcx` write them; empty if the encoder failed.
std::vector<uint8_t> encode_other(const Picture& picture, qim_format format);

// 8-bit RGB to a QIM picture by the options (`qim frompng`'s rules after the PNG is decoded).
Outcome from_rgb(int width, int height, std::vector<uint8_t> rgb, const qim_convert_options& options,
                 Picture& out);
// A PNG, netpbm, PCX or QIM file to a QIM picture, as the `qim` command for its kind converts it.
Outcome import(std::span<const uint8_t> file, const std::string& name, const qim_convert_options& options,
               Picture& out);

// A whole file, up to the most bytes a file of its kind may hold: `any_picture` reads any of the kinds
// `import` takes, else a QIM file. The message names the path.
Outcome read_file(const std::string& path, bool any_picture, std::vector<uint8_t>& out);
Outcome write_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace qim::bindings
