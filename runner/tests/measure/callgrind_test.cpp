// callgrind's output read back: the totals, the estimated cycles from the
// cache counts, and each function's own instructions, with compressed names
// and the inclusive cost of a call left to the callee.
#include "runner/measure/callgrind.hpp"

#include <gtest/gtest.h>

namespace ixo::bench {
namespace {

// As callgrind writes it with --cache-sim=yes: "caller" runs 10 + 5
// instructions of its own and calls "callee" (40 inclusive, on the line
// after calls=), which runs 40 of its own in two pieces.
constexpr const char* kProfile = R"(# callgrind format
version: 1
creator: callgrind-3.19.0
positions: line
events: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw
summary: 55 20 10 4 3 2 1 1 1

ob=(1) /build/libapp.so
fl=(1) app.c
fn=(1) caller
3 10 2 1 1
cfn=(2) callee
calls=1 7
4 40 16 8 2 2 2 1 1 1
+1 5 2 1 1 1
fn=(2)
7 30 12 6 1 2 2 1 1 1
* 10 4 2

totals: 55 20 10 4 3 2 1 1 1
)";

TEST(CallgrindTest, TotalsCyclesAndEachFunctionsOwnInstructions) {
  const auto counts = parse_callgrind(kProfile);
  ASSERT_TRUE(counts.has_value()) << counts.error();
  EXPECT_EQ(counts->instructions, 55u);
  // L1 hits: 85 accesses less 9 L1 misses; LL hits: 9 misses less 3 to memory.
  EXPECT_EQ(counts->l1_hits, 76u);
  EXPECT_EQ(counts->ll_hits, 6u);
  EXPECT_EQ(counts->memory_accesses, 3u);
  EXPECT_EQ(counts->cycles, 76u + 5 * 6 + 35 * 3);
  ASSERT_EQ(counts->functions.size(), 2u);
  EXPECT_EQ(counts->functions[0].name, "callee");
  EXPECT_EQ(counts->functions[0].instructions, 40u);
  EXPECT_EQ(counts->functions[1].name, "caller");
  EXPECT_EQ(counts->functions[1].instructions, 15u);
}

TEST(CallgrindTest, AFileWithoutCountsIsAnError) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "no Ir events"},
      {"events: Ir\n", "no totals"},
      {"events: Ir\ntotals: x\n", "malformed"},
      // Collection never turned on: the host lacks the window's toggles.
      {"events: Ir\ntotals: 0\n", "counted no instructions"},
  };
  for (const auto& c : cases) {
    const auto counts = parse_callgrind(c.text);
    ASSERT_FALSE(counts.has_value()) << c.text;
    EXPECT_NE(counts.error().find(c.message), std::string::npos) << counts.error();
  }
}

}  // namespace
}  // namespace ixo::bench
