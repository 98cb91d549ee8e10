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

#include "front/frame.h"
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

// What a front end makes of the captures a run asks for. Each front end has one, in its own folder:
// native/ writes files (PNG, GIF, WAV), web/ hands screenshots to the page and records no files. The
// session core only asks it.
class CaptureWriter {
 public:
  // Refuses, before a run, an output that could not be written.
  virtual hostio::Status check_output(const std::filesystem::path& path, CaptureKind kind) const = 0;
  // A screenshot of the screen now: a key script's {snap:NAME}.
  virtual hostio::Status screenshot(const std::filesystem::path& path, const Frame& frame) const = 0;
  // The sink of a capture that the command line asks for: --screenshot (Png, when the machine ends),
  // --record (Gif), --audio (Wav).
  virtual std::unique_ptr<CaptureSink> sink(CaptureKind kind, std::filesystem::path path) const = 0;

 protected:
  ~CaptureWriter() = default;
};

// The front end's captures: defined once by each front end (native/capture_sinks.cpp, web/captures.cpp).
const CaptureWriter& capture_writer();

}  // namespace qim::front
