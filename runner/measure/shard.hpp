// Splitting a suite across machines: the K-th of N parts, by a stable hash
// of each benchmark's name, so a part always holds the same benchmarks
// (whatever else the suite holds) and both members of a pair fall in one.
// K and N come from --shard K/N or from the scheduler's environment.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

// The environment as the scheduler left it; getenv by default.
using EnvironmentLookup = std::function<const char*(const char*)>;

// "K/N" (1 <= K <= N) or "auto"; the message names --shard and what is
// wrong or missing, so a job that would measure the whole suite on every
// machine stops instead.
std::expected<Shard, std::string> parse_shard(std::string_view text,
                                              const EnvironmentLookup& lookup);

// The part, 1 to count, that holds the benchmark of this name.
int shard_of(std::string_view name, int count);

// "1/2" or "1/2 (slurm)" as the header shows it.
std::string shard_text(const Shard& shard);

// The benchmarks of this session's part of the suite (all without a
// shard); the shard keeps the names of the whole suite, `also` included,
// so the parts can be joined and their gaps named.
std::vector<Benchmark> take_shard(const std::vector<Benchmark>& benchmarks,
                                  std::optional<Shard>& shard, const std::vector<Benchmark>& also);

}  // namespace ixo::bench
