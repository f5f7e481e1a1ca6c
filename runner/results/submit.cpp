// A merged report keeps each part's machine by name and kind only, so its
// sessions are stored with the CPU model and count and nothing else of the
// machine; a part interrupted marks every part of a merged report
// incomplete, as the merged report says only that one of them was.
#include "runner/results/submit.hpp"

#include <fmt/format.h>

#include <ctime>

#include "runner/results.hpp"
#include "runner/results/record.hpp"

namespace ixo::bench {
namespace {

// "2026-01-01T12:00:00Z", as the reports write their start.
std::optional<results::TimePoint> parse_utc(const std::string& text) {
  // strptime fills in the fields its format names, so the others have to start at zero.
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // A null end means the text did not match; a non-null one may still stop early, so text left
  // over after the Z is refused as well.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC, where mktime would shift them by the local time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// The runs of the benchmarks `wanted` says, as the runner's recorder
// stores them.
std::vector<results::StoredRun> stored_runs(const Results& results, const std::vector<bool>& wanted,
                                            results::TimePoint started) {
  // Built in the order of results.benchmarks, so that a run's benchmark index picks out its
  // identity, its suite and its entry in `wanted` alike.
  std::vector<RunIdentity> identities;
  for (const BenchmarkResult& r : results.benchmarks) {
    identities.push_back({r.benchmark.name, r.label, r.module_sha256, r.input_sha256});
  }
  // The counter lives for one call, so numbering starts afresh for each session.
  RunNumbers numbers(results.benchmarks.size());
  std::vector<results::StoredRun> runs;
  // Runs are taken in groups of neighbours with an equal round: rounds 0, 0, 1, 1, 1 give the
  // ranges [0, 2) and [2, 5). This relies on the report listing a round's runs next to each other.
  std::size_t round_begin = 0;
  while (round_begin < results.runs.size()) {
    std::size_t round_end = round_begin;
    while (round_end < results.runs.size() &&
           results.runs[round_end].round == results.runs[round_begin].round) {
      ++round_end;
    }
    // The round is added as milliseconds, so round 3 of a session started at 12:00:00 is stored at
    // 12:00:00.003 and later rounds sort after earlier ones.
    const auto time = started + std::chrono::milliseconds(results.runs[round_begin].round);
    // Two passes over the same range: the first takes every suite other than "B", the second takes
    // "B". Within a pass the report's order is kept.
    for (bool side_b : {false, true}) {
      for (std::size_t i = round_begin; i < round_end; ++i) {
        const Run& run = results.runs[i];
        // Both skips come before numbers.next(), so a run left out uses up no number. An index
        // past the benchmarks makes at() throw before the unchecked lookups below.
        if (!is_stored(run) || !wanted.at(run.benchmark)) continue;
        if ((results.benchmarks[run.benchmark].suite == "B") != side_b) continue;
        runs.push_back(stored_run(run, identities[run.benchmark], numbers.next(run), time));
      }
    }
    round_begin = round_end;
  }
  return runs;
}

// Looks at every benchmark before any session is built, so a single missing hash refuses the whole
// report.
std::expected<void, std::string> check_identified(const Results& results) {
  for (const BenchmarkResult& r : results.benchmarks) {
    if (r.module_sha256.empty() || r.input_sha256.empty()) {
      return std::unexpected(fmt::format(
          "benchmark {} has no module hash (a report of an older ixo-bench): nothing to store it "
          "by",
          r.benchmark.name));
    }
  }
  return {};
}

}  // namespace

std::expected<std::vector<ReportSession>, std::string> report_sessions(const Results& results) {
  if (auto identified = check_identified(results); !identified) {
    return std::unexpected(identified.error());
  }
  const bool complete = !results.interrupted && !results.database_stopped;
  std::vector<ReportSession> sessions;
  if (results.merged.empty()) {
    if (results.session_uuid.empty()) {
      return std::unexpected(
          "the report has no session_uuid (a report of an older ixo-bench): nothing to store it "
          "by");
    }
    const auto started = parse_utc(results.started_utc);
    if (!started) return std::unexpected("its start \"" + results.started_utc + "\" is no time");
    ReportSession one;
    one.session.started = *started;
    one.session.command = results.command;
    one.session.runner_version = kRunnerVersion;
    one.session.environment = stored_environment(results.environment);
    one.session.machine = results.environment.machine;
    one.session.complete = complete;
    one.session.uuid = results.session_uuid;
    // With no parts, every benchmark belongs to the one session.
    one.runs = stored_runs(results, std::vector<bool>(results.benchmarks.size(), true), *started);
    sessions.push_back(std::move(one));
    return sessions;
  }
  for (const MergedPart& part : results.merged) {
    if (part.session_uuid.empty()) {
      return std::unexpected(fmt::format(
          "its part {} has no session_uuid (merged from a report of an older ixo-bench): nothing "
          "to store it by",
          part.file));
    }
    const auto started = parse_utc(part.started_utc);
    if (!started) {
      return std::unexpected(fmt::format("its part {} starts at \"{}\", which is no time",
                                         part.file, part.started_utc));
    }
    // A part lists positions in results.benchmarks; of four benchmarks, a part listing 1 and 3
    // gives false, true, false, true.
    std::vector<bool> wanted(results.benchmarks.size(), false);
    for (const std::size_t b : part.benchmarks) {
      // operator[] does not check its index, so the bound is tested first: index 4 of 4 benchmarks
      // is refused. Returning here also drops the sessions built from earlier parts, so the caller
      // gets all of them or none.
      if (b >= wanted.size()) {
        return std::unexpected(fmt::format("its part {} names benchmark {}, of {} benchmarks",
                                           part.file, b, wanted.size()));
      }
      wanted[b] = true;
    }
    ReportSession one;
    one.session.started = *started;
    one.session.command = results.command;
    one.session.runner_version = kRunnerVersion;
    one.session.environment.cpu_model = part.cpu_model;
    one.session.environment.cpu_count = part.cpu_count;
    one.session.machine = part.machine;
    one.session.complete = complete;
    one.session.uuid = part.session_uuid;
    // Times count from this part's own start, though the runs come from the merged list.
    one.runs = stored_runs(results, wanted, *started);
    sessions.push_back(std::move(one));
  }
  return sessions;
}

}  // namespace ixo::bench
