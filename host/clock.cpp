// clock_gettime and its errno table.
#include "host/clock.hpp"

#include <cerrno>

#include "runtime/errno_table.hpp"

namespace ixo {
namespace {

// EFAULT can't arise because read_clock passes the address of its own local.
constexpr ErrnoRow kClockErrors[] = {
    named(EINVAL, Error::UnsupportedClock),
    ruled_out(EFAULT),
};

}  // namespace

std::expected<timespec, Error> read_clock() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) return now;
  return std::unexpected(error_from_errno(kClockErrors, errno));
}

// Each field is converted before the sum, so 2 s and 500000000 ns give 2.0 + 0.5 = 2.5.
double to_seconds(timespec tms) {
  return static_cast<double>(tms.tv_sec) + static_cast<double>(tms.tv_nsec) / 1e9;
}

}  // namespace ixo
