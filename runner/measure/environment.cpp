// Everything comes from /proc, /sys and the C library; a file that is not
// there (a container, a virtual machine without cpufreq) leaves its field
// empty rather than failing.
#include "runner/measure/environment.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <optional>

namespace ixo::bench {
namespace {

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
  const int first = env.affinity.empty() ? 0 : env.affinity.front();
  env.governor =
      first_line(fmt::format("/sys/devices/system/cpu/cpu{}/cpufreq/scaling_governor", first));
  env.turbo = turbo();
  if (getloadavg(env.load, 3) != 3) env.load[0] = env.load[1] = env.load[2] = 0;
  env.host_name = host_name();
  env.machine = default_machine_name(env.host_name, env.cpu_model);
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
  if (env.load[0] > idle) {
    warnings.push_back(fmt::format(
        "warning: load average {:.2f} is above {}, the CPUs that leave one idle for the runs: "
        "runtimes vary more",
        env.load[0], idle));
  }
  return warnings;
}

}  // namespace ixo::bench
