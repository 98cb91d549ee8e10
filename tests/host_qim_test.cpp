// The host tool qim, run as a user runs it (a process with arguments, files, standard input and output,
// an exit status), with netpbm, libpng and the suite's own PCX2QIM and QIMVIEW as oracles.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "host/qim_core.h"
#include "host/qim_png.h"
#include "host/qim_quantize.h"
#include "lib/codec/qim_codec.h"
#include "pc/hw/vga.h"
#include "tests/support/pcx_test_files.h"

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
  EXPECT_EQ(host::to_indexed(planes), p);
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
  ASSERT_EQ(host::decode_qim(original, picture), "");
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
  put("pic.ppm", host::encode_ppm(p));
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
    ASSERT_EQ(host::decode_qim(r.out, back), "");
    EXPECT_TRUE(host::to_rgb(back) == rgb) << c.file;
  }
  // Grey and bitmap forms: a two-tone picture.
  Indexed two = p;
  for (auto& px : two.pixels) px &= 1;
  two.palette[0] = two.palette[1] = two.palette[2] = 0;
  two.palette[3] = two.palette[4] = two.palette[5] = 63;
  put("two.ppm", host::encode_ppm(two));
  for (const char* make : {"ppmtopgm two.ppm > t.pnm", "ppmtopgm two.ppm | pamthreshold | pamtopnm > t.pnm",
                           "ppmtopgm two.ppm | pamthreshold | pamtopnm -plain > t.pnm"}) {
    ASSERT_EQ(sh(make).status, 0) << make;
    const Outcome r = qim("fromppm -o - t.pnm");
    ASSERT_EQ(r.status, 0) << make << ": " << r.err;
    Indexed back;
    ASSERT_EQ(host::decode_qim(r.out, back), "");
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
      "qim: cut.qim: truncated plane " + std::to_string(host::inspect(truncated).decode.planes_complete);
  put("big.ppm", Bytes(host::encode_ppm(p)));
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
  const struct {
    const char* args;
    int status;
    const char* message;
  } cases[] = {
      {"topng cut.qim", 1, cut_message.c_str()},
      {"topng empty.qim", 1, "qim: empty.qim: empty file"},
      {"topng missing.qim", 1, "qim: missing.qim: No such file or directory"},
      {"frompng wide.png", 1, "qim: wide.png: is 800x600, not 640x480 (--fit or --fill scales it)"},
      {"fromppm many.ppm", 1, "qim: many.ppm: has more than 16 colours (--fit or --fill quantises it)"},
      {"frompng many.png", 1, "has more than 16 colours"},
      {"frompng notpng.png", 1, "qim: notpng.png: not a PNG file"},
      {"fromppm noise.bin", 1, "not a PPM, PGM or PBM file"},
      {"frompcx SMALL.PCX", 1,
       "qim: SMALL.PCX is 320x200 with 4 planes of 1 bit per pixel (16 colours), not 640x480 with 4 planes "
       "of 1 "
       "bit per pixel\n"},
      {"frompcx noise.bin", 1, "qim: noise.bin is not a PCX file"},
      {"", 2, "qim: no command given"},
      {"tojpeg good.qim", 2, "unknown command 'tojpeg'"},
      {"topng", 2, "qim topng: no file given"},
      {"topng --bogus good.qim", 2, "unknown option --bogus"},
      {"frompng --fit --fill x.png", 2, "--fit and --fill exclude each other"},
      {"frompng --border=red x.png", 2, "bad colour 'red'"},
      {"topng -o nowhere good.qim", 2, "'nowhere' is not a directory"},
      {"topng -o - good.qim good.qim", 2, "'-o -' takes a single input"},
      {"thumbnail good.qim out.png", 2, "no size given"},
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

// frompcx refuses exactly the files PCX2QIM refuses, with its message.
TEST_F(HostTool, FromPcxRefusesWithTheConvertersMessage) {
  Bytes file = pcx_files::pcx_header();
  file[65] = 1;  // one plane
  fs::create_directory(dir / "drive");
  write_file(dir / "drive" / "ONE.PCX", file);
  const Outcome converter = sh(q(kPcx2Qim) + " --headless --drive drive --keys '   ' ONE");
  const std::string said = text(converter.out) + converter.err;
  const Outcome r = qim("frompcx drive/ONE.PCX");
  EXPECT_EQ(r.status, 1);
  // The converter names the file as DOS was asked for it (ONE.pcx); the rest of the line is the same.
  const std::string what =
      "is 640x480 with 1 plane of 1 bit per pixel (2 colours), not 640x480 with 4 planes";
  EXPECT_NE(said.find("PCX2QIM: ONE.pcx " + what), std::string::npos) << said;
  EXPECT_NE(r.err.find("qim: ONE.PCX " + what), std::string::npos) << r.err;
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
    const host::Inspection in = host::inspect(file);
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
  EXPECT_TRUE(pipeline.out == host::encode_ppm(test_picture(4)));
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
  EXPECT_TRUE(read_file(dir / "a.png") == host::encode_png(test_picture(1)));
  // A new file gets the permissions of the umask, like any other created file.
  EXPECT_EQ(fs::status(dir / "b.png").permissions() & fs::perms::all,
            fs::status(dir / "a.qim").permissions() & fs::perms::all);
}

// A conversion that fails leaves neither an output nor a temporary file, and keeps an older good output.
TEST_F(HostTool, AFailedConversionLeavesNothingBehind) {
  put("x.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});  // cut short
  put("old.qim", {'o', 'l', 'd'});
  put("old.png", host::encode_png(test_picture(1)));
  const Outcome r = qim("frompng --force x.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qim: x.png:"), std::string::npos);
  const Outcome again = qim("topng --force old.qim");
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(read_file(dir / "old.png") == host::encode_png(test_picture(1)));
  EXPECT_EQ(listing(), (std::vector<std::string>{"old.png", "old.qim", "x.png"}));
}

// Killed in the middle of a batch: every output present is complete; SIGTERM also takes the temporary
// file with it, SIGKILL can leave only a hidden temporary file, never a partial output.
TEST_F(HostTool, AKilledBatchLeavesNoPartialOutput) {
  const Bytes file = qim_bytes(test_picture(6));
  const Bytes expected = host::encode_ppm(test_picture(6));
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
    // Wait for the batch to be under way, then stop it.
    for (int i = 0; i < 2000 && std::distance(fs::directory_iterator(dir / "out"), {}) < 5; ++i) {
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
  o.geometry = host::Geometry::kFit;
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
  o.geometry = host::Geometry::kFit;
  const host::RgbImage placed = host::place(wide, o);
  EXPECT_GT(psnr(rgb, placed.rgb), 18.0);
}

TEST(HostQuantize, FillCoversThePictureAndDitheringBeatsNearestColour) {
  const host::RgbImage tall = photo_like(600, 900);
  host::QuantizeOptions o;
  o.geometry = host::Geometry::kFill;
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
  for (const Case& c : {Case{host::Geometry::kFill, 900, 500}, Case{host::Geometry::kFit, 500, 700}}) {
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
    if (c.geometry == host::Geometry::kFit) {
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
  o.geometry = host::Geometry::kFill;
  EXPECT_TRUE(host::place(image, o).rgb == image.rgb);
  o.geometry = host::Geometry::kFit;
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

// ---- help and version ------------------------------------------------------------------------------------

TEST_F(HostTool, EveryCommandHasHelpAndTheToolAVersion) {
  EXPECT_EQ(text(qim("--version").out), "qim (QIM suite) " QIM_VERSION_STRING "\n");
  const Outcome main_help = qim("--help");
  EXPECT_EQ(main_help.status, 0);
  for (const char* c :
       {"info", "topng", "toppm", "topcx", "frompng", "fromppm", "frompcx", "show", "thumbnail"}) {
    EXPECT_NE(text(main_help.out).find(std::string("  ") + c + " "), std::string::npos) << c;
    const Outcome r = qim(std::string(c) + " --help");
    EXPECT_EQ(r.status, 0) << c;
    EXPECT_EQ(text(r.out).rfind(std::string("Usage: qim ") + c + " ", 0), 0u) << c;
    EXPECT_NE(text(r.out).find("--help"), std::string::npos) << c;
  }
}

}  // namespace
}  // namespace qim::test
