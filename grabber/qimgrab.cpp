// QIMGRAB: the installation (the main program) and the pop-up routine, the screen capture.
//
// The capture writes the QIM layout with the saver's encoding (marker-valued plane words written with
// bit 1 flipped, as every encoder of the suite does), from the three DOS blocks reserved at installation.
// Unlike a plain save it notices when the file cannot be created or opened or a write comes up short: it
// then removes the file it created and sounds kFailedTones instead of the 440 Hz of a good capture, so no
// corrupt picture is left behind looking like a good one.
#include "grabber/qimgrab.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "grabber/kernel.h"
#include "lib/codec/qim_codec.h"
#include "lib/helpers.h"
#include "lib/qim_image_planes.h"
#include "pc/bios/data.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/video.h"
#include "pc/dos/calls.h"
#include "pc/dos/kernel.h"
#include "pc/hw/pit.h"

namespace qim::grabber {

namespace {

using pc::FarPtr;
using pc::Regs;

constexpr uint8_t kTimer2SquareWave = 0xB6;
constexpr uint8_t kSpeakerBits = pc::Pit::kPortBGate2 | pc::Pit::kPortBSpeakerData;
constexpr uint32_t kToneClock = 1190000;
// Files of every kind, no directories.
constexpr uint8_t kFindMask = pc::kAttrReadOnly | pc::kAttrHidden | pc::kAttrSystem | pc::kAttrArchive;
constexpr int kKeyReads = 10;
constexpr int16_t kCtrlEnd = -0x75;
constexpr int16_t kLastNumber = 32767;

constexpr uint16_t kPaletteBufferBytes = 25 * 2;
constexpr uint16_t kPlaneBufferBytes = codec::kPlaneBytes;
constexpr uint16_t kCodeBufferBytes = codec::kMaxPlaneCodeWords * 2;

constexpr const char* kBanner[] = {
    "QIMGRAB 1.0   --   HotKey is \xAF\xAF CTRL/ENTER \xAE\xAE",
    "Screen grabber of the QIM suite, written by the QIM suite developers; free software.",
    "",
    "When viewing a VGA 640x480 image hit CTRL/ENTER to save as QIMxx.QIM",
    "",
};

class QimGrab final : public pc::HostProgram {
 public:
  void main(pc::Process& p) override {
    m_ = &p.machine();
    data_ = p.data_segment();
    kernel_ = std::make_unique<Kernel>(p);
    helpers_ = std::make_unique<lib::Helpers>(*m_, FarPtr{data_, data::kNameBuffer},
                                              FarPtr{data_, data::kFeofBuffer});
    kernel_->init();
    // The block is cut to the end of the stack; EXEC gave no more than that, so this keeps it as it is.
    pc::resize_memory(*m_, p.psp_segment(), static_cast<uint16_t>(pc::psp::kParas + kImageParas));

    m_->write_block(data_, data::kIdText,
                    std::span(reinterpret_cast<const uint8_t*>(kIdText.data()), kIdText.size()));
    const uint16_t hotkey = kHotkey;
    for (const char* line : kBanner) print_line(line);

    const uint16_t sizes[] = {kPaletteBufferBytes, kPlaneBufferBytes, kCodeBufferBytes};
    const uint16_t slots[] = {data::kPaletteBufferSeg, data::kPlaneBufferSeg, data::kCodeBufferSeg};
    for (int i = 0; i < 3; ++i) {
      const uint16_t paras = static_cast<uint16_t>((uint32_t{sizes[i]} + 15) / 16);
      const pc::DosResult<uint16_t> block = pc::allocate_memory(*m_, paras);
      if (!block.ok()) {
        // Nothing is hooked yet; ending frees whatever was reserved, and no copy stays that could not
        // write a capture.
        print_line("QIMGRAB not installed: not enough memory for its capture buffers.");
        pc::end_program(*m_, kExitNoMemory);
      }
      m_->fill(block.value, 0, 0, uint32_t{paras} * 16);
      m_->write16(data_, slots[i], block.value);
    }
    m_->write16(data_, data::kGrabNumber, 0);

    if (kernel_->INSTALLCHECK() != 0) {
      print_line("Already Installed!");
      pc::end_program(*m_, m_->read8(data_, data::kExitCode));
    }
    kernel_->HOTKEYSETUP(hotkey, [this] { capture(); });
    kernel_->GORESIDENT();
  }

 private:
  void print_line(std::string text) {
    text += "\r\n";
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(text.size(), data::kPrintBufferBytes));
    m_->write_block(data_, data::kPrintBuffer, std::span(reinterpret_cast<const uint8_t*>(text.data()), n));
    pc::write_file(*m_, 1, {data_, data::kPrintBuffer}, n);
  }

  // ---- the pop-up routine ------------------------------------------------------------------------------

  void capture() {
    const Regs at_entry = m_->cpu();
    bool file_open = false;
    int16_t handle = -1;
    const std::vector<uint16_t> typed_ahead = take_typed_ahead();
    try {
      const bool saved = write_capture(handle, file_open);
      if (saved) {
        tone(kSavedTone);
      } else {
        for (const Beep& t : kFailedTones) tone(t);
      }
      bool removal = false;
      for (int i = 0; i < kKeyReads && !removal; ++i) removal = read_key() == kCtrlEnd;
      if (removal) {
        if (kernel_->UNINSTALL(0) != 0) {
          for (const Beep& t : kRemovedTones) tone(t);
        } else {
          tone(kStaysTone);
        }
      }
    } catch (const PopupEnd&) {
      // The routine was ended as a program ends: leave no half-written picture, say so, and go back to
      // the interrupted program. The calls it left never returned their registers; the routine's own
      // come back first, as a runtime's error handler resets its stack.
      m_->cpu() = at_entry;
      m_->sti();
      if (file_open) {
        helpers_->FCLOSE(handle);
        remove_file();
      }
      for (const Beep& t : kFailedTones) tone(t);
    }
    give_back(typed_ahead);
    kernel_->POPDOWN();
  }

