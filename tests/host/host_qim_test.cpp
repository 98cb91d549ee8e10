// The host tool qim, run as a user runs it (a process with arguments, files, standard input and output,
// an exit status), with netpbm, libpng and the suite's own PCX2QIM and QIMVIEW as oracles.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/pictures.h"
#include "host/qim_quantize.h"
#include "hostio/status.h"
#include "lib/codec/qim_codec.h"
#include "lib/formats/netpbm.h"
#include "lib/formats/pcx_file.h"
#include "lib/formats/png_file.h"
#include "lib/formats/qim_file.h"
#include "lib/formats/sniff.h"
#include "pc/hw/vga.h"
#include "tests/support/pcx_test_files.h"
#include "tests/support/png_test_files.h"

namespace qim::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using host::Indexed;

const fs::path kQim = QIM_TOOL;
const fs::path kPcx2Qim = QIM_PCX2QIM;
const fs::path kQimView = QIM_QIMVIEW;
const fs::path kBuiltSamples = QIM_BUILT_SAMPLES;  // the samples as PCX2QIM converted them at build time
const fs::path kSourceSamples = fs::path(QIM_SOURCE_DIR) / "samples";
const char* const kSampleNames[] = {"ASTRO", "CHELSEA", "COFFEE", "HUBBLE", "ROCKET"};

// The picture of a QIM file, or why not; empty on success.
std::string decode_qim(const Bytes& file, Indexed& out) {
  formats::Result<Indexed> r = formats::decode_qim(file);
  if (!r.ok()) return r.status().message();
  out = std::move(r.value());
  return {};
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

std::string q(const fs::path& p) {
  std::string quoted(1, '\'');
  quoted += p.string();
  quoted += '\'';
  return quoted;
}

struct Outcome {
  int status = -1;
  Bytes out;
  std::string err;
};

// Libpng's own reading of a PNG, as 8-bit RGB: the oracle for what qim writes.
bool libpng_rgb(const Bytes& file, int& width, int& height, Bytes& rgb) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_RGB;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  rgb.assign(PNG_IMAGE_SIZE(image), 0);
  return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

// A directory for one test, with helpers that run commands in it.
class HostTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qim-host-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Runs a shell command line in the test directory; `input` goes to its standard input.
  Outcome sh(const std::string& command, const Bytes& input = {}) {
    const fs::path in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
    write_file(in, input);
    const std::string line =
        "cd " + q(dir) + " && ( " + command + " ) < " + q(in) + " > " + q(out) + " 2> " + q(err);
    const int raw = std::system(line.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = text(read_file(err));
    fs::remove(in);
    fs::remove(out);
    fs::remove(err);
    return r;
  }
  Outcome qim(const std::string& args, const Bytes& input = {}) { return sh(q(kQim) + " " + args, input); }

  fs::path put(const std::string& name, const Bytes& bytes) {
    write_file(dir / name, bytes);
    return dir / name;
  }
  fs::path sample_qim(const std::string& base) {
    fs::copy_file(kBuiltSamples / (base + ".qim"), dir / (base + ".qim"),
                  fs::copy_options::overwrite_existing);
    return dir / (base + ".qim");
  }
  // Files of the directory, hidden ones (temporary files) included, without the runner's own.
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
};

// A picture with every colour, fine detail and flat areas, with palette values over the whole 6-bit range.
Indexed test_picture(unsigned seed) {
  Indexed p;
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < codec::kPaletteBytes; ++i) p.palette[i] = static_cast<uint8_t>(rng() % 64);
  p.palette[0] = p.palette[1] = p.palette[2] = 63;
  for (int y = 0; y < host::kHeight; ++y) {
    for (int x = 0; x < host::kWidth; ++x) {
      const uint8_t v =
          y < 100 ? static_cast<uint8_t>(rng() % 16) : static_cast<uint8_t>((x / 40 + y / 30) % 16);
      p.pixels[static_cast<std::size_t>(y) * host::kWidth + x] = v;
    }
  }
  return p;
}

// A smooth picture of many colours, not 640x480.
host::RgbImage photo_like(int width, int height) {
  host::RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(255 * x / width);
      p[1] = static_cast<uint8_t>(255 * y / height);
      p[2] = static_cast<uint8_t>(128 + 100 * ((x / 50 + y / 50) % 2));
    }
  }
  return image;
}

Bytes qim_bytes(const Indexed& p) {
  return codec::encode_file(host::to_picture(p)).bytes;
}

// ---- the pixels ---------------------------------------------------------------------------------------

TEST(HostPixels, SixBitValuesComeBackFromTheirEightBitForm) {
  for (uint8_t v = 0; v < 64; ++v) EXPECT_EQ(host::to_dac(host::dac_to_8bit(v)), v) << int(v);
}

TEST(HostPixels, PlanesAndColourNumbersConvertBothWays) {
  const Indexed p = test_picture(7);
  const codec::Picture planes = host::to_picture(p);
  EXPECT_EQ(formats::to_indexed(planes), p);
  // Pixel (9, 1) is bit 6 of byte 81: colour = plane bits, plane 0 lowest.
  const uint8_t c = p.pixels[640 + 9];
  std::array<uint8_t, codec::kPlaneBytes> bytes;
  for (int bit = 0; bit < 4; ++bit) {
    codec::plane_to_bytes(planes.planes[bit], bytes);
    EXPECT_EQ((bytes[81] >> 6) & 1, (c >> bit) & 1) << "plane " << bit;
  }
}

// A picture whose colour numbers put a marker word into a plane would lose a pixel to the encoder's
// mend; conversions number the colours so that none arises, and the picture on the screen stays the same.
TEST(HostPixels, ColoursAreRenumberedSoThatNoPlaneWordIsAMarker) {
  Indexed p = test_picture(9);
  // Plane 0, word 0 = 9999 (0x270F): bytes 0x0F, 0x27, so pixels 4-7 and 10, 13-15 have bit 0 set.
  for (int x = 0; x < 16; ++x) {
    const int byte = x < 8 ? 0x0F : 0x27;
    p.pixels[x] = static_cast<uint8_t>((byte >> (7 - x % 8)) & 1 ? 1 : 0);
  }
  ASSERT_EQ(host::to_picture(p).planes[0][0], codec::kEndOfPlane);
  const Bytes screen = host::to_rgb(p);
  ASSERT_TRUE(host::avoid_marker_words(p));
  const codec::Picture planes = host::to_picture(p);
  for (const auto& plane : planes.planes) {
    EXPECT_TRUE(std::none_of(plane.begin(), plane.end(), codec::is_marker));
  }
  EXPECT_TRUE(host::to_rgb(p) == screen);
  EXPECT_EQ(codec::encode_file(planes).markers_changed, 0u);
}

// What qim topng writes is what QIMVIEW shows on the virtual PC, pixel for pixel.
TEST_F(HostTool, PngEqualsAScreenshotOfTheViewer) {
  fs::create_directory(dir / "drive");
  write_file(dir / "drive" / "PIC.qim", qim_bytes(test_picture(3)));
  const Outcome view2 = sh(q(kQimView) + " --headless --drive drive --keys 'PIC{enter}0{enter}{snap:" +
                           (dir / "shot.png").string() + "}x{enter}'");
  ASSERT_EQ(view2.status, 0) << view2.err;
  ASSERT_EQ(qim("topng drive/PIC.qim -o .").status, 0);
  int sw = 0, sh_ = 0, pw = 0, ph = 0;
  Bytes shot, png;
  ASSERT_TRUE(libpng_rgb(read_file(dir / "shot.png"), sw, sh_, shot));
  ASSERT_TRUE(libpng_rgb(read_file(dir / "PIC.png"), pw, ph, png));
  EXPECT_EQ(sw, 640);
  EXPECT_EQ(sh_, 480);
  EXPECT_EQ(pw, 640);
  EXPECT_EQ(ph, 480);
  EXPECT_TRUE(shot == png) << "the PNG differs from the viewer's screen";
}

// ---- round trips and oracles on the samples ------------------------------------------------------------

class HostSamples : public HostTool, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostSamples, ConvertsToEachFormatAndBackByTheOracles) {
  const std::string base = GetParam();
  const fs::path qim_file = sample_qim(base);
  const Bytes original = read_file(qim_file);
  ASSERT_EQ(qim("topng " + base + ".qim").status, 0);
  ASSERT_EQ(qim("toppm " + base + ".qim").status, 0);
  ASSERT_EQ(qim("topcx " + base + ".qim").status, 0);
  fs::create_directory(dir / "back");

  // PNG: lossless both ways, byte for byte; libpng reads the renderer's pixels.
  ASSERT_EQ(qim("frompng -o back " + base + ".png").status, 0);
  EXPECT_TRUE(read_file(dir / "back" / (base + ".qim")) == original) << "PNG round trip";
  Indexed picture;
  ASSERT_EQ(decode_qim(original, picture), "");
  int w = 0, h = 0;
  Bytes rgb;
  ASSERT_TRUE(libpng_rgb(read_file(dir / (base + ".png")), w, h, rgb));
  EXPECT_TRUE(rgb == host::to_rgb(picture)) << "libpng reads other pixels";

  // PPM: netpbm's PNG reader and PCX reader give the same file as toppm.
  const Bytes ppm = read_file(dir / (base + ".ppm"));
  EXPECT_TRUE(sh("pngtopnm " + base + ".png").out == ppm) << "pngtopnm disagrees with toppm";
  EXPECT_TRUE(sh("pcxtoppm " + base + ".pcx").out == ppm) << "pcxtoppm disagrees with toppm";
  // Back from PPM: the same pixels (PPM keeps no palette order), hence the same PPM again.
  ASSERT_EQ(qim("fromppm -o back " + base + ".ppm -f").status, 0);
  EXPECT_TRUE(qim("toppm - < back/" + base + ".qim").out == ppm) << "PPM round trip";

