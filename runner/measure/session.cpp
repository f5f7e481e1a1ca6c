// A run is a number only when the host ended normally, printed its runtime
// line, reported no crash of the module and printed the reference output;
// every other ending is kept as a failure with what explains it.
#include "runner/measure/session.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <variant>

#include "runner/measure/callgrind.hpp"
#include "runner/measure/output_check.hpp"
#include "runner/measure/reference_copy.hpp"
#include "runner/measure/shell_command.hpp"
#include "runner/measure/spawn.hpp"
#include "runner/measure/window.hpp"
#include "runner/results.hpp"
#include "runner/stats/order.hpp"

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
  // copy of the first run's output, once it was kept whole.
  std::optional<std::filesystem::path> expected;
  // expected.txt, opened for each run and closed after it: a session of
  // many thousand benchmarks holding one each would run out of descriptors.
  std::optional<std::ifstream> expected_file;
  std::string reference_name;
  std::unique_ptr<ReferenceCopy> copy;  // without expected.txt, when outputs are checked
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
// file per benchmark, read after each run and removed).
class ScratchDir {
 public:
  explicit ScratchDir(const char* what) {
    std::string pattern = temporary_folder() + "/ixo-bench-" + what + "-XXXXXX";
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

// A warning of the session, given once however many runs earn it.
void warn_once(Results& results, const std::string& warning) {
  auto& warnings = results.environment.warnings;
  if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) {
    warnings.push_back(warning);
  }
}

// After `measured` rounds, whether the session looks at its intervals.
bool is_look(const MeasureHooks& hooks, std::size_t measured) {
  return hooks.look &&
         std::find(hooks.looks.begin(), hooks.looks.end(), measured) != hooks.looks.end();
}

// A benchmark's reference read from its first byte: expected.txt, or the
// first run's output as it was kept; null while it has none.
std::istream* reference_from_start(Going& g) {
  if (g.expected) {
    g.expected_file.emplace(*g.expected, std::ios::binary);
    return &*g.expected_file;
  }
  if (g.copy && g.copy->kept()) return &g.copy->from_start();
  return nullptr;
}

// Each pair's builds must print the same output, as each of their runs
// printed its first run's: where their references differ, the pair gets
// the first differing line of each and no verdict.
void compare_builds_outputs(Results& results, std::vector<Going>& going) {
  for (Comparison& comparison : results.comparisons) {
    for (Pair& pair : comparison.pairs) {
      std::istream* first = reference_from_start(going[pair.a]);
      std::istream* second = reference_from_start(going[pair.b]);
      if (first == nullptr || second == nullptr) continue;
      if (auto difference = first_difference(*first, *second)) {
        pair.outputs_differ = OutputDifference{difference->line, std::move(difference->first),
                                               std::move(difference->second)};
      }
      going[pair.a].expected_file.reset();
      going[pair.b].expected_file.reset();
    }
  }
}

// The rounds of a session: the warm-ups first, then the measured ones.
// Simulated runs take the first measured rounds, beside the native ones;
// they are deterministic, so none is a warm-up. Counted as sizes: two large
// ints would overflow as ints.
struct Schedule {
  std::size_t warmup = 0;
  std::size_t runs = 0;      // measured native runs of each benchmark
  std::size_t sim_runs = 0;  // simulated ones
  std::size_t rounds = 0;

  bool native_in(std::size_t round) const { return round < warmup || round - warmup < runs; }
  bool simulated_in(std::size_t round) const {
    return round >= warmup && round - warmup < sim_runs;
  }
  // The runs of one benchmark still going in rounds `first` onwards: the
  // native ones end at warmup + runs, the simulated ones run from warmup to
  // warmup + sim_runs. Counted so rather than round by round, which each
  // round's new total would make quadratic in the rounds.
  std::size_t tasks_from(std::size_t first) const {
    const std::size_t native = warmup + runs > first ? warmup + runs - first : 0;
    const std::size_t from = std::max(first, warmup);
    const std::size_t simulated = warmup + sim_runs > from ? warmup + sim_runs - from : 0;
    return native + simulated;
  }
};

Schedule schedule_of(const Options& options, const MeasureHooks& hooks, bool simulate) {
  Schedule s;
  s.warmup = static_cast<std::size_t>(options.warmup);
  s.runs = hooks.looks.empty() ? static_cast<std::size_t>(options.runs) : hooks.looks.back();
  s.sim_runs = simulate ? static_cast<std::size_t>(options.sim_runs) : 0;
  s.rounds = s.warmup + std::max(s.runs, s.sim_runs);
  return s;
}

// The session's private folder (made only when it simulates) and each
// benchmark's commands, input and reference.
struct Prepared {
  std::optional<ScratchDir> profiles;
  std::vector<Going> going;
};

void prepare(const Results& results, bool window, bool simulate, Prepared& p) {
  const Options& options = results.options;
  if (simulate) p.profiles.emplace("callgrind");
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
            std::nullopt,
            "the first run",
            nullptr};
    if (simulate) {
      g.callgrind_out = fmt::format("{}/{}.callgrind", p.profiles->path(), i);
      std::vector<std::string> arguments = {results.environment.valgrind};
      for (std::string& a : callgrind_arguments(g.callgrind_out)) arguments.push_back(std::move(a));
      arguments.push_back(options.host.string());
      g.simulated.emplace(std::move(arguments), std::move(environment), options.cpus);
    }
    if (options.output_check && b.expected) {
      g.expected = *b.expected;
      g.reference_name = b.expected->lexically_relative(b.dir).string();
    } else if (options.output_check) {
      g.copy = std::make_unique<ReferenceCopy>();
    }
    p.going.push_back(std::move(g));
  }
  const auto copies = std::count_if(p.going.begin(), p.going.end(),
                                    [](const Going& g) { return g.copy != nullptr; });
  make_room_for_copies(static_cast<std::size_t>(copies));
}