  // Keys that were waiting for the interrupted program before the pop-up began are its, not the
  // capture's: the ten key reads would take them. They are kept aside and stored back, in order, before
  // POPDOWN; only keys typed while the capture runs are consumed.
  std::vector<uint16_t> take_typed_ahead() {
    std::vector<uint16_t> keys;
    while (m_->read16(pc::bda::kSegment, pc::bda::kKeyboardHead) !=
           m_->read16(pc::bda::kSegment, pc::bda::kKeyboardTail)) {
      Regs take{.ax = 0x1000};
      m_->int86(0x16, take);
      keys.push_back(take.ax);
    }
    return keys;
  }
  void give_back(const std::vector<uint16_t>& keys) {
    for (const uint16_t key : keys) {
      Regs store{.ax = 0x0500, .cx = key};
      m_->int86(0x16, store);
    }
  }

  // Writes the screen to the next free name. False when no file could be written whole; the file the
  // capture created is then gone again.
  bool write_capture(int16_t& handle, bool& file_open) {
    if (!choose_name()) return false;
    const std::string name = m_->read_asciiz(data_, data::kFileName);
    helpers_->FCREATE(name);
    helpers_->FOPEN(name, handle);
    if (handle == -1) {
      remove_file();
      return false;
    }
    file_open = true;
    const uint16_t palette = m_->read16(data_, data::kPaletteBufferSeg);
    const uint16_t plane_buffer = m_->read16(data_, data::kPlaneBufferSeg);
    const uint16_t code_buffer = m_->read16(data_, data::kCodeBufferSeg);

    pc::read_dac_block(*m_, 0, 16, {palette, 0});
    bool whole = put(handle, palette, codec::kPaletteBytes);
    for (int p = 0; p < 4 && whole; ++p) {
      const size_t bytes = planes_.encode(*m_, *helpers_, p, plane_buffer, code_buffer);
      whole = put(handle, code_buffer, bytes);
    }
    helpers_->FCLOSE(handle);
    file_open = false;
    if (!whole) remove_file();
    return whole;
  }

  bool put(int16_t handle, uint16_t seg, size_t bytes) {
    const int16_t count = static_cast<int16_t>(bytes);
    return static_cast<uint16_t>(helpers_->FPUT(handle, seg, 0, count)) == static_cast<uint16_t>(bytes);
  }

  // The first free number after the last one tried. After 32767 the probe goes on from 1, and once
  // every number has been tried in vain there is no name: the capture fails rather than form a name
  // DOS cannot hold.
  bool choose_name() {
    for (int32_t tried = 0; tried < kLastNumber; ++tried) {
      int16_t n = static_cast<int16_t>(m_->read16(data_, data::kGrabNumber));
      n = n >= kLastNumber || n < 0 ? int16_t{1} : static_cast<int16_t>(n + 1);
      m_->write16(data_, data::kGrabNumber, static_cast<uint16_t>(n));
      char name[16];
      const int len = std::snprintf(name, sizeof name, "QIM%d.qim", n);
      m_->write_block(data_, data::kFileName,
                      std::span(reinterpret_cast<const uint8_t*>(name), static_cast<size_t>(len) + 1));
      if (!file_exists()) return true;
    }
    return false;
  }

  bool file_exists() {
    pc::set_dta(*m_, {data_, data::kProbeDta});
    return pc::find_first(*m_, {data_, data::kFileName}, kFindMask) == pc::DosError::None;
  }

  // The probe found the name free, so a file of that name now is the one this capture created.
  void remove_file() { pc::delete_file(*m_, {data_, data::kFileName}); }

  void tone(Beep t) {
    const uint16_t divisor = static_cast<uint16_t>(kToneClock / static_cast<uint32_t>(t.hz));
    m_->out8(pc::Pit::kControlPort, kTimer2SquareWave);
    m_->out8(pc::Pit::kChannel2Port, static_cast<uint8_t>(divisor));
    m_->out8(pc::Pit::kChannel2Port, static_cast<uint8_t>(divisor >> 8));
    m_->out8(pc::Pit::kPortB, static_cast<uint8_t>(m_->in8(pc::Pit::kPortB) | kSpeakerBits));
    const int16_t ticks = static_cast<int16_t>(t.ticks);
    helpers_->TICKWAIT(ticks);
    m_->out8(pc::Pit::kPortB, static_cast<uint8_t>(m_->in8(pc::Pit::kPortB) & ~kSpeakerBits));
  }

  // 0 when no key waits; else the character, or minus the scan code of a key without one. CTRL/END on the
  // grey keys reads as on the keypad (-75h).
  int16_t read_key() {
    if (!pc::test_key(*m_)) return 0;
    const uint16_t key = pc::take_key(*m_);
    const auto character = static_cast<uint8_t>(key);
    return character != 0 ? int16_t{character} : static_cast<int16_t>(-(key >> 8));
  }

  pc::Machine* m_{nullptr};
  uint16_t data_{0};
  std::unique_ptr<Kernel> kernel_;
  std::unique_ptr<lib::Helpers> helpers_;
  // The encoder's host copies, made once: the pop-up runs on a small stack of its own.
  lib::ScreenPlaneEncoder planes_;
};

}  // namespace

void register_qimgrab(pc::ProgramRegistry& programs) {
  programs.add("QIMGRAB", kImageParas, [] { return std::make_unique<QimGrab>(); });
}

}  // namespace qim::grabber
