// JPEG on libjpeg-turbo: baseline, progressive and arithmetic-coded, grey, YCbCr, RGB, CMYK and YCCK.
//
// libjpeg reports a fatal error by calling the error manager's error_exit, which must not return. Ours
// longjmps back to the setjmp in decode(), a function whose own locals are all trivial, so that the jump
// crosses only libjpeg's C frames and never skips a C++ destructor; the caller then destroys the
// decompressor. The message libjpeg formats goes into the typed error.
//
// Limits: the picture's size is checked after the header and before any pixel memory; libjpeg's own
// memory is capped by max_memory_to_use; a progressive file may have at most kMaxScans scans (a file of
// many tiny scans otherwise costs a whole picture's work each); "premature end of file", a warning to
// libjpeg (which would fill the rest with grey), is a truncated file here.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "lib/formats/readers/image_read.h"
#include "lib/formats/readers/reader_util.h"

namespace qim::readers {

namespace {

constexpr int kMaxScans = 500;
// Warnings a file may give before it is taken as damaged rather than slightly off (some writers leave
// a stray byte before a marker in every picture).
constexpr long kMaxWarnings = 1000;

struct ErrorManager {
  jpeg_error_mgr base;  // first: libjpeg's cinfo->err points here
  std::jmp_buf jump;
  Error error;
  char text[JMSG_LENGTH_MAX];
};

struct Progress {
  jpeg_progress_mgr base;  // first: cinfo->progress points here
};

[[noreturn]] void fail_with(j_common_ptr cinfo, Error error) {
  ErrorManager* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  e->error = error;
  (*cinfo->err->format_message)(cinfo, e->text);
  std::longjmp(e->jump, 1);
}

[[noreturn]] void on_error(j_common_ptr cinfo) {
  fail_with(cinfo, Error::Corrupt);
}

void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) fail_with(cinfo, Error::Truncated);
  if (++cinfo->err->num_warnings > kMaxWarnings) fail_with(cinfo, Error::Corrupt);
}

void on_progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    ErrorManager* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    e->error = Error::Unsupported;
    std::snprintf(e->text, sizeof e->text, "more than %d scans", kMaxScans);
    std::longjmp(e->jump, 1);
  }
}

struct Decoder {
  jpeg_decompress_struct cinfo;
  ErrorManager errors;
  Progress progress;
  bool created;
  std::span<const uint8_t> file;
  uint64_t limit;
  ReadResult* result;
  std::vector<uint8_t>* cmyk_row;
};

// Turns one CMYK row into RGB. Adobe's files store the inks inverted (255 = no ink), others as they are.
void cmyk_to_rgb(const uint8_t* cmyk, uint8_t* rgb, std::size_t width, bool inverted) {
  for (std::size_t x = 0; x < width; ++x) {
    const unsigned k = inverted ? cmyk[x * 4 + 3] : 255 - cmyk[x * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? cmyk[x * 4 + c] : 255 - cmyk[x * 4 + c];
      rgb[x * 3 + c] = static_cast<uint8_t>((v * k + 127) / 255);
    }
  }
}

// The size gate, out of line: its strings must not live in decode's frame, which a longjmp may leave.
[[gnu::noinline]] bool refused_by_size(Decoder& d) {
  ReadResult r = detail::check_size(d.cinfo.image_width, d.cinfo.image_height, 3, d.limit);
  if (r.ok()) return false;
  *d.result = std::move(r);
  return true;
}

// Every local here is trivial: the longjmp from libjpeg lands on the setjmp below.
bool decode(Decoder& d) {
  jpeg_decompress_struct* cinfo = &d.cinfo;
  if (setjmp(d.errors.jump) != 0) return false;
  jpeg_create_decompress(cinfo);
  d.created = true;
  cinfo->mem->max_memory_to_use = static_cast<long>(d.limit);
  cinfo->progress = &d.progress.base;
  jpeg_mem_src(cinfo, d.file.data(), static_cast<unsigned long>(d.file.size()));
  jpeg_read_header(cinfo, TRUE);
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  if (refused_by_size(d)) return false;
  jpeg_start_decompress(cinfo);
  Image& image = d.result->image;
  image.width = static_cast<int>(cinfo->output_width);
  image.height = static_cast<int>(cinfo->output_height);
  image.pixels.resize(std::size_t(image.width) * image.height * 3);
  if (cmyk) d.cmyk_row->resize(std::size_t(image.width) * 4);
  while (cinfo->output_scanline < cinfo->output_height) {
    uint8_t* rgb = image.pixels.data() + std::size_t(cinfo->output_scanline) * image.width * 3;
    JSAMPROW row = cmyk ? d.cmyk_row->data() : rgb;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
    if (cmyk) cmyk_to_rgb(d.cmyk_row->data(), rgb, image.width, cinfo->saw_Adobe_marker);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

ReadResult read_jpeg(std::span<const uint8_t> file, const Limits& limits) {
  ReadResult result;
  std::vector<uint8_t> cmyk_row;
  Decoder d{};
  d.cinfo.err = jpeg_std_error(&d.errors.base);
  d.errors.base.error_exit = on_error;
  d.errors.base.emit_message = on_message;
  d.errors.error = Error::None;
  d.progress.base.progress_monitor = on_progress;
  d.file = file;
  d.limit = limits.max_decoded_bytes;
  d.result = &result;
  d.cmyk_row = &cmyk_row;
  const bool ok = decode(d);
  if (d.created) jpeg_destroy_decompress(&d.cinfo);
  if (ok) return result;
  if (result.error != Error::None) return result;  // refused by the size gate
  return detail::fail(d.errors.error, d.errors.text);
}

}  // namespace qim::readers
