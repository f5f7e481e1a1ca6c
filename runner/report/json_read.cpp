// Only what was measured is read: the runs' raw values and what names them.
// Every statistic, ratio and verdict is computed again from those, so a file
// of schema 1 and one of a later schema read alike, and a report rendered
// from the file is the report the measuring command rendered.
#include "runner/report/json_read.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runner/results.hpp"

namespace ixo::bench {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kOldestSchema = 1;
constexpr int kNewestSchema = kReportSchemaVersion;

// A value the reader does not take, and where it lies in the file: each
// level that reads an object or an array names itself on the way out, so
// the message says "runs[3].peak_rss_kib", not only "peak_rss_kib".
struct Refused {
  std::string place;
  std::string message;

  Refused&& at(std::string_view part) && {
    if (!place.empty() && place.front() != '[') place.insert(0, ".");
    place.insert(0, part);
    return std::move(*this);
  }
};

// What each number of the file stands for, beyond the options' ranges.
constexpr NumberRange kSize{0, kNoEnd, false, false, "a size"};
constexpr NumberRange kCount{0, kNoEnd, false, false, "a count"};
// A run's times in milliseconds, up to 31 years: beyond any run, and far
// below where the sums of the statistics would overflow to infinity.
constexpr NumberRange kTime{0, 1e12, false, false, "a time of 0 to 1e12 ms"};
constexpr NumberRange kAnyNumber{};
// The overhead: the wall time less the runtime the host claims, which may
// claim more than the wall time.
constexpr NumberRange kTimeDifference{-1e12, 1e12, false, false, "a time of -1e12 to 1e12 ms"};
constexpr NumberRange kWhole{-kNoEnd, kNoEnd, false, false, "a whole number"};
constexpr NumberRange kCpu{0, kNoEnd, false, false, "a CPU's number"};
constexpr NumberRange kLoad{0, kNoEnd, false, false, "a load average"};
constexpr NumberRange kExitStatus{-1, 255, false, false, "an exit status"};
constexpr NumberRange kSignal{0, 64, false, false, "a signal's number"};
constexpr NumberRange kSeed{0, kNoEnd, false, false, "a seed"};

// The value as a person reads it in a message: an integer whole, a double
// as %g would but where that would look whole ("8.0" is no count).
std::string shown(const json& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number != std::trunc(number) || std::abs(number) >= 1e6) {
      return fmt::format("{:g}", number);
    }
  }
  std::string text = value.dump();
  return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

// What a value that is no number should have been, as a message says it.
template <typename T>
constexpr const char* kind_of() {
  if constexpr (std::is_same_v<T, bool>) return "true or false";
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  return "of its field's type";
}

// The one way a number of the file becomes a field: checked against the
// field's type and range before it is converted, since converting a double
// beyond a long's range, or -1 to an index, is undefined or silently wrong.
// Anything else is the library's own reading, its refusal given a place.
template <typename T>
T read_as(const json& value, const NumberRange& range) {
  auto refuse = [&] { return Refused{"", fmt::format("{} is not {}", shown(value), range.what)}; };
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
    if (!value.is_number()) throw Refused{"", fmt::format("{} is not a number", shown(value))};
    if constexpr (std::is_integral_v<T>) {
      // Integers compare as integers: a double would round 2^63 to within range.
      const bool held =
          value.is_number_unsigned()
              ? std::in_range<T>(value.get<std::uint64_t>())
              : value.is_number_integer() && std::in_range<T>(value.get<std::int64_t>());
      if (!held) throw refuse();
      const T whole = value.is_number_unsigned() ? static_cast<T>(value.get<std::uint64_t>())
                                                 : static_cast<T>(value.get<std::int64_t>());
      if (!range.holds(static_cast<double>(whole))) throw refuse();
      return whole;
    } else {
      const double number = value.get<double>();
      if (!range.holds(number)) throw refuse();
      return static_cast<T>(number);
    }
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) throw Refused{"", fmt::format("{} is not an array", shown(value))};
    T values;
    for (std::size_t i = 0; i < value.size(); ++i) {
      try {
        values.push_back(read_as<typename T::value_type>(value[i], range));
      } catch (Refused& refused) {
        throw std::move(refused).at(fmt::format("[{}]", i));
      }
    }
    return values;
  } else if constexpr (IsStringMap<T>::value) {
    if (!value.is_object()) throw Refused{"", fmt::format("{} is not an object", shown(value))};
    T values;
    for (const auto& [key, item] : value.items()) {
      try {
        values.emplace(key, read_as<typename T::mapped_type>(item, range));
      } catch (Refused& refused) {
        throw std::move(refused).at(key);
      }
    }
    return values;
  } else {
    try {
      return value.get<T>();
    } catch (const json::type_error&) {
      throw Refused{"", fmt::format("{} is not {}", shown(value), kind_of<T>())};
    }
  }
}

