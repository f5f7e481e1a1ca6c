// Reads one line into a caller's buffer through a byte source, never past
// its delimiter. Generic over the source so it can be driven from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/errors.hpp"

namespace ixo {

// A line without its delimiter, or nullopt when input ends before any byte.
using LineRead = std::expected<std::optional<std::string_view>, Error>;

// read_byte() returns std::expected<std::uint8_t, Error>, with EndOfStream
// at the end of input. A full buffer without the delimiter is
// StreamTooLong, and the rest of that line stays unread.
template <typename ReadByte>
LineRead read_line(std::span<char> buffer, char delimiter, ReadByte read_byte) {
  std::size_t count = 0;
  while (count < buffer.size()) {
    std::expected<std::uint8_t, Error> byte = read_byte();
    if (!byte && byte.error() == Error::EndOfStream) {
      if (count == 0) return std::nullopt;
      return std::string_view(buffer.data(), count);
    }
    if (!byte) return std::unexpected(byte.error());
    buffer[count] = static_cast<char>(*byte);
    if (buffer[count] == delimiter) return std::string_view(buffer.data(), count);
    ++count;
  }
  return std::unexpected(Error::StreamTooLong);
}

}  // namespace ixo