// How a run that the host ended ended, the first fault that explains it
// taken: Ok only when none does.
Outcome outcome_of(const ChildEnd& end, const RunSink& sink, const OutputCheck& out,
                   const std::expected<double, RuntimeLineFault>& runtime, bool window_line_ok) {
  if (end.timed_out) return Outcome::Timeout;
  if (end.signal != 0) return Outcome::Signal;
  if (end.exit_status != 0) return Outcome::ExitStatus;
  if (sink.err().find(kPanicBanner) != std::string::npos) return Outcome::Panic;
  if (!runtime && runtime.error() == RuntimeLineFault::Missing) return Outcome::NoRuntimeLine;
  if (!runtime || sink.runtime_lines() != 1) return Outcome::BadRuntimeLine;
  if (!window_line_ok) return Outcome::BadWindowLine;
  if (end.left_process) return Outcome::LeftProcess;
  if (out.mismatched()) return Outcome::OutputMismatch;
  return Outcome::Ok;
}

// The resources a run that ended used, as the child's end reports them.
void take_usage(const ChildEnd& end, Run& run) {
  run.exit_status = end.exit_status;
  run.signal = end.signal;
  run.wall_ms = end.wall_ms;
  run.user_ms = end.user_ms;
  run.sys_ms = end.sys_ms;
  run.peak_rss_kib = end.peak_rss_kib;
  run.involuntary_switches = end.involuntary_switches;
}

// The record of a benchmark's first failed run: what it printed last, or
// why it could not start, and for a mismatch the lines that differ.
Failure failure_of(const Run& run, const Going& g, const std::expected<ChildEnd, int>& end,
                   const RunSink& sink, const OutputCheck& out, const Options& options) {
  Failure f;
  f.run_order = run.order;
  f.run_number = g.runs_done + 1;
  f.outcome = run.outcome;
  f.exit_status = run.exit_status;
  f.signal = run.signal;
  f.warmup = run.warmup;
  if (!end) f.start_error = std::strerror(end.error());
  f.stderr_tail = end ? stderr_tail(sink.err())
                      : fmt::format("cannot start {}: {}\n", options.host.string(), f.start_error);
  if (run.outcome == Outcome::OutputUnchecked) f.stderr_tail = g.copy->problem() + "\n";
  if (run.outcome == Outcome::OutputMismatch) {
    f.line = out.line();
    f.reference_name = g.reference_name;
    f.expected_line = out.expected_line();
    f.actual_line = out.actual_line();
  }
  return f;
}

// One session's measuring: its commands, its rounds and what it has done.
class Rounds {
 public:
  Rounds(Results& results, Progress& progress, const MeasureHooks& hooks)
      : results_(results),
        options_(results.options),
        progress_(progress),
        hooks_(hooks),
        simulate_(options_.sim_runs > 0 && !results.environment.valgrind.empty()),
        schedule_(schedule_of(options_, hooks, simulate_)),
        rng_(options_.seed),
        started_(std::chrono::steady_clock::now()) {
    prepare(results, results.environment.counters, simulate_, prepared_);
    child_.window = results.environment.counters;
    child_.timeout_ms = options_.timeout_seconds * 1e3;
    child_.stop = hooks.stop;
    // The simulator is some 50 times slower than the host alone.
    simulated_child_ = child_;
    simulated_child_.window = false;
    simulated_child_.timeout_ms = child_.timeout_ms * kSimulationSlowdown;
  }

