// The shared drawing's numbers: scales rounded out to round ticks that sit
// on both ends, tick texts that never read alike, units by magnitude, and
// the input sizes read from a benchmark's name.
#include "runner/report/svg.hpp"

#include <gtest/gtest.h>

#include <set>

#include "runner/report/scaling.hpp"

namespace ixo::bench::svg {
namespace {

// Each range is fitted to the positions 0 to 100, and the ticks must begin and end exactly on the
// widened range: 0.93 to 1.12 becomes 0.9 to 1.15 in steps of 0.05. A range of no width, 2.0 to
// 2.0, is opened to 1.9 to 2.1, so the scale never divides by zero.
TEST(ReportSvgTest, LinearScalesRoundOutToTicksOnBothEnds) {
  const struct {
    double lo, hi;
    double want_lo, want_hi;
    // Left empty where only the ends and the distinctness of the texts are checked.
    std::vector<std::string> texts;
  } cases[] = {
      {0.93, 1.12, 0.9, 1.15, {"0.90", "0.95", "1.00", "1.05", "1.10", "1.15"}},
      {15.8, 35.5, 15, 40, {"15", "20", "25", "30", "35", "40"}},
      {0.9995, 1.0004, 0.9995, 1.0005, {}},
      {2.0, 2.0, 1.9, 2.1, {"1.90", "1.95", "2.00", "2.05", "2.10"}},
      {1200000, 1800000, 1200000, 1800000, {"1.2M", "1.4M", "1.6M", "1.8M"}},
  };
  for (const auto& c : cases) {
    const Scale s = fit(c.lo, c.hi, 0, 100, false);
    EXPECT_NEAR(s.lo, c.want_lo, 1e-9) << c.lo << ".." << c.hi;
    EXPECT_NEAR(s.hi, c.want_hi, 1e-9) << c.lo << ".." << c.hi;
    EXPECT_DOUBLE_EQ(s.at(s.lo), 0);
    EXPECT_DOUBLE_EQ(s.at(s.hi), 100);
    const std::vector<double> at = ticks(s);
    ASSERT_GE(at.size(), 2u);
    EXPECT_NEAR(at.front(), s.lo, 1e-9);
    EXPECT_NEAR(at.back(), s.hi, 1e-9);
    const std::vector<std::string> texts = tick_texts(s, at, 1);
    // A set drops duplicates, so equal sizes mean that no two ticks read alike, which closely
    // spaced ones such as those from 0.9995 to 1.0005 would with too few decimals.
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size())
        << c.lo << ".." << c.hi << ": " << ::testing::PrintToString(texts);
    if (!c.texts.empty()) {
      EXPECT_EQ(texts, c.texts) << c.lo << ".." << c.hi;
    }
  }
}

// The ends round out to 1, 2 or 5 times a power of ten: 0.157 goes down to 0.1 and 2.94 up to 5.
TEST(ReportSvgTest, LogScalesTickAtRoundValuesOfEachDecade) {
  const Scale s = fit(0.157, 2.94, 0, 100, true);
  EXPECT_DOUBLE_EQ(s.lo, 0.1);
  EXPECT_DOUBLE_EQ(s.hi, 5);
  const std::vector<double> at = ticks(s);
  EXPECT_EQ(tick_texts(s, at, 1), (std::vector<std::string>{"0.1", "0.2", "0.5", "1", "2", "5"}));
  EXPECT_NEAR(s.at(1) - s.at(0.1), s.at(10 / 2.0) - s.at(0.5), 1e-9);  // a decade is a decade

  // Over five decades only the powers of ten are ticked, and the texts shorten from 10k on.
  const Scale wide = fit(10, 1e6, 0, 100, true);
  EXPECT_EQ(tick_texts(wide, ticks(wide), 1),
            (std::vector<std::string>{"10", "100", "1000", "10k", "100k", "1M"}));
}

// The factor turns a value in ms into the chosen unit: 0.5 ms times 1e3 is 500 µs, and 2500 ms
// times 1e-3 is 2.5 s.
TEST(ReportSvgTest, DurationAxesTakeTheUnitOfTheirMagnitude) {
  const struct {
    double largest;
    double factor;
    std::string name;
  } cases[] = {{0.5, 1e3, "µs"}, {12, 1, "ms"}, {2500, 1e-3, "s"}};
  for (const auto& c : cases) {
    const AxisUnit unit = axis_unit("ms", c.largest);
    EXPECT_EQ(unit.name, c.name);
    EXPECT_DOUBLE_EQ(unit.factor, c.factor);
  }
  // A unit that is no duration keeps its name, however large the value.
  EXPECT_EQ(axis_unit("instructions", 1e9).name, "instructions");
}

// The name is cut at its last slash, so "a/b/2.5" gives "a/b" and 2.5. Both sides must be there
// and the whole of the right one must be a number, which rules out "30x".
TEST(ReportSvgTest, SizedNamesAreBenchmarkAndNumber) {
  const struct {
    std::string name;
    std::optional<std::pair<std::string, double>> sized;
  } cases[] = {
      {"fib/30", std::pair{std::string("fib"), 30.0}},
      {"sort/1e6", std::pair{std::string("sort"), 1e6}},
      {"a/b/2.5", std::pair{std::string("a/b"), 2.5}},
      {"fib/small", std::nullopt},
      {"fib", std::nullopt},
      {"fib/", std::nullopt},
      {"/30", std::nullopt},
      {"fib/30x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_sized_name(c.name), c.sized) << c.name;
}

}  // namespace
}  // namespace ixo::bench::svg
