#include "front/capture.h"

#include <gif_lib.h>
#include <png.h>
#include <sndfile.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qim::front {

namespace {

std::filesystem::path temp_beside(const std::filesystem::path& path) {
  return path.string() + ".tmp" + std::to_string(::getpid());
}

Error commit(const std::filesystem::path& tmp, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return "cannot write " + path.string() + ": " + ec.message();
  }
  return {};
}

// The LZW code of one GIF image, as data sub-blocks of up to 255 bytes each with its length first, for
// EGifPutCode and EGifPutCodeNext: the same codes as giflib's own encoder, with a dictionary of child
// lists instead of its hash table, which costs most of a recording's time.
class LzwEncoder {
 public:
  explicit LzwEncoder(int min_code_size)
      : min_size_(min_code_size), clear_(1 << min_code_size), end_(clear_ + 1) {
    // Up to 16 colours (every VGA frame): a dense table of codes by prefix and symbol, each entry
    // tagged with the dictionary's generation so that a clear costs nothing.
    if (min_code_size <= 4) dense_.assign(size_t{kMaxCode + 1} << min_code_size, 0);
    reset();
  }

  std::vector<std::vector<uint8_t>> encode(std::span<const uint8_t> pixels) {
    output(clear_);
    int current = -1;
    for (uint8_t pixel : pixels) {
      if (current < 0) {
        current = pixel;
        continue;
      }
      const int found = child(current, pixel);
      if (found >= 0) {
        current = found;
        continue;
      }
      output(current);
      if (next_code_ >= kMaxCode) {
        output(clear_);
        reset();
      } else {
        add(current, pixel);
      }
      current = pixel;
    }
    if (current >= 0) output(current);
    output(end_);
    if (bit_count_ > 0) put_byte(static_cast<uint8_t>(bits_));
    if (!block_.empty()) end_block();
    return std::move(blocks_);
  }

 private:
  static constexpr int kMaxCode = 4095;

  void reset() {
    next_code_ = end_ + 1;
    code_size_ = min_size_ + 1;
    limit_ = 1 << code_size_;
    ++generation_;
    if (dense_.empty()) first_child_.assign(kMaxCode + 1, -1);
  }
  int child(int prefix, uint8_t symbol) const {
    if (!dense_.empty()) {
      const uint32_t e = dense_[(static_cast<size_t>(prefix) << min_size_) | symbol];
      return e >> 12 == generation_ ? static_cast<int>(e & 0xFFF) : -1;
    }
    for (int c = first_child_[static_cast<size_t>(prefix)]; c >= 0;
         c = next_sibling_[static_cast<size_t>(c)]) {
      if (symbol_[static_cast<size_t>(c)] == symbol) return c;
    }
    return -1;
  }
  void add(int prefix, uint8_t symbol) {
    if (!dense_.empty()) {
      dense_[(static_cast<size_t>(prefix) << min_size_) | symbol] =
          generation_ << 12 | static_cast<uint32_t>(next_code_++);
      return;
    }
    const auto code = static_cast<size_t>(next_code_++);
    symbol_[code] = symbol;
    next_sibling_[code] = first_child_[static_cast<size_t>(prefix)];
    first_child_[static_cast<size_t>(prefix)] = static_cast<int>(code);
  }
  void output(int code) {
    bits_ |= static_cast<uint32_t>(code) << bit_count_;
    bit_count_ += code_size_;
    while (bit_count_ >= 8) {
      put_byte(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      bit_count_ -= 8;
    }
    if (next_code_ >= limit_ && code_size_ < 12) limit_ = 1 << ++code_size_;
  }
  void put_byte(uint8_t b) {
    if (block_.empty()) block_.push_back(0);
    block_.push_back(b);
    if (block_.size() == 256) end_block();
  }
  void end_block() {
    block_[0] = static_cast<uint8_t>(block_.size() - 1);
    blocks_.push_back(std::move(block_));
    block_.clear();
  }

  int min_size_;
  int clear_;
  int end_;
  int next_code_{0};
  int code_size_{0};
  int limit_{0};
  std::vector<uint32_t> dense_;
  uint32_t generation_{0};
  std::vector<int> first_child_;
  std::array<int, kMaxCode + 1> next_sibling_{};
  std::array<uint8_t, kMaxCode + 1> symbol_{};
  uint32_t bits_{0};
  int bit_count_{0};
  std::vector<uint8_t> block_;
  std::vector<std::vector<uint8_t>> blocks_;
};

}  // namespace

