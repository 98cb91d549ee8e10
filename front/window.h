// The SDL2 window: shows frames scaled, turns host keys into PC key presses and plays the speaker.
//
// A few key combinations belong to the window and never reach the virtual PC; none is one that a
// program of the suite needs (CTRL/ENTER, CTRL/END, CTRL+SHIFT+ENTER and ALT+CTRL+ENTER all pass):
//   Alt+Enter    fullscreen on and off (Alt alone held: with Ctrl or Shift, Enter goes to the PC)
//   Ctrl+Alt+P   screenshot into the capture directory
//   Ctrl+Alt+W   start or stop a sound recording into the capture directory
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "front/capture.h"
#include "pc/hw/keys.h"

namespace qim::front {

enum class HostKey { Screenshot, SoundRecording };

class Window {
 public:
  struct Settings {
    std::string title;
    int scale{0};  // 0: the largest integer scale whose window fits the usable screen
    bool fullscreen{false};
    bool sound{true};
  };
  // Opens the window and, when asked, the audio device. A machine without sound still runs: `notice`
  // then holds one line that says audio is off. Returns nullptr with `error` set when no window can be
  // opened (no display).
  static std::unique_ptr<Window> open(const Settings& settings, std::string& error, std::string& notice);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Shows a new frame.
  void present(const Frame& frame);
  // Handles pending window events: PC keys go to `on_key`, the window's own keys to `on_host_key`, and
  // the last frame is shown again when the window needs it. Returns false once the window was closed.
  bool pump(const std::function<void(pc::Key, bool pressed)>& on_key,
            const std::function<void(HostKey)>& on_host_key);
  // The speaker's frequency now, 0 for silence.
  void set_tone(double frequency_hz);
  void toggle_fullscreen();
  bool fullscreen() const;
  int scale() const;

 private:
  Window() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qim::front
