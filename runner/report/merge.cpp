// Parts of one compare share its suites, its options and the names of its
// whole suite (the JSON's shard), and each holds its own benchmarks; a
// pair lies in one part only, so its rounds are never matched across
// machines. The joined report lists each suite's benchmarks by name.
#include "runner/report/merge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

namespace ixo::bench {
namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : " ") + item;
  return text;
}

Shard shard_of_part(const Results& r) {
  if (r.options.shard) return *r.options.shard;
  std::vector<std::string> names;
  for (const BenchmarkResult& b : r.benchmarks) names.push_back(b.benchmark.name);
  for (const Comparison& c : r.comparisons) {
    names.insert(names.end(), c.only_a.begin(), c.only_a.end());
    names.insert(names.end(), c.only_b.begin(), c.only_b.end());
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return {1, 1, "", names, {}};
}

// The benchmark names a part measured or listed as in one suite only.
std::set<std::string> names_held(const Results& r) {
  std::set<std::string> names;
  for (const BenchmarkResult& b : r.benchmarks) names.insert(b.benchmark.name);
  for (const Comparison& c : r.comparisons) {
    names.insert(c.only_a.begin(), c.only_a.end());
    names.insert(c.only_b.begin(), c.only_b.end());
  }
  return names;
}

// Each suite's label, as "A=old B=new": every benchmark of a suite has its
// suite's, empty where none was given (the store takes the module's hash).
std::string labels_of(const Results& r) {
  std::set<std::string> labels;
  for (const BenchmarkResult& b : r.benchmarks) labels.insert(b.suite + "=" + b.label);
  return joined({labels.begin(), labels.end()});
}

std::string cpus_of(const Results& r) {
  std::string text;
  for (int cpu : r.options.cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text.empty() ? "not pinned" : text;
}

bool has_benchmarks(const Results& r) { return !r.benchmarks.empty(); }

// What makes two reports parts of one compare, in the words of a message;
// where `known` says a part cannot tell (a part with no benchmark has no
// labels), it is not compared.
constexpr struct {
  const char* what;
  std::string (*of)(const Results&);
  bool (*known)(const Results&) = nullptr;
} kSameCompare[] = {
    {"command is", [](const Results& r) { return r.command; }},
    {"suites are", [](const Results& r) { return joined(r.options.arguments); }},
    {"number of parts is", [](const Results& r) { return std::to_string(shard_of_part(r).count); }},
    {"suite's benchmarks are", [](const Results& r) { return joined(shard_of_part(r).names); }},
    {"runs are", [](const Results& r) { return std::to_string(r.options.runs); }},
    {"warm-up runs are", [](const Results& r) { return std::to_string(r.options.warmup); }},
    {"seed is", [](const Results& r) { return std::to_string(r.options.seed); }},
    // What every verdict is judged by: parts judged otherwise cannot be
    // joined without one part's options deciding the other's verdicts.
    {"metric is", [](const Results& r) { return std::string(metric_info(r.options.metric).name); }},
    {"threshold is",
     [](const Results& r) { return fmt::format("{} %", r.options.threshold_percent); }},
    {"exact threshold is",
     [](const Results& r) { return fmt::format("{} %", r.options.exact_threshold_percent); }},
    {"output check is",
     [](const Results& r) { return std::string(r.options.output_check ? "on" : "off"); }},
    {"simulated runs are", [](const Results& r) { return std::to_string(r.options.sim_runs); }},
    {"false-discovery correction is",
     [](const Results& r) {
       return r.options.fdr ? fmt::format("q {}", r.options.fdr_q) : std::string("off");
     }},
    {"precision is",
     [](const Results& r) {
       return r.options.precision_percent
                  ? fmt::format("{} % in at most {} rounds", *r.options.precision_percent,
                                precision_looks(r.options).back())
                  : std::string("off");
     }},
    {"history threshold is",
     [](const Results& r) { return std::string(r.options.history_threshold ? "on" : "off"); }},
    // How the runs were measured and named: parts measured otherwise are
    // not one session's halves. The report holds no hash of the host, so
    // the host is compared by its path.
    {"labels are", labels_of, has_benchmarks},
    {"host is", [](const Results& r) { return r.options.host.string(); }},
    {"counters are",
     [](const Results& r) { return std::string(r.options.counters ? "on" : "off"); }},
    {"timeout is", [](const Results& r) { return fmt::format("{} s", r.options.timeout_seconds); }},
    {"CPU list is", cpus_of},
};

// A part's place in its suite, which a hand-made file may claim falsely.
std::expected<void, std::string> check_shard(const SavedPart& part) {
  const Shard shard = shard_of_part(part.results);
  if (shard.count < 1 || shard.index < 1 || shard.index > shard.count) {
    return std::unexpected(fmt::format("merge: {} claims to be part {}/{}, which no suite has",
                                       part.file.string(), shard.index, shard.count));
  }
  return {};
}

// The parts not given, as "2/5" or a range "4-9/9": as many entries as
// gaps between the given parts, whatever number of parts a file claims.
std::vector<std::string> missing_parts(const std::set<int>& given, int count) {
  std::vector<std::string> missing;
  std::int64_t next = 1;
  auto gap_to = [&](std::int64_t end) {  // the parts from `next` to before `end`
    if (end - next == 1) missing.push_back(fmt::format("{}/{}", next, count));
    if (end - next > 1) missing.push_back(fmt::format("{}-{}/{}", next, end - 1, count));
  };
  for (int index : given) {
    gap_to(index);
    next = std::int64_t{index} + 1;
  }
  gap_to(std::int64_t{count} + 1);
  return missing;
}

// Each part hashed every module of the whole suite, so two parts that
// measured different builds under one suite's name disagree on a module,
// though no benchmark lies in both. Parts that kept no hashes (written by
// an older runner) are not checked.
std::expected<void, std::string> check_same_modules(const SavedPart& a, const SavedPart& b) {
  const auto& theirs = shard_of_part(b.results).modules;
  for (const auto& [letter, modules] : shard_of_part(a.results).modules) {
    const auto other = theirs.find(letter);
    if (other == theirs.end()) continue;
    for (const auto& [name, hash] : modules) {
      const auto found = other->second.find(name);
      if (found == other->second.end() || found->second == hash) continue;
      const std::string which = letter.empty() ? name : fmt::format("suite {}'s {}", letter, name);
      return std::unexpected(fmt::format(
          "merge: {} and {} measured different modules as {} (sha256 {} and {}): they are parts "
          "of different builds",
          a.file.string(), b.file.string(), which, hash.substr(0, 12),
          found->second.substr(0, 12)));
    }
  }
  return {};
}

std::expected<void, std::string> check_parts(const std::vector<SavedPart>& parts) {
  const SavedPart& first = parts.front();
  for (const SavedPart& part : parts) {
    if (auto placed = check_shard(part); !placed) return placed;
    for (const auto& field : kSameCompare) {
      if (field.known && !(field.known(part.results) && field.known(first.results))) continue;
      const std::string mine = field.of(part.results), theirs = field.of(first.results);
      if (mine != theirs) {
        return std::unexpected(
            fmt::format("merge: {} is not a part of the same {} as {}: its {} \"{}\", not \"{}\"",
                        part.file.string(), first.results.command, first.file.string(), field.what,
                        mine, theirs));
      }
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const Shard a = shard_of_part(parts[j].results), b = shard_of_part(parts[i].results);
      if (a.index == b.index) {
        return std::unexpected(fmt::format("merge: {} and {} are both part {}/{} of the suite",
                                           parts[j].file.string(), parts[i].file.string(), a.index,
                                           a.count));
      }
      std::vector<std::string> both;
      const auto held_a = names_held(parts[j].results), held_b = names_held(parts[i].results);
      std::set_intersection(held_a.begin(), held_a.end(), held_b.begin(), held_b.end(),
                            std::back_inserter(both));
      if (!both.empty()) {
        return std::unexpected(fmt::format("merge: {} and {} overlap: both hold {}",
                                           parts[j].file.string(), parts[i].file.string(),
                                           joined(both)));
      }
      if (auto same = check_same_modules(parts[j], parts[i]); !same) return same;
    }
  }
  return {};
}

// Each suite's benchmarks by name, A before B (before C ...) as a
// comparison lists them.
std::vector<std::pair<std::size_t, std::size_t>> joined_order(const std::vector<SavedPart>& parts) {
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (part, benchmark)
  for (std::size_t p = 0; p < parts.size(); ++p) {
    for (std::size_t b = 0; b < parts[p].results.benchmarks.size(); ++b) order.emplace_back(p, b);
  }
  auto key = [&](const std::pair<std::size_t, std::size_t>& at) {
    const BenchmarkResult& r = parts[at.first].results.benchmarks[at.second];
    return std::pair(r.suite, r.benchmark.name);
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](const auto& x, const auto& y) { return key(x) < key(y); });
  return order;
}

// The merged report's frame: the first part's header and options, with
// nothing measured in it yet.
Results frame_of(const Results& first) {
  Results out = first;
  out.benchmarks.clear();
  out.runs.clear();
  out.options.shard.reset();
  out.merged.clear();
  out.session_uuid.clear();
  for (Comparison& c : out.comparisons) {
    c.pairs.clear();
    c.only_a.clear();
    c.only_b.clear();
  }
  return out;
}

using PlaceInPart = std::pair<std::size_t, std::size_t>;  // (part, benchmark)

// A part's pairs and unpaired names, renumbered: the same suites, so the
// same builds in the same order in every part.
void join_comparisons(const Results& part, std::size_t p,
                      const std::map<PlaceInPart, std::size_t>& index_of, Results& out) {
  for (std::size_t c = 0; c < part.comparisons.size() && c < out.comparisons.size(); ++c) {
    const Comparison& from = part.comparisons[c];
    Comparison& to = out.comparisons[c];
    for (Pair pair : from.pairs) {
      pair.a = index_of.at({p, pair.a});
      pair.b = index_of.at({p, pair.b});
      to.pairs.push_back(std::move(pair));
    }
    to.only_a.insert(to.only_a.end(), from.only_a.begin(), from.only_a.end());
    to.only_b.insert(to.only_b.end(), from.only_b.begin(), from.only_b.end());
  }
}

// What the merged report says of the part it came from, and what the part
// adds to the whole's flags and thresholds.
void record_part(const SavedPart& saved, std::size_t p,
                 const std::map<PlaceInPart, std::size_t>& index_of, Results& out) {
  const Results& part = saved.results;
  std::vector<std::size_t> benchmarks;
  for (std::size_t b = 0; b < part.benchmarks.size(); ++b) benchmarks.push_back(index_of.at({p, b}));
  std::sort(benchmarks.begin(), benchmarks.end());
  out.merged.push_back({shard_of_part(part), part.environment.machine, part.started_utc,
                        saved.file.string(), part.environment.cpu_model,
                        part.environment.cpu_count, part.session_uuid, std::move(benchmarks)});
  out.started_utc = std::min(out.started_utc, part.started_utc);
  out.interrupted = out.interrupted || part.interrupted;
  if (out.interrupted_by.empty()) out.interrupted_by = part.interrupted_by;
  out.database_stopped = out.database_stopped || part.database_stopped;
  // Each part's own benchmarks' thresholds from the history.
  out.options.benchmark_thresholds.insert(part.options.benchmark_thresholds.begin(),
                                          part.options.benchmark_thresholds.end());
  if (out.window_unavailable_runs == 0) out.window_unavailable_reason = part.window_unavailable_reason;
  if (p > 0) out.window_unavailable_runs += part.window_unavailable_runs;
}

// Every part's runs, pairs and record joined into `out`.
void join_parts(const std::vector<SavedPart>& parts, Results& out) {
  std::map<PlaceInPart, std::size_t> index_of;
  for (const auto& at : joined_order(parts)) {
    index_of[at] = out.benchmarks.size();
    out.benchmarks.push_back(parts[at.first].results.benchmarks[at.second]);
  }
  for (std::size_t p = 0; p < parts.size(); ++p) {
    for (Run run : parts[p].results.runs) {
      run.benchmark = index_of.at({p, run.benchmark});
      run.order = out.runs.size();
      out.runs.push_back(run);
    }
    join_comparisons(parts[p].results, p, index_of, out);
    record_part(parts[p], p, index_of, out);
  }
  for (Comparison& c : out.comparisons) {
    std::sort(c.pairs.begin(), c.pairs.end(),
              [](const Pair& x, const Pair& y) { return x.name < y.name; });
    std::sort(c.only_a.begin(), c.only_a.end());
    std::sort(c.only_b.begin(), c.only_b.end());
  }
  // The machines of every part: the header names them all.
  std::set<std::string> machines;
  for (const SavedPart& part : parts) machines.insert(part.results.environment.machine);
  out.environment.machine.clear();
  for (const std::string& m : machines) {
    out.environment.machine += (out.environment.machine.empty() ? "" : ", ") + m;
  }
}

// What no given part measured: the parts, and the benchmarks of the suite.
void find_missing(const std::vector<SavedPart>& parts, MergedResults& merged) {
  const Shard whole = shard_of_part(parts.front().results);
  std::set<int> given;
  for (const MergedPart& part : merged.results.merged) given.insert(part.shard.index);
  merged.missing_parts = missing_parts(given, whole.count);
  std::set<std::string> held;
  for (const SavedPart& part : parts) {
    const auto names = names_held(part.results);
    held.insert(names.begin(), names.end());
  }
  for (const std::string& name : whole.names) {
    if (!held.contains(name)) merged.missing_names.push_back(name);
  }
}

}  // namespace

std::expected<MergedResults, std::string> merge_parts(std::vector<SavedPart> parts) {
  if (parts.empty()) return std::unexpected("merge: needs the saved JSON reports of the parts");
  if (auto checked = check_parts(parts); !checked) return std::unexpected(checked.error());
  // In the suite's order, so the order the files are given in changes
  // nothing: the first part's machine and options head the report.
  std::stable_sort(parts.begin(), parts.end(), [](const SavedPart& x, const SavedPart& y) {
    return shard_of_part(x.results).index < shard_of_part(y.results).index;
  });
  MergedResults merged;
  merged.results = frame_of(parts.front().results);
  join_parts(parts, merged.results);
  find_missing(parts, merged);
  return merged;
}

}  // namespace ixo::bench
