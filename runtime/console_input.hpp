// Standard input, one byte per read call, so nothing past the current line
// is ever consumed.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <expected>

#include "runtime/errors.hpp"

namespace ixo {

inline constexpr int kStdin = 0;

// What read_stdin_byte does after a read that gave no byte: EndOfStream
// for 0, EINTR retried, or the read error. `first` is that read's result.
[[gnu::cold]] std::expected<std::uint8_t, Error> read_stdin_byte_rest(ssize_t first);

// The next byte of descriptor 0, EndOfStream at its end, or a read error.
// Inline, so that a line's bytes cost little more than their read calls.
inline std::expected<std::uint8_t, Error> read_stdin_byte() {
  std::uint8_t byte;
  const ssize_t n = read(kStdin, &byte, 1);
  if (n == 1) [[likely]]
    return byte;
  return read_stdin_byte_rest(n);
}

}  // namespace ixo
