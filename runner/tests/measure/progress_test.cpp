// The progress bar's line at each width: within it, giving way in the
// stated order (the benchmark, the time left, then the bar), the counts
// always whole.
#include "runner/measure/progress.hpp"

#include <gtest/gtest.h>

namespace ixo::bench {
namespace {

std::size_t columns(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(ProgressTest, TheLineGivesWayInItsOrder) {
  const std::string bar = "[###############...............] ";
  const struct {
    std::size_t width;
    std::string line;
  } kCases[] = {
      {0, bar + "9/18 runs · quicksort/20000 · 12 s left "},
      {80, bar + "9/18 runs · quicksort/20000 · 12 s left "},
      {60, bar + "9/18 runs · 12 s left "},
      {50, bar + "9/18 runs "},
      // The bar narrows to what the counts leave, then goes.
      {30, "[########.........] 9/18 runs "},
      {15, "9/18 runs "},
      {5, "9/18 runs "},
  };
  for (const auto& c : kCases) {
    const std::string line = progress_line(0.5, 9, 18, "quicksort/20000", "12 s left", c.width);
    EXPECT_EQ(line, c.line) << c.width;
    // Below the counts' own width, the counts still stay whole.
    if (c.width >= 10) {
      EXPECT_LE(columns(line), c.width) << c.width << ": " << line;
    }
  }
  EXPECT_EQ(progress_line(1, 1, 1, "", "", 0), "[##############################] 1/1 run ");
}

}  // namespace
}  // namespace ixo::bench
