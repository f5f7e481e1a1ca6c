// The machine a result was measured on, read without root before measuring,
// and the warnings it deserves (never a reason to stop).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

Environment read_environment();

// What on this machine makes runtimes noisier, read from the files the
// environment's header reads too, under `root` (the machine's own at "/",
// a test's folder of made-up files elsewhere). A file that is not there
// leaves its reading empty.
struct NoiseReadings {
  struct Governor {
    int cpu;
    std::string governor;
  };
  std::vector<Governor> governors;      // of every CPU that has cpufreq, in CPU order
  std::optional<bool> turbo;            // boost on, from intel_pstate's no_turbo or cpufreq's boost
  bool intel_pstate = false;            // which of the two said it
  std::optional<int> aslr;              // /proc/sys/kernel/randomize_va_space
  std::optional<std::string> isolated;  // /sys/devices/system/cpu/isolated ("": none)
  std::optional<int> perf_event_paranoid;
};
NoiseReadings read_noise(const std::filesystem::path& root = "/");

// One condition, as `ixo-bench system` says it: what it is, what the
// machine reads, whether that adds noise (or is unknown), and how to change it.
struct NoiseAdvice {
  std::string what;
  std::string reading;
  enum class State { Quiet, Noisy, Unknown } state = State::Unknown;
  std::string advice;  // empty where nothing is to be done
};
std::vector<NoiseAdvice> noise_advice(const NoiseReadings& readings);

// "HOST (CPU MODEL)": the machine a session is recorded under without
// --machine; the CPU model alone where the host name is empty.
std::string default_machine_name(const std::string& host_name, const std::string& cpu_model);

// One line per condition that makes runtimes noisier: a frequency governor
// other than performance, a load above the CPUs left idle for the runs.
std::vector<std::string> environment_warnings(const Environment& env);

// "0-3,8" into {0, 1, 2, 3, 8}; the message names the bad piece.
std::expected<std::vector<int>, std::string> parse_cpu_list(const std::string& text);
std::string format_cpu_list(const std::vector<int>& cpus);

}  // namespace ixo::bench
