// Session medians rather than single runs: a paired comparison already
// sees the scatter of runs in its interval; what it cannot see is a module
// landing a few percent apart from one session to the next (the machine's
// state, the layout a load gives). The largest gap between two sessions is
// kept, not an average, because a threshold must cover the gap a
// comparison may happen to meet.
#include "runner/results/noise.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "runner/stats/order.hpp"

namespace ixo::results {
namespace {

struct Spread {
  std::size_t modules = 0, sessions = 0;
  double session_spread_percent = 0;
  std::vector<double> run_spreads;
};

BenchmarkNoise noise_of(const std::string& name, const std::string& machine, const Spread& spread,
                        double threshold_percent) {
  BenchmarkNoise noise;
  noise.benchmark = name;
  noise.machine = machine;
  noise.modules = spread.modules;
  noise.sessions = spread.sessions;
  noise.session_spread_percent = spread.session_spread_percent;
  if (!spread.run_spreads.empty()) noise.run_spread_percent = bench::median(spread.run_spreads);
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

void NoiseAccumulator::add(const StoredRun& run) {
  if (run.session_id != session_) {
    close_session();
    session_ = run.session_id;
  }
  if (!run.ok) return;
  Key key{run.benchmark, run.machine};
  modules_[key];  // an estimate, if only an empty one, for every benchmark that ran
  // The same module on another input is another program to time.
  open_[{std::move(key), run.module_sha256 + run.input_sha256}].push_back(run.measured.runtime_ms);
}

void NoiseAccumulator::close_session() {
  for (auto& [where, values] : open_) {
    if (values.size() < kNoiseMinRuns) continue;
    const double m = bench::median(values);
    if (m <= 0) continue;
    Module& module = modules_[where.first][where.second];
    module.medians.push_back(m);
    module.run_spreads.push_back(bench::median_absolute_deviation(values) / m * 100);
  }
  open_.clear();
}

std::vector<BenchmarkNoise> NoiseAccumulator::finish(double threshold_percent) {
  close_session();
  std::vector<BenchmarkNoise> noise;
  for (const auto& [key, modules] : modules_) {
    Spread spread;
    for (const auto& [sha, module] : modules) {
      spread.run_spreads.insert(spread.run_spreads.end(), module.run_spreads.begin(),
                                module.run_spreads.end());
      if (module.medians.size() < 2) continue;
      ++spread.modules;
      spread.sessions += module.medians.size();
      const auto [lo, hi] = std::minmax_element(module.medians.begin(), module.medians.end());
      spread.session_spread_percent =
          std::max(spread.session_spread_percent, (*hi / *lo - 1) * 100);
    }
    noise.push_back(noise_of(key.first, key.second, spread, threshold_percent));
  }
  return noise;
}

std::vector<BenchmarkNoise> benchmark_noise(std::span<const StoredRun> runs,
                                            double threshold_percent) {
  std::vector<const StoredRun*> by_session;
  by_session.reserve(runs.size());
  for (const StoredRun& run : runs) by_session.push_back(&run);
  std::stable_sort(
      by_session.begin(), by_session.end(),
      [](const StoredRun* a, const StoredRun* b) { return a->session_id < b->session_id; });
  NoiseAccumulator accumulator;
  for (const StoredRun* run : by_session) accumulator.add(*run);
  return accumulator.finish(threshold_percent);
}

std::map<std::string, double> history_thresholds(std::span<const BenchmarkNoise> noise) {
  std::map<std::string, double> thresholds;
  for (const BenchmarkNoise& n : noise) {
    if (n.modules > 0) {
      double& threshold = thresholds[n.benchmark];
      threshold = std::max(threshold, n.session_spread_percent);
    }
  }
  return thresholds;
}

std::expected<std::map<std::string, double>, std::string> thresholds_from_database(
    const std::filesystem::path& db, std::span<const std::string> names,
    const std::string& machine) {
  auto store = Store::open(db, OpenMode::MustExist);
  if (!store) return std::unexpected(store.error().message);
  RunFilter filter;
  filter.machine = machine;
  filter.benchmarks.assign(names.begin(), names.end());
  std::sort(filter.benchmarks.begin(), filter.benchmarks.end());
  filter.benchmarks.erase(std::unique(filter.benchmarks.begin(), filter.benchmarks.end()),
                          filter.benchmarks.end());
  NoiseAccumulator accumulator;
  auto read = store->each_run(filter, [&](const StoredRun& run) { accumulator.add(run); });
  if (!read) return std::unexpected(read.error().message);
  // The threshold passed in does not matter: only the spreads are kept.
  return history_thresholds(accumulator.finish(0));
}

}  // namespace ixo::results
