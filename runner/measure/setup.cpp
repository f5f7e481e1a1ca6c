/*
 * Readies a session before its first run: stamps it with a start time and a random id, records the
 * machine's environment, and refuses early what the options ask for but the machine cannot give.
 * set_up_session drives most of it and stops at the first error, whose text goes back to the
 * caller. The checks also leave results behind: the counters flag and valgrind path stored here
 * decide how the rounds later run. check_cpus and read_module_sizes stand apart, for the caller to
 * invoke.
 */
#include "runner/measure/setup.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string_view>

#include "runner/check/section_sizes.hpp"
#include "runner/file_identity.hpp"
#include "runner/measure/counters.hpp"
#include "runner/measure/environment.hpp"
#include "runner/measure/reference_copy.hpp"
#include "runner/results.hpp"

namespace ixo::bench {
namespace fs = std::filesystem;

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm;
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string new_session_uuid() {
  std::random_device random;
  std::array<std::uint8_t, 16> bytes;
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  // The high four bits become 4, the UUID version for random ids: 0xab turns into 0x4b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  // The top two bits become 10, the standard variant: 0xff turns into 0xbf.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

std::expected<void, std::string> check_cpus(const std::vector<int>& cpus) {
  if (cpus.empty()) return {};
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // If the affinity mask cannot be read, the list is accepted unchecked.
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  for (int cpu : cpus) {
    if (!CPU_ISSET(cpu, &allowed)) {
      return std::unexpected("--cpu: CPUs " + format_cpu_list(cpus) +
                             " are not available to this process");
    }
  }
  return {};
}

std::string find_in_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    // Without a further colon, find gives npos, and the clamp makes the rest of the string the
    // last entry.
    const std::size_t colon = std::min(dirs.find(':'), dirs.size());
    const fs::path candidate = fs::path(std::string(dirs.substr(0, colon))) / name;
    // An empty entry is skipped, not taken as the current directory.
    if (!dirs.substr(0, colon).empty() && access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
    dirs.remove_prefix(std::min(colon + 1, dirs.size()));
  }
  return "";
}

std::expected<void, std::string> metric_ready(Results& results) {
  const Options& o = results.options;
  const MetricInfo& info = metric_info(o.metric);
  if (o.counters) {
    const CounterSupport counters = probe_counters();
    results.environment.counters = counters.available;
    results.environment.counters_reason = counters.reason;
  } else {
    results.environment.counters_reason = "turned off (--no-counters)";
  }
  // Both branches above set a reason, so this error can quote one even when counters were turned
  // off.
  if (info.source == MetricSource::Counters && !results.environment.counters) {
    return std::unexpected(fmt::format("--metric {}: counters unavailable: {}", info.name,
                                       results.environment.counters_reason));
  }
  if (o.sim_runs > 0) {
    results.environment.valgrind = find_in_path("valgrind");
    if (results.environment.valgrind.empty()) {
      return std::unexpected(
          std::string("--sim-runs: runs under callgrind need valgrind, which is not in PATH"));
    }
  }
  return {};
}

void read_module_sizes(Results& results) {
  PerFile<std::optional<ModuleSize>> sizes_of;
  for (BenchmarkResult& r : results.benchmarks) {
    r.size = sizes_of.get(r.benchmark.module, [](const fs::path& module) {
      const auto sizes = section_sizes(module);
      // Unreadable sections leave the size empty; the session goes on.
      return sizes ? std::optional(ModuleSize{sizes->text, sizes->data, sizes->bss})
                   : std::nullopt;
    });
  }
}

std::expected<void, std::string> reference_room_ready(const Results& results) {
  const auto& benchmarks = results.benchmarks;
  // Mirrors the condition under which prepare gives a benchmark a ReferenceCopy, so the two must
  // change together.
  const bool copies = results.options.output_check &&
                      std::any_of(benchmarks.begin(), benchmarks.end(),
                                  [](const BenchmarkResult& r) { return !r.benchmark.expected; });
  if (!copies) return {};
  return check_reference_room();
}

std::expected<void, std::string> set_up_session(Results& results) {
  results.started_utc = utc_now();
  results.session_uuid = new_session_uuid();
  // Replaces the whole environment, so it must precede metric_ready, which writes the counters and
  // valgrind fields into it.
  results.environment = read_environment();
  if (auto ready = metric_ready(results); !ready) return ready;
  if (auto room = reference_room_ready(results); !room) return room;
  if (!results.options.cpus.empty()) results.environment.affinity = results.options.cpus;
  if (results.options.machine) results.environment.machine = *results.options.machine;
  // Comes last so that the warnings are drawn from the final environment, overrides included.
  results.environment.warnings = environment_warnings(results.environment);
  return {};
}

}  // namespace ixo::bench
