// Plays a key script into the machine.
//
// Timing rules, which make scripted runs deterministic:
//  - a plain key is typed when the program next looks for a key and finds none (an idle key poll);
//    one key per poll, so type-ahead never overflows the BIOS buffer;
//  - {wait:S} makes the next key come S seconds of emulated time after the previous one, whatever the
//    program is doing: keys can arrive during a fade or a load;
//  - {snap:FILE} is taken at the moment the script reaches it: at the next idle poll after the key
//    before it, or when a wait runs out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "front/key_script.h"
#include "pc/hw/machine.h"

namespace qim::front {

class ScriptRunner {
 public:
  using TypeKey = std::function<void(const pc::KeyItem&)>;
  using Snap = std::function<void(const std::string&)>;

  ScriptRunner(pc::Machine& m, std::vector<ScriptItem> items, TypeKey type, Snap snap);

  // The program polled the keyboard and found nothing. Returns true when a key was typed.
  bool on_key_poll();
  // Everything has been played, and no wait is running.
  bool used_up() const { return pos_ == items_.size() && !waiting_; }
  // Keys never typed (the program ended first).
  size_t keys_left() const;
  // Takes the screenshots the script still asks for: the program has ended.
  void finish();

 private:
  // Plays snapshots up to the next key (typed) or wait (started). Returns true when a key was typed.
  bool play(bool type_first_key);
  // Starts the wait at pos_.
  void start_wait(const WaitItem& wait);
  void release();

  pc::Machine& m_;
  std::vector<ScriptItem> items_;
  TypeKey type_;
  Snap snap_;
  size_t pos_{0};
  bool waiting_{false};
};

}  // namespace qim::front
