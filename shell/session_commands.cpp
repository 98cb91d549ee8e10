// CLS, VER, ECHO and MEM (EXIT is in the class).
#include "shell/command_parts.h"

#include "pc/bios/video.h"

#include <algorithm>
#include <cstdio>

namespace qim::shell::detail {

// Clears the screen, prints the version, shows or sets echo_, and lists memory. MEM walks the
// chain of memory control blocks from the first, prints a line for each as it comes and adds up
// the free ones; owner_name turns an owner's segment into the text of the Owner column.
void Command::cls(std::string_view) {
  pc::scroll_up(*m_, 0, pc::kTextAttribute, pc::TextWindow{});
  pc::set_cursor(*m_, 0, 0);
}

void Command::ver(std::string_view) {
  say("");
  say(kVersion);
}

void Command::echo(std::string_view args) {
  // Tested before ON and OFF, so ECHO. prints an empty line and ECHO.ON prints ON.
  if (!args.empty() && (args.front() == '.' || args.front() == '/')) {
    say(args.substr(1));
    return;
  }
  std::string_view text = args;
  if (!text.empty()) text.remove_prefix(1);
  const std::string word = upper(text);
  if (words(text).empty()) return say(echo_ ? "ECHO is on" : "ECHO is off");
  if (word == "ON" || word == "OFF") {
    echo_ = word == "ON";
    return;
  }
  say(text);
}

// ---- MEM --------------------------------------------------------------------------------------------
void Command::mem(std::string_view) {
  const uint16_t first = pc::first_mcb(*m_);
  say("");
  say("Segment         Bytes  Owner     Type");
  say("-------  ------------  --------  -----------");
  uint64_t free_bytes = 0;
  uint64_t largest = 0;
  int blocks = 0;
  const pc::McbWalk walked = pc::walk_mcbs(*m_, first, [&](const pc::Mcb& b) {
    const uint16_t owner = b.owner();
    const uint64_t bytes = uint64_t{b.size_paras()} * 16;
    std::string who;
    std::string what;
    if (owner == pc::mcb::kOwnerFree) {
      what = "free";
      free_bytes += bytes;
      largest = std::max(largest, bytes);
    } else {
      who = owner_name(owner);
      // A block that starts at its owner's PSP is the program itself, and the one that PSP names
      // as its environment is marked so; what else it owns is data.
      if (b.block() == owner) {
        what = "program";
      } else if (may_be_psp(owner) && b.block() == m_->read16(owner, pc::psp::kEnvironment)) {
        what = "environment";
      } else {
        what = "data";
      }
    }
    char segment[8];
    std::snprintf(segment, sizeof segment, "%04Xh", b.block());
    say(pad_right(segment, 7) + "  " + pad_left(grouped(bytes), 12) + "  " + pad_right(who, 8) + "  " + what);
    // False ends the walk, so a chain that loops back lists at most kMaxMemBlocks lines.
    return ++blocks < kMaxMemBlocks;
  });
  if (walked == pc::McbWalk::Broken) {
    say("Memory control blocks destroyed");
    status_ = 1;
    return;
  }
  say("");
  say(pad_left(grouped(free_bytes), 12) + " bytes free");
  say(pad_left(grouped(largest), 12) + " bytes in the largest free block");
}

// The program name of a PSP, from the control block of its own memory.
std::string Command::owner_name(uint16_t owner) {
  if (owner == pc::mcb::kOwnerDos) return "DOS";
  std::string name;
  // A control block lies one paragraph below its memory: for owner 1234h it is read at 1233h. Its
  // name counts only if the block owns itself; otherwise the segment is shown in hex.
  if (const pc::Mcb own(*m_, static_cast<uint16_t>(owner - 1)); may_be_psp(owner) && own.owner() == owner) {
    name = own.name();
    for (char& c : name) {
      if (c < 0x20 || c >= 0x7F) c = '?';
    }
  }
  if (!name.empty()) return name;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04Xh", owner);
  return buf;
}

}  // namespace qim::shell::detail
