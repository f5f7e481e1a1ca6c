// mmap with an address hint just past the previous buffer. Every mapping
// failure is OutOfMemory but the values the call rules out.
#include "host/pages.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>

#include "runtime/errno_table.hpp"
#include "runtime/fatal.hpp"

namespace ixo {
namespace {

constexpr ErrnoRow kMapErrors[] = {
    named(EPERM, Error::OutOfMemory),
    named(EAGAIN, Error::OutOfMemory),
    named(ENOMEM, Error::OutOfMemory),
    named(EACCES, Error::OutOfMemory),
    named(ENODEV, Error::OutOfMemory),
    named(ETXTBSY, Error::OutOfMemory),
    ruled_out(EBADF),
    ruled_out(EINVAL),
    ruled_out(EOVERFLOW),
};

std::atomic<std::uintptr_t> g_next_hint{0};

std::size_t round_to_pages(std::size_t size) {
  return (size + kPageSize - 1) / kPageSize * kPageSize;
}

}  // namespace

std::expected<PageBuffer, Error> allocate_pages(std::size_t size) {
  if (size == 0) return PageBuffer{nullptr, 0};
  // No mapping can be that long, and rounding it up would wrap to a short one.
  if (size > SIZE_MAX - (kPageSize - 1)) return std::unexpected(Error::OutOfMemory);
  const std::size_t length = round_to_pages(size);
  std::uintptr_t hint = g_next_hint.load();
  void* start = mmap(reinterpret_cast<void*>(hint), length, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) {
    // The diagnostic's Unexpected is an allocation failure like the rest.
    (void)error_from_errno(kMapErrors, errno);
    return std::unexpected(Error::OutOfMemory);
  }
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(start) + length;
  g_next_hint.compare_exchange_strong(hint, end);
  return PageBuffer{static_cast<std::uint8_t*>(start), length};
}

void release_pages(PageBuffer buffer) {
  if (buffer.length == 0) return;
  if (munmap(buffer.start, round_to_pages(buffer.length)) != 0) {
    fatal_error(safety::kUnreachable);
  }
}

}  // namespace ixo
