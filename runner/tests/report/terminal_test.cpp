// The pieces of the terminal report: histograms, alignment by characters
// and the names of endings.
#include "runner/report/terminal.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "runner/units.hpp"

namespace ixo::bench {
namespace {

TEST(ReportTerminalTest, BlockHistogram) {
  const struct {
    std::vector<std::size_t> counts;
    std::string expected;
  } cases[] = {
      {{0, 4, 8}, " ▄█"},
      {{1, 100}, "▁█"},  // one run still shows
      {{0, 0}, "  "},
      {{3}, "█"},
  };
  for (const auto& c : cases) EXPECT_EQ(block_histogram(c.counts), c.expected);
}

TEST(ReportTerminalTest, AlignsByCharactersNotBytes) {
  const std::string table = align_table({{"name", "σ"}, {"x", "12 µs"}, {"long name", "1 ms"}}, {});
  EXPECT_EQ(table,
            "name           σ\n"
            "x          12 µs\n"
            "long name   1 ms\n");
}

TEST(ReportTerminalTest, EndingNames) {
  EXPECT_EQ(ending_text(Outcome::Signal, -1, SIGSEGV), "killed by SIGSEGV");
  EXPECT_EQ(ending_text(Outcome::Signal, -1, SIGABRT), "killed by SIGABRT");
  EXPECT_EQ(ending_text(Outcome::ExitStatus, 3, 0), "exit status 3");
  EXPECT_EQ(ending_text(Outcome::NoRuntimeLine, 0, 0), "no runtime line");
}

TEST(ReportTerminalTest, DurationUnitsByMagnitude) {
  const struct {
    double ms;
    std::string expected;
  } cases[] = {{0.0123, "12.3 µs"}, {0.5, "500 µs"},  {1.5, "1.50 ms"},  {12.34, "12.3 ms"},
               {999, "999 ms"},     {1500, "1.50 s"}, {0.001, "1.00 µs"}};
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.ms), c.expected) << c.ms;
}

}  // namespace
}  // namespace ixo::bench
