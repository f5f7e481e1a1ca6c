// Runs a function in a forked child whose standard error is a pipe, for unit
// tests of code that ends the process: what it wrote, how it ended, its pid.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace ixo::test {

struct ChildEnd {
  std::string err;
  int status = 0;  // as waitpid gives it
  int signal = 0;  // the terminating signal, or 0
  pid_t pid = 0;
};

// Everything until end of input.
inline std::string read_all(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// The child exits with 0 should the body return.
template <typename Body>
ChildEnd run_in_child(Body body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    body();
    _exit(0);
  }
  close(fds[1]);
  ChildEnd end;
  end.pid = child;
  end.err = read_all(fds[0]);
  close(fds[0]);
  waitpid(child, &end.status, 0);
  if (WIFSIGNALED(end.status)) end.signal = WTERMSIG(end.status);
  return end;
}

}  // namespace ixo::test