Error write_png(const std::filesystem::path& path, const Frame& frame) {
  const std::filesystem::path tmp = temp_beside(path);
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return "cannot create " + path.string() + ": " + std::strerror(errno);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::filesystem::remove(tmp);
    return "cannot write PNG " + path.string();
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(frame.width) * 3);
  for (int y = 0; y < frame.height; ++y) {
    const uint32_t* src = frame.rgba.data() + static_cast<size_t>(y) * frame.width;
    for (int x = 0; x < frame.width; ++x) {
      uint8_t px[4];
      std::memcpy(px, &src[x], 4);
      row[x * 3 + 0] = px[0];
      row[x * 3 + 1] = px[1];
      row[x * 3 + 2] = px[2];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) {
    std::filesystem::remove(tmp);
    return "cannot write " + path.string() + ": " + std::strerror(errno);
  }
  return commit(tmp, path);
}

struct GifRecorder::Impl {
  // What changed from the frame before, as the GIF takes it: the smallest rectangle holding every
  // changed pixel, its colours in the order they first appear and one index per pixel. Frames are kept
  // in this form from the moment they are added; the pixels outside the rectangle stay as they were.
  struct Shot {
    int frame_width{0};
    int frame_height{0};
    int left{0};
    int top{0};
    int width{0};
    int height{0};
    std::vector<GifColorType> colours;
    std::vector<GifPixelType> indices;
    bool too_many_colours{false};
    uint64_t at_ns{0};
  };

  // Colour to index for one shot: open addressing over 1024 slots, at most 256 colours.
  struct ColourTable {
    std::array<uint32_t, 1024> keys{};
    std::array<uint16_t, 1024> slots{};
    int find_or_add(uint32_t c, Shot& shot) {
      // c always has its alpha byte set, so 0 marks an empty slot.
      size_t h = (c * 2654435761u) >> 22;
      for (;; h = (h + 1) & 1023) {
        if (keys[h] == c) return slots[h];
        if (keys[h] == 0) break;
      }
      if (shot.colours.size() == 256) return -1;
      keys[h] = c;
      slots[h] = static_cast<uint16_t>(shot.colours.size());
      uint8_t px[4];
      std::memcpy(px, &c, 4);
      shot.colours.push_back(GifColorType{px[0], px[1], px[2]});
      return slots[h];
    }
  };

  void add(const Frame& frame, uint64_t at_ns) {
    Shot shot;
    shot.frame_width = frame.width;
    shot.frame_height = frame.height;
    shot.at_ns = at_ns;
    shot.width = frame.width;
    shot.height = frame.height;
    if (!shots.empty() && last.width == frame.width && last.height == frame.height) {
      int x1 = frame.width, y1 = frame.height, x2 = -1, y2 = -1;
      for (int y = 0; y < frame.height; ++y) {
        const uint32_t* a = frame.rgba.data() + static_cast<size_t>(y) * frame.width;
        const uint32_t* b = last.rgba.data() + static_cast<size_t>(y) * frame.width;
        if (std::memcmp(a, b, static_cast<size_t>(frame.width) * 4) == 0) continue;
        int x = 0;
        while (a[x] == b[x]) ++x;
        int r = frame.width - 1;
        while (a[r] == b[r]) --r;
        x1 = std::min(x1, x), x2 = std::max(x2, r), y1 = std::min(y1, y), y2 = std::max(y2, y);
      }
      if (x2 < 0) return;  // nothing changed
      shot.left = x1, shot.top = y1, shot.width = x2 - x1 + 1, shot.height = y2 - y1 + 1;
    }
    shot.indices.reserve(static_cast<size_t>(shot.width) * shot.height);
    ColourTable table;
    uint32_t previous = 0;  // no colour: every colour has its alpha byte set
    int previous_index = 0;
    for (int y = shot.top; y < shot.top + shot.height && !shot.too_many_colours; ++y) {
      const uint32_t* row = frame.rgba.data() + static_cast<size_t>(y) * frame.width;
      for (int x = shot.left; x < shot.left + shot.width; ++x) {
        const uint32_t c = row[x] | 0xFF000000u;
        if (c != previous) {
          previous = c;
          previous_index = table.find_or_add(c, shot);
          if (previous_index < 0) {
            shot.too_many_colours = true;
            break;
          }
        }
        shot.indices.push_back(static_cast<GifPixelType>(previous_index));
      }
    }
    shots.push_back(std::move(shot));
    last = frame;
  }

  std::vector<Shot> shots;
  Frame last;  // the frame of the last shot
};

GifRecorder::GifRecorder() : impl_(std::make_unique<Impl>()) {}
GifRecorder::~GifRecorder() = default;
size_t GifRecorder::frames() const { return impl_->shots.size(); }

void GifRecorder::add(const Frame& frame, uint64_t at_ns) {
  impl_->add(frame, at_ns);
}