  void run_all() {
    progress_.set_total(results_.benchmarks.size() * schedule_.tasks_from(0));
    bool stopping = false;
    for (std::size_t round = 0; round < schedule_.rounds && !stopping; ++round) {
      const std::size_t round_start = results_.runs.size();
      // Every benchmark set up before the first run of any: a setup's
      // failure is a run of round 0 like a first run's, and handed on with it.
      stopping = round == 0 && !set_up_all();
      stopping = stopping || !run_round(round);
      stopping = stopping || stop_requested();
      if (!end_round(round, round_start, stopping)) break;
    }
    results_.interrupted = stopping && stop_requested();
    progress_.finish();
    compare_builds_outputs(results_, prepared_.going);
  }

 private:
  bool stop_requested() const { return hooks_.stop != nullptr && *hooks_.stop != 0; }

  bool out_of_time() const {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started_;
    return hooks_.max_seconds && spent.count() >= *hooks_.max_seconds;
  }

  // Every run of a round in an order shuffled from the seed; false when a
  // stop was asked for before its end.
  bool run_round(std::size_t round) {
    std::vector<Task>& order = order_;
    order.clear();
    for (std::size_t i = 0; i < prepared_.going.size(); ++i) {
      if (prepared_.going[i].stopped) continue;
      if (schedule_.native_in(round)) order.push_back({i, false});
      if (schedule_.simulated_in(round)) order.push_back({i, true});
    }
    std::shuffle(order.begin(), order.end(), rng_);
    for (const auto [i, simulated] : order) {
      if (stop_requested()) return false;
      if (prepared_.going[i].stopped) continue;  // its other run of this round failed first
      if (!run_one(i, round, simulated)) return false;
    }
    return true;
  }

  // --setup once for each benchmark, in their order; false when a stop
  // ended it. A benchmark whose setup failed has failed its first run.
  bool set_up_all() {
    if (!options_.setup_command) return true;
    for (std::size_t i = 0; i < prepared_.going.size(); ++i) {
      if (stop_requested()) return false;
      Run run = run_to_start(i, 0, false);
      run.warmup = false;
      if (run_command(*options_.setup_command, Outcome::SetupFailed, run) == Command::Stopped) {
        return false;
      }
    }
    return true;
  }

  // How the user's command before a run ended.
  enum class Command { Succeeded, FailedTheRun, Stopped };

  // The user's command before `run`. Where it failed, the run failed with
  // its outcome and was kept; where a stop ended it, the run is dropped, as
  // one the stop killed.
  Command run_command(const std::string& command, Outcome failed, Run& run) {
    Going& g = prepared_.going[run.benchmark];
    BenchmarkResult& result = results_.benchmarks[run.benchmark];
    const auto end = run_shell(command, result.benchmark, child_.timeout_ms, hooks_.stop);
    if (end && (end->interrupted || (stop_requested() && !end->succeeded()))) {
      return Command::Stopped;
    }
    if (end && end->succeeded()) return Command::Succeeded;
    run.outcome = failed;
    run.exit_status = end ? end->exit_status : -1;
    run.signal = end ? end->signal : 0;
    if (!result.failure) {
      result.failure = shell_failure(failed, end, command);
      result.failure->run_order = run.order;
      result.failure->run_number = g.runs_done + 1;
      result.failure->warmup = run.warmup;
    }
    tally(run, g, result);
    return Command::FailedTheRun;
  }

  // One run, checked, classified and kept; false when a stop ended it.
  bool run_one(std::size_t i, std::size_t round, bool simulated) {
    Going& g = prepared_.going[i];
    BenchmarkResult& result = results_.benchmarks[i];
    if (options_.prepare_command) {
      Run prepared = run_to_start(i, round, simulated);
      const Command ended =
          run_command(*options_.prepare_command, Outcome::PrepareFailed, prepared);
      if (ended != Command::Succeeded) return ended == Command::FailedTheRun;
    }
    // The first run's output becomes the reference of the later ones.
    ReferenceCopy* keeping = g.copy && g.runs_done == 0 ? g.copy.get() : nullptr;
    OutputCheck out(reference_from_start(g), keeping != nullptr ? &keeping->record() : nullptr,
                    &piece_);
    RunSink sink(out, options_.show_output);

    Run run = run_to_start(i, round, simulated);
    if (progress_.enabled()) progress_.running(display_label(results_, result));
    const auto end = spawn(i, simulated, sink);
    if (ended_by_stop(end)) return false;
    out.finish();
    g.expected_file.reset();
    if (end) {
      classify(run, *end, sink, out, keeping);
    } else {
      run.outcome = Outcome::SpawnFailed;
    }
    if (simulated && run.outcome == Outcome::Ok) take_simulated_profile(g, run);
    if (run.outcome != Outcome::Ok && !result.failure) {
      result.failure = failure_of(run, g, end, sink, out, options_);
    }
    tally(run, g, result);
    return true;
  }

