// Durations shown in the unit their magnitude calls for (µs, ms, s), one
// unit per row so a row's columns read against each other.
#pragma once

#include <fmt/format.h>

#include <string>

namespace ixo::bench {

struct DurationUnit {
  const char* name;
  double per_ms;
};

inline DurationUnit unit_for(double ms) {
  if (ms < 1) return {"µs", 1e3};
  if (ms < 1e3) return {"ms", 1};
  return {"s", 1e-3};
}

// Three significant digits at least, never fewer than one decimal below 100.
inline std::string format_in(double ms, DurationUnit unit) {
  const double v = ms * unit.per_ms;
  const double magnitude = v < 0 ? -v : v;
  if (magnitude >= 100) return fmt::format("{:.0f}", v);
  if (magnitude >= 10) return fmt::format("{:.1f}", v);
  return fmt::format("{:.2f}", v);
}

inline std::string format_duration(double ms) {
  const DurationUnit unit = unit_for(ms < 0 ? -ms : ms);
  return format_in(ms, unit) + " " + unit.name;
}

}  // namespace ixo::bench
