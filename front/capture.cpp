#include "front/capture.h"

#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <unordered_map>

#include "hostio/files.h"
#include "hostio/png.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QIM_GIF_AVX2 1
#include <immintrin.h>
#else
#define QIM_GIF_AVX2 0
#endif

namespace qim::front {

namespace fs = std::filesystem;

namespace {

using hostio::Status;
using hostio::StatusCode;

Status io_error(std::string message) {
  return Status::error(StatusCode::io, std::move(message));
}
Status usage_error(std::string message) {
  return Status::error(StatusCode::usage, std::move(message));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- files -----------------------------------------------------------------------------------------

// A capture is written beside its target and renamed over it when complete (hostio/files.h).
Status create(hostio::AtomicFile& file, const fs::path& target) {
  const Status status = file.create(target, hostio::Existing::replace);
  if (status.ok()) return {};
  return Status::error(status.code(), "cannot create " + target.string() + ": " + status.message());
}

Status write_error(const fs::path& path, const std::string& why) {
  return io_error("cannot write " + path.string() + ": " + why);
}

// Writes to the file; on failure it is removed.
Status write(hostio::AtomicFile& file, std::span<const uint8_t> bytes) {
  const Status status = file.write(bytes);
  if (status.ok()) return {};
  file.discard();
  return write_error(file.target(), status.message());
}

Status commit(hostio::AtomicFile& file) {
  const Status status = file.commit();
  return status.ok() ? Status() : write_error(file.target(), status.message());
}

// The LZW code of GIF images, as data sub-blocks of up to 255 bytes each with its length first, for
// EGifPutCode and EGifPutCodeNext: the same codes as giflib's own encoder, with a dictionary of child
// lists instead of its hash table, which costs most of a recording's time. One encoder serves every
// image of a recording, so that its tables are made once.
class LzwEncoder {
 public:
  // The code of `pixels` with the given minimum code size: the sub-blocks one after the other.
  const std::vector<uint8_t>& encode(int min_code_size, std::span<const uint8_t> pixels) {
    start(min_code_size);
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
    if (block_at_ < out_.size()) end_block();
    return out_;
  }

 private:
  static constexpr int kMaxCode = 4095;
  static constexpr int kDenseBits = 4;

  void start(int min_code_size) {
    min_size_ = min_code_size;
    clear_ = 1 << min_code_size;
    end_ = clear_ + 1;
    bits_ = 0;
    bit_count_ = 0;
    out_.clear();
    block_at_ = 0;
    // Up to 16 colours (every VGA frame): a dense table of codes by prefix and symbol, 0 where there is
    // none (no string's code is 0). A clear empties the rows of the codes given out.
    dense_on_ = min_code_size <= kDenseBits;
    if (dense_on_ && dense_.empty()) dense_.assign(size_t{kMaxCode + 1} << kDenseBits, 0);
    reset();
  }
  void reset() {
    next_code_ = end_ + 1;
    code_size_ = min_size_ + 1;
    limit_ = 1 << code_size_;
    if (dense_on_) {
      std::fill_n(dense_.begin(), static_cast<size_t>(dense_rows_) << kDenseBits, uint16_t{0});
      dense_rows_ = 0;
    } else {
      first_child_.fill(-1);
    }
  }
  int child(int prefix, uint8_t symbol) const {
    if (dense_on_) {
      const uint16_t e = dense_[(static_cast<size_t>(prefix) << kDenseBits) | symbol];
      return e != 0 ? e : -1;
    }
    for (int c = first_child_[static_cast<size_t>(prefix)]; c >= 0;
         c = next_sibling_[static_cast<size_t>(c)]) {
      if (symbol_[static_cast<size_t>(c)] == symbol) return c;
    }
    return -1;
  }
  void add(int prefix, uint8_t symbol) {
    if (dense_on_) {
      dense_[(static_cast<size_t>(prefix) << kDenseBits) | symbol] = static_cast<uint16_t>(next_code_++);
      dense_rows_ = std::max(dense_rows_, prefix + 1);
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
    if (block_at_ == out_.size()) out_.push_back(0);
    out_.push_back(b);
    if (out_.size() - block_at_ == 256) end_block();
  }
  void end_block() {
    out_[block_at_] = static_cast<uint8_t>(out_.size() - block_at_ - 1);
    block_at_ = out_.size();
  }

  int min_size_{0};
  int clear_{0};
  int end_{0};
  int next_code_{0};
  int code_size_{0};
  int limit_{0};
  bool dense_on_{false};
  std::vector<uint16_t> dense_;
  int dense_rows_{0};  // the rows of prefixes with an entry
  std::array<int, kMaxCode + 1> first_child_{};
  std::array<int, kMaxCode + 1> next_sibling_{};
  std::array<uint8_t, kMaxCode + 1> symbol_{};
  uint32_t bits_{0};
  int bit_count_{0};
  std::vector<uint8_t> out_;
  size_t block_at_{0};  // where the sub-block being filled starts
};

// An image's code after EGifPutImageDesc, which has written the code size already.
bool put_code(GifFileType* gif, int min_code_size, std::span<const uint8_t> blocks) {
  for (size_t at = 0; at < blocks.size(); at += size_t{blocks[at]} + 1) {
    const GifByteType* block = blocks.data() + at;
    const int r = at == 0 ? EGifPutCode(gif, min_code_size, block) : EGifPutCodeNext(gif, block);
    if (r == GIF_ERROR) return false;
  }
  return EGifPutCodeNext(gif, nullptr) != GIF_ERROR;
}

}  // namespace

Status check_output(const fs::path& path, CaptureKind kind) {
  static constexpr const char* kExt[] = {".png", ".gif", ".wav"};
  static constexpr const char* kName[] = {"PNG", "GIF", "WAV"};
  const int k = static_cast<int>(kind);
  if (lower(path.extension().string()) != kExt[k]) {
    return usage_error(path.string() + ": only " + kName[k] +
                       " files can be written here (a name ending in " + kExt[k] + ")");
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return io_error("cannot write " + path.string() + ": it is a directory");
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (::stat(dir.c_str(), &st) != 0)
    return io_error("cannot write " + path.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode))
    return io_error("cannot write " + path.string() + ": " + dir.string() + " is not a directory");
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return io_error("cannot write " + path.string() + ": " + std::strerror(errno));
  return {};
}

fs::path next_numbered(const fs::path& dir, const std::string& prefix, const std::string& ext) {
  unsigned highest = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + ext.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (lower(name.substr(name.size() - ext.size())) != lower(ext)) continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    highest = std::max(highest, static_cast<unsigned>(std::stoul(digits)));
  }
  char number[16];
  std::snprintf(number, sizeof number, "%04u", highest + 1);
  return dir / (prefix + number + ext);
}

// ---- PNG ---------------------------------------------------------------------------------------------

Status write_png(const fs::path& path, const Frame& frame) {
  std::vector<uint8_t> rgb(static_cast<size_t>(frame.width) * frame.height * 3);
  for (size_t p = 0; p < frame.rgba.size(); ++p) std::memcpy(&rgb[p * 3], &frame.rgba[p], 3);
  std::vector<uint8_t> encoded;
  if (const Status s =
          hostio::encode_png_rgb(frame.width, frame.height, rgb, hostio::PngEffort::small, encoded);
      !s.ok()) {
    return Status::error(s.code(), "cannot encode PNG " + path.string() + ": " + s.message());
  }
  hostio::AtomicFile file;
  if (Status e = create(file, path); !e.ok()) return e;
  if (Status e = write(file, encoded); !e.ok()) return e;
  return commit(file);
}

// ---- GIF ---------------------------------------------------------------------------------------------

namespace {

// The colour numbers of a picture kept as numbers: the adapter's 16, and one more for the black around a
// frame smaller than the screen.
constexpr size_t kNumbers = 17;
constexpr uint8_t kSurround = 16;
constexpr uint32_t kSurroundColour = 0xFF000000u;
using NumberColours = std::array<uint32_t, kNumbers>;

// The images whose code is kept for images of the same numbers: a fade's frames are the same numbers
// under other colours, and nearly always the same GIF code.
constexpr size_t kCodedImages = 2;

// A picture of the screen's size as the recorder compares and writes it: colour numbers with the colour
// of each when the frame came with them, else pixels. It points at pixels held elsewhere, so that a
// frame of the screen's size is compared where it lies.
struct PictureView {
  const uint32_t* rgba{nullptr};
  const uint8_t* numbers{nullptr};  // set: the picture is numbers
  const NumberColours* colours{nullptr};
  uint32_t colour(size_t i) const { return numbers != nullptr ? (*colours)[numbers[i]] : rgba[i]; }
};

// A picture the recorder keeps.
struct Picture {
  bool indexed{false};
  std::vector<uint32_t> rgba;
  std::vector<uint8_t> numbers;
  NumberColours colours{};

