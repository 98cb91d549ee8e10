// The machine host of a scripted test run: types the key script through the front end's runner, runs the
// check a test registered for each {snap:LABEL} (and notes that it ran), keeps the text the host is
// shown, and ends a run whose script is used up while the program waits for a key.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/key_script.h"
#include "front/script_runner.h"
#include "front/session.h"
#include "pc/hw/machine.h"

namespace qim::test_support {

using SnapChecks = std::map<std::string, std::function<void()>>;

class ScriptHost final : public pc::MachineHost {
 public:
  ScriptHost(pc::Machine& m, std::vector<front::ScriptItem> items,
             std::function<void(const pc::KeyItem&)> type, const SnapChecks& at_snap,
             std::set<std::string>& snaps_taken, std::string& host_text)
      : runner(m, std::move(items), std::move(type),
               [&at_snap, &snaps_taken](const std::string& label) {
                 const auto it = at_snap.find(label);
                 if (it == at_snap.end()) {
                   ADD_FAILURE() << "the script asks for a check \"" << label
                                 << "\" that the test does not have";
                   return;
                 }
                 snaps_taken.insert(label);
                 SCOPED_TRACE(std::string("at {snap:").append(label).append("}"));
                 it->second();
               }),
        host_text_(host_text) {}

  bool on_idle(pc::Idle why) override {
    if (why != pc::Idle::KeyPoll) return false;
    if (runner.on_key_poll()) return true;
    if (runner.used_up()) throw pc::MachineStop(front::kStatusScriptUsedUp, "the key script is used up");
    return false;
  }
  void on_text(std::string_view text) override { host_text_.append(text); }

  front::ScriptRunner runner;

 private:
  std::string& host_text_;
};

}  // namespace qim::test_support