  // PCX: frompcx and PCX2QIM both read topcx's file back to the original.
  ASSERT_EQ(qim("frompcx -f -o back " + base + ".pcx").status, 0);
  EXPECT_TRUE(read_file(dir / "back" / (base + ".qim")) == original) << "frompcx of topcx";
  fs::create_directory(dir / "drive");
  fs::copy_file(dir / (base + ".pcx"), dir / "drive" / "PIC.PCX");
  ASSERT_EQ(sh(q(kPcx2Qim) + " --headless --drive drive --keys '   ' PIC").status, 0);
  EXPECT_TRUE(read_file(dir / "drive" / "PIC.qim") == original) << "PCX2QIM of topcx";
}

// frompcx gives byte for byte what PCX2QIM wrote for the samples at build time.
TEST_P(HostSamples, FromPcxEqualsTheConverter) {
  const std::string base = GetParam();
  const Outcome r = qim("frompcx -o - " + q(kSourceSamples / (base + ".PCX")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == read_file(kBuiltSamples / (base + ".qim")));
}

INSTANTIATE_TEST_SUITE_P(Samples, HostSamples, ::testing::ValuesIn(kSampleNames));

// frompcx and PCX2QIM on PCX files of the reader's corner cases: runs across plane lines, the literal
// 0xC0, a file cut short, data past 480 rows that wraps onto the top, palette bytes that lose bits.
TEST_F(HostTool, FromPcxEqualsTheConverterOnUnusualFiles) {
  using namespace pcx_files;
  std::mt19937 rng(11);
  Bytes palette(48);
  for (auto& b : palette) b = static_cast<uint8_t>(rng());
  Bytes random_data;
  for (int i = 0; i < 200000; ++i) random_data.push_back(static_cast<uint8_t>(rng()));
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"RUNS", concat(zeros(70), {0xD4, 0xFF, 0xC0, 0xC1, 0xAA, 0xFF, 0x0F})},
      {"SHORT", {0x12, 0x34, 0xC5}},
      {"RANDOM", random_data},  // far more than 480 rows: wraps
      {"EMPTY", {}},
  };
  fs::create_directory(dir / "drive");
  for (const auto& c : cases) {
    const Bytes file = concat(pcx_header(palette), c.data);
    write_file(dir / "drive" / (std::string(c.name) + ".PCX"), file);
    ASSERT_EQ(sh(q(kPcx2Qim) + " --headless --drive drive --keys '   ' " + c.name).status, 0) << c.name;
    const Outcome r = qim("frompcx -o - drive/" + std::string(c.name) + ".PCX");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out == read_file(dir / "drive" / (std::string(c.name) + ".qim"))) << c.name;
  }
}

// Any 640x480 picture of at most 16 colours converts losslessly from PNG and PPM, in every form netpbm
// writes; topng writes it back with the same pixels.
TEST_F(HostTool, SixteenColourPicturesConvertLosslesslyFromEveryNetpbmForm) {
  const Indexed p = test_picture(5);
  put("pic.ppm", formats::encode_ppm(p));
  const Bytes rgb = host::to_rgb(p);
  const struct {
    const char* make;  // shell command making pic.X from pic.ppm
    const char* file;
  } cases[] = {
      {"pnmtopng pic.ppm > x.png", "x.png"},                 // RGB PNG
      {"pnmtopng -compression=0 pic.ppm > y.png", "y.png"},  // netpbm picks a palette PNG
      {"pnmtoplainpnm pic.ppm > plain.ppm", "plain.ppm"},    // P3
      {"pamdepth 65535 pic.ppm > wide.ppm", "wide.ppm"},     // maxval 65535
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sh(c.make).status, 0) << c.make;
    const std::string cmd = std::string(fs::path(c.file).extension() == ".png" ? "frompng" : "fromppm");
    const Outcome r = qim(cmd + " -o - " + c.file);
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    Indexed back;
    ASSERT_EQ(decode_qim(r.out, back), "");
    EXPECT_TRUE(host::to_rgb(back) == rgb) << c.file;
  }
  // Grey and bitmap forms: a two-tone picture.
  Indexed two = p;
  for (auto& px : two.pixels) px &= 1;
  two.palette[0] = two.palette[1] = two.palette[2] = 0;
  two.palette[3] = two.palette[4] = two.palette[5] = 63;
  put("two.ppm", formats::encode_ppm(two));
  for (const char* make : {"ppmtopgm two.ppm > t.pnm", "ppmtopgm two.ppm | pamthreshold | pamtopnm > t.pnm",
                           "ppmtopgm two.ppm | pamthreshold | pamtopnm -plain > t.pnm"}) {
    ASSERT_EQ(sh(make).status, 0) << make;
    const Outcome r = qim("fromppm -o - t.pnm");
    ASSERT_EQ(r.status, 0) << make << ": " << r.err;
    Indexed back;
    ASSERT_EQ(decode_qim(r.out, back), "");
    EXPECT_TRUE(host::to_rgb(back) == host::to_rgb(two)) << make;
  }
}

// ---- refusals -------------------------------------------------------------------------------------------

