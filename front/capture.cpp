#include "front/capture.h"

#include <gif_lib.h>
#include <png.h>
#include <sndfile.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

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
  struct Shot {
    Frame frame;
    uint64_t at_ns{0};
  };
  std::vector<Shot> shots;
};

GifRecorder::GifRecorder() : impl_(std::make_unique<Impl>()) {}
GifRecorder::~GifRecorder() = default;
size_t GifRecorder::frames() const { return impl_->shots.size(); }

void GifRecorder::add(const Frame& frame, uint64_t at_ns) {
  if (!impl_->shots.empty()) {
    const Frame& last = impl_->shots.back().frame;
    if (last.width == frame.width && last.height == frame.height && last.rgba == frame.rgba) return;
  }
  impl_->shots.push_back({frame, at_ns});
}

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
  const int width = impl_->shots.front().frame.width;
  const int height = impl_->shots.front().frame.height;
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
  std::vector<GifPixelType> indices(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < impl_->shots.size(); ++i) {
    const Frame& frame = impl_->shots[i].frame;
    if (frame.width != width || frame.height != height) continue;  // mode changes keep the first size
    const uint64_t until_ns = i + 1 < impl_->shots.size() ? impl_->shots[i + 1].at_ns : end_ns;
    const uint64_t until_cs = (until_ns - t0 + 5'000'000) / 10'000'000;
    const int delay_cs = static_cast<int>(std::min<uint64_t>(until_cs > shown_cs ? until_cs - shown_cs : 0, 65535));
    shown_cs += static_cast<uint64_t>(delay_cs);
    std::unordered_map<uint32_t, int> colour_index;
    std::vector<GifColorType> colours;
    for (size_t p = 0; p < frame.rgba.size(); ++p) {
      const uint32_t c = frame.rgba[p] | 0xFF000000u;
      auto [it, fresh] = colour_index.try_emplace(c, static_cast<int>(colours.size()));
      if (fresh) {
        if (colours.size() == 256) return fail("a frame has more than 256 colours");
        uint8_t px[4];
        std::memcpy(px, &c, 4);
        colours.push_back(GifColorType{px[0], px[1], px[2]});
      }
      indices[p] = static_cast<GifPixelType>(it->second);
    }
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
    const bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(ext_len), ext) != GIF_ERROR &&
                    EGifPutImageDesc(gif, 0, 0, width, height, false, map) != GIF_ERROR &&
                    EGifPutLine(gif, indices.data(), width * height) != GIF_ERROR;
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
