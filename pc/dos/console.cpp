// The character functions 01h-0Ch and the CON device behind handles 0-2.
//
// Keys come from the BIOS (INT 16h), characters go out through the video BIOS teletype (INT 10h AH=0Eh),
// both through the vector table, so resident wrappers of those services see every call. While a function
// waits for a key it issues the DOS idle interrupt INT 28h before each look at the keyboard: that is the
// moment at which a resident program may use DOS functions above 0Ch although InDOS is set. The ticks
// of such a wait come inside DOS (InDOS set); a status call that finds no key (06h with DL=FFh, 0Bh)
// returns at once, and what its poll makes due comes after it has returned, in the caller's loop.
//
// Ctrl-C is an ordinary character here: no function checks for it, and INT 23h is never raised.
#include <algorithm>

#include "pc/bios/data.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/video.h"
#include "pc/dos/kernel.h"

namespace qim::pc {

namespace {
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kScanF6 = 0x40;
constexpr uint8_t kTextMode = kVideoModeText;
constexpr uint8_t kMonoTextMode = 0x07;
constexpr uint8_t kTeletypeColour = kTextAttribute;  // light grey in graphics modes
}  // namespace

void Dos::con_write(std::string_view text) {
  for (const char c : text) teletype(m_, static_cast<uint8_t>(c), kTeletypeColour);
  // The video BIOS hands text-mode output to the host itself; in graphics modes only DOS knows that
  // these bytes were text.
  const uint8_t mode = m_.read8(bda::kSegment, bda::kVideoMode);
  if (mode != kTextMode && mode != kMonoTextMode && m_.host() != nullptr) m_.host()->on_text(text);
}

// DOS reads the keyboard as programs do (pc/bios/keyboard.h): the enhanced functions where the BIOS
// reports an enhanced keyboard, so that F11, F12 and the other keys only they report reach a program that
// reads keys through DOS, and the line editor can ignore them like any other key without a character.
uint16_t Dos::wait_key() {
  while (true) {
    Regs idle;
    m_.int86(0x28, idle);
    if (test_key(m_)) break;
  }
  return take_key(m_);
}

bool Dos::key_waiting() {
  if (pending_scan_) return true;
  return test_key(m_).has_value();
}

uint8_t Dos::read_char() {
  // A key without a character comes as two reads: 0, then its scan code.
  if (pending_scan_) {
    const uint8_t scan = *pending_scan_;
    pending_scan_.reset();
    return scan;
  }
  const uint16_t key = wait_key();
  const uint8_t c = static_cast<uint8_t>(key);
  if (c == 0) pending_scan_ = static_cast<uint8_t>(key >> 8);
  return c;
}

std::string Dos::read_line(size_t max_chars) {
  std::string line;
  while (true) {
    uint8_t c = read_char();
    if (c == 0) {
      // Of the function keys this line editor knows F6 alone: it types the end-of-file mark.
      if (read_char() != kScanF6) continue;
      c = kCtrlZ;
    }
    if (c == kCr) return line;
    if (c == kBackspace) {
      if (!line.empty()) {
        con_write(line.back() == static_cast<char>(kCtrlZ) ? "\b\b  \b\b" : "\b \b");
        line.pop_back();
      }
      continue;
    }
    if (line.size() >= max_chars) {
      con_write("\a");
      continue;
    }
    line.push_back(static_cast<char>(c));
    // The end-of-file mark shows as ^Z, as DOS echoes it.
    con_write(c == kCtrlZ ? std::string_view("^Z") : std::string_view(&line.back(), 1));
  }
}

size_t Dos::con_read(std::span<uint8_t> out) {
  if (out.size() < 2) return 0;
  std::string line = read_line(out.size() - 2);
  con_write("\r\n");
  line += "\r\n";
  std::copy(line.begin(), line.end(), out.begin());
  return line.size();
}

void Dos::flush_keyboard() {
  // Straight in the BIOS buffer: asking INT 16h until it is empty would let an idle host type more.
  pending_scan_.reset();
  m_.write16(bda::kSegment, bda::kKeyboardHead, m_.read16(bda::kSegment, bda::kKeyboardTail));
}

void Dos::char_function(Regs& r) {
  switch (r.ah()) {
    case 0x01: {
      const uint8_t c = read_char();
      if (c != 0) con_write(std::string_view(reinterpret_cast<const char*>(&c), 1));
      r.set_al(c);
      break;
    }
    case 0x02: {
      const uint8_t c = r.dl();
      con_write(std::string_view(reinterpret_cast<const char*>(&c), 1));
      r.set_al(c);
      break;
    }
    case 0x03:
      r.set_al(0);
      break;  // no serial port: AUX gives nothing
    case 0x04:
    case 0x05:
      break;  // AUX and PRN swallow their output
    case 0x06:
      if (r.dl() != 0xFF) {
        const uint8_t c = r.dl();
        con_write(std::string_view(reinterpret_cast<const char*>(&c), 1));
        r.set_al(c);
      } else if (Machine::PollBoundary poll(m_); !key_waiting()) {
        r.set_al(0);
        r.set_zero(true);
      } else {
        r.set_al(read_char());
        r.set_zero(false);
      }
      break;
    case 0x07:
    case 0x08:
      r.set_al(read_char());
      break;
    case 0x09: {
      std::string text;
      for (uint16_t off = r.dx;; ++off) {
        const uint8_t c = m_.read8(r.ds, off);
        if (c == '$' || text.size() == 0xFFFF) break;
        text.push_back(static_cast<char>(c));
      }
      con_write(text);
      r.set_al('$');
      break;
    }
    case 0x0A: {
      const uint8_t max = m_.read8(r.ds, r.dx);
      if (max == 0) break;
      const std::string line = read_line(max - 1u);
      con_write("\r");
      m_.write8(r.ds, static_cast<uint16_t>(r.dx + 1), static_cast<uint8_t>(line.size()));
      m_.write_block(r.ds, static_cast<uint16_t>(r.dx + 2),
                     std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
      m_.write8(r.ds, static_cast<uint16_t>(r.dx + 2 + line.size()), kCr);
      break;
    }
    case 0x0B: {
      // A status call that finds nothing returns at once: what comes next comes in the caller's loop.
      Machine::PollBoundary poll(m_);
      r.set_al(key_waiting() ? 0xFF : 0x00);
      break;
    }
    case 0x0C: {
      flush_keyboard();
      const uint8_t then = r.al();
      if (then == 0x01 || then == 0x06 || then == 0x07 || then == 0x08 || then == 0x0A) {
        r.set_ah(then);
        char_function(r);
        r.set_ah(0x0C);
      } else {
        r.set_al(0);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace qim::pc
