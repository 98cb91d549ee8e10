#include "front/native/gif_recorder.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "front/native/capture_files.h"
#include "front/native/gif_encoding.h"
#include "hostio/files.h"
#include "lib/formats/gif.h"
#include "pc/hw/host_cpu.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QIM_GIF_AVX2 1
#include <immintrin.h>
#else
#define QIM_GIF_AVX2 0
#endif

namespace qim::front {

namespace fs = std::filesystem;
using hostio::Status;
using hostio::StatusCode;

namespace {

Status io_error(std::string message) {
  return Status::error(StatusCode::Io, std::move(message));
}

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

// Whether the AVX2 paths are taken: the processor has them and QIM_CPU_PATH does not lower the path.
bool wide_paths() {
#if QIM_GIF_AVX2
  static const bool avx2 = pc::host_cpu::allows(pc::host_cpu::CpuPath::Avx2);
  return avx2;
#else
  return false;
#endif
}

#if QIM_GIF_AVX2
__attribute__((target("avx2"))) void map_row_wide(const uint8_t* numbers, uint8_t* out, int w,
                                                  const uint8_t* table) {
  int x = 0;
  for (; x + 32 <= w; x += 32) {
    const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(numbers + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), classes_of(n, table));
  }
  for (; x < w; ++x) out[x] = table[numbers[x]];
}
#endif

#if QIM_GIF_AVX2
__attribute__((target("avx2"))) bool all_marked_wide(const uint8_t* numbers, int w, const uint8_t* marks) {
  int x = 0;
  __m256i all = _mm256_set1_epi8(-1);
  for (; x + 32 <= w; x += 32) {
    const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(numbers + x));
    all = _mm256_and_si256(all, classes_of(n, marks));
  }
  if (_mm256_movemask_epi8(all) != -1) return false;
  for (; x < w; ++x) {
    if (marks[numbers[x]] == 0) return false;
  }
  return true;
}
#endif

// Whether every number of a row is marked (`marks`: kNumbers entries, 0xFF for a marked number, else 0).
bool all_marked(const uint8_t* numbers, int w, const uint8_t* marks) {
#if QIM_GIF_AVX2
  if (wide_paths()) return all_marked_wide(numbers, w, marks);
#endif
  for (int x = 0; x < w; ++x) {
    if (marks[numbers[x]] == 0) return false;
  }
  return true;
}

// `table` (kNumbers entries) of each number of a row.
void map_row(const uint8_t* numbers, uint8_t* out, int w, const uint8_t* table) {
#if QIM_GIF_AVX2
  if (wide_paths()) return map_row_wide(numbers, out, w, table);
#endif
  for (int x = 0; x < w; ++x) out[x] = table[numbers[x]];
}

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
    wide_ = wide_paths() && width % 32 == 0;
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
  std::shared_ptr<ImageCode> code;
  size_t bytes() const { return numbers.capacity() + code->bytes(); }
};

// An image put but not yet written: its place, delay and palette, and its code, ready or on its way.
struct QueuedImage {
  int x{0};
  int y{0};
  int width{0};
  int height{0};
  int delay_cs{0};
  std::vector<formats::GifRgb> palette;
  std::shared_ptr<ImageCode> code;
};

// The cores this process may run on (its affinity: a run pinned to two cores has two).
size_t cores_to_run_on() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// How many threads encode: one for each core beside the run's own, a few at most, so that the memory
// stays a few frames and the run keeps its core. On one core the run encodes its images itself.
size_t encoder_threads() {
  return std::min<size_t>(cores_to_run_on() - 1, 4);
}

}  // namespace

struct GifRecorder::Impl {
  // First, so that it ends last: the images' code that it makes ends before it.
  EncoderThreads encoders{encoder_threads()};
  hostio::AtomicFile file;
  bool open{false};           // the file is created and not yet finished or given up
  std::string write_failure;  // why the file could not be written, once it could not
  bool failed{false};
  formats::GifScreen screen;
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
  std::vector<uint8_t> indices;
  formats::LzwEncoder lzw;        // for small images, encoded at once
  std::vector<CodedImage> coded;  // newest first
  std::deque<QueuedImage> queue;  // oldest first
  // Encodings that may be on their way: one for each thread and one more, so that none waits for work.
  size_t in_flight{encoder_threads() + 1};
  // The file's bytes, gathered and written 64 KiB at a time.
  std::vector<uint8_t> pending;
  size_t peak_bytes{0};