// A key that may be absent or null reads as the type's empty value.
template <typename T>
std::optional<T> optional_at(const json& object, const char* key,
                             const NumberRange& range = kAnyNumber) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  try {
    return read_as<T>(*found, range);
  } catch (Refused& refused) {
    throw std::move(refused).at(key);
  }
}

template <typename T>
T value_at(const json& object, const char* key, T fallback, const NumberRange& range = kAnyNumber) {
  return optional_at<T>(object, key, range).value_or(fallback);
}

// Each item of an array the file must hold, read with its index as its place.
template <typename F>
void for_each_at(const json& object, const char* key, F&& read) {
  const auto found = object.find(key);
  if (found == object.end()) throw Refused{key, "missing"};
  if (!found->is_array()) throw Refused{key, fmt::format("{} is not an array", shown(*found))};
  for (std::size_t i = 0; i < found->size(); ++i) {
    try {
      read((*found)[i]);
    } catch (Refused& refused) {
      throw std::move(refused).at(fmt::format("[{}]", i)).at(key);
    }
  }
}

// An object's members read under its key, or nothing where it is absent or null.
template <typename F>
void within_object(const json& object, const char* key, F&& read) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return;
  if (!found->is_object()) throw Refused{key, fmt::format("{} is not an object", shown(*found))};
  try {
    read(*found);
  } catch (Refused& refused) {
    throw std::move(refused).at(key);
  }
}

// An index into what the file holds: a benchmark of its `count`.
NumberRange index_of(std::size_t count, const std::string& what) {
  return {0, static_cast<double>(count), false, true, what.c_str()};
}

std::optional<fs::path> path_at(const json& object, const char* key) {
  auto text = optional_at<std::string>(object, key);
  if (!text) return std::nullopt;
  return fs::path(*text);
}

Outcome outcome_from(const json& object) {
  const std::string key = value_at<std::string>(object, "outcome", "");
  if (auto outcome = outcome_from_key(key)) return *outcome;
  throw Refused{"outcome", fmt::format("\"{}\" is not an outcome", key)};
}

// Every option by the command line's own ranges: a threshold below 0 or a
// q of 2 would be judged by as if it had been given.
Options options_from(const json& o) {
  Options options;
  options.host = value_at<std::string>(o, "host", "");
  options.runs = value_at<int>(o, "runs", options.runs, ranges::kRuns);
  options.warmup = value_at<int>(o, "warmup", options.warmup, ranges::kWarmup);
  options.seed = value_at<std::uint64_t>(o, "seed", options.seed, kSeed);
  options.threshold_percent =
      value_at<double>(o, "threshold_percent", options.threshold_percent, ranges::kThreshold);
  options.exact_threshold_percent = value_at<double>(
      o, "exact_threshold_percent", options.exact_threshold_percent, ranges::kThreshold);
  if (auto name = optional_at<std::string>(o, "metric")) {
    const auto metric = metric_named(*name);
    if (!metric) {
      throw Refused{"metric",
                    fmt::format("\"{}\" is not a metric (one of {})", *name, metric_names())};
    }
    options.metric = *metric;
  }
  options.sim_runs = value_at<int>(o, "sim_runs", 0, ranges::kSimRuns);
  options.counters = value_at<bool>(o, "counters", true);
  options.timeout_seconds =
      value_at<double>(o, "timeout_seconds", options.timeout_seconds, ranges::kTimeout);
  options.cpus = value_at<std::vector<int>>(o, "cpus", {}, kCpu);
  options.output_check = value_at<bool>(o, "output_check", true);
  options.fdr = value_at<bool>(o, "fdr", options.fdr);
  options.fdr_q = value_at<double>(o, "fdr_q", options.fdr_q, ranges::kFdrQ);
  options.allow_failed = value_at<bool>(o, "allow_failed", options.allow_failed);
  options.precision_percent = optional_at<double>(o, "precision_percent", ranges::kPositivePercent);
  options.detect_percent = optional_at<double>(o, "detect_percent", ranges::kPositivePercent);
  options.min_runs = value_at<int>(o, "min_runs", 0, ranges::kMinRuns);
  options.max_runs = value_at<int>(o, "max_runs", 0, ranges::kMaxRuns);
  options.max_time_seconds = optional_at<double>(o, "max_time_seconds", ranges::kPositiveSeconds);
  options.history_threshold = value_at<bool>(o, "history_threshold", false);
  options.benchmark_thresholds =
      value_at<std::map<std::string, double>>(o, "benchmark_thresholds", {}, ranges::kThreshold);
  options.arguments = value_at<std::vector<std::string>>(o, "arguments", {});
  return options;
}