TEST_F(HostTool, RefusesWhatItCannotConvertWithAMessageAndStatus) {
  const Indexed p = test_picture(1);
  put("good.qim", qim_bytes(p));
  Bytes truncated = qim_bytes(p);
  truncated.resize(truncated.size() / 2);
  put("cut.qim", truncated);
  put("empty.qim", {});
  const std::string cut_message =
      "qim: cut.qim: truncated plane " + std::to_string(formats::inspect(truncated).decode.planes_complete);
  put("big.ppm", Bytes(formats::encode_ppm(p)));
  ASSERT_EQ(sh("pamscale -width 800 -height 600 big.ppm > wide.ppm && pnmtopng wide.ppm > wide.png").status,
            0);
  // A smooth picture of many colours, 640x480.
  {
    const host::RgbImage many = photo_like(640, 480);
    const std::string header = "P6 640 480 255\n";
    Bytes ppm(header.size() + many.rgb.size());
    std::copy(header.begin(), header.end(), ppm.begin());
    std::copy(many.rgb.begin(), many.rgb.end(), ppm.begin() + static_cast<long>(header.size()));
    put("many.ppm", ppm);
  }
  ASSERT_EQ(sh("pnmtopng many.ppm > many.png").status, 0);
  put("notpng.png", qim_bytes(p));
  using pcx_files::pcx_header;
  Bytes small_pcx = pcx_header();
  small_pcx[8] = 63;  // xmax 319
  small_pcx[9] = 1;
  small_pcx[10] = 199;  // ymax 199
  small_pcx[11] = 0;
  put("SMALL.PCX", small_pcx);
  put("noise.bin", Bytes(300, 0x55));
  put("gone.png", {'o', 'l', 'd'});
  const struct {
    const char* args;
    int status;
    const char* message;
  } cases[] = {
      {"topng cut.qim", 1, cut_message.c_str()},
      {"topng empty.qim", 1, "qim: empty.qim: empty file"},
      {"topng missing.qim", 1, "qim: missing.qim: No such file or directory"},
      {"frompng wide.png", 1, "qim: wide.png: is 800x600, not 640x480 (--fit or --fill scales it)"},
      {"fromppm many.ppm", 1, "qim: many.ppm: has more than 16 colours (--quantize reduces it to 16)"},
      {"frompng many.png", 1, "has more than 16 colours (--quantize reduces it to 16)"},
      // A missing input is said first, before its output's name is found taken.
      {"topng gone.qim", 1, "qim: gone.qim: No such file or directory\n"},
      {"frompng notpng.png", 1, "qim: notpng.png: not a PNG file"},
      {"fromppm noise.bin", 1, "not a PPM, PGM or PBM file"},
      // A kind other than PCX2QIM's is read as a picture: this one's data is missing.
      {"frompcx SMALL.PCX", 1,
       "qim: SMALL.PCX: not a readable PCX picture (the file ends before its picture does: the picture data "
       "ends in row 0 of 200)\n"},
      {"frompcx noise.bin", 1, "qim: noise.bin is not a PCX file"},
      {"", 2, "qim: no command given"},
      {"tojpeg good.qim", 2, "unknown command 'tojpeg'"},
      {"show", 2, "qim show: no file given"},  // (topng reads standard input when it is no terminal)
      {"topng --bogus good.qim", 2, "unknown option --bogus"},
      {"frompng --fit --fill x.png", 2, "--fit and --fill exclude each other"},
      {"frompng --border=red x.png", 2, "bad colour 'red'"},
      {"topng -o nowhere good.qim good.qim", 2, "'nowhere' is not a directory"},
      {"topng -o - good.qim good.qim", 2, "'-o -' takes a single input"},
      {"thumbnail good.qim out.png", 2, "no size given"},
      {"show --scaling=odd good.qim", 2, "bad scaling 'odd' (whole or fit)"},
      {"thumbnail -s 0 good.qim out.png", 2, "bad size '0'"},
      {"info --fit good.qim", 2, "unknown option --fit"},
  };
  for (const auto& c : cases) {
    const Outcome r = qim(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << " said: " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args;
  }
  // Nothing was written for any refusal.
  for (const char* name :
       {"cut.png", "empty.png", "wide.qim", "many.qim", "notpng.qim", "SMALL.qim", "noise.qim", "out.png"}) {
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
}

// A file that is no run-length PCX file at all is refused by frompcx in PCX2QIM's words.
TEST_F(HostTool, FromPcxRefusesWithTheConvertersMessage) {
  const struct {
    int offset;  // of the header byte changed
    uint8_t value;
    const char* what;  // what both say, after the file's name
  } cases[] = {
      {2, 0, "is a PCX file without run-length encoding (encoding 0)"},
      {0, 11, "is not a PCX file (first byte 11, not 10)"},
  };
  fs::create_directory(dir / "drive");
  for (const auto& c : cases) {
    Bytes file = pcx_files::pcx_header();
    file[c.offset] = c.value;
    write_file(dir / "drive" / "ONE.PCX", file);
    const Outcome converter = sh(q(kPcx2Qim) + " --headless --drive drive --keys '   ' ONE");
    const std::string said = text(converter.out) + converter.err;
    const Outcome r = qim("frompcx drive/ONE.PCX");
    EXPECT_EQ(r.status, 1) << c.what;
    // The converter names the file as DOS was asked for it (ONE.pcx); the rest of the line is the same.
    EXPECT_NE(said.find(std::string("PCX2QIM: ONE.pcx ") + c.what), std::string::npos) << said;
    EXPECT_NE(r.err.find(std::string("qim: ONE.PCX ") + c.what), std::string::npos) << r.err;
  }
}

// ---- info ------------------------------------------------------------------------------------------------

TEST_F(HostTool, InfoSaysWhatIsWrongWithEachFile) {
  const Bytes good = qim_bytes(test_picture(2));
  Bytes trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3});
  // Plane 0: a zero run of 19199 words, then two literals: 19201 words, one too many.
  Bytes overflow(48, 0);
  for (uint16_t w : {uint16_t{16009}, uint16_t{19199}, uint16_t{1}, uint16_t{2}, uint16_t{9999},
                     uint16_t{9999}, uint16_t{9999}, uint16_t{9999}}) {
    overflow.push_back(static_cast<uint8_t>(w));
    overflow.push_back(static_cast<uint8_t>(w >> 8));
  }
  Bytes cut = good;
  cut.resize(60000);
  const struct {
    const char* name;
    Bytes bytes;
    const char* line;
  } cases[] = {
      {"good.qim", good, "bytes, complete"},
      {"trailing.qim", trailing, "bytes, 3 trailing bytes"},
      {"overflow.qim", overflow, "64 bytes, plane 0 record overflows by 1 words"},
      {"cut.qim", cut, "60000 bytes, truncated plane 1"},
      {"short.qim", Bytes(20, 0), "20 bytes, truncated palette"},
      {"empty.qim", {}, "0 bytes, empty"},
  };
  std::string all;
  for (const auto& c : cases) {
    put(c.name, c.bytes);
    all += std::string(" ") + c.name;
    const Outcome r = qim(std::string("info ") + c.name);
    EXPECT_EQ(r.status, std::string(c.name) == "good.qim" ? 0 : 1) << c.name;
    EXPECT_NE(text(r.out).find(std::string(c.name) + ": "), std::string::npos) << text(r.out);
    EXPECT_NE(text(r.out).find(c.line), std::string::npos) << text(r.out);
  }
  // One line a file, in order, and all are looked at despite the bad ones.
  const Outcome r = qim("info" + all + " missing.qim");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6);
  EXPECT_NE(r.err.find("missing.qim: No such file"), std::string::npos);

  // -v: the palette in 6 and 8 bits, and per plane words, literals and runs (plane 0 of overflow.qim:
  // 5 words, 2 literals, a zero run of 19199 words).
  const Outcome v = qim("info -v overflow.qim good.qim");
  EXPECT_NE(text(v.out).find(
                "plane 0 at 48: 5 words, 2 literals, 1 zero runs (19199 words), 0 ones runs (0 words), "
                "19201 words given"),
            std::string::npos)
      << text(v.out);
  const uint8_t r0 = good[0];
  char row[64];
  std::snprintf(row, sizeof row, "   0      %2u", r0);
  EXPECT_NE(text(v.out).find(row), std::string::npos) << text(v.out);

  // --json: valid JSON (python's parser as the judge), the fields scripts use.
  const Outcome j = qim("info --json -v" + all);
  EXPECT_EQ(j.status, 1);
  put("info.json", j.out);
  if (std::system("command -v python3 > /dev/null") == 0) {
    const Outcome parsed =
        sh("python3 -c 'import json,sys; d=json.load(open(\"info.json\")); "
           "print(len(d), d[0][\"complete\"], d[2][\"problems\"][0], d[2][\"planes\"][0][\"words_given\"], "
           "d[0][\"palette_8bit\"][1])'");
    const Indexed p = test_picture(2);
    const std::string expected = "6 True plane 0 record overflows by 1 words 19201 [" +
                                 std::to_string(host::dac_to_8bit(p.palette[3])) + ", " +
                                 std::to_string(host::dac_to_8bit(p.palette[4])) + ", " +
                                 std::to_string(host::dac_to_8bit(p.palette[5])) + "]\n";
    EXPECT_EQ(text(parsed.out), expected) << parsed.err;
  }
}

// The record figures agree with the codec: the words of the four records are the bytes it consumed.
TEST(HostInspect, RecordWordsAddUpToTheDecodersBytes) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const Bytes file = qim_bytes(test_picture(seed));
    const formats::Inspection in = formats::inspect(file);
    ASSERT_TRUE(in.clean());
    std::size_t words = 0;
    for (const auto& r : in.records) {
      words += r.words;
      EXPECT_EQ(r.words, r.literals + 2 * (r.zero_runs + r.ones_runs) + 1);
      EXPECT_LE(r.words_given, codec::kPlaneWords);
    }
    EXPECT_EQ(codec::kPaletteBytes + 2 * words, file.size());
  }
}

// ---- filters and batches ---------------------------------------------------------------------------------