  PictureView view() const {
    return indexed ? PictureView{nullptr, numbers.data(), &colours}
                   : PictureView{rgba.data(), nullptr, nullptr};
  }
  void assign(const PictureView& v, size_t pixels) {
    indexed = v.numbers != nullptr;
    if (indexed) {
      numbers.assign(v.numbers, v.numbers + pixels);
      colours = *v.colours;
      rgba = {};
    } else {
      rgba.assign(v.rgba, v.rgba + pixels);
      numbers = {};
    }
  }
  size_t bytes() const { return rgba.capacity() * sizeof(uint32_t) + numbers.capacity(); }
};

#if QIM_GIF_AVX2
// The colour class of each of 32 colour numbers, by the class of each number (`classes`, 17 entries).
__attribute__((target("avx2"))) inline __m256i classes_of(__m256i numbers, const uint8_t* classes) {
  const __m256i table =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(classes)));
  const __m256i surround = _mm256_cmpeq_epi8(numbers, _mm256_set1_epi8(static_cast<char>(kSurround)));
  return _mm256_blendv_epi8(_mm256_shuffle_epi8(table, numbers),
                            _mm256_set1_epi8(static_cast<char>(classes[kSurround])), surround);
}

// A bit for each of 32 pixels of two rows of colour numbers that look different.
__attribute__((target("avx2"))) uint32_t pixels_differ(const uint8_t* p, const uint8_t* q,
                                                       const uint8_t* classes_p, const uint8_t* classes_q) {
  const __m256i a = classes_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), classes_p);
  const __m256i b = classes_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), classes_q);
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
}
#endif

