// Runs the real build/host as a child process with a chosen module and
// console, and returns what it wrote, how it ended and the calls it made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ixo::test {

#ifdef IXO_SANITIZED
// Appended to the caller's ASAN_OPTIONS, so these win. The preloaded
// interposer comes before the sanitizer's runtime, and must, to be found
// first; a module's own fault ends the process by its signal, as without
// the sanitizer.
inline constexpr std::string_view kSanitizedHostOptions =
    ":verify_asan_link_order=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
#endif

enum class Stdin { File, Closed, Directory, NonBlockingEmptyPipe };
enum class Stdout { Pipe, Closed, BrokenPipe };

struct RunOptions {
  // A fixture name (build/fixtures/NAME) or an absolute module directory.
  std::string module;
  std::string input;  // standard input's bytes, from a file
  Stdin stdin_kind = Stdin::File;
  Stdout stdout_kind = Stdout::Pipe;
  bool close_stderr = false;
  bool merge_output = false;  // standard error into standard output's pipe
  bool ignore_sigpipe = false;
  bool interpose = false;        // LD_PRELOAD the tests' interposer, with its log
  std::vector<std::string> env;  // extra NAME=VALUE entries
  // At least 3: the write end of a pipe at this descriptor of the child,
  // read back into RunResult::window.
  int window_fd = -1;
  // A program the host runs under, as an absolute path and its arguments
  // (valgrind and its options); the host's path follows them.
  std::vector<std::string> wrapper;
};

struct RunResult {
  std::string out;  // standard output, or both when merged
  std::string err;
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::vector<std::string> calls;  // interposer log lines, in call order
  std::string window;              // what reached RunOptions::window_fd
  int pid = 0;

  // Interposer log lines that start with the prefix, such as "write 1 ".
  std::vector<std::string> calls_starting(const std::string& prefix) const;
};

std::string fixture_dir(const std::string& name);
std::string app_dir(const std::string& name);

RunResult run_host(const RunOptions& options);

// "thread <pid> panic: <message>\n", the first line of a fatal report.
std::string panic_line(int pid, const std::string& message);

}  // namespace ixo::test
