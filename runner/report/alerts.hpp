// The alerts as the terminal and JSON show them: pure renderings of what
// compare/'s alerts found. The JSON objects are the ones `serve`'s
// /api/alerts gives too.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "runner/compare/alerts.hpp"

namespace ixo::bench {

// The alerts' JSON document: raised on any change a reader must know of.
inline constexpr int kAlertsSchemaVersion = 1;

// One alert: benchmark, machine, metric, last_good, first_bad,
// first_bad_time (UTC, ISO 8601), ratio {estimate, low, high}, direction
// and status. Names are kept as given (bytes not UTF-8 replaced when dumped).
nlohmann::json alert_json(const Alert& alert);

// "alerts" (each alert_json, newest first as given) with the threshold the
// steps had to pass and the boundary that made them new.
std::string render_alerts_json(std::span<const Alert> alerts, double threshold_percent,
                               TimePoint new_since);

// A table per first bad label, newest first, every name from the store
// escaped for the terminal; each line within `width` columns (0: as wide as
// the tables are).
std::string render_alerts_terminal(std::span<const Alert> alerts, double threshold_percent,
                                   TimePoint new_since, std::size_t width = 0);

// The alerts split where the first bad label changes, in their order.
std::vector<std::span<const Alert>> by_first_bad(std::span<const Alert> alerts);

// "1.050× [1.041, 1.060]", as the history's ratios read.
std::string alert_ratio_text(const Interval& ratio);
// "2027-01-02 09:30:00", UTC.
std::string alert_time_text(TimePoint time);

}  // namespace ixo::bench
