// The page's screen: frames drawn on the canvas, keys from the page's keyboard events, the speaker
// through WebAudio. The page's script (front/web/page/qim.js) holds the other half of each call.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "front/host_screen.h"
#include "front/pacer.h"
#include "pc/hw/keys.h"

namespace qim::front {

class CanvasScreen final : public HostScreen {
 public:
  void present(const Frame& frame) override;
  // Takes the page's pending events: keys pressed and released on the canvas, and key scripts that the
  // page typed (window.qim.type), one scripted key a frame.
  bool pump(const std::function<void(pc::Key, bool pressed)>& on_key,
            const std::function<void(HostKey)>& on_host_key) override;
  void set_tone(double frequency_hz) override;

 private:
  void take_script(const char* text);

  // A typed script as presses and releases, with frames to let pass in between for its waits.
  struct Step {
    pc::Key key{pc::Key::Enter};
    bool pressed{false};
    uint64_t frames_after{0};
  };
  std::deque<Step> typed_;
  uint64_t hold_frames_{0};
  double tone_hz_{-1};
};

// The page's clock and its one wait, which yields to the browser until the time has come; the time spent
// so is counted for the page (window.qim.stats()).
RealTime page_time();

}  // namespace qim::front
