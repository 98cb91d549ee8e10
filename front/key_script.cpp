#include "front/key_script.h"

#include <cctype>
#include <cstdio>

namespace qim::front {

using pc::Key;
using pc::key_by_name;
using pc::key_for_char;
using pc::key_for_letter;
using pc::KeyItem;
using pc::Modifiers;

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

constexpr uint64_t kMaxWaitNs = uint64_t{7} * 24 * 3600 * 1'000'000'000;

// Seconds as written ("2", "0.5", ".25") to nanoseconds, exactly; nullopt for anything else.
std::optional<uint64_t> parse_seconds(std::string_view text) {
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  // Ten digits of seconds keep the product below 2^64 ns; a tenth fraction digit is finer than 1 ns.
  if (whole.size() > 10 || fraction.size() > 9) return std::nullopt;
  uint64_t seconds = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + static_cast<uint64_t>(c - '0');
  }
  uint64_t ns = 0;
  uint64_t scale = 100'000'000;
  for (char c : fraction) {
    if (c < '0' || c > '9') return std::nullopt;
    ns += static_cast<uint64_t>(c - '0') * scale;
    scale /= 10;
  }
  return seconds * 1'000'000'000 + ns;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string.
std::string quoted(std::string_view s) {
  // Appending, not prepending to a temporary: GCC 12 warns (-Wrestrict) on "..." + std::string(...).
  std::string q = "\"";
  q.append(s).append("\"");
  return q;
}

// One token: the text between its braces. A bad token leaves `error` set, without the offset.
std::optional<ScriptItem> parse_token(std::string_view body, std::string& error) {
  const std::string token = std::string("{").append(body).append("}");
  auto fail = [&error](std::string message) -> std::optional<ScriptItem> {
    error = std::move(message);
    return std::nullopt;
  };
  if (body.empty()) return fail("empty braces " + quoted(token));
  if (starts_with_ignoring_case(body, "wait:")) {
    const std::string_view number = body.substr(5);
    const std::optional<uint64_t> ns = parse_seconds(number);
    if (!ns) return fail("bad number of seconds " + quoted(number) + " in " + token);
    // A week of emulated time is longer than any scripted run needs; more is a typing slip, and a
    // bound keeps every later time sum far from overflow.
    if (*ns > kMaxWaitNs) return fail("a wait is at most a week (604800 seconds) in " + token);
    return std::optional<ScriptItem>(std::in_place, WaitItem{*ns});
  }
  if (starts_with_ignoring_case(body, "snap:")) {
    const std::string_view path = body.substr(5);
    if (path.empty()) return fail("missing file name in " + token);
    return std::optional<ScriptItem>(std::in_place, SnapItem{std::string(path)});
  }
  Modifiers mods;
  std::string_view rest = body;
  for (;;) {
    bool* flag = nullptr;
    size_t length = 0;
    if (starts_with_ignoring_case(rest, "ctrl+")) {
      flag = &mods.ctrl;
      length = 5;
    } else if (starts_with_ignoring_case(rest, "shift+")) {
      flag = &mods.shift;
      length = 6;
    } else if (starts_with_ignoring_case(rest, "alt+")) {
      flag = &mods.alt;
      length = 4;
    }
    // "ctrl+" alone would leave no key; keep it whole so that it is reported as the unknown key it is.
    if (flag == nullptr || rest.size() == length) break;
    if (*flag) return fail("repeated modifier " + quoted(rest.substr(0, length)) + " in " + token);
    *flag = true;
    rest.remove_prefix(length);
  }
  if (rest.size() == 1) {
    const char c = rest[0];
    if (std::optional<Key> letter = key_for_letter(c))
      return std::optional<ScriptItem>(std::in_place, KeyItem{*letter, mods});
    if (std::optional<KeyItem> item = key_for_char(c)) {
      item->mods.ctrl |= mods.ctrl;
      item->mods.shift |= mods.shift;
      item->mods.alt |= mods.alt;
      return std::optional<ScriptItem>(std::in_place, *item);
    }
  }
  if (std::optional<Key> named = key_by_name(rest))
    return std::optional<ScriptItem>(std::in_place, KeyItem{*named, mods});
  return fail("unknown key " + quoted(rest) + " in " + token);
}

}  // namespace

KeyScript parse_key_script(std::string_view text) {
  KeyScript script;
  auto fail = [&script](std::string message, size_t offset) {
    script.items.clear();
    script.error = std::move(message) + " at offset " + std::to_string(offset);
    script.error_offset = offset;
    return script;
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '{') {
      if (i + 1 < text.size() && text[i + 1] == '{') {
        script.items.emplace_back(*key_for_char('{'));
        i += 2;
        continue;
      }
      const size_t close = text.find('}', i + 1);
      if (close == std::string_view::npos) return fail("unterminated " + quoted(text.substr(i, 12)), i);
      std::string error;
      std::optional<ScriptItem> token = parse_token(text.substr(i + 1, close - i - 1), error);
      if (!token) return fail(std::move(error), i);
      script.items.push_back(std::move(*token));
      i = close + 1;
      continue;
    }
    const std::optional<KeyItem> item = key_for_char(c);
    if (!item) {
      char code[8];
      std::snprintf(code, sizeof code, "%02Xh", static_cast<unsigned char>(c));
      return fail(std::string("character ") + code + " cannot be typed", i);
    }
    script.items.emplace_back(*item);
    ++i;
  }
  return script;
}

}  // namespace qim::front
