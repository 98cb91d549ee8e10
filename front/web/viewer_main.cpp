// The QIM viewer page's program: the formats library (the conversions of `qim topng` and `qim
// frompng`) for the page's script, with no machine. The page hands bytes in and takes
// the results from the last call.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "lib/formats/pcx_file.h"
#include "lib/formats/picture.h"
#include "lib/formats/qim_file.h"

namespace {

std::string g_error;
std::vector<uint8_t> g_out;

int decode_to_rgba(std::span<const uint8_t> qim_file) {
  const qim::formats::Result<qim::formats::Indexed> picture = qim::formats::decode_qim(qim_file);
  if (!picture.ok()) {
    g_error = picture.status().message();
    return 1;
  }
  g_error.clear();
  const std::vector<uint8_t> rgb = qim::formats::to_rgb(picture.value());
  g_out.assign(qim::formats::kPixels * 4, 0xFF);
  for (size_t i = 0; i < qim::formats::kPixels; ++i) std::memcpy(&g_out[4 * i], &rgb[3 * i], 3);
  return 0;
}

}  // namespace

extern "C" {

// A QIM file as 640x480 RGBA, the palette as the screen shows it; 0 on success, else see qim_error().
EMSCRIPTEN_KEEPALIVE int qim_decode(const uint8_t* file, size_t size) {
  return decode_to_rgba({file, size});
}

// A PCX file as PCX2QIM takes it (`name` for its messages), as the QIM file it would make shows it.
EMSCRIPTEN_KEEPALIVE int qim_decode_pcx(const uint8_t* file, size_t size, const char* name) {
  const qim::formats::Result<std::vector<uint8_t>> made = qim::formats::pcx_to_qim({file, size}, name);
  if (!made.ok()) {
    g_error = made.status().message();
    return 1;
  }
  return decode_to_rgba(made.value());
}

// A 640x480 RGBA picture of at most 16 opaque colours as a QIM file, as `qim frompng` makes it: a
// palette PNG (its PLTE given, `entries` colours, no transparency) keeps its colour numbers, which the
// browser's decoding loses and the colours give back (the first entry of a colour that is listed twice).
EMSCRIPTEN_KEEPALIVE int qim_encode(const uint8_t* rgba, int width, int height, const uint8_t* plte,
                                    int entries) {
  const size_t pixels = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < pixels; ++i) {
    if (rgba[4 * i + 3] != 0xFF) {
      g_error = "the picture has transparent pixels; a QIM picture has none";
      return 1;
    }
  }
  qim::formats::Indexed picture;
  if (entries > 0 && entries <= qim::formats::kColours && width == qim::formats::kWidth &&
      height == qim::formats::kHeight) {
    for (int c = 0; c < entries; ++c) {
      for (int k = 0; k < 3; ++k) picture.palette[3 * c + k] = qim::formats::to_dac(plte[3 * c + k]);
    }
    for (size_t i = 0; i < pixels; ++i) {
      int c = 0;
      while (c < entries && std::memcmp(&plte[3 * c], &rgba[4 * i], 3) != 0) ++c;
      if (c == entries) {
        g_error = "a pixel of a colour that the PNG's palette does not have";
        return 1;
      }
      picture.pixels[i] = static_cast<uint8_t>(c);
    }
  } else {
    qim::formats::RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) std::memcpy(&image.rgb[3 * i], &rgba[4 * i], 3);
    if (!qim::formats::indexed_exactly(image, picture)) {
      g_error = "not a 640x480 picture of at most 16 colours (" + std::to_string(width) + "x" +
                std::to_string(height) + ")";
      return 1;
    }
  }
  g_out = qim::formats::encode_qim(picture);
  return 0;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* qim_result() {
  return g_out.data();
}
EMSCRIPTEN_KEEPALIVE size_t qim_result_size() {
  return g_out.size();
}
EMSCRIPTEN_KEEPALIVE const char* qim_error() {
  return g_error.c_str();
}
}
