/*
 * Turns measured results into report files and terminal text, and answers whether a gate, a run or
 * a baseline benchmark failed. Control starts at prepare_reports, which ties each requested path
 * to a render function and reports a bad path as a usage error before anything is rendered. The
 * write functions later call those renderers on the results passed to them, so the text reflects
 * the results at writing time. Terminal text is built as strings from a colour flag and a width,
 * where 0 stands for the unlimited width of --wide.
 */
#include "runner/cli/output.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "runner/cli/report_formats.hpp"
#include "runner/compare/gate.hpp"
#include "runner/measure/interrupt.hpp"
#include "runner/report/gate.hpp"
#include "runner/report/suite_files.hpp"
#include "runner/report/table.hpp"
#include "runner/report/terminal.hpp"
#include "runner/results.hpp"

namespace ixo::bench {
namespace fs = std::filesystem;

// Lines piped to a file or a program, or to a terminal that does not say
// its width, fit a common terminal.
constexpr std::size_t kPipedWidth = 100;

namespace {

// A report's file checked writable, or the flag that named it and why not.
std::expected<PreparedReport, UsageError> prepare_report(
    const ReportFormat& format, const fs::path& path,
    std::function<std::string(const Results&)> render) {
  auto file = OutputFile::prepare(path);
  if (!file) return std::unexpected(UsageError{std::string(format.flag) + ": " + file.error()});
  return PreparedReport{std::move(*file), std::move(render)};
}

// The files of one format: the one named, or for a format holding one
// suite a file per suite, and the one named where it holds them all.
std::expected<std::vector<PreparedReport>, UsageError> prepare_format(const ReportFormat& format,
                                                                      const fs::path& path,
                                                                      const Results& results) {
  // Without a per-suite renderer the format is one file at exactly the path given.
  if (format.render_suite == nullptr) {
    auto report = prepare_report(format, path, format.render);
    if (!report) return std::unexpected(report.error());
    return std::vector<PreparedReport>{std::move(*report)};
  }
  std::vector<PreparedReport> reports;
  // The file list is fixed here from the suites known now; a suite that first appears in later
  // results gets no file of its own.
  const std::vector<std::string> suites = suites_of(results);
  for (const std::string& suite : suites) {
    // The lambda holds its own copy of the suite name, because the prepared report outlives this
    // loop and its list of names.
    auto report = prepare_report(
        format, suite_path(path, suite),
        [render = format.render_suite, suite](const Results& r) { return render(r, suite); });
    if (!report) return std::unexpected(report.error());
    reports.push_back(std::move(*report));
  }
  // The combined file joins the per-suite ones from two suites up: suites x and y give three
  // files, x alone gives one.
  if (format.render != nullptr && suites.size() > 1) {
    auto report = prepare_report(format, path, format.render);
    if (!report) return std::unexpected(report.error());
    reports.push_back(std::move(*report));
  }
  return reports;
}

}  // namespace

// Stops at the first path that cannot be prepared and returns that error alone, dropping the
// reports already collected.
std::expected<std::vector<PreparedReport>, UsageError> prepare_reports(const Results& results) {
  std::vector<PreparedReport> prepared;
  for (const ReportFormat& format : report_formats()) {
    const std::optional<fs::path>& path = results.options.*format.path;
    if (!path) continue;
    auto reports = prepare_format(format, *path, results);
    if (!reports) return std::unexpected(reports.error());
    std::move(reports->begin(), reports->end(), std::back_inserter(prepared));
  }
  return prepared;
}

// A failed write is printed and remembered, but the remaining reports are still attempted; false
// means at least one failed.
bool write_reports(const std::vector<PreparedReport>& reports, const Results& results) {
  bool written = true;
  for (const PreparedReport& report : reports) {
    if (auto done = report.file.write(report.render(results)); !done) {
      std::fprintf(stderr, "ixo-bench: cannot write a report: %s\n", done.error().c_str());
      written = false;
    }
  }
  return written;
}

// A signal can arrive while the files are being written, which would leave them without the
// interruption. So the results are marked before the first pass and checked again after it; a
// newly seen signal causes one more pass, whose outcome replaces the first's. A name already in
// interrupted_by is kept, so an interruption recorded earlier causes no rewrite.
bool write_session_reports(const std::vector<PreparedReport>& reports, Results& results) {
  const auto mark = [&results] {
    const int signal = InterruptWatch::received();
    if (signal == 0 || !results.interrupted_by.empty()) return false;
    results.interrupted = true;
    results.interrupted_by = signal_name(signal);
    return true;
  };
  mark();
  const bool written = write_reports(reports, results);
  return mark() ? write_reports(reports, results) : written;
}

// The first setting that decides wins: --color, then --style, then the environment, then whether
// the stream is a terminal. With --color always, NO_COLOR has no effect; with --style basic there
// is no colour even on a terminal. An empty NO_COLOR counts as unset.
bool colour_on(std::FILE* stream, const Options& options) {
  if (options.color != "auto") return options.color == "always";
  if (options.style == "full" || options.style == "color") return true;
  if (options.style != "auto") return false;
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && *no_colour != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return isatty(fileno(stream)) == 1;
}

std::optional<bool> progress_forced(const Options& options) {
  // The runs' own lines would break the bar's, and the bar theirs.
  if (options.show_output) return false;
  if (options.style == "full" || options.style == "nocolor") return true;
  // An empty optional means neither forced on nor off, leaving the choice to the caller.
  if (options.style == "auto") return std::nullopt;
  return false;
}

bool prints_nothing(const Options& options) { return options.style == "none"; }

// Copies just the display choices; thresholds, metric and paths in the target stay as they were.
void take_view_options(Options& to, const Options& given) {
  to.wide = given.wide;
  to.time_unit = given.time_unit;
  to.sort = given.sort;
  to.style = given.style;
  to.quiet = given.quiet;
  to.color = given.color;
}

// Overwrites every format's path, so one not given also clears a path the target held.
void take_report_paths(Options& to, const Options& given) {
  for (const ReportFormat& format : report_formats()) to.*format.path = given.*format.path;
}

std::string render_tables(const Results& results, bool colour, std::size_t width) {
  std::string out = "\n" + render_runtime_table(results, width);
  if (const std::string metrics = render_metric_table(results, width); !metrics.empty()) {
    out += "\n" + metrics;
  }
  const std::string failures = render_failures(results);
  if (!failures.empty()) out += "\n" + failures;
  const std::string detect = render_detect(results);
  // The detect text has two mutually exclusive places: here without comparisons, or after the
  // precision text with them.
  if (results.comparisons.empty() && !detect.empty()) out += "\n" + detect;
  if (!results.comparisons.empty()) {
    out += "\n" + render_comparison(results, colour, width);
    if (const std::string summary = render_summary(results); !summary.empty()) {
      out += "\n" + summary;
    }
    const std::string precision = render_precision(results);
    if (!precision.empty()) out += "\n" + precision;
    if (!detect.empty()) out += "\n" + detect;
    const std::string metrics = render_metrics(results, width);
    if (!metrics.empty()) out += "\n" + metrics;
    const std::string functions = render_function_changes(results, width);
    if (!functions.empty()) out += "\n" + functions;
    for (const GateResult& gate : gate_results(results)) {
      out += "\n" + gate_text(gate, results.options.metric, width);
    }
  }
  return fit_lines(out, width);
}

std::string render_fitted_header(const Results& results, std::size_t width) {
  return fit_lines(render_header(results), width);
}

// A COLUMNS value counts only if it is entirely a positive number: 120 is used, while 120x or an
// empty value falls through to the terminal's width. Zero is refused too, since returning it would
// mean no limit.
std::size_t output_width(const Options& options) {
  if (options.wide) return 0;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    std::size_t value = 0;
    const std::string_view text(columns);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value > 0) return value;
  }
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kPipedWidth;
}

