// IXO_WINDOW_FD, the perf group's steps and the one line they end in:
//   window instructions=<u64> cycles=<u64>
//   window unavailable: <reason>
// Counts scaled from multiplexed counters are estimates, not the exact
// counts the line promises, so a group that did not count the whole time
// enabled reports itself unavailable.
#include "host/window_counters.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/format.hpp"

namespace ixo {
namespace {

constexpr const char* kVariable = "IXO_WINDOW_FD";

// What perf_event_open, ioctl and read of a counter fail with, in the C
// library's words, so the line reads as perf's own tools would say it.
constexpr struct {
  int errno_value;
  std::string_view text;
} kReasons[] = {
    {EACCES, "Permission denied"},
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {ENODEV, "No such device"},
    {EOPNOTSUPP, "Operation not supported"},
    {EINVAL, "Invalid argument"},
    {E2BIG, "Argument list too long"},
    {EBADF, "Bad file descriptor"},
    {EBUSY, "Device or resource busy"},
    {EFAULT, "Bad address"},
    {EINTR, "Interrupted system call"},
    {EMFILE, "Too many open files"},
    {ENFILE, "Too many open files in system"},
    {ENOMEM, "Cannot allocate memory"},
    {ENOSPC, "No space left on device"},
    {ENOSYS, "Function not implemented"},
    {ENOTTY, "Inappropriate ioctl for device"},
    {EOVERFLOW, "Value too large for defined data type"},
    {ESRCH, "No such process"},
    {EIO, "Input/output error"},
};

constexpr std::string_view kStepNames[] = {
    "perf_event_open",
    "ioctl PERF_EVENT_IOC_ENABLE",
    "ioctl PERF_EVENT_IOC_DISABLE",
    "read",
};

// One line built on the stack and written by one call, so a reader of a
// pipe never sees part of it. The longest line fits with room.
class Line {
 public:
  Line& add(std::string_view text) {
    const std::size_t n = text.size() < sizeof bytes_ - size_ ? text.size() : sizeof bytes_ - size_;
    memcpy(bytes_ + size_, text.data(), n);
    size_ += n;
    return *this;
  }
  Line& add(std::uint64_t value) {
    char area[kDecimalArea];
    return add(format_decimal(area, value));
  }
  std::string_view text() const { return {bytes_, size_}; }

 private:
  char bytes_[128];
  std::size_t size_ = 0;
};

Line& add_errno(Line& line, int errno_value) {
  for (const auto& row : kReasons) {
    if (row.errno_value == errno_value) return line.add(row.text);
  }
  return line.add("errno ").add(static_cast<std::uint64_t>(errno_value));
}

Line& add_failure(Line& line, PerfFailure failure) {
  line.add(kStepNames[static_cast<int>(failure.step)]).add(": ");
  if (failure.step == PerfStep::Read && failure.errno_value == 0) {
    return line.add("short group record");
  }
  return add_errno(line, failure.errno_value);
}

// The counts, or the first step that failed: the one that stopped the
// counting, or the read that ends it.
std::expected<PerfCounts, PerfFailure> final_counts(const WindowCounters& counters) {
  if (!counters.counting) return std::unexpected(counters.failure);
  return read_perf_group(counters.group);
}

Line window_line(const std::expected<PerfCounts, PerfFailure>& counts) {
  Line line;
  if (!counts) {
    add_failure(line.add("window unavailable: "), counts.error());
    return line.add("\n");
  }
  if (counts->time_running_ns == 0 || counts->time_running_ns < counts->time_enabled_ns) {
    return line.add("window unavailable: counters multiplexed (counted ")
        .add(counts->time_running_ns)
        .add(" of ")
        .add(counts->time_enabled_ns)
        .add(" ns)\n");
  }
  return line.add("window instructions=")
      .add(counts->instructions)
      .add(" cycles=")
      .add(counts->cycles)
      .add("\n");
}

// Every byte, completing short writes and retrying interruptions; any other
// failure gives up without a word, since the run itself went well.
void write_quietly(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

// The descriptor the variable names, or -1.
int report_descriptor() {
  const char* value = getenv(kVariable);
  if (value == nullptr) return -1;
  const std::string_view text(value);
  int fd = -1;
  const std::from_chars_result parsed = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
      fd < 0) {
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return -1;
  return fd;
}

}  // namespace

WindowCounters open_window_counters() {
  WindowCounters counters{-1, false, {-1, -1}, {PerfStep::Open, 0}};
  counters.report_fd = report_descriptor();
  if (counters.report_fd < 0) return counters;
  const std::expected<PerfGroup, PerfFailure> group = open_perf_group();
  if (!group) {
    counters.failure = group.error();
    return counters;
  }
  counters.group = *group;
  counters.counting = true;
  return counters;
}

void enable_window_counters(WindowCounters& counters) {
  if (!counters.counting) return;
  if (const std::expected<void, PerfFailure> done = enable_perf_group(counters.group); !done) {
    counters.counting = false;
    counters.failure = done.error();
  }
}

void disable_window_counters(WindowCounters& counters) {
  if (!counters.counting) return;
  if (const std::expected<void, PerfFailure> done = disable_perf_group(counters.group); !done) {
    counters.counting = false;
    counters.failure = done.error();
  }
}

void report_window_counters(WindowCounters& counters) {
  if (counters.report_fd < 0) return;
  write_quietly(counters.report_fd, window_line(final_counts(counters)).text());
  if (counters.group.leader >= 0) close_perf_group(counters.group);
  counters.counting = false;
}

}  // namespace ixo
