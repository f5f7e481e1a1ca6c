// A run is a number only when the host ended normally, printed its runtime
// line, reported no crash of the module and printed the reference output;
// every other ending is kept as a failure with what explains it.
#include "runner/session.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "runner/spawn.hpp"
#include "runner/stats.hpp"

namespace ixo::bench {
namespace {

constexpr std::size_t kStderrKept = 64 * 1024;
constexpr std::size_t kStderrTailLines = 20;
constexpr std::size_t kLineKept = 200;
constexpr std::string_view kPanicBanner = "Application crashed with message";

// outcome_name searches this table, so an Outcome added without a row here would be shown as "?".
constexpr struct {
  Outcome outcome;
  const char* name;
} kOutcomeNames[] = {
    {Outcome::Ok, "ok"},
    {Outcome::ExitStatus, "exit status"},
    {Outcome::Signal, "signal"},
    {Outcome::NoRuntimeLine, "no runtime line"},
    {Outcome::Panic, "module crash (ixo_panic)"},
    {Outcome::OutputMismatch, "output mismatch"},
    {Outcome::SpawnFailed, "could not start the host"},
};

// Binary mode keeps every byte as it is, because the output is compared byte for byte. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The end of standard error, enough for the runtime line and a trace's end.
class RunSink : public OutputSink {
 public:
  // Keeps a reference to the check, so the OutputCheck must outlive the sink; measure() declares
  // it first for each run.
  explicit RunSink(OutputCheck& out) : out_(out) {}
  void on_stdout(std::span<const char> bytes) override { out_.feed(bytes); }
  void on_stderr(std::span<const char> bytes) override {
    err_.append(bytes.data(), bytes.size());
    // Trims only once the text passes 128 KiB, and then back to 64 KiB, so a chatty host does not
    // cause a move of the buffer on each write. The cut may fall inside a line.
    if (err_.size() > 2 * kStderrKept) err_.erase(0, err_.size() - kStderrKept);
  }
  const std::string& err() const { return err_; }

 private:
  OutputCheck& out_;
  std::string err_;
};

// The state of one benchmark across the rounds. Its index in `going` equals its index in
// results.benchmarks, and Run::benchmark stores the same number.
struct Going {
  ChildCommand command;
  std::string input;
  std::optional<std::string> reference;  // expected.txt, else the first run's output
  std::string reference_name;
  // Set when a benchmark's very first run fails, which leaves it out of later rounds; a failure
  // after that does not stop it.
  bool stopped = false;
  // Counts warmup and failed runs too, but not a run thrown away on interruption.
  std::size_t runs_done = 0;
};

}  // namespace

const char* outcome_name(Outcome outcome) {
  for (const auto& row : kOutcomeNames) {
    if (row.outcome == outcome) return row.name;
  }
  return "?";
}

// Accepts the runtime only as the very last line, ended by a newline. For "x\nruntime: 12.5ms\n"
// the search for a line break starts before the final one, finds the one after x, and leaves
// "12.5" between prefix and suffix.
std::optional<double> parse_runtime_line(std::string_view err) {
  constexpr std::string_view kPrefix = "runtime: ", kSuffix = "ms\n";
  if (err.size() < kSuffix.size() || !err.ends_with(kSuffix)) return std::nullopt;
  const std::size_t start = err.rfind('\n', err.size() - 2);
  const std::string_view line = err.substr(start == std::string_view::npos ? 0 : start + 1);
  if (!line.starts_with(kPrefix)) return std::nullopt;
  const std::string_view number =
      line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size());
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole text between prefix and suffix must be the number, so "12.5 " with a trailing space
  // or an empty number is refused.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// Walks back from the end and stops after the line break that precedes the wanted lines. A final
// newline closes the last line and is not counted: two lines of "a\nb\nc\n" are "b\nc\n". Text
// with fewer lines is returned whole.
std::string last_lines(std::string_view text, std::size_t lines) {
  std::size_t start = text.size();
  if (start > 0 && text[start - 1] == '\n') --start;
  for (std::size_t seen = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && ++seen == lines) break;
  }
  return std::string(text.substr(start));
}

std::string stderr_tail(std::string_view err) {
  std::string tail = last_lines(err, kStderrTailLines);
  // A fatal report's first line names the error; a long trace must not push
  // it out of the tail.
  std::size_t at = err.rfind("thread ");
  // Goes back to the last "thread " that begins a line, passing over the word where it stands in
  // the middle of one.
  while (at != std::string_view::npos && at > 0 && err[at - 1] != '\n') {
    at = err.rfind("thread ", at - 1);
  }
  if (at == std::string_view::npos) return tail;
  const std::size_t end = err.find('\n', at);
  const std::string_view first = err.substr(at, end == std::string_view::npos ? end : end - at + 1);
  // The plain tail will do when that line is no panic report or already lies within the tail.
  // Otherwise the report's first line, a row of dots and the last 19 lines are joined, so the tail
  // gives up one line for it.
  if (first.find(" panic: ") == std::string_view::npos || err.size() - at <= tail.size()) {
    return tail;
  }
  return std::string(first) + "...\n" + last_lines(err, kStderrTailLines - 1);
}