// Where two pictures of the screen's size differ, row by row: by colour, whatever the form of each. Two
// pictures of numbers are compared through colour classes: numbers of either that look alike have the
// same class.
class Difference {
 public:
  Difference(const PictureView& a, const PictureView& b, int width) : a_(a), b_(b), width_(width) {
    both_numbers_ = a.numbers != nullptr && b.numbers != nullptr;
    if (!both_numbers_) return;
    same_colours_ = *a.colours == *b.colours;
    std::array<uint32_t, 2 * kNumbers> seen{};
    size_t count = 0;
    const auto class_of = [&](uint32_t c) {
      size_t i = 0;
      while (i < count && seen[i] != c) ++i;
      if (i == count) seen[count++] = c;
      return static_cast<uint8_t>(i);
    };
    for (size_t n = 0; n < kNumbers; ++n) class_a_[n] = class_of((*a.colours)[n]);
    for (size_t n = 0; n < kNumbers; ++n) class_b_[n] = class_of((*b.colours)[n]);
#if QIM_GIF_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    wide_ = avx2 && width % 32 == 0;
#endif
  }

  // Whether row y differs, and the first and last pixel of it that do.
  bool row(int y, int& first, int& last) const {
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width_);
    if (both_numbers_) {
      const uint8_t* p = a_.numbers + at;
      const uint8_t* q = b_.numbers + at;
      if (same_colours_ && std::memcmp(p, q, static_cast<size_t>(width_)) == 0) return false;
#if QIM_GIF_AVX2
      if (wide_) return scan_wide(p, q, first, last);
#endif
      return scan([&](int x) { return class_a_[p[x]] == class_b_[q[x]]; }, first, last);
    }
    if (a_.rgba != nullptr && b_.rgba != nullptr) {
      const uint32_t* p = a_.rgba + at;
      const uint32_t* q = b_.rgba + at;
      if (std::equal(p, p + width_, q)) return false;
      return scan([&](int x) { return p[x] == q[x]; }, first, last);
    }
    return scan(
        [&](int x) {
          return a_.colour(at + static_cast<size_t>(x)) == b_.colour(at + static_cast<size_t>(x));
        },
        first, last);
  }

  bool any(int height) const {
    int first = 0;
    int last = 0;
    for (int y = 0; y < height; ++y) {
      if (row(y, first, last)) return true;
    }
    return false;
  }

 private:
  template <class Same>
  bool scan(Same same, int& first, int& last) const {
    int f = 0;
    while (f < width_ && same(f)) ++f;
    if (f == width_) return false;
    int l = width_ - 1;
    while (same(l)) --l;
    first = f;
    last = l;
    return true;
  }

