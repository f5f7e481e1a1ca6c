// What a reader asks of every machine's labels at once (the web server's
// overview and benchmark pages), read from the label_benchmarks table the
// database keeps as runs arrive: its rows are one per machine, label and
// benchmark (on PostgreSQL one per session too, each writer counting into
// rows of its own), so these queries cost the labels shown, never their
// runs, and sum whatever rows a label has.
#include <span>

#include "runner/results/database.hpp"
#include "runner/results/store.hpp"

namespace ixo::results {
namespace {

TimePoint from_unix_ms(std::int64_t ms) {
  return TimePoint{std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds{ms})};
}

}  // namespace

std::expected<std::vector<LabelOnMachine>, StoreFailure> Store::label_summaries() const {
  // PostgreSQL's sum of BIGINT is NUMERIC: cast back to be read as one.
  const auto rows = db_->query(
      "SELECT machine, label, min(first_unix_ms), max(last_unix_ms), CAST(sum(runs) AS BIGINT), "
      "CAST(sum(failed) AS BIGINT), count(DISTINCT benchmark) FROM label_benchmarks "
      "GROUP BY machine, label "
      "ORDER BY min(first_unix_ms) DESC, label",
      {});
  if (!rows) return std::unexpected(rows.error());
  std::vector<LabelOnMachine> result;
  for (const Row& row : *rows) {
    result.push_back({row.text(0), row.text(1), from_unix_ms(row.int64(2)),
                      from_unix_ms(row.int64(3)), row.int64(4), row.int64(5), row.int64(6)});
  }
  return result;
}

std::expected<std::map<std::string, std::vector<std::string>>, StoreFailure>
Store::benchmark_labels(const std::string& benchmark) const {
  const Value name = stored_benchmark_text(benchmark, db_->dialect());
  std::map<std::string, std::vector<std::string>> labels;
  auto done = db_->each_row(
      "SELECT machine, label FROM label_benchmarks WHERE benchmark = ? GROUP BY machine, label "
      "ORDER BY machine, min(first_unix_ms), min(first_session_id), min(first_run_id)",
      std::span(&name, 1), [&](const Row& row) { labels[row.text(0)].push_back(row.text(1)); });
  if (!done) return std::unexpected(done.error());
  return labels;
}

}  // namespace ixo::results
