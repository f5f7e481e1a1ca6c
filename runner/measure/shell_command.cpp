// --setup and --prepare: the user's command is run as given, by the shell,
// a process group of its own ended with it like any run.
#include "runner/measure/shell_command.hpp"

#include <fmt/format.h>

#include <cstring>
#include <span>
#include <string_view>

#include "runner/measure/output_check.hpp"
#include "runner/measure/spawn.hpp"

// Runs one shell command for a benchmark and turns a bad end into a failure record. run_shell
// builds the environment, hands the command to run_child with a sink that keeps only late standard
// error, and copies the end into a ShellEnd. shell_failure then takes that result, or the errno in
// its place.
extern char** environ;

namespace ixo::bench {
namespace {

constexpr std::size_t kErrKept = 16 * 1024;

// Standard output dropped; the end of standard error kept for the reason.
class ErrTail : public OutputSink {
 public:
  void on_stdout(std::span<const char>) override {}
  void on_stderr(std::span<const char> bytes) override {
    err_.append(bytes.data(), bytes.size());
    // Cut only past twice the limit, so small writes don't each shift the buffer: 32,000 bytes
    // plus 1,000 is over 32,768, so the oldest 16,616 go and 16,384 stay.
    if (err_.size() > 2 * kErrKept) err_.erase(0, err_.size() - kErrKept);
  }
  const std::string& err() const { return err_; }

 private:
  std::string err_;
};

std::vector<std::string> shell_environment(const Benchmark& benchmark) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Inherited values are dropped first, since getenv would find them before the ones appended
    // below.
    if (text.starts_with("IXO_BENCHMARK=") || text.starts_with("IXO_BENCHMARK_DIR=")) continue;
    env.emplace_back(text);
  }
  env.push_back("IXO_BENCHMARK=" + benchmark.name);
  env.push_back("IXO_BENCHMARK_DIR=" + benchmark.dir.string());
  return env;
}

}  // namespace

std::expected<ShellEnd, int> run_shell(const std::string& command, const Benchmark& benchmark,
                                       double timeout_ms, const volatile std::sig_atomic_t* stop) {
  const ChildCommand shell(std::vector<std::string>{"/bin/sh", "-c", command},
                           shell_environment(benchmark));
  ChildOptions how;
  how.timeout_ms = timeout_ms;
  how.stop = stop;
  ErrTail sink;
  auto end = run_child(shell, "/dev/null", how, sink);
  // A command that ran and exited non-zero is not an error here; its status is in ShellEnd.
  if (!end) return std::unexpected(end.error());
  return ShellEnd{end->exit_status, end->signal, end->timed_out, end->interrupted,
                  stderr_tail(sink.err())};
}

Failure shell_failure(Outcome outcome, const std::expected<ShellEnd, int>& end,
                      const std::string& command) {
  Failure f;
  f.outcome = outcome;
  if (!end) {
    f.stderr_tail =
        fmt::format("cannot start /bin/sh -c {}: {}\n", command, std::strerror(end.error()));
    return f;
  }
  f.exit_status = end->exit_status;
  f.signal = end->signal;
  // On a timeout this message replaces whatever the command wrote to standard error.
  f.stderr_tail = end->timed_out
                      ? fmt::format("{}: timed out, killed with its process group\n", command)
                      : end->stderr_tail;
  return f;
}

}  // namespace ixo::bench