namespace {

// The image's pixels after EGifPutImageDesc, which has written the code size already.
bool put_code(GifFileType* gif, int min_code_size, std::span<const GifPixelType> pixels) {
  const std::vector<std::vector<uint8_t>> blocks = LzwEncoder(min_code_size).encode(pixels);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const int r =
        i == 0 ? EGifPutCode(gif, min_code_size, blocks[i].data()) : EGifPutCodeNext(gif, blocks[i].data());
    if (r == GIF_ERROR) return false;
  }
  return EGifPutCodeNext(gif, nullptr) != GIF_ERROR;
}

}  // namespace

Error GifRecorder::finish(const std::filesystem::path& path, uint64_t end_ns) {
  if (impl_->shots.empty()) return "no frames to record in " + path.string();
  const std::filesystem::path tmp = temp_beside(path);
  int err = 0;
  // Our own descriptor: giflib would create the file readable by its owner only, whatever the umask.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return "cannot create " + path.string() + ": " + std::strerror(errno);
  GifFileType* gif = EGifOpenFileHandle(fd, &err);
  if (gif == nullptr) {
    ::close(fd);
    std::filesystem::remove(tmp);
    return "cannot create " + path.string() + ": " + GifErrorString(err);
  }
  auto fail = [&](const std::string& what) -> Error {
    EGifCloseFile(gif, &err);
    std::filesystem::remove(tmp);
    return "cannot write GIF " + path.string() + ": " + what;
  };
  const int width = impl_->shots.front().frame_width;
  const int height = impl_->shots.front().frame_height;
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_ERROR) return fail("screen descriptor");
  // Loop forever (NETSCAPE2.0 application extension).
  const uint8_t loop[] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR) {
    return fail("loop extension");
  }
  // GIF delays are in hundredths; carry the rounding so that the total stays true to emulated time.
  uint64_t shown_cs = 0;
  const uint64_t t0 = impl_->shots.front().at_ns;
  for (size_t i = 0; i < impl_->shots.size(); ++i) {
    Impl::Shot& shot = impl_->shots[i];
    if (shot.frame_width != width || shot.frame_height != height)
      continue;  // mode changes keep the first size
    const uint64_t until_ns = i + 1 < impl_->shots.size() ? impl_->shots[i + 1].at_ns : end_ns;
    const uint64_t until_cs = (until_ns - t0 + 5'000'000) / 10'000'000;
    const int delay_cs = static_cast<int>(std::min<uint64_t>(until_cs > shown_cs ? until_cs - shown_cs : 0, 65535));
    shown_cs += static_cast<uint64_t>(delay_cs);
    if (shot.too_many_colours) return fail("a frame has more than 256 colours");
    std::vector<GifColorType>& colours = shot.colours;
    std::vector<GifPixelType>& indices = shot.indices;
    int bits = 1;
    while ((1 << bits) < static_cast<int>(colours.size())) ++bits;
    colours.resize(size_t{1} << bits, GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = delay_cs;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t ext_len = EGifGCBToExtension(&gcb, ext);
    const bool ok =
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(ext_len), ext) != GIF_ERROR &&
        EGifPutImageDesc(gif, shot.left, shot.top, shot.width, shot.height, false, map) != GIF_ERROR &&
        put_code(gif, std::max(2, bits), indices);
    GifFreeMapObject(map);
    if (!ok) return fail("frame " + std::to_string(i));
  }
  if (EGifCloseFile(gif, &err) == GIF_ERROR) {
    std::filesystem::remove(tmp);
    return "cannot write GIF " + path.string() + ": " + GifErrorString(err);
  }
  return commit(tmp, path);
}

Error write_wav(const std::filesystem::path& path, std::span<const pc::Tone> tones, uint64_t end_ns) {
  constexpr int kRate = 44100;
  constexpr double kAmplitude = 0.25 * 32767;
  const uint64_t total = end_ns * kRate / pc::kNsPerSecond;
  std::vector<int16_t> samples(total, 0);
  for (const pc::Tone& t : tones) {
    const uint64_t first = t.start_ns * kRate / pc::kNsPerSecond;
    const uint64_t last = std::min<uint64_t>(total, (t.start_ns + t.length_ns) * kRate / pc::kNsPerSecond);
    for (uint64_t s = first; s < last; ++s) {
      const double phase = std::fmod(static_cast<double>(s - first) * t.frequency_hz / kRate, 1.0);
      samples[s] = static_cast<int16_t>(phase < 0.5 ? kAmplitude : -kAmplitude);
    }
  }
  const std::filesystem::path tmp = temp_beside(path);
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(tmp.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return "cannot create " + path.string() + ": " + sf_strerror(nullptr);
  const sf_count_t written = sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  const bool ok = written == static_cast<sf_count_t>(samples.size());
  sf_close(f);
  if (!ok) {
    std::filesystem::remove(tmp);
    return "cannot write " + path.string();
  }
  return commit(tmp, path);
}

}  // namespace qim::front
