#include "host/from_picture.h"

#include <optional>

namespace qim::host {

namespace {

std::optional<std::array<uint8_t, 3>> parse_colour(std::string text) {
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return {};
  const unsigned long v = std::stoul(text, nullptr, 16);
  return std::array<uint8_t, 3>{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                static_cast<uint8_t>(v)};
}

std::string set_geometry(Parse& p, Geometry g) {
  if (p.geometry_given && p.o.quantizing.geometry != g) return "--fit and --fill exclude each other";
  p.o.quantizing.geometry = g;
  p.geometry_given = true;
  return {};
}

const Option kFit{.long_name = "fit",
                  .help = "scale the picture to fit inside 640x480, on a border of --border colour",
                  .apply = [](Parse& p, const std::string&) { return set_geometry(p, Geometry::kFit); }};

const Option kFill{.long_name = "fill",
                   .help = "scale the picture to cover 640x480 and cut off what overhangs",
                   .apply = [](Parse& p, const std::string&) { return set_geometry(p, Geometry::kFill); }};

const Option kQuantize{.long_name = "quantize",
                       .help = "reduce a 640x480 picture of more colours to 16 (not scaled)",
                       .flag = &Options::quantize};

const Option kColorsOption{.long_name = "colors",
                           .value = "16",
                           .needs = "a number of colours",
                           .help = "the same as --quantize: a QIM picture has 16 colours",
                           .apply = [](Parse& p, const std::string& value) {
                             if (value != "16")
                               return "bad number of colours '" + value + "' (a QIM picture has 16)";
                             p.o.quantize = true;
                             return std::string();
                           }};

const Option kBorder{.long_name = "border",
                     .value = "RRGGBB",
                     .needs = "a colour",
                     .help = "border colour for --fit, hexadecimal 8-bit RGB (default 000000)",
                     .apply = [](Parse& p, const std::string& value) {
                       const auto colour = parse_colour(value);
                       if (!colour) return "bad colour '" + value + "' (expected RRGGBB, hexadecimal)";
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
  QuantizeOptions q = o.quantizing;
  if (o.quantize && q.geometry == Geometry::kExact && image.width == kWidth && image.height == kHeight)
    q.geometry = Geometry::kFill;
  return q;
}

}  // namespace

extern const char kFromNote[] =
    "\n"
    "A 640x480 picture of at most 16 colours converts losslessly: its colours are kept at the DAC's 6 bits\n"
    "a channel (the two low bits of each 8-bit value go), a palette PNG keeps its colour numbers. A\n"
    "640x480 picture of more colours needs --quantize, any other size --fit or --fill: it is scaled, then\n"
    "quantised to 16 colours with libimagequant at 6 bits a channel, darkest colour first.\n";

std::vector<const Option*> from_picture_options() {
  return {&kOutput,   &kForce, &kFit,       &kFill,  &kQuantize, &kColorsOption, &kBorder,
          &kNoDither, &kJobs,  &kListFiles, &kQuiet, &kHelp,     &kVersion};
}

std::string to_qim_picture(const RgbImage& image, const Options& o, Indexed& out) {
  const QuantizeOptions q = quantizing(o, image);
  if (q.geometry == Geometry::kExact && image.width == kWidth && image.height == kHeight)
    return indexed_exactly(image, out) ? "" : "has more than 16 colours (--quantize reduces it to 16)";
  return to_indexed(image, q, out);
}

}  // namespace qim::host
