// Binary segmentation of label medians on the log scale, with a running
// median to tame wild labels and a Bonferroni bound over each segment's
// splits; see change_points.hpp for what it assumes.
#include "runner/compare/change_points.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "runner/stats/order.hpp"

namespace ixo::bench {
namespace {

// MAD to the standard deviation of a normal sample, and the median's
// standard error to the sample's standard deviation.
constexpr double kMadToSigma = 1.4826;
constexpr double kMedianEfficiency = 1.2533;
// Below this the noise unit is taken as this: counts that repeat exactly
// have no noise, and every difference of theirs is then certain.
constexpr double kLeastNoise = 1e-9;
constexpr std::size_t kMostPasses = 32;
// A side of fewer labels than this must agree label by label.
constexpr std::size_t kShortSide = 5;

struct Levels {
  std::vector<double> x;                  // log median of each label with values
  std::vector<std::size_t> label;         // its index among the series' labels
  std::vector<std::vector<double>> runs;  // its runs' logs
  double run_noise = 0;                   // a run's spread within a label
};

// Each label's runs' spread (MAD as a standard deviation), the median over
// labels of three runs or more.
double run_noise_of(const std::vector<std::vector<double>>& runs) {
  std::vector<double> spreads;
  for (const auto& logs : runs) {
    if (logs.size() >= 3) spreads.push_back(kMadToSigma * median_absolute_deviation(logs));
  }
  return spreads.empty() ? 0 : median(spreads);
}

Levels levels_of(std::span<const std::vector<double>> labels) {
  Levels levels;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].empty()) continue;
    std::vector<double> logs;
    for (double v : labels[i]) logs.push_back(std::log(std::max(v, 1e-300)));
    levels.x.push_back(median(logs));
    levels.label.push_back(i);
    levels.runs.push_back(std::move(logs));
  }
  levels.run_noise = run_noise_of(levels.runs);
  return levels;
}

// The running median of five labels around each (fewer near the ends), and
// at the ends Tukey's rule: the median of the end itself, its neighbour's
// running median and the line through the two running medians after it,
// so a wild last label is pulled in while a step two labels long stays.
std::vector<double> running_median(const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<double> centre(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t half = std::min({std::size_t{2}, i, n - 1 - i});
    centre[i] = median(std::span(x).subspan(i - half, 2 * half + 1));
  }
  if (n >= 3) {
    const auto end = [&](std::size_t at, std::size_t next, std::size_t after) {
      const double three[] = {x[at], centre[next], 3 * centre[next] - 2 * centre[after]};
      return median(three);
    };
    centre[0] = end(0, 1, 2);
    centre[n - 1] = end(n - 1, n - 2, n - 3);
  }
  return centre;
}

// A label of few runs whose median is a slow run's (two of three runs
// slowed by load) would be a wild label: its median is taken again without
// the runs further than kRunSigmas run spreads from its neighbours' level,
// where any run is left.
constexpr double kRunSigmas = 4;

void reject_wild_runs(Levels& levels) {
  const std::vector<double> centre = running_median(levels.x);
  const double reach = kRunSigmas * levels.run_noise;
  for (std::size_t i = 0; i < levels.x.size(); ++i) {
    std::vector<double> kept;
    for (double run : levels.runs[i]) {
      if (std::fabs(run - centre[i]) <= reach) kept.push_back(run);
    }
    if (!kept.empty()) levels.x[i] = median(kept);
  }
}

// The noise of one label median: successive medians differ by sqrt(2) of
// it where no step lies between them, and a few steps barely move the
// median of those differences; the runs inside the labels give a floor
// (the median's standard error at the typical count of runs) for short
// series whose differences happen to be small.
double noise_of(const Levels& levels) {
  std::vector<double> steps;
  std::vector<double> counts;
  for (std::size_t i = 1; i < levels.x.size(); ++i) {
    steps.push_back(std::fabs(levels.x[i] - levels.x[i - 1]));
  }
  for (const auto& runs : levels.runs) counts.push_back(static_cast<double>(runs.size()));
  const double between = steps.empty() ? 0 : kMadToSigma * median(steps) / std::sqrt(2.0);
  const double within =
      counts.empty() ? 0 : levels.run_noise * kMedianEfficiency / std::sqrt(median(counts));
  return std::max({between, within, kLeastNoise});
}

// Each median pulled to within kClipSigmas of the running median around
// it, which keeps steps where they are and makes one wild label a moderate
// one.
std::vector<double> clipped(const std::vector<double>& x, double sigma) {
  const std::vector<double> centre = running_median(x);
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    out[i] = centre[i] + std::clamp(x[i] - centre[i], -kClipSigmas * sigma, kClipSigmas * sigma);
  }
  return out;
}

// The z at which noise alone passes with chance `rate`, two-sided, over
// `splits` splits: the normal's upper quantile by bisection.
double bound(std::size_t splits, double rate) {
  const double tail = rate / (2.0 * static_cast<double>(std::max<std::size_t>(splits, 1)));
  double low = 0, high = 40;
  for (int i = 0; i < 100; ++i) {
    const double mid = (low + high) / 2;
    (0.5 * std::erfc(mid / std::sqrt(2.0)) > tail ? low : high) = mid;
  }
  return high;
}

struct Split {
  std::size_t at = 0;  // the first point of the right side
  double z = 0;
  double shift = 0;  // right mean less left mean, on the log scale
};

