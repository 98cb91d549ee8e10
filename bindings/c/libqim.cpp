// libqim's C interface (qim.h) over the pure codec and the formats (formats_adapter.h). Every entry point
// catches whatever C++ throws below it, so nothing but a qim_status crosses the boundary; there is no
// state outside the caller's buffers, so any number of threads may call at once.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bindings/c/formats_adapter.h"
#include "bindings/c/qim.h"
#include "lib/codec/qim_codec.h"
#include "pc/hw/dac.h"

namespace {

using qim::bindings::Outcome;
using qim::bindings::Picture;

// The buffer sizes promised in qim.h are plain numbers that C callers compile in, so the build
// stops here if the picture size or the codec's palette length drifts away from them.
static_assert(QIM_PIXELS == 640 * 480 && QIM_PALETTE_BYTES == qim::codec::kPaletteBytes);
// qim_encode compares the caller's capacity with this macro alone and then copies without a
// further check, so the macro has to equal the codec's own upper bound.
static_assert(QIM_MAX_ENCODED_BYTES == qim::codec::kLargestEncodedFileBytes);

// Fills the caller's error struct if there is one and hands the code back, so a caller can report
// and return in one expression. A message longer than 255 bytes is cut to 255 to leave room for
// the terminator; an empty one, as on success, leaves an empty string.
qim_status report(qim_error* error, qim_status code, const std::string& message) {
  if (error != nullptr) {
    error->code = code;
    const std::size_t n = std::min(message.size(), sizeof error->message - 1);
    std::memcpy(error->message, message.data(), n);
    error->message[n] = '\0';
  }
  return code;
}

qim_status report(qim_error* error, const Outcome& outcome) {
  return report(error, outcome.code, outcome.message);
}

// Runs `body` (which returns an Outcome) with every C++ failure turned into a status.
template <typename Body>
qim_status guarded(qim_error* error, Body&& body) {
  try {
    // The body's Outcome selects the overload above. Each lambda must return Outcome on every
    // path, which is why the successful ones end in Outcome{} and not in a bare {}, from which no
    // return type can be deduced.
    return report(error, body());
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to stay ahead of the next one
    // or running out of memory would be reported as an internal error.
    return report(error, QIM_ERROR_NO_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return report(error, QIM_ERROR_INTERNAL, e.what());
  } catch (...) {
    return report(error, QIM_ERROR_INTERNAL, "unexpected failure");
  }
}

Outcome argument(std::string what) {
  return {QIM_ERROR_ARGUMENT, std::move(what)};
}

// The caller's picture, checked: colour numbers 0..15, palette values 0..63.
Outcome take_picture(const uint8_t* indices, const uint8_t* palette, Picture& out) {
  // The checks run from cheap to costly: pointers, then 48 palette bytes, then the 307200 pixels.
  // Only the first fault found is reported, and `out` is not touched until they have passed.
  if (indices == nullptr || palette == nullptr) return argument("no indices or no palette given (NULL)");
  for (std::size_t i = 0; i < QIM_PALETTE_BYTES; ++i) {
    if (palette[i] > 63) {
      // std::to_string takes the uint8_t promoted to int, so the message shows the number and not
      // a character.
      return argument("palette value " + std::to_string(i) + " is " + std::to_string(palette[i]) +
                      " (6-bit values are 0 to 63)");
    }
  }
  const uint8_t* past = indices + QIM_PIXELS;
  const uint8_t* bad = std::find_if(indices, past, [](uint8_t v) { return v > 15; });
  if (bad != past) {
    // Turns the offset back into column and row: offset 1283 gives 1283 % 640 = 3 and 1283 / 640 =
    // 2, reported as pixel 3,2.
    const long at = static_cast<long>(bad - indices);
    return argument("pixel " + std::to_string(at % QIM_WIDTH) + "," + std::to_string(at / QIM_WIDTH) +
                    " has colour " + std::to_string(*bad) + " (colours are 0 to 15)");
  }
  std::copy_n(palette, QIM_PALETTE_BYTES, out.palette.begin());
  // Writes into storage that Picture already has: its vector is created with QIM_PIXELS elements,
  // so `out` must still have that size.
  std::copy_n(indices, QIM_PIXELS, out.indices.begin());
  return {};
}

// The caller's buffers must hold QIM_PIXELS and QIM_PALETTE_BYTES bytes; no length is passed that
// could be checked. The entry points call this only after success, so a failed call leaves both
// buffers as they were.
void give_picture(const Picture& picture, uint8_t* indices, uint8_t* palette) {
  std::copy(picture.indices.begin(), picture.indices.end(), indices);
  std::copy(picture.palette.begin(), picture.palette.end(), palette);
}

// Expands the 16 colours to RGBA once, then copies four ready bytes per pixel, which spares
// converting the channels 307200 times.
void give_rgba(const Picture& picture, uint8_t* rgba) {
  uint8_t colour[QIM_COLOURS][4];
  for (int c = 0; c < QIM_COLOURS; ++c) {
    // Palette entries lie as consecutive triples, so colour 5 takes its red, green and blue from
    // bytes 15, 16 and 17.
    for (int k = 0; k < 3; ++k) colour[c][k] = qim::pc::dac_to_8bit(picture.palette[3 * c + k] & 0x3F);
    colour[c][3] = 255;
  }
  // The mask keeps the lookup inside the 16-entry table whatever the index byte holds.
  for (std::size_t i = 0; i < QIM_PIXELS; ++i) std::memcpy(rgba + 4 * i, colour[picture.indices[i] & 15], 4);
}

// Only a view: the caller's memory must stay valid and unchanged for as long as the span is in
// use.
std::span<const uint8_t> bytes(const uint8_t* data, std::size_t size) {
  return {data, size};
}

// NULL with size 0 is accepted as an empty input and passed on, so decode_qim decides what an
// empty file means. NULL with a length is refused before anything could read through it.
Outcome decode(const uint8_t* data, std::size_t size, Picture& out) {
  if (data == nullptr && size > 0) return argument("no data given (NULL)");
  return qim::bindings::decode_qim(bytes(data, size), out);
}

// Reads and decodes a QIM file for both qim_read_file variants. The path is put in front of
// decoding errors only, because decode_qim sees bare bytes while read_file's messages name the
// path already.
Outcome read(const char* path, Picture& out) {
  if (path == nullptr) return argument("no path given (NULL)");
  std::vector<uint8_t> file;
  if (Outcome o = qim::bindings::read_file(path, false, file); !o.ok()) return o;
  Outcome o = qim::bindings::decode_qim(file, out);
  if (!o.ok()) o.message = std::string(path) + ": " + o.message;
  return o;
}

Outcome convert_options(const qim_convert_options* given, qim_convert_options& out) {
  // A value-initialised struct is all zero, which stands for exact geometry, dithering on and a
  // black border. The options are copied, so the caller's struct is not changed.
  out = given != nullptr ? *given : qim_convert_options{};
  // A C caller can store any integer in the enum, so the value is compared with the three known
  // ones before the conversion relies on it.
  if (out.geometry != QIM_GEOMETRY_EXACT && out.geometry != QIM_GEOMETRY_FIT &&
      out.geometry != QIM_GEOMETRY_FILL)
    return argument("unknown geometry " + std::to_string(static_cast<int>(out.geometry)));
  return {};
}

}  // namespace

extern "C" {

const char* qim_version(void) {
  return QIM_LIBRARY_VERSION;
}

const char* qim_status_name(qim_status status) {
  // There is no default case, so a compiler that checks switches over enums can point out a status
  // added to qim.h but not named here.
  switch (status) {
    case QIM_OK:
      return "ok";
    case QIM_ERROR_ARGUMENT:
      return "argument";
    case QIM_ERROR_TRUNCATED:
      return "truncated";
    case QIM_ERROR_NOT_QIM:
      return "not-qim";
    case QIM_ERROR_FORMAT:
      return "format";
    case QIM_ERROR_TOO_LARGE:
      return "too-large";
    case QIM_ERROR_IO:
      return "io";
    case QIM_ERROR_NO_MEMORY:
      return "no-memory";
    case QIM_ERROR_BUFFER_TOO_SMALL:
      return "buffer-too-small";
    case QIM_ERROR_INTERNAL:
      return "internal";
  }
  // Reached for a number outside the enum, which a C caller may pass.
  return "unknown";
}

qim_status qim_decode(const uint8_t* data, size_t size, uint8_t* indices, uint8_t* palette,
                      qim_error* error) {
  return guarded(error, [&] {
    if (indices == nullptr || palette == nullptr) return argument("no indices or no palette buffer (NULL)");
    // Decoding goes into a local picture first, so the caller's buffers change only on success.
    // Its index vector is on the heap, and as it is created inside guarded, a failed allocation
    // comes back as QIM_ERROR_NO_MEMORY.
    Picture picture;
    Outcome o = decode(data, size, picture);
    if (o.ok()) give_picture(picture, indices, palette);
    return o;
  });
}

qim_status qim_decode_rgba(const uint8_t* data, size_t size, uint8_t* rgba, qim_error* error) {
  return guarded(error, [&] {
    if (rgba == nullptr) return argument("no RGBA buffer (NULL)");
    Picture picture;
    Outcome o = decode(data, size, picture);
    if (o.ok()) give_rgba(picture, rgba);
    return o;
  });
}

qim_status qim_read_file(const char* path, uint8_t* indices, uint8_t* palette, qim_error* error) {
  return guarded(error, [&] {
    if (indices == nullptr || palette == nullptr) return argument("no indices or no palette buffer (NULL)");
    Picture picture;
    Outcome o = read(path, picture);
    if (o.ok()) give_picture(picture, indices, palette);
    return o;
  });
}

qim_status qim_read_file_rgba(const char* path, uint8_t* rgba, qim_error* error) {
  return guarded(error, [&] {
    if (rgba == nullptr) return argument("no RGBA buffer (NULL)");
    Picture picture;
    Outcome o = read(path, picture);
    if (o.ok()) give_rgba(picture, rgba);
    return o;
  });
}

void qim_palette_to_rgb8(const uint8_t* palette, uint8_t* rgb8) {
  // With no status to return, a NULL on either side makes the call do nothing. Each byte is read
  // before the same position is written, so both pointers may name one buffer.
  if (palette == nullptr || rgb8 == nullptr) return;
  for (std::size_t i = 0; i < QIM_PALETTE_BYTES; ++i) rgb8[i] = qim::pc::dac_to_8bit(palette[i] & 0x3F);
}

void qim_palette_from_rgb8(const uint8_t* rgb8, uint8_t* palette) {
  if (palette == nullptr || rgb8 == nullptr) return;
  for (std::size_t i = 0; i < QIM_PALETTE_BYTES; ++i) palette[i] = qim::pc::to_dac(rgb8[i]);
}

qim_status qim_inspect(const uint8_t* data, size_t size, qim_info* info, qim_error* error) {
  return guarded(error, [&] {
    if (info == nullptr) return argument("no info struct (NULL)");
    if (data == nullptr && size > 0) return argument("no data given (NULL)");
    // inspect returns nothing, so damaged or foreign bytes still give QIM_OK; what is wrong with
    // them is told in `info`.
    qim::bindings::inspect(bytes(data, size), *info);
    return Outcome{};
  });
}

qim_status qim_inspect_file(const char* path, qim_info* info, qim_error* error) {
  return guarded(error, [&] {
    if (info == nullptr) return argument("no info struct (NULL)");
    if (path == nullptr) return argument("no path given (NULL)");
    std::vector<uint8_t> file;
    Outcome o = qim::bindings::read_file(path, false, file);
    // A file longer than any QIM file is still described: by its first bytes, as `qim info` does.
    if (o.code == QIM_ERROR_TOO_LARGE) {
      *info = qim_info{};
      // Drops the path and the two characters after it from read_file's message: with "a.qim" the
      // summary starts at character 7. This needs a too-large message to begin with the path, a
      // colon and a space, so the two wordings must change together. In this case the other fields
      // of `info` stay zero.
      const std::size_t n = std::min(o.message.size() - std::strlen(path) - 2, sizeof info->summary - 1);
      std::memcpy(info->summary, o.message.data() + std::strlen(path) + 2, n);
      info->summary[n] = '\0';
      return Outcome{};
    }
    // On other read failures `info` is left untouched and only the status and message tell what
    // happened.
    if (o.ok()) qim::bindings::inspect(file, *info);
    return o;
  });
}

qim_status qim_encode(const uint8_t* indices, const uint8_t* palette, uint8_t* out, size_t capacity,
                      size_t* written, qim_error* error) {
  return guarded(error, [&] {
    if (out == nullptr || written == nullptr) return argument("no output buffer or no length (NULL)");
    *written = 0;
    Picture picture;
    if (Outcome o = take_picture(indices, palette, picture); !o.ok()) return o;
    // Capacity is measured against the largest possible file and not this picture's length, so
    // whether a buffer is big enough does not depend on the picture. A bad picture is reported
    // ahead of a small buffer.
    if (capacity < QIM_MAX_ENCODED_BYTES) {
      return Outcome{QIM_ERROR_BUFFER_TOO_SMALL, "the output buffer holds " + std::to_string(capacity) +
                                                     " bytes, fewer than QIM_MAX_ENCODED_BYTES"};
    }
    const std::vector<uint8_t> file = qim::bindings::encode_qim(picture);
    std::copy(file.begin(), file.end(), out);
    *written = file.size();
    return Outcome{};
  });
}

qim_status qim_write_file(const char* path, const uint8_t* indices, const uint8_t* palette,
                          qim_error* error) {
  return guarded(error, [&] {
    if (path == nullptr) return argument("no path given (NULL)");
    Picture picture;
    if (Outcome o = take_picture(indices, palette, picture); !o.ok()) return o;
    // The encoded vector is a temporary that lives until the full expression ends, so the span
    // write_file receives stays valid throughout the call.
    return qim::bindings::write_file(path, qim::bindings::encode_qim(picture));
  });
}

qim_status qim_export(const uint8_t* indices, const uint8_t* palette, qim_format format, uint8_t** out,
                      size_t* size, qim_error* error) {
  return guarded(error, [&] {
    if (out == nullptr || size == nullptr) return argument("no output pointer or no size (NULL)");
    *out = nullptr;
    *size = 0;
    if (format != QIM_FORMAT_QIM && format != QIM_FORMAT_PNG && format != QIM_FORMAT_PPM &&
        format != QIM_FORMAT_PCX)
      return argument("unknown format " + std::to_string(static_cast<int>(format)));
    Picture picture;
    if (Outcome o = take_picture(indices, palette, picture); !o.ok()) return o;
    const std::vector<uint8_t> file = qim::bindings::encode_other(picture, format);
    // An empty result is the encoder's only sign of failure. Returning here also means malloc
    // below is asked for at least one byte, so a null result from it does mean that memory ran
    // out.
    if (file.empty()) return Outcome{QIM_ERROR_INTERNAL, "cannot encode the picture"};
    // The block must come from malloc because qim_free releases it with free. Nothing between here
    // and handing it over can throw, so it cannot leak.
    auto* memory = static_cast<uint8_t*>(std::malloc(file.size()));
    if (memory == nullptr) return Outcome{QIM_ERROR_NO_MEMORY, "out of memory"};
    std::copy(file.begin(), file.end(), memory);
    *out = memory;
    *size = file.size();
    return Outcome{};
  });
}

// Takes the pointer qim_export gave out; NULL is allowed, as free ignores it.
void qim_free(void* memory) {
  std::free(memory);
}

qim_status qim_from_rgb(const uint8_t* rgb, int width, int height, size_t stride,
                        const qim_convert_options* options, uint8_t* indices, uint8_t* palette,
                        qim_error* error) {
  return guarded(error, [&] {
    if (rgb == nullptr || indices == nullptr || palette == nullptr)
      return argument("no picture or no output (NULL)");
    // The tool's bound on any input picture, checked before anything is allocated.
    if (width <= 0 || height <= 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > (uint64_t{1} << 26))
      return argument("bad picture size " + std::to_string(width) + "x" + std::to_string(height));
    // The casts are sound because width and height are known to be positive by now. A width of 640
    // gives rows of 1920 bytes, and a stride of 0 is then read as exactly that.
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    if (stride == 0) stride = row;
    if (stride < row) return argument("stride " + std::to_string(stride) + " is below width * 3");
    qim_convert_options o;
    if (Outcome c = convert_options(options, o); !c.ok()) return c;
    // from_rgb takes rows without gaps, so any padding is dropped here. With width 3 and stride
    // 12, each row copies 9 bytes and skips 3; after the last row no padding is read, so the
    // caller need not supply it.
    std::vector<uint8_t> packed(row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
      std::memcpy(packed.data() + row * static_cast<std::size_t>(y),
                  rgb + stride * static_cast<std::size_t>(y), row);
    Picture picture;
    Outcome r = qim::bindings::from_rgb(width, height, std::move(packed), o, picture);
    if (r.ok()) give_picture(picture, indices, palette);
    return r;
  });
}

qim_status qim_import(const uint8_t* data, size_t size, const char* name, const qim_convert_options* options,
                      uint8_t* indices, uint8_t* palette, qim_error* error) {
  return guarded(error, [&] {
    if (indices == nullptr || palette == nullptr) return argument("no indices or no palette buffer (NULL)");
    if (data == nullptr && size > 0) return argument("no data given (NULL)");
    qim_convert_options o;
    if (Outcome c = convert_options(options, o); !c.ok()) return c;
    Picture picture;
    Outcome r = qim::bindings::import(bytes(data, size), name != nullptr ? name : "input", o, picture);
    if (r.ok()) give_picture(picture, indices, palette);
    return r;
  });
}

qim_status qim_import_file(const char* path, const qim_convert_options* options, uint8_t* indices,
                           uint8_t* palette, qim_error* error) {
  return guarded(error, [&] {
    if (path == nullptr) return argument("no path given (NULL)");
    if (indices == nullptr || palette == nullptr) return argument("no indices or no palette buffer (NULL)");
    qim_convert_options o;
    if (Outcome c = convert_options(options, o); !c.ok()) return c;
    std::vector<uint8_t> file;
    // `true` admits the other picture kinds as well as QIM. A failure is returned as it is, since
    // its message already carries the path.
    if (Outcome r = qim::bindings::read_file(path, true, file); !r.ok()) return r;
    const std::string name = path;
    // import is given only the last path component as the name: "pics/a.png" has its slash at 4,
    // so the name is "a.png". The full path goes in front of the message below if the conversion
    // fails.
    const std::size_t slash = name.find_last_of('/');
    Picture picture;
    Outcome r =
        qim::bindings::import(file, slash == std::string::npos ? name : name.substr(slash + 1), o, picture);
    if (!r.ok()) {
      r.message = name + ": " + r.message;
      return r;
    }
    give_picture(picture, indices, palette);
    return r;
  });
}

}  // extern "C"