#if QIM_GIF_AVX2
  // scan() for two rows of numbers, 32 pixels at a time.
  bool scan_wide(const uint8_t* p, const uint8_t* q, int& first, int& last) const {
    int x = 0;
    uint32_t m = 0;
    for (; x < width_; x += 32) {
      if ((m = pixels_differ(p + x, q + x, class_a_.data(), class_b_.data())) != 0) break;
    }
    if (x == width_) return false;
    first = x + std::countr_zero(m);
    for (x = width_ - 32; (m = pixels_differ(p + x, q + x, class_a_.data(), class_b_.data())) == 0; x -= 32) {
    }
    last = x + 31 - std::countl_zero(m);
    return true;
  }
#endif

  PictureView a_;
  PictureView b_;
  int width_;
  bool both_numbers_{false};
  bool same_colours_{false};
  bool wide_{false};
  std::array<uint8_t, kNumbers> class_a_{};  // number of a -> its colour's class
  std::array<uint8_t, kNumbers> class_b_{};
};

// The code of an image made from colour numbers, kept for the next images of the same numbers.
struct CodedImage {
  int width{0};
  int height{0};
  std::vector<uint8_t> numbers;              // the rectangle's numbers, row by row
  std::array<uint8_t, kNumbers> order{};     // the numbers in order of their first pixel
  size_t count{0};                           // how many numbers there are
  std::array<uint8_t, kNumbers> index_of{};  // number -> GIF palette index
  std::vector<uint8_t> blocks;               // the LZW sub-blocks
  size_t bytes() const { return numbers.capacity() + blocks.capacity(); }
};

}  // namespace

struct GifRecorder::Impl {
  hostio::AtomicFile file;
  GifFileType* gif{nullptr};
  std::string write_failure;  // why the file could not be written, once it could not
  bool failed{false};
  int width{0};
  int height{0};
  Picture canvas;  // what a viewer shows after the images written so far
  Picture held;    // the newest distinct frame, not written yet
  Picture fitted;  // a frame of another size than the screen, laid on it
  NumberColours frame_colours{};
  bool holding{false};
  uint64_t held_at_ns{0};
  uint64_t t0_ns{0};
  uint64_t shown_cs{0};
  size_t distinct{0};
  size_t images{0};
  std::vector<GifPixelType> indices;
  LzwEncoder lzw;
  std::vector<CodedImage> coded;  // newest first
  // giflib's output, gathered: it comes a sub-block at a time, a system call each if written as it comes.
  std::vector<uint8_t> pending;
  size_t peak_bytes{0};

  static constexpr size_t kWriteBytes = 64 * 1024;

  static int output(GifFileType* g, const GifByteType* data, int n) {
    auto* self = static_cast<Impl*>(g->UserData);
    self->pending.insert(self->pending.end(), data, data + n);
    if (self->pending.size() >= kWriteBytes && !self->flush()) return 0;
    return n;
  }

  bool flush() {
    const Status status = file.write(pending);
    pending.clear();
    if (!status.ok()) {
      write_failure = status.message();
      return false;
    }
    return true;
  }

