// The host's window line read back: the two forms it writes, and anything
// else refused with its own text rather than read as a count.
#include "runner/measure/window.hpp"

#include <gtest/gtest.h>

namespace ixo::bench {
namespace {

// Each line goes through parse_window_line, and the variant that comes back must hold WindowCounts
// or WindowUnavailable as the row says. The numbers are held to the edge of 64 bits:
// 18446744073709551615 is read as it stands, while one more is refused instead of wrapping to 0.
TEST(WindowLineTest, CountsOrWhyNot) {
  const struct {
    const char* line;
    bool counts;
    std::uint64_t instructions, cycles;
    // Left empty where the line counts, since only the refused rows compare it.
    const char* reason;
  } cases[] = {
      {"window instructions=200340 cycles=168470\n", true, 200340, 168470, ""},
      {"window instructions=18446744073709551615 cycles=0\n", true, 18446744073709551615ull, 0, ""},
      {"window unavailable: perf_event_open: Permission denied\n", false, 0, 0,
       "perf_event_open: Permission denied"},
      {"window unavailable: counters multiplexed (counted 5 of 9 ns)\n", false, 0, 0,
       "counters multiplexed (counted 5 of 9 ns)"},
      {"", false, 0, 0, "the host wrote no window line"},
      {"window instructions=12", false, 0, 0, "unreadable window line: window instructions=12"},
      {"window instructions=12\n", false, 0, 0, "unreadable window line: window instructions=12"},
      {"window instructions=12 cycles=3 extra=1\n", false, 0, 0, "unreadable window line"},
      {"window instructions=-1 cycles=3\n", false, 0, 0, "unreadable window line"},
      {"window instructions=18446744073709551616 cycles=3\n", false, 0, 0,
       "unreadable window line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse_window_line(c.line);
    if (c.counts) {
      const auto* counts = std::get_if<WindowCounts>(&parsed);
      // Fatal, because the lines below dereference the pointer.
      ASSERT_NE(counts, nullptr);
      EXPECT_EQ(counts->instructions, c.instructions);
      EXPECT_EQ(counts->cycles, c.cycles);
    } else {
      const auto* why = std::get_if<WindowUnavailable>(&parsed);
      ASSERT_NE(why, nullptr);
      // rfind from position 0 can match only at the start, so the reason is a prefix: rows that
      // give just "unreadable window line" leave the rest of the text unchecked.
      EXPECT_EQ(why->reason.rfind(c.reason, 0), 0u) << why->reason;
    }
  }
}

// The host writes one line; a second, before or after it, is the module's.
TEST(WindowLineTest, MoreThanOneLineIsForged) {
  // Anything after the first newline makes the text forged, even an empty line or an "x" with no
  // newline of its own.
  for (const char* text : {
           "window instructions=1 cycles=1\nwindow instructions=200340 cycles=168470\n",
           "window instructions=200340 cycles=168470\nwindow instructions=1 cycles=1\n",
           "window unavailable: x\n\n",
           "window instructions=7 cycles=8\nx",
       }) {
    const auto parsed = parse_window_line(text);
    EXPECT_TRUE(std::holds_alternative<WindowForged>(parsed)) << text;
  }
}

}  // namespace
}  // namespace ixo::bench
