// The machine a result was measured on, read without root before measuring,
// and the warnings it deserves (never a reason to stop).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

Environment read_environment();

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