  static constexpr size_t kWriteBytes = 64 * 1024;
  static constexpr size_t kMaxQueued = 64;  // images waiting to be written: their palettes, a few KiB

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
    size_t bytes = canvas.bytes() + held.bytes() + fitted.bytes() + indices.capacity();
    for (const CodedImage& c : coded) bytes += c.bytes();
    for (const QueuedImage& q : queue) bytes += q.code->bytes();
    bytes += encoders.spare_bytes();
    peak_bytes = std::max(peak_bytes, bytes);
  }

  Status fail(const std::string& what) {
    failed = true;
    const std::string why = !write_failure.empty() ? write_failure : what;
    open = false;
    file.discard();
    return io_error("cannot write GIF " + file.target().string() + ": " + why);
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

  // Puts an image in the queue, and writes the images at its head whose code is ready. Waits for the
  // oldest while too many encodings are on their way (each holds its indices) or too many images wait.
  Status queue_image(QueuedImage image) {
    queue.push_back(std::move(image));
    ++images;
    note_buffers();
    for (;;) {
      while (!queue.empty() && queue.front().code->done()) {
        if (Status e = write_front(); !e.ok()) return e;
      }
      if (queue.empty() || (encodings_on_their_way() <= in_flight && queue.size() <= kMaxQueued)) return {};
      if (Status e = write_front(); !e.ok()) return e;
    }
  }

  // The images' codes not made yet (an image again under other colours shares its code).
  size_t encodings_on_their_way() const {
    size_t n = 0;
    const ImageCode* last = nullptr;
    for (const QueuedImage& q : queue) {
      if (q.code.get() != last && !q.code->done()) ++n;
      last = q.code.get();
    }
    return n;
  }

  Status write_front() {
    QueuedImage q = std::move(queue.front());
    queue.pop_front();
    const std::vector<uint8_t>& code = q.code->wait();
    if (!q.code->failure().empty()) return fail(q.code->failure());
    const formats::GifImage image{q.x, q.y, q.width, q.height, q.delay_cs, q.palette};
    if (const formats::GifError e = formats::gif_coded_image(screen, image, code, pending);
        e != formats::GifError::None) {
      return fail(std::string(formats::message(e)));
    }
    if (pending.size() >= kWriteBytes && !flush()) return fail("image");
    return {};
  }

  Status write_queue() {
    while (!queue.empty()) {
      if (Status e = write_front(); !e.ok()) return e;
    }
    return {};
  }

  // One GIF image of the rectangle (x0, y0, w, h) of `p`, shown for `delay_cs`.
  Status put_image(const PictureView& p, int x0, int y0, int w, int h, int delay_cs) {
    if (p.numbers != nullptr) return put_numbers(p, x0, y0, w, h, delay_cs);
    std::unordered_map<uint32_t, int> colour_index;
    std::vector<formats::GifRgb> colours;
    if (indices.capacity() == 0) indices = encoders.take_buffer();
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
            colours.push_back(formats::GifRgb{px[0], px[1], px[2]});
          }
          slot = Slot{c, it->second};
        }
        indices[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(slot.index);
      }
    }
    note_buffers();
    const size_t count = colours.size();
    return queue_image(QueuedImage{x0, y0, w, h, delay_cs, std::move(colours),
                                   ImageCode::encode(count, std::move(indices), lzw, encoders)});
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
      std::array<uint8_t, kNumbers> marks{};  // 0xFF: the number is seen
      for (int y = 0; y < h && image.count < kNumbers; ++y) {
        const uint8_t* r = row(y);
        if (all_marked(r, w, marks.data())) continue;  // most rows bring no new number
        for (int x = 0; x < w; ++x) {
          if ((seen >> r[x] & 1) == 0) {
            seen |= 1u << r[x];
            marks[r[x]] = 0xFF;
            image.order[image.count++] = r[x];
          }
        }
      }
    }
    std::vector<formats::GifRgb> colours;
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
        colours.push_back(formats::GifRgb{px[0], px[1], px[2]});
      }
      image.index_of[n] = static_cast<uint8_t>(i);
    }
    if (found != coded.end() && found->index_of == image.index_of) {
      std::rotate(coded.begin(), found, found + 1);
      return queue_image(QueuedImage{x0, y0, w, h, delay_cs, std::move(colours), coded.front().code});
    }
    image.width = w;
    image.height = h;
    image.numbers.resize(static_cast<size_t>(w) * h);
    if (indices.capacity() == 0) indices = encoders.take_buffer();
    indices.resize(image.numbers.size());
    for (int y = 0; y < h; ++y) {
      const uint8_t* r = row(y);
      const size_t at = static_cast<size_t>(y) * w;
      std::memcpy(image.numbers.data() + at, r, static_cast<size_t>(w));
      map_row(r, indices.data() + at, w, image.index_of.data());
    }
    image.code = ImageCode::encode(colours.size(), std::move(indices), lzw, encoders);
    if (found != coded.end()) {
      *found = std::move(image);
      std::rotate(coded.begin(), found, found + 1);
    } else {
      if (coded.size() == kCodedImages) coded.pop_back();
      coded.insert(coded.begin(), std::move(image));
    }
    return queue_image(QueuedImage{x0, y0, w, h, delay_cs, std::move(colours), coded.front().code});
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
  if (Status e = create_capture(im.file, path); !e.ok()) return e;
  im.open = true;
  return {};
}

Status GifRecorder::add(const Frame& frame, uint64_t at_ns) {
  Impl& im = *impl_;
  if (!im.open || im.failed) return {};
  if (im.width == 0) {
    // VGA frames are 640 wide and at most 480 high: the screen takes the largest.
    im.width = std::max(frame.width, 640);
    im.height = std::max(frame.height, 480);
    im.t0_ns = at_ns;
    // Shown over and over, as a recording of a screen is watched.
    im.screen = formats::GifScreen{im.width, im.height, true};
    if (const formats::GifError e = formats::gif_begin(im.screen, im.pending); e != formats::GifError::None)
      return im.fail(std::string(formats::message(e)));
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
  if (!im.open) return Status::error(StatusCode::Internal, "the recording was not started");
  if (im.width == 0) {
    im.open = false;
    im.file.discard();
    return io_error("no frames to record in " + im.file.target().string());
  }
  if (!im.holding) {  // the last image written is still on the screen: its time continues
    im.held = im.canvas;
  }
  if (Status e = im.write_held(std::max(end_ns, im.held_at_ns)); !e.ok()) return e;
  if (Status e = im.write_queue(); !e.ok()) return e;
  formats::gif_end(im.pending);
  im.open = false;
  if (!im.flush()) {
    im.file.discard();
    return io_error("cannot write GIF " + im.file.target().string() + ": " + im.write_failure);
  }
  im.held = {};
  im.canvas = {};
  im.fitted = {};
  im.indices = {};
  im.coded = {};
  im.queue = {};
  im.pending = {};
  return commit_capture(im.file);
}

void GifRecorder::abandon() {
  if (!impl_) return;
  impl_->open = false;
  impl_->file.discard();
}

}  // namespace qim::front