// The files are written before the quiet check, so --style none still produces them. The return
// value covers the files alone, not the printing.
bool write_then_print(const std::vector<PreparedReport>& reports, const Results& results,
                      const Options& options) {
  const bool written = write_reports(reports, results);
  if (prints_nothing(options)) return written;
  const std::size_t width = output_width(options);
  write_text(stdout, render_fitted_header(results, width) +
                         render_tables(results, colour_on(stdout, options), width));
  std::fflush(stdout);
  return written;
}

bool gate_failed(const Results& results) {
  const std::vector<GateResult> gates = gate_results(results);
  return std::any_of(gates.begin(), gates.end(), [](const GateResult& g) { return g.failed(); });
}

// Looks at benchmarks found only on A's side; ones that only the other build has do not count.
bool missing_benchmarks(const Results& results) {
  if (results.options.allow_missing) return false;
  return std::any_of(results.comparisons.begin(), results.comparisons.end(),
                     [](const Comparison& c) { return !c.only_a.empty(); });
}

// Writes by length, since a string_view need not end in a null byte, and percent signs come out
// literally.
void write_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// One failed run is enough, and --allow-failed is not consulted here.
bool any_failed(const Results& results) {
  for (const BenchmarkResult& r : results.benchmarks) {
    if (r.runs_failed > 0) return true;
  }
  // Builds that print different answers fail as a crash does, and so does
  // a window that may not hold the work: its runtime proves nothing.
  for (const Comparison& c : results.comparisons) {
    for (const Pair& p : c.pairs) {
      if (p.outputs_differ || p.window_doubt) return true;
    }
  }
  return false;
}

}  // namespace ixo::bench
