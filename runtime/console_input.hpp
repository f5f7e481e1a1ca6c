// Standard input, one byte per read call, so nothing past the current line
// is ever consumed.
#pragma once

#include <cstdint>
#include <expected>

#include "runtime/errors.hpp"

namespace ixo {

inline constexpr int kStdin = 0;

// The next byte of descriptor 0, EndOfStream at its end, or a read error.
std::expected<std::uint8_t, Error> read_stdin_byte();

}  // namespace ixo
