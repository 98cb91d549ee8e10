/*
 * Links the emulated PC to the web page through functions on Module: frames and tones go out, and
 * pump() fetches the page's events one by one until it gets null. Key events go straight to
 * on_key, while take_script() turns typed text into steps queued in typed_, which pump() plays at
 * a pace set by hold_frames_. page_time() supplies the clock and the wait, and shares no state
 * with the screen.
 */
#include "front/web/canvas_screen.h"

#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "front/key_script.h"
#include "front/web/web_keys.h"

namespace qim::front {

namespace {

constexpr uint64_t kFrameNs = 1'000'000'000 / 60;

}  // namespace

void CanvasScreen::present(const Frame& frame) {
  EM_ASM({ Module.qimPresent($0, $1, $2); }, frame.rgba.data(), frame.width, frame.height);
}

bool CanvasScreen::pump(const std::function<void(pc::Key, bool pressed)>& on_key,
                        const std::function<void(HostKey)>& on_host_key) {
  (void)on_host_key;
  // Events come as text from the page: "d:CODE" a key pressed, "u:CODE" released, "t:SCRIPT" typed.
  while (char* event =
             reinterpret_cast<char*>(static_cast<uintptr_t>(EM_ASM_INT({ return Module.qimNextEvent(); })))) {
    const std::string_view e(event);
    if (e.size() >= 2 && e[1] == ':') {
      if (e[0] == 't') {
        take_script(event + 2);
      } else if (auto key = pc_key_for_code(e.substr(2))) {
        on_key(*key, e[0] == 'd');
      }
    }
    // The event is a heap block that this loop owns; e points into it, so the free comes last.
    std::free(event);
  }
  // A hold delays scripted keys only: the page's own key events were already sent above.
  if (hold_frames_ > 0) {
    --hold_frames_;
  } else {
    // One scripted key a frame: its press and release, with the modifiers around it.
    while (!typed_.empty()) {
      const Step s = typed_.front();
      typed_.pop_front();
      on_key(s.key, s.pressed);
      if (s.frames_after > 0) {
        hold_frames_ = s.frames_after;
        break;
      }
    }
  }
  return true;
}

void CanvasScreen::take_script(const char* text) {
  const KeyScript script = parse_key_script(text);
  if (!script.ok()) {
    EM_ASM({ Module.qimScriptError(UTF8ToString($0)); }, script.error.c_str());
    return;
  }
  for (const ScriptItem& item : script.items) {
    if (const auto* k = std::get_if<KeyItem>(&item)) {
      const pc::Modifiers& m = k->mods;
      if (m.ctrl) typed_.push_back({pc::Key::LeftCtrl, true});
      if (m.shift) typed_.push_back({pc::Key::LeftShift, true});
      if (m.alt) typed_.push_back({pc::Key::LeftAlt, true});
      typed_.push_back({k->key, true});
      typed_.push_back({k->key, false});
      if (m.alt) typed_.push_back({pc::Key::LeftAlt, false});
      if (m.shift) typed_.push_back({pc::Key::LeftShift, false});
      if (m.ctrl) typed_.push_back({pc::Key::LeftCtrl, false});
      // The pause goes on the last release, so the press, the release and the modifiers all leave
      // in one pump.
      typed_.back().frames_after = 1;
    } else if (const auto* w = std::get_if<WaitItem>(&item)) {
      // Waits are counted in frames, of which the session gives 60 a second of emulated time.
      if (typed_.empty()) {
        hold_frames_ += w->ns / kFrameNs;
      } else {
        // After a key, a wait of 500,000,000 ns adds 500000000 / 16666666 = 30 frames to the key's
        // own 1, making 31.
        typed_.back().frames_after += w->ns / kFrameNs;
      }
    }
  }
}

void CanvasScreen::set_tone(double frequency_hz) {
  // The field starts at -1, so a first tone of 0 still reaches the page.
  if (frequency_hz == tone_hz_) return;
  tone_hz_ = frequency_hz;
  EM_ASM({ Module.qimTone($0); }, frequency_hz);
}

RealTime page_time() {
  return RealTime{[] { return std::chrono::nanoseconds(static_cast<int64_t>(emscripten_get_now() * 1e6)); },
                  [](std::chrono::nanoseconds d) {
                    const double start = emscripten_get_now();
                    // Whole milliseconds only: 16,666,666 ns sleeps 16 ms.
                    emscripten_sleep(static_cast<unsigned>(d.count() / 1'000'000));
                    EM_ASM({ Module.qimSlept($0); }, emscripten_get_now() - start);
                  }};
}

}  // namespace qim::front
