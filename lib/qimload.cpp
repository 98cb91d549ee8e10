// QIMLOAD: a QIM file onto the mode-12h screen, with the palette transitions around it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "lib/codec/qim_codec.h"
#include "lib/codec/qim_scan.h"
#include "lib/dos_blocks.h"
#include "lib/fade.h"
#include "lib/qim_image.h"
#include "pc/bios/video.h"
#include "pc/dos/calls.h"
#include "pc/hw/vga.h"

namespace qim::lib {

namespace {

using codec::kPaletteBytes;
using codec::kPlaneBytes;
using codec::kPlaneWords;

constexpr uint32_t kPlaneBufferBytes = (kPlaneWords + 1) * 2;  // and a spare word
constexpr uint32_t kPaletteTableBytes = 25 * 2;
constexpr uint32_t kReadBufferBytes = 8192 * 2;
constexpr uint32_t kFadeTableBytes = kPaletteBytes * sizeof(float);
constexpr int32_t kChunkBytes = 16384;
constexpr int kFadeOutSteps = kFadeSteps;
constexpr int kFadeInSteps = kFadeSteps - 1;  // then the file palette itself
constexpr uint16_t kColours = 16;             // DAC registers 0 to 15: the picture's colours

static_assert(kChunkBytes == kReadBufferBytes);
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

using PaletteBytes = std::array<uint8_t, kPaletteBytes>;
using FadeTable = std::array<float, kPaletteBytes>;

enum class Outgoing : uint8_t { Nothing, Blank, FadeOut };
enum class Incoming : uint8_t { AtOnce, FadeIn };

Outgoing outgoing_of(int16_t flag) {
  switch (flag) {
    case 1:
    case 2:
      return Outgoing::Blank;
    case 3:
    case 4:
      return Outgoing::FadeOut;
    default:
      return Outgoing::Nothing;
  }
}

Incoming incoming_of(int16_t flag) {
  return flag == 2 || flag == 4 ? Incoming::FadeIn : Incoming::AtOnce;
}

}  // namespace

bool ImageLibrary::can_open(const std::string& name) {
  const int16_t handle = helpers_.open_for_reading(name + ".qim");
  if (handle < 0) return false;
  // A device opens like a file but is no picture: NUL reads as empty (every colour would turn black)
  // and CON would read the palette from the keyboard. IOCTL 00h says which it is (bit 7: a device).
  const pc::DosResult<uint16_t> info = pc::device_information(m_, static_cast<uint16_t>(handle));
  const bool device = !info.ok() || (info.value & pc::kDeviceInfoIsDevice) != 0;
  helpers_.FCLOSE(handle);
  return !device;
}

namespace {

// One call of QIMLOAD: its buffers, the state of the decoding, and the steps in the loader's order. It is
// also the record scanner's sink: what the scanner reports goes to PlaneBuffer and the screen.
class Loader {
 public:
  Loader(pc::Machine& m, Helpers& helpers, PlaneCopy plane_copy)
      : m_(m), helpers_(helpers), plane_copy_(plane_copy), blocks_(m) {}

  void load(const std::string& name, int16_t flag);

  // ---- the scanner's sink (codec::RecordSink)
  void literals(size_t at, std::span<const uint8_t> bytes);
  void run(size_t at, size_t count, uint16_t word);
  void end_of_plane(size_t plane, size_t at);

 private:
  bool allocate_planes_and_chunks();
  bool allocate_blank_palette();
  bool allocate_fade_tables();
  void prepare_blank_palette();
  void outgoing(Outgoing how);
  void decode_planes();
  void incoming(Incoming how);

  void read_chunk();

  void fade(uint16_t start_palette, int steps, float direction);
  PaletteBytes read_palette(uint16_t segment);
  FadeTable read_table(uint16_t segment);
  void write_table(uint16_t segment, const FadeTable& table);

  pc::Machine& m_;
  Helpers& helpers_;
  PlaneCopy plane_copy_;
  DosBlocks blocks_;

  // Segments of the buffers.
  uint16_t PlaneBuffer{0};
  uint16_t FilePalette{0};
  uint16_t BlankPalette{0};
  uint16_t ReadBuffer{0};
  uint16_t FadeLevel{0};
  uint16_t FadeStep{0};

