// One run of a child: the input file on its standard input, its standard
// output and error read together through poll, and how it ended from wait4.
// Each run is a process group of its own, bounded in time, and ends with
// its group: nothing it started outlives it, and none of it is waited on.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>


namespace ixo::bench {

// Where the child's bytes go as they arrive; nothing is kept by spawn.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void on_stdout(std::span<const char> bytes) = 0;
  virtual void on_stderr(std::span<const char> bytes) = 0;
};

// An argument vector, environment and CPU set built once and reused for
// every run. The strings live in one vector of bytes, whose buffer a move
// keeps, so the pointers handed to execve stay valid wherever the command
// is moved; the starter of runs is sent that buffer as it is.
class ChildCommand {
 public:
  // `cpus` empty: the child keeps the runner's affinity.
  ChildCommand(std::string program, std::vector<std::string> environment,
               const std::vector<int>& cpus = {});
  // arguments[0] is the program.
  ChildCommand(std::vector<std::string> arguments, std::vector<std::string> environment,
               const std::vector<int>& cpus = {});
  const char* program() const { return argv_.front(); }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }
  const cpu_set_t* cpus() const { return pinned_ ? &cpus_ : nullptr; }
  // The arguments, then the environment, each ended by NUL, as the
  // starter of runs takes them.
  std::span<const char> packed() const { return packed_; }
  std::size_t argument_count() const { return argv_.size() - 1; }
  std::size_t environment_count() const { return envp_.size() - 1; }

 private:
  std::vector<char> packed_;  // the arguments, then the environment
  std::vector<char*> argv_;
  std::vector<char*> envp_;
  cpu_set_t cpus_;
  bool pinned_ = false;
};

struct ChildOptions {
  // A pipe at kWindowFd for the host's window line; the command's
  // environment names it (IXO_WINDOW_FD).
  bool window = false;
  double timeout_ms = 0;  // 0: no limit
  // Set by a signal handler: the run is ended with its group at once.
  const volatile std::sig_atomic_t* stop = nullptr;
};

struct ChildEnd {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  double wall_ms = 0;  // from the start to the host's end, its leftovers not counted
  double user_ms = 0;
  double sys_ms = 0;
  std::int64_t peak_rss_kib = 0;
  std::uint64_t involuntary_switches = 0;
  std::optional<std::string> window_line;  // what the host wrote to kWindowFd, when asked
  bool timed_out = false;                  // killed with its group past the timeout
  bool interrupted = false;                // killed with its group because `stop` was set
  bool left_process = false;  // a process of the run outlived the host, ended by the runner
};

// How long the pipes are still read once the host has ended, for what a
// process it left behind still writes, before its group is ended.
inline constexpr double kLeftoverGraceMs = 100;

// Spawns (from the starter of runs, spawner.c, else by vfork: the runner's
// page tables are never copied), feeds the
// sink, and reaps the child and whatever it left. The error is an errno
// value from starting it, exec's included. The input is opened for this run
// and closed after it: a session holds no descriptor per benchmark.
std::expected<ChildEnd, int> run_child(const ChildCommand& command, const char* input_path,
                                       const ChildOptions& options, OutputSink& sink);

// The runner's environment, with LD_LIBRARY_PATH set to `library_dir`
// alone and no IXO_WINDOW_FD.
std::vector<std::string> environment_with_library_path(const std::string& library_dir);

// `fd` moved above 0, 1 and 2 (close-on-exec; the old one closed) where it
// is one of them, so no standard stream is taken by a file of the runner's;
// -1 with errno set where it could not be.
int above_standard(int fd);

// The starter of runs' pid, once it was started (0 before, or where it
// could not be): a child of the runner that is no run's.
pid_t starter_pid();

}  // namespace ixo::bench
