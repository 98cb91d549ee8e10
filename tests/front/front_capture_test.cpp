/*
 * Takes the capture writers through real files: screens, colour changes and tones go in, and the
 * PNG, GIF and WAV files that come out are read back with libpng, giflib and libsndfile. The
 * recorders follow one order, start, then add or advance with emulated nanoseconds, then finish,
 * whose time closes the last frame or sound. The tests of files work in a scratch directory of
 * their own and often count its entries, so a leftover temporary shows as one entry too many. The
 * rest checks the sample arithmetic, the command line with its messages and status, and the
 * conversion of CP437 text to UTF-8.
 */
#include <gif_lib.h>
#include <png.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "front/cp437.h"
#include "front/frame_source.h"
#include "front/native/capture_files.h"
#include "front/native/gif_recorder.h"
#include "front/native/wav_recorder.h"
#include "front/options.h"
#include "pc/hw/machine.h"
#include "pc/hw/vga.h"
#include "tests/support/temp_dir.h"

namespace qim::front {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so each starts with an empty directory. Tests
// that count directory entries depend on that: put nothing in dir that a count does not allow for.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {}

  // Columns 0 to 319 take a and 320 to 639 take b, so changing one argument between two frames
  // changes exactly half the screen. Red is the lowest byte of a pixel and alpha the highest. The
  // two empty members are the colour numbers and their table, so a recorder gets this frame as
  // pixels alone.
  static Frame bars(uint32_t a, uint32_t b) {
    Frame f{640, 480, std::vector<uint32_t>(640 * 480), {}, {}};
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) f.rgba[y * 640 + x] = x < 320 ? a : b;
    return f;
  }
  test_support::TempDir scratch{"qim-capture"};
  // Must stay below scratch: members are initialised in the order of their declaration, and this
  // one reads scratch.
  fs::path dir = scratch.path();
};

TEST_F(CaptureTest, PngHoldsTheFramePixelForPixel) {
  const Frame f = bars(0xFF0000AAu /* R=AA */, 0xFF55FF00u /* G=FF B=55 */);
  ASSERT_EQ(write_png(dir / "shot.png", f).message(), "");
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, (dir / "shot.png").c_str()));
  // This format lays the bytes out as R, G, B, A, which on a little-endian host is the layout of
  // Frame's pixels: 0xFF0000AA is stored as AA 00 00 FF. That allows the plain comparison of the
  // two vectors.
  img.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE counts bytes, here 640 * 480 * 4 = 1228800, hence the division to get 307200
  // pixels. It needs img.format set first.
  std::vector<uint32_t> back(PNG_IMAGE_SIZE(img) / 4);
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(img.width, 640u);
  EXPECT_EQ(img.height, 480u);
  EXPECT_EQ(back, f.rgba);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(CaptureTest, FailedWritesSayWhatReallyHappenedAndLeaveNoTemporary) {
  const std::string missing = write_png(dir / "no" / "such" / "shot.png", bars(0, 0)).message();
  EXPECT_NE(missing.find("shot.png: No such file or directory"), std::string::npos) << missing;
  // A directory already holds the target's name, so this write fails at its destination, not for
  // want of a parent directory as the one above.
  fs::create_directories(dir / "album.png");
  const std::string into_dir = write_png(dir / "album.png", bars(0, 0)).message();
  EXPECT_NE(into_dir.find("Is a directory"), std::string::npos) << into_dir;
  // "Success" is the system's text for error number 0, which would show up if the error were lost
  // before the message was made.
  EXPECT_EQ(into_dir.find("Success"), std::string::npos) << into_dir;
  size_t entries = 0;
  // album.png is the test's own directory; whatever else is there would be a leftover of one of
  // the two failed writes.
  for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() != "album.png" ? 1 : 0;
  EXPECT_EQ(entries, 0u) << "a temporary file was left";
}

