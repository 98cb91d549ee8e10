// The page's captures. The browser saves screenshots itself (the page's button), so the page writes no
// capture files: a key script's {snap:NAME}, and a screenshot at the end, hand the frame to the page,
// which draws it on the canvas and keeps the canvas's pixels under that name (window.qim.snaps). GIF and
// WAV recordings are the commands' business.
#include <emscripten.h>

#include <string>
#include <utility>

#include "front/capture.h"
#include "front/sinks.h"

namespace qim::front {

using hostio::Status;
using hostio::StatusCode;

Status check_output(const std::filesystem::path& path, CaptureKind kind) {
  (void)path;
  switch (kind) {
    case CaptureKind::Png:
      return {};
    case CaptureKind::Gif:
      return Status::error(StatusCode::usage, "the page records no GIF files");
    case CaptureKind::Wav:
      return Status::error(StatusCode::usage, "the page records no WAV files");
  }
  return {};
}

Status write_png(const std::filesystem::path& path, const Frame& frame) {
  const std::string name = path.string();
  EM_ASM({ Module.qimSnap(UTF8ToString($0), $1, $2, $3); }, name.c_str(), frame.rgba.data(), frame.width,
         frame.height);
  return {};
}

namespace {

class SnapAtEnd final : public CaptureSink {
 public:
  explicit SnapAtEnd(std::filesystem::path path) : path_(std::move(path)) {}
  void finish(SinkContext& run) override { run.fail(write_png(path_, run.frame())); }

 private:
  std::filesystem::path path_;
};

class Refused final : public CaptureSink {
 public:
  explicit Refused(CaptureKind kind) : kind_(kind) {}
  Status start(SinkContext&) override { return check_output({}, kind_); }
  void finish(SinkContext&) override {}

 private:
  CaptureKind kind_;
};

}  // namespace

std::unique_ptr<CaptureSink> screenshot_at_end(std::filesystem::path path) {
  return std::make_unique<SnapAtEnd>(std::move(path));
}
std::unique_ptr<CaptureSink> gif_recording(std::filesystem::path) {
  return std::make_unique<Refused>(CaptureKind::Gif);
}
std::unique_ptr<CaptureSink> wav_recording(std::filesystem::path) {
  return std::make_unique<Refused>(CaptureKind::Wav);
}

}  // namespace qim::front
