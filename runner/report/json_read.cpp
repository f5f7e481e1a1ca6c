// Only what was measured is read: the runs' raw values and what names them.
// Every statistic, ratio and verdict is computed again from those, so a file
// of schema 1 and one of a later schema read alike, and a report rendered
// from the file is the report the measuring command rendered.
#include "runner/report/json_read.hpp"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <type_traits>
#include <utility>


namespace ixo::bench {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kOldestSchema = 1;
constexpr int kNewestSchema = kReportSchemaVersion;

// A number that does not fit where it goes: a cast of 1e30 to an int is
// undefined, and -1 would be read as the largest index.
struct OutOfRange : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// A value as T; whole numbers only where T is an integer, and only those
// it holds.
template <typename T>
T read_as(const json& value, const char* key) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (value.is_number_unsigned()) {
      if (const auto v = value.get<std::uint64_t>(); std::in_range<T>(v)) return static_cast<T>(v);
    } else if (value.is_number_integer()) {
      if (const auto v = value.get<std::int64_t>(); std::in_range<T>(v)) return static_cast<T>(v);
    } else if (!value.is_number()) {
      return value.get<T>();  // the library's own type error
    }
    throw OutOfRange(fmt::format("\"{}\" is {}, not a whole number in [{}, {}]", key, value.dump(),
                                 std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) return value.get<T>();
    T values;
    for (const json& item : value) values.push_back(read_as<typename T::value_type>(item, key));
    return values;
  } else {
    return value.get<T>();
  }
}

// A key that may be absent or null reads as the type's empty value.
template <typename T>
std::optional<T> optional_at(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return read_as<T>(*found, key);
}

template <typename T>
T value_at(const json& object, const char* key, T fallback) {
  return optional_at<T>(object, key).value_or(fallback);
}

std::optional<fs::path> path_at(const json& object, const char* key) {
  auto text = optional_at<std::string>(object, key);
  if (!text) return std::nullopt;
  return fs::path(*text);
}

std::expected<Outcome, std::string> outcome_from(const std::string& key) {
  if (auto outcome = outcome_from_key(key)) return *outcome;
  return std::unexpected("unknown outcome \"" + key + "\"");
}

Options options_from(const json& o) {
  Options options;
  options.host = value_at<std::string>(o, "host", "");
  options.runs = value_at<int>(o, "runs", options.runs);
  options.warmup = value_at<int>(o, "warmup", options.warmup);
  options.seed = value_at<std::uint64_t>(o, "seed", options.seed);
  options.threshold_percent = value_at<double>(o, "threshold_percent", options.threshold_percent);
  options.exact_threshold_percent =
      value_at<double>(o, "exact_threshold_percent", options.exact_threshold_percent);
  if (auto metric = metric_named(value_at<std::string>(o, "metric", ""))) options.metric = *metric;
  options.sim_runs = value_at<int>(o, "sim_runs", 0);
  options.counters = value_at<bool>(o, "counters", true);
  options.cpus = value_at<std::vector<int>>(o, "cpus", {});
  options.output_check = value_at<bool>(o, "output_check", true);
  options.fdr = value_at<bool>(o, "fdr", options.fdr);
  options.fdr_q = value_at<double>(o, "fdr_q", options.fdr_q);
  options.allow_failed = value_at<bool>(o, "allow_failed", options.allow_failed);
  options.precision_percent = optional_at<double>(o, "precision_percent");
  options.detect_percent = optional_at<double>(o, "detect_percent");
  options.max_runs = value_at<int>(o, "max_runs", 0);
  options.max_time_seconds = optional_at<double>(o, "max_time_seconds");
  options.history_threshold = value_at<bool>(o, "history_threshold", false);
  options.benchmark_thresholds =
      value_at<std::map<std::string, double>>(o, "benchmark_thresholds", {});
  options.arguments = value_at<std::vector<std::string>>(o, "arguments", {});
  return options;
}

Environment machine_from(const json& m) {
  Environment e;
  e.machine = value_at<std::string>(m, "name", "");
  e.cpu_model = value_at<std::string>(m, "cpu_model", "");
  e.cpu_count = value_at<int>(m, "cpu_count", 0);
  e.kernel = value_at<std::string>(m, "kernel", "");
  e.host_name = value_at<std::string>(m, "host_name", "");
  e.governor = optional_at<std::string>(m, "governor");
  e.turbo = optional_at<bool>(m, "turbo");
  const auto load = value_at<std::vector<double>>(m, "load_average", {});
  for (std::size_t i = 0; i < 3 && i < load.size(); ++i) e.load[i] = load[i];
  e.affinity = value_at<std::vector<int>>(m, "affinity", {});
  e.counters = value_at<bool>(m, "counters", false);
  e.counters_reason = value_at<std::string>(m, "counters_unavailable_reason", "");
  e.valgrind = value_at<std::string>(m, "valgrind", "");
  e.warnings = value_at<std::vector<std::string>>(m, "warnings", {});
  return e;
}

