#include "pc/hw/pic.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace qim::pc {
namespace {

// Puts the lines of `in_service` in service (lowest priority first, so that each is the one served),
// then raises `requests` and sets the mask.
void load(Pic& pic, uint8_t requests, uint8_t in_service, uint8_t mask) {
  for (int line = Pic::kLines - 1; line >= 0; --line) {
    if (!(in_service & (1u << line))) continue;
    pic.raise(line);
    ASSERT_EQ(pic.acknowledge(), Pic::kVectorBase + line);
  }
  for (int line = 0; line < Pic::kLines; ++line) {
    if (requests & (1u << line)) pic.raise(line);
  }
  pic.set_mask(mask);
}

TEST(InterruptController, NextRequestFollowsPriorityLevelsInServiceAndTheMask) {
  const struct {
    uint8_t requests;
    uint8_t in_service;
    uint8_t mask;
    std::optional<int> next;
    const char* why;
  } kCases[] = {
      {0x00, 0x00, 0x00, std::nullopt, "nothing requested"},
      {0x0A, 0x00, 0x00, 1, "IRQ 1 before IRQ 3: the lower line has the higher priority"},
      {0x02, 0x02, 0x00, std::nullopt, "a line in service holds its own next request"},
      {0x08, 0x02, 0x00, std::nullopt, "and every line below it"},
      {0x01, 0x02, 0x00, 0, "a higher line comes through while a lower one is in service"},
      {0x03, 0x00, 0x01, 1, "a masked line waits and the next one is served"},
      {0x01, 0x00, 0x01, std::nullopt, "a masked line alone is not served"},
  };
  for (const auto& c : kCases) {
    Pic pic([] {});
    load(pic, c.requests, c.in_service, c.mask);
    EXPECT_EQ(pic.next_request(), c.next) << c.why;
    EXPECT_EQ(pic.in_service(), c.in_service) << c.why;
  }
}

// Each end of interrupt is heard by the subscribers of the line it took out of service, and only by them,
// with the registers already showing the line free.
TEST(InterruptController, EndOfInterruptIsHeardOnTheLineItEnded) {
  std::vector<std::pair<int, uint8_t>> heard;  // line, in-service register at the time
  Pic pic([] {});
  for (int line = 0; line < Pic::kLines; ++line) {
    pic.on_end_of_interrupt(line, [&, line] { heard.emplace_back(line, pic.in_service()); });
  }
  load(pic, 0x00, 0x03, 0x00);  // IRQ 0 nested inside IRQ 1

  pic.command(0x0B);  // not an end of interrupt: ignored
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(pic.in_service(), 0x03);

  pic.command(Pic::kNonSpecificEoi);
  pic.command(Pic::kNonSpecificEoi);
  pic.command(Pic::kNonSpecificEoi);  // nothing left in service: no one hears it
  const std::vector<std::pair<int, uint8_t>> expected{{0, 0x02}, {1, 0x00}};
  EXPECT_EQ(heard, expected) << "the highest level first, each heard once, on its own line";
}

}  // namespace
}  // namespace qim::pc
