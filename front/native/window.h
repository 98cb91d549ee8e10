// The SDL2 window: shows frames scaled (by whole factors unless asked to fit), turns host keys into PC key
// presses and plays the speaker.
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

#include "front/frame.h"
#include "front/host_screen.h"
#include "hostio/status.h"
#include "pc/hw/keys.h"

namespace qim::front {

class Window final : public HostScreen {
 public:
  using Settings = ScreenSettings;
  // Opens the window and, when asked, the audio device. A machine without sound still runs: `notice`
  // then holds one line that says audio is off. Returns nullptr with `error` set when no window can be
  // opened (no display).
  static std::unique_ptr<Window> open(const Settings& settings, hostio::Status& error, std::string& notice);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void present(const Frame& frame) override;
  // Also shows the last frame again when the window needs it.
  bool pump(const std::function<void(pc::Key, bool pressed)>& on_key,
            const std::function<void(HostKey)>& on_host_key) override;
  void set_tone(double frequency_hz) override;
  // Shows the line in the lower left corner of the window for two seconds.
  void notify(const std::string& line) override;
  void toggle_fullscreen();
  bool fullscreen() const;
  int scale() const;

 private:
  Window() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qim::front
