// Google Benchmark's context from the machine as read: scaling is on only
// where a governor other than performance was read, and the host is named;
// the counts as user counters where runs measured them.
#include "runner/report/gbench_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runner/results.hpp"
#include "runner/tests/support/made_up_results.hpp"

namespace ixo::bench {
namespace {

TEST(ReportGbenchJsonTest, ContextFromTheMachine) {
  const struct {
    std::optional<std::string> governor;
    bool scaling;
  } cases[] = {
      {std::nullopt, false},  // unreadable: nothing known of scaling
      {"performance", false},
      {"powersave", true},
      {"schedutil", true},
  };
  for (const auto& c : cases) {
    Results results;
    results.environment.governor = c.governor;
    results.environment.host_name = "builder-7";
    const auto context = nlohmann::json::parse(render_gbench_json(results, ""))["context"];
    EXPECT_EQ(context["cpu_scaling_enabled"], c.scaling) << c.governor.value_or("unreadable");
    EXPECT_EQ(context["host_name"], "builder-7");
  }
}

// Each repetition carries its own run's window counts; the aggregates every
// count's statistic, callgrind's included; a count no run took (cycles, in
// the made-up runs) is absent, not 0.
TEST(ReportGbenchJsonTest, CountsAreUserCountersWhereMeasured) {
  const Results r = test::made_up_comparison();
  const auto doc = nlohmann::json::parse(render_gbench_json(r, "A"));
  std::size_t repetitions = 0;
  for (const auto& entry : doc["benchmarks"]) {
    SCOPED_TRACE(entry.dump());
    EXPECT_FALSE(entry.contains("cycles"));
    const bool fib = entry["run_name"] == "fib";
    if (entry["run_type"] == "iteration") {
      ++repetitions;
      EXPECT_EQ(entry["instructions"], fib ? 1000 : 1001);
      EXPECT_FALSE(entry.contains("sim_instructions"));
    } else if (entry["aggregate_name"] == "median") {
      EXPECT_EQ(entry["instructions"], fib ? 1000.0 : 1001.0);
      EXPECT_EQ(entry["sim_instructions"], fib ? 5000.0 : 5010.0);
      EXPECT_EQ(entry["sim_cycles"], fib ? 7000.0 : 7010.0);
    } else if (entry["aggregate_name"] == "stddev") {
      EXPECT_EQ(entry["instructions"], 0.0);
    }
  }
  EXPECT_EQ(repetitions, 16u);
}

}  // namespace
}  // namespace ixo::bench
