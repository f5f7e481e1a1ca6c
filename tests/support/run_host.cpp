// fork and exec of build/host with pipes for its output, a file or a
// prepared descriptor for its input, and a deadline so a hang fails a test.
#include "tests/support/run_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace ixo::test {
namespace {

// A hang's guard, not a measure: the longest run (ten million heap blocks
// under the sanitizers) took over 60 s on a loaded machine, so the guard is
// far beyond what load makes of any run, and below ctest's own 1500 s.
constexpr int kDeadlineSeconds = 600;

std::string temp_path(const char* stem) {
  static int counter = 0;
  return std::string("/tmp/ixo-test-") + std::to_string(getpid()) + "-" +
         std::to_string(counter++) + "-" + stem;
}

std::vector<std::string> child_environment(const RunOptions& options, const std::string& log_path) {
  std::vector<std::string> env;
#ifdef IXO_SANITIZED
  std::string asan_options;
#endif
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with("LD_PRELOAD=") || text.starts_with("LD_LIBRARY_PATH=") ||
        text.starts_with("IXO_FAKE_")) {
      continue;
    }
#ifdef IXO_SANITIZED
    if (text.starts_with("ASAN_OPTIONS=")) {
      asan_options = text.substr(text.find('=') + 1);
      continue;
    }
#endif
    env.emplace_back(text);
  }
#ifdef IXO_SANITIZED
  env.push_back("ASAN_OPTIONS=" + asan_options + std::string(kSanitizedHostOptions));
#endif
  env.push_back("LD_LIBRARY_PATH=" +
                (options.module.starts_with("/") ? options.module : fixture_dir(options.module)));
  if (options.interpose) {
    env.push_back(std::string("LD_PRELOAD=") + IXO_INTERPOSER_PATH);
    env.push_back("IXO_FAKE_LOG=" + log_path);
  }
  for (const std::string& extra : options.env) env.push_back(extra);
  return env;
}

int open_stdin(const RunOptions& options, const std::string& input_path) {
  switch (options.stdin_kind) {
    case Stdin::File: {
      std::ofstream(input_path, std::ios::binary) << options.input;
      return open(input_path.c_str(), O_RDONLY);
    }
    case Stdin::Directory:
      return open("/", O_RDONLY | O_DIRECTORY);
    case Stdin::NonBlockingEmptyPipe: {
      int fds[2];
      if (pipe2(fds, O_NONBLOCK) != 0) return -1;
      // The write end stays open in the parent until the child is done, so
      // the pipe is empty, not at its end.
      static int keep_open = -1;
      if (keep_open >= 0) close(keep_open);
      keep_open = fds[1];
      fcntl(keep_open, F_SETFD, FD_CLOEXEC);
      return fds[0];
    }
    case Stdin::Closed:
      return -1;
  }
  return -1;
}

void drain(int out_fd, int err_fd, pid_t child, RunResult& result) {
  const time_t deadline = time(nullptr) + kDeadlineSeconds;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  while (open_count > 0) {
    if (time(nullptr) > deadline) {
      kill(child, SIGKILL);
      break;
    }
    if (poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        continue;
      }
      close(fds[i].fd);
      fds[i].fd = -1;
      --open_count;
    }
  }
}

}  // namespace

std::vector<std::string> RunResult::calls_starting(const std::string& prefix) const {
  std::vector<std::string> matching;
  for (const std::string& call : calls) {
    if (call.starts_with(prefix)) matching.push_back(call);
  }
  return matching;
}

std::string fixture_dir(const std::string& name) {
  return std::string(IXO_BUILD_DIR) + "/fixtures/" + name;
}

std::string app_dir(const std::string& name) {
  return std::string(IXO_BUILD_DIR) + "/apps/" + name;
}

std::string panic_line(int pid, const std::string& message) {
  return "thread " + std::to_string(pid) + " panic: " + message + "\n";
}

RunResult run_host(const RunOptions& options) {
  RunResult result;
  const std::string log_path = temp_path("calls.log");
  const std::string input_path = temp_path("stdin");
  const std::vector<std::string> env = child_environment(options, log_path);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (options.stdout_kind != Stdout::Closed && pipe(out_pipe) != 0) return result;
  if (!options.merge_output && !options.close_stderr && pipe(err_pipe) != 0) return result;
  int window_pipe[2] = {-1, -1};
  if (options.window_fd >= 3 && pipe2(window_pipe, O_CLOEXEC) != 0) return result;
  const int stdin_fd = open_stdin(options, input_path);
  // Closed before the child exists, so its very first write finds no reader.
  if (options.stdout_kind == Stdout::BrokenPipe) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (stdin_fd >= 0)
      dup2(stdin_fd, 0);
    else
      close(0);
    if (options.stdout_kind == Stdout::Closed)
      close(1);
    else
      dup2(out_pipe[1], 1);
    if (options.close_stderr)
      close(2);
    else
      dup2(options.merge_output ? out_pipe[1] : err_pipe[1], 2);
    // Whatever sat at that number is on the console by now. dup2 clears
    // close-on-exec, and does nothing to a descriptor already there.
    if (window_pipe[1] == options.window_fd) {
      fcntl(window_pipe[1], F_SETFD, 0);
    } else if (window_pipe[1] >= 0) {
      dup2(window_pipe[1], options.window_fd);
    }
    // Nothing of the test's own reaches the host but the window's pipe.
    if (window_pipe[1] < 0) {
      close_range(3, ~0U, 0);
    } else {
      if (options.window_fd > 3) close_range(3, static_cast<unsigned>(options.window_fd) - 1, 0);
      close_range(static_cast<unsigned>(options.window_fd) + 1, ~0U, 0);
    }
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& word : options.wrapper) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(IXO_HOST_PATH));
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  result.pid = child;
  if (stdin_fd >= 0) close(stdin_fd);
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  if (window_pipe[1] >= 0) close(window_pipe[1]);
  drain(out_pipe[0], err_pipe[0], child, result);

  int status = 0;
  waitpid(child, &status, 0);
  // The child held the only write end, so the pipe is at its end now; a
  // line is far shorter than the pipe's buffer, so nothing waited on it.
  if (window_pipe[0] >= 0) {
    char buffer[4096];
    for (ssize_t n; (n = read(window_pipe[0], buffer, sizeof buffer)) > 0;) {
      result.window.append(buffer, static_cast<size_t>(n));
    }
    close(window_pipe[0]);
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);

  std::ifstream log(log_path);
  for (std::string line; std::getline(log, line);) result.calls.push_back(line);
  unlink(log_path.c_str());
  unlink(input_path.c_str());
  return result;
}

}  // namespace ixo::test