TEST_F(CaptureTest, ALongValidNameIsWrittenAndTheOlderFileIsReplaced) {
  // 255 characters, the most a name may have: a temporary named after it would be too long.
  const fs::path path = dir / (std::string(251, 'n') + ".png");
  std::ofstream(path) << "older";
  ASSERT_EQ(write_png(path, bars(0xFF112233u, 0xFF445566u)).message(), "");
  // "older" is 5 bytes long and a PNG signature alone is 8, so a larger file means that the old
  // content has gone.
  EXPECT_GT(fs::file_size(path), 5u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// What a signal handler does when a second signal ends the process in the middle of the writes: the
// temporaries of every capture in progress go, the older files stay.
TEST_F(CaptureTest, TemporariesOfCapturesInProgressCanBeRemovedAtOnce) {
  std::ofstream(dir / "run.gif") << "older";
  std::ofstream(dir / "run.wav") << "older";
  GifRecorder gif;
  WavRecorder wav;
  ASSERT_EQ(gif.start(dir / "run.gif").message(), "");
  ASSERT_EQ(wav.start(dir / "run.wav").message(), "");
  ASSERT_EQ(gif.add(bars(0xFF000000u, 0xFFFFFFFFu), 0).message(), "");
  // Two older files and one temporary for each recorder make four. The final names still hold the
  // old content, since neither recording has been finished.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4)
      << "two temporaries beside";
  remove_temporaries_now();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  for (const char* name : {"run.gif", "run.wav"}) {
    std::ifstream in(dir / name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "older") << name;
  }
}

// Each kind accepts its own extension in either case, and only the last extension counts:
// run.gif.wav is no GIF. sub.png has the right extension but is a directory, so the name alone
// does not decide.
TEST_F(CaptureTest, OutputsAreCheckedBeforeARun) {
  fs::create_directories(dir / "sub.png");
  struct Case {
    fs::path path;
    CaptureKind kind;
    const char* problem;  // empty: accepted
  } cases[] = {
      {dir / "out.png", CaptureKind::Png, ""},
      {dir / "OUT.PNG", CaptureKind::Png, ""},
      {dir / "out.bmp", CaptureKind::Png, "only PNG files"},
      {dir / "out", CaptureKind::Gif, "only GIF files"},
      {dir / "run.gif.wav", CaptureKind::Gif, "only GIF files"},
      {dir / "run.wav", CaptureKind::Wav, ""},
      {dir / "sub.png", CaptureKind::Png, "is a directory"},
      {dir / "no" / "run.gif", CaptureKind::Gif, "No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string e = check_output(c.path, c.kind).message();
    if (std::string(c.problem).empty()) {
      EXPECT_EQ(e, "") << c.path;
    } else {
      EXPECT_NE(e.find(c.problem), std::string::npos) << c.path << ": " << e;
    }
  }
}

TEST_F(CaptureTest, NumberedCapturesFollowTheHighestNumberThere) {
  EXPECT_EQ(next_numbered(dir, "SCREEN", ".png"), dir / "SCREEN0001.png");
  for (const char* name :
       {"SCREEN0002.png", "screen0009.PNG", "SCREEN0100.gif", "SCREENx.png", "SCREEN.png"}) {
    std::ofstream(dir / name) << "x";
  }
  // Of the five names only SCREEN0002.png counts, so the next number is 3. Had the lower-case
  // prefix counted the answer would be 10, and had the .gif counted, 101.
  EXPECT_EQ(next_numbered(dir, "SCREEN", ".png"), dir / "SCREEN0003.png")
      << "the prefix is matched as written, the extension in any case; other names are not numbers";
  std::ofstream(dir / "SCREEN0009.png") << "x";
  // The gap from 3 to 8 is not filled: 9 is now the highest, and the next number is again padded
  // to four digits.
  EXPECT_EQ(next_numbered(dir, "SCREEN", ".png"), dir / "SCREEN0010.png");
}

// The first picture stands from 0 to 500 ms, as the equal frame at 17 ms adds nothing, which gives
// a delay of 50 hundredths. The second stands from 500 ms to the finish at 1500 ms, which gives
// 100.
TEST_F(CaptureTest, GifKeepsOnlyChangedFramesWithEmulatedDelays) {
  GifRecorder rec;
  ASSERT_EQ(rec.start(dir / "run.gif").message(), "");
  const uint64_t ms = 1'000'000;
  ASSERT_EQ(rec.add(bars(0xFF000000u, 0xFFFFFFFFu), 0).message(), "");
  ASSERT_EQ(rec.add(bars(0xFF000000u, 0xFFFFFFFFu), 17 * ms).message(), "");  // unchanged: no new frame
  ASSERT_EQ(rec.add(bars(0xFF0000FFu, 0xFFFFFFFFu), 500 * ms).message(), "");
  EXPECT_EQ(rec.frames(), 2u);
  ASSERT_EQ(rec.finish(1500 * ms).message(), "");
  const fs::perms perms = fs::status(dir / "run.gif").permissions();
  // Holds under a umask that leaves others the right to read, such as 022. A temporary made with
  // owner-only rights and then renamed would fail here.
  EXPECT_NE(perms & fs::perms::others_read, fs::perms::none)
      << "the recording follows the umask like any file";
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
  // RasterBits holds indexes into the image's own colour map. The first stored pixel lies in the
  // left half, which went from black to 0xFF0000FF, so its red is FF.
  const GifColorType c = second.ImageDesc.ColorMap->Colors[second.RasterBits[0]];
  EXPECT_EQ(c.Red, 0xFF) << "each frame carries its own palette";
  EXPECT_EQ(second.ImageDesc.Width, 320) << "only the half that changed is stored";
  EXPECT_EQ(second.ImageDesc.Height, 480);
  DGifCloseFile(gif, &err);
}

// Frames of every kind the recorder meets, decoded back by giflib and laid over each other as a viewer
// does: each must come back pixel for pixel. Noise fills the LZW dictionary many times over; 200 colours
// take the code past 16 colours; a one-pixel change makes a one-pixel frame; two colours the smallest code.
TEST_F(CaptureTest, GifFramesDecodeToThePicturesTheyWereMadeOf) {
  // The same seed gives the same picture, which lets two frames start out equal. The number is
  // taken from bits 16 and up because the low bits of such a generator repeat after short periods.
  // The multiplier gives each number its own colour: 1 becomes blue 01, green 03, red 05, and the
  // largest, 199, still fits 24 bits.
  auto noise = [](int colours, uint32_t seed) {
    Frame f{640, 480, std::vector<uint32_t>(640 * 480), {}, {}};
    uint32_t h = seed;
    for (uint32_t& px : f.rgba) {
      h = h * 1664525u + 1013904223u;
      const uint32_t c = (h >> 16) % static_cast<uint32_t>(colours);
      px = 0xFF000000u | (c * 0x010305u & 0xFFFFFFu);
    }
    return f;
  };
  std::vector<Frame> frames = {noise(16, 1), noise(16, 1), noise(200, 2), bars(0xFF000000u, 0xFFFFFFFFu)};
  // Frames 0 and 1 come from one seed, so this patch is their only difference: x 200 to 240 is 41
  // columns and y 100 to 159 is 60 rows. Its colour is not among the 16 of the noise, so every
  // pixel in the patch really changes.
  for (int y = 100; y < 160; ++y)
    for (int x = 200; x < 241; ++x) frames[1].rgba[y * 640 + x] = 0xFF123456u;
  frames.push_back(frames.back());
  // The bottom right pixel, where an error in the bounds of the changed rectangle would show.
  frames.back().rgba[640 * 480 - 1] = 0xFF0000FFu;
  GifRecorder rec;
  ASSERT_EQ(rec.start(dir / "kinds.gif").message(), "");
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(rec.add(frames[i], i * 100'000'000).message(), "");
  ASSERT_EQ(rec.finish(frames.size() * 100'000'000).message(), "");

  int err = 0;
  GifFileType* gif = DGifOpenFileName((dir / "kinds.gif").c_str(), &err);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(gif->ImageCount, static_cast<int>(frames.size()));
  // Starts with alpha 0, which no frame contains, so a first image that left any pixel uncovered
  // would fail the comparison.
  std::vector<uint32_t> shown(640 * 480, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const GifColorType c = d.ColorMap->Colors[image.RasterBits[y * d.Width + x]];
        // Images are placed by their own offset on what is already shown; pixels outside them stay
        // from earlier frames. So an error in one image can also show in the comparisons after it.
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

// A run of every kind the adapter shows, recorded twice: from the frames' colour numbers and from their
// pixels alone, the form the recorder knew first. The two files must be the same bytes. The run has text
// with a cursor that moves, a switch to mode 12h, a fade down to black through steps where colours fall
// together, colour cycling (the same numbers under other colours), two numbers that look alike, noise that
// fills the LZW dictionary, a small change, the palette turned off (the overscan colour everywhere) and
// a switch back to text mode, whose smaller frame lies on black. A third recording takes the two forms in
// turn and must come out the same too.
TEST_F(CaptureTest, GifFromColourNumbersIsTheGifFromPixels) {
  pc::Machine m;
  pc::Vga vga(m);
  FrameSource source(m, vga);
  GifRecorder from_numbers;
  GifRecorder from_pixels;
  GifRecorder in_turn;
  ASSERT_EQ(from_numbers.start(dir / "numbers.gif").message(), "");
  ASSERT_EQ(from_pixels.start(dir / "pixels.gif").message(), "");
  ASSERT_EQ(in_turn.start(dir / "in_turn.gif").message(), "");
  uint64_t at_ns = 0;
  size_t renders = 0;
  // Renders once and gives the three recorders that picture at the same time, then moves the clock
  // on by 16666666 ns. An ASSERT in here leaves only the lambda; the test itself goes on.
  auto record = [&] {
    const Frame& f = source.frame();
    ASSERT_EQ(f.numbers.size(), f.rgba.size());
    for (size_t i = 0; i < f.rgba.size(); ++i) {
      // Checked first because the recorders' equality means something only if both forms of the
      // frame describe the same picture.
      ASSERT_EQ(f.colours[f.numbers[i]], f.rgba[i]) << "pixel " << i << " is not the colour of its number";
    }
    const Frame pixels_only{f.width, f.height, f.rgba, {}, {}};
    ASSERT_EQ(from_numbers.add(f, at_ns).message(), "");
    ASSERT_EQ(from_pixels.add(pixels_only, at_ns).message(), "");
    // Steps 0, 3, 6 and so on go in as pixels, the others with numbers. One recorder thus meets a
    // change of form in both directions as well as two numbered frames in a row.
    ASSERT_EQ(in_turn.add(renders % 3 == 0 ? pixels_only : f, at_ns).message(), "");
    at_ns += 1'000'000'000 / 60;
    ++renders;
  };
  const pc::Rgb base[16] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                            {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                            {42, 42, 42}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                            {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};  // 7 and 8 alike
  // Level scales the 6-bit DAC values and shift rotates the table. At level 3 the values 0, 21, 42
  // and 63 become 0, 1, 2 and 3; at level 0 all sixteen colours are black. With shift 1 the two
  // like colours sit at numbers 6 and 7.
  auto set_colours = [&](int level, int shift) {
    for (int i = 0; i < 16; ++i) {
      const pc::Rgb c = base[(i + shift) % 16];
      vga.set_dac(i, pc::Rgb{static_cast<uint8_t>(c.r * level / 63), static_cast<uint8_t>(c.g * level / 63),
                             static_cast<uint8_t>(c.b * level / 63)});
    }
  };
  // Points each colour number at the DAC entry of the same index, the sixteen entries that
  // set_colours fills.
  for (int i = 0; i < 16; ++i) vga.set_attribute(i, static_cast<uint8_t>(i));
  set_colours(63, 0);

  uint8_t* cells = m.ram() + pc::Vga::kTextBufferLinear;
  for (int cell = 0; cell < pc::Vga::kTextColumns * pc::Vga::kTextRows; ++cell) {
    cells[2 * cell] = static_cast<uint8_t>(cell % 7 == 0 ? ' ' : 'A' + cell % 26);
    // The high half is the background, which changes with the row, and the low half the
    // foreground, 1 to 15. Cell 80, the first of row 1, gets 1 and 80 % 15 + 1 = 6, so 0x16.
    cells[2 * cell + 1] = static_cast<uint8_t>(cell / 80 % 16 << 4 | (cell % 15 + 1));
  }
  record();
  for (int column = 0; column < 20; ++column) {
    cells[2 * (12 * 80 + column)] = static_cast<uint8_t>('a' + column);
    // The positions run from 961 to 980, 0x3C1 to 0x3D4. Their high byte is the same throughout,
    // so the cast may drop it and only the low register is written.
    vga.set_crtc(pc::Vga::kCrtcCursorLow, static_cast<uint8_t>(12 * 80 + column + 1));
    record();
  }

  vga.set_mode(pc::VideoMode::Graphics640x480);
  // A fixed seed, so that the noise is the same in each run and a failure can be repeated.
  std::mt19937 rng(7);
  for (int p = 0; p < pc::Vga::kPlanes; ++p) {
    std::span<uint8_t> plane = vga.writable_plane(p);
    for (size_t off = 0; off < plane.size(); ++off) {
      const size_t row = off / 80;
      // Bit p of a pixel's colour number comes from plane p. In the top band, byte column 5 sets
      // planes 0 and 2 to FF, which makes eight pixels of number 5. In the stripes 0xF0 colours
      // only the left four pixels of each byte: row 304 gives 304 / 16 = 19, whose low four bits
      // are number 3.
      plane[off] = row < 120   ? static_cast<uint8_t>(((off % 80) >> p & 1) * 0xFF)  // bands of colour
                   : row < 300 ? static_cast<uint8_t>(rng())                         // noise
                               : static_cast<uint8_t>((row / 16 >> p & 1) * 0xF0);   // stripes
    }
  }
  record();
  // The pixels' numbers stay as they are while their colours change, so a recorder that compared
  // numbers alone would miss these steps. The level must be signed, as the loop ends at -3.
  for (int level = 63; level >= 0; level -= 3) {
    set_colours(level, 0);
    record();
  }
  set_colours(63, 0);
  record();
  for (int shift = 1; shift < 8; ++shift) {
    set_colours(63, shift);
    record();
  }
  // Byte 33 of row 400 holds pixels 264 to 271, and 0x3C flips the middle four, 266 to 269. Plane
  // 2 adds 4 to their numbers: two go from 9 to 13 and two from 0 to 4.
  vga.writable_plane(2)[400 * 80 + 33] ^= 0x3C;
  record();
  vga.set_palette_source(false);
  record();
  vga.set_palette_source(true);
  record();

  vga.set_mode(pc::VideoMode::Text80x25);
  record();
  ASSERT_EQ(from_numbers.finish(at_ns).message(), "");
  ASSERT_EQ(from_pixels.finish(at_ns).message(), "");
  ASSERT_EQ(in_turn.finish(at_ns).message(), "");

  EXPECT_EQ(from_numbers.frames(), from_pixels.frames());
  // Guards against an empty success: three recorders that dropped nearly everything would also
  // agree. There are 56 steps, so more than 28 images must have been written.
  EXPECT_GT(from_numbers.images_written(), renders / 2) << "most steps are a picture of their own";
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string numbers = bytes(dir / "numbers.gif");
  const std::string pixels = bytes(dir / "pixels.gif");
  ASSERT_FALSE(pixels.empty());
  auto first_difference = [](const std::string& a, const std::string& b) {
    // This form of mismatch stops at the end of the shorter string, so if one file is the
    // beginning of the other the result is the shorter length.
    return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  };
  // Compared inside EXPECT_TRUE so that a failure prints the offset and not two whole binary
  // files.
  EXPECT_TRUE(numbers == pixels) << "the files differ from byte " << first_difference(numbers, pixels);
  const std::string mixed = bytes(dir / "in_turn.gif");
  EXPECT_TRUE(mixed == pixels) << "the files differ from byte " << first_difference(mixed, pixels);
}

TEST_F(CaptureTest, WavHasTheTonesAtTheirTimes) {
  // The tone starts at 100 ms and lasts 55 ms. At 44100 samples a second that is sample 4410 and
  // about 2425 samples, in a file of 200 ms or 8820 samples.
  const std::vector<pc::Tone> tones{{2704, 441.27, 100'000'000, 55'000'000}};
  ASSERT_EQ(write_wav(dir / "beep.wav", tones, 200'000'000).message(), "");
  SF_INFO info{};
  SNDFILE* f = sf_open((dir / "beep.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.samplerate, 44100);
  std::vector<short> s(static_cast<size_t>(info.frames));
  sf_read_short(f, s.data(), info.frames);
  sf_close(f);
  ASSERT_EQ(s.size(), 8820u);
  auto crossings = [&](size_t from, size_t to) {
    int n = 0;
    // Zero counts as not negative, so silence has no crossings.
    for (size_t i = from + 1; i < to; ++i) n += (s[i - 1] < 0) != (s[i] < 0);
    return n;
  };
  EXPECT_EQ(crossings(0, 4410), 0) << "silence before the tone";
  // A wave crosses zero twice a period, so about 48.5 crossings are expected; the tolerance of 2
  // covers the cut at both ends.
  EXPECT_NEAR(crossings(4410, 4410 + 2425), 2 * 441 * 0.055, 2) << "441 Hz for 55 ms";
  EXPECT_EQ(crossings(6900, 8820), 0);
}

// The images of a GIF file with their delays.
struct GifImages {
  std::vector<int> delays;
  std::vector<GifImageDesc> descs;
};
// A file that cannot be opened or decoded gives empty lists, which the callers' checks on delays
// then report. The copied descriptions still hold colour map pointers that DGifCloseFile frees, so
// use only their sizes and positions.
GifImages read_gif(const fs::path& path) {
  GifImages out;
  int err = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
  if (gif == nullptr) return out;
  if (DGifSlurp(gif) == GIF_OK) {
    for (int i = 0; i < gif->ImageCount; ++i) {
      // Zeroed anew for each image, so one without a control block reads as delay 0 and not as the
      // delay of the image before.
      GraphicsControlBlock gcb{};
      DGifSavedExtensionToGCB(gif, i, &gcb);
      out.delays.push_back(gcb.DelayTime);
      out.descs.push_back(gif->SavedImages[i].ImageDesc);
    }
  }
  DGifCloseFile(gif, &err);
  return out;
}

TEST_F(CaptureTest, AFrameLongerThanAGifDelayIsRepeatedNotShortened) {
  const uint64_t s = 1'000'000'000;
  GifRecorder rec;
  ASSERT_EQ(rec.start(dir / "long.gif").message(), "");
  ASSERT_EQ(rec.add(bars(0xFF000000u, 0xFFFFFFFFu), 0).message(), "");
  ASSERT_EQ(rec.add(bars(0xFF0000FFu, 0xFFFFFFFFu), 1000 * s).message(),
            "");  // the first frame stood for 1000 s
  ASSERT_EQ(rec.finish(1001 * s).message(), "");
  const GifImages g = read_gif(dir / "long.gif");
  // A GIF delay is a 16-bit number of hundredths, at most 65535. The 100000 hundredths of the
  // first frame therefore need a second image for the remaining 34465.
  ASSERT_EQ(g.delays, (std::vector<int>{65535, 100000 - 65535, 100}))
      << "1000 s = 655.35 s + 344.65 s, then 1 s";
  EXPECT_EQ(g.descs[1].Width, 1) << "the repeat stores one unchanged pixel";
  EXPECT_EQ(g.descs[2].Width, 320) << "the next frame keeps its own time and stores what changed";
}

TEST_F(CaptureTest, ARecordingHoldsAFewFramesWhateverItsLength) {
  GifRecorder rec;
  ASSERT_EQ(rec.start(dir / "many.gif").message(), "");
  const uint64_t frame_ns = 1'000'000'000 / 60;
  Frame f = bars(0xFF000000u, 0xFF000000u);
  for (uint64_t i = 0; i < 3000; ++i) {
    // A moving bar: every frame differs from the one before.
    for (int y = 0; y < 480; ++y) f.rgba[static_cast<size_t>(y) * 640 + (i % 640)] ^= 0x00FFFFFFu;
    ASSERT_EQ(rec.add(f, i * frame_ns).message(), "");
  }
  ASSERT_EQ(rec.finish(3000 * frame_ns).message(), "");
  EXPECT_EQ(rec.frames(), 3000u);
  const size_t frame_bytes = 640 * 480 * 4;
  EXPECT_LE(rec.peak_buffer_bytes(), 3 * frame_bytes) << "frames are encoded as they come";
  const GifImages g = read_gif(dir / "many.gif");
  ASSERT_EQ(g.delays.size(), 3000u);
  EXPECT_EQ(g.descs[1].Width, 1) << "one changed column is stored as one";
  // Each frame lasts about 1.67 hundredths. Rounded one by one they would add up to 6000, and cut
  // down to 3000; only carrying the remainder gives 5000.
  EXPECT_EQ(std::accumulate(g.delays.begin(), g.delays.end(), 0), 5000)
      << "50 s in hundredths, rounding carried";
}

TEST_F(CaptureTest, WavStreamedInPiecesEqualsTheWholeAndStopsAtItsLimit) {
  // The tones overlap from 150 to 155 ms, so the two ways of writing must also agree where one
  // sounds while the other starts.
  const std::vector<pc::Tone> tones{{2704, 441.27, 100'000'000, 55'000'000},
                                    {1000, 1193.18, 150'000'000, 30'000'000}};
  ASSERT_EQ(write_wav(dir / "whole.wav", tones, 200'000'000).message(), "");
  {
    WavRecorder pieces;
    ASSERT_EQ(pieces.start(dir / "pieces.wav").message(), "");
    // Steps of 7 ms miss the starts and ends of both tones, at 100, 150, 155 and 180 ms, so those
    // fall inside a piece. The first call, at time 0, has no sound to add.
    for (uint64_t t = 0; t < 200'000'000; t += 7'000'000) ASSERT_EQ(pieces.advance(tones, t).message(), "");
    ASSERT_EQ(pieces.finish(tones, 200'000'000).message(), "");
    EXPECT_LE(pieces.buffer_bytes(), 65536u * 2);
  }
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(dir / "whole.wav"), bytes(dir / "pieces.wav"));

  // A format limit of 1000 samples stands in for the real one of 4 GiB.
  WavRecorder small(1000);
  ASSERT_EQ(small.start(dir / "full.wav").message(), "");
  // 200 ms would need 8820 samples, far over the limit, so this call fills the file and reports
  // it. Later calls stay silent, and finish still has to leave a readable file.
  const std::string full = small.advance(tones, 200'000'000).message();
  EXPECT_NE(full.find("is full"), std::string::npos) << full;
  EXPECT_EQ(small.advance(tones, 300'000'000).message(), "") << "said once";
  EXPECT_EQ(small.finish(tones, 400'000'000).message(), "");
  SF_INFO info{};
  SNDFILE* f = sf_open((dir / "full.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << "the file at its limit is a valid WAV file";
  EXPECT_EQ(info.frames, 1000);
  sf_close(f);
  const std::string b = bytes(dir / "full.wav");
  ASSERT_EQ(b.size(), 44u + 2000u);
  // The RIFF size is the file's length less 8: 2044 - 8 = 2036, or 0x07F4. Two bytes are enough
  // for that value, and the casts keep F4 from being widened as a negative char.
  EXPECT_EQ(static_cast<uint8_t>(b[4]) | static_cast<uint8_t>(b[5]) << 8, 36 + 2000) << "RIFF size";
}

TEST(WavTimeTest, SamplesOfAnyTimeWithoutOverflow) {
  EXPECT_EQ(sample_at(1'000'000'000, 44100), 44100u);
  EXPECT_EQ(sample_at(500'000'000, 44100), 22050u);
  const uint64_t hours200 = uint64_t{200} * 3600 * 1'000'000'000;  // past the 116 h where ns x 44100 wraps
  EXPECT_EQ(sample_at(hours200, 44100), uint64_t{200} * 3600 * 44100);
  // The expected value splits the time into whole seconds and a remainder. The remainder is below
  // 1000000000, so times 44100 it stays below 4.41e13 and cannot wrap.
  EXPECT_EQ(sample_at(UINT64_MAX, 44100),
            UINT64_MAX / 1'000'000'000 * 44100 + (UINT64_MAX % 1'000'000'000) * 44100 / 1'000'000'000);
}

TEST(OptionsTest, ParsesTheDocumentedOptions) {
  const auto r = parse_options({"qimpc", "--headless", "--drive", ".", "--keys", "a{enter}", "--speed", "2",
                                "--screenshot", "x.png", "pcx2qim", "SUNSET"});
  // An ASSERT, because the lines below dereference options, which is empty when the line is
  // refused.
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_TRUE(r.options->headless);
  EXPECT_EQ(r.options->keys, "a{enter}");
  EXPECT_EQ(r.options->speed, 2.0);
  EXPECT_EQ(r.options->program, "pcx2qim");
  EXPECT_EQ(r.options->args, std::vector<std::string>{"SUNSET"});
  // The tail begins with the space that separates it from the program's name, as DOS passes it.
  EXPECT_EQ(command_tail(r.options->args), " SUNSET");
}

TEST(OptionsTest, RefusesBadCommandLinesWithStatus2) {
  // The process number keeps test runs at the same time apart. There is no fixture here, so the
  // test removes the directory itself at its end.
  const fs::path dir = fs::temp_directory_path() / ("qim-options-" + std::to_string(::getpid()));
  fs::create_directories(dir / "keys.dir");
  std::ofstream(dir / "plain") << "x";
  // One byte over the limit, the smallest file that must be refused. /dev/zero in the table is the
  // other case: it has no end and reports no useful size, so the limit has to hold while reading.
  std::ofstream(dir / "big.keys") << std::string(kMaxKeysFileBytes + 1, 'a');
  struct Case {
    std::vector<std::string> argv;
    const char* says;
    // The program a command is tied to, passed as the second argument of parse_options. Empty for
    // qimpc, which takes the program's name from its command line.
    std::string fixed;
  };
  const std::string d = dir.string();
  const std::vector<Case> bad{
      {{"qimpc", "--frobnicate", "QIMVIEW"}, "unknown option --frobnicate", ""},
      {{"qimpc", "--scale", "0", "QIMVIEW"}, "--scale takes 1 to 8", ""},
      {{"qimpc", "--drive"}, "--drive needs a directory", ""},
      {{"qimpc", "--drive", "/no/such/dir/here", "QIMVIEW"}, "does not exist", ""},
      {{"qimpc", "--drive", d + "/plain", "QIMVIEW"}, "is not a directory", ""},
      {{"qimpc", "QIMVIEW", std::string(130, 'x')}, "longer than a DOS command line", ""},
      // Options after the program's name are ours in the wrong place, not a command tail.
      {{"qimpc", "QIMVIEW", "--headless"}, "qimpc's options come before the program's name", ""},
      {{"qimview", "--headless", "PIC"}, "QIMVIEW takes no arguments", "QIMVIEW"},
      {{"pcx2qim", "A", "B"}, "PCX2QIM takes one name", "PCX2QIM"},
      {{"pcx2qim", "SUNSET", "--headless"}, "pcx2qim's options come before its arguments", "PCX2QIM"},
      {{"qimpc", "--screenshot", d + "/out.bmp", "QIMVIEW"}, "only PNG files", ""},
      {{"qimpc", "--record", d + "/no/run.gif", "QIMVIEW"}, "No such file or directory", ""},
      {{"qimpc", "--audio", d, "QIMVIEW"}, "only WAV files", ""},
      {{"qimpc", "--capture-dir", d + "/plain", "QIMVIEW"}, "not a directory that can be written", ""},
      {{"qimpc", "--keys-file", d + "/keys.dir", "QIMVIEW"}, "is a directory", ""},
      {{"qimpc", "--keys-file", d + "/big.keys", "QIMVIEW"}, "larger than 16 MB", ""},
      {{"qimpc", "--keys-file", "/dev/zero", "QIMVIEW"}, "larger than 16 MB", ""},
  };
  for (const Case& c : bad) {
    const auto r = parse_options(c.argv, c.fixed);
    EXPECT_FALSE(r.options) << c.says;
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
  }
  const auto help = parse_options({"qimview", "--help"}, "QIMVIEW");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.message.find("Runs QIMVIEW"), std::string::npos);
  EXPECT_NE(help.message.find("Alt+Enter"), std::string::npos) << "the window's keys are listed";
  for (const char* command : {"qimpc", "qimview", "pcx2qim"}) {
    // The tied program is given as X for two of the commands, so the name at the start of the
    // version line can only have come from the command itself.
    const auto v = parse_options({command, "--version"}, command == std::string("qimpc") ? "" : "X");
    EXPECT_EQ(v.status, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(v.message.rfind(std::string(command) + " (QIM suite) ", 0), 0u) << v.message;
  }
  fs::remove_all(dir);
}

TEST(OptionsTest, DoubleDashPassesAnythingToTheProgram) {
  const auto before = parse_options({"qimpc", "--", "PCX2QIM", "--headless"});
  ASSERT_TRUE(before.options) << before.message;
  EXPECT_EQ(before.options->program, "PCX2QIM");
  EXPECT_EQ(before.options->args, std::vector<std::string>{"--headless"});
  const auto after = parse_options({"qimpc", "PCX2QIM", "A", "--", "--b", "--"});
  ASSERT_TRUE(after.options) << after.message;
  // Only the first double dash is taken out; what follows it, a second one included, goes to the
  // program unchanged.
  EXPECT_EQ(after.options->args, (std::vector<std::string>{"A", "--b", "--"}));
}

// Drive paths that make the standard library's file system calls throw: each gets a message, never an
// abort.
TEST(OptionsTest, EveryBadDriveIsAMessage) {
  const fs::path dir = fs::temp_directory_path() / ("qim-drives-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A link to itself, so following it cannot end and the system gives up with an error.
  fs::create_symlink(dir / "loop", dir / "loop");
  std::string deep = dir.string();
  while (deep.size() < 5000) deep += "/" + std::string(200, 'd');
  // Two different limits are met: one name of 300 characters is longer than a single name may be,
  // while deep is built from legal names of 200 and is too long only as a whole path.
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {
      {(dir / "loop").string(), "Too many levels of symbolic links"},
      {(dir / std::string(300, 'c')).string(), "File name too long"},
      {deep, "File name too long"},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_NO_THROW(problem = drive_problem(c.path).message());
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    const auto r = parse_options({"qimpc", "--drive", c.path, "QIMVIEW"});
    EXPECT_EQ(r.status, 2);
  }
  // Root may read a directory whatever its permissions, so the check would fail for that user.
  if (::geteuid() != 0) {
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_write);
    EXPECT_NE(drive_problem(dir / "locked").message().find("cannot be read"), std::string::npos);
    // Gives the rights back before remove_all has to go through the tree.
    fs::permissions(dir / "locked", fs::perms::owner_all);
  }
  fs::remove_all(dir);
}

TEST(HostTextTest, Cp437BecomesUtf8WithUnixLineEnds) {
  // In CP437 AF and AE are the double angle quotes, each of which becomes two bytes in UTF-8. The
  // carriage return is dropped and the line feed stays.
  EXPECT_EQ(cp437_to_utf8("QIMGRAB \xAF\xAF CTRL/ENTER \xAE\xAE\r\n"),
            "QIMGRAB \u00BB\u00BB CTRL/ENTER \u00AB\u00AB\n");
  EXPECT_EQ(cp437_to_utf8("\xCD\xCD\xDB"), "\u2550\u2550\u2588");
  // The length is given because a string built from a plain literal would end at the NUL. The
  // literal is split because b is a hex digit and would otherwise become part of the escape before
  // it.
  EXPECT_EQ(cp437_to_utf8(std::string("a\x07\x00"
                                      "b",
                                      4)),
            "ab")
      << "bell and NUL do not reach the terminal";
}

}  // namespace
}  // namespace qim::front
