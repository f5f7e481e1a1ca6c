// One-byte reads of descriptor 0 and their errno table.
#include "runtime/console_input.hpp"

#include <unistd.h>

#include <cerrno>

#include "runtime/errno_table.hpp"

namespace ixo {
namespace {

// Finishes a one-byte read whose first try gave no byte: the loop judges that result before making
// a call of its own, and the table turns a lasting errno into an Error.
constexpr ErrnoRow kReadErrors[] = {
    named(EIO, Error::InputOutput),
    named(EBADF, Error::NotOpenForReading),
    named(EAGAIN, Error::WouldBlock),
    named(ENOMEM, Error::SystemResources),
    named(EISDIR, Error::IsDir),
    named(ECONNRESET, Error::ConnectionResetByPeer),
    named(ENOBUFS, Error::SystemResources),
    named(ETIMEDOUT, Error::ConnectionTimedOut),
    ruled_out(EFAULT),
    ruled_out(EINVAL),
};

}  // namespace

std::expected<std::uint8_t, Error> read_stdin_byte_rest(ssize_t first) {
  std::uint8_t byte;
  for (ssize_t n = first;; n = read(kStdin, &byte, 1)) {
    if (n == 1) return byte;
    if (n == 0) return std::unexpected(Error::EndOfStream);
    // EAGAIN is returned as WouldBlock, not retried; a ruled-out errno such as EFAULT ends the
    // process inside the lookup.
    if (errno != EINTR) return std::unexpected(error_from_errno(kReadErrors, errno));
  }
}

}  // namespace ixo
