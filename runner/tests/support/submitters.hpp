// Jobs submitting one saved report at the same moment, as a CI matrix whose
// every job hands in the same file does, and what they must say: one stored
// it, every other found it stored already, and none failed.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {

// `jobs` runners of `submit --db DB REPORT`, all started before any is
// waited for; each one's output and status.
inline std::vector<BenchRun> submit_at_once(const std::string& db, const std::string& report,
                                            int jobs) {
  std::vector<TempDir> dirs(static_cast<std::size_t>(jobs));
  std::vector<BenchProcess> started;
  for (const TempDir& dir : dirs)
    started.push_back(start_bench({"submit", "--db", db, report}, dir.path()));
  std::vector<BenchRun> done;
  for (const BenchProcess& process : started) done.push_back(finish_bench(process));
  return done;
}

// Empty when exactly one job stored the report with `runs` runs and every
// other said it was stored already, all exiting 0; else what differs.
inline std::string stored_once(const std::vector<BenchRun>& jobs, std::size_t runs) {
  std::string differences;
  std::size_t stored = 0, already = 0;
  for (const BenchRun& job : jobs) {
    if (job.status != 0) differences += fmt::format("exit {}: {}\n", job.status, job.err);
    if (job.out.find(fmt::format(": stored with {} runs\n", runs)) != std::string::npos) ++stored;
    if (job.out.find(": stored already: nothing added\n") != std::string::npos) ++already;
  }
  if (stored != 1 || already != jobs.size() - 1) {
    differences += fmt::format("{} stored it and {} found it stored, of {} jobs\n", stored, already,
                               jobs.size());
  }
  return differences;
}

}  // namespace ixo::bench::test
