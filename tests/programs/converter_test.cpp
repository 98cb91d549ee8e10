// PCX2QIM and its PCX reader PCXLOAD on the virtual PC: the reader's drawing straight into video memory,
// the converter's run with its three waits, what it writes and shows, and the files it refuses. netpbm is
// the outside oracle for whole pictures.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "converter/pcxload.h"
#include "front/options.h"
#include "lib/helpers.h"
#include "lib/pcx/pcx_decode.h"
#include "pc/bios/video.h"
#include "runtime/console.h"
#include "tests/programs/program_run_fixture.h"
#include "tests/support/pcx_test_files.h"

namespace qim::test {
namespace {

constexpr int kLineBytes = 80;
constexpr int kRows = 480;
constexpr size_t kVideoPlaneBytes = 65536;

const std::string kSyntaxLines = "Syntax error...\nType PCX2QIM filename       <- NO extension\n";

// ---- PCX files made by the test ----------------------------------------------------------------------

using pcx_files::have_netpbm;
using pcx_files::kSyntheticPictures;
using pcx_files::pcx_header;
using pcx_files::ppm_of;
using pcx_files::quoted;
using pcx_files::SyntheticPicture;
using pcx_files::zeros;

// 8-bit header values for a 6-bit palette, with low bits set that the reader must drop.
Bytes header_palette(const codec::Palette& palette) {
  Bytes bytes(48);
  for (size_t i = 0; i < 48; ++i) bytes[i] = static_cast<uint8_t>(palette[i] * 4 + (i % 4));
  return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
  return pcx_files::concat(std::move(a), b);
}

// A PCX file of a picture, plane line by plane line, runs within each line as the usual encoders do.
Bytes pcx_file(const codec::Picture& picture) {
  std::array<std::array<uint8_t, codec::kPlaneBytes>, 4> planes{};
  for (int p = 0; p < 4; ++p) codec::plane_to_bytes(picture.planes[p], planes[p]);
  Bytes file = pcx_header(header_palette(picture.palette));
  for (int row = 0; row < kRows; ++row) {
    for (int p = 0; p < 4; ++p) {
      const uint8_t* line = planes[p].data() + row * kLineBytes;
      for (int x = 0; x < kLineBytes;) {
        int n = 1;
        while (x + n < kLineBytes && n < 63 && line[x + n] == line[x]) ++n;
        if (n > 1 || line[x] >= 0xC0) file.push_back(static_cast<uint8_t>(0xC0 + n));
        file.push_back(line[x]);
        x += n;
      }
    }
  }
  return file;
}

void set_colour(codec::Picture& picture, int x, int y, int c) {
  const size_t word = static_cast<size_t>(y) * 40 + static_cast<size_t>(x) / 16;
  const int bit = (x % 16 < 8 ? 7 : 15) - x % 8;
  for (int p = 0; p < 4; ++p) {
    const auto mask = static_cast<uint16_t>(1u << bit);
    picture.planes[p][word] = static_cast<uint16_t>(((c >> p) & 1) ? picture.planes[p][word] | mask
                                                                   : picture.planes[p][word] & ~mask);
  }
}

std::optional<codec::Picture> decoded_qim(const Bytes& file) {
  codec::Picture picture;
  const codec::FileDecodeResult result = codec::decode_file(file, picture);
  if (!result.ok() || result.planes_complete != 4) return std::nullopt;
  return picture;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ConverterTest : public ProgramRunTest {
 protected:
  int convert(std::string_view arguments, std::string_view keys = "   ") {
    return run("PCX2QIM", keys, arguments);
  }

  // The banner in B800h: five lines in colours 12, 6, 6, 6, 7 and an empty line; returns its text.
  std::vector<std::string> expect_banner() {
    const int colours[] = {12, 6, 6, 6, 7};
    std::vector<std::string> rows;
    for (int row = 1; row <= 5; ++row) {
      rows.push_back(text_row(row));
      EXPECT_FALSE(rows.back().empty()) << "banner line " << row << " is empty";
      for (int column = 1; column <= static_cast<int>(rows.back().size()); ++column) {
        EXPECT_EQ(text_attribute(row, column), colours[row - 1]) << "row " << row << " column " << column;
      }
    }
    EXPECT_EQ(text_row(6), "");
    return rows;
  }
};

// ---- PCXLOAD on the machine --------------------------------------------------------------------------

// The reader in a test program of its own, on a screen in mode 12h and cleared, as the converter calls it.
class PcxLoadTest : public ProgramRunTest {
 protected:
  PcxLoadTest() {
    programs.add("PCXTEST", 0x100, [this] { return std::make_unique<Body>(*this); });
  }
  void load(const std::string& name) {
    name_ = name;
    ASSERT_EQ(run("PCXTEST", ""), 0) << "the reader did not return";
  }
  void load_file(const Bytes& file) {
    put_file("T.PCX", file);
    name_ = "T.PCX";
    ASSERT_EQ(run("PCXTEST", ""), 0) << "the reader did not return";
  }
  // All four planes of 64 KiB, plane p at p x 65536.
  Bytes video() const {
    Bytes v;
    for (int p = 0; p < 4; ++p) v.insert(v.end(), pc.vga.plane(p).begin(), pc.vga.plane(p).end());
    return v;
  }

  std::string name_ = "T.PCX";
  uint8_t map_mask_after{0};

 private:
  struct Body : pc::HostProgram {
    explicit Body(PcxLoadTest& t) : test(t) {}
    void main(pc::Process& p) override {
      const uint16_t seg = p.data_segment();
      runtime::Console con(p, 0);
      lib::Helpers helpers(p.machine(), {seg, runtime::Console::kDataBytes},
                           {seg, runtime::Console::kDataBytes + 0x50});
      con.screen(runtime::ScreenMode::Graphics);
      con.cls();
      converter::PCXLOAD(con, helpers, test.name_);
      test.map_mask_after = test.pc.vga.sequencer(2);
    }
    PcxLoadTest& test;
  };
};

struct Fill {
  int plane = 0;
  uint32_t offset = 0;
  uint32_t count = 0;
  uint8_t value = 0;
};

::testing::AssertionResult video_is(const Bytes& video, const std::vector<Fill>& fills) {
  Bytes expected(4 * kVideoPlaneBytes, 0);
  for (const Fill& f : fills) {
    for (uint32_t i = 0; i < f.count; ++i)
      expected[f.plane * kVideoPlaneBytes + ((f.offset + i) & 0xFFFF)] = f.value;
  }
  const auto [got, want] = std::mismatch(video.begin(), video.end(), expected.begin());
  if (got == video.end()) return ::testing::AssertionSuccess();
  const size_t at = static_cast<size_t>(got - video.begin());
  return ::testing::AssertionFailure()
         << "plane " << at / kVideoPlaneBytes << " offset " << at % kVideoPlaneBytes << " holds " << int{*got}
         << ", expected " << int{*want};
}

struct DrawCase {
  const char* name = "";
  Bytes data;  // after the header
  std::vector<Fill> expected;
  uint8_t map_mask = 1;  // the plane in use when the data ended
};

void PrintTo(const DrawCase& c, std::ostream* os) {
  *os << c.name;
}

class DrawCases : public PcxLoadTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(DrawCases, DrawsStraightIntoVideoMemory) {
  const DrawCase& c = GetParam();
  load_file(pcx_header() + c.data);
  EXPECT_TRUE(video_is(video(), c.expected));
  EXPECT_EQ(map_mask_after, c.map_mask);
}

Bytes full_picture_of_ff() {
  Bytes data;
  for (int line = 0; line < kRows * 4; ++line) data.insert(data.end(), {0xFF, 0xFF, 0xD1, 0xFF});  // 63 + 17
  return data;
}

INSTANTIATE_TEST_SUITE_P(
    Pcxload, DrawCases,
    ::testing::Values(
        DrawCase{"RunOfOne", {0xC1, 0xAA}, {{0, 0, 1, 0xAA}}},
        DrawCase{"LongestRun", {0xFF, 0x0F}, {{0, 0, 63, 0x0F}}},
        DrawCase{"ByteC0AloneIsOneByte", {0xC0}, {{0, 0, 1, 0xC0}}},
        DrawCase{"ZeroRunOnlyMovesTheColumn", {0xC5, 0x00, 0x11}, {{0, 5, 1, 0x11}}},
        // Column 70: ten bytes end plane line 0, ten start plane line 1, and the next byte is column 10.
        DrawCase{"RunFromColumn70AcrossThePlaneLine",
                 zeros(70) + Bytes{0xD4, 0xFF, 0x33},
                 {{0, 70, 10, 0xFF}, {1, 0, 10, 0xFF}, {1, 10, 1, 0x33}},
                 2},
        DrawCase{"RunAcrossThePlane3LineGoesOnAtTheNextRow",
                 zeros(3 * 80 + 75) + Bytes{0xCA, 0x44},
                 {{3, 75, 5, 0x44}, {0, 80, 5, 0x44}}},
        DrawCase{"FullPictureFillsOffsets0To38399Only",
                 full_picture_of_ff(),
                 {{0, 0, 38400, 0xFF}, {1, 0, 38400, 0xFF}, {2, 0, 38400, 0xFF}, {3, 0, 38400, 0xFF}}},
        DrawCase{"RowsPast480GoBeyondThePicture", zeros(kRows * 320) + Bytes{0x77}, {{0, 38400, 1, 0x77}}},
        // Row 819 starts at 65520: column 10 is 65530, the run wraps to offset 0 and the next byte is at 4.
        DrawCase{"OffsetsWrapPast65535",
                 zeros(819 * 320 + 10) + Bytes{0xCA, 0x66, 0x67},
                 {{0, 65530, 10, 0x66}, {0, 4, 1, 0x67}}}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

TEST_F(PcxLoadTest, HeaderPaletteBytesBecomeSixBitValues) {
  const uint8_t header[] = {0, 3, 4, 128, 252, 255};
  const uint8_t dac[] = {0, 0, 1, 32, 63, 63};
  Bytes palette(48);
  for (size_t i = 0; i < 48; ++i) palette[i] = i < 18 ? header[i / 3] : static_cast<uint8_t>(i * 5);
  load_file(pcx_header(palette));
  for (int i = 0; i < 16; ++i) {
    const pc::Rgb c = pc.vga.dac(i);
    for (int k = 0; k < 3; ++k) {
      const int want = i < 6 ? dac[i] : (3 * i + k) * 5 / 4;
      EXPECT_EQ((k == 0 ? c.r : k == 1 ? c.g : c.b), want) << "register " << i << " component " << k;
    }
  }
}

TEST_F(PcxLoadTest, MissingFileIsCreatedEmptyAndLeavesABlackScreen) {
  load("NEW.PCX");
  EXPECT_EQ(palette_text(dac()), palette_text(codec::Palette{}));
  EXPECT_TRUE(video_is(video(), {}));
  ASSERT_TRUE(fs::exists(host_path("NEW.PCX")));
  EXPECT_EQ(fs::file_size(host_path("NEW.PCX")), 0u);
}

// Junk of every kind, past 480 rows and round the 64 KiB wrap, against the pure decoder that the netpbm
// tests hold to the outside reading.
TEST_F(PcxLoadTest, DrawsWhatThePureDecoderDecodesForAnyBytes) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    Bytes file = pcx_header();
    for (size_t i = 16; i < 64; ++i) file[i] = static_cast<uint8_t>(random());
    while (file.size() < 128 + 24000) {
      const uint32_t r = random();
      if (r % 10 < 4) {
        file.push_back(static_cast<uint8_t>(0xC1 + r / 16 % 63));
        file.push_back(r / 4096 % 3 == 0 ? 0 : static_cast<uint8_t>(r >> 24));
      } else {
        file.push_back(static_cast<uint8_t>(r >> 8) % 0xC1);
      }
    }
    if (seed == 3) file.push_back(0xD0);  // a count as the last byte
    load_file(file);
    const pcx::Picture want = pcx::decode(file);
    EXPECT_TRUE(video() == want.video) << "seed " << seed << ": " << video_is(video(), {}).message();
    EXPECT_EQ(palette_text(dac()), palette_text(want.palette)) << "seed " << seed;
  }
}

// ---- netpbm as the oracle ----------------------------------------------------------------------------

// The pixels of the binary PPM that pcxtoppm writes (maxval 255).
std::optional<Bytes> ppm_pixels(const Bytes& bytes) {
  std::istringstream in(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64)));
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  if (!(in >> magic >> width >> height >> maxval) || magic != "P6" || width != 640 || height != 480 ||
      maxval != 255) {
    return std::nullopt;
  }
  const size_t start = static_cast<size_t>(in.tellg()) + 1;
  if (bytes.size() < start + 640 * 480 * 3) return std::nullopt;
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
}

TEST_F(ConverterTest, QimFileHoldsThePixelsNetpbmReadsFromThePcx) {
  if (!have_netpbm())
    GTEST_SKIP() << "netpbm's ppmtopcx and pcxtoppm are not installed (Debian package netpbm)";
  for (const SyntheticPicture& s : kSyntheticPictures) {
    SCOPED_TRACE(s.name);
    const Bytes ppm = ppm_of(s);
    const std::string base = s.name;
    put_file(base + ".ppm", ppm);
    const std::string encode = "ppmtopcx -planes=4 " + quoted(host_path(base + ".ppm")) + " > " +
                               quoted(host_path(base + ".PCX")) + " 2>/dev/null";
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    const std::string decode = "pcxtoppm " + quoted(host_path(base + ".PCX")) + " > " +
                               quoted(host_path(base + ".out")) + " 2>/dev/null";
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
    const std::optional<Bytes> theirs = ppm_pixels(file(base + ".out"));
    ASSERT_TRUE(theirs) << "pcxtoppm gave no 640x480 picture";

    ASSERT_EQ(convert(base), 0);
    const std::optional<codec::Picture> ours = decoded_qim(file(base + ".qim"));
    ASSERT_TRUE(ours) << "the QIM file does not decode";

    // Each of netpbm's colours, at the DAC's 6 bits, names one palette entry of the QIM file; the planes
    // must hold those entries, with plane words that equal a marker written as the saver mends them.
    codec::Picture expected;
    expected.palette = ours->palette;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const uint8_t* rgb = theirs->data() + (static_cast<size_t>(y) * 640 + x) * 3;
        int found = -1;
        for (int e = 0; e < 16; ++e) {
          if (ours->palette[3 * e] == rgb[0] >> 2 && ours->palette[3 * e + 1] == rgb[1] >> 2 &&
              ours->palette[3 * e + 2] == rgb[2] >> 2) {
            ASSERT_EQ(found, -1) << "two palette entries hold the colour of pixel " << x << "," << y;
            found = e;
          }
        }
        ASSERT_NE(found, -1) << "no palette entry of the QIM file holds netpbm's colour of pixel " << x << ","
                             << y;
        set_colour(expected, x, y, found);
      }
    }
    for (auto& plane : expected.planes) {
      for (uint16_t& w : plane) w = codec::mend_marker_word(w);
    }
    for (int p = 0; p < 4; ++p) {
      for (size_t j = 0; j < codec::kPlaneWords; ++j) {
        ASSERT_EQ(ours->planes[p][j], expected.planes[p][j]) << "plane " << p << " word " << j;
      }
    }
  }
}

