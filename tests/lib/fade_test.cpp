#include "lib/fade.h"

#include <gtest/gtest.h>

namespace qim::lib {
namespace {

// Single-precision steps give exactly the whole-number values, for every pair of 6-bit values and every
// step, in both directions of travel: what makes a fade end exactly on its target.
TEST(FadeTest, SinglePrecisionStepsGiveTheWholeNumberValuesForEveryPair) {
  for (int s = 0; s < 64; ++s) {
    for (int t = 0; t < 64; ++t) {
      float level = static_cast<float>(s);
      const float step = fade_step_size(s, t);
      for (int k = 1; k <= kFadeSteps; ++k) {
        const uint8_t got = fade_advance(level, step);
        ASSERT_EQ(got, fade_value(s, t, k)) << "from " << s << " to " << t << " at step " << k;
      }
      ASSERT_EQ(fade_value(s, t, kFadeSteps), t);
    }
  }
}

TEST(FadeTest, EdgeValuesOfFadesDownAndUp) {
  struct Case {
    int s, t, k, want;
  };
  const Case cases[] = {
      {63, 0, 1, 62},  {63, 0, 32, 31}, {63, 0, 63, 0},   {63, 0, 64, 0},  // down to black
      {10, 40, 1, 10}, {10, 40, 3, 11}, {10, 40, 64, 40},                  // climbing to a background
      {0, 63, 1, 0},   {0, 63, 63, 62},                                    // fading in from black
  };
  for (const Case& c : cases)
    EXPECT_EQ(fade_value(c.s, c.t, c.k), c.want) << c.s << "->" << c.t << " step " << c.k;
}

}  // namespace
}  // namespace qim::lib
