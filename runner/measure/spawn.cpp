// The runner is blocked in poll while the child runs, and does nothing per
// run that could be done once: the command, environment and CPU set are
// built beforehand, and the output is handed on in 64 KiB pieces.
//
// The child leads a process group of its own, so a timeout, an interruption
// or a process the module left behind is ended with one kill of the group;
// the runner is the subreaper of what the host leaves, so it reaps those
// itself, and the child dies with the runner (PR_SET_PDEATHSIG).
#include "runner/measure/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// glibc 2.36 declares pidfd_open without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

#include "runner/measure/spawner_image.hpp"
#include "runner/measure/spawner_protocol.h"
#include "runner/measure/window.hpp"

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

}  // namespace

// A descriptor above the standard three: with the runner's own standard
// input closed, an opened file lands on 0, and the child's dup2(0, 0)
// would keep its close-on-exec flag and start the host without it; with
// its standard output closed, a file would land on 1 and take whatever
// the runner prints.
int above_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(above_standard(f)) {}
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
    read_end.fd = above_standard(fds[0]);
    write_end.fd = above_standard(fds[1]);
    return read_end.fd >= 0 && write_end.fd >= 0;
  }
};

struct Streams {
  int in, out, err;
  int window;  // -1: none
};

// Every descriptor from `first` up is closed at exec: whatever the runner
// was started with (a caller's pipes and files, a CI agent's leftovers) is
// none of the run's business, and a pipe held open by a run keeps its
// caller from ever seeing it end. One call marks them all; a kernel older
// than close_range's flag (5.11) closes them at once instead, and one
// without close_range (5.9) has them closed one by one up to the limit.
bool close_from(int first) {
  if (close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  if (errno == EINVAL && close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return true;
  if (errno != ENOSYS && errno != EINVAL) return false;
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  for (rlim_t fd = static_cast<rlim_t>(first); fd < limit.rlim_cur; ++fd) {
    close(static_cast<int>(fd));
  }
  return true;
}

// What the child does before exec: lead its own group, die with the
// runner, take its CPUs, its three streams and the window's descriptor, and
// nothing else. Only calls that are safe in a vforked child.
bool prepare_child(const ChildCommand& command, const Streams& s) {
  if (setpgid(0, 0) != 0) return false;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  // The runner ignores SIGPIPE, and an ignored signal stays ignored
  // through execve: the host gets the default it would have anywhere else.
  if (signal(SIGPIPE, SIG_DFL) == SIG_ERR) return false;
  if (command.cpus() && sched_setaffinity(0, sizeof(cpu_set_t), command.cpus()) != 0) return false;
  if (dup2(s.in, 0) < 0 || dup2(s.out, 1) < 0 || dup2(s.err, 2) < 0) return false;
  // The window last, since a stream moved above may have sat at kWindowFd;
  // one already there keeps its close-on-exec flag through dup2, so it is
  // cleared instead. The host writes its counts there after the run, so
  // the range closed starts above it.
  static_assert(kWindowFd == 3, "the range closed is the one above the window's descriptor");
  if (s.window < 0) return close_from(3);
  const bool window =
      s.window == kWindowFd ? fcntl(s.window, F_SETFD, 0) == 0 : dup2(s.window, kWindowFd) >= 0;
  return window && close_from(kWindowFd + 1);
}

// Everything on the descriptor, up to a bound: the host's line is a few
// dozen bytes written in one write before it exits, so it is whole in the
// pipe once the run's processes have ended, and whatever else is there was
// written by the module. Read without blocking, since a process that
// outlived even SIGKILL may still hold the pipe's other end.
std::string read_window_line(int fd) {
  std::string line;
  char buffer[256];
  fcntl(fd, F_SETFL, O_NONBLOCK);
  while (line.size() <= 4096) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line;
}

// vfork: the runner is suspended until the child has exec'd, and nothing of
// its memory is copied. The child only prepares and execs (or stores why it
// failed, in memory it still shares, and ends). Cheaper than posix_spawn,
// which resets every signal's action one system call at a time in each child.
std::expected<pid_t, int> start_vforked(const ChildCommand& command, const Streams& s) {
  volatile int exec_errno = 0;
  const pid_t pid = vfork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) {
    if (prepare_child(command, s)) execve(command.program(), command.argv(), command.envp());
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

// The starter of runs (spawner.c), started from the bytes the runner
// carries at the first run and asked for every run after: each starts as
// the runner's child from the starter's small address space, so its peak
// resident memory is its own, not the runner's size as the session grows.
// Where it cannot be had (no memfd, exec of one refused) runs are started
// by vfork as before; where it died it is started again.
class Starter {
 public:
  // The run's pid; the error is an errno value of starting it. Nothing
  // when the starter cannot serve: the caller starts the run itself.
  std::optional<std::expected<pid_t, int>> start(const ChildCommand& command, const Streams& s) {
    // A process forked from the one that started it has a copy of its
    // socket, but the runs it would start would be the other's children.
    if (socket_ >= 0 && owner_ != getpid()) {
      close(socket_);
      socket_ = -1;
      pid_ = 0;
      refused_ = false;
    }
    if (socket_ < 0 && !launch()) return std::nullopt;
    if (command.packed().size() + sizeof(SpawnRequest) > kSpawnRequestMax) return std::nullopt;
    SpawnRequest request{};
    request.argc = static_cast<std::uint32_t>(command.argument_count());
    request.envc = static_cast<std::uint32_t>(command.environment_count());
    request.window = s.window >= 0 ? 1 : 0;
    request.pinned = command.cpus() != nullptr ? 1 : 0;
    if (command.cpus() != nullptr) request.cpus = *command.cpus();
    // The run starts with the caller's mask, as a run it forked itself would.
    pthread_sigmask(SIG_SETMASK, nullptr, &request.mask);
    const int fds[4] = {s.in, s.out, s.err, s.window};
    const std::size_t count = s.window >= 0 ? 4 : 3;
    SpawnAnswer answer{};
    if (!send_request(request, command.packed(), fds, count) || !read_answer(answer)) {
      lost();
      return std::nullopt;
    }
    if (answer.error == 0 && answer.pid > 0) return answer.pid;
    // A run that failed before exec ended at once: reaped here.
    if (answer.pid > 0) {
      while (waitpid(answer.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    return std::unexpected(answer.error != 0 ? answer.error : EINVAL);
  }

  pid_t pid() const { return pid_; }

 private:
  bool send_request(const SpawnRequest& request, std::span<const char> strings, const int* fds,
                    std::size_t count) {
    iovec parts[2] = {{const_cast<SpawnRequest*>(&request), sizeof request},
                      {const_cast<char*>(strings.data()), strings.size()}};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = 2;
    m.msg_control = control;
    m.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* header = CMSG_FIRSTHDR(&m);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    ssize_t sent;
    while ((sent = sendmsg(socket_, &m, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == static_cast<ssize_t>(sizeof request + strings.size());
  }

  bool read_answer(SpawnAnswer& answer) {
    ssize_t got;
    while ((got = recv(socket_, &answer, sizeof answer, 0)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof answer);
  }

  // The starter gone (killed, or its thread of the runner ended): reaped,
  // and started again at the next run.
  void lost() {
    close(socket_);
    socket_ = -1;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
  }

  // The starter's file in memory, exec'd with the socket's other end at 3
  // and /dev/null for its streams; false, and never tried again, where
  // that cannot be done.
  bool launch() {
    if (refused_) return false;
    refused_ = true;
    const std::span<const unsigned char> image = spawner_image();
    Fd file(memfd_create("ixo-bench-spawner", MFD_CLOEXEC));
    if (file.fd < 0 || !write_all(file.fd, image)) return false;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    Fd ours(ends[0]), theirs(ends[1]);
    Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (ours.fd < 0 || theirs.fd < 0 || null.fd < 0) return false;
    volatile int exec_errno = 0;
    const pid_t pid = vfork();
    if (pid < 0) return false;
    if (pid == 0) {
      char name[] = "ixo-bench-spawner";
      char* argv[] = {name, nullptr};
      char* envp[] = {nullptr};
      const bool ready = prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && dup2(null.fd, 0) == 0 &&
                         dup2(null.fd, 1) == 1 && dup2(null.fd, 2) == 2 &&
                         (theirs.fd == 3 ? fcntl(3, F_SETFD, 0) == 0 : dup2(theirs.fd, 3) == 3) &&
                         close_from(4);
      if (ready) execveat(file.fd, "", argv, envp, AT_EMPTY_PATH);
      exec_errno = errno;
      _exit(127);
    }
    if (exec_errno != 0) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    socket_ = ours.fd;
    ours.fd = -1;
    pid_ = pid;
    owner_ = getpid();
    refused_ = false;
    return true;
  }

  static bool write_all(int fd, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }

  int socket_ = -1;
  pid_t pid_ = 0;
  pid_t owner_ = 0;  // the process whose children the runs are
  bool refused_ = false;
};

Starter& starter() {
  static Starter one;
  return one;
}

// Reaps every process of the group that has ended (the host's children
// become the runner's when the host ends).
void reap_ended(pid_t group) {
  while (waitpid(-group, nullptr, WNOHANG) > 0) {
  }
}

// Processes reparented to the runner that left the run's group (setsid):
// the runner starts one run at a time, so every child it has is a leftover.
// Read with the C library, as this is asked after every run: a stream's
// set-up and locale cost more than the read.
std::vector<pid_t> stray_children() {
  std::vector<pid_t> found;
  const pid_t not_a_run = starter().pid();
  const auto add = [&](pid_t pid) {
    if (pid != not_a_run) found.push_back(pid);
  };
  const int fd = open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return found;
  std::array<char, 512> buffer;
  pid_t pid = 0;
  bool in_number = false;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (const char c : std::span(buffer.data(), static_cast<std::size_t>(n))) {
      if (c >= '0' && c <= '9') {
        pid = pid * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        add(pid);
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) add(pid);
  close(fd);
  return found;
}

// Ends whatever the host left running and reaps it; true when there was
// anything. Bounded: a process that does not die of SIGKILL within a second
// (one in the kernel's uninterruptible sleep) is left to init.
bool end_leftovers(pid_t group) {
  // Most runs leave nothing: with no child at all, no process of the run
  // lives on, since the first living one below the runner, whatever its
  // parents did, was handed to the runner, its subreaper. One call says so
  // (and reaps nothing) instead of the group's and the children's checks.
  // The starter of runs is always a child: then the children are read.
  siginfo_t info;
  if (starter().pid() == 0 &&
      waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0 && errno == ECHILD) {
    return false;
  }
  bool left = false;
  const double give_up = now_ms() + 1000;
  while (now_ms() < give_up) {
    reap_ended(group);
    const bool in_group = kill(-group, 0) == 0;
    const std::vector<pid_t> strays = stray_children();
    if (!in_group && strays.empty()) break;
    left = true;
    if (in_group) kill(-group, SIGKILL);
    for (pid_t pid : strays) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    const timespec pause = {0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  return left;
}

// Reading both streams, watching for the host's end, the timeout and the
// stop flag. A stream is read whenever it has bytes, so a child filling one
// pipe never waits on the other.
class Watch {
 public:
  Watch(pid_t pid, int out_fd, int err_fd, const ChildOptions& options, double start)
      : pid_(pid), options_(options) {
    pidfd_.fd = pidfd_open(pid, 0);
    fds_[0] = {out_fd, POLLIN, 0};
    fds_[1] = {err_fd, POLLIN, 0};
    fds_[2] = {pidfd_.fd, POLLIN, 0};
    if (options.timeout_ms > 0) deadline_ = start + options.timeout_ms;
  }

  // Until the host has ended and both streams are closed, or the grace
  // after the host's end has passed. The error is wait4's.
  std::expected<void, int> run(OutputSink& sink, ChildEnd& end, double start) {
    while (fds_[0].fd >= 0 || fds_[1].fd >= 0 || !reaped_) {
      if (!reaped_) {
        if (auto ended = check_host(end, start); !ended) return ended;
        if (reaped_) continue;
      } else if (now_ms() >= grace_end_) {
        break;
      }
      check_limits(end);
      const int ready = poll(fds_.data(), fds_.size(), poll_timeout());
      if (ready < 0 && errno != EINTR) return std::unexpected(errno);
      if (ready > 0) read_streams(sink);
    }
    return {};
  }

 private:
  // The host has ended when its pidfd is readable (or, without pidfds, when
  // wait4 finds it); it is reaped at once, so its wall time ends there.
  std::expected<void, int> check_host(ChildEnd& end, double start) {
    if (pidfd_.fd >= 0 && (fds_[2].revents & POLLIN) == 0) return {};
    int status = 0;
    rusage usage;
    std::memset(&usage, 0, sizeof usage);
    const pid_t got = wait4(pid_, &status, pidfd_.fd >= 0 ? 0 : WNOHANG, &usage);
    if (got < 0 && errno == EINTR) return {};
    if (got < 0) return std::unexpected(errno);
    if (got == 0) return {};
    end.wall_ms = now_ms() - start;
    if (WIFSIGNALED(status)) {
      end.signal = WTERMSIG(status);
    } else {
      end.exit_status = WEXITSTATUS(status);
    }
    end.user_ms = timeval_ms(usage.ru_utime);
    end.sys_ms = timeval_ms(usage.ru_stime);
    end.peak_rss_kib = usage.ru_maxrss;
    end.involuntary_switches = static_cast<std::uint64_t>(usage.ru_nivcsw);
    reaped_ = true;
    fds_[2].fd = -1;
    grace_end_ = now_ms() + kLeftoverGraceMs;
    return {};
  }

  // Past the timeout, or asked to stop: the whole group is killed, and the
  // host's end is then reaped as any other.
  void check_limits(ChildEnd& end) {
    if (reaped_ || killed_) return;
    const bool stop = options_.stop != nullptr && *options_.stop != 0;
    const bool late = deadline_ > 0 && now_ms() >= deadline_;
    if (!stop && !late) return;
    end.interrupted = stop;
    end.timed_out = late && !stop;
    kill(-pid_, SIGKILL);
    killed_ = true;
  }

  int poll_timeout() const {
    // A killed host is waited for without a limit: SIGKILL ends it.
    double until = reaped_ ? grace_end_ : killed_ ? 0 : deadline_;
    // Without a pidfd the host's end is looked for every few milliseconds.
    if (!reaped_ && pidfd_.fd < 0) until = now_ms() + 5;
    if (until <= 0) return -1;
    const double left = until - now_ms();
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
  }

  void read_streams(OutputSink& sink) {
    for (int i = 0; i < 2; ++i) {
      if (fds_[i].fd < 0 || fds_[i].revents == 0) continue;
      const ssize_t n = read(fds_[i].fd, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds_[i].fd = -1;
        continue;
      }
      const std::span<const char> bytes(buffer_.data(), static_cast<std::size_t>(n));
      if (i == 0) {
        sink.on_stdout(bytes);
      } else {
        sink.on_stderr(bytes);
      }
    }
  }

  pid_t pid_;
  const ChildOptions& options_;
  Fd pidfd_;
  std::array<pollfd, 3> fds_;
  std::array<char, 65536> buffer_;
  double deadline_ = 0;
  double grace_end_ = 0;
  bool reaped_ = false;
  bool killed_ = false;
};

// Once per runner: the processes a host leaves become the runner's to
// reap, not init's, so none lingers as a zombie the group check would see.
void become_subreaper() {
  static const bool done = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)done;
}

}  // namespace

ChildCommand::ChildCommand(std::string program, std::vector<std::string> environment,
                           const std::vector<int>& cpus)
    : ChildCommand(std::vector<std::string>{std::move(program)}, std::move(environment), cpus) {}

ChildCommand::ChildCommand(std::vector<std::string> arguments, std::vector<std::string> environment,
                           const std::vector<int>& cpus) {
  const std::size_t count = arguments.size();
  std::size_t bytes = 0;
  for (const std::string& s : arguments) bytes += s.size() + 1;
  for (const std::string& s : environment) bytes += s.size() + 1;
  packed_.reserve(bytes);
  std::vector<std::size_t> starts;
  for (const auto* list : {&arguments, &environment}) {
    for (const std::string& s : *list) {
      starts.push_back(packed_.size());
      packed_.insert(packed_.end(), s.c_str(), s.c_str() + s.size() + 1);
    }
  }
  for (std::size_t i = 0; i < count; ++i) argv_.push_back(packed_.data() + starts[i]);
  argv_.push_back(nullptr);
  for (std::size_t i = count; i < starts.size(); ++i) envp_.push_back(packed_.data() + starts[i]);
  envp_.push_back(nullptr);
  CPU_ZERO(&cpus_);
  for (int cpu : cpus) CPU_SET(cpu, &cpus_);
  pinned_ = !cpus.empty();
}

std::vector<std::string> environment_with_library_path(const std::string& library_dir) {
  std::vector<std::string> env;
  // The window's descriptor is the runner's to name, for the runs it gives
  // one: a variable of its own environment would send the host's line
  // elsewhere (standard output, say).
  const std::string window = std::string(kWindowVariable) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("LD_LIBRARY_PATH=") || text.starts_with(window)) continue;
    env.emplace_back(text);
  }
  env.push_back("LD_LIBRARY_PATH=" + library_dir);
  return env;
}

std::expected<ChildEnd, int> run_child(const ChildCommand& command, const char* input_path,
                                       const ChildOptions& options, OutputSink& sink) {
  become_subreaper();
  Fd input(open(input_path, O_RDONLY | O_CLOEXEC));
  if (input.fd < 0) return std::unexpected(errno);
  const int input_fd = input.fd;
  Pipe out, err, window;
  if (!out.open() || !err.open()) return std::unexpected(errno);
  if (options.window && !window.open()) return std::unexpected(errno);

  const Streams streams{input_fd, out.write_end.fd, err.write_end.fd,
                        options.window ? window.write_end.fd : -1};
  const double start = now_ms();
  auto by_starter = starter().start(command, streams);
  auto pid = by_starter ? *by_starter : start_vforked(command, streams);
  out.write_end.reset();
  err.write_end.reset();
  window.write_end.reset();
  if (!pid) return std::unexpected(pid.error());

  ChildEnd end;
  Watch watch(*pid, out.read_end.fd, err.read_end.fd, options, start);
  const auto watched = watch.run(sink, end, start);
  end.left_process = end_leftovers(*pid);
  if (!watched) return std::unexpected(watched.error());
  // A group killed on purpose had its processes ended by the runner anyway.
  if (end.timed_out || end.interrupted) end.left_process = false;
  if (options.window) end.window_line = read_window_line(window.read_end.fd);
  return end;
}

pid_t starter_pid() { return starter().pid(); }

}  // namespace ixo::bench
