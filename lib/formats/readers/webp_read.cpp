// WebP on libwebp: lossy and lossless, with or without alpha; of an animation, the first frame on its
// canvas (libwebpdemux's animation decoder composes it as a player would).
//
// libwebp returns status codes (no jumps, no output). The header's size is checked before libwebp is
// asked to decode: a still picture is decoded straight into our pixels (external memory), an animation
// into the decoder's own canvas of width x height x 4 bytes, which the limit covers too.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "lib/formats/readers/image_read.h"
#include "lib/formats/readers/reader_util.h"

namespace qim::readers {

namespace {

using detail::fail;

ReadResult webp_error(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return fail(Error::Truncated, "not enough data");
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return fail(Error::Unsupported, "a feature libwebp does not read");
    case VP8_STATUS_OUT_OF_MEMORY:
      return fail(Error::TooLarge, "out of memory");
    case VP8_STATUS_INVALID_PARAM:
      return fail(Error::Corrupt, "invalid parameter");
    case VP8_STATUS_BITSTREAM_ERROR:
      return fail(Error::Corrupt, "bitstream error");
    default:
      return fail(Error::Corrupt, "libwebp status " + std::to_string(static_cast<int>(status)));
  }
}

struct DeleteAnimDecoder {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

ReadResult first_frame(std::span<const uint8_t> file) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return fail(Error::Unsupported, "libwebp's demuxer is too old");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{file.data(), file.size()};
  std::unique_ptr<WebPAnimDecoder, DeleteAnimDecoder> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return fail(Error::Corrupt, "the animation cannot be opened");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info))
    return fail(Error::Corrupt, "the animation has no header");
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr)
    return fail(Error::Corrupt, "the animation's first frame cannot be decoded");
  ReadResult result;
  Image& image = result.image;
  image.width = static_cast<int>(info.canvas_width);
  image.height = static_cast<int>(info.canvas_height);
  image.has_alpha = true;
  image.pixels.assign(canvas, canvas + std::size_t(image.width) * image.height * 4);
  detail::drop_opaque_alpha(image);
  return result;
}

}  // namespace

ReadResult read_webp(std::span<const uint8_t> file, const Limits& limits) {
  WebPBitstreamFeatures features;
  if (VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features); status != VP8_STATUS_OK)
    return webp_error(status);
  const int bytes = features.has_alpha || features.has_animation ? 4 : 3;
  if (ReadResult r = detail::check_size(features.width, features.height, bytes, limits.max_decoded_bytes);
      !r.ok())
    return r;
  if (features.has_animation) return first_frame(file);

  ReadResult result;
  Image& image = result.image;
  image.width = features.width;
  image.height = features.height;
  image.has_alpha = features.has_alpha != 0;
  image.pixels.resize(std::size_t(image.width) * image.height * bytes);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail(Error::Unsupported, "libwebp's decoder is too old");
  config.options.use_threads = 0;
  config.output.colorspace = image.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = image.width * bytes;
  config.output.u.RGBA.size = image.pixels.size();
  const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
  WebPFreeDecBuffer(&config.output);  // external memory: frees nothing of ours
  if (status != VP8_STATUS_OK) return webp_error(status);
  detail::drop_opaque_alpha(image);
  return result;
}

}  // namespace qim::readers
