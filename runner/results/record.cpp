// A failed run keeps why in one line and no runtime; a run's time is when its
// round was appended, to the millisecond, which orders labels well enough.
#include "runner/results/record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "runner/file_identity.hpp"
#include "runner/results.hpp"

namespace ixo::bench {

// The result is a reference, so a suite without a label yields a static empty string rather than a
// temporary that would dangle. Otherwise it points into this Labels, which must outlive its use. A
// benchmark outside any suite takes the `run` label.
const std::string& Labels::of(const BenchmarkResult& result) const {
  static const std::string none;
  if (result.suite.empty()) return run;
  const auto found = suites.find(result.suite);
  return found == suites.end() ? none : found->second;
}

namespace {

// "A and B", "A to C": the letters of a compare's suites.
std::string suite_letters(std::size_t suites) {
  // Zero suites count as one here, since 0 - 1 would wrap round in an unsigned type. Three suites
  // give 'A' + 3 - 1 = 'C', hence "A to C"; two give "A and B".
  const char last = static_cast<char>('A' + std::max<std::size_t>(suites, 1) - 1);
  if (suites <= 1) return "A";
  return fmt::format("A {} {}", suites == 2 ? "and" : "to", last);
}

}  // namespace

// Stops at the first text that does not fit. `suites` matters only to compare; any other command
// takes at most one label, kept whole even when it contains '='.
std::expected<Labels, std::string> parse_labels(const std::string& command,
                                                std::span<const std::string> given,
                                                std::size_t suites) {
  Labels labels;
  for (const std::string& text : given) {
    if (text.empty()) return std::unexpected("--label: needs a text, not an empty one");
  }
  if (command != "compare") {
    if (given.size() > 1) return std::unexpected("--label: give it once for run");
    if (!given.empty()) labels.run = given.front();
    return labels;
  }
  for (const std::string& text : given) {
    // Only the first '=' splits, so "A=x=y" labels suite A "x=y". Without one, `equals` is npos
    // and `letter` is the whole text; the npos test must come first below, because npos + 1 wraps
    // to 0 and would pass the length test. "A=" fails that test, as 2 < 2 is false.
    const std::size_t equals = text.find('=');
    const std::string letter = text.substr(0, equals);
    const bool named = equals != std::string::npos && equals + 1 < text.size() &&
                       letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z';
    if (!named) {
      return std::unexpected(
          fmt::format("--label {}: compare takes A=TEXT, B=TEXT, ..., one for each suite", text));
    }
    // Tested before the assignment below, which would silently replace the earlier label.
    if (labels.suites.contains(letter)) {
      return std::unexpected(fmt::format("--label {}: that suite has one", text));
    }
    labels.suites[letter] = text.substr(equals + 1);
  }
  // Two builds under one label would read as one build's runs in the
  // history, their medians mixed.
  for (auto first = labels.suites.begin(); first != labels.suites.end(); ++first) {
    // The map is sorted by letter, so `other` is always the later suite and the message quotes the
    // later of the two labels.
    for (auto other = std::next(first); other != labels.suites.end(); ++other) {
      if (first->second == other->second) {
        return std::unexpected(
            fmt::format("--label {}={}: suites {} and {} need labels of their own", other->first,
                        other->second, first->first, other->first));
      }
    }
  }
  for (const auto& [letter, text] : labels.suites) {
    // With two suites, C gives 2 >= 2 and is refused while B gives 1 and passes. The letter was
    // held to A..Z above, so the difference is never negative before the cast.
    if (static_cast<std::size_t>(letter[0] - 'A') >= suites) {
      return std::unexpected(fmt::format("--label {}={}: there is no suite {}, only {}", letter,
                                         text, letter, suite_letters(suites)));
    }
  }
  return labels;
}

results::Environment stored_environment(const Environment& environment) {
  results::Environment stored;
  stored.cpu_model = environment.cpu_model;
  stored.cpu_count = environment.cpu_count;
  stored.kernel = environment.kernel;
  stored.governor = environment.governor;
  stored.turbo = environment.turbo;
  for (std::size_t i = 0; i < 3; ++i) stored.load_average[i] = environment.load[i];
  stored.affinity = format_cpu_list(environment.affinity);
  return stored;
}

// Call it once for each run that is stored, since a measured run uses up a number. A failed
// warm-up of round 0 and the first measured run both get 0; the stored warm-up flag tells them
// apart.
std::int64_t RunNumbers::next(const Run& run) {
  if (run.warmup) return static_cast<std::int64_t>(run.round);
  return measured_.at(run.benchmark)++;
}

results::StoredRun stored_run(const Run& run, const RunIdentity& identity, std::int64_t index,
                              results::TimePoint time) {
  results::StoredRun stored;
  stored.benchmark = identity.benchmark;
  stored.label = identity.label;
  stored.module_sha256 = identity.module_sha256;
  stored.input_sha256 = identity.input_sha256;
  stored.time = time;
  stored.run_index = index;
  stored.ok = run.outcome == Outcome::Ok;
  if (!stored.ok) stored.failure = ending_text(run);
  // What the store keeps of the record: every metric, whether it was
  // simulated or a warm-up and how it ended; the rest is the session's.
  stored.measured.simulated = run.simulated;
  stored.measured.warmup = run.warmup;
  for (const MetricInfo& row : kMetrics) {
    // A metric the run has no value for is skipped, leaving the stored field unset rather than a
    // made-up zero.
    if (auto value = field_value(row, run)) set_field(row, stored.measured, *value);
  }
  // At most one of the two is stored, the signal going first. A negative exit status without a
  // signal stores neither.
  if (run.signal != 0) {
    stored.measured.signal = run.signal;
  } else if (run.exit_status >= 0) {
    stored.measured.exit_status = run.exit_status;
  }
  // Padded to 16 hex digits, so equal hashes are equal texts: 255 becomes 00000000000000ff.
  stored.output_hash = fmt::format("{:016x}", run.output_hash);
  return stored;
}

std::expected<Recorder, results::StoreFailure> Recorder::open(const std::filesystem::path& path) {
  auto store = results::Store::open(path, results::OpenMode::CreateIfMissing);
  if (!store) return std::unexpected(store.error());
  return Recorder(std::move(*store));
}

// Must run before Recorder::begin, which copies the labels and digests set here. Labels are filled
// in even when no digest is kept. An error returns at once, with the benchmarks before it already
// filled in.
std::expected<void, std::string> identify_benchmarks(Results& results, const Labels& labels) {
  // Only the database and the JSON report keep the digests: a session that
  // writes neither does not read every module through for them.
  const bool kept = results.options.db || results.options.json;
  // Each distinct file read once, however many benchmarks share it.
  PerFile<std::expected<std::string, results::StoreFailure>> digests;
  const auto digest = [](const std::filesystem::path& path) { return results::sha256_file(path); };
  for (BenchmarkResult& r : results.benchmarks) {
    r.label = labels.of(r);
    if (!kept) continue;
    const auto& module = digests.get(r.benchmark.module, digest);
    if (!module) return std::unexpected(module.error().message);
    const auto& input = digests.get(r.benchmark.input.value_or("/dev/null"), digest);
    if (!input) return std::unexpected(input.error().message);
    r.module_sha256 = *module;
    r.input_sha256 = *input;
  }
  return {};
}

// Call once, before the first append. `identities_`, `side_b_` and `numbers_` are all indexed by a
// run's benchmark number, so they must follow the order of `results.benchmarks`.
std::expected<void, results::StoreFailure> Recorder::begin(const Results& results) {
  for (const BenchmarkResult& r : results.benchmarks) {
    if (auto held = store_.check_text("label", r.label); !held) return held;
    identities_.push_back({r.benchmark.name, r.label, r.module_sha256, r.input_sha256});
    side_b_.push_back(r.suite == "B");
  }
  if (auto held = store_.check_text("machine", results.environment.machine); !held) return held;
  if (auto named = store_.name_connection(results.environment.machine); !named) return named;
  // Replaces the empty counters the Recorder starts with; their `at` would throw on the first
  // measured run.
  numbers_ = RunNumbers(results.benchmarks.size());
  session_record_.started = std::chrono::system_clock::now();
  session_record_.command = results.command;
  session_record_.runner_version = kRunnerVersion;
  session_record_.environment = stored_environment(results.environment);
  session_record_.machine = results.environment.machine;
  // Stays false in the store until finish, so a session cut short can be told from a whole one.
  session_record_.complete = false;
  session_record_.uuid = results.session_uuid;
  return {};
}

std::expected<void, std::string> Recorder::append(std::span<const Run> runs) {
  const auto now = std::chrono::system_clock::now();
  std::vector<results::StoredRun> batch;
  // Two passes over the same runs: A0, B0, A1 go in as A0, A1, B0. Numbers are taken in that order
  // too, and the whole batch shares one time.
  for (bool side_b : {false, true}) {
    for (const Run& run : runs) {
      if (!is_stored(run) || side_b_.at(run.benchmark) != side_b) continue;
      batch.push_back(stored_run(run, identities_.at(run.benchmark), numbers_.next(run), now));
    }
  }
  if (batch.empty()) return {};
  // The first batch that is not empty creates the session together with its runs; later ones add
  // to it by the id kept here.
  if (session_) {
    if (auto done = store_.append(*session_, batch); !done) {
      return std::unexpected(done.error().message);
    }
  } else {
    auto stored = store_.append_session(session_record_, batch);
    if (!stored) return std::unexpected(stored.error().message);
    session_ = stored->value_or(0);
  }
  // Reached only once the store has accepted the batch, so a failed one is not counted.
  appended_ += batch.size();
  return {};
}

std::expected<void, std::string> Recorder::finish() {
  // No run was ever stored, so there is no session to mark, and that is no error.
  if (!session_) return {};
  if (auto done = store_.mark_complete(*session_); !done) {
    return std::unexpected(done.error().message);
  }
  return {};
}

}  // namespace ixo::bench
