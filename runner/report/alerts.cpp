// The alerts grouped by first bad label, newest first, for the terminal,
// and as one JSON document.
#include "runner/report/alerts.hpp"

#include <ctime>

#include "fmt/format.h"
#include "runner/report/json_interval.hpp"
#include "runner/report/table.hpp"
#include "runner/report/terminal_text.hpp"

namespace ixo::bench {
namespace {

using nlohmann::json;

// Works by position: alert_time_text puts its blank at index 10 after a four-digit year, so
// "2027-01-02 09:30:00" becomes "2027-01-02T09:30:00Z". The Z holds because that text is already
// UTC; a change to its layout must be matched here.
std::string iso_time(TimePoint time) {
  std::string text = alert_time_text(time);
  text[10] = 'T';
  return text + "Z";
}

std::string machine_text(const std::string& machine) {
  return machine.empty() ? "(not recorded)" : terminal_text(machine);
}

// Whatever is not a Regression counts as an improvement, so the two always add up to the total: 3
// alerts with 1 regression read "3 alerts: 1 regression, 2 improvements". The last figure cuts
// across both directions.
std::string counts_line(std::span<const Alert> alerts) {
  std::size_t regressions = 0, open = 0;
  for (const Alert& a : alerts) {
    regressions += a.direction == AlertDirection::Regression ? 1 : 0;
    open += a.status != AlertStatus::Recovered ? 1 : 0;
  }
  return fmt::format("{} alert{}: {} regression{}, {} improvement{}; {} not recovered\n",
                     alerts.size(), alerts.size() == 1 ? "" : "s", regressions,
                     regressions == 1 ? "" : "s", alerts.size() - regressions,
                     alerts.size() - regressions == 1 ? "" : "s", open);
}

}  // namespace

std::string alert_time_text(TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  // Broken down as UTC into a local struct, so the host's time zone never shows and no static
  // buffer is shared between threads.
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::string alert_ratio_text(const Interval& ratio) {
  return fmt::format("{:.3f}× [{:.3f}, {:.3f}]", ratio.estimate, ratio.low, ratio.high);
}

// The groups are views into the caller's alerts, which must outlive them. Only neighbours are
// compared: a label that comes back after another one starts a second group.
std::vector<std::span<const Alert>> by_first_bad(std::span<const Alert> alerts) {
  std::vector<std::span<const Alert>> groups;
  std::size_t start = 0;
  // Runs one step past the end so that the last group is closed too; the size test comes first, so
  // alerts[i] is not read there. Labels x, x, y give [0, 2) at i = 2 and [2, 3) at i = 3; no
  // alerts give no groups.
  for (std::size_t i = 1; i <= alerts.size(); ++i) {
    if (i == alerts.size() || alerts[i].first_bad != alerts[start].first_bad) {
      groups.push_back(alerts.subspan(start, i - start));
      start = i;
    }
  }
  return groups;
}

json alert_json(const Alert& a) {
  return {{"benchmark", a.benchmark},
          {"machine", a.machine},
          {"metric", metric_info(a.metric).name},
          {"last_good", a.last_good},
          {"first_bad", a.first_bad},
          {"first_bad_time", iso_time(a.first_bad_time)},
          {"ratio", interval_json(a.ratio)},
          {"direction", direction_name(a.direction)},
          {"status", status_name(a.status)}};
}

std::string render_alerts_json(std::span<const Alert> alerts, double threshold_percent,
                               TimePoint new_since) {
  // Made an array explicitly, so that no alerts dump as [] and not as null.
  json list = json::array();
  for (const Alert& a : alerts) list.push_back(alert_json(a));
  const json document = {{"schema_version", kAlertsSchemaVersion},
                         {"threshold_percent", threshold_percent},
                         {"new_since", iso_time(new_since)},
                         {"alerts", list}};
  // The replace handler matters because names are stored as given: with the default one, dump
  // throws on bytes that are not UTF-8.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

std::string render_alerts_terminal(std::span<const Alert> alerts, double threshold_percent,
                                   TimePoint new_since, std::size_t width) {
  std::string text;
  for (std::span<const Alert> group : by_first_bad(alerts)) {
    // A group holds at least one alert, so front() exists. The time shown is that of its first
    // alert, as groups are split by label alone.
    text += fmt::format("{}  (first measured {} UTC)\n", terminal_text(group.front().first_bad),
                        alert_time_text(group.front().first_bad_time));
    std::vector<std::vector<std::string>> rows = {
        {"benchmark", "machine", "metric", "last good", "ratio [95%]", "direction", "status"}};
    for (const Alert& a : group) {
      rows.push_back({terminal_text(a.benchmark), machine_text(a.machine),
                      metric_info(a.metric).name, terminal_text(a.last_good),
                      alert_ratio_text(a.ratio), std::string(direction_name(a.direction)),
                      std::string(status_name(a.status))});
    }
    // The fit names columns by their index in the heading row above, counted from 0, so moving a
    // column means changing these numbers and the flags passed to fitted_table.
    TableFit fit;
    fit.width = width;
    // The metric goes first (one --metric names it), then the direction (the
    // ratio says it), then the machine, before the status goes under its row.
    fit.drop = {2, 5, 1};
    fit.prose_last = true;
    fit.keep_whole = {"still present"};
    text += fitted_table(rows, {true, true, true, true, false, true, true}, fit, "  ");
    text += '\n';
  }
  if (alerts.empty()) text += "no alerts\n";
  text += alerts.empty() ? "" : counts_line(alerts);
  text += fmt::format(
      "steps beyond the {:g}% threshold, grouped by first bad label, newest first; new: first "
      "measured since {} UTC\n",
      threshold_percent, alert_time_text(new_since));
  // Fitted once over the whole text, so the group headings, the counts and the closing note keep
  // to the width as well as the tables.
  return fit_lines(text, width);
}

}  // namespace ixo::bench