// ---- the run -----------------------------------------------------------------------------------------

struct NameCase {
  const char* name = "";
  const char* arguments = "";
  const char* pcx = "";      // host name of the picture
  const char* dos_pcx = "";  // the name the converter gives DOS
  const char* qim = "";      // host name of the file written
  bool read_only_pcx = false;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class NameCases : public ConverterTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameCases, ReadsNamePcxAndWritesNameQimBesideIt) {
  const NameCase& c = GetParam();
  const codec::Picture picture = test_picture(3);
  const Bytes pcx = pcx_file(picture);
  put_file(c.pcx, pcx);
  if (c.read_only_pcx) make_read_only(c.pcx);
  watch(0x21);
  ASSERT_EQ(convert(c.arguments), 0);
  EXPECT_EQ(file(c.pcx), pcx) << "the PCX file changed";
  const std::string dos_qim = std::string(c.dos_pcx, std::strlen(c.dos_pcx) - 4) + ".qim";
  const std::vector<std::string> opened = opened_names();
  for (const std::string& name : opened)
    EXPECT_TRUE(name == c.dos_pcx || name == dos_qim) << "opened " << name;
  EXPECT_NE(std::find(opened.begin(), opened.end(), c.dos_pcx), opened.end())
      << c.dos_pcx << " was never opened";
  const auto contents = drive_contents();
  std::set<std::string> files;
  for (const auto& [name, size] : contents) {
    if (fs::is_regular_file(host_path(name))) files.insert(name);
  }
  EXPECT_EQ(files, (std::set<std::string>{c.pcx, c.qim}));
  const std::optional<codec::Picture> saved = decoded_qim(file(c.qim));
  ASSERT_TRUE(saved) << "the QIM file does not decode";
  EXPECT_TRUE(*saved == picture) << "the QIM file does not hold the PCX picture";
}

