/*
 * Connects a run to its capture files. The run drives a sink through hooks such as start, frame,
 * sound, host_key and finish; the sink pulls the current frame, tones and emulated time from the
 * SinkContext and hands failures and messages back to it. A recording keeps its own state, live_
 * for GIF and a non-null recorder_ for WAV, so frames, sound or a finish that arrive outside a
 * good recording do nothing.
 */
#include "front/native/capture_sinks.h"

#include <utility>

#include "front/native/capture_files.h"
#include "front/native/gif_recorder.h"
#include "front/native/wav_recorder.h"

namespace qim::front {

namespace {

class ScreenshotAtEnd final : public CaptureSink {
 public:
  explicit ScreenshotAtEnd(std::filesystem::path path) : path_(std::move(path)) {}
  void finish(SinkContext& run) override { run.fail(write_png(path_, run.frame())); }

 private:
  std::filesystem::path path_;
};

class GifRecording final : public CaptureSink {
 public:
  explicit GifRecording(std::filesystem::path path) : path_(std::move(path)) {}

  hostio::Status start(SinkContext&) override {
    hostio::Status s = recorder_.start(path_);
    // A failed start leaves live_ false, so finish never touches a recorder that did not open.
    live_ = s.ok();
    return s;
  }
  bool wants_frames() const override { return live_; }
  // A frame that cannot be written ends the recording; the run goes on and ends with status 1.
  void frame(SinkContext& run) override {
    if (!live_) return;
    if (hostio::Status s = recorder_.add(run.frame(), run.now_ns()); !s.ok()) {
      // Reported once: with live_ off, wants_frames turns false and finish skips the recorder.
      run.fail(s);
      live_ = false;
    }
  }
  void finish(SinkContext& run) override {
    if (!live_) return;
    // One reading of the clock, so the closing frame and the end of the recording carry the same
    // time.
    const uint64_t now = run.now_ns();
    run.fail(recorder_.add(run.frame(), now));
    run.fail(recorder_.finish(now));
    live_ = false;
  }

 private:
  std::filesystem::path path_;
  GifRecorder recorder_;
  bool live_{false};
};

// Both WAV sinks: the one of --audio for the whole run, the one of the sound key between two presses.
// A recording that is full says so and ends; the run goes on.
class WavRecording : public CaptureSink {
 public:
  bool wants_sound() const override { return recorder_ != nullptr; }
  void sound(SinkContext& run) override {
    // recorder_ stays set whatever advance returns, so the file is still finished by end.
    if (recorder_) run.notice(recorder_->advance(run.tones(), run.now_ns()));
  }
  // Also closes a key recording still open when the run ends; one already ended by a second press
  // left recorder_ null.
  void finish(SinkContext& run) override {
    if (recorder_) run.fail(end(run));
  }

 protected:
  hostio::Status begin(const std::filesystem::path& path, uint64_t origin_ns) {
    path_ = path;
    recorder_ = std::make_unique<WavRecorder>();
    hostio::Status s = recorder_->start(path, origin_ns);
    // Dropping the recorder makes recording() false, so the next press tries a new file instead of
    // ending this one.
    if (!s.ok()) recorder_.reset();
    return s;
  }
  // Needs a recorder: both callers test for one first. It is dropped even when finish fails, so
  // the next press begins anew.
  hostio::Status end(SinkContext& run) {
    const auto tones = run.tones();
    const uint64_t now = run.now_ns();
    run.notice(recorder_->advance(tones, now));
    hostio::Status s = recorder_->finish(tones, now);
    recorder_.reset();
    return s;
  }
  bool recording() const { return recorder_ != nullptr; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::unique_ptr<WavRecorder> recorder_;
};

class WavForTheRun final : public WavRecording {
 public:
  explicit WavForTheRun(std::filesystem::path path) : path_(std::move(path)) {}
  // The sound starts with the run, at emulated time 0.
  hostio::Status start(SinkContext&) override { return begin(path_, 0); }

 private:
  // Kept until start; begin copies it into the base class's own private path_.
  std::filesystem::path path_;
};

class SoundRecordingKey final : public WavRecording {
 public:
  explicit SoundRecordingKey(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void host_key(HostKey key, SinkContext& run) override {
    if (key != HostKey::SoundRecording) return;
    if (recording()) {
      // end resets the recorder but not the path, so path() below still names this recording.
      const hostio::Status s = end(run);
      run.say(s.ok() ? "sound recording " + path().string() + " ends" : s.message());
      run.notify(s.ok() ? path().filename().string() + " saved" : "sound recording failed");
      return;
    }
    // The sound's origin is the moment of the press, not emulated time 0.
    if (const hostio::Status s = begin(next_numbered(dir_, "SOUND", ".wav"), run.now_ns()); !s.ok()) {
      run.notice(s);
      run.notify("sound recording failed");
      return;
    }
    run.say("sound recording " + path().string() + " begins (Ctrl+Alt+W ends it)");
    run.notify("recording " + path().filename().string());
  }

 private:
  std::filesystem::path dir_;
};

class ScreenshotKey final : public CaptureSink {
 public:
  explicit ScreenshotKey(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void host_key(HostKey key, SinkContext& run) override {
    if (key != HostKey::Screenshot) return;
    const std::filesystem::path path = next_numbered(dir_, "SCREEN", ".png");
    // A file written here is in place before the next press scans the directory, so SCREEN0003.png
    // is followed by SCREEN0004.png.
    const hostio::Status s = write_png(path, run.frame());
    run.say(s.ok() ? "screenshot " + path.string() : s.message());
    run.notify(s.ok() ? path.filename().string() + " saved" : "screenshot failed");
  }
  void finish(SinkContext&) override {}

 private:
  std::filesystem::path dir_;
};

// The commands' captures: files.
class CaptureFiles final : public CaptureWriter {
 public:
  hostio::Status check_output(const std::filesystem::path& path, CaptureKind kind) const override {
    // Without front:: the name would find this member, which would call itself forever.
    return front::check_output(path, kind);
  }
  hostio::Status screenshot(const std::filesystem::path& path, const Frame& frame) const override {
    return write_png(path, frame);
  }
  std::unique_ptr<CaptureSink> sink(CaptureKind kind, std::filesystem::path path) const override {
    switch (kind) {
      case CaptureKind::Png:
        return std::make_unique<ScreenshotAtEnd>(std::move(path));
      case CaptureKind::Gif:
        return std::make_unique<GifRecording>(std::move(path));
      case CaptureKind::Wav:
        return std::make_unique<WavForTheRun>(std::move(path));
    }
    return nullptr;
  }
};

}  // namespace

const CaptureWriter& capture_writer() {
  // Built on the first call and shared by all callers; it holds no state of its own.
  static const CaptureFiles files;
  return files;
}

std::unique_ptr<CaptureSink> screenshot_key(std::filesystem::path dir) {
  return std::make_unique<ScreenshotKey>(std::move(dir));
}
std::unique_ptr<CaptureSink> sound_recording_key(std::filesystem::path dir) {
  return std::make_unique<SoundRecordingKey>(std::move(dir));
}

}  // namespace qim::front
