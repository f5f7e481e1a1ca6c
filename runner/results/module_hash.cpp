// A module's identity in the database: the SHA-256 of its bytes, read with
// the C library and hashed by Nettle, and the label made from it. Nettle
// rather than libcrypto: the runner loads its libraries at every start, and
// libcrypto's load and relocation alone took about a third of it, for one
// digest that only a database ever asks for.
#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "fmt/format.h"
#include "runner/results/store.hpp"

namespace ixo::results {

std::expected<std::string, StoreFailure> sha256_file(const std::filesystem::path& path) {
  auto io_failure = [&](int error) {
    return std::unexpected(
        StoreFailure{StoreError::Io, fmt::format("{}: {}", path.string(), std::strerror(error))});
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_failure(errno);
  sha256_ctx context;
  sha256_init(&context);
  std::array<unsigned char, 1 << 16> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return io_failure(error);
    }
    if (got == 0) break;
    sha256_update(&context, static_cast<std::size_t>(got), buffer.data());
  }
  ::close(fd);
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest;
  sha256_digest(&context, digest.size(), digest.data());
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

std::string default_label(std::string_view module_sha256) {
  return std::string(module_sha256.substr(0, 12));
}

}  // namespace ixo::results
