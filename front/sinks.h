// Captures of a run as sinks: each takes what it needs of the run (frames, the speaker's log, the front
// end's keys) and writes its file. A run holds a list of them and treats them alike; a front end adds
// its own to the ones the command line asks for.
//
// Messages go through the context: a failure makes the run end with status 1 where it would end with
// 0; a notice (a recording that is full) is only said.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "front/capture.h"
#include "front/host_screen.h"
#include "hostio/status.h"
#include "pc/hw/pit.h"

namespace qim::front {

// What a sink sees of the run.
class SinkContext {
 public:
  // The screen now, rendered only when it may have changed.
  virtual const Frame& frame() = 0;
  // The speaker's whole log so far, the tone that sounds now included (a copy: the log grows).
  virtual std::vector<pc::Tone> tones() = 0;
  virtual uint64_t now_ns() = 0;
  virtual void fail(const hostio::Status& status) = 0;
  virtual void notice(const hostio::Status& status) = 0;
  virtual void say(const std::string& line) = 0;
  // A short line for the person at the screen, after what say() told standard error (a screen shows
  // it for a moment; headless, nothing more is said).
  virtual void notify(const std::string& line) = 0;

 protected:
  ~SinkContext() = default;
};

class CaptureSink {
 public:
  virtual ~CaptureSink() = default;

  // Creates the output before the run starts: an output that cannot be made refuses the run.
  virtual hostio::Status start(SinkContext& run) {
    (void)run;
    return {};
  }
  // Whether the sink takes frames now: while one does, the run makes a frame 60 times a second of
  // emulated time; frame() is called when the screen changed.
  virtual bool wants_frames() const { return false; }
  virtual void frame(SinkContext& run) { (void)run; }
  // Whether the sink records the speaker now: sound() is then called about once a second of emulated
  // time, so that a long recording streams.
  virtual bool wants_sound() const { return false; }
  virtual void sound(SinkContext& run) { (void)run; }
  // One of the front end's own keys was pressed.
  virtual void host_key(HostKey key, SinkContext& run) {
    (void)key;
    (void)run;
  }
  // The machine has ended: the sink writes the rest and puts its file in place.
  virtual void finish(SinkContext& run) = 0;
};

// --screenshot: a PNG of the screen when the machine ends.
std::unique_ptr<CaptureSink> screenshot_at_end(std::filesystem::path path);
// --record: an animated GIF of the run in emulated time.
std::unique_ptr<CaptureSink> gif_recording(std::filesystem::path path);
// --audio: a WAV file of the speaker.
std::unique_ptr<CaptureSink> wav_recording(std::filesystem::path path);
// The front end's screenshot key: SCREENnnnn.png in `dir`, one per press.
std::unique_ptr<CaptureSink> screenshot_key(std::filesystem::path dir);
// The front end's sound recording key: a press begins SOUNDnnnn.wav in `dir`, the next one ends it.
std::unique_ptr<CaptureSink> sound_recording_key(std::filesystem::path dir);

}  // namespace qim::front