// A null reference turns comparison off, while hashing goes on. The string is held by pointer and
// must outlive the check; `keep` stores the full output so that it can become a reference later.
OutputCheck::OutputCheck(const std::string* reference, bool keep)
    : reference_(reference), keep_(keep) {}

void OutputCheck::feed(std::span<const char> bytes) {
  for (char c : bytes) {
    // Hashes every byte before the comparison can return early, so the hash covers the whole
    // output even after a mismatch and does not depend on how the output was split into chunks.
    hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  }
  if (keep_) kept_.append(bytes.data(), bytes.size());
  if (reference_ == nullptr) return;
  // Until the first difference, matching bytes advance pos_ and build up the current line. From
  // the differing byte on, only the rest of that line is collected. With reference "1\n25\n" and
  // output "1\n27\n", the mismatch is at offset 3 and the current line ends up as "27".
  for (char c : bytes) {
    if (!mismatched_) {
      // Output that goes on past the end of the reference counts as a difference too.
      if (pos_ >= reference_->size() || (*reference_)[pos_] != c) {
        mismatched_ = true;
        mismatch_at_ = pos_;
      } else {
        ++pos_;
        if (c == '\n') {
          ++line_;
          current_line_.clear();
        } else if (current_line_.size() < kLineKept) {
          current_line_ += c;
        }
        continue;
      }
    }
    if (line_done_) return;
    if (c == '\n') {
      line_done_ = true;
    } else if (current_line_.size() < kLineKept) {
      current_line_ += c;
    }
  }
}

// Must run after the last byte and before mismatched() is asked: output that stops short but
// agrees so far is found only here.
void OutputCheck::finish() {
  if (reference_ != nullptr && !mismatched_ && pos_ != reference_->size()) {
    mismatched_ = true;
    mismatch_at_ = pos_;
  }
}

// Finds the reference line around the mismatch: for offset 3 in "1\n25\n" the line starts at 2 and
// is "25". An offset on a newline belongs to the line it ends, and offset 0 is handled apart
// because at - 1 would wrap. Starting at the very end means the output had more than the
// reference.
std::string OutputCheck::expected_line() const {
  if (reference_ == nullptr) return "";
  const std::string& ref = *reference_;
  const std::size_t at = std::min(mismatch_at_, ref.size());
  const std::size_t before = at == 0 ? std::string::npos : ref.rfind('\n', at - 1);
  const std::size_t start = before == std::string::npos ? 0 : before + 1;
  if (start >= ref.size()) return "(end of output)";
  const std::size_t end = std::min(ref.find('\n', start), ref.size());
  return ref.substr(start, std::min(end - start, kLineKept));
}

std::string OutputCheck::actual_line() const {
  // An empty line that was ended by a newline is a real blank line and is returned as such; an
  // empty one never ended means the output stopped there.
  if (current_line_.empty() && !line_done_) return "(end of output)";
  return current_line_;
}