  size_t pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }

  void note_buffers() {
    size_t bytes = canvas.bytes() + held.bytes() + fitted.bytes() + indices.capacity() * sizeof(GifPixelType);
    for (const CodedImage& c : coded) bytes += c.bytes();
    peak_bytes = std::max(peak_bytes, bytes);
  }

  Status fail(const std::string& what) {
    failed = true;
    const std::string why = !write_failure.empty() ? write_failure : what;
    close_gif();
    file.discard();
    return io_error("cannot write GIF " + file.target().string() + ": " + why);
  }

  void close_gif() {
    if (gif != nullptr) {
      int err = 0;
      EGifCloseFile(gif, &err);
      gif = nullptr;
    }
  }

  static bool numbered(const Frame& f) { return !f.numbers.empty() && f.numbers.size() == f.rgba.size(); }

  // The frame as the screen's size: smaller frames (text mode's 640x400) on black, larger cut.
  void fit(const Frame& f, Picture& out) const {
    const int w = std::min(width, f.width);
    const int h = std::min(height, f.height);
    out.indexed = numbered(f);
    if (out.indexed) {
      out.numbers.assign(pixels(), kSurround);
      for (int y = 0; y < h; ++y) {
        std::copy_n(f.numbers.begin() + static_cast<std::ptrdiff_t>(y) * f.width, w,
                    out.numbers.begin() + static_cast<std::ptrdiff_t>(y) * width);
      }
      std::copy(f.colours.begin(), f.colours.end(), out.colours.begin());
      out.colours[kSurround] = kSurroundColour;
      out.rgba = {};
      return;
    }
    out.rgba.assign(pixels(), kSurroundColour);
    for (int y = 0; y < h; ++y) {
      std::copy_n(f.rgba.begin() + static_cast<std::ptrdiff_t>(y) * f.width, w,
                  out.rgba.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    out.numbers = {};
  }

  // A frame of the screen's size where it lies.
  PictureView view_of(const Frame& f) {
    if (!numbered(f)) return PictureView{f.rgba.data(), nullptr, nullptr};
    std::copy(f.colours.begin(), f.colours.end(), frame_colours.begin());
    frame_colours[kSurround] = kSurroundColour;
    return PictureView{nullptr, f.numbers.data(), &frame_colours};
  }

  // The image's palette, padded to a power of two, and its code.
  Status write_image(std::vector<GifColorType>& colours, int x0, int y0, int w, int h, int delay_cs,
                     std::span<const uint8_t> blocks) {
    int bits = 1;
    while ((1 << bits) < static_cast<int>(colours.size())) ++bits;
    // Padded by appending: a resize here draws a false -Wstringop-overflow from GCC 12.
    while (colours.size() < (size_t{1} << bits)) colours.push_back(GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = delay_cs;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t ext_len = EGifGCBToExtension(&gcb, ext);
    const bool ok =
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(ext_len), ext) != GIF_ERROR &&
        EGifPutImageDesc(gif, x0, y0, w, h, false, map) != GIF_ERROR &&
        put_code(gif, code_size(bits), blocks);
    GifFreeMapObject(map);
    if (!ok) return fail("image " + std::to_string(images));
    ++images;
    return {};
  }

  static int palette_bits(size_t colours) {
    int bits = 1;
    while ((size_t{1} << bits) < colours) ++bits;
    return bits;
  }
  static int code_size(int bits) { return std::max(2, bits); }

  // One GIF image of the rectangle (x0, y0, w, h) of `p`, shown for `delay_cs`.
  Status put_image(const PictureView& p, int x0, int y0, int w, int h, int delay_cs) {
    if (p.numbers != nullptr) return put_numbers(p, x0, y0, w, h, delay_cs);
    std::unordered_map<uint32_t, int> colour_index;
    std::vector<GifColorType> colours;
    indices.resize(static_cast<size_t>(w) * h);
    // A small direct-mapped cache in front of the map: a VGA frame has at most 16 colours, so nearly every
    // pixel is found there without hashing into the map.
    struct Slot {
      uint32_t colour{0};
      int index{-1};
    };
    std::array<Slot, 256> cache{};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t c = p.rgba[static_cast<size_t>(y0 + y) * width + (x0 + x)] | 0xFF000000u;
        Slot& slot = cache[(c * 0x9E3779B1u) >> 24];
        if (slot.index < 0 || slot.colour != c) {
          auto [it, fresh] = colour_index.try_emplace(c, static_cast<int>(colours.size()));
          if (fresh) {
            if (colours.size() == 256) return fail("a frame has more than 256 colours");
            uint8_t px[4];
            std::memcpy(px, &c, 4);
            colours.push_back(GifColorType{px[0], px[1], px[2]});
          }
          slot = Slot{c, it->second};
        }
        indices[static_cast<size_t>(y) * w + x] = static_cast<GifPixelType>(slot.index);
      }
    }
    note_buffers();
    const std::vector<uint8_t>& blocks = lzw.encode(code_size(palette_bits(colours.size())), indices);
    return write_image(colours, x0, y0, w, h, delay_cs, blocks);
  }

  // The same image from colour numbers: the palette is the numbers' colours in order of their first
  // pixel, one entry for numbers that look alike, which is the order in which the pixels above find
  // them. The code of the last images is kept: the same numbers under colours that keep them apart
  // alike give the same palette indices, and so the same code.
  Status put_numbers(const PictureView& p, int x0, int y0, int w, int h, int delay_cs) {
    const auto row = [&](int y) { return p.numbers + static_cast<size_t>(y0 + y) * width + x0; };
    const auto same_numbers = [&](const CodedImage& c) {
      if (c.width != w || c.height != h) return false;
      for (int y = 0; y < h; ++y) {
        if (std::memcmp(row(y), c.numbers.data() + static_cast<size_t>(y) * w, static_cast<size_t>(w)) != 0)
          return false;
      }
      return true;
    };
    const auto found = std::find_if(coded.begin(), coded.end(), same_numbers);
    CodedImage image;
    if (found != coded.end()) {
      image.order = found->order;
      image.count = found->count;
    } else {
      uint32_t seen = 0;
      for (int y = 0; y < h && image.count < kNumbers; ++y) {
        const uint8_t* r = row(y);
        for (int x = 0; x < w; ++x) {
          if ((seen >> r[x] & 1) == 0) {
            seen |= 1u << r[x];
            image.order[image.count++] = r[x];
          }
        }
      }
    }
    std::vector<GifColorType> colours;
    std::array<uint32_t, kNumbers> palette{};
    for (size_t k = 0; k < image.count; ++k) {
      const uint8_t n = image.order[k];
      const uint32_t c = (*p.colours)[n] | 0xFF000000u;
      size_t i = 0;
      while (i < colours.size() && palette[i] != c) ++i;
      if (i == colours.size()) {
        palette[i] = c;
        uint8_t px[4];
        std::memcpy(px, &c, 4);
        colours.push_back(GifColorType{px[0], px[1], px[2]});
      }
      image.index_of[n] = static_cast<uint8_t>(i);
    }
    if (found != coded.end() && found->index_of == image.index_of) {
      std::rotate(coded.begin(), found, found + 1);
      return write_image(colours, x0, y0, w, h, delay_cs, coded.front().blocks);
    }
    image.width = w;
    image.height = h;
    image.numbers.resize(static_cast<size_t>(w) * h);
    indices.resize(image.numbers.size());
    for (int y = 0; y < h; ++y) {
      const uint8_t* r = row(y);
      const size_t at = static_cast<size_t>(y) * w;
      std::memcpy(image.numbers.data() + at, r, static_cast<size_t>(w));
      for (int x = 0; x < w; ++x) indices[at + x] = image.index_of[r[x]];
    }
    image.blocks = lzw.encode(code_size(palette_bits(colours.size())), indices);
    if (found != coded.end()) {
      *found = std::move(image);
      std::rotate(coded.begin(), found, found + 1);
    } else {
      if (coded.size() == kCodedImages) coded.pop_back();
      coded.insert(coded.begin(), std::move(image));
    }
    note_buffers();
    return write_image(colours, x0, y0, w, h, delay_cs, coded.front().blocks);
  }

  // Writes the held frame, shown until `until_ns`: the rectangle that changed, then repeats while the
  // time is longer than one image's delay can say.
  Status write_held(uint64_t until_ns) {
    // Delays are in hundredths; the total is rounded, not each delay, so the file stays true to time.
    const uint64_t until_cs = (until_ns - t0_ns + 5'000'000) / 10'000'000;
    uint64_t delay = until_cs > shown_cs ? until_cs - shown_cs : 0;
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    const Difference changed(held.view(), canvas.view(), width);
    for (int y = 0; y < height; ++y) {
      int first = 0;
      int last = width - 1;
      if (images != 0 && !changed.row(y, first, last)) continue;
      x0 = std::min(x0, first);
      x1 = std::max(x1, last);
      y0 = std::min(y0, y);
      y1 = y;
    }
    if (x1 < 0) {  // the same picture as the one shown: one pixel keeps the timing
      x0 = y0 = x1 = y1 = 0;
    }
    constexpr uint64_t kMaxDelay = 65535;
    int step = static_cast<int>(std::min(delay, kMaxDelay));
    if (Status e = put_image(held.view(), x0, y0, x1 - x0 + 1, y1 - y0 + 1, step); !e.ok()) return e;
    std::swap(canvas, held);
    delay -= static_cast<uint64_t>(step);
    shown_cs += static_cast<uint64_t>(step);
    while (delay > 0) {
      step = static_cast<int>(std::min(delay, kMaxDelay));
      if (Status e = put_image(canvas.view(), 0, 0, 1, 1, step); !e.ok()) return e;
      delay -= static_cast<uint64_t>(step);
      shown_cs += static_cast<uint64_t>(step);
    }
    holding = false;
    return {};
  }
};