std::expected<std::optional<Failure>, std::string> failure_from(const json& f) {
  if (f.is_null()) return std::nullopt;
  Failure failure;
  failure.run_order = value_at<std::size_t>(f, "run_order", 0);
  failure.run_number = value_at<std::size_t>(f, "run_number", 0);
  failure.warmup = value_at<bool>(f, "warmup", false);
  auto outcome = outcome_from(value_at<std::string>(f, "outcome", ""));
  if (!outcome) return std::unexpected(outcome.error());
  failure.outcome = *outcome;
  failure.exit_status = value_at<int>(f, "exit_status", -1);
  failure.signal = value_at<int>(f, "signal", 0);
  failure.stderr_tail = value_at<std::string>(f, "stderr_tail", "");
  if (auto mismatch = f.find("mismatch"); mismatch != f.end() && mismatch->is_object()) {
    failure.line = value_at<std::size_t>(*mismatch, "line", 0);
    failure.reference_name = value_at<std::string>(*mismatch, "reference", "");
    failure.expected_line = value_at<std::string>(*mismatch, "expected", "");
    failure.actual_line = value_at<std::string>(*mismatch, "actual", "");
  }
  return failure;
}

std::expected<BenchmarkResult, std::string> benchmark_from(const json& b) {
  BenchmarkResult r;
  r.benchmark.name = b.at("name").get<std::string>();
  r.benchmark.dir = value_at<std::string>(b, "dir", "");
  r.benchmark.module = value_at<std::string>(b, "module", "");
  r.benchmark.input = path_at(b, "input");
  r.benchmark.expected = path_at(b, "expected");
  r.suite = value_at<std::string>(b, "suite", "");
  r.runs_ok = value_at<std::size_t>(b, "runs_ok", 0);
  r.runs_failed = value_at<std::size_t>(b, "runs_failed", 0);
  r.label = value_at<std::string>(b, "label", "");
  r.module_sha256 = value_at<std::string>(b, "module_sha256", "");
  r.input_sha256 = value_at<std::string>(b, "input_sha256", "");
  auto failure = failure_from(b.value("failure", json(nullptr)));
  if (!failure) return std::unexpected(r.benchmark.name + ": " + failure.error());
  r.failure = std::move(*failure);
  if (auto size = b.find("size"); size != b.end() && size->is_object()) {
    r.size = ModuleSize{value_at<std::uint64_t>(*size, "text", 0),
                        value_at<std::uint64_t>(*size, "data", 0),
                        value_at<std::uint64_t>(*size, "bss", 0)};
  }
  return r;
}

std::uint64_t hash_from(const json& run) {
  const auto text = optional_at<std::string>(run, "output_hash");
  std::uint64_t hash = 0;
  if (text) std::from_chars(text->data(), text->data() + text->size(), hash, 16);
  return hash;
}

std::expected<Run, std::string> run_from(const json& j, std::size_t benchmarks) {
  Run r;
  r.benchmark = read_as<std::size_t>(j.at("benchmark"), "benchmark");
  if (r.benchmark >= benchmarks) {
    return std::unexpected(
        fmt::format("a run of benchmark {}, of {} benchmarks", r.benchmark, benchmarks));
  }
  r.round = value_at<std::size_t>(j, "round", 0);
  r.order = value_at<std::size_t>(j, "order", 0);
  r.warmup = value_at<bool>(j, "warmup", false);
  auto outcome = outcome_from(value_at<std::string>(j, "outcome", ""));
  if (!outcome) return std::unexpected(outcome.error());
  r.outcome = *outcome;
  r.outlier = value_at<bool>(j, "outlier", false);
  r.simulated = value_at<bool>(j, "simulated", false);
  for (const MetricInfo& row : kMetrics) {
    const auto found = j.find(row.json_key);
    if (found == j.end() || found->is_null()) continue;
    if (!is_integer_field(row)) {
      set_field(row, r, found->get<double>());
    } else if (found->is_number_unsigned()) {
      set_field(row, r, found->get<std::uint64_t>());
    } else {
      set_field(row, r, found->get<std::int64_t>());
    }
  }
  r.exit_status = value_at<int>(j, "exit_status", -1);
  r.signal = value_at<int>(j, "signal", 0);
  r.output_hash = hash_from(j);
  return r;
}

