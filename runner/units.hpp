// Durations shown in the unit their magnitude calls for (µs, ms, s), one
// unit per row so a row's columns read against each other, or in the one
// unit --time-unit names.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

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

// --time-unit's values, as hyperfine names them.
inline std::optional<DurationUnit> unit_named(std::string_view name) {
  if (name == "microsecond") return DurationUnit{"µs", 1e3};
  if (name == "millisecond") return DurationUnit{"ms", 1};
  if (name == "second") return DurationUnit{"s", 1e-3};
  return std::nullopt;
}

// A row's unit: the one `fixed` names, else the one its median calls for.
inline DurationUnit unit_for(double ms, std::string_view fixed) {
  if (auto unit = unit_named(fixed)) return *unit;
  return unit_for(ms);
}

// In a unit chosen for the row, as format_in; in a fixed unit a value far
// below it keeps three significant digits (0.00123 s) rather than reading 0.00.
inline std::string format_in(double ms, DurationUnit unit, std::string_view fixed) {
  const double v = ms * unit.per_ms;
  const double magnitude = v < 0 ? -v : v;
  if (fixed.empty() || magnitude >= 1 || magnitude == 0) return format_in(ms, unit);
  const int decimals = std::min(9, 2 - static_cast<int>(std::floor(std::log10(magnitude))));
  return fmt::format("{:.{}f}", v, decimals);
}

inline std::string format_duration(double ms) {
  const DurationUnit unit = unit_for(ms < 0 ? -ms : ms);
  return format_in(ms, unit) + " " + unit.name;
}

}  // namespace ixo::bench
