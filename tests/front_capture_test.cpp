/*
 * Writes PNG, GIF and WAV files from made-up frames and tones, then reads them back with libpng,
 * giflib and libsndfile, so the encoders are judged by independent decoders. The capture tests
 * share a fixture that gives each one its own temporary directory and removes it afterwards. Times
 * are passed in nanoseconds and come back as GIF delays or sample positions, which the tests work
 * out by hand. The remaining tests cover the command line, which parses into options or a status
 * with a message, and the conversion of code page 437 text to UTF-8.
 */
#include <gif_lib.h>
#include <png.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "front/capture.h"
#include "front/cp437.h"
#include "front/options.h"

namespace qim::front {
namespace {

namespace fs = std::filesystem;

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps simultaneous runs apart and the test name keeps the tests of one run
    // apart. The PNG test counts the entries of this directory, so it must not be shared.
    dir = fs::temp_directory_path() / ("qim-capture-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Paints columns 0 to 319 in a and 320 to 639 in b. A pixel holds red in its lowest byte, then
  // green, blue and alpha in the highest, so 0xFF0000FF is opaque red.
  static Frame bars(uint32_t a, uint32_t b) {
    Frame f{640, 480, std::vector<uint32_t>(640 * 480)};
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) f.rgba[y * 640 + x] = x < 320 ? a : b;
    return f;
  }
  fs::path dir;
};

TEST_F(CaptureTest, PngHoldsTheFramePixelForPixel) {
  const Frame f = bars(0xFF0000AAu /* R=AA */, 0xFF55FF00u /* G=FF B=55 */);
  // An empty error string means success, here and for the other writers.
  ASSERT_EQ(write_png(dir / "shot.png", f), "");
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, (dir / "shot.png").c_str()));
  img.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE counts bytes and depends on img.format, so the format has to be set first. For
  // 640x480 RGBA it is 1,228,800 bytes, or 307,200 pixels of four bytes.
  std::vector<uint32_t> back(PNG_IMAGE_SIZE(img) / 4);
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(img.width, 640u);
  EXPECT_EQ(img.height, 480u);
  EXPECT_EQ(back, f.rgba);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(CaptureTest, PngIntoAMissingDirectoryFailsWithAMessage) {
  const Error e = write_png(dir / "no" / "such" / "shot.png", bars(0, 0));
  EXPECT_NE(e.find("shot.png"), std::string::npos) << e;
}

// The first picture stands from 0 to 500 ms and the second from there to the finish at 1500 ms.
// GIF delays count hundredths of a second, so they read 50 and 100. The repeated frame at 17 ms
// must neither add an image nor cut the first delay short.
TEST_F(CaptureTest, GifKeepsOnlyChangedFramesWithEmulatedDelays) {
  GifRecorder rec;
  const uint64_t ms = 1'000'000;
  rec.add(bars(0xFF000000u, 0xFFFFFFFFu), 0);
  rec.add(bars(0xFF000000u, 0xFFFFFFFFu), 17 * ms);  // unchanged: no new frame
  rec.add(bars(0xFF0000FFu, 0xFFFFFFFFu), 500 * ms);
  EXPECT_EQ(rec.frames(), 2u);
  ASSERT_EQ(rec.finish(dir / "run.gif", 1500 * ms), "");
  const fs::perms perms = fs::status(dir / "run.gif").permissions();
  EXPECT_NE(perms & fs::perms::others_read, fs::perms::none) << "the recording follows the umask like any file";
  int err = 0;
  GifFileType* gif = DGifOpenFileName((dir / "run.gif").c_str(), &err);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(gif->ImageCount, 2);
  GraphicsControlBlock gcb{};
  DGifSavedExtensionToGCB(gif, 0, &gcb);
  EXPECT_EQ(gcb.DelayTime, 50);
  DGifSavedExtensionToGCB(gif, 1, &gcb);
  EXPECT_EQ(gcb.DelayTime, 100);
  const SavedImage& second = gif->SavedImages[1];
  // Only the left half turned from black to red, so the first raster byte of the second image
  // belongs to a changed pixel whether or not the image is cropped.
  const GifColorType c = second.ImageDesc.ColorMap->Colors[second.RasterBits[0]];
  EXPECT_EQ(c.Red, 0xFF) << "each frame carries its own palette";
  DGifCloseFile(gif, &err);
}

