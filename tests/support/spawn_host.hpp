// Starts build/host as a child whose three console descriptors the test
// prepared itself (pipes it feeds or drains at its own pace, a
// pseudo-terminal, a full pipe, a closed descriptor), and waits for it with
// a deadline so a hang fails the test instead of stalling the suite.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_host.hpp"

extern char** environ;

namespace ixo::test {

// The child's descriptors 0, 1 and 2; -1 leaves that one closed.
struct Console {
  int in = -1;
  int out = -1;
  int err = -1;
};

struct Ended {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;  // killed by the deadline
};

// The test's environment without loader or interposer settings, the
// module's directory as LD_LIBRARY_PATH, then the extra entries.
inline std::vector<std::string> host_environment(const std::string& module_dir,
                                                 const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("LD_PRELOAD=") || text.starts_with("LD_LIBRARY_PATH=") ||
        text.starts_with("IXO_FAKE_") || text.starts_with("ASAN_OPTIONS=")) {
      continue;
    }
    env.emplace_back(text);
  }
#ifdef IXO_SANITIZED
  env.push_back("ASAN_OPTIONS=" + std::string(kSanitizedHostOptions.substr(1)));
#endif
  env.push_back("LD_LIBRARY_PATH=" + module_dir);
  for (const std::string& entry : extra) env.push_back(entry);
  return env;
}

// The parent's copies of the child's console descriptors, each once, so
// the child alone holds its ends (a pipe read then sees the end of it).
inline void close_console(Console console) {
  if (console.in >= 0) close(console.in);
  if (console.out >= 0 && console.out != console.in) close(console.out);
  if (console.err >= 0 && console.err != console.in && console.err != console.out) {
    close(console.err);
  }
}

// Takes the console descriptors: the parent's copies are closed once the
// child has them.
inline pid_t spawn_host(const std::string& module_dir, Console console,
                        const std::vector<std::string>& extra_env = {}) {
  const std::vector<std::string> env = host_environment(module_dir, extra_env);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  const pid_t child = fork();
  if (child != 0) {
    close_console(console);
    return child;
  }
  // A module killed by its own fault must leave no core file behind.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Moved above the console first, so no dup2 overwrites a source.
  const int sources[3] = {console.in, console.out, console.err};
  int lifted[3];
  for (int fd = 0; fd < 3; ++fd)
    lifted[fd] = sources[fd] < 0 ? -1 : fcntl(sources[fd], F_DUPFD, 10);
  for (int fd = 0; fd < 3; ++fd) {
    if (lifted[fd] < 0) {
      close(fd);
    } else {
      dup2(lifted[fd], fd);
    }
  }
  close_range(3, ~0U, 0);
  char* argv[] = {const_cast<char*>(IXO_HOST_PATH), nullptr};
  execve(IXO_HOST_PATH, argv, envp.data());
  _exit(127);
}

// Waits for the child; after the deadline it is killed and marked so.
inline Ended wait_host(pid_t child, int deadline_seconds) {
  Ended ended;
  const time_t deadline = time(nullptr) + deadline_seconds;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (time(nullptr) > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ended.timed_out = true;
      break;
    }
    usleep(2000);
  }
  if (WIFEXITED(status)) ended.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  return ended;
}

// Where two long outputs first differ (npos when they are equal), so a
// failure points at the byte instead of printing megabytes.
inline std::size_t first_difference(const std::string& got, const std::string& want) {
  const std::size_t common = got.size() < want.size() ? got.size() : want.size();
  for (std::size_t i = 0; i < common; ++i) {
    if (got[i] != want[i]) return i;
  }
  return got.size() == want.size() ? std::string::npos : common;
}

// A pipe whose both ends close on exec, so only the descriptors handed to
// the child as its console reach it.
struct Pipe {
  int read = -1;
  int write = -1;
};

inline Pipe make_pipe() {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  return {fds[0], fds[1]};
}

// How the test reads the child's standard output: at most `chunk` bytes per
// read, with a pause before each, so a slow reader keeps the pipe full.
struct Reader {
  std::size_t chunk = 65536;
  int pause_us = 0;
};

// Reads both descriptors to their end, or until the deadline; closes them.
// False when the deadline came first.
inline bool drain(int out, int err, std::string& out_bytes, std::string& err_bytes, Reader reader,
                  int deadline_seconds) {
  const time_t deadline = time(nullptr) + deadline_seconds;
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* sinks[2] = {&out_bytes, &err_bytes};
  std::vector<char> buffer(reader.chunk > 65536 ? reader.chunk : 65536);
  int open_count = (out >= 0) + (err >= 0);
  while (open_count > 0) {
    if (time(nullptr) > deadline) {
      for (pollfd& entry : fds) {
        if (entry.fd >= 0) close(entry.fd);
      }
      return false;
    }
    if (poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::size_t want = buffer.size();
      if (i == 0) {
        if (reader.pause_us > 0) usleep(static_cast<useconds_t>(reader.pause_us));
        want = reader.chunk;
      }
      const ssize_t n = read(fds[i].fd, buffer.data(), want);
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      close(fds[i].fd);
      fds[i].fd = -1;
      --open_count;
    }
  }
  return true;
}

}  // namespace ixo::test