TEST_F(HostTool, WorksAsAFilterBetweenStandardInputAndOutput) {
  const Bytes file = qim_bytes(test_picture(4));
  const Outcome png = qim("topng -", file);
  ASSERT_EQ(png.status, 0) << png.err;
  const Outcome back = qim("frompng -", png.out);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(back.out == file);
  const Outcome pipeline =
      sh(q(kQim) + " toppm - | pnmtopng | " + q(kQim) + " frompng - | " + q(kQim) + " toppm -", file);
  EXPECT_TRUE(pipeline.out == formats::encode_ppm(test_picture(4)));
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(HostTool, BatchGoesOnAfterABadFileAndEndsWithStatusOne) {
  put("a.qim", qim_bytes(test_picture(1)));
  put("b.qim", Bytes(100, 0));  // truncated
  put("c.qim", qim_bytes(test_picture(3)));
  const Outcome r = qim("topng *.qim");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qim: b.qim: truncated plane 0"), std::string::npos) << r.err;
  EXPECT_EQ(listing(), (std::vector<std::string>{"a.png", "a.qim", "b.qim", "c.png", "c.qim"}));
  // Into another directory; all good files: status 0.
  fs::remove(dir / "b.qim");
  fs::create_directory(dir / "out");
  EXPECT_EQ(qim("toppm -o out a.qim c.qim").status, 0);
  EXPECT_TRUE(fs::exists(dir / "out" / "a.ppm") && fs::exists(dir / "out" / "c.ppm"));
}

TEST_F(HostTool, ReplacesAnExistingOutputOnlyWithForce) {
  put("a.qim", qim_bytes(test_picture(1)));
  put("b.qim", qim_bytes(test_picture(2)));
  put("a.png", {'k', 'e', 'e', 'p'});
  const Outcome r = qim("topng a.qim b.qim");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qim: a.png: exists (--force replaces it)"), std::string::npos) << r.err;
  EXPECT_EQ(text(read_file(dir / "a.png")), "keep");
  EXPECT_TRUE(fs::exists(dir / "b.png"));
  const Outcome forced = qim("topng --force a.qim b.qim");
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(read_file(dir / "a.png") == formats::encode_png(test_picture(1)).value());
  // A new file gets the permissions of the umask, like any other created file.
  EXPECT_EQ(fs::status(dir / "b.png").permissions() & fs::perms::all,
            fs::status(dir / "a.qim").permissions() & fs::perms::all);
}

// A conversion that fails leaves neither an output nor a temporary file, and keeps an older good output.
TEST_F(HostTool, AFailedConversionLeavesNothingBehind) {
  put("x.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});  // cut short
  put("old.qim", {'o', 'l', 'd'});
  put("old.png", formats::encode_png(test_picture(1)).value());
  const Outcome r = qim("frompng --force x.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qim: x.png:"), std::string::npos);
  const Outcome again = qim("topng --force old.qim");
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(read_file(dir / "old.png") == formats::encode_png(test_picture(1)).value());
  EXPECT_EQ(listing(), (std::vector<std::string>{"old.png", "old.qim", "x.png"}));
}

// Killed in the middle of a batch: every output present is complete; SIGTERM also takes the temporary
// file with it, SIGKILL can leave only a hidden temporary file, never a partial output.
TEST_F(HostTool, AKilledBatchLeavesNoPartialOutput) {
  const Bytes file = qim_bytes(test_picture(6));
  const Bytes expected = formats::encode_ppm(test_picture(6));
  fs::create_directory(dir / "in");
  auto name = [](int i) {
    std::string n(1, 'p');
    n += std::to_string(i);
    n += ".qim";
    return n;
  };
  for (int i = 0; i < 400; ++i) write_file(dir / "in" / name(i), file);
  for (int signal : {SIGTERM, SIGKILL}) {
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string in_dir = (dir / "in").string(), out_dir = (dir / "out").string();
      std::vector<std::string> args = {kQim.string(), "toppm", "-o", out_dir};
      for (int i = 0; i < 400; ++i) args.push_back((fs::path(in_dir) / name(i)).string());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // Wait for the batch to be under way (outputs renamed into place, not only temporaries), then stop it.
    const auto outputs = [&] {
      return std::count_if(fs::directory_iterator(dir / "out"), {}, [](const fs::directory_entry& e) {
        return e.path().filename().string()[0] != '.';
      });
    };
    for (int i = 0; i < 2000 && outputs() < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before the signal; make it longer";
    int complete = 0;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
      const std::string name = e.path().filename().string();
      if (name[0] == '.') {
        EXPECT_EQ(signal, SIGKILL) << "temporary file " << name << " left after SIGTERM";
        continue;
      }
      EXPECT_TRUE(read_file(e.path()) == expected) << name << " is not complete";
      ++complete;
    }
    EXPECT_GT(complete, 0);
  }
}

// ---- from photographs ----------------------------------------------------------------------------------

double psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

TEST(HostQuantize, FitKeepsTheWholePictureOnAnExactBorder) {
  const host::RgbImage wide = photo_like(1000, 400);  // 640x256 inside 640x480
  host::QuantizeOptions o;
  o.geometry = host::Geometry::Fit;
  o.border = {0x20, 0x40, 0x60};
  Indexed p;
  ASSERT_EQ(host::to_indexed(wide, o, p), "");
  const Bytes rgb = host::to_rgb(p);
  // Border rows (0..111 and 368..479) are exactly the border colour at 6 bits, undithered.
  const std::array<uint8_t, 3> border = {host::dac_to_8bit(0x20 >> 2), host::dac_to_8bit(0x40 >> 2),
                                         host::dac_to_8bit(0x60 >> 2)};
  for (int y : {0, 111, 368, 479}) {
    for (int x = 0; x < 640; x += 13) {
      const uint8_t* px = &rgb[(static_cast<std::size_t>(y) * 640 + x) * 3];
      ASSERT_TRUE(std::equal(border.begin(), border.end(), px)) << x << "," << y;
    }
  }
  // The picture between them follows the source (scaled): a fair PSNR against it.
  o.geometry = host::Geometry::Fit;
  const host::RgbImage placed = host::place(wide, o);
  EXPECT_GT(psnr(rgb, placed.rgb), 18.0);
}

TEST(HostQuantize, FillCoversThePictureAndDitheringBeatsNearestColour) {
  const host::RgbImage tall = photo_like(600, 900);
  host::QuantizeOptions o;
  o.geometry = host::Geometry::Fill;
  const host::RgbImage placed = host::place(tall, o);
  ASSERT_EQ(placed.width, 640);
  ASSERT_EQ(placed.height, 480);
  // Cut evenly top and bottom: the middle row of the source is the middle of the result.
  EXPECT_NEAR(placed.rgb[(240 * 640 + 320) * 3 + 1], 255 * 450 / 900, 3);
  Indexed dithered, nearest;
  ASSERT_EQ(host::to_indexed(tall, o, dithered), "");
  o.dither = false;
  ASSERT_EQ(host::to_indexed(tall, o, nearest), "");
  // Dithering spreads the error: locally averaged, it is closer to the source.
  auto blurred = [](const Bytes& rgb) {
    Bytes out(rgb.size());
    for (int y = 2; y < 478; ++y)
      for (int x = 2; x < 638; ++x)
        for (int c = 0; c < 3; ++c) {
          int sum = 0;
          for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) sum += rgb[((y + dy) * 640 + x + dx) * 3 + c];
          out[(y * 640 + x) * 3 + c] = static_cast<uint8_t>(sum / 25);
        }
    return out;
  };
  EXPECT_GT(psnr(blurred(host::to_rgb(dithered)), blurred(placed.rgb)),
            psnr(blurred(host::to_rgb(nearest)), blurred(placed.rgb)) + 1.0);
  // The colours are 6-bit, darkest first.
  for (int c = 0; c + 1 < 16; ++c) {
    auto luma = [&](int i) {
      return 299 * dithered.palette[3 * i] + 587 * dithered.palette[3 * i + 1] +
             114 * dithered.palette[3 * i + 2];
    };
    EXPECT_LE(luma(c), luma(c + 1));
  }
  for (uint8_t v : dithered.palette) EXPECT_LT(v, 64);
}

// Without dithering every pixel takes the colour the screen shows nearest to it in RGB, and the border
// of --fit stays that colour exactly; with or without, the palette is what the screen shows, 6 bits.
TEST(HostQuantize, NearestColourIsNearestOnScreenAndTheBorderStaysExact) {
  struct Case {
    host::Geometry geometry;
    int width, height;
  };
  for (const Case& c : {Case{host::Geometry::Fill, 900, 500}, Case{host::Geometry::Fit, 500, 700}}) {
    const host::RgbImage source = photo_like(c.width, c.height);
    host::QuantizeOptions o;
    o.geometry = c.geometry;
    o.border = {0x13, 0xA7, 0xFE};  // off the 6-bit grid in every channel
    o.dither = false;
    Indexed p;
    ASSERT_EQ(host::to_indexed(source, o, p), "");
    for (uint8_t v : p.palette) ASSERT_LT(v, 64);
    const host::RgbImage placed = host::place(source, o);
    const Bytes rgb = host::to_rgb(p);
    auto distance = [&](std::size_t i, int colour) {
      int d = 0;
      for (int k = 0; k < 3; ++k) {
        const int e = placed.rgb[3 * i + k] - host::dac_to_8bit(p.palette[3 * colour + k]);
        d += e * e;
      }
      return d;
    };
    for (std::size_t i = 0; i < host::kPixels; i += 7) {
      for (int colour = 0; colour < 16; ++colour)
        ASSERT_LE(distance(i, p.pixels[i]), distance(i, colour)) << "pixel " << i << " colour " << colour;
    }
    if (c.geometry == host::Geometry::Fit) {
      // The colour the screen shows nearest to the border colour: 6-bit 5, 41, 63.
      const std::array<uint8_t, 3> border = {host::dac_to_8bit(5), host::dac_to_8bit(41),
                                             host::dac_to_8bit(63)};
      // 343x480 in the middle: columns 0..147 and 491..639 are border, 147 and 491 next to the picture.
      for (bool dither : {false, true}) {
        o.dither = dither;
        ASSERT_EQ(host::to_indexed(source, o, p), "");
        const Bytes shown = host::to_rgb(p);
        for (int y = 0; y < 480; y += 7)
          for (int x : {0, 146, 147, 491, 492, 639})
            ASSERT_TRUE(
                std::equal(border.begin(), border.end(), &shown[(static_cast<std::size_t>(y) * 640 + x) * 3]))
                << x << "," << y << (dither ? " dithered" : "");
      }
    }
  }
}

// An output of the source's own size is the source, pixel for pixel, also through --fill.
TEST(HostQuantize, ResamplingToTheSameSizeChangesNothing) {
  const host::RgbImage image = photo_like(640, 480);
  host::QuantizeOptions o;
  o.geometry = host::Geometry::Fill;
  EXPECT_TRUE(host::place(image, o).rgb == image.rgb);
  o.geometry = host::Geometry::Fit;
  EXPECT_TRUE(host::place(image, o).rgb == image.rgb);
}

// ---- thumbnails ----------------------------------------------------------------------------------------

TEST_F(HostTool, ThumbnailIsTheAverageOfThePixelsItCovers) {
  Indexed p = test_picture(8);
  // Left half colour 1, right half colour 2, except a 4x4 checkerboard of 1 and 2 in the top-left block.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) p.pixels[y * 640 + x] = x < 320 ? 1 : 2;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) p.pixels[y * 640 + x] = static_cast<uint8_t>(1 + (x + y) % 2);
  put("t.qim", qim_bytes(p));
  const Outcome r = qim("thumbnail -s 128 t.qim t.png");
  ASSERT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0;
  Bytes rgb;
  ASSERT_TRUE(libpng_rgb(read_file(dir / "t.png"), w, h, rgb));
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 96);
  const Bytes full = host::to_rgb(p);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(rgb[3 * 10 + c], full[3 * 10 + c]);                  // inside the left half: colour 1 itself
    EXPECT_EQ(rgb[3 * 100 + c], full[3 * 600 + c]);                // right half: colour 2
    const int mean = (13 * full[c] + 12 * full[3 + c] + 12) / 25;  // block 0: 13 of colour 1, 12 of colour 2
    EXPECT_NEAR(rgb[c], mean, 1);
  }
  // Never larger than the picture; the output is replaced as a file manager expects.
  ASSERT_EQ(qim("thumbnail -s 1024 t.qim t.png").status, 0);
  ASSERT_TRUE(libpng_rgb(read_file(dir / "t.png"), w, h, rgb));
  EXPECT_EQ(w, 640);
  EXPECT_TRUE(rgb == full);
  EXPECT_EQ(listing(), (std::vector<std::string>{"t.png", "t.qim"}));
}

// ---- bounded inputs, honest failures ----------------------------------------------------------------------

// A PNG file's first chunks, of a `width` x `height` 8-bit RGB picture, without its pixels.
Bytes png_header(uint32_t width, uint32_t height) {
  Bytes chunk = {'I', 'H', 'D', 'R'};
  for (uint32_t v : {width, height}) {
    for (int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<uint8_t>(v >> shift));
  }
  chunk.insert(chunk.end(), {8, 2, 0, 0, 0});
  const uLong crc = ::crc32(0, chunk.data(), static_cast<uInt>(chunk.size()));
  Bytes file;
  for (int b : {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13})
    file.push_back(static_cast<uint8_t>(b));
  for (uint8_t b : chunk) file.push_back(b);
  for (int shift : {24, 16, 8, 0}) file.push_back(static_cast<uint8_t>(crc >> shift));
  return file;
}