std::expected<Comparison, std::string> comparison_from(const json& c, std::size_t benchmarks) {
  Comparison comparison;
  comparison.build = value_at<std::string>(c, "build", "B");
  comparison.suite_a = value_at<std::string>(c, "suite_a", "");
  comparison.suite_b = value_at<std::string>(c, "suite_b", "");
  for (const json& p : c.at("pairs")) {
    Pair pair;
    pair.name = p.at("name").get<std::string>();
    pair.a = read_as<std::size_t>(p.at("a"), "a");
    pair.b = read_as<std::size_t>(p.at("b"), "b");
    if (pair.a >= benchmarks || pair.b >= benchmarks) {
      return std::unexpected("pair " + pair.name + " names a benchmark the file does not hold");
    }
    pair.identical = value_at<bool>(p, "identical", false);
    // Each simulated run's functions are not in the file, only what changed.
    for (const json& f : p.value("functions", json::array())) {
      pair.functions.push_back({f.at("name").get<std::string>(), value_at<std::uint64_t>(f, "a", 0),
                                value_at<std::uint64_t>(f, "b", 0)});
    }
    if (auto differ = p.find("outputs_differ"); differ != p.end() && differ->is_object()) {
      pair.outputs_differ = OutputDifference{value_at<std::size_t>(*differ, "line", 0),
                                             value_at<std::string>(*differ, "a", ""),
                                             value_at<std::string>(*differ, "b", "")};
    }
    if (auto doubt = p.find("window_doubt"); doubt != p.end() && doubt->is_string()) {
      pair.window_doubt = doubt->get<std::string>();
    }
    comparison.pairs.push_back(std::move(pair));
  }
  comparison.only_a = value_at<std::vector<std::string>>(c, "only_a", {});
  comparison.only_b = value_at<std::vector<std::string>>(c, "only_b", {});
  return comparison;
}

Shard shard_from(const json& shard) {
  return {
      value_at<int>(shard, "index", 1), value_at<int>(shard, "count", 1),
      value_at<std::string>(shard, "source", ""),
      value_at<std::vector<std::string>>(shard, "names", {}),
      value_at<std::map<std::string, std::map<std::string, std::string>>>(shard, "modules", {})};
}

std::expected<Results, std::string> results_from(const json& doc) {
  if (!doc.is_object()) return std::unexpected("not a JSON object");
  const auto schema = optional_at<int>(doc, "schema_version");
  if (!schema) return std::unexpected("no schema_version: not an ixo-bench report");
  if (*schema < kOldestSchema || *schema > kNewestSchema) {
    return std::unexpected(fmt::format("schema_version {} (this ixo-bench reads {} to {})", *schema,
                                       kOldestSchema, kNewestSchema));
  }
  Results results;
  results.command = value_at<std::string>(doc, "command", "run");
  results.started_utc = value_at<std::string>(doc, "started", "");
  results.session_uuid = value_at<std::string>(doc, "session_uuid", "");
  results.interrupted = value_at<bool>(doc, "interrupted", false);
  results.interrupted_by = value_at<std::string>(doc, "interrupted_by", "");
  results.database_stopped = value_at<bool>(doc, "database_stopped", false);
  results.options = options_from(doc.value("options", json::object()));
  if (auto shard = doc.find("shard"); shard != doc.end() && shard->is_object()) {
    results.options.shard = shard_from(*shard);
  }
  if (auto merged = doc.find("merged"); merged != doc.end() && merged->is_array()) {
    for (const json& part : *merged) {
      results.merged.push_back(
          {shard_from(part.value("shard", json::object())),
           value_at<std::string>(part, "machine", ""), value_at<std::string>(part, "started", ""),
           value_at<std::string>(part, "file", ""), value_at<std::string>(part, "cpu_model", ""),
           value_at<int>(part, "cpu_count", 0), value_at<std::string>(part, "session_uuid", ""),
           value_at<std::vector<std::size_t>>(part, "benchmarks", {})});
    }
  }
  results.environment = machine_from(doc.value("machine", json::object()));
  for (const json& b : doc.at("benchmarks")) {
    auto read = benchmark_from(b);
    if (!read) return std::unexpected(read.error());
    results.benchmarks.push_back(std::move(*read));
  }
  for (const json& r : doc.at("runs")) {
    auto read = run_from(r, results.benchmarks.size());
    if (!read) return std::unexpected(read.error());
    results.runs.push_back(*read);
  }
  // Schema 3 holds one comparison per build; 1 and 2 held the one.
  std::vector<json> comparisons;
  if (auto c = doc.find("comparisons"); c != doc.end() && c->is_array()) {
    comparisons.assign(c->begin(), c->end());
  } else if (auto one = doc.find("comparison"); one != doc.end() && !one->is_null()) {
    comparisons.push_back(*one);
  }
  for (const json& c : comparisons) {
    auto read = comparison_from(c, results.benchmarks.size());
    if (!read) return std::unexpected(read.error());
    results.comparisons.push_back(std::move(*read));
  }
  return results;
}

}  // namespace

std::expected<Results, std::string> parse_json_report(std::string_view text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected("not valid JSON");
  // A field of the wrong type is a file this reader cannot trust at all.
  try {
    return results_from(doc);
  } catch (const json::exception& e) {
    return std::unexpected(std::string("malformed report: ") + e.what());
  } catch (const OutOfRange& e) {
    return std::unexpected(std::string("malformed report: ") + e.what());
  }
}

std::expected<Results, std::string> read_json_report(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::unexpected(path.string() + ": cannot open");
  const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  auto results = parse_json_report(text);
  if (!results) return std::unexpected(path.string() + ": " + results.error());
  return results;
}

}  // namespace ixo::bench
