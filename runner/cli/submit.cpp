// submit: saved JSON reports stored in a results database, each session
// once. Every report is read and checked before anything is stored, so a
// report that cannot be stored stores no other one's sessions either.
#include "runner/results/submit.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "runner/cli/commands.hpp"
#include "runner/cli/measuring.hpp"
#include "runner/cli/output.hpp"
#include "runner/report/json_read.hpp"
#include "runner/report/terminal_text.hpp"
#include "runner/results.hpp"
#include "runner/results/database.hpp"

namespace ixo::bench {

// Exit status 2 for a report or a database the user must fix, 1 for a
// database that failed while storing (the sessions stored before it stay,
// and submitting again stores the rest).
std::expected<int, UsageError> command_submit(Invocation& in) {
  std::vector<std::pair<std::string, std::vector<ReportSession>>> reports;
  for (const std::string& path : in.paths) {
    auto read = read_json_report(path);
    if (!read) return std::unexpected(UsageError{"submit: " + read.error()});
    auto sessions = report_sessions(*read);
    if (!sessions) return std::unexpected(UsageError{"submit: " + path + ": " + sessions.error()});
    reports.emplace_back(path, std::move(*sessions));
  }
  auto store = results::Store::open(*in.options.db, results::OpenMode::CreateIfMissing);
  if (!store && is_usage(store.error().error)) {
    return std::unexpected(UsageError{store.error().message});
  }
  if (!store) {
    std::fprintf(stderr, "ixo-bench: %s\n", store.error().message.c_str());
    return kExitFailedRuns;
  }
  for (const auto& [path, sessions] : reports) {
    for (const ReportSession& one : sessions) {
      for (const auto& [what, text] : {std::pair{"machine", &one.session.machine}}) {
        if (auto held = store->check_text(what, *text); !held) {
          return std::unexpected(UsageError{held.error().message});
        }
      }
      for (const results::StoredRun& run : one.runs) {
        if (auto held = store->check_text("label", run.label); !held) {
          return std::unexpected(UsageError{held.error().message});
        }
      }
    }
  }
  if (auto named = store->name_connection("submit"); !named) {
    std::fprintf(stderr, "ixo-bench: %s\n", named.error().message.c_str());
    return kExitFailedRuns;
  }
  for (const auto& [path, sessions] : reports) {
    for (const ReportSession& one : sessions) {
      auto stored = store->submit(one.session, one.runs);
      if (!stored) {
        std::fprintf(stderr, "ixo-bench: submit: %s: %s\n", path.c_str(),
                     stored.error().message.c_str());
        return kExitFailedRuns;
      }
      const std::string what =
          stored->new_session ? fmt::format("stored with {} runs", stored->runs_stored)
          : stored->runs_stored > 0
              ? fmt::format("stored already; its {} runs missing added", stored->runs_stored)
              : std::string("stored already: nothing added");
      // The uuid and the machine are the report's, any bytes.
      write_text(stdout, fmt::format("{}: session {} on {}: {}\n", terminal_text(path),
                                     terminal_text(one.session.uuid),
                                     terminal_text(one.session.machine), what));
    }
  }
  std::printf("in %s\n", results::database_name(*in.options.db).c_str());
  return kExitOk;
}

}  // namespace ixo::bench