// Each input is read up to the most bytes its format allows: an endless one (a device, a pipe) is
// refused as not a picture of its kind, and the next file is done.
TEST_F(HostTool, EveryInputIsReadUpToTheBoundOfItsFormat) {
  put("good.qim", qim_bytes(test_picture(1)));
  put("head.png", png_header(16, 16));
  put("head.pcx", pcx_files::pcx_header());
  put("head.ppm", {'P', '6', ' ', '1', '6', ' ', '1', '6', ' ', '2', '5', '5', '\n'});
  // Start of image, then a baseline frame of 16x16 in 3 components.
  put("head.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03});
  put("head.webp", {'R', 'I', 'F', 'F', 0xE8, 0x03, 0x00, 0x00, 'W', 'E', 'B', 'P'});  // 1000 bytes
  Bytes long_qim = qim_bytes(test_picture(2));
  long_qim.resize(formats::kMaxQimFile + 1, 0);
  put("long.qim", long_qim);
  Bytes longest = long_qim;
  longest.resize(formats::kMaxQimFile);
  put("longest.qim", longest);
  const struct {
    const char* command;  // good.qim or its conversion follows: it is done despite the first file
    const char* message;
  } cases[] = {
      {"info /dev/zero", "qim: /dev/zero: not a QIM file (over 372792 bytes)"},
      {"info - < /dev/zero", "qim: standard input: not a QIM file (over 372792 bytes)"},
      {"info long.qim", "qim: long.qim: not a QIM file (over 372792 bytes)"},
      {"topng /dev/zero", "qim: /dev/zero: not a QIM file"},
      {"frompng /dev/zero", "qim: /dev/zero: not a PNG file"},
      {"fromppm /dev/zero", "qim: /dev/zero: not a PPM, PGM or PBM file"},
      {"frompcx /dev/zero", "qim: /dev/zero: not a PCX file"},
      // A header, then data without end: bounded by the header's size.
      {"frompng -o - - < <(cat head.png /dev/zero)", "qim: standard input: not a PNG file (over 16"},
      {"fromppm -o - - < <(cat head.ppm /dev/zero)",
       "qim: standard input: not a PPM, PGM or PBM file (over 16"},
      {"frompcx -o - - < <(cat head.pcx /dev/zero)",
       "qim: standard input: not a PCX file (over 308097 bytes)"},
      // qim from, by the kind the first bytes name: 4096 bytes of none, a JPEG by its frame (8 bytes a
      // sample and 16 MiB), a WebP by its RIFF size.
      {"from /dev/zero", "qim: /dev/zero: not a picture of a kind qim reads"},
      {"from -o - - < <(cat head.pcx /dev/zero)", "qim: standard input: not a PCX file (over 308097 bytes)"},
      {"from -o - - < <(cat head.png /dev/zero)", "qim: standard input: not a PNG file (over 16"},
      {"from -o - - < <(cat head.jpg /dev/zero)",
       "qim: standard input: not a JPEG file (over 16783360 bytes)"},
      {"from -o - - < <(cat head.webp /dev/zero)", "qim: standard input: not a WebP file (over 1008 bytes)"},
  };
  for (const auto& c : cases) {
    const bool one = std::string(c.command).find(" - ") != std::string::npos;
    const Outcome r = sh("bash -c " + q(q(kQim) + " " + c.command + (one ? "" : " good.qim")));
    EXPECT_EQ(r.status, 1) << c.command << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << " said: " << r.err;
    if (!one && std::string(c.command).rfind("info", 0) == 0) {
      EXPECT_NE(text(r.out).find("good.qim: "), std::string::npos) << c.command;
    } else if (!one && std::string(c.command).rfind("topng", 0) == 0) {
      EXPECT_TRUE(fs::exists(dir / "good.png")) << c.command;
    }
  }
  // The longest a QIM file may be is still one: its trailing bytes are reported.
  const Outcome r = qim("info longest.qim");
  EXPECT_NE(text(r.out).find("longest.qim: 372792 bytes, "), std::string::npos) << text(r.out) << r.err;
}

// A header past the cap of pixels is refused as soon as it is read, the rest of an endless input unread
// (else it would be read up to 512 MiB first), by the from-command of its kind and by `qim from`.
TEST_F(HostTool, AHeaderPastTheCapIsRefusedBeforeTheRestIsRead) {
  put("big.png", png_header(30000, 30000));
  const std::string p6 = "P6 30000 30000 255\n", p3 = "P3\n# comment\n9000 9000\n255\n";
  put("big.ppm", Bytes(p6.begin(), p6.end()));
  put("big3.ppm", Bytes(p3.begin(), p3.end()));
  Bytes big_pcx = pcx_files::pcx_header();
  pcx_files::put_word(big_pcx, 8, 29999);
  pcx_files::put_word(big_pcx, 10, 29999);
  big_pcx[3] = 8, big_pcx[65] = 1;  // 8 bits a pixel in one plane
  put("big.pcx", big_pcx);
  const struct {
    const char* command;
    const char* message;
  } cases[] = {
      {"frompng --fit -o - - < <(cat big.png /dev/zero)",
       "qim: standard input: picture too large (30000x30000, over 67108864 pixels)\n"},
      {"fromppm --fit -o - - < <(cat big.ppm /dev/zero)",
       "qim: standard input: picture too large (30000x30000, over 67108864 pixels)\n"},
      {"fromppm --fill -o - - < <(cat big3.ppm /dev/zero)",
       "qim: standard input: picture too large (9000x9000, over 67108864 pixels)\n"},
      {"fromppm --fit big.ppm", "qim: big.ppm: picture too large (30000x30000, over 67108864 pixels)\n"},
      {"frompng --fit big.png", "qim: big.png: picture too large (30000x30000, over 67108864 pixels)\n"},
      {"frompcx --fit -o - - < <(cat big.pcx /dev/zero)",
       "qim: standard input: picture too large (30000x30000, over 67108864 pixels)\n"},
      {"from --fit -o - - < <(cat big.pcx /dev/zero)",
       "qim: standard input: picture too large (30000x30000, over 67108864 pixels)\n"},
      {"from --fit -o - - < <(cat big.png /dev/zero)",
       "qim: standard input: picture too large (30000x30000, over 67108864 pixels)\n"},
      {"from --fit -o - - < <(cat big3.ppm /dev/zero)",
       "qim: standard input: picture too large (9000x9000, over 67108864 pixels)\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = sh("bash -c " + q(q(kQim) + " " + c.command));
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.command << " said: " << r.err;
  }
}

// A header that claims a large picture over a few bytes is found out before room is made for it.
TEST(HostBounds, APictureLargerThanItsDataIsRefusedBeforeItIsAllocated) {
  for (const char* file :
       {"P3 8000 8000 255\n1 2 3\n", "P2 8000 8000 255\n1 2 3\n", "P1 8000 8000\n0101\n"}) {
    const std::string text = file;
    const formats::Result<host::RgbImage> image = formats::decode_pnm(Bytes(text.begin(), text.end()));
    EXPECT_EQ(image.status().error(), formats::Error::Truncated) << file;
    EXPECT_EQ(image.status().message(), "truncated picture data") << file;
    EXPECT_EQ(image.value().rgb.capacity(), 0u) << file << ": room made for the pixels";
  }
  // Its header, and an IDAT of a few rows: deflate cannot make 8000 rows of it.
  Bytes png = png_header(8000, 8000);
  const Bytes rows(3 * 8000 + 1, 0);
  Bytes idat(compressBound(rows.size()) + 4);
  uLongf length = idat.size() - 4;
  ASSERT_EQ(::compress(idat.data() + 4, &length, rows.data(), rows.size()), Z_OK);
  idat.resize(length + 4);
  std::memcpy(idat.data(), "IDAT", 4);
  for (const Bytes& chunk : {idat, Bytes{'I', 'E', 'N', 'D'}}) {
    for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<uint8_t>((chunk.size() - 4) >> shift));
    png.insert(png.end(), chunk.begin(), chunk.end());
    const uLong crc = ::crc32(0, chunk.data(), static_cast<uInt>(chunk.size()));
    for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<uint8_t>(crc >> shift));
  }
  const formats::Result<formats::DecodedPng> decoded = formats::decode_png(png);
  EXPECT_EQ(decoded.status().error(), formats::Error::Truncated);
  EXPECT_EQ(decoded.status().message().rfind("truncated PNG file (8000x8000 in ", 0), 0u)
      << decoded.status().message();
  EXPECT_EQ(decoded.value().image.rgb.capacity(), 0u);
}

// The hidden temporary file has a short name of its own: an output of the longest name a directory
// takes (255 bytes) is written as any other.
TEST_F(HostTool, AnOutputOfTheLongestNameIsWritten) {
  const std::string stem(251, 'a');
  put(stem + ".qim", qim_bytes(test_picture(1)));
  const Outcome r = qim("topng " + stem + ".qim");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(), (std::vector<std::string>{stem + ".png", stem + ".qim"}));
}