Environment machine_from(const json& m) {
  Environment e;
  e.machine = value_at<std::string>(m, "name", "");
  e.cpu_model = value_at<std::string>(m, "cpu_model", "");
  e.cpu_count = value_at<int>(m, "cpu_count", 0, kCount);
  e.kernel = value_at<std::string>(m, "kernel", "");
  e.host_name = value_at<std::string>(m, "host_name", "");
  e.governor = optional_at<std::string>(m, "governor");
  e.turbo = optional_at<bool>(m, "turbo");
  const auto load = value_at<std::vector<double>>(m, "load_average", {}, kLoad);
  for (std::size_t i = 0; i < 3 && i < load.size(); ++i) e.load[i] = load[i];
  e.affinity = value_at<std::vector<int>>(m, "affinity", {}, kCpu);
  e.counters = value_at<bool>(m, "counters", false);
  e.counters_reason = value_at<std::string>(m, "counters_unavailable_reason", "");
  e.valgrind = value_at<std::string>(m, "valgrind", "");
  e.warnings = value_at<std::vector<std::string>>(m, "warnings", {});
  return e;
}

Failure failure_from(const json& f) {
  Failure failure;
  failure.run_order = value_at<std::size_t>(f, "run_order", 0, kCount);
  failure.run_number = value_at<std::size_t>(f, "run_number", 0, kCount);
  failure.warmup = value_at<bool>(f, "warmup", false);
  failure.outcome = outcome_from(f);
  failure.exit_status = value_at<int>(f, "exit_status", -1, kExitStatus);
  failure.signal = value_at<int>(f, "signal", 0, kSignal);
  failure.stderr_tail = value_at<std::string>(f, "stderr_tail", "");
  failure.start_error = value_at<std::string>(f, "start_error", "");
  within_object(f, "mismatch", [&](const json& mismatch) {
    failure.line = value_at<std::size_t>(mismatch, "line", 0, kCount);
    failure.reference_name = value_at<std::string>(mismatch, "reference", "");
    failure.expected_line = value_at<std::string>(mismatch, "expected", "");
    failure.actual_line = value_at<std::string>(mismatch, "actual", "");
  });
  return failure;
}

BenchmarkResult benchmark_from(const json& b) {
  BenchmarkResult r;
  r.benchmark.name = b.at("name").get<std::string>();
  r.benchmark.dir = value_at<std::string>(b, "dir", "");
  r.benchmark.module = value_at<std::string>(b, "module", "");
  r.benchmark.input = path_at(b, "input");
  r.benchmark.expected = path_at(b, "expected");
  r.suite = value_at<std::string>(b, "suite", "");
  r.runs_ok = value_at<std::size_t>(b, "runs_ok", 0, kCount);
  r.runs_failed = value_at<std::size_t>(b, "runs_failed", 0, kCount);
  r.label = value_at<std::string>(b, "label", "");
  r.module_sha256 = value_at<std::string>(b, "module_sha256", "");
  r.input_sha256 = value_at<std::string>(b, "input_sha256", "");
  within_object(b, "failure", [&](const json& f) { r.failure = failure_from(f); });
  within_object(b, "size", [&](const json& size) {
    r.size = ModuleSize{value_at<std::uint64_t>(size, "text", 0, kSize),
                        value_at<std::uint64_t>(size, "data", 0, kSize),
                        value_at<std::uint64_t>(size, "bss", 0, kSize)};
  });
  return r;
}

