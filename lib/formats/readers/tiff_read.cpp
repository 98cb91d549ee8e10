// TIFF on libtiff: the first directory, through its RGBA interface, which takes every photometric
// interpretation and compression the library knows (bilevel and grey of any depth, palette, RGB,
// YCbCr, CMYK, CIE Lab; none, LZW, Deflate, PackBits, JPEG, CCITT ...), strips or tiles.
//
// The file is opened on memory with TIFFClientOpenExt: reading, seeking and mapping procedures over the
// caller's bytes, nothing written. Errors and warnings go to handlers given in the open options, which
// belong to this one open (no global handler is set, nothing reaches stderr); the first error's text
// becomes the typed error's detail. libtiff's own limit on one allocation is set to the caller's limit,
// so that no strip or tile buffer outgrows it either.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/formats/readers/image_read.h"
#include "lib/formats/readers/reader_util.h"

namespace qim::readers {

namespace {

using detail::fail;

struct Source {
  std::span<const uint8_t> file;
  uint64_t at = 0;
  std::string first_error;
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t count) {
  Source* s = static_cast<Source*>(handle);
  if (count <= 0 || s->at >= s->file.size()) return 0;
  const std::size_t n = std::min<uint64_t>(static_cast<uint64_t>(count), s->file.size() - s->at);
  std::memcpy(out, s->file.data() + s->at, n);
  s->at += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) {
  return 0;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  Source* s = static_cast<Source*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = s->at;
  if (whence == SEEK_END) base = s->file.size();
  // A seek past the end is allowed, as on a file; reads there find nothing.
  s->at = base + offset;
  return s->at;
}

int close_proc(thandle_t) {
  return 0;
}

toff_t size_proc(thandle_t handle) {
  return static_cast<Source*>(handle)->file.size();
}

int map_proc(thandle_t handle, void** base, toff_t* size) {
  Source* s = static_cast<Source*>(handle);
  *base = const_cast<uint8_t*>(s->file.data());
  *size = s->file.size();
  return 1;
}

void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  Source* s = static_cast<Source*>(user_data);
  if (s->first_error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    s->first_error = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
  }
  return 1;  // handled: libtiff prints nothing
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct CloseTiff {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct FreeOptions {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// libtiff says "Read error", "Cannot read ..." or "... past end ..." for a file cut short.
Error classify(const std::string& text) {
  for (const char* cue : {"end of file", "Read error", "Cannot read", "Can not read", "past end", "EOF",
                          "truncated", "Truncated"})
    if (text.find(cue) != std::string::npos) return Error::Truncated;
  return Error::Corrupt;
}

}  // namespace

ReadResult read_tiff(std::span<const uint8_t> file, const Limits& limits) {
  Source source{file, 0, {}};
  std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
  if (!options) return fail(Error::TooLarge, "no memory for the TIFF reader");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limits.max_decoded_bytes));
  std::unique_ptr<TIFF, CloseTiff> tif(TIFFClientOpenExt("memory", "r", &source, read_proc, write_proc,
                                                         seek_proc, close_proc, size_proc, map_proc,
                                                         unmap_proc, options.get()));
  if (!tif) {
    const std::string text = source.first_error.empty() ? "not a TIFF file" : source.first_error;
    return fail(file.size() < 8 ? Error::Truncated : classify(text), text);
  }
  uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  // The RGBA raster is 4 bytes a pixel whatever the output keeps.
  if (ReadResult r = detail::check_size(width, height, 4, limits.max_decoded_bytes); !r.ok()) return r;
  char why[1024] = "";
  if (!TIFFRGBAImageOK(tif.get(), why)) return fail(Error::Unsupported, why);
  TIFFRGBAImage rgba;
  std::memset(&rgba, 0, sizeof rgba);
  if (!TIFFRGBAImageBegin(&rgba, tif.get(), 1, why)) return fail(Error::Unsupported, why);
  rgba.req_orientation = ORIENTATION_TOPLEFT;
  std::vector<uint32_t> raster(std::size_t(width) * height);
  const int got = TIFFRGBAImageGet(&rgba, raster.data(), width, height);
  const bool alpha = rgba.alpha != 0;
  TIFFRGBAImageEnd(&rgba);
  if (!got || !source.first_error.empty()) {
    const std::string text = source.first_error.empty() ? "cannot decode the picture" : source.first_error;
    return fail(classify(text), text);
  }

  ReadResult result;
  Image& image = result.image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.has_alpha = alpha;
  image.pixels.resize(raster.size() * image.channels());
  uint8_t* out = image.pixels.data();
  for (const uint32_t p : raster) {
    const uint8_t a = static_cast<uint8_t>(TIFFGetA(p));
    uint8_t rgb[3] = {static_cast<uint8_t>(TIFFGetR(p)), static_cast<uint8_t>(TIFFGetG(p)),
                      static_cast<uint8_t>(TIFFGetB(p))};
    // The raster's colours are premultiplied whenever there is alpha (libtiff premultiplies
    // unassociated alpha itself); the picture's are not.
    if (alpha && a != 0 && a != 255) {
      for (uint8_t& c : rgb) c = static_cast<uint8_t>(std::min(255u, (c * 255u + a / 2) / a));
    }
    std::memcpy(out, rgb, 3);
    if (alpha) out[3] = a;
    out += image.channels();
  }
  detail::drop_opaque_alpha(image);
  return result;
}

}  // namespace qim::readers