// Output that cannot be written is a failure, said on stderr; a reader that goes away still ends the
// tool by SIGPIPE, as any filter.
TEST_F(HostTool, AFailedStandardOutputIsAFailure) {
  put("good.qim", qim_bytes(test_picture(1)));
  for (const char* command :
       {"info good.qim > /dev/full", "info good.qim >&-", "info --json good.qim > /dev/full",
        "topng -o - good.qim > /dev/full", "toppm - < good.qim >&-", "thumbnail -s 9 good.qim - > /dev/full",
        "--help > /dev/full", "topng --version >&-", "help info > /dev/full"}) {
    const Outcome r = sh(q(kQim) + " " + command);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_TRUE(r.err.find("qim: standard output: No space left on device") != std::string::npos ||
                r.err.find("qim: standard output: Bad file descriptor") != std::string::npos)
        << command << " said: " << r.err;
  }
  const Outcome pipe =
      sh("bash -c " + q("{ " + q(kQim) + " toppm -o - good.qim; echo $? > st; } | head -c 1"));
  EXPECT_EQ(text(read_file(dir / "st")), "141\n");
}

// No conversion writes over one of its inputs, whatever names the two (a hard link too), --force or not.
TEST_F(HostTool, NoConversionWritesOverItsInput) {
  const Bytes picture = qim_bytes(test_picture(1));
  const struct {
    const char* command;
    const char* message;
  } cases[] = {
      {"thumbnail -s 3 A.qim A.qim", "qim: A.qim: is the input itself"},
      {"thumbnail -s 3 A.qim ./sub/../A.qim", "is the input itself"},
      {"thumbnail -s 3 A.qim link.png", "qim: link.png: is the input itself"},
      {"topng --force A.qim -o A.qim", "qim: A.qim: is the input itself"},
      {"topng -f -o . link.qim", "qim: ./link.png: is the input itself"},
      {"topng A.qim -o link.png", "qim: link.png: is the input itself"},
      {"topng -o - A.qim >> A.qim", "qim: standard output: is the input itself"},
      // Standard input and output are compared with the outputs and inputs as any named file is.
      {"thumbnail -s 64 - A.qim < A.qim", "qim: A.qim: is the input itself (standard input)"},
      {"topng -f -o A.qim - < A.qim", "qim: A.qim: is the input itself (standard input)"},
      {"topng -o - - < A.qim 1<>A.qim", "qim: standard output: is the input itself (standard input)"},
      {"thumbnail -s 3 - - < A.qim 1<>A.qim", "qim: standard output: is the input itself (standard input)"},
      {"info A.qim 1<>A.qim", "qim: standard output: is the input A.qim"},
      {"topng - - < A.qim", "qim: standard input: is named twice"},
      {"info - - < A.qim 1<>A.qim", "qim: standard input: is named twice"},
      // The output of one input is another input of the command.
      {"frompcx -f A.pcx A.qim", "qim: A.qim: is the input A.qim"},
  };
  fs::create_directory(dir / "sub");
  put("A.pcx", formats::encode_pcx(test_picture(2)));
  for (const auto& c : cases) {
    put("A.qim", picture);
    fs::remove(dir / "link.png");
    fs::remove(dir / "link.qim");
    fs::create_hard_link(dir / "A.qim", dir / "link.png");
    fs::create_hard_link(dir / "A.qim", dir / "link.qim");
    const Outcome r = qim(c.command);
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << " said: " << r.err;
    EXPECT_TRUE(read_file(dir / "A.qim") == picture) << c.command;
  }
}

// Two inputs whose outputs have one name: the first is converted, the second refused, --force or not.
TEST_F(HostTool, TwoInputsNeverShareAnOutput) {
  fs::create_directory(dir / "x");
  fs::create_directory(dir / "out");
  put("a.qim", qim_bytes(test_picture(1)));
  put("x/a.qim", qim_bytes(test_picture(2)));
  const struct {
    const char* command;
    const char* message;
    const char* output;  // the first input's output, which stays
    unsigned picture;    // the test picture it shows
  } cases[] = {
      {"topng -f -o out x/a.qim a.qim", "qim: out/a.png: is also the output of x/a.qim", "out/a.png", 2},
      {"topng -o out x/a.qim a.qim", "qim: out/a.png: is also the output of x/a.qim", "out/a.png", 2},
      {"topng -f a.qim ./a.qim", "qim: ./a.png: is also the output of a.qim", "a.png", 1},
      {"toppm -f -j 4 a.qim x/../a.qim", "qim: x/../a.ppm: is also the output of a.qim", "a.ppm", 1},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "a.png");
    fs::remove(dir / "out" / "a.png");
    const Outcome r = qim(c.command);
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << " said: " << r.err;
    Indexed shown;
    ASSERT_EQ(decode_qim(qim_bytes(test_picture(c.picture)), shown), "");
    const Bytes expected = std::string(c.output).ends_with(".png") ? formats::encode_png(shown).value()
                                                                   : formats::encode_ppm(shown);
    EXPECT_TRUE(read_file(dir / c.output) == expected) << c.command;
  }
}

// Three inputs of one output: each later one is told the first, on one thread or several.
TEST_F(HostTool, EveryLaterInputOfASharedOutputIsToldTheFirst) {
  fs::create_directory(dir / "x");
  fs::create_directory(dir / "out");
  put("a.qim", qim_bytes(test_picture(1)));
  put("x/a.qim", qim_bytes(test_picture(2)));
  for (const char* jobs : {"-j 1", "-j 4"}) {
    fs::remove(dir / "out" / "a.png");
    const Outcome r = qim(std::string("topng -f ") + jobs + " -o out x/a.qim a.qim ./a.qim");
    EXPECT_EQ(r.status, 1) << jobs;
    EXPECT_EQ(r.err,
              "qim: out/a.png: is also the output of x/a.qim: two inputs cannot have one output\n"
              "qim: out/a.png: is also the output of x/a.qim: two inputs cannot have one output\n")
        << jobs;
  }
}

// A 16-bit PNG converts as its 8-bit twin, with gAMA or without: 50% grey is the DAC's 32 (130 on the
// screen), not the 186 of grey taken for linear light.
TEST_F(HostTool, SixteenBitPngConvertsAsItsEightBitTwin) {
  std::vector<Bytes> converted;
  for (const int depth : {8, 16}) {
    for (const double gamma : {0.0, 0.45455}) {
      test::png_files::Layout layout;
      layout.width = host::kWidth;
      layout.height = host::kHeight;
      layout.bit_depth = depth;
      layout.gamma = gamma;
      for (int y = 0; y < host::kHeight; ++y) {
        for (int x = 0; x < host::kWidth; ++x) {
          for (const uint8_t v : x < host::kWidth / 2 ? Bytes{128, 128, 128} : Bytes{200, 100, 40}) {
            layout.rows.push_back(v);
            if (depth == 16) layout.rows.push_back(v);  // 257 v
          }
        }
      }
      put("in.png", test::png_files::write(layout));
      const Outcome r = qim("frompng -o - in.png");
      ASSERT_EQ(r.status, 0) << r.err;
      Indexed picture;
      ASSERT_EQ(decode_qim(r.out, picture), "");
      const Bytes rgb = host::to_rgb(picture);
      EXPECT_EQ(Bytes(rgb.begin(), rgb.begin() + 3), (Bytes{130, 130, 130}))
          << depth << " bits, gAMA " << gamma;
      EXPECT_EQ(Bytes(rgb.end() - 3, rgb.end()), (Bytes{203, 101, 40})) << depth << " bits, gAMA " << gamma;
    }
  }
}

// ---- Unix habits --------------------------------------------------------------------------------------

TEST_F(HostTool, FollowsTheHabitsOfUnixTools) {
  const Indexed p = test_picture(4);
  const Bytes png = formats::encode_png(p).value();
  put("a.qim", qim_bytes(p));
  fs::create_directory(dir / "out");
  const Outcome help = qim("topng --help");
  const struct {
    const char* command;
    const char* file;  // that the command writes, or empty: its standard output
    Bytes expected;    // that file's or standard output's bytes
  } cases[] = {
      {"cat a.qim | QIM topng", "", png},  // no FILE, and standard input is no terminal
      {"cat a.qim | QIM info", "", Bytes()},
      {"QIM topng -o one.png a.qim", "one.png", png},
      {"QIM topng -fo out a.qim", "out/a.png", png},
      {"QIM topng -fqo out a.qim", "out/a.png", png},
      {"QIM topng a.qim -f --output=out", "out/a.png", png},
      {"QIM help topng", "", help.out},
      {"QIM topng --version", "", Bytes()},
  };
  for (const auto& c : cases) {
    std::string command = c.command;
    command.replace(command.find("QIM"), 3, q(kQim));
    const Outcome r = sh(command);
    EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
    const Bytes got = std::string(c.file).empty() ? r.out : read_file(dir / c.file);
    if (!c.expected.empty()) {
      EXPECT_TRUE(got == c.expected) << c.command;
    }
  }
  EXPECT_EQ(text(qim("info < a.qim").out).rfind("standard input: ", 0), 0u);
  EXPECT_EQ(text(qim("topng --version").out), "qim (QIM suite) " QIM_VERSION_STRING "\n");
  // On a terminal, no FILE is still a mistake.
  const Outcome tty = sh("script -qec " + q(q(kQim) + " topng") + " /dev/null");
  EXPECT_NE(text(tty.out).find("qim topng: no file given"), std::string::npos) << text(tty.out);

  // -v names each file as it is done; -q, and stderr that is no terminal, show no progress.
  put("b.qim", qim_bytes(test_picture(5)));
  const Outcome verbose = qim("toppm -fv -o out a.qim b.qim");
  EXPECT_EQ(verbose.err, "qim: a.qim -> out/a.ppm\nqim: b.qim -> out/b.ppm\n");
  EXPECT_EQ(qim("toppm -fvq -o out a.qim b.qim").err, "");
  const Outcome on_tty = sh("script -qec " + q(q(kQim) + " toppm -f -o out a.qim b.qim") + " /dev/null");
  EXPECT_EQ(on_tty.status, 0);
}

