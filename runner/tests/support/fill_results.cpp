// Fills a results database (an SQLite file or a postgresql:// URL) through
// the store's own code with made-up runs whose verdicts are known, for the
// server's tests and its benchmark:
//   fill_results DB                     the fixture below
//   fill_results DB --label LABEL       one more session of m1 under LABEL
//   fill_results DB --scale SESSIONS    SESSIONS compare sessions of 9
//                                       benchmarks × 2 labels × 30 runs on
//                                       three machines (1,851 of them make
//                                       999,540 runs)
// The fixture: machines m1 and m2, each measuring labels base then new.
// On m1, "slow" is 1.5 times slower under new, "fib" and the benchmark
// named <script>alert(1)</script> are unchanged, "gone" ran under base only,
// "crashy" failed twice under new (killed by SIGSEGV, once in warm-up) and
// "differs" printed another output under new. fib was also run three times
// under callgrind per label, its simulated instructions the same count each
// time (an exact ratio). m2 measured fib alone, unchanged.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "runner/results/store.hpp"

namespace {

using namespace ixo::results;

constexpr int kRuns = 10;
const TimePoint kStart = TimePoint{std::chrono::seconds{1'800'000'000}};

struct Benchmark {
  const char* name;
  double base_ms;
  double new_factor;  // 0: not measured under new
  int new_failures = 0;
  bool new_output_differs = false;
  int simulated = 0;  // runs under callgrind per label
};

const Benchmark kOnM1[] = {
    {"fib", 10, 1.0, 0, false, 3},
    {"slow", 20, 1.5},
    {"<script>alert(1)</script>", 5, 1.0},
    {"gone", 8, 0},
    {"crashy", 4, 1.0, 2},
    {"differs", 6, 1.0, 0, true},
};
constexpr std::int64_t kSimInstructions = 5'000'000;
const Benchmark kOnM2[] = {{"fib", 14, 1.0}};

StoredRun made_up(const std::string& benchmark, const std::string& label, double ms, int index,
                  TimePoint time, bool ok) {
  StoredRun run;
  run.benchmark = benchmark;
  run.label = label;
  run.module_sha256 = std::string(64, label == "base" ? 'a' : 'b');
  run.input_sha256 = std::string(64, 'c');
  run.time = time;
  run.run_index = index;
  run.ok = ok;
  if (ok) {
    // A small spread that repeats: 0, 0.1, ..., 0.4 % above the value.
    run.measured.runtime_ms = ms * (1 + 0.001 * (index % 5));
    run.measured.exit_status = 0;
  } else {
    // As the runner records a crash: the first in warm-up, the next measured.
    run.measured.warmup = index == 0;
    run.failure = index == 0 ? "killed by SIGSEGV in warm-up" : "killed by SIGSEGV";
    run.measured.signal = 11;
  }
  run.measured.wall_ms = (ok ? run.measured.runtime_ms : 1) + 1;
  run.measured.user_ms = run.measured.wall_ms * 0.9;
  // As the kernel divides a short run's CPU time by its ticks: most runs
  // show none of it as system time.
  run.measured.sys_ms = index % 4 == 0 ? 0.5 : 0;
  run.measured.peak_rss_kib = 2048;
  run.measured.instructions = 1'000'000 + index;
  run.output_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  return run;
}

bool add_session(Store& store, const std::string& machine, const std::string& command,
                 TimePoint started, const std::vector<StoredRun>& runs) {
  Session session;
  session.started = started;
  session.command = command;
  session.runner_version = "test";
  session.machine = machine;
  session.environment.cpu_model = "Made-up CPU";
  session.environment.cpu_count = 4;
  session.environment.kernel = "6.1.0-test";
  session.environment.affinity = "0-3";
  const auto id = store.begin_session(session);
  if (!id) {
    std::fprintf(stderr, "%s\n", id.error().message.c_str());
    return false;
  }
  if (auto appended = store.append(*id, runs); !appended) {
    std::fprintf(stderr, "%s\n", appended.error().message.c_str());
    return false;
  }
  if (auto marked = store.mark_complete(*id); !marked) {
    std::fprintf(stderr, "%s\n", marked.error().message.c_str());
    return false;
  }
  return true;
}

bool fill_fixture(Store& store) {
  auto label_runs = [](std::span<const Benchmark> benchmarks, const std::string& label,
                       TimePoint start) {
    std::vector<StoredRun> runs;
    for (const Benchmark& b : benchmarks) {
      const bool is_new = label == "new";
      if (is_new && b.new_factor == 0) continue;
      const double ms = is_new ? b.base_ms * b.new_factor : b.base_ms;
      for (int i = 0; i < kRuns; ++i) {
        const bool failed = is_new && i < b.new_failures;
        runs.push_back(made_up(b.name, label, ms, i, start + std::chrono::seconds(i), !failed));
        if (is_new && b.new_output_differs) runs.back().output_hash = std::string(64, 'd');
      }
      for (int i = 0; i < b.simulated; ++i) {
        StoredRun run = made_up(b.name, label, ms * 40, kRuns + i,
                                start + std::chrono::seconds(kRuns + i), true);
        run.measured.simulated = true;
        run.measured.instructions.reset();
        run.measured.sim_instructions = kSimInstructions;
        runs.push_back(std::move(run));
      }
    }
    return runs;
  };
  const auto hour = std::chrono::hours(1);
  return add_session(store, "m1", "run --label base", kStart, label_runs(kOnM1, "base", kStart)) &&
         add_session(store, "m2", "run --label base", kStart + hour,
                     label_runs(kOnM2, "base", kStart + hour)) &&
         add_session(store, "m1", "run --label new", kStart + 2 * hour,
                     label_runs(kOnM1, "new", kStart + 2 * hour)) &&
         add_session(store, "m2", "run --label new", kStart + 3 * hour,
                     label_runs(kOnM2, "new", kStart + 3 * hour));
}

// One more label of m1's fib, a day after the fixture.
bool fill_label(Store& store, const std::string& label) {
  const TimePoint start = kStart + std::chrono::hours(24);
  std::vector<StoredRun> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(made_up("fib", label, 10, i, start + std::chrono::seconds(i), true));
  }
  return add_session(store, "m1", "run --label " + label, start, runs);
}

// Compare sessions at scale: each measures 9 benchmarks under two labels
// (its own build and the one before), 30 runs each, machines in turn.
bool fill_scale(Store& store, long sessions) {
  const char* machines[] = {"ci-1", "ci-2", "ci-3"};
  for (long s = 0; s < sessions; ++s) {
    const TimePoint start = kStart + std::chrono::minutes(10 * s);
    std::vector<StoredRun> runs;
    for (int b = 0; b < 9; ++b) {
      const std::string name = "bench" + std::to_string(b);
      for (int side = 0; side < 2; ++side) {
        const std::string label = "build-" + std::to_string(s / 3 + side);
        for (int i = 0; i < 30; ++i) {
          runs.push_back(made_up(name, label, 5.0 + b + 0.01 * static_cast<double>(s % 7), i,
                                 start + std::chrono::milliseconds(100 * (side * 30 + i)), true));
        }
      }
    }
    if (!add_session(store, machines[s % 3], "compare", start, runs)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: fill_results DB [--label LABEL | --scale SESSIONS]\n");
    return 2;
  }
  auto store = Store::open(argv[1], OpenMode::CreateIfMissing);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message.c_str());
    return 2;
  }
  if (argc == 2) return fill_fixture(*store) ? 0 : 1;
  const std::string_view option = argv[2];
  if (option == "--label") return fill_label(*store, argv[3]) ? 0 : 1;
  long sessions = 0;
  const std::string_view count = argv[3];
  std::from_chars(count.data(), count.data() + count.size(), sessions);
  if (option == "--scale" && sessions > 0) return fill_scale(*store, sessions) ? 0 : 1;
  std::fprintf(stderr, "usage: fill_results DB [--label LABEL | --scale SESSIONS]\n");
  return 2;
}