  int16_t handle{-1};
  int32_t file_length{-1};
  int32_t bytes_consumed{0};
  int32_t chunk_length{0};
  size_t chunk_words_{0};  // complete words read into the chunk
  std::vector<uint8_t> chunk_ =
      std::vector<uint8_t>(kReadBufferBytes);  // on the heap: pop-ups have small stacks
};

void Loader::load(const std::string& name, int16_t flag) {
  if (!allocate_planes_and_chunks()) return blocks_.release();
  bytes_consumed = static_cast<int32_t>(kPaletteBytes);
  chunk_length = static_cast<int32_t>(kPaletteBytes);
  handle = helpers_.open_for_reading(name + ".qim");
  file_length = helpers_.FLOF(handle);
  if (!allocate_blank_palette()) {
    helpers_.FCLOSE(handle);
    return blocks_.release();
  }
  prepare_blank_palette();
  if (!allocate_fade_tables()) {
    helpers_.FCLOSE(handle);
    return blocks_.release();
  }
  outgoing(outgoing_of(flag));
  // Palette bytes that the file does not have are 0 in every mode, also after a fade-out that used
  // FilePalette for the DAC's colours: a missing picture always ends black.
  m_.fill(FilePalette, 0, 0, kPaletteBytes);
  helpers_.FGET(handle, FilePalette, 0, static_cast<int16_t>(kPaletteBytes));
  decode_planes();
  incoming(incoming_of(flag));
  helpers_.FCLOSE(handle);
  blocks_.release();
}

bool Loader::allocate_planes_and_chunks() {
  PlaneBuffer = blocks_.allocate(kPlaneBufferBytes);
  FilePalette = PlaneBuffer ? blocks_.allocate(kPaletteTableBytes) : 0;
  ReadBuffer = FilePalette ? blocks_.allocate(kReadBufferBytes) : 0;
  return ReadBuffer != 0;
}

bool Loader::allocate_blank_palette() {
  return (BlankPalette = blocks_.allocate(kPaletteTableBytes)) != 0;
}

bool Loader::allocate_fade_tables() {
  FadeLevel = blocks_.allocate(kFadeTableBytes);
  FadeStep = FadeLevel ? blocks_.allocate(kFadeTableBytes) : 0;
  return FadeStep != 0;
}

// The blank colour is what DAC register 0 shows now: the old picture's background.
void Loader::prepare_blank_palette() {
  pc::read_dac_block(m_, 0, 1, {BlankPalette, 0});
  for (int16_t k = 1; k < 16; ++k) {
    for (int16_t c = 0; c < 3; ++c) {
      const int16_t value = helpers_.FARPEEK(BlankPalette, static_cast<int16_t>(c + 1));
      helpers_.FARPOKE(BlankPalette, static_cast<int16_t>(3 * k + c + 1), value);
    }
  }
}

void Loader::outgoing(Outgoing how) {
  switch (how) {
    case Outgoing::Nothing:
      break;
    case Outgoing::Blank:
      pc::set_dac_block(m_, 0, kColours, {BlankPalette, 0});
      break;
    case Outgoing::FadeOut:
      pc::read_dac_block(m_, 0, kColours, {FilePalette, 0});
      fade(FilePalette, kFadeOutSteps, -1.0f);
      break;
  }
}

void Loader::incoming(Incoming how) {
  if (how == Incoming::FadeIn) fade(BlankPalette, kFadeInSteps, 1.0f);
  pc::set_dac_block(m_, 0, kColours, {FilePalette, 0});
}

// The next chunk into ReadBuffer, and the words it holds into the host copy that the scanner reads.
void Loader::read_chunk() {
  chunk_length = helpers_.LONGMIN(kChunkBytes, file_length - bytes_consumed);
  // Only a file that changed under the loader can make this negative; FGET would take the count
  // without sign and run past ReadBuffer.
  chunk_length = std::max<int32_t>(chunk_length, 0);
  helpers_.FGET(handle, ReadBuffer, 0, static_cast<int16_t>(chunk_length));
  bytes_consumed += chunk_length;
  chunk_words_ = static_cast<size_t>(chunk_length) / 2;
  m_.read_block(ReadBuffer, 0, std::span<uint8_t>(chunk_.data(), 2 * chunk_words_));
}

// Literal words go to PlaneBuffer as they lie in the file (low byte first, video-memory order).
void Loader::literals(size_t at, std::span<const uint8_t> bytes) {
  m_.write_block(PlaneBuffer, static_cast<uint16_t>(2 * at), bytes);
}

void Loader::run(size_t at, size_t count, uint16_t word) {
  helpers_.FARFILL(PlaneBuffer, static_cast<uint16_t>(2 * at), static_cast<int16_t>(word),
                   static_cast<int16_t>(count));
}

void Loader::end_of_plane(size_t plane, size_t at) {
  if (at < kPlaneWords) {
    helpers_.FARFILL(PlaneBuffer, static_cast<uint16_t>(2 * at), 0, static_cast<int16_t>(kPlaneWords - at));
  }
  m_.out8(pc::Vga::kSeqIndexPort, pc::Vga::kSeqMapMask);
  m_.out8(pc::Vga::kSeqDataPort, static_cast<uint8_t>(1u << plane));
  constexpr uint16_t kCount = kPlaneBytes;
  if (plane_copy_ == PlaneCopy::Memmove) {
    helpers_.MEMMOVE(PlaneBuffer, 0, pc::Vga::kVideoSegment, 0, kCount, 0);
  } else {
    helpers_.FARMOVE(PlaneBuffer, 0, pc::Vga::kVideoSegment, 0, kCount);
  }
}

// Chunk by chunk through the scanner, which stops taking words after the fourth end marker. A plane
// whose record the file cuts short never reaches the screen.
void Loader::decode_planes() {
  codec::RecordScanner scanner;
  for (;;) {
    // A run marker at the end of a chunk has its count in the next one, which is read at once.
    if (!scanner.awaiting_count() && helpers_.FEOF(handle) == -1) return;
    read_chunk();
    // No whole word: the file ends after a run marker without its count or in half a word, or it
    // changed under the loader. Nothing more to decode.
    if (chunk_words_ == 0) return;
    scanner.feed(std::span<const uint8_t>(chunk_.data(), 2 * chunk_words_), *this);
    if (scanner.done()) return;
  }
}

// A fade of all 48 components: FadeLevel starts at `start_palette`, each step moves it by FadeStep (the
// distance from BlankPalette to FilePalette over 64) in `direction`, and BlankPalette takes its floor and
// goes to the DAC (lib/fade.h).
void Loader::fade(uint16_t start_palette, int steps, float direction) {
  const PaletteBytes start = read_palette(start_palette);
  const PaletteBytes file = read_palette(FilePalette);
  PaletteBytes blank = read_palette(BlankPalette);
  FadeTable level{};
  FadeTable step{};
  for (size_t i = 0; i < kPaletteBytes; ++i) {
    level[i] = static_cast<float>(start[i]);
    step[i] = fade_step_size(blank[i], file[i]);
  }
  write_table(FadeLevel, level);
  write_table(FadeStep, step);
  for (int k = 0; k < steps; ++k) {
    level = read_table(FadeLevel);
    step = read_table(FadeStep);
    for (size_t i = 0; i < kPaletteBytes; ++i) {
      blank[i] = fade_advance(level[i], direction * step[i]);
    }
    write_table(FadeLevel, level);
    m_.write_block(BlankPalette, 0, blank);
    pc::set_dac_block(m_, 0, kColours, {BlankPalette, 0});
  }
}

PaletteBytes Loader::read_palette(uint16_t segment) {
  PaletteBytes bytes{};
  m_.read_block(segment, 0, bytes);
  return bytes;
}

FadeTable Loader::read_table(uint16_t segment) {
  std::array<uint8_t, kFadeTableBytes> bytes{};
  m_.read_block(segment, 0, bytes);
  FadeTable table{};
  for (size_t i = 0; i < table.size(); ++i) {
    const uint32_t bits = uint32_t{bytes[4 * i]} | (uint32_t{bytes[4 * i + 1]} << 8) |
                          (uint32_t{bytes[4 * i + 2]} << 16) | (uint32_t{bytes[4 * i + 3]} << 24);
    std::memcpy(&table[i], &bits, sizeof bits);
  }
  return table;
}

void Loader::write_table(uint16_t segment, const FadeTable& table) {
  std::array<uint8_t, kFadeTableBytes> bytes{};
  for (size_t i = 0; i < table.size(); ++i) {
    uint32_t bits = 0;
    std::memcpy(&bits, &table[i], sizeof bits);
    for (size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  m_.write_block(segment, 0, bytes);
}

}  // namespace

void ImageLibrary::QIMLOAD(const std::string& name, const int16_t& PaletteFlag) {
  Loader(m_, helpers_, plane_copy_).load(name, PaletteFlag);
}

}  // namespace qim::lib
