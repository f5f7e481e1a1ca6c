// Every report of a comparison names the metric it was judged on, whichever
// of kMetrics' judged rows --metric chose: a reader of any one file must not
// take a count's verdicts for the runtime's.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runner/cli/output.hpp"
#include "runner/report/csv.hpp"
#include "runner/report/html.hpp"
#include "runner/report/json.hpp"
#include "runner/report/markdown.hpp"
#include "runner/tests/support/made_up_results.hpp"

namespace ixo::bench {
namespace {

TEST(ReportMetricNamesTest, EveryFormatNamesTheJudgedMetric) {
  for (const MetricInfo& row : kMetrics) {
    if (!row.judged) continue;
    SCOPED_TRACE(row.name);
    const Results r = test::made_up_comparison(row.metric);
    const std::string heading =
        fmt::format("judged on {}, threshold {} %", row.name, threshold_for(r.options, row.metric));

    EXPECT_NE(render_tables(r, false, 0).find("\n" + heading), std::string::npos);
    EXPECT_NE(render_markdown(r).find("**" + heading + "**"), std::string::npos);
    EXPECT_NE(render_html(r).find("<h2>Comparison: " + heading + "</h2>"), std::string::npos);

    const nlohmann::json doc = nlohmann::json::parse(render_json(r));
    EXPECT_EQ(doc["options"]["metric"], row.name);
    EXPECT_EQ(doc["comparisons"][0]["metric"], row.name);

    // The CSV holds runs, not verdicts: it names each metric by its column.
    const std::string csv = render_csv(r);
    const std::string header = csv.substr(0, csv.find('\n'));
    EXPECT_NE(("," + header + ",").find(std::string(",") + row.json_key + ","), std::string::npos)
        << header;
  }
}

// The threshold named is the one the metric was judged against: a count's
// exact threshold, the noise threshold of the rest.
TEST(ReportMetricNamesTest, TheHeadingNamesTheMetricsOwnThreshold) {
  Results counted = test::made_up_comparison(Metric::SimInstructions);
  counted.options.exact_threshold_percent = 0.25;
  EXPECT_NE(render_markdown(counted).find("**judged on sim-instructions, threshold 0.25 %**"),
            std::string::npos);
  const Results timed = test::made_up_comparison(Metric::Runtime);
  EXPECT_NE(render_markdown(timed).find("**judged on runtime, threshold 2 %**"), std::string::npos);
}

}  // namespace
}  // namespace ixo::bench