GifRecorder::GifRecorder() : impl_(std::make_unique<Impl>()) {}
GifRecorder::~GifRecorder() {
  abandon();
}
size_t GifRecorder::frames() const {
  return impl_->distinct;
}
size_t GifRecorder::images_written() const {
  return impl_->images;
}
size_t GifRecorder::peak_buffer_bytes() const {
  return impl_->peak_bytes;
}

Status GifRecorder::start(const fs::path& path) {
  Impl& im = *impl_;
  if (Status e = create(im.file, path); !e.ok()) return e;
  int err = 0;
  im.gif = EGifOpen(&im, &Impl::output, &err);
  if (im.gif == nullptr) {
    im.file.discard();
    return io_error("cannot create " + path.string() + ": " + GifErrorString(err));
  }
  return {};
}

Status GifRecorder::add(const Frame& frame, uint64_t at_ns) {
  Impl& im = *impl_;
  if (im.gif == nullptr || im.failed) return {};
  if (im.width == 0) {
    // VGA frames are 640 wide and at most 480 high: the screen takes the largest.
    im.width = std::max(frame.width, 640);
    im.height = std::max(frame.height, 480);
    im.t0_ns = at_ns;
    EGifSetGifVersion(im.gif, true);
    if (EGifPutScreenDesc(im.gif, im.width, im.height, 8, 0, nullptr) == GIF_ERROR)
      return im.fail("screen descriptor");
    // Loop forever (NETSCAPE2.0 application extension).
    const uint8_t loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(im.gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(im.gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(im.gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(im.gif) == GIF_ERROR) {
      return im.fail("loop extension");
    }
    im.fit(frame, im.held);
    im.holding = true;
    im.held_at_ns = at_ns;
    im.distinct = 1;
    im.note_buffers();
    return {};
  }
  // Compare in place first: most frames of a run are the same picture again.
  const bool same_size = frame.width == im.width && frame.height == im.height;
  PictureView incoming;
  if (same_size) {
    incoming = im.view_of(frame);
  } else {
    im.fit(frame, im.fitted);
    incoming = im.fitted.view();
  }
  const Picture& newest = im.holding ? im.held : im.canvas;
  if (!Difference(incoming, newest.view(), im.width).any(im.height)) return {};
  if (im.holding) {
    if (Status e = im.write_held(at_ns); !e.ok()) return e;
  }
  if (same_size) {
    im.held.assign(incoming, im.pixels());
  } else {
    std::swap(im.held, im.fitted);
  }
  im.holding = true;
  im.held_at_ns = at_ns;
  ++im.distinct;
  im.note_buffers();
  return {};
}

Status GifRecorder::finish(uint64_t end_ns) {
  Impl& im = *impl_;
  if (im.failed) return io_error("cannot write GIF " + im.file.target().string());
  if (im.gif == nullptr) return Status::error(StatusCode::internal, "the recording was not started");
  if (im.width == 0) {
    im.close_gif();
    im.file.discard();
    return io_error("no frames to record in " + im.file.target().string());
  }
  if (!im.holding) {  // the last image written is still on the screen: its time continues
    im.held = im.canvas;
  }
  if (Status e = im.write_held(std::max(end_ns, im.held_at_ns)); !e.ok()) return e;
  int err = 0;
  const int closed = EGifCloseFile(im.gif, &err);
  im.gif = nullptr;
  if (closed == GIF_ERROR || !im.flush()) {
    const std::string why = !im.write_failure.empty() ? im.write_failure : GifErrorString(err);
    im.file.discard();
    return io_error("cannot write GIF " + im.file.target().string() + ": " + why);
  }
  im.held = {};
  im.canvas = {};
  im.fitted = {};
  im.indices = {};
  im.coded = {};
  im.pending = {};
  return commit(im.file);
}

void GifRecorder::abandon() {
  if (!impl_) return;
  impl_->close_gif();
  impl_->file.discard();
}

// ---- WAV ---------------------------------------------------------------------------------------------

uint64_t sample_at(uint64_t ns, uint64_t rate) {
  return ns / 1'000'000'000 * rate + ns % 1'000'000'000 * rate / 1'000'000'000;
}

struct WavRecorder::Impl {
  hostio::AtomicFile file;
  uint64_t max_samples{kMaxSamples};
  uint64_t origin{0};  // the sample of emulated time where the recording starts
  uint64_t done{0};    // the sample written next, counted from time 0
  size_t first_tone{0};
  bool full{false};
  bool failed{false};
  std::vector<int16_t> buffer;

  static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  static void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
  static std::array<uint8_t, 44> header(uint64_t samples) {
    std::array<uint8_t, 44> h{};
    const uint32_t data = static_cast<uint32_t>(samples * 2);
    std::memcpy(&h[0], "RIFF", 4);
    put32(&h[4], 36 + data);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(&h[16], 16);
    put16(&h[20], 1);  // PCM
    put16(&h[22], 1);  // mono
    put32(&h[24], kRate);
    put32(&h[28], kRate * 2);
    put16(&h[32], 2);
    put16(&h[34], 16);
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], data);
    return h;
  }
};

