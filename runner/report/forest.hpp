// The suite at a glance: every benchmark's ratio of one metric with its
// interval, coloured by verdict, on one axis with the threshold band around
// 1. The compare page draws it from a comparison, the server's compare page
// from the gate's ratios.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "runner/model.hpp"
#include "runner/report/svg.hpp"

namespace ixo::bench {

// The CSS class of a verdict's colour ("faster", "slower", "same").
const char* verdict_class(Verdict verdict);

// One row of the forest: a ratio with its interval, or the note that says
// why there is none to draw.
struct ForestRow {
  std::string name;
  std::string attribute;  // data-benchmark="..." or data-summary="...", escaped
  std::optional<Interval> ratio;
  bool exact = false;
  Verdict verdict = Verdict::NoDifference;
  bool summary = false;
  std::string note = "not compared: a run failed";
};

// The shape of a verdict's mark: slower points right (up the axis),
// faster left, no difference a circle.
svg::Shape verdict_shape(Verdict verdict);

// The plot as inline SVG: B/A per row, the grey band ±threshold_percent,
// its intervals said to be at `level` as the table beside it heads them
// (level_text's; empty where they were drawn at different levels).
std::string forest_plot(std::span<const ForestRow> rows, double threshold_percent, Metric metric,
                        std::string_view level);

// "95%", "97.78%": a level as the tables head it; empty for none.
std::string level_text(std::optional<double> confidence);

}  // namespace ixo::bench