INSTANTIATE_TEST_SUITE_P(
    Converter, NameCases,
    ::testing::Values(NameCase{"LowerCaseName", "sunset", "sunset.pcx", "SUNSET.pcx", "SUNSET.qim"},
                      NameCase{"LeadingBlanksSkipped", "   sunset", "SUNSET.PCX", "SUNSET.pcx", "SUNSET.qim"},
                      // The reader falls back to reading only.
                      NameCase{"ReadOnlyPcx", "sunset", "SUNSET.PCX", "SUNSET.pcx", "SUNSET.qim", true},
                      NameCase{"PathWithoutDots", "pics\\sunset", "pics/SUNSET.PCX", "PICS\\SUNSET.pcx",
                               "pics/SUNSET.qim"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST_F(ConverterTest, ShowsSquaresThenTheTestLoadThenGreysAndEndsWithTheBanner) {
  const codec::Picture picture = test_picture(1);
  put_file("SUNSET.PCX", pcx_file(picture));
  at_snap["squares"] = [&] {
    codec::Picture with_squares = picture;
    for (int c = 0; c < 16; ++c) {
      for (int y = 0; y <= 30; ++y) {
        for (int x = 40 * c; x <= 40 * c + 30; ++x) set_colour(with_squares, x, y, c);
      }
    }
    EXPECT_TRUE(screen_shows({{4, "HIT ANY KEY TO TEST QIM LOAD...", 15}}, with_squares));
    EXPECT_EQ(palette_text(dac()), palette_text(picture.palette));
    const std::optional<codec::Picture> saved = decoded_qim(file("SUNSET.qim"));
    EXPECT_TRUE(saved && *saved == picture) << "the file saved before the squares does not hold the picture";
  };
  at_snap["load"] = [&] {
    EXPECT_TRUE(screen() == picture) << "the test load does not show the saved picture alone";
  };
  at_snap["grey"] = [&] {
    EXPECT_TRUE(screen_shows({{30, "Grayscale test.   Hit any key...", 15}}, picture));
    for (int i = 0; i < 16; ++i) {
      const uint8_t grey =
          pc::grey_of({picture.palette[3 * i], picture.palette[3 * i + 1], picture.palette[3 * i + 2]});
      EXPECT_EQ(pc.vga.dac(i), (pc::Rgb{grey, grey, grey})) << "DAC register " << i;
    }
  };
  ASSERT_EQ(convert("sunset", "{snap:squares}a{snap:load}b{snap:grey}c"), 0);
  EXPECT_EQ(bios_video_mode(), 0x03);
  EXPECT_EQ(palette_text(dac()), palette_text(kDefaultColours));
  std::string banner;
  for (const std::string& line : expect_banner()) banner += line + "\n";
  EXPECT_EQ(host_lines(), banner + "\n");
}

TEST_F(ConverterTest, KeysTypedAheadEndTheWaitsOneEach) {
  put_file("SUNSET.PCX", pcx_file(test_picture()));
  watch(0x16);
  // All three keys are typed at the first wait; the second and third find theirs waiting.
  ASSERT_EQ(convert("sunset", "a{wait:0}b{wait:0}c"), 0);
  EXPECT_EQ(keys_left, 0u);
  const std::vector<Call> tests = calls_of(0x16, kKeyTest);
  const auto in_vain =
      std::count_if(tests.begin(), tests.end(), [](const Call& c) { return !c.key_waiting; });
  EXPECT_EQ(in_vain, 1) << "a wait looked for a key that had been typed ahead";
}

class ConverterEnhancedKeys : public ConverterTest, public ::testing::WithParamInterface<std::string> {};

// The three waits of a conversion, squares, test load and greys, each end on a key of the enhanced
// keyboard.
TEST_P(ConverterEnhancedKeys, EndEachWait) {
  put_file("SUNSET.PCX", pcx_file(test_picture()));
  const std::string& key = GetParam();
  ASSERT_EQ(convert("sunset", key + key + key), 0) << "a wait went on after " << key;
  EXPECT_EQ(keys_left, 0u);
  EXPECT_EQ(bios_video_mode(), 0x03);
}

INSTANTIATE_TEST_SUITE_P(Converter, ConverterEnhancedKeys, ::testing::ValuesIn(kEnhancedKeys), key_test_name);

struct SyntaxCase {
  const char* name = "";
  const char* arguments = "";
};

void PrintTo(const SyntaxCase& c, std::ostream* os) {
  *os << c.name;
}

class SyntaxCases : public ConverterTest, public ::testing::WithParamInterface<SyntaxCase> {};

TEST_P(SyntaxCases, TwoLinesAndNothingElse) {
  put_file("SUNSET.PCX", pcx_file(test_picture()));
  const auto before = drive_contents();
  watch(0x10);
  watch(0x21);
  // No keys: a wait would stop the run. The status tells a calling script that nothing was converted.
  EXPECT_EQ(convert(GetParam().arguments, ""), 1);
  EXPECT_EQ(host_lines(), kSyntaxLines);
  EXPECT_EQ(drive_contents(), before);
  EXPECT_TRUE(calls_of(0x10, 0x00).empty()) << "the mode was set";
  EXPECT_TRUE(calls_of(0x21, 0x3C).empty() && calls_of(0x21, 0x3D).empty()) << "a file was opened or created";
}

INSTANTIATE_TEST_SUITE_P(Converter, SyntaxCases,
                         ::testing::Values(SyntaxCase{"WithExtension", "sunset.pcx"},
                                           SyntaxCase{"Nothing", ""}, SyntaxCase{"BlanksOnly", "   "},
                                           SyntaxCase{"ParentDirectory", "..\\sunset"},
                                           SyntaxCase{"DotInThePath", "old.pic\\sunset"}),
                         [](const ::testing::TestParamInfo<SyntaxCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- files it refuses --------------------------------------------------------------------------------

Bytes with_header_bytes(std::initializer_list<std::pair<size_t, uint8_t>> changes) {
  Bytes file = pcx_file(test_picture());
  for (const auto& [at, v] : changes) file[at] = v;
  return file;
}

struct RefusedCase {
  const char* name = "";
  const char* arguments = "";
  std::optional<Bytes> pcx;          // SUNSET.PCX, if there is one
  std::vector<std::string> phrases;  // what the one line must say
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedCases : public ConverterTest, public ::testing::WithParamInterface<RefusedCase> {};

// Refused before the screen or any file is touched: one line, exit status 1, an older QIM file kept.
TEST_P(RefusedCases, OneLineAndStatusOneWithNothingWritten) {
  const RefusedCase& c = GetParam();
  if (c.pcx) put_file("SUNSET.PCX", *c.pcx);
  const Bytes older = qim_file(test_picture(7));
  put_file("SUNSET.qim", older);
  const auto before = drive_contents();
  watch(0x10);
  EXPECT_EQ(convert(c.arguments, ""), 1);
  const std::vector<std::string> lines = split_lines(host_lines());
  ASSERT_EQ(lines.size(), 1u) << host_lines();
  for (const std::string& phrase : c.phrases) EXPECT_NE(lines[0].find(phrase), std::string::npos) << lines[0];
  EXPECT_EQ(drive_contents(), before);
  EXPECT_EQ(file("SUNSET.qim"), older);
  EXPECT_TRUE(calls_of(0x10, 0x00).empty()) << "the mode was set";
}

INSTANTIATE_TEST_SUITE_P(
    Converter, RefusedCases,
    ::testing::Values(RefusedCase{"MissingPcx", "sunset", std::nullopt, {"SUNSET.pcx"}},
                      // DOS names hold no blank, so the name with the trailing blank kept names no file.
                      RefusedCase{"TrailingBlankKept", "sunset ", pcx_file(test_picture()), {"SUNSET .pcx"}},
                      RefusedCase{"SmallerPicture",
                                  "sunset",
                                  with_header_bytes({{8, 63}, {9, 1}, {10, 199}, {11, 0}}),
                                  {"SUNSET.pcx", "320x200"}},
                      RefusedCase{"TwoHundredFiftySixColours",
                                  "sunset",
                                  with_header_bytes({{3, 8}, {65, 1}}),
                                  {"SUNSET.pcx", "1 plane of 8 bits"}},
                      RefusedCase{"NotAPcxFile",
                                  "sunset",
                                  with_header_bytes({{0, 0x89}}),
                                  {"SUNSET.pcx", "not a PCX file"}},
                      RefusedCase{"TooShort", "sunset", Bytes(60, 10), {"SUNSET.pcx", "too short"}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---- a QIM file that cannot be written ---------------------------------------------------------------

class UnwritableQim : public ConverterTest {
 protected:
  // After the banner and its empty line: the one line that names the file.
  void expect_reported(const std::string& qim_name) {
    expect_banner();
    const std::vector<std::string> lines = split_lines(host_lines());
    ASSERT_EQ(lines.size(), 7u) << host_lines();
    EXPECT_EQ(lines[5], "");
    EXPECT_NE(lines[6].find(qim_name), std::string::npos) << lines[6];
  }
};

TEST_F(UnwritableQim, ReadOnlyOlderFileIsReportedAndKept) {
  const codec::Picture picture = test_picture(2);
  put_file("SUNSET.PCX", pcx_file(picture));
  struct Older {
    const char* name;
    codec::Picture picture;
  };
  // The same planes under other colours encode to a file of exactly the length of the new one.
  codec::Picture recoloured = picture;
  recoloured.palette = test_palette(30);
  codec::Picture blank;
  blank.palette = test_palette(8);
  const Older olders[] = {{"OtherLength", blank}, {"SameLengthOtherColours", recoloured}};
  for (const Older& older : olders) {
    SCOPED_TRACE(older.name);
    host_text.clear();
    fs::remove(host_path("SUNSET.qim"));
    const Bytes old_bytes = qim_file(older.picture);
    put_file("SUNSET.qim", old_bytes);
    make_read_only("SUNSET.qim");
    watch(0x21);
    // Said on the screen at once, and no test load shows the older file as if it were the new one.
    size_t opens_at_message = 0;
    at_snap["unsaved"] = [&] {
      const std::string row = screen_row(pc.vga, 4);
      EXPECT_NE(row.find("SUNSET.qim could not be written"), std::string::npos) << row;
      opens_at_message = opened_names().size();
    };
    EXPECT_EQ(convert("sunset", "{snap:unsaved} "), 1);
    EXPECT_EQ(opened_names().size(), opens_at_message)
        << "a test load opened the older file after the message";
    expect_reported("SUNSET.qim");
    EXPECT_EQ(file("SUNSET.qim"), old_bytes);
  }
}

// A tmpfs too small for the QIM file, mounted as a directory of drive C:.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("qimtest", at.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount(at_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_{false};
};

TEST_F(UnwritableQim, FullDiskIsReported) {
  SmallDisk disk(host_path("FULL"));
  if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
  // Plane bytes of 55h: a few bytes of PCX runs, but no word runs for the QIM file, which needs 150 KiB.
  codec::Picture picture;
  picture.palette = test_palette();
  for (auto& plane : picture.planes) plane.fill(0x5555);
  put_file("FULL/SUNSET.PCX", pcx_file(picture));
  // The picture saved before stays: the new one never got past its temporary file, which is gone.
  codec::Picture blank;
  blank.palette = test_palette(8);
  const Bytes old_bytes = qim_file(blank);
  put_file("FULL/SUNSET.qim", old_bytes);
  EXPECT_EQ(convert("full\\sunset", " "), 1);  // one key: the failure is said at once, no test load follows
  expect_reported("SUNSET.qim");
  EXPECT_EQ(file("FULL/SUNSET.qim"), old_bytes);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(host_path("FULL")))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"SUNSET.PCX", "SUNSET.qim"}));
}

// ---- the headless command ----------------------------------------------------------------------------

TEST_F(ConverterTest, HeadlessCommandEndsWithTheProgramsStatus) {
  put_file("SUNSET.PCX", pcx_file(test_picture()));
  struct Case {
    const char* argument;
    int status;
    const char* output;  // a part of what the host is shown
  };
  const Case cases[] = {
      {"sunset", 0, "PCX2QIM"}, {"sunset.pcx", 1, "Syntax error..."}, {"dawn", 1, "DAWN.pcx"}};
  for (const Case& c : cases) {
    front::RunOptions o;
    o.headless = true;
    o.drive = dir.path();
    o.keys = "   ";
    o.program = "pcx2qim";
    o.args = {c.argument};
    std::ostringstream out, err;
    EXPECT_EQ(front::run_session(o, programs, out, err), c.status) << c.argument << ": " << err.str();
    EXPECT_NE(out.str().find(c.output), std::string::npos) << c.argument << ": " << out.str();
  }
  EXPECT_TRUE(fs::exists(host_path("SUNSET.qim")));
}

}  // namespace
}  // namespace qim::test
