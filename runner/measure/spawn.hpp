// One run of a child: the input file on its standard input, its standard
// output and error read together through poll, and how it ended from wait4.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runner/measure/counters.hpp"

namespace ixo::bench {

// Where the child's bytes go as they arrive; nothing is kept by spawn.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void on_stdout(std::span<const char> bytes) = 0;
  virtual void on_stderr(std::span<const char> bytes) = 0;
};

// An argument vector and environment built once and reused for every run.
class ChildCommand {
 public:
  ChildCommand(std::string program, std::vector<std::string> environment);
  const char* program() const { return program_.c_str(); }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::string program_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

struct ChildEnd {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  double wall_ms = 0;
  double user_ms = 0;
  double sys_ms = 0;
  std::int64_t peak_rss_kib = 0;
  std::optional<CounterValues> counters;
};

// Spawns, feeds the sink until both streams close, and reaps the child. With
// counters the child is forked and held until they are open on it;
// otherwise vfork starts it without copying the runner's page tables.
// The error is an errno value from starting it.
std::expected<ChildEnd, int> run_child(const ChildCommand& command, const char* input_path,
                                       bool counters, OutputSink& sink);

// The environment given, with LD_LIBRARY_PATH set to `library_dir` alone.
std::vector<std::string> environment_with_library_path(const std::string& library_dir);

}  // namespace ixo::bench
