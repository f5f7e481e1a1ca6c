// The one JSON shape of an estimate with its interval, in every report and
// the history: {"estimate": E, "low": L, "high": H}.
#pragma once

#include <nlohmann/json.hpp>

#include "runner/stats/summary.hpp"

namespace ixo::bench {

inline nlohmann::json interval_json(const Interval& interval) {
  return {{"estimate", interval.estimate}, {"low", interval.low}, {"high", interval.high}};
}

}  // namespace ixo::bench
