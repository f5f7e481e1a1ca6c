// Every writer's text of one made-up comparison, byte for byte against the
// files in golden/: a change to a report's bytes shows in review as the
// diff of its golden file. IXO_UPDATE_GOLDEN=1 writes the files instead
// (docs/development.md says when and how).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "runner/cli/output.hpp"
#include "runner/report/csv.hpp"
#include "runner/report/gbench_json.hpp"
#include "runner/report/html.hpp"
#include "runner/report/hyperfine_json.hpp"
#include "runner/report/json.hpp"
#include "runner/report/markdown.hpp"
#include "runner/results.hpp"
#include "runner/tests/support/made_up_results.hpp"

namespace ixo::bench {
namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(IXO_SOURCE_DIR) / "runner/tests/report/golden";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line where the two texts part, for a failure a person can read
// without the whole file.
std::string first_difference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (std::size_t line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return "the same lines, different line ends";
    if (!more_a || !more_b || la != lb) {
      return "line " + std::to_string(line) + ":\n  golden: " + (more_a ? la : "(end)") +
             "\n  now:    " + (more_b ? lb : "(end)");
    }
  }
}

// A terminal report as `compare` prints it after measuring, at one width.
std::string terminal_report(const Results& r, std::size_t width, bool colour = false) {
  return render_fitted_header(r, width) + render_tables(r, colour, width);
}

TEST(ReportGoldenTest, EveryWriterWritesItsGoldenFile) {
  const Results r = test::made_up_comparison();
  // Judged on a count: ratios to five decimals and "exact" for intervals.
  const Results counted = test::made_up_comparison(Metric::Instructions);
  // The gate over the same comparison: every route words its failures alike.
  Results gated = r;
  gated.options.fail_above_percent = 5;
  const struct {
    const char* file;
    std::function<std::string()> render;
  } writers[] = {
      {"compare.txt", [&] { return terminal_report(r, 0); }},
      {"compare-80.txt", [&] { return terminal_report(r, 80); }},
      {"compare-coloured.txt", [&] { return terminal_report(r, 0, true); }},
      {"compare.json", [&] { return render_json(r); }},
      {"compare.csv", [&] { return render_csv(r); }},
      {"compare.summary.csv", [&] { return render_csv_summary(r); }},
      {"compare.md", [&] { return render_markdown(r); }},
      {"compare.html", [&] { return render_html(r); }},
      {"compare.hyperfine-B.json", [&] { return render_hyperfine_json(r, "B"); }},
      {"compare.hyperfine.json", [&] { return render_hyperfine_combined_json(r); }},
      {"compare.gbench-B.json", [&] { return render_gbench_json(r, "B"); }},
      {"gate.txt", [&] { return terminal_report(gated, 0); }},
      {"gate.md", [&] { return render_markdown(gated); }},
      {"gate.json", [&] { return render_json(gated); }},
      {"instructions.txt", [&] { return terminal_report(counted, 0); }},
      {"instructions.md", [&] { return render_markdown(counted); }},
      {"instructions.html", [&] { return render_html(counted); }},
  };
  const char* update = std::getenv("IXO_UPDATE_GOLDEN");
  for (const auto& w : writers) {
    const std::string text = w.render();
    const fs::path path = kGolden / w.file;
    if (update != nullptr && std::string(update) == "1") {
      std::ofstream(path, std::ios::binary) << text;
      continue;
    }
    ASSERT_TRUE(fs::exists(path)) << path << " is missing: IXO_UPDATE_GOLDEN=1 writes it";
    const std::string want = read_file(path);
    EXPECT_TRUE(text == want) << w.file << " differs from its golden file at "
                              << first_difference(want, text);
  }
}

}  // namespace
}  // namespace ixo::bench
