// Small or large by the top bit of str_capacity; a small string's length
// lives in byte 23, XOR 0x80.
#include "lib/str/str.hpp"

#include <cstring>

#include "runtime/errors.hpp"
#include "runtime/fatal.hpp"

namespace ixo::str {

bool isSmallStr(const IxoStr& self) { return static_cast<std::int64_t>(self.str_capacity) < 0; }

std::array<std::uint8_t, sizeof(IxoStr)> asArray(const IxoStr& self) {
  std::array<std::uint8_t, sizeof(IxoStr)> bytes;
  std::memcpy(bytes.data(), &self, sizeof(IxoStr));
  return bytes;
}

std::uint64_t len(const IxoStr& self) {
  if (!isSmallStr(self)) return self.str_len;
  const std::uint64_t length = asArray(self)[23] ^ 0x80u;
  // A longer small string would make the host read past the 24-byte value.
  if (length > kSmallCapacity) fatal_error(safety::kIndexOutOfBounds);
  return length;
}

const std::uint8_t* asU8ptr(const IxoStr& self) {
  if (isSmallStr(self)) return reinterpret_cast<const std::uint8_t*>(&self);
  if (self.str_bytes == nullptr) fatal_error(safety::kNullCast);
  return self.str_bytes;
}

std::span<const std::uint8_t> asSlice(const IxoStr& self) {
  const std::uint8_t* bytes = asU8ptr(self);
  return {bytes, static_cast<std::size_t>(len(self))};
}

}  // namespace ixo::str
