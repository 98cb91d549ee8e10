// The host's side of a run that a person watches: where frames are shown, where keys come from and where
// the speaker sounds. The SDL window is one; a page's canvas is another. The session drives it once per
// frame of emulated time.
#pragma once

#include <functional>
#include <string>

#include "front/frame.h"
#include "pc/hw/keys.h"

namespace qim::front {

// The keys that belong to the front end and never reach the virtual PC.
enum class HostKey { Screenshot, SoundRecording };

// How the picture fills a window larger than it: by the largest whole factor that fits, every pixel a
// square of equal screen pixels, centred on black; or smoothly to the largest 4:3 picture that fits,
// at uneven factors.
enum class Scaling { Whole, Fit };

struct ScreenSettings {
  std::string title;
  int scale{0};  // 0: the largest integer scale whose picture fits the usable screen
  bool fullscreen{false};
  Scaling scaling{Scaling::Whole};
  bool sound{true};
};

class HostScreen {
 public:
  virtual ~HostScreen() = default;

  // Shows a new frame.
  virtual void present(const Frame& frame) = 0;
  // Handles pending input: PC keys go to `on_key`, the front end's own keys to `on_host_key`. Returns
  // false once the user closed the screen (the window, the page).
  virtual bool pump(const std::function<void(pc::Key, bool pressed)>& on_key,
                    const std::function<void(HostKey)>& on_host_key) = 0;
  // The speaker's frequency now, 0 for silence.
  virtual void set_tone(double frequency_hz) = 0;
  // A short line for the person at the screen ("SCREEN0003.png saved"), shown for a moment where they
  // look, outside the virtual PC's picture: never part of a frame, so never of a capture. A screen that
  // has nowhere to show it leaves it to the line that standard error gets anyway.
  virtual void notify(const std::string& line) { (void)line; }
};

}  // namespace qim::front
