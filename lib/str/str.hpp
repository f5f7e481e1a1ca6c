// The string value's read-only operations. Each takes the caller's value by
// reference, so the view of a small string points into that very value.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ixo/host.h"

namespace ixo::str {

inline constexpr std::size_t kSmallCapacity = 23;

// Hot: laid out with the services, see host/output_effects.cpp.
[[gnu::hot]] bool isSmallStr(const IxoStr& self);
[[gnu::hot]] std::array<std::uint8_t, sizeof(IxoStr)> asArray(const IxoStr& self);
[[gnu::hot]] std::uint64_t len(const IxoStr& self);
[[gnu::hot]] const std::uint8_t* asU8ptr(const IxoStr& self);
[[gnu::hot]] std::span<const std::uint8_t> asSlice(const IxoStr& self);

}  // namespace ixo::str