WavRecorder::WavRecorder(uint64_t max_samples) : impl_(std::make_unique<Impl>()) {
  impl_->max_samples = std::min(max_samples, kMaxSamples);
}
WavRecorder::~WavRecorder() {
  abandon();
}
bool WavRecorder::full() const {
  return impl_->full;
}
uint64_t WavRecorder::samples() const {
  return impl_->done - impl_->origin;
}
size_t WavRecorder::buffer_bytes() const {
  return impl_->buffer.capacity() * sizeof(int16_t);
}

Status WavRecorder::start(const fs::path& path, uint64_t origin_ns) {
  impl_->origin = impl_->done = sample_at(origin_ns, kRate);
  if (Status e = create(impl_->file, path); !e.ok()) return e;
  if (Status e = write(impl_->file, Impl::header(0)); !e.ok()) {
    impl_->failed = true;
    return e;
  }
  return {};
}

Status WavRecorder::advance(std::span<const pc::Tone> tones, uint64_t until_ns) {
  Impl& im = *impl_;
  if (!im.file.is_open() || im.failed || im.full) return {};
  constexpr double kAmplitude = 0.25 * 32767;
  constexpr uint64_t kChunk = 32768;
  const uint64_t wanted = sample_at(until_ns, kRate);
  const uint64_t limit = im.origin + im.max_samples;
  const uint64_t target = std::min(wanted, limit);
  while (im.done < target) {
    const uint64_t from = im.done;
    const uint64_t to = std::min(target, from + kChunk);
    im.buffer.assign(static_cast<size_t>(to - from), 0);
    while (im.first_tone < tones.size() &&
           sample_at(tones[im.first_tone].start_ns + tones[im.first_tone].length_ns, kRate) <= from &&
           im.first_tone + 1 < tones.size()) {
      ++im.first_tone;  // the last tone may still be growing: it is never skipped for good
    }
    for (size_t t = im.first_tone; t < tones.size(); ++t) {
      const pc::Tone& tone = tones[t];
      const uint64_t first = sample_at(tone.start_ns, kRate);
      if (first >= to) break;
      const uint64_t last = sample_at(tone.start_ns + tone.length_ns, kRate);
      for (uint64_t s = std::max(first, from); s < std::min(last, to); ++s) {
        const double phase = std::fmod(static_cast<double>(s - first) * tone.frequency_hz / kRate, 1.0);
        im.buffer[s - from] = static_cast<int16_t>(phase < 0.5 ? kAmplitude : -kAmplitude);
      }
    }
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(im.buffer.data()),
                                         im.buffer.size() * sizeof(int16_t));
    if (Status e = write(im.file, bytes); !e.ok()) {
      im.failed = true;
      return e;
    }
    im.done = to;
  }
  if (wanted > limit && !im.full) {
    im.full = true;
    const uint64_t minutes = im.max_samples / kRate / 60;
    return Status::error(StatusCode::too_large,
                         "the sound recording " + im.file.target().string() +
                             " is full (a WAV file holds at most " + std::to_string(minutes / 60) + " h " +
                             std::to_string(minutes % 60) + " min of sound): it ends here, the run goes on");
  }
  return {};
}

Status WavRecorder::finish(std::span<const pc::Tone> tones, uint64_t end_ns) {
  Impl& im = *impl_;
  if (im.failed) return io_error("cannot write " + im.file.target().string());
  if (!im.file.is_open()) return Status::error(StatusCode::internal, "the sound recording was not started");
  // The limit is not an error here: the file ends at it, complete.
  if (Status e = advance(tones, end_ns); im.failed) return e;
  const auto h = Impl::header(im.done - im.origin);
  if (::pwrite(im.file.fd(), h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) {
    const int e = errno;
    im.file.discard();
    return write_error(im.file.target(), std::strerror(e));
  }
  im.buffer = {};
  return commit(im.file);
}

void WavRecorder::abandon() {
  if (impl_) impl_->file.discard();
}

Status write_wav(const fs::path& path, std::span<const pc::Tone> tones, uint64_t end_ns) {
  WavRecorder wav;
  if (Status e = wav.start(path); !e.ok()) return e;
  return wav.finish(tones, end_ns);
}

}  // namespace qim::front
