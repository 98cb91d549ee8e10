// The SDL2 window: shows frames scaled, turns host keys into PC key presses and plays the speaker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "front/capture.h"
#include "pc/keys.h"

namespace qim::front {

class Window {
 public:
  // Opens the window and the audio device (a machine without sound still runs when audio fails).
  // Returns nullptr with `error` set when no window can be opened (no display).
  static std::unique_ptr<Window> open(const std::string& title, int scale, bool fullscreen, std::string& error);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void present(const Frame& frame);
  // Handles pending window events; key presses go to `on_key`. Returns false once the window was closed.
  bool pump(const std::function<void(pc::Key, bool pressed)>& on_key);
  // The speaker's frequency now, 0 for silence.
  void set_tone(double frequency_hz);

 private:
  Window() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qim::front
