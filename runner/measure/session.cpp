// A run is a number only when the host ended normally, printed its runtime
// line, reported no crash of the module and printed the reference output;
// every other ending is kept as a failure with what explains it.
#include "runner/measure/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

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

// The end of standard error, enough for the runtime line and a trace's end.
class RunSink : public OutputSink {
 public:
  explicit RunSink(OutputCheck& out) : out_(out) {}
  void on_stdout(std::span<const char> bytes) override { out_.feed(bytes); }
  void on_stderr(std::span<const char> bytes) override {
    err_.append(bytes.data(), bytes.size());
    if (err_.size() > 2 * kStderrKept) err_.erase(0, err_.size() - kStderrKept);
  }
  const std::string& err() const { return err_; }

 private:
  OutputCheck& out_;
  std::string err_;
};

struct Going {
  ChildCommand command;
  std::string input;
  std::optional<std::string> reference;  // expected.txt, else the first run's output
  std::string reference_name;
  bool stopped = false;
  std::size_t runs_done = 0;
};

}  // namespace

void measure(Results& results, Progress& progress, const MeasureHooks& hooks) {
  const Options& options = results.options;
  std::vector<Going> going;
  for (const BenchmarkResult& r : results.benchmarks) {
    const Benchmark& b = r.benchmark;
    Going g{ChildCommand(options.host.string(), environment_with_library_path(b.dir.string()),
                         options.cpus),
            b.input ? b.input->string() : "/dev/null", std::nullopt, "the first run"};
    if (options.output_check && b.expected) {
      g.reference = read_file(*b.expected);
      g.reference_name = b.expected->lexically_relative(b.dir).string();
    }
    going.push_back(std::move(g));
  }

  // Added as sizes: two large ints would overflow as ints.
  const std::size_t rounds =
      static_cast<std::size_t>(options.warmup) + static_cast<std::size_t>(options.runs);
  ChildOptions child;
  child.counters = results.environment.counters;
  child.timeout_ms = options.timeout_seconds * 1e3;
  child.stop = hooks.stop;
  std::mt19937_64 rng(options.seed);
  std::vector<std::size_t> order;
  const auto stop_requested = [&] { return hooks.stop != nullptr && *hooks.stop != 0; };
  bool stopping = false;
  for (std::size_t round = 0; round < rounds && !stopping; ++round) {
    const std::size_t round_start = results.runs.size();
    order.clear();
    for (std::size_t i = 0; i < going.size(); ++i) {
      if (!going[i].stopped) order.push_back(i);
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t i : order) {
      if (stop_requested()) {
        stopping = true;
        break;
      }
      Going& g = going[i];
      BenchmarkResult& result = results.benchmarks[i];
      const bool keep = options.output_check && !g.reference && g.runs_done == 0;
      OutputCheck out(g.reference ? &*g.reference : nullptr, keep);
      RunSink sink(out);

      Run run;
      run.benchmark = i;
      run.round = round;
      run.order = results.runs.size();
      run.warmup = round < static_cast<std::size_t>(options.warmup);
      progress.running(display_label(results, result));
      auto end = run_child(g.command, g.input.c_str(), child, sink);
      if (end && end->interrupted) {
        stopping = true;
        break;
      }
      out.finish();
      std::optional<double> runtime;
      if (!end) {
        run.outcome = Outcome::SpawnFailed;
      } else {
        run.exit_status = end->exit_status;
        run.signal = end->signal;
        run.wall_ms = end->wall_ms;
        run.user_ms = end->user_ms;
        run.sys_ms = end->sys_ms;
        run.peak_rss_kib = end->peak_rss_kib;
        if (end->counters) {
          run.instructions = end->counters->instructions;
          run.cycles = end->counters->cycles;
        }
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
        } else if (!runtime) {
          run.outcome = Outcome::NoRuntimeLine;
        } else if (end->left_process) {
          run.outcome = Outcome::LeftProcess;
        } else if (out.mismatched()) {
          run.outcome = Outcome::OutputMismatch;
        }
      }
      if (run.outcome == Outcome::Ok) {
        run.runtime_ms = *runtime;
        run.overhead_ms = run.wall_ms - run.runtime_ms;
        if (!run.warmup) ++result.runs_ok;
        if (keep) g.reference = std::move(out.kept());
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
    }
    std::size_t left = 0;
    for (const Going& g : going) left += g.stopped ? 0 : 1;
    progress.set_total(results.runs.size() + left * (rounds - round - 1));
  }
  results.interrupted = stopping;
  progress.finish();
  compute_stats(results);
}
}  // namespace ixo::bench
