// The host's side of a run that a person watches: where frames are shown, where keys come from and where
// the speaker sounds. The SDL window is one; a page's canvas is another. The session drives it once per
// frame of emulated time.
#pragma once

#include <functional>
#include <string>

#include "front/capture.h"
#include "pc/hw/keys.h"

namespace qim::front {

// The keys that belong to the front end and never reach the virtual PC.
enum class HostKey { Screenshot, SoundRecording };

struct ScreenSettings {
  std::string title;
  int scale{0};  // 0: the largest integer scale whose picture fits the usable screen
  bool fullscreen{false};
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
};

}  // namespace qim::front
