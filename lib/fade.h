// The arithmetic of every palette fade of the suite: the loader's fade-out and fade-in and the demo's
// fades to the background colour and to black.
//
// A fade from s to t in 64 steps keeps a running level per component, starting at s, and moves it by
// (t - s) / 64 each step, the difference taken as a whole number first; the value written is the largest
// whole number not above the level. Every level is then a multiple of 1/64 below 64, which single
// precision holds exactly, so step k writes floor(s + k (t - s) / 64) and step 64 writes t.
#pragma once

#include <cmath>
#include <cstdint>

namespace qim::lib {

inline constexpr int kFadeSteps = 64;

// The change of one component per step of a fade from `from` to `to`.
inline float fade_step_size(int from, int to) {
  return static_cast<float>(to - from) / static_cast<float>(kFadeSteps);
}

// One step: the level moves by `step` and the byte for the DAC is its floor.
inline uint8_t fade_advance(float& level, float step) {
  level += step;
  return static_cast<uint8_t>(std::floor(level));
}

// The byte that step k (0 to 64) of a fade from s to t writes, in whole numbers: what the single-precision
// steps above must give.
constexpr uint8_t fade_value(int s, int t, int k) {
  const int scaled = kFadeSteps * s + k * (t - s);
  // Division rounding down, also for negative differences.
  const int q = scaled >= 0 ? scaled / kFadeSteps : -((-scaled + kFadeSteps - 1) / kFadeSteps);
  return static_cast<uint8_t>(q);
}

}  // namespace qim::lib
