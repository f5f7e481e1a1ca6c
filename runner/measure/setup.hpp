// A session's set-up before its first run: the machine it runs on, the
// counters and the simulator its metric needs, the CPUs it pins to and the
// modules' sizes. Each step reads the options as the command line left
// them and fills the results' environment or benchmarks.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

// The session's start as the reports give it, e.g. 2026-01-01T12:00:00Z.
std::string utc_now();

// A new session's name, a random (version 4) UUID: unlike a time or a
// host name, two sessions never share it, on any machine.
std::string new_session_uuid();

// The CPUs asked for must be ones the runner may give its runs. The runner
// itself is not pinned: woken by the host's writes, it may share a run's
// CPU for a moment, and kept off the runs' CPUs it made the rounds noisier
// and each run half a millisecond longer on a shared machine. CPUs set
// apart for timing (isolcpus) keep it off by themselves. The message names
// --cpu.
std::expected<void, std::string> check_cpus(const std::vector<int>& cpus);

// A program by the PATH, as a shell would find it; empty when it is not there.
std::string find_in_path(const char* name);

// The counters and the simulator, before anything runs: a metric that
// cannot be measured here is an error naming the option and why.
std::expected<void, std::string> metric_ready(Results& results);

// Where outputs are checked and a benchmark has no expected.txt, its first
// run's output is the reference, kept in TMPDIR: a TMPDIR that cannot
// hold it is an error naming it before anything runs, never a session
// whose outputs go unchecked.
std::expected<void, std::string> reference_room_ready(const Results& results);

// Every benchmark's module's section sizes, where its ELF file gives them.
void read_module_sizes(Results& results);

// The session's start, its name and the machine it runs on, each read once
// before the first run: the environment with the counters and simulator
// the metric needs (metric_ready's error when it cannot be measured), the
// CPUs every run has (the runner's own, or those it pins them to), the
// machine's name as --machine gives it, the room for the reference
// outputs, and the warnings it earns.
std::expected<void, std::string> set_up_session(Results& results);

}  // namespace ixo::bench
