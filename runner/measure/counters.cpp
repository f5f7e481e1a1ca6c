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
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace ixo::bench {
namespace {

// Finds out whether perf_event_open works here by opening an instruction counter and then a cycle
// counter in its group, both on the calling process, and closing them without reading a value.
// Both opens must succeed; otherwise the error number of the one that failed chooses the reason
// reported.
int perf_event_open(perf_event_attr& attr, pid_t pid, int group) {
  return static_cast<int>(
      syscall(SYS_perf_event_open, &attr, pid, -1, group, PERF_FLAG_FD_CLOEXEC));
}

perf_event_attr counter_attr(std::uint64_t config, bool leader) {
  perf_event_attr attr;
  // The kernel refuses an attr with unknown bits set, so whatever is not assigned below has to be
  // zero.
  std::memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = config;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  attr.read_format = PERF_FORMAT_GROUP;
  // Only the leader starts disabled: members count only while their leader does, so enabling it
  // starts the whole group.
  if (leader) {
    attr.disabled = 1;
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
  if (const char* off = std::getenv(kNoCountersVariable); off != nullptr && *off != 0) {
    return {false, std::string("refused by ") + kNoCountersVariable};
  }
  perf_event_attr lead = counter_attr(PERF_COUNT_HW_INSTRUCTIONS, true);
  const int leader = perf_event_open(lead, 0, -1);
  int err = errno;
  int member = -1;
  if (leader >= 0) {
    perf_event_attr cycles = counter_attr(PERF_COUNT_HW_CPU_CYCLES, false);
    member = perf_event_open(cycles, 0, leader);
    // Saved before close, which may overwrite errno; from here on the cycle counter's error
    // decides the reason, not the leader's.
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

}  // namespace ixo::bench