// Runs each benchmark once per round, warmup rounds first, and records every finished run in
// results.runs in the order it ran. Statistics are computed at the end, also after an early stop.
void measure(Results& results, Progress& progress, const MeasureHooks& hooks) {
  const Options& options = results.options;
  std::vector<Going> going;
  for (const BenchmarkResult& r : results.benchmarks) {
    const Benchmark& b = r.benchmark;
    Going g{ChildCommand(options.host.string(), environment_with_library_path(b.dir.string())),
            b.input ? b.input->string() : "/dev/null", std::nullopt, "the first run"};
    if (options.output_check && b.expected) {
      g.reference = read_file(*b.expected);
      g.reference_name = "expected.txt";
    }
    going.push_back(std::move(g));
  }

  const std::size_t rounds = static_cast<std::size_t>(options.warmup + options.runs);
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
    // The order is drawn anew each round from one generator seeded by the options, so no benchmark
    // holds a fixed place in the rounds.
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t i : order) {
      if (stop_requested()) {
        stopping = true;
        break;
      }
      Going& g = going[i];
      BenchmarkResult& result = results.benchmarks[i];
      // With no expected.txt, the first run's output is kept to become the reference. If that run
      // fails the benchmark is stopped, so no later run goes unchecked while checking is on.
      const bool keep = options.output_check && !g.reference && g.runs_done == 0;
      OutputCheck out(g.reference ? &*g.reference : nullptr, keep);
      RunSink sink(out);

      Run run;
      run.benchmark = i;
      run.round = round;
      run.order = results.runs.size();
      run.warmup = round < static_cast<std::size_t>(options.warmup);
      auto end = run_child(g.command, g.input.c_str(), results.environment.counters, sink);
      // A child ended by the interrupt itself says nothing about the benchmark, so it is dropped
      // without a record. A run that finished in another way is still recorded, and the loop stops
      // before the next one.
      if (stop_requested() && end && end->signal == SIGINT) {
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
        // The first case that fits wins, and the order matters: a host killed by a signal may also
        // lack its runtime line and print short output, yet the signal is what explains it. Run's
        // default outcome must be Ok, since no branch sets it.
        if (end->signal != 0) {
          run.outcome = Outcome::Signal;
        } else if (end->exit_status != 0) {
          run.outcome = Outcome::ExitStatus;
        } else if (sink.err().find(kPanicBanner) != std::string::npos) {
          run.outcome = Outcome::Panic;
        } else if (!runtime) {
          run.outcome = Outcome::NoRuntimeLine;
        } else if (out.mismatched()) {
          run.outcome = Outcome::OutputMismatch;
        }
      }
      if (run.outcome == Outcome::Ok) {
        // An Ok outcome implies a parsed runtime, so the dereference needs no check. A wall time
        // of 120 ms with a runtime of 100 ms leaves 20 ms of overhead.
        run.runtime_ms = *runtime;
        run.overhead_ms = run.wall_ms - run.runtime_ms;
        if (!run.warmup) ++result.runs_ok;
        if (keep) g.reference = std::move(out.kept());
      } else {
        // Warmup failures count here, although warmup successes are not added to runs_ok. Only a
        // benchmark's first failure is described in detail.
        ++result.runs_failed;
        if (!result.failure) {
          Failure f;
          f.run_order = run.order;
          f.run_number = g.runs_done + 1;
          f.outcome = run.outcome;
          f.exit_status = run.exit_status;
          f.signal = run.signal;
          f.stderr_tail =
              end ? stderr_tail(sink.err()) : std::string("cannot start ") + options.host.string();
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
    // The hook sees just this round's runs, even a partial round when stopping. The span points
    // into results.runs and must not be kept, as later rounds may reallocate the vector. Returning
    // false ends the measurement.
    if (hooks.round_done && results.runs.size() > round_start &&
        !hooks.round_done(std::span(results.runs).subspan(round_start))) {
      stopping = true;
    }
    std::size_t left = 0;
    for (const Going& g : going) left += g.stopped ? 0 : 1;
    // The total shrinks as benchmarks drop out: with 3 benchmarks and 10 rounds, one stopped in
    // the first round gives 3 + 2 * 9 = 21 instead of 30.
    progress.set_total(results.runs.size() + left * (rounds - round - 1));
  }
  // Also true when the hook asked to end, not only after a stop request.
  results.interrupted = stopping;
  progress.finish();
  compute_stats(results);
}

// Rebuilds each benchmark's statistics from results.runs, clearing the old ones first, so calling
// it again does not add them twice.
void compute_stats(Results& results) {
  struct Pick {
    Measure measure;
    // An empty value means the run has no such reading, as with the hardware counters. Such runs
    // are skipped for that measure only, so measures may rest on different numbers of runs.
    std::optional<double> (*value)(const Run&);
  };
  static constexpr Pick kPicks[] = {
      {Measure::Runtime, [](const Run& r) -> std::optional<double> { return r.runtime_ms; }},
      {Measure::Wall, [](const Run& r) -> std::optional<double> { return r.wall_ms; }},
      {Measure::Overhead, [](const Run& r) -> std::optional<double> { return r.overhead_ms; }},
      {Measure::User, [](const Run& r) -> std::optional<double> { return r.user_ms; }},
      {Measure::Sys, [](const Run& r) -> std::optional<double> { return r.sys_ms; }},
      {Measure::PeakRss,
       [](const Run& r) -> std::optional<double> { return static_cast<double>(r.peak_rss_kib); }},
      {Measure::Instructions,
       [](const Run& r) -> std::optional<double> {
         if (!r.instructions) return std::nullopt;
         return static_cast<double>(*r.instructions);
       }},
      {Measure::Cycles,
       [](const Run& r) -> std::optional<double> {
         if (!r.cycles) return std::nullopt;
         return static_cast<double>(*r.cycles);
       }},
  };
  for (std::size_t i = 0; i < results.benchmarks.size(); ++i) {
    BenchmarkResult& result = results.benchmarks[i];
    result.stats.clear();
    for (const Pick& pick : kPicks) {
      std::vector<double> values;
      for (const Run& run : results.runs) {
        if (run.benchmark != i || !is_measured(run)) continue;
        if (auto v = pick.value(run)) values.push_back(*v);
      }
      // A measure without values gets no entry, which is why the runtime statistics below may be
      // missing.
      if (!values.empty()) result.stats.push_back({pick.measure, summarize(values)});
    }
    // Outliers are flagged where they lie and stay in every statistic.
    if (const Stats* runtime = stats_of(result, Measure::Runtime)) {
      for (Run& run : results.runs) {
        if (run.benchmark != i || !is_measured(run)) continue;
        run.outlier = is_outlier(run.runtime_ms, *runtime);
      }
    }
  }
}

// Uses the same filter as compute_stats and returns the values in the order the runs were made,
// outliers included.
std::vector<double> measured_runtimes(const Results& results, std::size_t benchmark) {
  std::vector<double> values;
  for (const Run& run : results.runs) {
    if (run.benchmark == benchmark && is_measured(run)) values.push_back(run.runtime_ms);
  }
  return values;
}

}  // namespace ixo::bench
