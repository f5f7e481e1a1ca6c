// The table of report formats: here, and only here, each flag meets its
// renderer.
#include "runner/cli/report_formats.hpp"

#include "runner/report/csv.hpp"
#include "runner/report/gbench_json.hpp"
#include "runner/report/html.hpp"
#include "runner/report/hyperfine_json.hpp"
#include "runner/report/json.hpp"
#include "runner/report/markdown.hpp"
#include "runner/results.hpp"

namespace ixo::bench {
namespace {

constexpr ReportFormat kReportFormats[] = {
    {"--json", "Write every run and the statistics as JSON to FILE", &Options::json, render_json,
     nullptr},
    {"--csv", "Write one row per run as CSV to FILE", &Options::csv, render_csv, nullptr},
    {"--csv-summary",
     "Write one row per benchmark and metric as CSV to FILE: runs, min, median, mean, stddev "
     "and max, in the units of the JSON report",
     &Options::csv_summary, render_csv_summary, nullptr},
    {"--markdown", "Write the tables as Markdown to FILE", &Options::markdown, render_markdown,
     nullptr},
    {"--html", "Write a self-contained page with plots to FILE", &Options::html, render_html,
     nullptr},
    // Google Benchmark's file holds one program's run: no file of every suite.
    {"--gbench-json",
     "Write Google Benchmark's JSON to FILE (compare: one file per suite, FILE with .A, .B, ... "
     "before the extension)",
     &Options::gbench_json, nullptr, render_gbench_json},
    // hyperfine's holds several commands, so a comparison also writes every
    // suite into the file named, as hyperfine would have.
    {"--hyperfine-json",
     "Write hyperfine's JSON to FILE (compare: one file per suite, as --gbench-json, and every "
     "suite in FILE)",
     &Options::hyperfine_json, render_hyperfine_combined_json, render_hyperfine_json},
};

}  // namespace

std::span<const ReportFormat> report_formats() { return kReportFormats; }

}  // namespace ixo::bench
