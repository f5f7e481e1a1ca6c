// The `history` subcommand: read the runs, build the history, run the gate
// when asked, render. Exit status 2 for anything the user must fix (a
// mistyped label, a file that is not a results database) so CI can tell it
// from a regression (1).
#include "runner/results/history_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fmt/format.h"
#include "runner/results/history_render.hpp"
#include "runner/results/store.hpp"

namespace ixo::results {
namespace {

// Leaves the output text empty, so a refused request prints no partial history.
CommandOutcome usage_error(std::string message) { return {"", std::move(message) + '\n', 2}; }

// Whole file or an error naming it; a short write is retried from where it stopped.
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view bytes) {
  // O_TRUNC empties an existing file at once, so a failure further down leaves it empty or cut
  // short, not with its old contents.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // Interrupted before any byte was taken, so `bytes` is unchanged and the same write is tried
    // again.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      // Saved first because close() may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(error)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some file systems report a failed write only at close, so the file counts as written only once
  // this succeeds.
  if (::close(fd) != 0) {
    return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  }
  return {};
}

}  // namespace

CommandOutcome run_history(const HistoryRequest& request) {
  // Each has_value() adds 0 or 1, so a sum of 1 or 2 is a half-given gate and is refused; 3 asks
  // for the gate below.
  const int gate_parts = request.baseline.has_value() + request.against.has_value() +
                         request.fail_above_percent.has_value();
  if (gate_parts != 0 && gate_parts != 3) {
    return usage_error("--baseline, --against and --fail-above go together");
  }
  // Written as a negated >= so that NaN, which compares false with everything, is refused along
  // with negative numbers; 0 passes.
  if (request.fail_above_percent && !(*request.fail_above_percent >= 0)) {
    return usage_error(fmt::format("--fail-above {}: must be a percentage of 0 or more",
                                   *request.fail_above_percent));
  }
  if (!(request.threshold_percent >= 0)) {
    return usage_error(fmt::format("--threshold {}: must be a percentage of 0 or more",
                                   request.threshold_percent));
  }

  auto store = Store::open(request.db, OpenMode::MustExist);
  if (!store) return usage_error(store.error().message);
  const auto runs = store->runs(request.benchmarks);
  if (!runs) return usage_error(runs.error().message);
  // A name without runs would otherwise just be absent from the history, and a mistyped one would
  // go unnoticed.
  for (const std::string& name : request.benchmarks) {
    const bool found = std::any_of(runs->begin(), runs->end(),
                                   [&](const StoredRun& run) { return run.benchmark == name; });
    if (!found) {
      return usage_error(fmt::format("{}: no runs of benchmark \"{}\"", request.db.string(), name));
    }
  }

  // Filled by position, so this depends on the field order of HistoryOptions. The fields after
  // resamples keep their defaults: the metric is Runtime and the intervals come from
  // drawn_bootstraps().
  const HistoryOptions options{request.threshold_percent, request.seed, request.resamples};
  const auto history = build_history(*runs, options);
  std::optional<GateResult> gate;
  if (gate_parts == 3) {
    auto evaluated = evaluate_gate(
        *runs, GateRequest{*request.baseline, *request.against, *request.fail_above_percent},
        options);
    if (!evaluated) {
      std::string known;
      for (const std::string& label : evaluated.error().known) {
        known += (known.empty() ? "" : ", ") + label;
      }
      return usage_error(fmt::format("{}: unknown label \"{}\" (known: {})", request.db.string(),
                                     evaluated.error().label, known.empty() ? "none" : known));
    }
    gate = std::move(*evaluated);
  }
  // Null tells the renderers that no gate was asked for; otherwise it points into `gate`, which
  // must outlive the calls below.
  const GateResult* gate_result = gate ? &*gate : nullptr;

  CommandOutcome outcome;
  outcome.out = request.format == HistoryFormat::Json
                    ? render_json(history, options, gate_result)
                    : render_terminal(history, options, gate_result);
  if (request.html) {
    // A failed write returns status 2 and drops the text already rendered, even when the gate
    // failed.
    if (auto written = write_file(*request.html, render_html(history, options, gate_result));
        !written) {
      return usage_error(written.error());
    }
  }
  outcome.exit_code = gate && gate->failed() ? 1 : 0;
  return outcome;
}

}  // namespace ixo::results
