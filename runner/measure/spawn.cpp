// The runner is blocked in poll or wait4 while the child runs, and does
// nothing per run that could be done once: the command and environment are
// built beforehand, and the output is handed on in 64 KiB pieces.
#include "runner/measure/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace ixo::bench {
namespace {

double now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double timeval_ms(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read_end, write_end;
  bool open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.fd = fds[0];
    write_end.fd = fds[1];
    return true;
  }
};

// Both streams until end of file; a stream is read whenever it has bytes,
// so a child filling one pipe never waits on the other.
void drain(int out_fd, int err_fd, OutputSink& sink) {
  std::array<char, 65536> buffer;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      const std::span<const char> bytes(buffer.data(), static_cast<std::size_t>(n));
      if (i == 0) {
        sink.on_stdout(bytes);
      } else {
        sink.on_stderr(bytes);
      }
    }
  }
}

// vfork: the runner is suspended until the child has exec'd, and nothing of
// its memory is copied. The child only moves descriptors and execs (or
// stores why exec failed, in memory it still shares, and ends). Cheaper
// than posix_spawn, which resets every signal's action one system call at
// a time in each child.
std::expected<pid_t, int> start_vforked(const ChildCommand& command, int in, int out, int err) {
  volatile int exec_errno = 0;
  const pid_t pid = vfork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) {
    if (dup2(in, 0) >= 0 && dup2(out, 1) >= 0 && dup2(err, 2) >= 0) {
      execve(command.program(), command.argv(), command.envp());
    }
    exec_errno = errno;
    _exit(127);
  }
  if (exec_errno != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(static_cast<int>(exec_errno));
  }
  return pid;
}

// The child waits for one byte on `hold` before it execs, so the counters
// can be opened on it first; a closed `hold` without the byte means give up.
std::expected<pid_t, int> start_forked(const ChildCommand& command, int in, int out, int err,
                                       ChildCounters& counters) {
  Pipe hold;
  if (!hold.open()) return std::unexpected(errno);
  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) {
    char go = 0;
    close(hold.write_end.fd);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (read(hold.read_end.fd, &go, 1) != 1) _exit(127);
    execve(command.program(), command.argv(), command.envp());
    _exit(127);
  }
  hold.read_end.reset();
  // A counter refused for this one child leaves it uncounted, not unrun; a
  // failed write lets it end with status 127, reaped by the caller.
  (void)counters.open(pid);
  const char go = 'g';
  (void)!write(hold.write_end.fd, &go, 1);
  return pid;
}

}  // namespace

ChildCommand::ChildCommand(std::string program, std::vector<std::string> environment)
    : program_(std::move(program)), environment_(std::move(environment)) {
  argv_ = {program_.data(), nullptr};
  for (std::string& entry : environment_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
}

std::vector<std::string> environment_with_library_path(const std::string& library_dir) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) != 0) env.emplace_back(*entry);
  }
  env.push_back("LD_LIBRARY_PATH=" + library_dir);
  return env;
}

std::expected<ChildEnd, int> run_child(const ChildCommand& command, const char* input_path,
                                       bool counters, OutputSink& sink) {
  Fd input(open(input_path, O_RDONLY | O_CLOEXEC));
  if (input.fd < 0) return std::unexpected(errno);
  Pipe out, err;
  if (!out.open() || !err.open()) return std::unexpected(errno);

  ChildCounters child_counters;
  const double start = now_ms();
  auto pid =
      counters ? start_forked(command, input.fd, out.write_end.fd, err.write_end.fd, child_counters)
               : start_vforked(command, input.fd, out.write_end.fd, err.write_end.fd);
  out.write_end.reset();
  err.write_end.reset();
  if (!pid) return std::unexpected(pid.error());

  drain(out.read_end.fd, err.read_end.fd, sink);
  int status = 0;
  rusage usage;
  std::memset(&usage, 0, sizeof usage);
  while (wait4(*pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  ChildEnd end;
  end.wall_ms = now_ms() - start;
  if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  } else {
    end.exit_status = WEXITSTATUS(status);
  }
  end.user_ms = timeval_ms(usage.ru_utime);
  end.sys_ms = timeval_ms(usage.ru_stime);
  end.peak_rss_kib = usage.ru_maxrss;
  if (counters) {
    if (auto values = child_counters.read()) end.counters = *values;
  }
  return end;
}

}  // namespace ixo::bench
