// The suite at a glance: every benchmark's ratio of one metric with its
// interval, coloured by verdict, on one axis with the threshold band around
// 1. The compare page draws it from a comparison, the server's compare page
// from the gate's ratios.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "runner/model.hpp"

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

// The plot as inline SVG: B/A per row, the grey band ±threshold_percent.
std::string forest_plot(std::span<const ForestRow> rows, double threshold_percent, Metric metric);

}  // namespace ixo::bench
