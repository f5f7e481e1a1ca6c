// Series of labels drawn like measured runs, with steps at known labels:
// what the change points are validated on, in a test and in bench/. Each
// run's log value is the level plus Student-t noise of three degrees of
// freedom (heavy tails), now and then a much slower run (load on a shared
// machine), a little drift from label to label (each session's own state),
// and now and then a wild label whose runs spread four times as far and
// sit off the level. Seeded: the same seed gives the same series.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ixo::bench::test {

struct MadeUpStep {
  std::size_t first_bad = 0;  // index of the first label of the new level
  double percent = 0;         // signed: +3 is 3 % higher
};

struct MadeUpSeries {
  std::vector<std::vector<double>> labels;  // each label's runs
  std::vector<MadeUpStep> steps;
  double noise = 0;  // each run's log spread (the t noise's scale as a standard deviation)
};

struct SeriesShape {
  std::size_t least_labels = 100;
  std::size_t most_labels = 1000;
  std::size_t most_steps = 3;
  double least_step_percent = 1;
  double most_step_percent = 5;
  double least_noise = 0.002;  // of a run, on the log scale
  double most_noise = 0.012;
  double slow_run_chance = 0.05;
  double wild_label_chance = 0.02;
  std::size_t least_runs = 3;
  std::size_t most_runs = 8;
};

class SeriesMaker {
 public:
  explicit SeriesMaker(std::uint64_t seed) : rng_(seed) {}

  MadeUpSeries make(const SeriesShape& shape) {
    MadeUpSeries series;
    const std::size_t n = uniform(shape.least_labels, shape.most_labels);
    series.noise = std::exp(std::uniform_real_distribution<>(std::log(shape.least_noise),
                                                             std::log(shape.most_noise))(rng_));
    series.steps = steps(n, shape);
    double level = std::log(1000.0);
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (next < series.steps.size() && series.steps[next].first_bad == i) {
        level += std::log1p(series.steps[next++].percent / 100);
      }
      series.labels.push_back(label_runs(level, series.noise, shape));
    }
    return series;
  }

 private:
  std::size_t uniform(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(rng_);
  }

  // Steps at least 20 labels apart and 10 from either end, so each is a
  // step between two levels rather than a blip.
  std::vector<MadeUpStep> steps(std::size_t n, const SeriesShape& shape) {
    std::vector<MadeUpStep> chosen;
    const std::size_t count = uniform(0, shape.most_steps);
    for (int tries = 0; chosen.size() < count && tries < 100; ++tries) {
      const std::size_t at = uniform(10, n - 10);
      const bool apart = std::all_of(chosen.begin(), chosen.end(), [&](const MadeUpStep& s) {
        return (at > s.first_bad ? at - s.first_bad : s.first_bad - at) >= 20;
      });
      if (!apart) continue;
      const double size =
          std::uniform_real_distribution<>(shape.least_step_percent, shape.most_step_percent)(rng_);
      chosen.push_back({at, std::bernoulli_distribution(0.5)(rng_) ? size : -size});
    }
    std::sort(chosen.begin(), chosen.end(),
              [](const MadeUpStep& a, const MadeUpStep& b) { return a.first_bad < b.first_bad; });
    return chosen;
  }

  std::vector<double> label_runs(double level, double noise, const SeriesShape& shape) {
    const bool wild = std::bernoulli_distribution(shape.wild_label_chance)(rng_);
    const double spread = wild ? 4 * noise : noise;
    double centre = level + std::normal_distribution<>(0, 0.3 * noise)(rng_);
    if (wild) centre += std::normal_distribution<>(0, 2 * noise)(rng_);
    std::vector<double> runs(uniform(shape.least_runs, shape.most_runs));
    // t with 3 degrees of freedom has variance 3: scaled to `spread`.
    std::student_t_distribution<> t(3);
    for (double& run : runs) {
      double x = centre + spread * t(rng_) / std::sqrt(3.0);
      if (std::bernoulli_distribution(shape.slow_run_chance)(rng_)) {
        x += std::log1p(std::uniform_real_distribution<>(0.1, 0.5)(rng_));
      }
      run = std::exp(x);
    }
    return runs;
  }

  std::mt19937_64 rng_;
};

// How one series' found steps compare with its made-up ones: a true step
// counts as found exactly where a change point's first bad label is its
// own; a change point further than `slack` labels from every true step is
// a false alert.
struct SeriesScore {
  std::size_t large_steps = 0;  // steps of at least three times the noise
  std::size_t large_found_exact = 0;
  std::size_t false_alerts = 0;
};

template <typename Found>
SeriesScore score(const MadeUpSeries& series, const std::vector<Found>& found,
                  std::size_t slack = 5) {
  SeriesScore s;
  for (const MadeUpStep& step : series.steps) {
    if (std::fabs(std::log1p(step.percent / 100)) < 3 * series.noise) continue;
    ++s.large_steps;
    const bool exact = std::any_of(found.begin(), found.end(),
                                   [&](const Found& f) { return f.first_bad == step.first_bad; });
    s.large_found_exact += exact ? 1 : 0;
  }
  for (const Found& f : found) {
    const bool near = std::any_of(series.steps.begin(), series.steps.end(), [&](const auto& step) {
      const std::size_t d = f.first_bad > step.first_bad ? f.first_bad - step.first_bad
                                                         : step.first_bad - f.first_bad;
      return d <= slack;
    });
    s.false_alerts += near ? 0 : 1;
  }
  return s;
}

}  // namespace ixo::bench::test
