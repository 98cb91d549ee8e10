/*
 * Adapts the host and formats libraries to the C binding: pictures go in and out as a palette with
 * indices, and errors come back as an Outcome holding a qim_status and a message. Input passes
 * through import, which picks a decoder from the first bytes; RGB pictures are then quantised by
 * from_rgb, while indexed PNG, PCX and QIM files keep their own colours. Output takes the reverse
 * route through to_host and one of the encoders. The functions share no state, and the decoding
 * ones fill the output picture only on success.
 */
#include "bindings/c/formats_adapter.h"

#include <algorithm>
#include <cstring>

#include "host/input_files.h"
#include "host/qim_quantize.h"
#include "hostio/files.h"
#include "lib/formats/netpbm.h"
#include "lib/formats/pcx_file.h"
#include "lib/formats/png_file.h"
#include "lib/formats/qim_file.h"
#include "lib/formats/sniff.h"

namespace qim::bindings {

namespace {

Outcome failure(qim_status code, std::string message) {
  return {code, std::move(message)};
}

// Exists folds into the I/O code, so only the message tells it apart. The return after the switch
// answers for a value outside the enumerators.
qim_status status_of(hostio::StatusCode code) {
  switch (code) {
    case hostio::StatusCode::Ok:
      return QIM_OK;
    case hostio::StatusCode::Usage:
      return QIM_ERROR_ARGUMENT;
    case hostio::StatusCode::Io:
    case hostio::StatusCode::Exists:
      return QIM_ERROR_IO;
    case hostio::StatusCode::Format:
      return QIM_ERROR_FORMAT;
    case hostio::StatusCode::TooLarge:
      return QIM_ERROR_TOO_LARGE;
    case hostio::StatusCode::Internal:
      return QIM_ERROR_INTERNAL;
  }
  return QIM_ERROR_INTERNAL;
}

// The groups separate who is at fault: BadPicture and WrongCall blame the arguments, Library is
// internal, and the last four all mean the file's contents cannot be used.
qim_status status_of(formats::Error error) {
  switch (error) {
    case formats::Error::None:
      return QIM_OK;
    case formats::Error::OtherFormat:
      return QIM_ERROR_NOT_QIM;
    case formats::Error::Truncated:
      return QIM_ERROR_TRUNCATED;
    case formats::Error::TooManyPixels:
      return QIM_ERROR_TOO_LARGE;
    case formats::Error::BadPicture:
    case formats::Error::WrongCall:
      return QIM_ERROR_ARGUMENT;
    case formats::Error::Library:
      return QIM_ERROR_INTERNAL;
    case formats::Error::BadHeader:
    case formats::Error::UnsupportedKind:
    case formats::Error::Corrupt:
    case formats::Error::PixelOutsidePalette:
      return QIM_ERROR_FORMAT;
  }
  return QIM_ERROR_INTERNAL;
}

Outcome from_status(const formats::Status& s) {
  return s.ok() ? Outcome{} : failure(status_of(s.error()), s.message());
}

// The bytes of a writer that cannot fail on a picture the library has checked; empty where it did.
std::vector<uint8_t> bytes_of(formats::Result<std::vector<uint8_t>> r) {
  return r.ok() ? std::move(r.value()) : std::vector<uint8_t>{};
}

// The copy takes its length from picture.indices, which must therefore hold no more entries than a
// new host::Indexed has pixels.
host::Indexed to_host(const Picture& picture) {
  host::Indexed out;
  out.palette = picture.palette;
  std::copy(picture.indices.begin(), picture.indices.end(), out.pixels.begin());
  return out;
}

void from_host(const host::Indexed& picture, Picture& out) {
  out.palette = picture.palette;
  out.indices.assign(picture.pixels.begin(), picture.pixels.end());
}

host::QuantizeOptions quantizing(const qim_convert_options& o, int width, int height) {
  host::QuantizeOptions q;
  // A geometry value other than FIT or FILL counts as Exact.
  q.geometry = o.geometry == QIM_GEOMETRY_FIT    ? host::Geometry::Fit
               : o.geometry == QIM_GEOMETRY_FILL ? host::Geometry::Fill
                                                 : host::Geometry::Exact;
  q.border = {o.border[0], o.border[1], o.border[2]};
  q.dither = o.no_dither == 0;
  // --quantize: a 640x480 picture is quantised as it stands (placing it at its own size changes nothing).
  if (o.quantize != 0 && q.geometry == host::Geometry::Exact && width == host::kWidth &&
      height == host::kHeight)
    q.geometry = host::Geometry::Fill;
  return q;
}

// A picture the way the tool's decoders give it, as the tool then writes it: renumbered if need be.
Outcome finish(host::Indexed picture, Picture& out) {
  // Renumbering has to come before from_host, which copies the pixels out; a change made
  // afterwards would not reach the result.
  host::avoid_marker_words(picture);
  from_host(picture, out);
  return {};
}

// The kind of picture the first bytes say; QIM when none.
formats::Format kind_of(std::span<const uint8_t> head) {
  // QIM has no signature test here. Unrecognised bytes fall through to it, and decode_qim then
  // decides whether they are a foreign file or a short one.
  for (formats::Format f : {formats::Format::Png, formats::Format::Pnm, formats::Format::Pcx})
    if (formats::has_signature(f, head)) return f;
  return formats::Format::Qim;
}

// Given to the reader as a callback, because the largest size accepted depends on the format that
// the head shows.
std::size_t any_picture_bound(std::span<const uint8_t> head) {
  return formats::largest_input(kind_of(head), head);
}

}  // namespace

Outcome decode_qim(std::span<const uint8_t> file, Picture& out) {
  formats::Result<host::Indexed> picture = formats::decode_qim(file);
  if (!picture.ok()) {
    // The decoder's own error is not mapped: if the bytes look like another known kind the status
    // is NOT_QIM, otherwise the file counts as truncated.
    const bool other = !formats::other_kind(file).empty();
    return failure(other ? QIM_ERROR_NOT_QIM : QIM_ERROR_TRUNCATED, picture.status().message());
  }
  from_host(picture.value(), out);
  return {};
}

void inspect(std::span<const uint8_t> file, qim_info& info) {
  // Padding included, so that two descriptions of one file are the same bytes.
  std::memset(&info, 0, sizeof info);
  const formats::Inspection in = formats::inspect(file);
  info.size = in.size;
  info.clean = in.clean() ? 1 : 0;
  info.planes_complete = in.decode.planes_complete;
  info.overflowed_planes = in.decode.overflowed_planes;
  info.trailing_bytes = in.trailing_bytes;
  // Capped at QIM_PLANES so that the loop below stays inside info.records, whatever number of
  // records the inspection returns.
  info.record_count = static_cast<int>(std::min<std::size_t>(in.records.size(), QIM_PLANES));
  for (int p = 0; p < info.record_count; ++p) {
    const formats::RecordStats& r = in.records[static_cast<std::size_t>(p)];
    // Filled by position, so this order must follow the field order of the C struct.
    info.records[p] = {r.offset,         r.words,          r.literals,    r.zero_runs,       r.ones_runs,
                       r.zero_run_words, r.ones_run_words, r.words_given, r.complete ? 1 : 0};
  }
  std::copy(in.palette.begin(), in.palette.end(), info.palette);
  // The tool's line for a file named "": ": N bytes, complete".
  const std::string line = formats::info_line("", in);
  // Drops the leading ": ", so ": 900 bytes, complete" becomes "900 bytes, complete". The min
  // keeps substr from throwing on a line shorter than two characters.
  const std::string summary = line.substr(std::min<std::size_t>(2, line.size()));
  // One byte is kept for the terminator: a 10-byte buffer would take at most 9 characters, and a
  // longer summary is cut.
  const std::size_t n = std::min(summary.size(), sizeof info.summary - 1);
  std::memcpy(info.summary, summary.data(), n);
  info.summary[n] = '\0';
}

std::vector<uint8_t> encode_qim(const Picture& picture) {
  return formats::encode_qim(to_host(picture));
}

// An empty vector is the only sign of failure, given both for a PNG that could not be written and
// for a format value outside the enum.
std::vector<uint8_t> encode_other(const Picture& picture, qim_format format) {
  const host::Indexed indexed = to_host(picture);
  switch (format) {
    case QIM_FORMAT_QIM:
      return encode_qim(picture);
    case QIM_FORMAT_PNG:
      return bytes_of(formats::encode_png(indexed));
    case QIM_FORMAT_PPM:
      return formats::encode_ppm(indexed);
    case QIM_FORMAT_PCX:
      return formats::encode_pcx(indexed);
  }
  return {};
}

Outcome from_rgb(int width, int height, std::vector<uint8_t> rgb, const qim_convert_options& options,
                 Picture& out) {
  host::RgbImage image{width, height, std::move(rgb)};
  host::Indexed picture;
  // to_indexed reports success as an empty string; any text it returns becomes the message of a
  // format error, and out stays as it was.
  if (std::string e = host::to_indexed(image, quantizing(options, width, height), picture); !e.empty())
    return failure(QIM_ERROR_FORMAT, e);
  return finish(std::move(picture), out);
}

Outcome import(std::span<const uint8_t> file, const std::string& name, const qim_convert_options& options,
               Picture& out) {
  switch (kind_of(file)) {
    case formats::Format::Png: {
      formats::Result<formats::DecodedPng> png = formats::decode_png(file);
      if (!png.ok()) return from_status(png.status());
      formats::DecodedPng& decoded = png.value();
      // An indexed PNG already has its palette, so the convert options are not consulted.
      if (decoded.is_indexed) return finish(decoded.indexed, out);
      const int w = decoded.image.width, h = decoded.image.height;
      return from_rgb(w, h, std::move(decoded.image.rgb), options, out);
    }
    case formats::Format::Pnm: {
      formats::Result<host::RgbImage> image = formats::decode_pnm(file);
      if (!image.ok()) return from_status(image.status());
      return from_rgb(image.value().width, image.value().height, std::move(image.value().rgb), options, out);
    }
    case formats::Format::Pcx: {
      // PCX is turned into QIM file bytes first and then decoded like any other QIM file; name
      // goes only to this conversion.
      formats::Result<std::vector<uint8_t>> qim = formats::pcx_to_qim(file, name);
      if (!qim.ok()) return failure(QIM_ERROR_FORMAT, qim.status().message());
      return decode_qim(qim.value(), out);
    }
    case formats::Format::Qim:
      break;
  }
  return decode_qim(file, out);
}

Outcome read_file(const std::string& path, bool any_picture, std::vector<uint8_t>& out) {
  hostio::Status s;
  if (any_picture) {
    // The head of kHeaderBytes is what any_picture_bound judges to set the size limit.
    s = hostio::read_file(path, out, {formats::kHeaderBytes, any_picture_bound});
  } else {
    // The tool's reader takes "-" for standard input; a library means the file of that name.
    s = host::read_input(path == "-" ? "./-" : path, out);
  }
  // The message carries the path as the caller gave it, so "-" is reported as "-" and not as
  // "./-".
  if (!s.ok()) return failure(status_of(s.code()), path + ": " + s.message());
  return {};
}

Outcome write_file(const std::string& path, std::span<const uint8_t> bytes) {
  // An existing file of that name is replaced, so the Exists status is not the expected outcome
  // here.
  const hostio::Status s = hostio::write_file_atomically(path, bytes, hostio::Existing::Replace);
  if (!s.ok()) return failure(status_of(s.code()), path + ": " + s.message());
  return {};
}

}  // namespace qim::bindings