  Run run_to_start(std::size_t i, std::size_t round, bool simulated) const {
    Run run;
    run.benchmark = i;
    run.round = round;
    run.order = results_.runs.size();
    run.warmup = round < schedule_.warmup;
    run.simulated = simulated;
    return run;
  }

  // The run under the host alone or under the simulator, its input opened
  // for this run alone.
  std::expected<ChildEnd, int> spawn(std::size_t i, bool simulated, RunSink& sink) {
    const Going& g = prepared_.going[i];
    const ChildCommand& command = simulated ? *g.simulated : g.command;
    const ChildOptions& how = simulated ? simulated_child_ : child_;
    return run_child(command, g.input.c_str(), how, sink);
  }

  // A run that failed once a stop was asked for was most likely ended by
  // the same signal (it reaches a run's group too): dropped, not failed.
  bool ended_by_stop(const std::expected<ChildEnd, int>& end) const {
    return end &&
           (end->interrupted || (stop_requested() && (end->signal != 0 || end->exit_status != 0)));
  }

  // What a run that ended measured and printed, and its outcome; its
  // runtime is taken only when it passed every check.
  void classify(Run& run, const ChildEnd& end, const RunSink& sink, const OutputCheck& out,
                ReferenceCopy* keeping) {
    take_usage(end, run);
    const bool window_line_ok = take_window(end.window_line, run, results_);
    run.output_hash = out.hash();
    const auto runtime = parse_runtime_line(sink.err());
    run.outcome = outcome_of(end, sink, out, runtime, window_line_ok);
    // An output that could not be kept checks no later run: its run
    // fails, rather than the later ones passing unchecked.
    if (run.outcome == Outcome::Ok && keeping != nullptr && !keeping->finish()) {
      run.outcome = Outcome::OutputUnchecked;
    }
    if (run.outcome != Outcome::Ok) return;
    run.runtime_ms = *runtime;
    run.overhead_ms = run.wall_ms - run.runtime_ms;
  }

  // A profile that cannot be read leaves the run's timing standing: it is
  // warned of once, not failed.
  void take_simulated_profile(const Going& g, Run& run) {
    std::string profile_problem;
    if (!take_profile(g.callgrind_out, run, profile_problem)) {
      warn_once(results_, "simulated run: " + profile_problem);
    }
  }

  // The run counted and kept. A benchmark whose first run failed is
  // stopped: nothing was measured that a second run could compare with.
  void tally(const Run& run, Going& g, BenchmarkResult& result) {
    if (run.outcome == Outcome::Ok) {
      if (!run.warmup && !run.simulated) ++result.runs_ok;
    } else {
      ++result.runs_failed;
      if (g.runs_done == 0) g.stopped = true;
    }
    ++g.runs_done;
    results_.runs.push_back(run);
    progress_.step();
  }

  // A round's runs handed on, the benchmarks precise enough stopped at a
  // look and the progress total counted again; false when measuring ends.
  bool end_round(std::size_t round, std::size_t round_start, bool& stopping) {
    if (hooks_.round_done && results_.runs.size() > round_start &&
        !hooks_.round_done(std::span(results_.runs).subspan(round_start))) {
      stopping = true;
      results_.database_stopped = true;
    }
    const bool measured = round >= schedule_.warmup;
    if (!stopping && measured && is_look(hooks_, round - schedule_.warmup + 1)) {
      for (std::size_t i : hooks_.look(results_)) prepared_.going[i].stopped = true;
    }
    if (!stopping && measured && round - schedule_.warmup + 1 >= hooks_.min_rounds &&
        out_of_time()) {
      return false;
    }
    std::size_t left = 0;
    for (const Going& g : prepared_.going) left += g.stopped ? 0 : 1;
    progress_.set_total(results_.runs.size() + left * schedule_.tasks_from(round + 1));
    return true;
  }

  Results& results_;
  const Options& options_;
  Progress& progress_;
  const MeasureHooks& hooks_;
  const bool simulate_;
  const Schedule schedule_;
  Prepared prepared_;
  ChildOptions child_, simulated_child_;
  std::mt19937_64 rng_;
  std::vector<Task> order_;
  std::vector<char> piece_;  // where every run's check reads its reference
  const std::chrono::steady_clock::time_point started_;
};

}  // namespace

void measure(Results& results, Progress& progress, const MeasureHooks& hooks) {
  Rounds(results, progress, hooks).run_all();
  compute_stats(results);
}
}  // namespace ixo::bench
