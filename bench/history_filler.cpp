// Fills a results database with made-up compare sessions through the
// store's own code, and times reading the noise thresholds back, for
// bench/history.sh:
//   history_filler fill DB RUNS      sessions of 9 benchmarks x 2 labels x 30 runs
//                                    on three machines, until RUNS runs are stored
//   history_filler thresholds DB MACHINE
//                                    what compare --history-threshold reads,
//                                    printing the seconds it took
// Session s compares label c<s> with c<s+1> on machine m<s % 3>, so every
// label but the first and last is measured in two sessions.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "runner/results/noise.hpp"
#include "runner/results/store.hpp"

namespace {

using namespace ixo::results;

constexpr const char* kBenchmarks[] = {"binarytrees", "fib",   "nqueens", "quicksort", "strbuild",
                                       "mandelbrot",  "sieve", "matmul",  "hashmap"};
constexpr int kRunsPerLabel = 30;

std::string sha_of(const std::string& label, const std::string& benchmark) {
  const std::size_t h = std::hash<std::string>{}(label + "/" + benchmark);
  char text[65];
  std::snprintf(text, sizeof text, "%016zx%016zx%016zx%016zx", h, h ^ 1, h ^ 2, h ^ 3);
  return text;
}

int fill(const char* db, long total) {
  auto store = Store::open(db, OpenMode::CreateIfMissing);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message.c_str());
    return 2;
  }
  std::mt19937_64 random(1);
  std::normal_distribution<double> noise(1.0, 0.01);
  const auto start = std::chrono::steady_clock::now();
  const TimePoint first{std::chrono::seconds{1'700'000'000}};
  long stored = 0;
  for (long s = 0; stored < total; ++s) {
    Session session;
    session.started = first + std::chrono::minutes(10 * s);
    session.command = "compare";
    session.runner_version = "bench";
    session.machine = "m" + std::to_string(s % 3);
    std::vector<StoredRun> runs;
    for (const std::string& label : {"c" + std::to_string(s), "c" + std::to_string(s + 1)}) {
      for (std::size_t b = 0; b < std::size(kBenchmarks); ++b) {
        for (int i = 0; i < kRunsPerLabel; ++i) {
          StoredRun run;
          run.benchmark = kBenchmarks[b];
          run.label = label;
          run.module_sha256 = sha_of(label, run.benchmark);
          run.input_sha256 = std::string(64, 'e');
          run.time = session.started + std::chrono::milliseconds(static_cast<long>(runs.size()));
          run.run_index = i;
          run.ok = true;
          run.measured.runtime_ms = (1.0 + static_cast<double>(b)) * noise(random);
          run.measured.wall_ms = run.measured.runtime_ms + 1.5;
          run.measured.user_ms = run.measured.runtime_ms;
          run.measured.peak_rss_kib = 2048;
          run.output_hash = "0123456789abcdef";
          runs.push_back(std::move(run));
        }
      }
    }
    if (auto done = store->append_session(session, runs); !done) {
      std::fprintf(stderr, "%s\n", done.error().message.c_str());
      return 1;
    }
    stored += static_cast<long>(runs.size());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("stored %ld runs in %.1f s (%.3f s per 540-run session)\n", stored, seconds,
              seconds / (static_cast<double>(stored) / 540));
  return 0;
}

int thresholds(const char* db, const char* machine) {
  const std::vector<std::string> names(std::begin(kBenchmarks), std::end(kBenchmarks));
  const auto start = std::chrono::steady_clock::now();
  const auto read = thresholds_from_database(db, names, machine);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().c_str());
    return 1;
  }
  std::printf("thresholds of %zu benchmarks in %.2f s\n", read->size(), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fill" && argc == 4) return fill(argv[2], std::atol(argv[3]));
  if (mode == "thresholds" && argc == 4) return thresholds(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: history_filler fill DB RUNS | history_filler thresholds DB MACHINE\n");
  return 2;
}
