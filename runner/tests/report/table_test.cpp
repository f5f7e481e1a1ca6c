// Tables fitted to a terminal's width: every line within it, the columns
// given way in the order the table states, and no word broken.
#include "runner/report/table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "runner/cli/output.hpp"
#include "runner/report/terminal.hpp"
#include "runner/results.hpp"
#include "runner/tests/support/made_up_results.hpp"

namespace ixo::bench {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t widest(const std::string& text) {
  std::size_t most = 0;
  for (const std::string& line : lines_of(text)) most = std::max(most, display_width(line));
  return most;
}

const std::vector<std::vector<std::string>> kRows = {
    {"benchmark", "A median", "B median", "B/A", "95% CI", "verdict"},
    {"binarytrees", "22.0 ms", "22.9 ms", "1.038", "[0.906, 1.243]",
     "no significant difference (detectable 22 %)"},
    {"fib", "2.24 ms", "3.28 ms", "1.467", "[1.138, 1.636]", "slower"},
};
const std::vector<bool> kLeft = {true, false, false, false, false, true};

TableFit verdict_fit(std::size_t width) {
  TableFit fit;
  fit.width = width;
  fit.drop = {1, 2};
  fit.prose_last = true;
  fit.keep_whole = {"no significant difference"};
  return fit;
}

TEST(ReportTableTest, FitsEachWidthByWrappingThenDroppingThenStacking) {
  const std::string wide = align_table(kRows, kLeft);
  ASSERT_EQ(widest(wide), 99u) << wide;
  const struct {
    std::size_t width;
    std::vector<std::string> dropped;  // header cells gone
    std::string line;                  // a line the layout has
  } cases[] = {
      {0,
       {},
       "binarytrees   22.0 ms   22.9 ms  1.038  [0.906, 1.243]  no significant difference "
       "(detectable 22 %)"},
      {99, {}, "fib           2.24 ms   3.28 ms  1.467  [1.138, 1.636]  slower"},
      // The verdict wraps in its column, "22 %)" kept together.
      {90, {}, std::string(56, ' ') + "(detectable 22 %)"},
      // 80: too little room for the verdict's widest phrase; A median goes.
      {80, {"A median"}, std::string(46, ' ') + "(detectable 22 %)"},
      // 60: still too little without B median: the verdict goes under its
      // row, and the medians come back.
      {60, {}, "    no significant difference (detectable 22 %)"},
      // 40: under its row, and the row itself without both medians.
      {40, {"A median", "B median"}, "    (detectable 22 %)"},
  };
  for (const auto& c : cases) {
    const std::string text = fitted_table(kRows, kLeft, verdict_fit(c.width));
    if (c.width > 0) {
      EXPECT_LE(widest(text), c.width) << c.width << "\n" << text;
    }
    const std::string header = lines_of(text).front();
    for (const char* cell : {"A median", "B median"}) {
      const bool gone = std::find(c.dropped.begin(), c.dropped.end(), cell) != c.dropped.end();
      EXPECT_EQ(header.find(cell) == std::string::npos, gone) << c.width << ": " << cell << "\n"
                                                              << text;
    }
    const auto lines = lines_of(text);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.width << "\n"
                                                                          << text;
    // Every word of every cell kept is whole on some line.
    for (const auto& row : kRows) {
      for (std::size_t k = 0; k < row.size(); ++k) {
        if (std::find(c.dropped.begin(), c.dropped.end(), kRows[0][k]) != c.dropped.end()) continue;
        std::istringstream words(row[k]);
        for (std::string word; words >> word;) {
          EXPECT_NE(text.find(word), std::string::npos) << c.width << ": " << word;
        }
      }
    }
  }
}

// Past its stated columns a table still too wide loses the others from
// the right, never its first, so each line stays a row of aligned cells
// instead of words rewrapped by the lines' fitting.
TEST(ReportTableTest, ATableTooWideForItsStatedDropsLosesColumnsFromTheRight) {
  const std::vector<std::vector<std::string>> rows = {
      {"benchmark", "runs", "median", "σ"}, {"A: quicksort/20000", "30", "4.44 ms", "1.22 ms"}};
  TableFit fit;
  fit.drop = {1};
  const struct {
    std::size_t width;
    std::string text;
  } cases[] = {
      {40, "benchmark" + std::string(12, ' ') + "median" + std::string(8, ' ') +
               "σ\nA: quicksort/20000  4.44 ms  1.22 ms\n"},
      {30, "benchmark" + std::string(12, ' ') + "median\nA: quicksort/20000  4.44 ms\n"},
      {10, "benchmark\nA: quicksort/20000\n"},
  };
  for (const auto& c : cases) {
    fit.width = c.width;
    EXPECT_EQ(fitted_table(rows, {true}, fit), c.text) << c.width;
  }
}

TEST(ReportTableTest, WrapsProseAtSpacesAndKeepsWordsWhole) {
  const struct {
    std::string text;
    std::size_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {"machine vm: 15 CPUs · turbo unreadable",
       19,
       {"machine vm: 15 CPUs", "  · turbo", "  unreadable"}},
      {"short", 20, {"short"}},
      {"averyveryverylongword tail", 10, {"averyveryverylongword", "  tail"}},
      {"load 22 % of it", 8, {"load", "  22 %", "  of it"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_words(c.text, c.width, "  "), c.lines) << c.text;
  }
  EXPECT_EQ(fit_lines("  | a b c d\nok\n", 7), "  | a b\n    c d\nok\n");
  EXPECT_EQ(fit_lines("a b c d\n", 0), "a b c d\n");
  // A coloured line is a fitted table's: its escapes take no width.
  EXPECT_EQ(display_width("\x1b[31mslower\x1b[0m"), 6u);
}

std::set<std::string> words_of(const std::string& text) {
  std::set<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

// What compare prints of a made-up comparison at several widths: within
// each, every word one the wide report has (a word broken in two would be
// two it lacks), a text that fits left as it is, and the verdicts' phrases
// never cut. Coloured, the escapes take no width. The wide form itself is
// held to golden/compare.txt.
TEST(ReportTableTest, TheTerminalReportFitsEveryWidthWithoutBreakingAWord) {
  for (bool colour : {false, true}) {
    const Results r = test::made_up_comparison();
    const std::string wide = render_fitted_header(r, 0) + render_tables(r, colour, 0);
    const std::set<std::string> wide_words = words_of(wide);
    ASSERT_GT(widest(wide), 100u) << "the report must need fitting\n" << wide;
    for (std::size_t width : {200, 100, 80, 60, 40}) {
      const std::string text = render_fitted_header(r, width) + render_tables(r, colour, width);
      EXPECT_LE(widest(text), width) << width << "\n" << text;
      if (widest(wide) <= width) {
        EXPECT_EQ(text, wide) << width;
      }
      for (const std::string& word : words_of(text)) {
        EXPECT_TRUE(wide_words.contains(word)) << width << ": \"" << word << "\" is no word of "
                                               << "the wide report\n" << text;
      }
      for (const char* phrase : {"no significant difference", "slower by at least 25 %"}) {
        EXPECT_NE(text.find(phrase), std::string::npos) << width << ": " << phrase << "\n" << text;
      }
    }
  }
}

}  // namespace
}  // namespace ixo::bench
