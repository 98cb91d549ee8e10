#include "demo/qimdemo.h"

#include <array>
#include <cmath>
#include <string>

#include "lib/fade.h"
#include "lib/helpers.h"
#include "lib/program_data.h"
#include "lib/qim_image.h"
#include "pc/bios/video.h"
#include "pc/dos/calls.h"
#include "pc/dos/kernel.h"
#include "runtime/console.h"

namespace qim::demo {

namespace {

// The program's own data, after the buffers every picture program has (lib/program_data.h): the palette
// effects' tables and the sprite frames.
constexpr uint16_t kCycleTable =
    lib::ProgramData::kOwn;  // CycleColors: 73 words, three palette tables and a spare word
constexpr uint16_t kCycleTableBytes = 2 * 73;
constexpr uint16_t kFadeTarget = 0x0500;  // the fades: target (and output) table, 25 words
constexpr uint16_t kFadeStart = 0x0540;   // the fades: start table, 25 words
constexpr uint16_t kFadeTableBytes = 2 * 25;
static_assert(kCycleTable + kCycleTableBytes <= kFadeTarget);
static_assert(kFadeStart + kFadeTableBytes <= kSpriteFrameOffset);
static_assert(kSpriteFrameOffset + kSpriteFrames * kSpriteFrameBytes <= 0x8000, "the stack lies above");

constexpr uint16_t kPaletteBytes = 48;
constexpr uint8_t kCycledColourZero = 0x99;  // the DAC keeps the low six bits: 25
constexpr float kSecondsPerDay = 86400.0f;

// The first picture's lower edge: frame k is the rectangle (72 + 50k, 420)-(112 + 50k, 478).
constexpr int kFrameLeft = 72;
constexpr int kFrameSpacing = 50;
constexpr int kFrameTop = 420;

// One stage of a run of the animation: up to two puts, each a frame raised by d pixels, then a wait.
struct Put {
  int frame{-1};  // -1: no put
  int d{0};
};
struct Stage {
  Put first;
  Put second;
  int16_t ticks{1};
};
constexpr std::array<Stage, 10> kStages = {{
    {{0, 0}, {1, 0}, 1},
    {{2, 0}, {3, 1}, 1},
    {{4, 3}, {5, 3}, 1},
    {{6, 3}, {7, 4}, 1},
    {{8, 5}, {9, 6}, 2},
    {{8, 6}, {-1, 0}, 1},
    {{7, 5}, {6, 5}, 1},
    {{5, 4}, {4, 4}, 1},
    {{3, 3}, {2, 2}, 1},
    {{1, 1}, {0, 0}, 1},
}};

constexpr int kLeftColumn = 72;
constexpr int kRightColumn = 512;
constexpr int kStageY = 276;

struct Step {
  const char* picture;
  int16_t palette_flag;
  enum class After { WaitKey, CycleColors, Animate, WaitKeyThenFades } after;
};
constexpr std::array<Step, 7> kSteps = {{
    {"qimdemo2", 2, Step::After::WaitKey},
    {"qimdemo8", 3, Step::After::CycleColors},
    {"qimdemo3", 4, Step::After::WaitKey},
    {"qimdemo4", 4, Step::After::WaitKey},
    {"qimdemo5", 2, Step::After::WaitKey},
    {"qimdemo7", 4, Step::After::Animate},
    {"qimdemo6", 3, Step::After::WaitKeyThenFades},
}};

class QimDemo final : public pc::HostProgram {
 public:
  void main(pc::Process& p) override {
    pc::Machine& m = p.machine();
    runtime::Console con(p, lib::ProgramData::kConsole);
    lib::ProgramLibrary library(p, lib::FgetVersion::Other, lib::PlaneCopy::Farmove);
    Show show{m, p.data_segment(), con, library.helpers, library.images, {}, 0};
    show.run();
  }

 private:
  struct Show {
    pc::Machine& m;
    uint16_t seg;
    runtime::Console& con;
    lib::Helpers& helpers;
    lib::ImageLibrary& images;
    std::string picture_name;
    int16_t PaletteFlag{0};

    void run() {
      con.screen(runtime::ScreenMode::Graphics);
      picture_name = "qimdemo1";
      PaletteFlag = 1;
      images.QIMLOAD(picture_name, PaletteFlag);
      for (int k = 0; k < kSpriteFrames; ++k) {
        const int x = kFrameLeft + kFrameSpacing * k;
        con.get_rect(x, kFrameTop, x + kSpriteWidth - 1, kFrameTop + kSpriteHeight - 1, sprite_frame(k),
                     kSpriteFrameBytes);
      }
      con.cls();

      for (const Step& step : kSteps) {
        picture_name = step.picture;
        PaletteFlag = step.palette_flag;
        switch (step.after) {
          case Step::After::WaitKey:
            ShowAndWait();
            break;
          case Step::After::CycleColors:
            images.QIMLOAD(picture_name, PaletteFlag);
            CycleColors(6, 14, 5);
            break;
          case Step::After::Animate:
            images.QIMLOAD(picture_name, PaletteFlag);
            animate_until_key();
            break;
          case Step::After::WaitKeyThenFades:
            ShowAndWait();
            FadeToBackground();
            FadeToBlack();
            break;
        }
      }

      con.cls();
      con.palette_reset();
      con.screen(runtime::ScreenMode::Text);
    }

    pc::FarPtr sprite_frame(int k) const {
      return {seg, static_cast<uint16_t>(kSpriteFrameOffset + k * kSpriteFrameBytes)};
    }

