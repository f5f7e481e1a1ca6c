// Session medians rather than single runs: a paired comparison already
// sees the scatter of runs in its interval; what it cannot see is a module
// landing a few percent apart from one session to the next (the machine's
// state, the layout a load gives). The largest gap between two sessions is
// kept, not an average, because a threshold must cover the gap a
// comparison may happen to meet.
#include "runner/results/noise.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "runner/stats/order.hpp"

namespace ixo::results {
namespace {

struct Sessions {
  // session id -> successful runtimes of that session
  std::map<std::int64_t, std::vector<double>> runtimes;
};

BenchmarkNoise noise_of(const std::string& name, const std::map<std::string, Sessions>& modules,
                        double threshold_percent) {
  BenchmarkNoise noise;
  noise.benchmark = name;
  std::vector<double> run_spreads;
  for (const auto& [sha, sessions] : modules) {
    std::vector<double> medians;
    for (const auto& [session, values] : sessions.runtimes) {
      if (values.size() < kNoiseMinRuns) continue;
      const double m = bench::median(values);
      if (m <= 0) continue;
      medians.push_back(m);
      run_spreads.push_back(bench::median_absolute_deviation(values) / m * 100);
    }
    if (medians.size() < 2) continue;
    ++noise.modules;
    noise.sessions += medians.size();
    const auto [lo, hi] = std::minmax_element(medians.begin(), medians.end());
    noise.session_spread_percent = std::max(noise.session_spread_percent, (*hi / *lo - 1) * 100);
  }
  if (!run_spreads.empty()) noise.run_spread_percent = bench::median(run_spreads);
  std::vector<std::string> reasons;
  if (noise.modules > 0 && noise.session_spread_percent > threshold_percent) {
    reasons.push_back(fmt::format(
        "the same module's median moved {:.1f} % between {} sessions (more than the {:g} % "
        "threshold)",
        noise.session_spread_percent, noise.sessions, threshold_percent));
  }
  if (noise.run_spread_percent > kNoisyRunSpreadPercent) {
    reasons.push_back(fmt::format("its runs spread {:.1f} % within a session (MAD of the median)",
                                  noise.run_spread_percent));
  }
  noise.noisy = !reasons.empty();
  for (const std::string& r : reasons) noise.why += (noise.why.empty() ? "" : "; ") + r;
  return noise;
}

}  // namespace

std::vector<BenchmarkNoise> benchmark_noise(std::span<const StoredRun> runs,
                                            double threshold_percent) {
  std::map<std::string, std::map<std::string, Sessions>> by_benchmark;
  for (const StoredRun& run : runs) {
    if (!run.ok || !run.runtime_ms) continue;
    // The same module on another input is another program to time.
    by_benchmark[run.benchmark][run.module_sha256 + run.input_sha256]
        .runtimes[run.session_id]
        .push_back(*run.runtime_ms);
  }
  std::vector<BenchmarkNoise> noise;
  for (const auto& [name, modules] : by_benchmark) {
    noise.push_back(noise_of(name, modules, threshold_percent));
  }
  return noise;
}

std::map<std::string, double> history_thresholds(std::span<const BenchmarkNoise> noise) {
  std::map<std::string, double> thresholds;
  for (const BenchmarkNoise& n : noise) {
    if (n.modules > 0) thresholds[n.benchmark] = n.session_spread_percent;
  }
  return thresholds;
}

std::expected<std::map<std::string, double>, std::string> thresholds_from_database(
    const std::filesystem::path& db, std::span<const std::string> names) {
  auto store = Store::open(db, OpenMode::MustExist);
  if (!store) return std::unexpected(store.error().message);
  auto runs = store->runs(names);
  if (!runs) return std::unexpected(runs.error().message);
  // The threshold passed in does not matter: only the spreads are kept.
  return history_thresholds(benchmark_noise(*runs, 0));
}

}  // namespace ixo::results
