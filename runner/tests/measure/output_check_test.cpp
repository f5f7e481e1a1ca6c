// The runtime line, the streamed output check and the tail of standard
// error, as tables.
#include "runner/measure/output_check.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace ixo::bench {
namespace {

TEST(OutputCheckTest, RuntimeLineIsTheLastLineOfStandardError) {
  constexpr auto kMissing = RuntimeLineFault::Missing, kBad = RuntimeLineFault::Bad;
  const struct {
    std::string err;
    std::expected<double, RuntimeLineFault> expected;
  } cases[] = {
      {"runtime: 12.346ms\n", 12.346},
      {"runtime: 0.001ms\n", 0.001},
      {"runtime: 0.000ms\n", 0.0},
      {"something\nruntime: 3.500ms\n", 3.5},
      {"runtime: 1.000ms", std::unexpected(kMissing)},  // no newline: cut short
      {"runtime: 1.000ms\nmore\n", std::unexpected(kMissing)},
      {"", std::unexpected(kMissing)},
      {"xruntime: 1.000ms\n", std::unexpected(kMissing)},
      {"runtime: ms\n", std::unexpected(kBad)},
      {"runtime: 1.0x0ms\n", std::unexpected(kBad)},
      {"runtime: nanms\n", std::unexpected(kBad)},
      {"runtime: infms\n", std::unexpected(kBad)},
      {"runtime: -infms\n", std::unexpected(kBad)},
      {"runtime: -14.600ms\n", std::unexpected(kBad)},
      {"runtime: -0ms\n", std::unexpected(kBad)},
      {"runtime: 1e999ms\n", std::unexpected(kBad)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_runtime_line(c.err), c.expected) << c.err;
}

// Lines that begin as the runtime line does, however the pipe cuts them.
TEST(OutputCheckTest, CountsTheRuntimeLinesAsTheyStream) {
  const struct {
    std::vector<std::string> pieces;
    std::size_t lines;
  } cases[] = {
      {{"runtime: 1.000ms\n"}, 1},
      {{"runt", "ime", ": 1.0", "00ms\n"}, 1},
      {{"work\n", "runtime: 0.001ms\n", "runtime: 5.000ms\n"}, 2},
      {{"runtime: 5.000ms\nruntime: 0.001ms\n"}, 2},  // a destructor's, after the host's
      {{"x runtime: 1ms\n", "runtime:1ms\n", "runtim\ne: 1ms\n"}, 0},
      {{"runtime: 1ms runtime: 2ms\n"}, 1},
      {{}, 0},
  };
  for (const auto& c : cases) {
    RuntimeLineCount count;
    for (const std::string& p : c.pieces) count.feed(p);
    EXPECT_EQ(count.count(), c.lines) << ::testing::PrintToString(c.pieces);
  }
}

struct CheckCase {
  std::string reference;
  std::vector<std::string> pieces;  // as the pipe delivers them
  bool mismatched;
  std::size_t line;
  std::string expected_line, actual_line;
};

TEST(OutputCheckTest, OutputCheckFindsTheFirstDifferingLine) {
  const CheckCase cases[] = {
      {"a\nb\n", {"a\n", "b\n"}, false, 0, "", ""},
      {"a\nb\n", {"a", "\nb", "\n"}, false, 0, "", ""},
      {"a\nb\nc\n", {"a\nx\nc\n"}, true, 2, "b", "x"},
      {"a\nbcd\n", {"a\nb", "cX", "yz\n"}, true, 2, "bcd", "bcXyz"},
      {"a\nb\n", {"a\n"}, true, 2, "b", "(end of output)"},
      {"a\n", {"a\nextra\n"}, true, 2, "(end of output)", "extra"},
      {"a\nb", {"a\nb\n"}, true, 2, "b", "b"},  // only the final newline differs
      {"", {}, false, 0, "", ""},
      {"1\n", {"2\n"}, true, 1, "1", "2"},
      // A line is shown to 200 bytes, cut before a character that would
      // cross the 200th byte, never inside it (here a 2-byte "é").
      {std::string(199, 'a') + "é\n",
       {std::string(199, 'a') + "éX"},
       true,
       1,
       std::string(199, 'a'),
       std::string(199, 'a')},
      {"x" + std::string(198, 'a') + "€\n",
       {"y" + std::string(198, 'a') + "€"},
       true,
       1,
       "x" + std::string(198, 'a'),
       "y" + std::string(198, 'a')},
      {std::string(200, 'b') + "\n",
       {std::string(200, 'c')},
       true,
       1,
       std::string(200, 'b'),
       std::string(200, 'c')},
  };
  // Each case with its check's own piece, then every case again through
  // one piece they share, as a session's runs share it: the bytes a longer
  // reference left there must count for none read after it.
  std::vector<char> shared;
  for (const bool share : {false, true}) {
    for (const CheckCase& c : cases) {
      SCOPED_TRACE(c.reference + (share ? " (shared piece)" : ""));
      std::istringstream reference(c.reference);
      OutputCheck check(&reference, nullptr, share ? &shared : nullptr);
      for (const std::string& p : c.pieces) check.feed(p);
      check.finish();
      EXPECT_EQ(check.mismatched(), c.mismatched);
      if (!c.mismatched) continue;
      EXPECT_EQ(check.line(), c.line);
      EXPECT_EQ(check.expected_line(), c.expected_line);
      EXPECT_EQ(check.actual_line(), c.actual_line);
    }
  }
}

TEST(OutputCheckTest, OutputHashDependsOnBytesNotOnPieces) {
  std::ostringstream record;
  OutputCheck whole(nullptr, nullptr), split(nullptr, &record), other(nullptr, nullptr);
  whole.feed(std::string("hello\n"));
  split.feed(std::string("hel"));
  split.feed(std::string("lo\n"));
  other.feed(std::string("hellp\n"));
  EXPECT_EQ(whole.hash(), split.hash());
  EXPECT_NE(whole.hash(), other.hash());
  EXPECT_EQ(record.str(), "hello\n");
  EXPECT_FALSE(whole.mismatched());
}

// The reference is read a piece at a time: a difference past the first
// piece, or one line across two pieces, is found as in a short output.
TEST(OutputCheckTest, AReferenceLongerThanAPieceIsReadAsItGoes) {
  const std::string lines = [] {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
  }();
  std::string changed = lines;
  const std::size_t at = changed.find("line 15000\n");
  changed.replace(at, 10, "line 15OOO");
  for (std::size_t piece : {std::size_t{1} << 16, std::size_t{4093}, changed.size()}) {
    std::istringstream reference(lines);
    OutputCheck check(&reference, nullptr);
    for (std::size_t i = 0; i < changed.size(); i += piece) {
      check.feed(std::string_view(changed).substr(i, piece));
    }
    check.finish();
    ASSERT_TRUE(check.mismatched()) << piece;
    EXPECT_EQ(check.line(), 15001u) << piece;
    EXPECT_EQ(check.expected_line(), "line 15000") << piece;
    EXPECT_EQ(check.actual_line(), "line 15OOO") << piece;
  }
  std::istringstream same_a(lines), same_b(lines), other(changed);
  EXPECT_FALSE(first_difference(same_a, same_b));
  std::istringstream first(lines);
  const auto difference = first_difference(first, other);
  ASSERT_TRUE(difference);
  EXPECT_EQ(difference->line, 15001u);
  EXPECT_EQ(difference->first, "line 15000");
  EXPECT_EQ(difference->second, "line 15OOO");
}

TEST(OutputCheckTest, LastLines) {
  const struct {
    std::string text;
    std::size_t lines;
    std::string expected;
  } cases[] = {
      {"a\nb\nc\n", 2, "b\nc\n"}, {"a\nb\nc\n", 5, "a\nb\nc\n"}, {"a\nb\nc", 1, "c"}, {"", 3, ""},
      {"only\n", 1, "only\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_lines(c.text, c.lines), c.expected) << c.text;
}

TEST(OutputCheckTest, StderrTailKeepsTheFatalReportsFirstLine) {
  std::string trace;
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) wrongly about
  // "#" + std::to_string(i).
  for (int i = 0; i < 30; ++i) trace.append("#").append(std::to_string(i)).append(" frame\n");
  const std::string fatal = "thread 7 panic: incorrect alignment\n" + trace;
  const std::string tail = stderr_tail(fatal);
  EXPECT_EQ(tail.rfind("thread 7 panic: incorrect alignment\n...\n#11 frame\n", 0), 0u) << tail;
  EXPECT_TRUE(tail.ends_with("#29 frame\n"));
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 21);

  const std::string short_report = "thread 7 panic: x\n#0 frame\n";
  EXPECT_EQ(stderr_tail(short_report), short_report);
  EXPECT_EQ(stderr_tail(trace), last_lines(trace, 20));  // no report: the last lines
}

// A line of standard error is kept as a mismatch's lines are, whatever its
// length, and the cut says how much was left out.
TEST(OutputCheckTest, StderrTailCutsEachLongLine) {
  const std::string megabyte(1 << 20, 'x');
  const std::string tail = stderr_tail("first\n" + megabyte + "\nruntime: 1ms\n");
  EXPECT_EQ(tail, "first\n" + std::string(200, 'x') + " ... (1048376 bytes more)\nruntime: 1ms\n");
  EXPECT_EQ(stderr_tail(megabyte), std::string(200, 'x') + " ... (1048376 bytes more)");
  // A cut inside a character moves back to its start.
  const std::string wide = std::string(199, 'y') + "µ" + std::string(50, 'y');
  EXPECT_EQ(stderr_tail(wide), std::string(199, 'y') + " ... (52 bytes more)");
}

}  // namespace
}  // namespace ixo::bench
