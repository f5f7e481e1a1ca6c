// Everything comes from /proc, /sys and the C library; a file that is not
// there (a container, a virtual machine without cpufreq) leaves its field
// empty rather than failing.
#include "runner/environment.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <expected>
#include <fstream>
#include <optional>

namespace ixo::bench {
namespace {

// Takes a snapshot of the machine that benchmarks run on, turns it into warnings about noisy
// runtimes, and converts CPU lists between text and numbers. read_environment gathers the snapshot
// through the small readers in the anonymous namespace, and environment_warnings works from that
// snapshot alone, without reading the system again. parse_cpu_list and format_cpu_list use
// neither; they share the "0-2,5" notation, one checking it strictly and the other writing it.
std::optional<std::string> first_line(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  if (!f || !std::getline(f, line)) return std::nullopt;
  return line;
}

std::string cpu_model() {
  std::ifstream f("/proc/cpuinfo");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
  }
  return "unknown";
}

// intel_pstate says no_turbo, other drivers say boost.
std::optional<bool> turbo() {
  // The two files have opposite senses: "0" in no_turbo means turbo is on, while "1" in boost
  // does.
  if (auto no_turbo = first_line("/sys/devices/system/cpu/intel_pstate/no_turbo")) {
    return *no_turbo == "0";
  }
  if (auto boost = first_line("/sys/devices/system/cpu/cpufreq/boost")) return *boost == "1";
  return std::nullopt;
}

std::vector<int> affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

}  // namespace

Environment read_environment() {
  Environment env;
  env.cpu_model = cpu_model();
  env.cpu_count = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  utsname names;
  if (uname(&names) == 0) env.kernel = std::string(names.sysname) + " " + names.release;
  env.affinity = affinity();
  // The governor is read per CPU, so it is taken from the lowest CPU this process may run on, or
  // CPU 0 when the affinity is unknown.
  const int first = env.affinity.empty() ? 0 : env.affinity.front();
  env.governor =
      first_line(fmt::format("/sys/devices/system/cpu/cpu{}/cpufreq/scaling_governor", first));
  env.turbo = turbo();
  // getloadavg may deliver fewer than three samples; a partial answer is dropped whole.
  if (getloadavg(env.load, 3) != 3) env.load[0] = env.load[1] = env.load[2] = 0;
  return env;
}

std::vector<std::string> environment_warnings(const Environment& env) {
  std::vector<std::string> warnings;
  if (env.governor && *env.governor != "performance") {
    warnings.push_back(fmt::format(
        "warning: the CPU frequency governor is {}, not performance: runtimes vary more",
        *env.governor));
  }
  // The load average counts the whole machine: a run needs one CPU of it
  // left idle by everything else.
  const int idle = env.cpu_count - 1;
  // With 8 CPUs idle is 7: a load of 7.00 passes and 7.01 warns.
  if (env.load[0] > idle) {
    warnings.push_back(fmt::format(
        "warning: load average {:.2f} is above {}, the CPUs that leave one idle for the runs: "
        "runtimes vary more",
        env.load[0], idle));
  }
  return warnings;
}

// Each comma-separated piece is a number or an ascending range, expanded in the order given with
// duplicates kept: "0-2,5" gives 0, 1, 2, 5. The loop runs while start <= size, so an empty text
// or a trailing comma yields an empty piece and is rejected.
std::expected<std::vector<int>, std::string> parse_cpu_list(const std::string& text) {
  std::vector<int> cpus;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    int lo = -1, hi = -1;
    const char* p = piece.data();
    const char* stop = p + piece.size();
    auto [after_lo, e1] = std::from_chars(p, stop, lo);
    bool ok = e1 == std::errc() && lo >= 0;
    if (ok && after_lo != stop) {
      auto [after_hi, e2] = std::from_chars(after_lo + 1, stop, hi);
      ok = *after_lo == '-' && e2 == std::errc() && after_hi == stop && hi >= lo;
    } else {
      hi = lo;
    }
    // Checked before expanding, so a huge upper bound never fills the vector and every number fits
    // a cpu_set_t.
    if (!ok || hi >= CPU_SETSIZE)
      return std::unexpected("--cpu: bad CPU list piece '" + piece + "'");
    for (int cpu = lo; cpu <= hi; ++cpu) cpus.push_back(cpu);
    start = end + 1;
  }
  return cpus;
}

// Joins only neighbours that rise by exactly one, so 0, 1, 2, 5 gives "0-2,5" but 3, 2 stays
// "3,2"; the input is not sorted first.
std::string format_cpu_list(const std::vector<int>& cpus) {
  std::string text;
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += j == i ? fmt::format("{}", cpus[i]) : fmt::format("{}-{}", cpus[i], cpus[j]);
    i = j + 1;
  }
  return text;
}

}  // namespace ixo::bench
