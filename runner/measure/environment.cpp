// Everything comes from /proc, /sys and the C library; a file that is not
// there (a container, a virtual machine without cpufreq) leaves its field
// empty rather than failing.
#include "runner/measure/environment.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>

namespace ixo::bench {
namespace {

// A missing file and a file with no bytes both give nullopt, since getline fails on either; a file
// holding just a newline gives an empty string instead. The newline itself is stripped, so callers
// can compare the result with "0" or "performance" directly.
std::optional<std::string> first_line(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  if (!f || !std::getline(f, line)) return std::nullopt;
  return line;
}

// /proc/cpuinfo repeats its block for each logical CPU and the first "model name" line is taken,
// so a machine with mixed cores is described by whichever comes first. Where the kernel prints no
// such line, as on many ARM systems, the answer is "unknown".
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

// The files read, relative to the root: the environment's header and
// `system` read the same ones.
constexpr const char* kNoTurbo = "sys/devices/system/cpu/intel_pstate/no_turbo";
constexpr const char* kBoost = "sys/devices/system/cpu/cpufreq/boost";
constexpr const char* kCpus = "sys/devices/system/cpu";
constexpr const char* kAslr = "proc/sys/kernel/randomize_va_space";
constexpr const char* kIsolated = "sys/devices/system/cpu/isolated";
constexpr const char* kParanoid = "proc/sys/kernel/perf_event_paranoid";

std::string governor_file(int cpu) {
  return fmt::format("{}/cpu{}/cpufreq/scaling_governor", kCpus, cpu);
}

// `file` must have no leading slash: operator/ on paths drops `root` when its right side is
// absolute, and a read meant for a test folder would then reach the real /proc or /sys.
std::optional<std::string> first_line(const std::filesystem::path& root, const std::string& file) {
  return first_line((root / file).string());
}

// Leading digits are enough, so "2 x" reads as 2, and a minus sign is accepted, which
// perf_event_paranoid needs for -1. A missing file, text that starts with no number and a value
// too large for int all give nullopt.
std::optional<int> first_number(const std::filesystem::path& root, const std::string& file) {
  const auto line = first_line(root, file);
  if (!line) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(line->data(), line->data() + line->size(), value);
  if (error != std::errc() || end == line->data()) return std::nullopt;
  return value;
}

// intel_pstate says no_turbo, other drivers say boost; the flag says which.
std::optional<bool> turbo(const std::filesystem::path& root, bool* intel_pstate = nullptr) {
  // The two files have opposite senses: "0" in no_turbo means boost is on, while "1" in boost
  // means the same. no_turbo is asked first and decides alone when it can be read; the flag is
  // written only then, so the caller must have it false beforehand.
  if (auto no_turbo = first_line(root, kNoTurbo)) {
    if (intel_pstate != nullptr) *intel_pstate = true;
    return *no_turbo == "0";
  }
  if (auto boost = first_line(root, kBoost)) return *boost == "1";
  return std::nullopt;
}

// The CPUs /sys lists (cpu0, cpu1, ...), in number order.
std::vector<int> listed_cpus(const std::filesystem::path& root) {
  std::vector<int> cpus;
  std::error_code ec;
  // With the error_code overload a missing directory yields an empty range rather than an
  // exception, so the result is simply no CPUs.
  for (const auto& entry : std::filesystem::directory_iterator(root / kCpus, ec)) {
    const std::string name = entry.path().filename().string();
    int cpu = 0;
    if (name.size() <= 3 || !name.starts_with("cpu")) continue;
    // The whole rest of the name must be a number: "cpu12" gives 12, while neighbours such as
    // "cpufreq" and "cpuidle" are dropped.
    const auto [end, error] = std::from_chars(name.data() + 3, name.data() + name.size(), cpu);
    if (error == std::errc() && end == name.data() + name.size()) cpus.push_back(cpu);
  }
  // Directory order is unspecified, and sorting the numbers rather than the names puts cpu10 after
  // cpu9.
  std::sort(cpus.begin(), cpus.end());
  return cpus;
}

// The CPUs the calling thread may run on, ascending because the mask is scanned from 0. A failed
// call gives an empty list, which read_environment treats as unknown.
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

// The host name says which machine, the CPU model what kind: a host name
// reused for another machine type (a cloud instance resized, a CI runner
// moved) then starts a history of its own. /etc/machine-id is not used: a
// container image carries one copy of it to every machine it runs on.
std::string default_machine_name(const std::string& host_name, const std::string& cpu_model) {
  if (host_name.empty()) return cpu_model;
  return fmt::format("{} ({})", host_name, cpu_model);
}

std::string host_name() {
  char host[256] = {};
  // The array starts zeroed and its last byte is withheld from the call, so the name stays
  // terminated even if it is truncated.
  if (gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

Environment read_environment() {
  Environment env;
  env.cpu_model = cpu_model();
  env.cpu_count = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  utsname names;
  if (uname(&names) == 0) env.kernel = std::string(names.sysname) + " " + names.release;
  env.affinity = affinity();
  // One governor stands for the session: that of the lowest CPU this process may use, or of CPU 0
  // when the affinity is unknown. read_noise looks at every listed CPU instead.
  const int first = env.affinity.empty() ? 0 : env.affinity.front();
  env.governor = first_line("/", governor_file(first));
  env.turbo = turbo("/");
  // getloadavg may deliver fewer samples than asked for; all three are then zeroed so that a
  // partial answer is not taken for a reading.
  if (getloadavg(env.load, 3) != 3) env.load[0] = env.load[1] = env.load[2] = 0;
  env.host_name = host_name();
  // Built from two fields filled above, so it has to come after both.
  env.machine = default_machine_name(env.host_name, env.cpu_model);
  return env;
}

NoiseReadings read_noise(const std::filesystem::path& root) {
  NoiseReadings r;
  for (int cpu : listed_cpus(root)) {
    // A CPU without a readable governor is left out, so an empty list means that no CPU has one.
    if (auto governor = first_line(root, governor_file(cpu)))
      r.governors.push_back({cpu, *governor});
  }
  r.turbo = turbo(root, &r.intel_pstate);
  r.aslr = first_number(root, kAslr);
  r.isolated = first_line(root, kIsolated);
  // An empty file (no CPU isolated) has no first line to read.
  if (!r.isolated && std::filesystem::exists(root / kIsolated)) r.isolated = "";
  r.perf_event_paranoid = first_number(root, kParanoid);
  return r;
}

namespace {

using State = NoiseAdvice::State;

NoiseAdvice governor_advice(const NoiseReadings& r) {
  NoiseAdvice a{"CPU frequency governor", "not readable (no cpufreq here)", State::Unknown, ""};
  if (r.governors.empty()) return a;
  // Each governor with the CPUs that have it.
  std::vector<std::pair<std::string, std::vector<int>>> by_governor;
  for (const auto& [cpu, governor] : r.governors) {
    // A linear search keeps the governors in the order they first appear; each CPU list stays
    // ascending because the readings are.
    auto found = std::find_if(by_governor.begin(), by_governor.end(),
                              [&](const auto& entry) { return entry.first == governor; });
    if (found == by_governor.end()) {
      by_governor.push_back({governor, {}});
      // push_back may reallocate and invalidate `found`, so it is taken again from the end.
      found = by_governor.end() - 1;
    }
    found->second.push_back(cpu);
  }
  // The placeholder text has to go first: an empty reading is also how the loop knows to leave out
  // the separator before the first governor.
  a.reading.clear();
  for (const auto& [governor, cpus] : by_governor) {
    a.reading += fmt::format("{}{} on CPUs {}", a.reading.empty() ? "" : ", ", governor,
                             format_cpu_list(cpus));
  }
  // A single CPU on another governor makes a second group and turns the whole condition noisy.
  const bool all_performance = by_governor.size() == 1 && by_governor[0].first == "performance";
  a.state = all_performance ? State::Quiet : State::Noisy;
  if (!all_performance) {
    a.advice =
        "the clock follows the load: sudo cpupower frequency-set -g performance, or "
        "echo performance | sudo tee /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor";
  }
  return a;
}

NoiseAdvice turbo_advice(const NoiseReadings& r) {
  NoiseAdvice a{"turbo boost", "not readable (no intel_pstate or cpufreq boost here)",
                State::Unknown, ""};
  if (!r.turbo) return a;
  a.reading = *r.turbo ? "on" : "off";
  a.state = *r.turbo ? State::Noisy : State::Quiet;
  if (*r.turbo) {
    // The remedy must match the file that was read, and the value flips with it: 1 into no_turbo,
    // but 0 into boost.
    a.advice = fmt::format("the clock rises with temperature and the other cores' load: {}",
                           r.intel_pstate
                               ? "echo 1 | sudo tee /sys/devices/system/cpu/intel_pstate/no_turbo"
                               : "echo 0 | sudo tee /sys/devices/system/cpu/cpufreq/boost");
  }
  return a;
}

NoiseAdvice aslr_advice(const NoiseReadings& r) {
  NoiseAdvice a{"address space layout randomization", "not readable", State::Unknown, ""};
  if (!r.aslr) return a;
  a.reading = fmt::format("randomize_va_space {}{}", *r.aslr, *r.aslr == 0 ? " (off)" : " (on)");
  // Only 0 counts as quiet; partial randomization (1) is reported as noisy just like 2.
  a.state = *r.aslr == 0 ? State::Quiet : State::Noisy;
  if (*r.aslr != 0) {
    a.advice =
        "each run's code and data land at other addresses, with other cache and branch "
        "aliasing: echo 0 | sudo tee /proc/sys/kernel/randomize_va_space (back to 2 after)";
  }
  return a;
}

NoiseAdvice isolated_advice(const NoiseReadings& r) {
  NoiseAdvice a{"isolated CPUs", "not readable", State::Unknown, ""};
  if (!r.isolated) return a;
  a.reading = r.isolated->empty() ? "none" : *r.isolated;
  a.state = r.isolated->empty() ? State::Noisy : State::Quiet;
  // Advice is given in both states, since isolated CPUs help only if the runs are placed on them:
  // a reading of "2-3" is quiet and still suggests --cpu 2-3.
  a.advice = r.isolated->empty()
                 ? "every CPU is shared with the rest of the machine: boot with "
                   "isolcpus=LIST nohz_full=LIST on the kernel command line, then run with "
                   "--cpu LIST"
                 : "run with --cpu " + *r.isolated + " so the runs take them";
  return a;
}

NoiseAdvice paranoid_advice(const NoiseReadings& r) {
  NoiseAdvice a{"perf_event_paranoid", "not readable", State::Unknown, ""};
  if (!r.perf_event_paranoid) return a;
  const int level = *r.perf_event_paranoid;
  a.reading = std::to_string(level);
  // Counting a process of one's own in user space needs 2 or less.
  a.state = level <= 2 ? State::Quiet : State::Noisy;
  if (level > 2) {
    a.advice =
        "the window's instruction and cycle counts are refused, so no exact metric: "
        "echo 2 | sudo tee /proc/sys/kernel/perf_event_paranoid";
  }
  return a;
}

}  // namespace

// Five entries in a fixed order, whatever could be read; a condition without a reading stays in
// the list as Unknown.
std::vector<NoiseAdvice> noise_advice(const NoiseReadings& readings) {
  return {governor_advice(readings), turbo_advice(readings), aslr_advice(readings),
          isolated_advice(readings), paranoid_advice(readings)};
}

std::vector<std::string> environment_warnings(const Environment& env) {
  std::vector<std::string> warnings;
  // An unreadable governor gives no warning, as nothing is known against it.
  if (env.governor && *env.governor != "performance") {
    warnings.push_back(fmt::format(
        "warning: the CPU frequency governor is {}, not performance: runtimes vary more",
        *env.governor));
  }
  // The load average counts the whole machine: a run needs one CPU of it
  // left idle by everything else.
  const int idle = env.cpu_count - 1;
  // With 8 CPUs the limit is 7: a one-minute load of 7.00 passes and 7.01 warns. On a single CPU
  // the limit is 0, so any load at all warns.
  if (env.load[0] > idle) {
    warnings.push_back(fmt::format(
        "warning: load average {:.2f} is above {}, the CPUs that leave one idle for the runs: "
        "runtimes vary more",
        env.load[0], idle));
  }
  return warnings;
}

}  // namespace ixo::bench
