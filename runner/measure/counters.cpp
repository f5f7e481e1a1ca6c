// measure/: starting runs of the host, the session's rounds, suites, the
// machine, counters and progress; it knows nothing of reports or the database.
//
// perf_event_open has no C library wrapper, so it is the one raw system
// call here.
#include "runner/measure/counters.hpp"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace ixo::bench {
namespace {

int perf_event_open(perf_event_attr& attr, pid_t pid, int group) {
  return static_cast<int>(
      syscall(SYS_perf_event_open, &attr, pid, -1, group, PERF_FLAG_FD_CLOEXEC));
}

perf_event_attr counter_attr(std::uint64_t config, bool leader, bool on_exec) {
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = config;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  attr.read_format = PERF_FORMAT_GROUP;
  if (leader) {
    attr.disabled = 1;
    attr.enable_on_exec = on_exec ? 1 : 0;
  }
  return attr;
}

std::string paranoid_level() {
  std::ifstream f("/proc/sys/kernel/perf_event_paranoid");
  std::string level;
  f >> level;
  return level.empty() ? "unreadable" : level;
}

}  // namespace

CounterSupport probe_counters() {
  perf_event_attr lead = counter_attr(PERF_COUNT_HW_INSTRUCTIONS, true, false);
  const int leader = perf_event_open(lead, 0, -1);
  int err = errno;
  int member = -1;
  if (leader >= 0) {
    perf_event_attr cycles = counter_attr(PERF_COUNT_HW_CPU_CYCLES, false, false);
    member = perf_event_open(cycles, 0, leader);
    err = errno;
    close(leader);
    if (member >= 0) {
      close(member);
      return {true, ""};
    }
  }
  std::string reason;
  if (err == EACCES || err == EPERM) {
    reason = "perf_event_open refused (kernel.perf_event_paranoid = " + paranoid_level() + ")";
  } else if (err == ENOENT || err == ENODEV || err == EOPNOTSUPP) {
    reason = "this machine has no hardware counters for perf_event_open";
  } else if (err == ENOSYS) {
    reason = "this kernel has no perf_event_open";
  } else {
    reason = std::string("perf_event_open failed: ") + std::strerror(err);
  }
  return {false, reason};
}

ChildCounters::~ChildCounters() { close_all(); }

void ChildCounters::close_all() {
  if (member_ >= 0) close(member_);
  if (leader_ >= 0) close(leader_);
  member_ = leader_ = -1;
}

bool ChildCounters::open(pid_t pid) {
  close_all();
  perf_event_attr lead = counter_attr(PERF_COUNT_HW_INSTRUCTIONS, true, true);
  leader_ = perf_event_open(lead, pid, -1);
  if (leader_ < 0) return false;
  perf_event_attr cycles = counter_attr(PERF_COUNT_HW_CPU_CYCLES, false, true);
  member_ = perf_event_open(cycles, pid, leader_);
  if (member_ < 0) {
    const int err = errno;
    close_all();
    errno = err;
    return false;
  }
  return true;
}

std::expected<CounterValues, int> ChildCounters::read() const {
  if (leader_ < 0) return std::unexpected(EBADF);
  std::uint64_t values[3] = {0, 0, 0};  // count, then one value per counter
  if (::read(leader_, values, sizeof values) != static_cast<ssize_t>(sizeof values)) {
    return std::unexpected(errno);
  }
  return CounterValues{values[1], values[2]};
}

}  // namespace ixo::bench
