// Where a series of labels changed level: a benchmark's labels on one
// machine in the history's order, each with its runs of one metric. Few
// runs per label, heavy tails and a wild label now and then are the usual
// case, so the method works on each label's median (on the log scale) and
// on a noise model estimated from the series itself.
//
// The method is binary segmentation on the label medians with a mean-shift
// statistic. First a label whose median is a slow run's (two of three runs
// slowed by load) has its median taken again without the runs far from
// its neighbours' level. Then each median is pulled back to within
// kClipSigmas noise units of a running median of five labels, so a single
// wild label is one moderate point and not a step. The split of largest
// standardised difference of means is kept while it passes a Bonferroni
// bound over the segment's splits (and, where a side is short, each of
// that side's labels lies beyond the midway between the two levels); each
// kept split is then moved to the best place between its neighbours and
// dropped if it no longer passes or its step is within the threshold. The
// noise unit is the larger of the spread of successive label medians
// (which holds the drift between sessions) and what the runs inside the
// labels give a median. Everything is a pure function of the values: no
// randomness, no clock.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace ixo::bench {

struct ChangePointOptions {
  // A step no larger than this (in percent of the level before) is noise
  // to the reader even where it is certain: it is not kept.
  double min_step_percent = 1.0;
  // The chance, per segment tested, that noise alone passes the bound.
  double false_rate = 1e-4;
  // Labels needed on either side of a step, so one or two wild labels, or
  // a new level not yet measured again, are never a step alone.
  std::size_t min_labels = 3;
};

inline constexpr double kClipSigmas = 2.0;

struct ChangePoint {
  std::size_t first_bad = 0;  // index into the series' labels: the first of the new level
  std::size_t last_good = 0;  // the label with values just before it
  double z = 0;               // the standardised difference that kept it
};

// The steps of one series, in label order. `labels[i]` holds label i's
// values of the metric (positive numbers); a label without values is
// skipped, never a side of a step.
std::vector<ChangePoint> change_points(std::span<const std::vector<double>> labels,
                                       const ChangePointOptions& options);

}  // namespace ixo::bench