std::uint64_t hash_from(const json& run) {
  const auto text = optional_at<std::string>(run, "output_hash");
  std::uint64_t hash = 0;
  if (text) std::from_chars(text->data(), text->data() + text->size(), hash, 16);
  return hash;
}

// What a metric's value may be: counts and sizes whole and never below 0,
// times never below 0 but the overhead, which is the wall time minus the
// runtime the host claims.
const NumberRange& range_of(const MetricInfo& row) {
  if (row.metric == Metric::Overhead) return kTimeDifference;
  if (!is_integer_field(row)) return kTime;
  return row.metric == Metric::PeakRss ? kSize : kCount;
}

// A metric's value in its field's own type, by the same checked reading.
void metric_from(const MetricInfo& row, const json& j, Run& r) {
  const auto found = j.find(row.json_key);
  if (found == j.end() || found->is_null()) return;
  const NumberRange& range = range_of(row);
  std::visit(
      [&](auto member) {
        using Held = std::decay_t<decltype(r.*member)>;
        using Number = std::conditional_t<std::is_same_v<Held, std::optional<std::uint64_t>>,
                                          std::uint64_t, Held>;
        try {
          set_field(row, r, read_as<Number>(*found, range));
        } catch (Refused& refused) {
          throw std::move(refused).at(row.json_key);
        }
      },
      row.field);
}

Run run_from(const json& j, std::size_t benchmarks) {
  Run r;
  const std::string of = fmt::format("one of the file's {} benchmarks", benchmarks);
  if (!j.contains("benchmark")) throw Refused{"benchmark", "missing"};
  r.benchmark = value_at<std::size_t>(j, "benchmark", 0, index_of(benchmarks, of));
  r.round = value_at<std::size_t>(j, "round", 0, kCount);
  r.order = value_at<std::size_t>(j, "order", 0, kCount);
  r.warmup = value_at<bool>(j, "warmup", false);
  r.outcome = outcome_from(j);
  r.outlier = value_at<bool>(j, "outlier", false);
  r.simulated = value_at<bool>(j, "simulated", false);
  for (const MetricInfo& row : kMetrics) metric_from(row, j, r);
  r.exit_status = value_at<int>(j, "exit_status", -1, kExitStatus);
  r.signal = value_at<int>(j, "signal", 0, kSignal);
  r.output_hash = hash_from(j);
  return r;
}

Pair pair_from(const json& p, std::size_t benchmarks) {
  Pair pair;
  const std::string of = fmt::format("one of the file's {} benchmarks", benchmarks);
  pair.name = p.at("name").get<std::string>();
  for (auto [member, key] : {std::pair{&pair.a, "a"}, {&pair.b, "b"}}) {
    if (!p.contains(key)) throw Refused{key, "missing"};
    *member = value_at<std::size_t>(p, key, 0, index_of(benchmarks, of));
  }
  pair.identical = value_at<bool>(p, "identical", false);
  // Each simulated run's functions are not in the file, only what changed.
  if (p.contains("functions")) {
    for_each_at(p, "functions", [&](const json& f) {
      pair.functions.push_back({f.at("name").get<std::string>(),
                                value_at<std::uint64_t>(f, "a", 0, kCount),
                                value_at<std::uint64_t>(f, "b", 0, kCount)});
    });
  }
  within_object(p, "outputs_differ", [&](const json& differ) {
    pair.outputs_differ = OutputDifference{value_at<std::size_t>(differ, "line", 0, kCount),
                                           value_at<std::string>(differ, "a", ""),
                                           value_at<std::string>(differ, "b", "")};
  });
  if (auto doubt = p.find("window_doubt"); doubt != p.end() && doubt->is_string()) {
    pair.window_doubt = doubt->get<std::string>();
  }
  return pair;
}

Comparison comparison_from(const json& c, std::size_t benchmarks) {
  Comparison comparison;
  comparison.build = value_at<std::string>(c, "build", "B");
  comparison.suite_a = value_at<std::string>(c, "suite_a", "");
  comparison.suite_b = value_at<std::string>(c, "suite_b", "");
  for_each_at(c, "pairs",
              [&](const json& p) { comparison.pairs.push_back(pair_from(p, benchmarks)); });
  comparison.only_a = value_at<std::vector<std::string>>(c, "only_a", {});
  comparison.only_b = value_at<std::vector<std::string>>(c, "only_b", {});
  return comparison;
}

