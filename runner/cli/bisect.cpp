// bisect: the first bad build of ordered builds, each step a paired compare
// of one candidate against the good end, measured as compare --detect
// measures and judged by the gate; and --step, one such step for `git
// bisect run`, its verdict in the exit status. Each step is a session of
// its own with nothing printed or written, so the lines and the --json
// file are bisect's: the steps, the first bad build and the last good one.
#include "runner/compare/bisect.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "runner/cli/commands.hpp"
#include "runner/cli/measuring.hpp"
#include "runner/cli/report_formats.hpp"
#include "runner/measure/pairing.hpp"
#include "runner/measure/suite.hpp"
#include "runner/report/output_file.hpp"
#include "runner/results.hpp"

namespace ixo::bench {
namespace fs = std::filesystem;
namespace {

// What each step measures until, unless given: a change of 5 % is what a
// bisect is usually after, and a step that cannot see it in two minutes
// would not see it in ten on a machine that noisy.
constexpr double kDefaultDetectPercent = 5;
constexpr double kDefaultStepSeconds = 120;

// git bisect run's statuses: good, bad, and skip this commit.
constexpr int kStepGood = 0;
constexpr int kStepBad = 1;
constexpr int kStepCannotTell = 125;
// The bad end is not slower than the good one: there is nothing to search.
constexpr int kExitBadEndNotSlower = 3;

struct StepRecord {
  std::string build;
  BisectJudgement judged;
};

// The candidate's session against the good end: compare's options with
// nothing printed and no file written, since bisect prints and writes its own.
std::expected<StepRecord, UsageError> measure_step(const Options& options, const std::string& good,
                                                   const std::string& candidate) {
  std::vector<std::vector<Benchmark>> suites;
  for (const std::string& path : {good, candidate}) {
    auto suite = load_suite(path);
    if (!suite) return std::unexpected(UsageError{suite.error()});
    suites.push_back(std::move(*suite));
  }
  Results results;
  results.command = "compare";
  results.options = options;
  results.options.style = "none";
  results.options.arguments = {good, candidate};
  for (const ReportFormat& format : report_formats()) results.options.*format.path = std::nullopt;
  pair_suites(suites, results.options.arguments, results);
  if (results.comparisons.front().pairs.empty()) {
    return std::unexpected(
        UsageError{"bisect: no benchmark name is in both " + good + " and " + candidate});
  }
  if (auto measured = measure_and_report(results); !measured) {
    return std::unexpected(measured.error());
  }
  StepRecord step{candidate, judge_bisect_step(results)};
  if (results.interrupted) {
    step.judged.verdict = StepVerdict::Undecided;
    step.judged.reasons.push_back("interrupted by " + results.interrupted_by);
  }
  return step;
}

std::string ratio_text(const Options& options, const GateRow& row) {
  return fmt::format("{} ×{:.3f} [{:.3f}, {:.3f}] on {}", metric_info(options.metric).name,
                     row.ratio.estimate, row.ratio.low, row.ratio.high, row.benchmark);
}

// "bad: runtime ×1.500 [1.497, 1.503] on fib", with the reasons when the
// step is not simply slower or not.
std::string step_text(const Options& options, const BisectJudgement& judged) {
  std::string text = step_verdict_name(judged.verdict);
  if (judged.slowest && judged.verdict != StepVerdict::Undecided) {
    text += ": " + ratio_text(options, *judged.slowest);
  }
  if (judged.verdict == StepVerdict::Undecided) {
    for (const std::string& reason : judged.reasons)
      text += (text.back() == ':' ? " " : ": ") + reason;
  }
  return text;
}

nlohmann::json step_json(const Options& options, const StepRecord& step) {
  nlohmann::json j = {{"build", step.build},
                      {"verdict", step_verdict_name(step.judged.verdict)},
                      {"metric", metric_info(options.metric).name},
                      {"reasons", step.judged.reasons}};
  if (const auto& row = step.judged.slowest) {
    j["benchmark"] = row->benchmark;
    j["ratio"] = {
        {"estimate", row->ratio.estimate}, {"low", row->ratio.low}, {"high", row->ratio.high}};
  }
  return j;
}

// The builds as given; first_bad and last_good are null until found, and
// `remaining` is the range still open around it.
std::string bisect_json(const Options& options, const std::vector<std::string>& builds,
                        const BisectOutcome& outcome, const std::vector<StepRecord>& steps) {
  nlohmann::json j = {
      {"metric", metric_info(options.metric).name},
      {"fail_above_percent", options.fail_above_percent.value_or(0)},
      {"detect_percent", options.detect_percent.value_or(0)},
      {"found", outcome.found()},
      {"first_bad", nullptr},
      {"last_good", nullptr},
      {"remaining",
       {{"last_good", builds[outcome.last_good]}, {"first_bad", builds[outcome.first_bad]}}},
      {"steps", nlohmann::json::array()}};
  if (outcome.found()) {
    j["first_bad"] = builds[outcome.first_bad];
    j["last_good"] = builds[outcome.last_good];
  }
  for (const StepRecord& step : steps) j["steps"].push_back(step_json(options, step));
  return j.dump(2) + "\n";
}

// The index of a build named by --good or --bad among those given.
std::expected<std::size_t, UsageError> build_named(const std::vector<std::string>& builds,
                                                   const std::string& name, const char* flag) {
  std::error_code ec;
  for (std::size_t i = 0; i < builds.size(); ++i) {
    if (builds[i] == name || fs::equivalent(builds[i], name, ec)) return i;
  }
  return std::unexpected(
      UsageError{fmt::format("{} {}: is not one of the builds given", flag, name)});
}

// The good and the bad end, BUILD_1 and BUILD_N unless named.
std::expected<std::pair<std::size_t, std::size_t>, UsageError> read_ends(const Invocation& in) {
  std::size_t good = 0, bad = in.paths.size() - 1;
  if (!in.bisect_good.empty()) {
    auto named = build_named(in.paths, in.bisect_good, "--good");
    if (!named) return std::unexpected(named.error());
    good = *named;
  }
  if (!in.bisect_bad.empty()) {
    auto named = build_named(in.paths, in.bisect_bad, "--bad");
    if (!named) return std::unexpected(named.error());
    bad = *named;
  }
  if (good >= bad) {
    return std::unexpected(
        UsageError{fmt::format("bisect: the good build {} must come before the bad build {}",
                               in.paths[good], in.paths[bad])});
  }
  return std::pair{good, bad};
}

// What every step measures under: --detect semantics within a time, and a
// gate whose limit is the noise threshold unless given.
Options step_options(const Options& given) {
  Options o = given;
  if (o.detect_percent && !o.max_time_seconds) o.max_time_seconds = kDefaultStepSeconds;
  if (!o.fail_above_percent) o.fail_above_percent = o.threshold_percent;
  return o;
}

void say(const Options& options, const std::string& line) {
  if (options.style != "none") std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

std::expected<int, UsageError> bisect_one_step(const Invocation& in, const Options& options) {
  if (in.paths.size() != 2 || !in.bisect_good.empty() || !in.bisect_bad.empty()) {
    return std::unexpected(UsageError{"bisect --step: takes exactly GOOD CANDIDATE"});
  }
  auto step = measure_step(options, in.paths[0], in.paths[1]);
  if (!step) return std::unexpected(step.error());
  say(options,
      fmt::format("{} against {}: {}", in.paths[1], in.paths[0], step_text(options, step->judged)));
  constexpr struct {
    StepVerdict verdict;
    int status;
  } kStatuses[] = {{StepVerdict::Good, kStepGood},
                   {StepVerdict::Bad, kStepBad},
                   {StepVerdict::Undecided, kStepCannotTell}};
  for (const auto& row : kStatuses) {
    if (row.verdict == step->judged.verdict) return row.status;
  }
  return kStepCannotTell;
}

// The closing lines: the first bad build with its interval and the last
// good one, or the range that remains, or why there was nothing to search.
int say_outcome(const Options& options, const std::vector<std::string>& builds, std::size_t good,
                const BisectOutcome& outcome, const std::vector<StepRecord>& steps) {
  if (!outcome.bad_end_bad) {
    std::fprintf(stderr,
                 "ixo-bench: bisect: the bad end %s is not slower than %s beyond +%g %%: %s\n",
                 builds[outcome.first_bad].c_str(), builds[outcome.last_good].c_str(),
                 *options.fail_above_percent, step_text(options, steps.front().judged).c_str());
    return kExitBadEndNotSlower;
  }
  if (!outcome.found()) {
    // The search stops at the step that could not decide.
    std::fprintf(stderr,
                 "ixo-bench: bisect: cannot tell at %s: the first bad build is after %s and no "
                 "later than %s\n",
                 steps.back().build.c_str(), builds[outcome.last_good].c_str(),
                 builds[outcome.first_bad].c_str());
    say(options, fmt::format("remaining: after {}, up to {}", builds[outcome.last_good],
                             builds[outcome.first_bad]));
    return kExitFailedRuns;
  }
  const auto first_bad = std::find_if(steps.begin(), steps.end(), [&](const StepRecord& s) {
    return s.build == builds[outcome.first_bad];
  });
  std::string interval;
  if (first_bad != steps.end() && first_bad->judged.slowest) {
    interval = ": " + ratio_text(options, *first_bad->judged.slowest);
  }
  say(options,
      fmt::format("first bad: {}{} against {}", builds[outcome.first_bad], interval, builds[good]));
  say(options, fmt::format("last good: {}", builds[outcome.last_good]));
  return kExitOk;
}

}  // namespace

void add_bisect_options(CLI::App& app, Invocation& in) {
  add_compare_options(app, in);
  // Every step measures as --detect does unless --runs or --precision
  // chooses its rounds otherwise.
  in.options.detect_percent = kDefaultDetectPercent;
  for (const char* other : {"--runs", "--precision"}) {
    app.get_option(other)->each([&in](const std::string&) { in.options.detect_percent.reset(); });
  }
  app.add_option("--good", in.bisect_good, "The build known good (default: the first)")
      ->type_name("BUILD");
  app.add_option("--bad", in.bisect_bad, "The build known bad (default: the last)")
      ->type_name("BUILD");
  app.add_flag("--step", in.bisect_step,
               "For git bisect run: compare CANDIDATE against GOOD and exit 0 (good), 1 (slower "
               "beyond the limit) or 125 (cannot tell)");
}

std::expected<int, UsageError> command_bisect(Invocation& in) {
  if (in.paths.size() < 2) {
    return std::unexpected(UsageError{"bisect: needs at least two builds, BUILD_1 ... BUILD_N"});
  }
  if (in.options.shard || !in.options.labels.empty()) {
    return std::unexpected(UsageError{"bisect: takes no --shard or --label"});
  }
  const Options options = step_options(in.options);
  if (in.bisect_step) return bisect_one_step(in, options);
  auto ends = read_ends(in);
  if (!ends) return std::unexpected(ends.error());
  const auto [good, bad] = *ends;
  std::optional<OutputFile> json;
  if (options.json) {
    auto prepared = OutputFile::prepare(*options.json);
    if (!prepared) return std::unexpected(UsageError{prepared.error()});
    json.emplace(std::move(*prepared));
  }
  say(options, fmt::format("bisect: {} good, {} bad, {} slower by more than +{:g} % is bad (at "
                           "most {} compares)",
                           in.paths[good], in.paths[bad], metric_info(options.metric).name,
                           *options.fail_above_percent, most_bisect_compares(bad - good + 1)));

  std::vector<StepRecord> steps;
  std::optional<UsageError> stopped;
  const BisectOutcome outcome = bisect_builds(good, bad, [&](std::size_t candidate) {
    if (stopped) return StepVerdict::Undecided;
    auto step = measure_step(options, in.paths[good], in.paths[candidate]);
    if (!step) {
      stopped = step.error();
      return StepVerdict::Undecided;
    }
    say(options, fmt::format("step {}: {}: {}", steps.size() + 1, in.paths[candidate],
                             step_text(options, step->judged)));
    steps.push_back(std::move(*step));
    return steps.back().judged.verdict;
  });
  if (stopped) return std::unexpected(*stopped);

  const int status = say_outcome(options, in.paths, good, outcome, steps);
  if (json) {
    if (auto written = json->write(bisect_json(options, in.paths, outcome, steps)); !written) {
      std::fprintf(stderr, "ixo-bench: %s\n", written.error().c_str());
      return kExitFailedRuns;
    }
  }
  return status;
}

}  // namespace ixo::bench