// A picture of another kind named .qim is said to be what it is, not a truncated QIM file.
TEST_F(HostTool, NamesWhatAFileIsWhenItIsNotQim) {
  const Indexed p = test_picture(4);
  put("png.qim", formats::encode_png(p).value());
  put("pcx.qim", formats::encode_pcx(p));
  put("ppm.qim", formats::encode_ppm(p));
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  gif.resize(800, 0);
  put("gif.qim", gif);
  Bytes bmp = {'B', 'M'};
  bmp.resize(800, 0x40);
  put("bmp.qim", bmp);
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"png.qim", "is a PNG picture, not QIM: use qim frompng"},
      {"pcx.qim", "is a PCX picture, not QIM: use qim frompcx"},
      {"ppm.qim", "is a netpbm picture, not QIM: use qim fromppm"},
      {"gif.qim", "is a GIF picture, not QIM (qim reads PNG, PPM and PCX)"},
      {"bmp.qim", "is a BMP picture, not QIM (qim reads PNG, PPM and PCX)"},
  };
  for (const auto& c : cases) {
    const Outcome info = qim(std::string("info ") + c.file);
    EXPECT_EQ(info.status, 1) << c.file;
    // On its line; or, when longer than a QIM file can be, said on stderr.
    const std::string line =
        std::string(c.file) + ": " + std::to_string(fs::file_size(dir / c.file)) + " bytes, " + c.message;
    EXPECT_TRUE(text(info.out).find(line) != std::string::npos ||
                info.err == std::string("qim: ") + c.file + ": " + c.message + "\n")
        << text(info.out) << info.err;
    const Outcome topng = qim(std::string("topng ") + c.file);
    EXPECT_EQ(topng.status, 1) << c.file;
    EXPECT_EQ(topng.err, std::string("qim: ") + c.file + ": " + c.message + "\n");
  }
  // A QIM file whose palette bytes happen to spell a signature's first letters is still QIM: its
  // bytes are all below 64.
  Indexed black = p;
  black.palette.fill(0);
  black.palette[0] = 0x0A;  // a PCX file's first byte
  put("black.qim", qim_bytes(black));
  EXPECT_EQ(qim("info black.qim").status, 0);
}

// A 640x480 photograph converts with --quantize (or --colors 16) as it stands, no scaling asked for.
TEST_F(HostTool, QuantizeReducesA640x480PhotographTo16Colours) {
  const host::RgbImage photo = photo_like(640, 480);
  const std::string header = "P6 640 480 255\n";
  Bytes ppm(header.begin(), header.end());
  ppm.insert(ppm.end(), photo.rgb.begin(), photo.rgb.end());
  put("photo.ppm", ppm);
  ASSERT_EQ(sh("pnmtopng photo.ppm > photo.png").status, 0);
  host::QuantizeOptions fill;
  fill.geometry = host::Geometry::Fill;
  Indexed expected;
  ASSERT_EQ(host::to_indexed(photo, fill, expected), "");
  for (const char* command : {"fromppm --quantize -o - photo.ppm", "frompng --quantize -o - photo.png",
                              "frompng --colors 16 -o - photo.png", "frompng --colors=16 -o - photo.png"}) {
    const Outcome r = qim(command);
    ASSERT_EQ(r.status, 0) << command << ": " << r.err;
    Indexed got;
    ASSERT_EQ(decode_qim(r.out, got), "") << command;
    EXPECT_TRUE(host::to_rgb(got) == host::to_rgb(expected)) << command;
  }
  EXPECT_EQ(qim("frompng --colors 8 photo.png").status, 2);
  put("wide.ppm", Bytes());
  ASSERT_EQ(sh("pamscale -width 800 -height 600 photo.ppm > wide.ppm").status, 0);
  const Outcome wide = qim("fromppm --quantize wide.ppm");
  EXPECT_EQ(wide.status, 1);
  EXPECT_NE(wide.err.find("is 800x600, not 640x480 (--fit or --fill scales it)"), std::string::npos)
      << wide.err;
}

// ---- qim from, and PCX of every kind --------------------------------------------------------------------

bool have_pillow() {
  return std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
}