class Segmenter {
 public:
  // `x`: the label medians; the means are of `y`, the same clipped.
  Segmenter(std::vector<double> x, const std::vector<double>& y, double sigma,
            const ChangePointOptions& options)
      : x_(std::move(x)), sigma_(sigma), options_(options), sums_(y.size() + 1, 0.0) {
    for (std::size_t i = 0; i < y.size(); ++i) sums_[i + 1] = sums_[i] + y[i];
  }

  std::size_t size() const { return sums_.size() - 1; }

  Split at(std::size_t a, std::size_t k, std::size_t b) const {
    const double left = static_cast<double>(k - a), right = static_cast<double>(b - k);
    const double shift = (sums_[b] - sums_[k]) / right - (sums_[k] - sums_[a]) / left;
    return {k, std::fabs(shift) / (sigma_ * std::sqrt(1 / left + 1 / right)), shift};
  }

  // The best split of [a, b), or none where either side would be too short.
  std::optional<Split> best(std::size_t a, std::size_t b) const {
    const std::size_t m = options_.min_labels;
    if (b - a < 2 * m) return std::nullopt;
    Split best;
    for (std::size_t k = a + m; k + m <= b; ++k) {
      const Split here = at(a, k, b);
      if (here.z > best.z) best = here;
    }
    if (best.at == 0) best = at(a, a + m, b);  // every split ties at zero
    return best;
  }

  // Past the bound, and where one side is short (a mean of a few clipped
  // medians, one of them wild, can pass), each of its labels on the far
  // side of the midway between the two levels as well.
  bool passes(const Split& split, std::size_t a, std::size_t b) const {
    if (split.z <= bound(b - a - 2 * options_.min_labels + 1, options_.false_rate)) return false;
    const std::size_t k = split.at;
    const bool left_short = k - a < b - k;
    if (std::min(k - a, b - k) >= kShortSide) return true;
    const double old_level = (sums_[k] - sums_[a]) / static_cast<double>(k - a);
    const double midway = old_level + split.shift / 2;
    const double sign = split.shift > 0 ? 1 : -1;
    for (std::size_t i = left_short ? a : k; i < (left_short ? k : b); ++i) {
      const double beyond = (x_[i] - midway) * sign;
      if (left_short ? beyond > 0 : beyond < 0) return false;
    }
    return true;
  }

  bool large_enough(const Split& split) const {
    return std::fabs(std::expm1(split.shift)) * 100 > options_.min_step_percent;
  }

  void segment(std::size_t a, std::size_t b, std::vector<std::size_t>& out) const {
    const auto split = best(a, b);
    if (!split || !passes(*split, a, b)) return;
    out.push_back(split->at);
    segment(a, split->at, out);
    segment(split->at, b, out);
  }

 private:
  std::vector<double> x_;
  double sigma_;
  ChangePointOptions options_;
  std::vector<double> sums_;
};

std::size_t before(const std::vector<std::size_t>& cuts, std::size_t j) {
  return j == 0 ? 0 : cuts[j - 1];
}
std::size_t after(const std::vector<std::size_t>& cuts, std::size_t j, std::size_t n) {
  return j + 1 < cuts.size() ? cuts[j + 1] : n;
}

// Each cut moved to its best place between its neighbours, then the
// weakest cut that no longer passes (or whose step is too small to keep)
// dropped, until nothing changes.
void settle(const Segmenter& s, std::vector<std::size_t>& cuts) {
  for (std::size_t pass = 0; pass < kMostPasses; ++pass) {
    bool moved = false;
    for (std::size_t j = 0; j < cuts.size(); ++j) {
      const auto split = s.best(before(cuts, j), after(cuts, j, s.size()));
      if (split && split->at != cuts[j]) {
        cuts[j] = split->at;
        moved = true;
      }
    }
    std::optional<std::size_t> weakest;
    double weakest_z = INFINITY;
    for (std::size_t j = 0; j < cuts.size(); ++j) {
      const std::size_t a = before(cuts, j), b = after(cuts, j, s.size());
      const Split split = s.at(a, cuts[j], b);
      if ((!s.passes(split, a, b) || !s.large_enough(split)) && split.z < weakest_z) {
        weakest = j;
        weakest_z = split.z;
      }
    }
    if (weakest) cuts.erase(cuts.begin() + static_cast<std::ptrdiff_t>(*weakest));
    if (!moved && !weakest) return;
  }
}

}  // namespace

std::vector<ChangePoint> change_points(std::span<const std::vector<double>> labels,
                                       const ChangePointOptions& options) {
  Levels levels = levels_of(labels);
  reject_wild_runs(levels);
  const double sigma = noise_of(levels);
  const Segmenter segmenter(levels.x, clipped(levels.x, sigma), sigma, options);
  std::vector<std::size_t> cuts;
  segmenter.segment(0, segmenter.size(), cuts);
  std::sort(cuts.begin(), cuts.end());
  settle(segmenter, cuts);
  std::vector<ChangePoint> found;
  for (std::size_t j = 0; j < cuts.size(); ++j) {
    const Split split = segmenter.at(before(cuts, j), cuts[j], after(cuts, j, segmenter.size()));
    found.push_back({levels.label[cuts[j]], levels.label[cuts[j] - 1], split.z});
  }
  return found;
}

}  // namespace ixo::bench
