// --label as the command line gives it, into one label per suite.
#include "runner/results/record.hpp"

#include <gtest/gtest.h>

namespace ixo::bench {
namespace {

// Runs a table of --label arguments through parse_labels and checks either the exact error text or
// the labels that come out. Accepted rows compare both halves of the result, the one label of a
// run and the map from suite letter to text. A hand-made Labels then shows how a result finds its
// own label again through its suite.
TEST(RecordTest, LabelsByCommandAndSuite) {
  const struct {
    const char* command;
    std::vector<std::string> given;
    std::string run;
    std::map<std::string, std::string> suites;
    const char* error;  // null: accepted
    // Rows that leave this out have suites A to C, so D=x is refused. The row that sets 2 has just
    // A and B, so C=x is refused there.
    std::size_t suite_count = 3;
  } cases[] = {
      {"run", {}, "", {}, nullptr},
      {"run", {"v1"}, "v1", {}, nullptr},
      {"run", {"v1", "v2"}, "", {}, "--label: give it once for run"},
      {"compare", {"A=O2", "C=patched"}, "", {{"A", "O2"}, {"C", "patched"}}, nullptr},
      {"compare", {"B=x=y"}, "", {{"B", "x=y"}}, nullptr},
      {"compare",
       {"O2"},
       "",
       {},
       "--label O2: compare takes A=TEXT, B=TEXT, ..., one for each suite"},
      {"compare",
       {"A="},
       "",
       {},
       "--label A=: compare takes A=TEXT, B=TEXT, ..., one for each suite"},
      {"compare",
       {"ab=x"},
       "",
       {},
       "--label ab=x: compare takes A=TEXT, B=TEXT, ..., one for each suite"},
      {"compare", {"A=x", "A=y"}, "", {}, "--label A=y: that suite has one"},
      {"compare", {""}, "", {}, "--label: needs a text, not an empty one"},
      {"compare", {"A=x", "B=x"}, "", {}, "--label B=x: suites A and B need labels of their own"},
      {"compare", {"C=x"}, "", {}, "--label C=x: there is no suite C, only A and B", 2},
      {"compare", {"D=x"}, "", {}, "--label D=x: there is no suite D, only A to C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.given));
    const auto labels = parse_labels(c.command, c.given, c.suite_count);
    // An error row ends here, as a refused parse holds no labels to compare.
    if (c.error != nullptr) {
      ASSERT_FALSE(labels);
      EXPECT_EQ(labels.error(), c.error);
      continue;
    }
    ASSERT_TRUE(labels) << labels.error();
    EXPECT_EQ(labels->run, c.run);
    EXPECT_EQ(labels->suites, c.suites);
  }
  // A result of suite B, which has no label, gets an empty one and not the run's "r". That one is
  // for results without a suite.
  Labels labels{"r", {{"C", "patched"}}};
  BenchmarkResult c, b, run;
  c.suite = "C";
  b.suite = "B";
  EXPECT_EQ(labels.of(c), "patched");
  EXPECT_EQ(labels.of(b), "");
  EXPECT_EQ(labels.of(run), "r");
}

}  // namespace
}  // namespace ixo::bench
