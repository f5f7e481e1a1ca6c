// A saved JSON report (of run, compare or merge) as the sessions the
// results database keeps, so a machine without the database's credentials
// can hand its results to one that has them. Each session is keyed by the
// uuid its runner gave it, so a report stored twice, or a part stored once
// with --db and once more inside its merged report, is stored once.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "runner/model.hpp"
#include "runner/results/store.hpp"

namespace ixo::bench {

// One session of a report and the runs it measured, as the runner would
// have stored them: successful warm-ups left out, the runs numbered as
// RunNumbers does, every run of a round at the round's time (the session's start plus
// the round in milliseconds), suite A's before B's.
struct ReportSession {
  results::Session session;
  std::vector<results::StoredRun> runs;
};

// A report of one session is one session. A merged report is the sessions
// of its parts, each with its own uuid, machine and start, since its parts
// ran on different machines and the history judges each machine apart.
// The message says what the report lacks (reports of an older runner keep
// no uuid or module hashes).
std::expected<std::vector<ReportSession>, std::string> report_sessions(const Results& results);

}  // namespace ixo::bench
