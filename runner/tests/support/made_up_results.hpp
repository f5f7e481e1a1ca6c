// A comparison made up in full, the same on every machine: what the tests
// of the readers and writers render, read back and compare byte for byte.
#pragma once

#include <string>
#include <tuple>

#include "runner/compare/judge.hpp"
#include "runner/model.hpp"
#include "runner/results.hpp"

namespace ixo::bench::test {

// Two suites of two benchmarks, nine rounds, one failed run and a failure,
// judged on `metric`.
inline Results made_up_comparison(Metric metric = Metric::Runtime) {
  Results r;
  r.options.metric = metric;
  r.command = "compare";
  r.started_utc = "2026-01-02T03:04:05Z";
  r.options.host = "build/host";
  r.options.runs = 8;
  r.options.warmup = 1;
  r.options.seed = 7;
  r.options.threshold_percent = 2;
  r.options.cpus = {1, 2};
  r.options.arguments = {"a", "b"};
  r.environment.cpu_model = "Some CPU \"quoted\"";
  r.environment.cpu_count = 4;
  r.environment.kernel = "Linux 6";
  r.environment.governor = "performance";
  r.environment.load[0] = 0.5;
  r.environment.affinity = {0, 1, 2, 3};
  r.environment.counters_reason = "perf_event_paranoid is 3";
  r.environment.warnings = {"warning: something"};
  const char* names[] = {"fib", "sort"};
  // The nesting fixes the indexes that the code below relies on: A/fib is 0, A/sort 1, B/fib 2 and
  // B/sort 3.
  for (const char* suite : {"A", "B"}) {
    for (const char* name : names) {
      BenchmarkResult b;
      b.benchmark.name = name;
      b.benchmark.dir = std::string("/s/") + suite + "/" + name;
      b.benchmark.module = b.benchmark.dir / "libapp.so";
      b.benchmark.input = b.benchmark.dir / "input.txt";
      b.suite = suite;
      r.benchmarks.push_back(b);
    }
  }
  for (std::size_t round = 0; round < 9; ++round) {
    for (std::size_t i = 0; i < 4; ++i) {
      Run run;
      run.benchmark = i;
      run.round = round;
      run.order = r.runs.size();
      // Round 0 is the warm-up, so rounds 1 to 8 supply the eight measured runs that options.runs
      // asks for.
      run.warmup = round == 0;
      // Runtimes come from the indexes alone: benchmark 2 in round 8 gets 1.0 + 0.2 + 0.013 * 16 =
      // 1.408 ms. Benchmark 0 stays at 1.0 in every round, a series with no spread.
      run.runtime_ms = 1.0 + 0.1 * static_cast<double>(i) + 0.013 * static_cast<double>(round * i);
      run.wall_ms = run.runtime_ms + 3.25;
      run.overhead_ms = 3.25;
      run.user_ms = 1.5;
      run.sys_ms = 0.25;
      run.peak_rss_kib = 1200;
      run.instructions = 1000 + i;
      run.exit_status = 0;
      // Too large for a signed 64-bit integer or for a double to hold exactly, so passing through
      // either would change it.
      run.output_hash = 0xfedcba9876543210ull + i;
      // The one failure is B/sort in round 4, whose order is 4 * 4 + 3 = 19. That benchmark ends
      // with seven good runs against eight for the others, and the failed run keeps the wall_ms
      // set above.
      if (i == 3 && round == 4) {
        run.outcome = Outcome::Signal;
        run.exit_status = -1;
        run.signal = 11;
        run.runtime_ms = 0;
        run.overhead_ms = 0;
        r.benchmarks[3].runs_failed = 1;
        r.benchmarks[3].failure =
            Failure{run.order, 5, Outcome::Signal, -1, 11, "| trace\n", 0, "", "", ""};
      } else if (!run.warmup) {
        ++r.benchmarks[i].runs_ok;
      }
      r.runs.push_back(run);
    }
  }
  // One run of each under the simulator, whose functions the file keeps
  // only as the pair's changes.
  for (std::size_t i = 0; i < 4; ++i) {
    Run run;
    run.benchmark = i;
    // Round 9 follows the last native round, and the orders go on from 36 to 39. These runs leave
    // runs_ok alone.
    run.round = 9;
    run.order = r.runs.size();
    run.simulated = true;
    run.exit_status = 0;
    run.sim_instructions = 5000 + 10 * i;
    run.sim_cycles = 7000 + 10 * i;
    run.functions = {{"main", 100 + i}, {"work", 4000 + 10 * i}};
    r.runs.push_back(run);
  }
  r.options.sim_runs = 1;
  r.benchmarks[0].size = ModuleSize{1000, 20, 30};
  r.comparisons.emplace_back();
  r.comparisons[0].suite_a = "a";
  r.comparisons[0].suite_b = "b";
  r.comparisons[0].only_a = {"only_in_a"};
  // The first tuple fixes the element type, which lets the second be bare braces. The indexes pair
  // fib with fib (0, 2) and sort with sort (1, 3).
  for (auto [name, a, b, identical] : {std::tuple{"fib", 0, 2, false}, {"sort", 1, 3, true}}) {
    Pair pair;
    pair.name = name;
    pair.a = static_cast<std::size_t>(a);
    pair.b = static_cast<std::size_t>(b);
    pair.identical = identical;
    r.comparisons[0].pairs.push_back(pair);
  }
  // Statistics and verdicts come from the runner's own code, so a change there changes what this
  // returns.
  compute_stats(r);
  judge_pairs(r);
  return r;
}

}  // namespace ixo::bench::test
