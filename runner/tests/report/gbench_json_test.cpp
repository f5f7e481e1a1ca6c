// Google Benchmark's context from the machine as read: scaling is on only
// where a governor other than performance was read, and the host is named.
#include "runner/report/gbench_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runner/results.hpp"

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

}  // namespace
}  // namespace ixo::bench