// The part's place is judged by merge, which names the file: here only
// that it is a whole number.
Shard shard_from(const json& shard) {
  return {
      value_at<int>(shard, "index", 1, kWhole), value_at<int>(shard, "count", 1, kWhole),
      value_at<std::string>(shard, "source", ""),
      value_at<std::vector<std::string>>(shard, "names", {}),
      value_at<std::map<std::string, std::map<std::string, std::string>>>(shard, "modules", {})};
}

MergedPart merged_from(const json& part, std::size_t benchmarks) {
  const std::string of = fmt::format("one of the file's {} benchmarks", benchmarks);
  MergedPart merged;
  within_object(part, "shard", [&](const json& shard) { merged.shard = shard_from(shard); });
  merged.machine = value_at<std::string>(part, "machine", "");
  merged.started_utc = value_at<std::string>(part, "started", "");
  merged.file = value_at<std::string>(part, "file", "");
  merged.cpu_model = value_at<std::string>(part, "cpu_model", "");
  merged.cpu_count = value_at<int>(part, "cpu_count", 0, kCount);
  merged.session_uuid = value_at<std::string>(part, "session_uuid", "");
  merged.benchmarks =
      value_at<std::vector<std::size_t>>(part, "benchmarks", {}, index_of(benchmarks, of));
  return merged;
}

Results results_from(const json& doc) {
  if (!doc.is_object()) throw Refused{"", "not a JSON object"};
  const auto schema = optional_at<int>(doc, "schema_version", kWhole);
  if (!schema) throw Refused{"", "no schema_version: not an ixo-bench report"};
  if (*schema < kOldestSchema || *schema > kNewestSchema) {
    throw Refused{"", fmt::format("schema_version {} (this ixo-bench reads {} to {})", *schema,
                                  kOldestSchema, kNewestSchema)};
  }
  Results results;
  results.command = value_at<std::string>(doc, "command", "run");
  results.started_utc = value_at<std::string>(doc, "started", "");
  results.session_uuid = value_at<std::string>(doc, "session_uuid", "");
  results.interrupted = value_at<bool>(doc, "interrupted", false);
  results.interrupted_by = value_at<std::string>(doc, "interrupted_by", "");
  results.database_stopped = value_at<bool>(doc, "database_stopped", false);
  within_object(doc, "options", [&](const json& o) { results.options = options_from(o); });
  within_object(doc, "shard",
                [&](const json& shard) { results.options.shard = shard_from(shard); });
  within_object(doc, "machine", [&](const json& m) { results.environment = machine_from(m); });
  for_each_at(doc, "benchmarks",
              [&](const json& b) { results.benchmarks.push_back(benchmark_from(b)); });
  const std::size_t benchmarks = results.benchmarks.size();
  if (auto merged = doc.find("merged"); merged != doc.end() && !merged->is_null()) {
    for_each_at(doc, "merged",
                [&](const json& part) { results.merged.push_back(merged_from(part, benchmarks)); });
  }
  for_each_at(doc, "runs", [&](const json& r) { results.runs.push_back(run_from(r, benchmarks)); });
  // Schema 3 holds one comparison per build; 1 and 2 held the one.
  if (auto c = doc.find("comparisons"); c != doc.end() && !c->is_null()) {
    for_each_at(doc, "comparisons", [&](const json& one) {
      results.comparisons.push_back(comparison_from(one, benchmarks));
    });
  } else if (auto one = doc.find("comparison"); one != doc.end() && !one->is_null()) {
    try {
      results.comparisons.push_back(comparison_from(*one, benchmarks));
    } catch (Refused& refused) {
      throw std::move(refused).at("comparison");
    }
  }
  return results;
}

}  // namespace

std::expected<Results, std::string> parse_json_report(std::string_view text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected("not valid JSON");
  // A field of the wrong type or beyond its range is a file this reader
  // cannot trust at all.
  try {
    return results_from(doc);
  } catch (const Refused& refused) {
    return std::unexpected(refused.place.empty() ? refused.message
                                                 : refused.place + ": " + refused.message);
  } catch (const json::exception& e) {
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