// Frames of every kind the recorder meets, decoded back by giflib and laid over each other as a viewer
// does: each must come back pixel for pixel. Noise fills the LZW dictionary many times over; 200 colours
// take the code past 16 colours; a one-pixel change makes a one-pixel frame; two colours the smallest code.
TEST_F(CaptureTest, GifFramesDecodeToThePicturesTheyWereMadeOf) {
  // A fixed multiplicative generator that wraps at 32 bits: equal arguments give equal frames, so
  // the first two entries of the list start out identical.
  auto noise = [](int colours, uint32_t seed) {
    Frame f{640, 480, std::vector<uint32_t>(640 * 480)};
    uint32_t h = seed;
    for (uint32_t& px : f.rgba) {
      h = h * 1664525u + 1013904223u;
      const uint32_t c = (h >> 16) % static_cast<uint32_t>(colours);
      // The multiplier's low byte, 5, is odd, so colour numbers below 256 stay distinct in the red
      // byte alone. Number 2 becomes 0xFF02060A.
      px = 0xFF000000u | (c * 0x010305u & 0xFFFFFFu);
    }
    return f;
  };
  std::vector<Frame> frames = {noise(16, 1), noise(16, 1), noise(200, 2), bars(0xFF000000u, 0xFFFFFFFFu)};
  // Repaints x 200 to 240 and y 100 to 159, a patch of 41 by 60 pixels, which is where the
  // expected width of 41 comes from.
  for (int y = 100; y < 160; ++y)
    for (int x = 200; x < 241; ++x) frames[1].rgba[y * 640 + x] = 0xFF123456u;
  frames.push_back(frames.back());
  frames.back().rgba[640 * 480 - 1] = 0xFF0000FFu;
  GifRecorder rec;
  for (size_t i = 0; i < frames.size(); ++i) rec.add(frames[i], i * 100'000'000);
  ASSERT_EQ(rec.finish(dir / "kinds.gif", frames.size() * 100'000'000), "");

  int err = 0;
  GifFileType* gif = DGifOpenFileName((dir / "kinds.gif").c_str(), &err);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(gif->ImageCount, static_cast<int>(frames.size()));
  // The canvas persists between images because a cropped one holds just its changed rectangle. It
  // starts with alpha 0, so a pixel the first image leaves uncovered cannot equal the opaque
  // source.
  std::vector<uint32_t> shown(640 * 480, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const GifColorType c = d.ColorMap->Colors[image.RasterBits[y * d.Width + x]];
        shown[(d.Top + y) * 640 + d.Left + x] =
            0xFF000000u | uint32_t{c.Blue} << 16 | uint32_t{c.Green} << 8 | c.Red;
      }
    }
    EXPECT_EQ(shown, frames[static_cast<size_t>(i)].rgba) << "frame " << i;
  }
  EXPECT_EQ(gif->SavedImages[1].ImageDesc.Width, 41) << "only the changed rectangle is stored";
  EXPECT_EQ(gif->SavedImages[4].ImageDesc.Width * gif->SavedImages[4].ImageDesc.Height, 1);
  DGifCloseFile(gif, &err);
}

TEST_F(CaptureTest, WavHasTheTonesAtTheirTimes) {
  const std::vector<pc::Tone> tones{{2704, 441.27, 100'000'000, 55'000'000}};
  ASSERT_EQ(write_wav(dir / "beep.wav", tones, 200'000'000), "");
  SF_INFO info{};
  SNDFILE* f = sf_open((dir / "beep.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.samplerate, 44100);
  std::vector<short> s(static_cast<size_t>(info.frames));
  sf_read_short(f, s.data(), info.frames);
  sf_close(f);
  // 200 ms at 44,100 samples a second make 8820 samples. The tone starts at 100 ms, sample 4410,
  // and its 55 ms last about 2425 samples.
  ASSERT_EQ(s.size(), 8820u);
  auto crossings = [&](size_t from, size_t to) {
    int n = 0;
    for (size_t i = from + 1; i < to; ++i) n += (s[i - 1] < 0) != (s[i] < 0);
    return n;
  };
  EXPECT_EQ(crossings(0, 4410), 0) << "silence before the tone";
  // Each period crosses zero twice, so about 48.5 sign changes are expected; the tolerance of 2
  // admits 47 to 50.
  EXPECT_NEAR(crossings(4410, 4410 + 2425), 2 * 441 * 0.055, 2) << "441 Hz for 55 ms";
  EXPECT_EQ(crossings(6900, 8820), 0);
}

TEST(OptionsTest, ParsesTheDocumentedOptions) {
  const auto r = parse_options({"qimpc", "--headless", "--drive", ".", "--keys", "a{enter}", "--speed", "2",
                                "--screenshot", "x.png", "pcx2qim", "SUNSET"});
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_TRUE(r.options->headless);
  EXPECT_EQ(r.options->keys, "a{enter}");
  EXPECT_EQ(r.options->speed, 2.0);
  EXPECT_EQ(r.options->program, "pcx2qim");
  EXPECT_EQ(r.options->args, std::vector<std::string>{"SUNSET"});
  EXPECT_EQ(command_tail(r.options->args), " SUNSET");
}

TEST(OptionsTest, RefusesBadCommandLinesWithStatus2) {
  const std::vector<std::vector<std::string>> bad{
      {"qimpc"},                                  // no program
      {"qimpc", "--frobnicate", "QIMVIEW"},       // unknown option
      {"qimpc", "--scale", "0", "QIMVIEW"},       // out of range
      {"qimpc", "--drive"},                       // missing value
      {"qimpc", "--drive", "/no/such/dir/here", "QIMVIEW"},
      {"qimpc", "QIMVIEW", std::string(130, 'x')},  // longer than a DOS command line
  };
  for (const auto& argv : bad) {
    const auto r = parse_options(argv);
    EXPECT_FALSE(r.options) << argv.back();
    EXPECT_EQ(r.status, 2) << argv.back();
    EXPECT_FALSE(r.message.empty());
  }
  const auto help = parse_options({"qimview", "--help"}, "QIMVIEW");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.message.find("Runs QIMVIEW"), std::string::npos);
}

TEST(HostTextTest, Cp437BecomesUtf8WithUnixLineEnds) {
  EXPECT_EQ(cp437_to_utf8("QIMGRAB \xAF\xAF CTRL/ENTER \xAE\xAE\r\n"), "QIMGRAB \u00BB\u00BB CTRL/ENTER \u00AB\u00AB\n");
  EXPECT_EQ(cp437_to_utf8("\xCD\xCD\xDB"), "\u2550\u2550\u2588");
  // The literal is split because \x00b would be read as one hex escape, and the length of 4 is
  // given because the NUL would otherwise end the string early.
  EXPECT_EQ(cp437_to_utf8(std::string("a\x07\x00" "b", 4)), "ab") << "bell and NUL do not reach the terminal";
}

}  // namespace
}  // namespace qim::front
