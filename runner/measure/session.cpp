// A run is a number only when the host ended normally, printed its runtime
// line, reported no crash of the module and printed the reference output;
// every other ending is kept as a failure with what explains it.
#include "runner/measure/session.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <variant>

#include "runner/measure/callgrind.hpp"
#include "runner/measure/output_check.hpp"
#include "runner/measure/spawn.hpp"
#include "runner/stats/bootstrap.hpp"
#include "runner/stats/order.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

constexpr std::size_t kStderrKept = 64 * 1024;
constexpr std::string_view kPanicBanner = "Application crashed with message";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The end of standard error, enough for the runtime line and a trace's end;
// with --show-output both streams also pass through as they come.
class RunSink : public OutputSink {
 public:
  RunSink(OutputCheck& out, bool show) : out_(out), show_(show) {}
  void on_stdout(std::span<const char> bytes) override {
    out_.feed(bytes);
    if (show_) pass_on(bytes, stdout);
  }
  void on_stderr(std::span<const char> bytes) override {
    if (show_) pass_on(bytes, stderr);
    runtime_lines_.feed(bytes);
    err_.append(bytes.data(), bytes.size());
    if (err_.size() > 2 * kStderrKept) err_.erase(0, err_.size() - kStderrKept);
  }
  const std::string& err() const { return err_; }
  std::size_t runtime_lines() const { return runtime_lines_.count(); }

 private:
  static void pass_on(std::span<const char> bytes, std::FILE* stream) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
  }
  OutputCheck& out_;
  bool show_;
  RuntimeLineCount runtime_lines_;
  std::string err_;
};

struct Going {
  ChildCommand command;
  std::optional<ChildCommand> simulated;  // the host under callgrind
  std::string callgrind_out;
  std::string input;
  // What each run's output is checked against: expected.txt, else the
  // file the first run's output was copied to as it streamed.
  std::optional<std::filesystem::path> reference;
  std::string reference_name;
  std::filesystem::path first_output;  // where the first run's output goes
  bool stopped = false;
  std::size_t runs_done = 0;
};

// One run of a round: a benchmark natively or under callgrind.
struct Task {
  std::size_t benchmark;
  bool simulated;
};

// One private folder for the session's files, removed with everything in
// it at its end: where callgrind writes each simulated run's counts (one
// file per benchmark, read after each run and removed), and the first
// run's output of each benchmark without expected.txt, the reference of
// its later runs, which is never held in memory.
class ScratchDir {
 public:
  explicit ScratchDir(const char* what) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ixo-bench-" + what + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The counts of a simulated run, into the run; false with the reason kept
// when the profile is missing or unreadable.
bool take_profile(const std::string& file, Run& run, std::string& problem) {
  auto counts = parse_callgrind(read_file(file));
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (!counts) {
    problem = counts.error();
    return false;
  }
  run.sim_instructions = counts->instructions;
  run.sim_cycles = counts->cycles;
  run.sim_l1_hits = counts->l1_hits;
  run.sim_ll_hits = counts->ll_hits;
  run.sim_memory_accesses = counts->memory_accesses;
  run.functions = std::move(counts->functions);
  return true;
}

// The window's counts into the run; false when the line was not the
// host's alone.
bool take_window(const std::optional<std::string>& line, Run& run, Results& results) {
  if (!line) return true;
  const auto parsed = parse_window_line(*line);
  if (const auto* counts = std::get_if<WindowCounts>(&parsed)) {
    run.instructions = counts->instructions;
    run.cycles = counts->cycles;
    return true;
  }
  if (std::holds_alternative<WindowForged>(parsed)) return false;
  if (results.window_unavailable_runs++ == 0) {
    results.window_unavailable_reason = std::get<WindowUnavailable>(parsed).reason;
  }
  return true;
}

}  // namespace

namespace {

// After `measured` rounds, whether the session looks at its intervals.
bool is_look(const MeasureHooks& hooks, std::size_t measured) {
  return hooks.look &&
         std::find(hooks.looks.begin(), hooks.looks.end(), measured) != hooks.looks.end();
}

// The first run's output, copied whole to its file; a copy cut short
// (a full disk) is no reference, and the benchmark's output goes unchecked.
bool kept_whole(std::ofstream& file, Results& results) {
  file.close();
  if (file) return true;
  const std::string warning =
      "cannot keep a first run's output to check the later runs against: not checked";
  auto& warnings = results.environment.warnings;
  if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) {
    warnings.push_back(warning);
  }
  return false;
}

// Each pair's builds must print the same output, as each of their runs
// printed its first run's: where their references differ, the pair gets
// the first differing line of each and no verdict.
void compare_builds_outputs(Results& results, const std::vector<Going>& going) {
  for (Comparison& comparison : results.comparisons) {
    for (Pair& pair : comparison.pairs) {
      const Going &a = going[pair.a], &b = going[pair.b];
      if (!a.reference || !b.reference) continue;
      std::ifstream first(*a.reference, std::ios::binary), second(*b.reference, std::ios::binary);
      if (auto difference = first_difference(first, second)) {
        pair.outputs_differ = OutputDifference{difference->line, std::move(difference->first),
                                               std::move(difference->second)};
      }
    }
  }
}

}  // namespace

