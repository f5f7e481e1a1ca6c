// Appending what `run` and `compare` measure to the results database: the
// runner's records mapped onto the store's, one transaction per round, so a
// runner stopped at any moment leaves every round it had finished.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "runner/model.hpp"
#include "runner/results/store.hpp"

namespace ixo::bench {

// The label of each benchmark's runs: `run` takes one --label for all;
// `compare` takes LETTER=TEXT, one for each suite (A=, B=, C=, ...). An
// empty label stands for the module's hash prefix, which the store puts in.
struct Labels {
  std::string run;
  std::map<std::string, std::string> suites;  // by suite letter
  const std::string& of(const BenchmarkResult& result) const;
};

// A one-line message naming --label when the texts do not fit the command:
// a compare of `suites` suites takes a label for each of them at most, and
// no two the same.
std::expected<Labels, std::string> parse_labels(const std::string& command,
                                                std::span<const std::string> given,
                                                std::size_t suites = 1);

results::Environment stored_environment(const Environment& environment);

// What every stored run of one benchmark shares; the hashes are of its
// libapp.so and of its input (/dev/null's when it has none).
struct RunIdentity {
  std::string benchmark;
  std::string label;
  std::string module_sha256;
  std::string input_sha256;
};
// Whether the store keeps a run: every measured one, and a warm-up that
// failed. A warm-up is never part of a number, but one that failed is a
// failure of its build, which the history and the gate must see.
inline bool is_stored(const Run& run) { return !run.warmup || run.outcome != Outcome::Ok; }

// The index a stored run is kept under: each benchmark's measured runs in
// the session numbered from 0; a warm-up keeps its round, so that a failed
// warm-up moves no measured run's number.
class RunNumbers {
 public:
  explicit RunNumbers(std::size_t benchmarks) : measured_(benchmarks, 0) {}
  std::int64_t next(const Run& run);

 private:
  std::vector<std::int64_t> measured_;
};

// What the store keeps of one run; `index` as RunNumbers gives it.
results::StoredRun stored_run(const Run& run, const RunIdentity& identity, std::int64_t index,
                              results::TimePoint time);

// Fills each benchmark's label and, for a session with a database or a JSON
// report, the SHA-256 of its module and input, which the JSON report carries
// so that it can be stored later; the message names the file.
std::expected<void, std::string> identify_benchmarks(Results& results, const Labels& labels);

class Recorder {
 public:
  // Opens (or creates) the database; the message names the file.
  // The failure says what went wrong: a path that is no database for us is
  // the user's to fix, a failing database is not.
  static std::expected<Recorder, results::StoreFailure> open(const std::filesystem::path& path);
  // Prepares the session under the results' uuid, from each benchmark's
  // label and hashes, checking that the database can hold its names; the
  // session is stored with its first runs, so a session that stores none
  // leaves nothing behind.
  std::expected<void, results::StoreFailure> begin(const Results& results);
  // The runs of one round that the store keeps (is_stored), in one
  // transaction. Suite A's runs go in before B's, so the history, which
  // orders a session's labels as they were appended, lists A before B.
  std::expected<void, std::string> append(std::span<const Run> runs);
  // Marks the session complete: its runner measured all it was asked to.
  std::expected<void, std::string> finish();
  std::size_t appended() const { return appended_; }

 private:
  explicit Recorder(results::Store store) : store_(std::move(store)) {}
  results::Store store_;
  results::Session session_record_;
  std::optional<std::int64_t> session_;  // once stored
  std::vector<RunIdentity> identities_;  // one per benchmark
  std::vector<bool> side_b_;             // per benchmark: of suite B, appended after A's
  RunNumbers numbers_{0};
  std::size_t appended_ = 0;
};

}  // namespace ixo::bench
