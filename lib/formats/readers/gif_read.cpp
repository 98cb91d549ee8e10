// GIF on giflib: the first picture of the file, on its logical screen.
//
// giflib reports errors as codes (no jumps), read here record by record rather than slurped whole, so
// that nothing of a later frame is ever decoded or allocated: the screen descriptor, then extensions
// (a graphics control block before the picture names its transparent colour) until the first image
// descriptor, whose lines are read one by one (interlaced files in their four passes).
//
// The picture is placed on the logical screen at its offset, as a browser shows the first frame; what
// it does not cover, and its transparent colour, is transparent. A screen too small for the picture
// grows to hold it. An index past the colour table is black.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "lib/formats/readers/image_read.h"
#include "lib/formats/readers/reader_util.h"

namespace qim::readers {

namespace {

using detail::fail;

struct Source {
  std::span<const uint8_t> file;
  std::size_t at = 0;
};

int read_bytes(GifFileType* gif, GifByteType* out, int count) {
  Source* s = static_cast<Source*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(count < 0 ? 0 : count, s->file.size() - s->at);
  std::memcpy(out, s->file.data() + s->at, n);
  s->at += n;
  return static_cast<int>(n);
}

struct CloseGif {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

ReadResult gif_error(int code) {
  const char* text = GifErrorString(code);
  const Error error = code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON ? Error::Truncated
                      : code == D_GIF_ERR_NOT_ENOUGH_MEM                              ? Error::TooLarge
                                                                                      : Error::Corrupt;
  return fail(error, text != nullptr ? text : "giflib error " + std::to_string(code));
}

}  // namespace

ReadResult read_gif(std::span<const uint8_t> file, const Limits& limits) {
  Source source{file, 0};
  int code = 0;
  std::unique_ptr<GifFileType, CloseGif> gif(DGifOpen(&source, read_bytes, &code));
  if (!gif) return gif_error(code);
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_error(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return fail(Error::Corrupt, "the file holds no picture");
    if (type == EXTENSION_RECORD_TYPE) {
      int ext_code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &ext_code, &ext) == GIF_ERROR) return gif_error(gif->Error);
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext != nullptr)
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return gif_error(gif->Error);
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error(gif->Error);
    break;
  }

  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (map == nullptr) return fail(Error::Corrupt, "the picture has no colour table");
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
    return fail(Error::Corrupt, "a picture of " + std::to_string(frame.Width) + "x" +
                                    std::to_string(frame.Height) + " at " + std::to_string(frame.Left) + "," +
                                    std::to_string(frame.Top));
  const int64_t width = std::max<int64_t>(gif->SWidth, int64_t{frame.Left} + frame.Width);
  const int64_t height = std::max<int64_t>(gif->SHeight, int64_t{frame.Top} + frame.Height);
  if (ReadResult r = detail::check_size(width, height, 4, limits.max_decoded_bytes); !r.ok()) return r;

  ReadResult result;
  Image& image = result.image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.has_alpha = true;
  image.pixels.assign(std::size_t(width) * height * 4, 0);
  std::vector<GifPixelType> line(frame.Width);
  auto put_line = [&](int y) {
    uint8_t* out = image.pixels.data() + (std::size_t(frame.Top + y) * width + frame.Left) * 4;
    for (int x = 0; x < frame.Width; ++x, out += 4) {
      const int index = line[x];
      if (index == transparent) continue;
      if (index < map->ColorCount) {
        const GifColorType& c = map->Colors[index];
        out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue;
      } else {
        out[0] = out[1] = out[2] = 0;
      }
      out[3] = 255;
    }
  };
  if (frame.Interlace) {
    constexpr int kStart[4] = {0, 4, 2, 1};
    constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < frame.Height; y += kStep[pass]) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return gif_error(gif->Error);
        put_line(y);
      }
    }
  } else {
    for (int y = 0; y < frame.Height; ++y) {
      if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return gif_error(gif->Error);
      put_line(y);
    }
  }
  detail::drop_opaque_alpha(image);
  return result;
}

}  // namespace qim::readers
