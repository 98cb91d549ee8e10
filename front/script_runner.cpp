#include "front/script_runner.h"

namespace qim::front {

ScriptRunner::ScriptRunner(pc::Machine& m, std::vector<ScriptItem> items, TypeKey type, Snap snap)
    : m_(m), items_(std::move(items)), type_(std::move(type)), snap_(std::move(snap)) {}

bool ScriptRunner::play(bool type_first_key) {
  while (pos_ < items_.size()) {
    const ScriptItem& item = items_[pos_];
    if (const auto* snap = std::get_if<SnapItem>(&item)) {
      snap_(snap->path);
      ++pos_;
    } else if (const auto* wait = std::get_if<WaitItem>(&item)) {
      start_wait(*wait);
      return false;
    } else {
      if (!type_first_key) return false;
      type_(std::get<pc::KeyItem>(item));
      ++pos_;
      // A wait right after a key runs from that key, not from the program's next look at the keyboard,
      // which may come only after a fade or a load.
      if (pos_ < items_.size()) {
        if (const auto* next_wait = std::get_if<WaitItem>(&items_[pos_])) start_wait(*next_wait);
      }
      return true;
    }
  }
  return false;
}

void ScriptRunner::start_wait(const WaitItem& wait) {
  ++pos_;
  waiting_ = true;
  m_.clock().schedule(m_.clock().now_ns() + wait.ns, [this] { release(); });
}

void ScriptRunner::release() {
  waiting_ = false;
  play(true);
}

bool ScriptRunner::on_key_poll() {
  if (waiting_) return false;
  return play(true);
}

size_t ScriptRunner::keys_left() const {
  size_t n = 0;
  for (size_t i = pos_; i < items_.size(); ++i) n += std::holds_alternative<pc::KeyItem>(items_[i]);
  return n;
}

void ScriptRunner::finish() {
  for (; pos_ < items_.size(); ++pos_) {
    if (const auto* snap = std::get_if<SnapItem>(&items_[pos_])) snap_(snap->path);
  }
  waiting_ = false;
}

}  // namespace qim::front
