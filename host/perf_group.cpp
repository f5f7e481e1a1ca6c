// perf_event_open, which has no C library wrapper, through syscall() in one
// place; the group's ioctl, read and close through the C library.
#include "host/perf_group.hpp"

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace ixo {
namespace {

int perf_event_open(const perf_event_attr& attr, int group_fd) {
  // This thread, any CPU; closed on exec, so no child of the module
  // inherits a counter of the host.
  return static_cast<int>(
      syscall(SYS_perf_event_open, &attr, 0, -1, group_fd, PERF_FLAG_FD_CLOEXEC));
}

perf_event_attr counter_attributes(std::uint64_t config, bool leader) {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = config;
  // The members follow their leader, so only the leader starts disabled.
  attr.disabled = leader ? 1 : 0;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  attr.read_format =
      PERF_FORMAT_GROUP | PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
  return attr;
}

// What a read of the leader gives with the read format above.
struct GroupRecord {
  std::uint64_t count;
  std::uint64_t time_enabled;
  std::uint64_t time_running;
  std::uint64_t values[2];
};

std::expected<void, PerfFailure> group_ioctl(PerfGroup group, unsigned long request,
                                             PerfStep step) {
  if (ioctl(group.leader, request, PERF_IOC_FLAG_GROUP) == 0) return {};
  return std::unexpected(PerfFailure{step, errno});
}

}  // namespace

std::expected<PerfGroup, PerfFailure> open_perf_group() {
  const int leader = perf_event_open(counter_attributes(PERF_COUNT_HW_INSTRUCTIONS, true), -1);
  if (leader < 0) return std::unexpected(PerfFailure{PerfStep::Open, errno});
  const int member = perf_event_open(counter_attributes(PERF_COUNT_HW_CPU_CYCLES, false), leader);
  if (member < 0) {
    const int failed = errno;
    close(leader);
    return std::unexpected(PerfFailure{PerfStep::Open, failed});
  }
  return PerfGroup{leader, member};
}

std::expected<void, PerfFailure> enable_perf_group(PerfGroup group) {
  return group_ioctl(group, PERF_EVENT_IOC_ENABLE, PerfStep::Enable);
}

std::expected<void, PerfFailure> disable_perf_group(PerfGroup group) {
  return group_ioctl(group, PERF_EVENT_IOC_DISABLE, PerfStep::Disable);
}

std::expected<PerfCounts, PerfFailure> read_perf_group(PerfGroup group) {
  GroupRecord record{};
  const ssize_t n = read(group.leader, &record, sizeof record);
  if (n < 0) return std::unexpected(PerfFailure{PerfStep::Read, errno});
  if (static_cast<std::size_t>(n) != sizeof record || record.count != 2) {
    return std::unexpected(PerfFailure{PerfStep::Read, 0});
  }
  return PerfCounts{record.time_enabled, record.time_running, record.values[0], record.values[1]};
}

void close_perf_group(PerfGroup group) {
  close(group.member);
  close(group.leader);
}

}  // namespace ixo
