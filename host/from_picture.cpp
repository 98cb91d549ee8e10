/*
 * Turns the bytes of a picture into the bytes of a QIM file, as the options ask. The option
 * callbacks fill in Options while the command line is parsed; picture_to_qim then tells the kind
 * from the contents and hands the bytes to the converter for it. RGB pictures meet in rgb_to_qim,
 * which gets sixteen colours through to_qim_picture and encodes them. Indexed PNGs and the PCX
 * files that pcx_to_qim takes go round that step.
 */
#include "host/from_picture.h"

#include <optional>

#include "host/batch.h"
#include "lib/formats/netpbm.h"
#include "lib/formats/pcx_file.h"
#include "lib/formats/png_file.h"
#include "lib/formats/qim_file.h"
#include "lib/formats/readers/image_read.h"
#include "lib/formats/sniff.h"
#include "lib/pcx/pcx_decode.h"

namespace qim::host {

namespace {

// One leading '#' is dropped, then exactly six hexadecimal digits must remain. That check comes
// before std::stoul, which would throw on text without digits and would accept a sign or stop
// early at a stray letter. "#FF8000" gives 0xFF8000, cut into 255, 128 and 0.
std::optional<std::array<uint8_t, 3>> parse_colour(std::string text) {
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return {};
  const unsigned long v = std::stoul(text, nullptr, 16);
  return std::array<uint8_t, 3>{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                static_cast<uint8_t>(v)};
}

// Returns the message, empty on success, as the .apply callbacks do. geometry_given marks that an
// option has chosen, so the first choice is not compared with the initial value: --fit twice
// passes, --fit with --fill is refused.
std::string set_geometry(Parse& p, Geometry g) {
  if (p.geometry_given && p.o.quantizing.geometry != g) return "--fit and --fill exclude each other";
  p.o.quantizing.geometry = g;
  p.geometry_given = true;
  return {};
}

const Option kFit{.long_name = "fit",
                  .help = "scale the picture to fit inside 640x480, on a border of --border colour",
                  .apply = [](Parse& p, const std::string&) { return set_geometry(p, Geometry::Fit); }};

const Option kFill{.long_name = "fill",
                   .help = "scale the picture to cover 640x480 and cut off what overhangs",
                   .apply = [](Parse& p, const std::string&) { return set_geometry(p, Geometry::Fill); }};

const Option kQuantize{.long_name = "quantize",
                       .help = "reduce a 640x480 picture of more colours to 16 (not scaled)",
                       .flag = &Options::quantize};

const Option kColorsOption{.long_name = "colors",
                           .value = "16",
                           .needs = "a number of colours",
                           .help = "the same as --quantize: a QIM picture has 16 colours",
                           .apply = [](Parse& p, const std::string& value) {
                             // Compared as text, so "016" is refused too.
                             if (value != "16")
                               return "bad number of colours '" + value + "' (a QIM picture has 16)";
                             p.o.quantize = true;
                             // A lambda's returns must agree on one type, and the message above is
                             // a std::string, so a plain "" would not compile here.
                             return std::string();
                           }};

const Option kBorder{.long_name = "border",
                     .value = "RRGGBB",
                     .needs = "a colour",
                     .help = "border colour for --fit, hexadecimal 8-bit RGB (default 000000)",
                     .apply = [](Parse& p, const std::string& value) {
                       const auto colour = parse_colour(value);
                       if (!colour) return "bad colour '" + value + "' (expected RRGGBB, hexadecimal)";
                       // Also the colour that transparent pixels are composed onto in
                       // image_to_qim, so it matters without --fit.
                       p.o.quantizing.border = *colour;
                       return std::string();
                     }};

const Option kNoDither{.long_name = "no-dither",
                       .help = "map each pixel to the nearest of the 16 colours, without dithering",
                       .apply = [](Parse& p, const std::string&) {
                         p.o.quantizing.dither = false;
                         return std::string();
                       }};

// --quantize: a 640x480 picture is quantised as it stands (placing it at its own size changes nothing).
QuantizeOptions quantizing(const Options& o, const RgbImage& image) {
  // Works on a copy, since the options are shared by the inputs of a batch. An explicit --fit or
  // --fill stays as it is; only Exact is changed, and only at 640x480. Leaving Exact also takes
  // the picture past the lossless route in to_qim_picture, so with --quantize even a picture of
  // few colours goes to to_indexed.
  QuantizeOptions q = o.quantizing;
  if (o.quantize && q.geometry == Geometry::Exact && image.width == kWidth && image.height == kHeight)
    q.geometry = Geometry::Fill;
  return q;
}

// `out` is written only on success; a refusal leaves it as it was and comes back as a Format
// status.
hostio::Status rgb_to_qim(const RgbImage& image, std::vector<uint8_t>& out, const Options& o) {
  Indexed picture;
  if (std::string error = to_qim_picture(image, o, picture); !error.empty())
    return hostio::Status::error(hostio::StatusCode::Format, error);
  out = formats::encode_qim(std::move(picture));
  return {};
}

// The readers' verdict: a picture over the cap is too large, as the tool's other readers say.
hostio::Status reader_status(const readers::ReadResult& r, formats::Kind kind) {
  // Meant for a failed result only: the reason in brackets is the reader's own.
  const std::string message =
      std::string("not a readable ") + formats::kind_name(kind) + " picture (" + r.what() + ")";
  return hostio::Status::error(
      r.error == readers::Error::TooLarge ? hostio::StatusCode::TooLarge : hostio::StatusCode::Format,
      message);
}

// Transparency is resolved before the colours are counted, so a border colour that shows through
// is one of the 16.
hostio::Status image_to_qim(const readers::Image& image, std::vector<uint8_t>& out, const Options& o) {
  RgbImage rgb;
  rgb.width = image.width;
  rgb.height = image.height;
  rgb.rgb = readers::to_rgb(image, o.quantizing.border);
  return rgb_to_qim(rgb, out, o);
}

// The readers' cap: the tool's most pixels, four bytes each (RGBA).
const readers::Limits kReaderLimits{kMaxInputPixels * 4};

}  // namespace

extern const char kNoKnownKind[] =
    "not a picture of a kind qim reads (PNG, PPM, PGM, PBM, PCX, JPEG, GIF, BMP, TIFF or WebP)";

hostio::Status png_to_qim(std::span<const uint8_t> in, std::vector<uint8_t>& out, const Options& o) {
  formats::Result<formats::DecodedPng> decoded = formats::decode_png(in);
  if (!decoded.ok()) return host_status(decoded.status());
  // An indexed result is encoded directly, so --fit, --quantize, --border and the like have no
  // effect on it.
  if (decoded.value().is_indexed) {
    out = formats::encode_qim(std::move(decoded.value().indexed));
    return {};
  }
  return rgb_to_qim(decoded.value().image, out, o);
}

hostio::Status pnm_to_qim(std::span<const uint8_t> in, std::vector<uint8_t>& out, const Options& o) {
  formats::Result<RgbImage> image = formats::decode_pnm(in);
  if (!image.ok()) return host_status(image.status());
  return rgb_to_qim(image.value(), out, o);
}

hostio::Status pcx_to_qim(const std::string& name, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                          const Options& o) {
  // pcx_to_qim gets two sorts of input: files whose header passes check_header, and bytes that are
  // not PCX at all, which it refuses with a message led by `name`. What remains is PCX with
  // another header, and that goes to the general reader. Once the header has passed, a later
  // failure is final and the reader is not tried.
  if (pcx::check_header(in).ok() || formats::sniff(in) != formats::Kind::Pcx) {
    formats::Result<std::vector<uint8_t>> qim = formats::pcx_to_qim(in, name);
    if (!qim.ok()) return host_status(qim.status());
    out = std::move(qim.value());
    return {};
  }
  const readers::ReadResult r = readers::read_pcx(in, kReaderLimits);
  if (!r.ok()) return reader_status(r, formats::Kind::Pcx);
  return image_to_qim(r.image, out, o);
}

hostio::Status read_to_qim(std::span<const uint8_t> in, std::vector<uint8_t>& out, const Options& o) {
  const readers::ReadResult r = readers::read_image(in, kReaderLimits);
  // The bytes are sniffed again only on failure, to name the kind in the message.
  if (!r.ok()) return reader_status(r, formats::sniff(in));
  return image_to_qim(r.image, out, o);
}

hostio::Status picture_to_qim(const std::string& name, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                              const Options& o) {
  // There is no default label: a kind without a case here leaves the switch and is refused below.
  switch (formats::sniff(in)) {
    case formats::Kind::Png:
      return png_to_qim(in, out, o);
    case formats::Kind::Pnm:
      return pnm_to_qim(in, out, o);
    case formats::Kind::Pcx:
      return pcx_to_qim(name, in, out, o);
    case formats::Kind::Jpeg:
    case formats::Kind::Gif:
    case formats::Kind::Bmp:
    case formats::Kind::Tiff:
    case formats::Kind::Webp:
      return read_to_qim(in, out, o);
    case formats::Kind::Unknown:
      break;
  }
  return hostio::Status::error(hostio::StatusCode::Format, in.empty() ? "empty file" : kNoKnownKind);
}

extern const char kFromNote[] =
    "\n"
    "A 640x480 picture of at most 16 colours converts losslessly: its colours are kept at the DAC's 6 bits\n"
    "a channel (the two low bits of each 8-bit value go), a palette PNG keeps its colour numbers. A\n"
    "640x480 picture of more colours needs --quantize, any other size --fit or --fill: it is scaled, then\n"
    "quantised to 16 colours with libimagequant at 6 bits a channel, darkest colour first.\n";

// Only addresses are taken, so the list can be built while constants in other files are still
// being initialised, provided nothing reads through the pointers yet.
std::vector<const Option*> from_picture_options() {
  return {&kOutput,   &kForce, &kFit,       &kFill,  &kQuantize, &kColorsOption, &kBorder,
          &kNoDither, &kJobs,  &kListFiles, &kQuiet, &kHelp,     &kVersion};
}

std::string to_qim_picture(const RgbImage& image, const Options& o, Indexed& out) {
  const QuantizeOptions q = quantizing(o, image);
  // Exact at 640x480 means that neither scaling nor --quantize was asked for, so the colours must
  // fit as they are. A 640x480 picture of 300 colours gets the message here; with --quantize its
  // geometry is Fill by now and it goes to to_indexed, as does a picture of any other size.
  if (q.geometry == Geometry::Exact && image.width == kWidth && image.height == kHeight)
    return indexed_exactly(image, out) ? "" : "has more than 16 colours (--quantize reduces it to 16)";
  return to_indexed(image, q, out);
}

}  // namespace qim::host