// Each kind is told by its first bytes, whatever the file is called: a 640x480 picture of 16 colours
// from every lossless kind is the picture itself, a JPEG named .png is read as the JPEG it is, and a
// file of no known kind is refused while the batch goes on.
TEST_F(HostTool, FromTellsEachKindByItsContents) {
  if (!have_pillow()) GTEST_SKIP() << "Pillow is not installed (Debian package python3-pil)";
  const Indexed p = test_picture(3);
  put("pic.ppm", Bytes(formats::encode_ppm(p)));
  ASSERT_EQ(sh("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('pic.ppm'); "
               "im.save('pic.bmp'); im.save('pic.tif'); im.save('pic.gif'); im.save('rgb.png'); "
               "im.save('pic.webp', lossless=True); im.save('pic.jpg', quality=95)\" && "
               "ppmtopcx -8bit pic.ppm > pic8.pcx && ppmtopcx -24bit pic.ppm > pic24.pcx && "
               "ppmtopcx -packed pic.ppm > packed.pcx && ppmtopcx pic.ppm > screen.pcx && "
               "cp pic.jpg photo.png && cp pic.webp webp.pcx")
                .status,
            0);
  for (const char* file : {"pic.ppm", "pic.bmp", "pic.tif", "pic.gif", "rgb.png", "pic.webp", "webp.pcx",
                           "pic8.pcx", "pic24.pcx", "packed.pcx"}) {
    const Outcome r = qim(std::string("from -o - ") + file);
    ASSERT_EQ(r.status, 0) << file << ": " << r.err;
    Indexed got;
    ASSERT_EQ(decode_qim(r.out, got), "") << file;
    EXPECT_TRUE(host::to_rgb(got) == host::to_rgb(p)) << file << " is not the picture";
  }
  // The four-plane kind is PCX2QIM's file, byte for byte (its picture as the machine draws it).
  const Outcome screen = qim("from -o - screen.pcx");
  EXPECT_EQ(screen.status, 0) << screen.err;
  EXPECT_TRUE(screen.out == qim("frompcx -o - screen.pcx").out);
  // A JPEG loses a little (most in the noise of the top rows), and is the same JPEG under any name.
  const Outcome jpeg = qim("from --quantize -o - pic.jpg");
  ASSERT_EQ(jpeg.status, 0) << jpeg.err;
  EXPECT_TRUE(qim("from --quantize -o - photo.png").out == jpeg.out) << "a JPEG named .png";
  Indexed got;
  ASSERT_EQ(decode_qim(jpeg.out, got), "");
  EXPECT_GT(psnr(host::to_rgb(got), host::to_rgb(p)), 15.0);
  // Refusals, each with status 1 and what is wrong; the batch goes on to pic.bmp, output as pic.qim.
  put("notes.txt", Bytes(5000, 'a'));
  put("short.txt", {'h', 'i'});
  put("bad.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0x00, 0x00, 0x55});
  put("empty.gif", {});
  const struct {
    const char* file;
    const char* message;
  } refused[] = {
      {"notes.txt",
       "qim: notes.txt: not a picture of a kind qim reads (PNG, PPM, PGM, PBM, PCX, JPEG, GIF, BMP, TIFF or "
       "WebP)\n"},
      {"short.txt", "qim: short.txt: not a picture of a kind qim reads"},
      {"bad.jpg", "qim: bad.jpg: not a readable JPEG picture ("},
      {"empty.gif", "qim: empty.gif: empty file\n"},
      {"wide.jpg", "qim: wide.jpg: is 800x600, not 640x480 (--fit or --fill scales it)\n"},
  };
  ASSERT_EQ(sh("/usr/bin/python3 -c \"from PIL import Image; Image.open('pic.ppm').resize((800, 600))"
               ".save('wide.jpg')\"")
                .status,
            0);
  for (const auto& c : refused) {
    const Outcome r = qim(std::string("from ") + c.file + " pic.bmp");
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.file << " said: " << r.err;
    EXPECT_TRUE(fs::exists(dir / "pic.qim")) << c.file << ": the batch stopped";
    fs::remove(dir / "pic.qim");
  }
  EXPECT_EQ(qim("from --fit -o - wide.jpg").status, 0);
  // Transparency shows the --border colour (here one the DAC shows exactly: 6-bit 12, 12, 48).
  ASSERT_EQ(
      sh("/usr/bin/python3 -c \"from PIL import Image; im = Image.new('RGBA', (640, 480), (255, 255, "
         "255, 255)); im.paste((0, 0, 0, 0), (320, 0, 640, 480)); im.save('clear.webp', lossless=True); "
         "im.save('clear.tif')\"")
          .status,
      0);
  for (const char* file : {"clear.webp", "clear.tif"}) {
    const Outcome r = qim(std::string("from --border=3030c3 -o - ") + file);
    ASSERT_EQ(r.status, 0) << file << ": " << r.err;
    Indexed clear;
    ASSERT_EQ(decode_qim(r.out, clear), "") << file;
    const Bytes rgb = host::to_rgb(clear);
    const std::size_t left = 100 * 3, right = (100 * host::kWidth + 500) * 3;
    EXPECT_EQ(Bytes(rgb.begin() + left, rgb.begin() + left + 3), (Bytes{255, 255, 255})) << file;
    EXPECT_EQ(Bytes(rgb.begin() + right, rgb.begin() + right + 3), (Bytes{48, 48, 195})) << file;
  }
}

// frompcx reads every common kind as netpbm's pcxtoppm does: its QIM file is the one fromppm makes of
// pcxtoppm's picture, with the same options; the 640x480 four-plane kind stays PCX2QIM's.
TEST_F(HostTool, FromPcxOfEveryKindEqualsPcxtoppmThroughFromppm) {
  put("pic.ppm", Bytes(formats::encode_ppm(test_picture(4))));
  put("photo.ppm", Bytes());
  {
    const host::RgbImage photo = photo_like(640, 480);
    const std::string header = "P6 640 480 255\n";
    Bytes ppm(header.begin(), header.end());
    ppm.insert(ppm.end(), photo.rgb.begin(), photo.rgb.end());
    put("photo.ppm", ppm);
  }
  ASSERT_EQ(sh("ppmtopcx -8bit pic.ppm > eight.pcx && ppmtopcx -24bit photo.ppm > true.pcx && "
               "ppmtopcx -packed pic.ppm > packed.pcx && "
               "ppmtopgm pic.ppm | pgmtopbm -threshold | ppmtopcx > mono.pcx && "
               "pamscale -width 800 -height 600 pic.ppm | ppmtopcx -8bit > wide.pcx && "
               "pamscale -width 300 -height 200 photo.ppm | ppmtopcx -24bit > small.pcx")
                .status,
            0);
  const struct {
    const char* file;
    const char* options;
    const char* refusal;  // without the options, or nullptr when it converts as it is
  } cases[] = {
      {"eight.pcx", "", nullptr},
      {"packed.pcx", "", nullptr},
      {"mono.pcx", "", nullptr},
      {"true.pcx", "--quantize", "has more than 16 colours (--quantize reduces it to 16)"},
      {"wide.pcx", "--fit", "is 800x600, not 640x480 (--fit or --fill scales it)"},
      {"small.pcx", "--fill --no-dither", "is 300x200, not 640x480 (--fit or --fill scales it)"},
  };
  for (const auto& c : cases) {
    const std::string options = std::string(c.options) + " ";
    const Outcome ours = qim("frompcx " + options + "-o - " + c.file);
    const Outcome oracle =
        sh("pcxtoppm " + std::string(c.file) + " | " + q(kQim) + " fromppm " + options + "-o -");
    ASSERT_EQ(oracle.status, 0) << c.file << ": " << oracle.err;
    EXPECT_EQ(ours.status, 0) << c.file << ": " << ours.err;
    EXPECT_TRUE(ours.out == oracle.out) << c.file << " " << c.options;
    EXPECT_TRUE(qim("from " + options + "-o - " + c.file).out == oracle.out) << "from " << c.file;
    if (c.refusal == nullptr) continue;
    const Outcome bare = qim(std::string("frompcx ") + c.file);
    EXPECT_EQ(bare.status, 1) << c.file;
    EXPECT_EQ(bare.err, "qim: " + std::string(c.file) + ": " + c.refusal + "\n") << c.file;
  }
}

// -j N: the outputs, the messages (in the files' order) and the status of one file at a time.
TEST_F(HostTool, AParallelBatchEndsAsOneFileAtATime) {
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  std::vector<std::string> inputs;
  for (int i = 0; i < 40; ++i) {
    std::string name(1, 'p');
    name += std::to_string(i);
    name += ".qim";
    Bytes file = qim_bytes(test_picture(static_cast<unsigned>(i)));
    if (i % 7 == 3) file.resize(100);  // truncated
    put(name, file);
    inputs.push_back(name);
    if (i % 9 == 4) inputs.push_back(name);  // the same output twice: the second exists
  }
  inputs.push_back("missing.qim");
  std::string list;
  for (const std::string& n : inputs) list += " " + n;
  for (const char* force : {"", "-f "}) {
    fs::remove_all(dir / "a");
    fs::remove_all(dir / "b");
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    put("a/p1.png", {'o', 'l', 'd'});
    put("b/p1.png", {'o', 'l', 'd'});
    const Outcome serial = qim(std::string("topng ") + force + "-v -j 1 -o a" + list);
    const Outcome parallel = qim(std::string("topng ") + force + "-v -j 8 -o b" + list);
    EXPECT_EQ(serial.status, 1);
    EXPECT_EQ(parallel.status, serial.status);
    std::string expected_err = serial.err;
    for (std::size_t at = 0; (at = expected_err.find(" a/", at)) != std::string::npos;)
      expected_err[at + 1] = 'b';
    EXPECT_EQ(parallel.err, expected_err);
    for (const auto& e : fs::directory_iterator(dir / "a")) {
      EXPECT_TRUE(read_file(e.path()) == read_file(dir / "b" / e.path().filename())) << e.path();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a"), {}),
              std::distance(fs::directory_iterator(dir / "b"), {}));
  }
}

// A batch whose threads the system will not all start (here: no room for their stacks) goes on with
// the threads it has, and ends as one file at a time.
TEST_F(HostTool, ABatchGoesOnWithTheThreadsTheSystemGives) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#else
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  // Built a piece at a time: GCC 12 warns falsely on "p" + std::to_string(i) + ".qim".
  const auto name = [](int i, const char* extension) {
    std::string n(1, 'p');
    n += std::to_string(i);
    n += extension;
    return n;
  };
  std::string list;
  for (int i = 0; i < 24; ++i) {
    put(name(i, ".qim"), qim_bytes(test_picture(static_cast<unsigned>(i))));
    list += ' ';
    list += name(i, ".qim");
  }
  // Each thread's stack as large as the stack's limit: a few fit under the address space's limit.
  const Outcome limited =
      sh("ulimit -s 1000000 && ulimit -v 3000000 && " + q(kQim) + " topng -j 8 -o b" + list);
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(qim("topng -j 1 -o a" + list).status, 0);
  for (int i = 0; i < 24; ++i) {
    const std::string png = name(i, ".png");
    EXPECT_TRUE(fs::exists(dir / "b" / png) && read_file(dir / "a" / png) == read_file(dir / "b" / png))
        << png;
  }
#endif
}

// ---- help and version ------------------------------------------------------------------------------------

// Where the entries of a help ("  -o, --output=PATH  text" and the commands' list) start their text;
// empty when every entry and every line continuing one starts it in one column, else the first line
// that does not.
std::string text_column(const std::string& help) {
  std::size_t column = 0;
  std::size_t start = 0;
  bool in_list = false;  // after "Options:" or "Commands:", up to the next empty line
  while (start < help.size()) {
    const std::size_t end = help.find('\n', start);
    const std::string line = help.substr(start, end - start);
    start = end == std::string::npos ? help.size() : end + 1;
    if (line == "Options:" || line == "Commands:") {
      in_list = true;
      continue;
    }
    if (line.empty()) in_list = false;
    if (!in_list) continue;
    const std::size_t first = line.find_first_not_of(' ');
    // An entry's text follows its label after two spaces at least; a continuing line has no label.
    const bool continuing = first >= 8 && line[first] != '-';
    const std::size_t gap = line.find("  ", first);
    const std::size_t at = continuing ? first : line.find_first_not_of(' ', gap);
    if (gap == std::string::npos && !continuing) return line;
    if (column == 0) column = at;
    if (at != column) return line;
  }
  return {};
}

TEST_F(HostTool, EveryCommandHasHelpAndTheToolAVersion) {
  EXPECT_EQ(text(qim("--version").out), "qim (QIM suite) " QIM_VERSION_STRING "\n");
  const Outcome main_help = qim("--help");
  EXPECT_EQ(main_help.status, 0);
  for (const char* c :
       {"info", "topng", "toppm", "topcx", "frompng", "fromppm", "frompcx", "from", "show", "thumbnail"}) {
    EXPECT_NE(text(main_help.out).find(std::string("  ") + c + " "), std::string::npos) << c;
    const Outcome r = qim(std::string(c) + " --help");
    EXPECT_EQ(r.status, 0) << c;
    EXPECT_EQ(text(r.out).rfind(std::string("Usage: qim ") + c + " ", 0), 0u) << c;
    EXPECT_NE(text(r.out).find("--help"), std::string::npos) << c;
    EXPECT_EQ(text_column(text(r.out)), "") << c << " --help";
    // Every command takes -q and -v, bundled or long.
    for (const char* flags : {"-qv", "--quiet --verbose"})
      EXPECT_EQ(qim(std::string(c) + " " + flags + " --help").status, 0) << c << " " << flags;
  }
  EXPECT_EQ(text_column(text(main_help.out)), "") << "qim --help";
}

// -q and -v where a command has something to leave out or to add: info -q lists only the files that
// are not complete, thumbnail -v names what it made.
TEST_F(HostTool, QuietAndVerboseSayLessAndMore) {
  put("good.qim", qim_bytes(test_picture(1)));
  put("cut.qim", Bytes(100, 0));
  const Outcome quiet = qim("info -q good.qim cut.qim");
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(text(quiet.out), "cut.qim: 100 bytes, truncated plane 0\n");
  const Outcome all_good = qim("info --quiet good.qim");
  EXPECT_EQ(all_good.status, 0);
  EXPECT_EQ(text(all_good.out), "");
  EXPECT_EQ(text(qim("info -q --json good.qim").out), "[]\n");
  const Outcome thumbnail = qim("thumbnail -v -s 8 good.qim t.png");
  EXPECT_EQ(thumbnail.status, 0) << thumbnail.err;
  EXPECT_EQ(thumbnail.err, "qim: good.qim -> t.png\n");
  EXPECT_EQ(qim("thumbnail -vq -s 8 good.qim t.png").err, "");
}

}  // namespace
}  // namespace qim::test