void measure(Results& results, Progress& progress, const MeasureHooks& hooks) {
  const Options& options = results.options;
  const bool window = results.environment.counters;
  const bool simulate = options.sim_runs > 0 && !results.environment.valgrind.empty();
  // Only a session that simulates, or keeps a first run's output, makes
  // each folder.
  std::optional<ScratchDir> profiles, outputs;
  if (simulate) profiles.emplace("callgrind");
  const bool keeps_outputs =
      options.output_check &&
      std::any_of(results.benchmarks.begin(), results.benchmarks.end(),
                  [](const BenchmarkResult& r) { return !r.benchmark.expected; });
  if (keeps_outputs) outputs.emplace("outputs");
  std::vector<Going> going;
  for (std::size_t i = 0; i < results.benchmarks.size(); ++i) {
    const Benchmark& b = results.benchmarks[i].benchmark;
    std::vector<std::string> environment = environment_with_library_path(b.dir.string());
    std::vector<std::string> native_environment = environment;
    if (window) native_environment.push_back(fmt::format("{}={}", kWindowVariable, kWindowFd));
    Going g{ChildCommand(options.host.string(), std::move(native_environment), options.cpus),
            std::nullopt,
            "",
            b.input ? b.input->string() : "/dev/null",
            std::nullopt,
            "the first run",
            {}};
    if (simulate) {
      g.callgrind_out = fmt::format("{}/{}.callgrind", profiles->path(), i);
      std::vector<std::string> arguments = {results.environment.valgrind};
      for (std::string& a : callgrind_arguments(g.callgrind_out)) arguments.push_back(std::move(a));
      arguments.push_back(options.host.string());
      g.simulated.emplace(std::move(arguments), std::move(environment), options.cpus);
    }
    if (options.output_check && b.expected) {
      g.reference = *b.expected;
      g.reference_name = b.expected->lexically_relative(b.dir).string();
    } else if (keeps_outputs && !outputs->path().empty()) {
      g.first_output = fmt::format("{}/{}.out", outputs->path(), i);
    }
    going.push_back(std::move(g));
  }

  // Simulated runs take the first measured rounds, beside the native ones;
  // they are deterministic, so none is a warm-up. Added as sizes: two large
  // ints would overflow as ints.
  const std::size_t warmup = static_cast<std::size_t>(options.warmup);
  const std::size_t runs =
      hooks.looks.empty() ? static_cast<std::size_t>(options.runs) : hooks.looks.back();
  const std::size_t sim_runs = simulate ? static_cast<std::size_t>(options.sim_runs) : 0;
  const std::size_t rounds = warmup + std::max(runs, sim_runs);
  auto tasks_in = [&](std::size_t round) {
    const bool measured = round >= warmup;
    return static_cast<std::size_t>(!measured || round - warmup < runs) +
           static_cast<std::size_t>(measured && round - warmup < sim_runs);
  };
  std::size_t runs_per_benchmark = 0;
  for (std::size_t round = 0; round < rounds; ++round) runs_per_benchmark += tasks_in(round);
  progress.set_total(results.benchmarks.size() * runs_per_benchmark);
  ChildOptions child;
  child.window = window;
  child.timeout_ms = options.timeout_seconds * 1e3;
  child.stop = hooks.stop;
  // The simulator is some 50 times slower than the host alone.
  ChildOptions simulated_child = child;
  simulated_child.window = false;
  simulated_child.timeout_ms = child.timeout_ms * kSimulationSlowdown;
  std::mt19937_64 rng(options.seed);
  std::vector<Task> order;
  const auto stop_requested = [&] { return hooks.stop != nullptr && *hooks.stop != 0; };
  const auto started = std::chrono::steady_clock::now();
  const auto out_of_time = [&] {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
    return hooks.max_seconds && spent.count() >= *hooks.max_seconds;
  };
  bool stopping = false;
  for (std::size_t round = 0; round < rounds && !stopping; ++round) {
    const std::size_t round_start = results.runs.size();
    order.clear();
    const bool measured = round >= warmup;
    for (std::size_t i = 0; i < going.size(); ++i) {
      if (going[i].stopped) continue;
      if (!measured || round - warmup < runs) order.push_back({i, false});
      if (measured && round - warmup < sim_runs) order.push_back({i, true});
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (const auto [i, simulated] : order) {
      if (stop_requested()) {
        stopping = true;
        break;
      }
      Going& g = going[i];
      if (g.stopped) continue;  // its other run of this round failed first
      BenchmarkResult& result = results.benchmarks[i];
      const bool keep =
          options.output_check && !g.reference && !g.first_output.empty() && g.runs_done == 0;
      std::ifstream reference;
      if (g.reference) reference.open(*g.reference, std::ios::binary);
      std::ofstream first_output;
      if (keep) first_output.open(g.first_output, std::ios::binary | std::ios::trunc);
      OutputCheck out(g.reference ? &reference : nullptr, keep ? &first_output : nullptr);
      RunSink sink(out, options.show_output);

      Run run;
      run.benchmark = i;
      run.round = round;
      run.order = results.runs.size();
      run.warmup = round < warmup;
      run.simulated = simulated;
      progress.running(display_label(results, result));
      auto end = simulated ? run_child(*g.simulated, g.input.c_str(), simulated_child, sink)
                           : run_child(g.command, g.input.c_str(), child, sink);
      // A run that failed once a stop was asked for was most likely ended
      // by the same signal (it reaches a run's group too): dropped, not failed.
      if (end &&
          (end->interrupted || (stop_requested() && (end->signal != 0 || end->exit_status != 0)))) {
        stopping = true;
        break;
      }
      out.finish();
      std::expected<double, RuntimeLineFault> runtime = std::unexpected(RuntimeLineFault::Missing);
      bool window_line_ok = true;
      if (!end) {
        run.outcome = Outcome::SpawnFailed;
      } else {
        run.exit_status = end->exit_status;
        run.signal = end->signal;
        run.wall_ms = end->wall_ms;
        run.user_ms = end->user_ms;
        run.sys_ms = end->sys_ms;
        run.peak_rss_kib = end->peak_rss_kib;
        run.involuntary_switches = end->involuntary_switches;
        window_line_ok = take_window(end->window_line, run, results);
        run.output_hash = out.hash();
        runtime = parse_runtime_line(sink.err());
        if (end->timed_out) {
          run.outcome = Outcome::Timeout;
        } else if (end->signal != 0) {
          run.outcome = Outcome::Signal;
        } else if (end->exit_status != 0) {
          run.outcome = Outcome::ExitStatus;
        } else if (sink.err().find(kPanicBanner) != std::string::npos) {
          run.outcome = Outcome::Panic;
        } else if (!runtime && runtime.error() == RuntimeLineFault::Missing) {
          run.outcome = Outcome::NoRuntimeLine;
        } else if (!runtime || sink.runtime_lines() != 1) {
          run.outcome = Outcome::BadRuntimeLine;
        } else if (!window_line_ok) {
          run.outcome = Outcome::BadWindowLine;
        } else if (end->left_process) {
          run.outcome = Outcome::LeftProcess;
        } else if (out.mismatched()) {
          run.outcome = Outcome::OutputMismatch;
        }
      }
      std::string profile_problem;
      if (simulated && run.outcome == Outcome::Ok &&
          !take_profile(g.callgrind_out, run, profile_problem)) {
        const std::string warning = "simulated run: " + profile_problem;
        auto& warnings = results.environment.warnings;
        if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) {
          warnings.push_back(warning);
        }
      }
      if (run.outcome == Outcome::Ok) {
        run.runtime_ms = *runtime;
        run.overhead_ms = run.wall_ms - run.runtime_ms;
        if (!run.warmup && !simulated) ++result.runs_ok;
        if (keep && kept_whole(first_output, results)) g.reference = g.first_output;
      } else {
        ++result.runs_failed;
        if (!result.failure) {
          Failure f;
          f.run_order = run.order;
          f.run_number = g.runs_done + 1;
          f.outcome = run.outcome;
          f.exit_status = run.exit_status;
          f.signal = run.signal;
          f.stderr_tail = end ? stderr_tail(sink.err())
                              : fmt::format("cannot start {}: {}\n", options.host.string(),
                                            std::strerror(end.error()));
          if (run.outcome == Outcome::OutputMismatch) {
            f.line = out.line();
            f.reference_name = g.reference_name;
            f.expected_line = out.expected_line();
            f.actual_line = out.actual_line();
          }
          result.failure = std::move(f);
        }
        // Nothing was measured that a second run could compare with.
        if (g.runs_done == 0) g.stopped = true;
      }
      ++g.runs_done;
      results.runs.push_back(run);
      progress.step();
    }
    stopping = stopping || stop_requested();
    if (hooks.round_done && results.runs.size() > round_start &&
        !hooks.round_done(std::span(results.runs).subspan(round_start))) {
      stopping = true;
      results.database_stopped = true;
    }
    if (!stopping && round >= warmup && is_look(hooks, round - warmup + 1)) {
      for (std::size_t i : hooks.look(results)) going[i].stopped = true;
    }
    if (!stopping && round >= warmup && out_of_time()) break;
    std::size_t left = 0;
    for (const Going& g : going) left += g.stopped ? 0 : 1;
    std::size_t later = 0;
    for (std::size_t r = round + 1; r < rounds; ++r) later += tasks_in(r);
    progress.set_total(results.runs.size() + left * later);
  }
  results.interrupted = stopping && stop_requested();
  progress.finish();
  compare_builds_outputs(results, going);
  compute_stats(results);
}
}  // namespace ixo::bench
