// write_all and its errno table.
#include "runtime/console.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/errno_table.hpp"
#include "runtime/fatal.hpp"

namespace ixo {
namespace {

constexpr ErrnoRow kWriteErrors[] = {
    named(EPERM, Error::AccessDenied),
    named(EIO, Error::InputOutput),
    named(EBADF, Error::NotOpenForWriting),
    named(EAGAIN, Error::WouldBlock),
    named(EFBIG, Error::FileTooBig),
    named(ENOSPC, Error::NoSpaceLeft),
    named(EPIPE, Error::BrokenPipe),
    named(ECONNRESET, Error::ConnectionResetByPeer),
    named(EDQUOT, Error::DiskQuota),
    ruled_out(EFAULT),
    ruled_out(EINVAL),
    ruled_out(EDESTADDRREQ),
};

}  // namespace

Written write_all_rest(int fd, std::string_view bytes, ssize_t first) {
  const char* next = bytes.data();
  std::size_t remaining = bytes.size();
  for (ssize_t n = first;; n = write(fd, next, std::min(remaining, kMaxWriteChunk))) {
    if (n > 0) {
      next += n;
      remaining -= static_cast<std::size_t>(n);
      if (remaining == 0) return {};
      continue;
    }
    // Linux never accepts nothing of a non-empty write to a terminal, pipe
    // or file; making the same call again could spin for ever.
    if (n == 0) fatal_error(safety::kUnreachable);
    if (errno != EINTR) return std::unexpected(error_from_errno(kWriteErrors, errno));
  }
}

}  // namespace ixo
