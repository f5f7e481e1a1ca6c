// Each scheduler names its task's place in its own variables and counts
// from 0 or 1 as it likes; the table below maps them onto K of N (from 1).
// A variable missing or not a number stops the runner with its name: a
// shard guessed wrong measures some benchmarks twice and others never.
#include "runner/measure/shard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace ixo::bench {
namespace {

std::optional<long> whole_number(std::string_view text) {
  long value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Far more machines than any team has; a bigger N is a typing error.
constexpr long kMostShards = 100'000;

std::expected<Shard, std::string> checked(long index, long count, std::string source) {
  const std::string from = source == "--shard" ? "" : " (from " + source + "'s variables)";
  // N is judged first: a K within an N too large is not the mistake.
  if (count < 1 || count > kMostShards) {
    return std::unexpected(
        fmt::format("--shard {}/{}: needs 1 <= N <= {}{}", index, count, kMostShards, from));
  }
  if (index < 1 || index > count) {
    return std::unexpected(fmt::format("--shard {}/{}: needs 1 <= K <= N{}", index, count, from));
  }
  return Shard{static_cast<int>(index), static_cast<int>(count), std::move(source), {}, {}};
}

// A variable that must be there and hold a whole number.
struct Reader {
  const EnvironmentLookup& lookup;
  const char* scheduler;
  std::expected<std::optional<long>, std::string> optional(const char* name) const {
    const char* text = lookup(name);
    if (text == nullptr) return std::nullopt;
    auto value = whole_number(text);
    if (!value) {
      return std::unexpected(
          fmt::format("--shard auto: {} is \"{}\" in this {} job, not a whole "
                      "number",
                      name, text, scheduler));
    }
    return value;
  }
  std::expected<long, std::string> required(const char* name, const char* why) const {
    auto value = optional(name);
    if (!value) return std::unexpected(value.error());
    if (!*value) {
      return std::unexpected(
          fmt::format("--shard auto: this is a {} job but {} ({}) is not set; "
                      "give --shard K/N",
                      scheduler, name, why));
    }
    return **value;
  }
};

// An array job's task IDs run from MIN to MAX by STEP (1-10:3 is 1, 4, 7,
// 10); a list such as 1,5,7 has no place a task could be counted from, and
// COUNT then disagrees with the range.
std::expected<Shard, std::string> from_slurm(const EnvironmentLookup& lookup) {
  const Reader read{lookup, "Slurm"};
  auto id = read.optional("SLURM_ARRAY_TASK_ID");
  if (!id) return std::unexpected(id.error());
  // A job that is not an array is one task: the whole suite.
  if (!*id) return Shard{1, 1, "slurm", {}, {}};
  auto min = read.required("SLURM_ARRAY_TASK_MIN", "the first task ID");
  if (!min) return std::unexpected(min.error());
  auto step = read.optional("SLURM_ARRAY_TASK_STEP");
  if (!step) return std::unexpected(step.error());
  const long by = step->value_or(1) > 0 ? step->value_or(1) : 1;
  auto max = read.optional("SLURM_ARRAY_TASK_MAX");
  auto count = read.optional("SLURM_ARRAY_TASK_COUNT");
  if (!max) return std::unexpected(max.error());
  if (!count) return std::unexpected(count.error());
  if (!*max && !*count) {
    return std::unexpected(
        "--shard auto: this is a Slurm array job but neither SLURM_ARRAY_TASK_COUNT nor "
        "SLURM_ARRAY_TASK_MAX is set; give --shard K/N");
  }
  const long in_range = *max ? (**max - *min) / by + 1 : **count;
  if (**id < *min || (**id - *min) % by != 0 || (*count && **count != in_range)) {
    return std::unexpected(fmt::format(
        "--shard auto: Slurm array task {} is not one of a range of tasks from {} by {} "
        "(SLURM_ARRAY_TASK_COUNT {}); use --array=MIN-MAX, or give --shard K/N",
        **id, *min, by, *count ? std::to_string(**count) : "unset"));
  }
  return checked((**id - *min) / by + 1, in_range, "slurm");
}

// GitLab numbers parallel jobs from 1 and says 1 in CI_NODE_TOTAL for a
// job without `parallel:`, which sets no CI_NODE_INDEX.
std::expected<Shard, std::string> from_gitlab(const EnvironmentLookup& lookup) {
  const Reader read{lookup, "GitLab"};
  auto total = read.required("CI_NODE_TOTAL", "the parallel jobs");
  if (!total) return std::unexpected(total.error());
  if (lookup("CI_NODE_INDEX") == nullptr && *total == 1) return Shard{1, 1, "gitlab", {}, {}};
  auto index = read.required("CI_NODE_INDEX", "this job's place, from 1");
  if (!index) return std::unexpected(index.error());
  return checked(*index, *total, "gitlab");
}

// An indexed Job numbers its pods from 0 and tells them nothing of
// its completions count: the pod template passes it in IXO_BENCH_SHARD_COUNT.
std::expected<Shard, std::string> from_kubernetes(const EnvironmentLookup& lookup) {
  const Reader read{lookup, "Kubernetes indexed"};
  auto index = read.required("JOB_COMPLETION_INDEX", "this pod's index, from 0");
  if (!index) return std::unexpected(index.error());
  auto count = read.required("IXO_BENCH_SHARD_COUNT", "the Job's completions count");
  if (!count) return std::unexpected(count.error());
  return checked(*index + 1, *count, "kubernetes");
}

// In this order; a scheduler is present when its first variable is set.
constexpr struct {
  const char* present_when;
  std::expected<Shard, std::string> (*read)(const EnvironmentLookup&);
} kSchedulers[] = {
    {"SLURM_JOB_ID", from_slurm},
    {"CI_NODE_TOTAL", from_gitlab},
    {"JOB_COMPLETION_INDEX", from_kubernetes},
};

}  // namespace

std::expected<Shard, std::string> parse_shard(std::string_view text,
                                              const EnvironmentLookup& lookup) {
  if (text == "auto") {
    for (const auto& scheduler : kSchedulers) {
      if (lookup(scheduler.present_when) != nullptr) return scheduler.read(lookup);
    }
    return std::unexpected(
        "--shard auto: no scheduler's variables are set (Slurm's SLURM_JOB_ID, GitLab's "
        "CI_NODE_TOTAL, Kubernetes' JOB_COMPLETION_INDEX); give --shard K/N");
  }
  const auto slash = text.find('/');
  const auto index = whole_number(text.substr(0, slash));
  const auto count =
      slash == std::string_view::npos ? std::nullopt : whole_number(text.substr(slash + 1));
  if (!index || !count) {
    return std::unexpected(
        fmt::format("--shard {}: needs K/N (the K-th of N parts, from 1) or auto", text));
  }
  return checked(*index, *count, "--shard");
}

int shard_of(std::string_view name, int count) {
  // 64-bit FNV-1a: fixed for good, as the partition must be.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return static_cast<int>(hash % static_cast<std::uint64_t>(count)) + 1;
}

std::string shard_text(const Shard& shard) {
  const std::string part = fmt::format("{}/{}", shard.index, shard.count);
  return shard.source == "--shard" ? part : fmt::format("{} ({})", part, shard.source);
}

std::vector<Benchmark> take_shard(const std::vector<Benchmark>& benchmarks,
                                  std::optional<Shard>& shard, const std::vector<Benchmark>& also) {
  if (!shard) return benchmarks;
  for (const auto* list : {&benchmarks, &also}) {
    for (const Benchmark& b : *list) shard->names.push_back(b.name);
  }
  std::sort(shard->names.begin(), shard->names.end());
  shard->names.erase(std::unique(shard->names.begin(), shard->names.end()), shard->names.end());
  std::vector<Benchmark> part;
  for (const Benchmark& b : benchmarks) {
    if (shard_of(b.name, shard->count) == shard->index) part.push_back(b);
  }
  return part;
}

}  // namespace ixo::bench