    // Asks the keyboard over and over until a key waits, and takes it: any key counts.
    void wait_key() {
      while (con.inkey().empty()) {
      }
    }

    void ShowAndWait() {
      images.QIMLOAD(picture_name, PaletteFlag);
      wait_key();
    }

    // The runs alternate between the two columns, starting on the left; a key is looked for only
    // between runs, so the last run always ends with frame 0 at rest.
    void animate_until_key() {
      const int16_t y = kStageY;
      int16_t side = -1;
      for (;;) {
        const int16_t x = side == -1 ? kLeftColumn : kRightColumn;
        AnimateFrames(x, y);
        side = static_cast<int16_t>(-side);
        if (!con.inkey().empty()) break;
      }
    }

    void AnimateFrames(const int16_t& x, const int16_t& y) {
      for (const Stage& stage : kStages) {
        for (const Put& put : {stage.first, stage.second}) {
          if (put.frame >= 0) con.put_rect(x, y - put.d, sprite_frame(put.frame));
        }
        helpers.TICKWAIT(stage.ticks);
      }
    }

    // ---- palette effects ------------------------------------------------------------------------------

    void CycleColors(const int16_t& first, const int16_t& last, const int16_t& delay) {
      const int count = last - first + 1;
      m.fill(seg, kCycleTable, 0, kCycleTableBytes);
      for (int c = 0; c < 3; ++c) {
        const auto copy = static_cast<uint16_t>(kCycleTable + kPaletteBytes * c);
        read_dac(0, 16, copy);
        m.write8(seg, copy, kCycledColourZero);
        m.write8(seg, static_cast<uint16_t>(copy + 1), kCycledColourZero);
      }
      const float seconds = static_cast<float>(delay) / 1000.0f;
      for (int j = first;; j = j == first + 15 ? first : j + 1) {
        if (!con.inkey().empty()) break;
        set_dac(first, count, static_cast<uint16_t>(kCycleTable + 3 * j));
        wait_seconds(seconds);
      }
      m.write8(seg, kCycleTable, 0);
      m.write8(seg, kCycleTable + 1, 0);
      set_dac(0, 16, kCycleTable);
    }

    // Waits until the time of day has moved on by `seconds` from now, in single precision as the time of
    // day comes. The time of day starts again from 0 at midnight: once it has gone back, the wait counts
    // on from 86400, so a wait across midnight lasts as long as any other.
    void wait_seconds(float seconds) {
      const float t = time_of_day();
      const float target = t + seconds;
      bool past_midnight = false;
      for (;;) {
        const float now = time_of_day();
        if (now < t) past_midnight = true;
        if ((past_midnight ? now + kSecondsPerDay : now) >= target) return;
      }
    }

    void FadeToBackground() {
      m.fill(seg, kFadeTarget, 0, kFadeTableBytes);
      m.fill(seg, kFadeStart, 0, kFadeTableBytes);
      read_dac(0, 1, kFadeTarget);
      std::array<uint8_t, 3> background{};
      m.read_block(seg, kFadeTarget, background);
      for (uint16_t e = 1; e < 16; ++e)
        m.write_block(seg, static_cast<uint16_t>(kFadeTarget + 3 * e), background);
      read_dac(0, 16, kFadeStart);
      fade();
    }

    void FadeToBlack() {
      m.fill(seg, kFadeTarget, 0, kFadeTableBytes);
      m.fill(seg, kFadeStart, 0, kFadeTableBytes);
      read_dac(0, 16, kFadeStart);
      fade();
    }

    // From the start table to the target table in 64 steps, each sent to the DAC with one block call;
    // the target table takes each step's bytes (lib/fade.h).
    void fade() {
      std::array<uint8_t, kPaletteBytes> start{};
      std::array<uint8_t, kPaletteBytes> target{};
      m.read_block(seg, kFadeStart, start);
      m.read_block(seg, kFadeTarget, target);
      std::array<float, kPaletteBytes> current{};
      std::array<float, kPaletteBytes> step{};
      for (size_t i = 0; i < kPaletteBytes; ++i) {
        current[i] = static_cast<float>(start[i]);
        step[i] = lib::fade_step_size(start[i], target[i]);
      }
      for (int s = 0; s < lib::kFadeSteps; ++s) {
        for (size_t i = 0; i < kPaletteBytes; ++i) target[i] = lib::fade_advance(current[i], step[i]);
        m.write_block(seg, kFadeTarget, target);
        set_dac(0, 16, kFadeTarget);
      }
    }

    // ---- machine services -----------------------------------------------------------------------------

    void read_dac(int first, int count, uint16_t offset) {
      pc::read_dac_block(m, static_cast<uint16_t>(first), static_cast<uint16_t>(count), {seg, offset});
    }

    void set_dac(int first, int count, uint16_t offset) {
      pc::set_dac_block(m, static_cast<uint16_t>(first), static_cast<uint16_t>(count), {seg, offset});
    }

    // Seconds since midnight from DOS, in single precision.
    float time_of_day() {
      const pc::TimeOfDay t = pc::time_of_day(m);
      return static_cast<float>(t.hour) * 3600.0f + static_cast<float>(t.minute) * 60.0f +
             static_cast<float>(t.second) + static_cast<float>(t.hundredths) / 100.0f;
    }
  };
};

}  // namespace

void register_qimdemo(pc::ProgramRegistry& programs) {
  programs.add("QIMDEMO", lib::ProgramData::kImageParas, [] { return std::make_unique<QimDemo>(); });
}

}  // namespace qim::demo
