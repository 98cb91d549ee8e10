// The page's captures. The browser saves screenshots itself (the page's button), so the page writes no
// capture files: a key script's {snap:NAME}, and a screenshot at the end, hand the frame to the page,
// which draws it on the canvas and keeps the canvas's pixels under that name (window.qim.snaps). GIF and
// WAV recordings are the commands' business.
#include <emscripten.h>

#include <string>
#include <utility>

#include "front/sinks.h"

namespace qim::front {

using hostio::Status;
using hostio::StatusCode;

namespace {

Status refuse(CaptureKind kind) {
  switch (kind) {
    case CaptureKind::Png:
      return {};
    case CaptureKind::Gif:
      return Status::error(StatusCode::Usage, "the page records no GIF files");
    case CaptureKind::Wav:
      return Status::error(StatusCode::Usage, "the page records no WAV files");
  }
  return {};
}

Status snap(const std::filesystem::path& path, const Frame& frame) {
  const std::string name = path.string();
  EM_ASM({ Module.qimSnap(UTF8ToString($0), $1, $2, $3); }, name.c_str(), frame.rgba.data(), frame.width,
         frame.height);
  return {};
}

class SnapAtEnd final : public CaptureSink {
 public:
  explicit SnapAtEnd(std::filesystem::path path) : path_(std::move(path)) {}
  void finish(SinkContext& run) override { run.fail(snap(path_, run.frame())); }

 private:
  std::filesystem::path path_;
};

class Refused final : public CaptureSink {
 public:
  explicit Refused(CaptureKind kind) : kind_(kind) {}
  Status start(SinkContext&) override { return refuse(kind_); }
  void finish(SinkContext&) override {}

 private:
  CaptureKind kind_;
};

class PageCaptures final : public CaptureWriter {
 public:
  Status check_output(const std::filesystem::path&, CaptureKind kind) const override { return refuse(kind); }
  Status screenshot(const std::filesystem::path& path, const Frame& frame) const override {
    return snap(path, frame);
  }
  std::unique_ptr<CaptureSink> sink(CaptureKind kind, std::filesystem::path path) const override {
    if (kind == CaptureKind::Png) return std::make_unique<SnapAtEnd>(std::move(path));
    return std::make_unique<Refused>(kind);
  }
};

}  // namespace

const CaptureWriter& capture_writer() {
  static const PageCaptures captures;
  return captures;
}

}  // namespace qim::front
