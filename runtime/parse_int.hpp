// Base-10 text to a signed 64-bit integer: one optional sign, underscores
// between digits, nothing trimmed.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "runtime/errors.hpp"

namespace ixo {

// InvalidCharacter or Overflow, whichever the left-to-right scan meets first.
// Hot: laid out with the services, see host/output_effects.cpp.
[[gnu::hot]] std::expected<std::int64_t, Error> parse_i64(std::string_view text);

}  // namespace ixo
