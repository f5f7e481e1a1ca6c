// Numbers to text in fixed stack areas: decimal integers and the fixed-point
// decimal of a double. Nothing here allocates or writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ixo {

// "-" and 19 digits, or 20 digits unsigned.
inline constexpr std::size_t kDecimalArea = 20;
// A minus sign, 309 whole digits, the point and the decimals fit with room.
inline constexpr std::size_t kFixedArea = 512;
inline constexpr unsigned kMaxFixedPrecision = 100;

// Hot: laid out with the services that print, see host/output_effects.cpp.
[[gnu::hot]] std::string_view format_decimal(std::span<char, kDecimalArea> area,
                                             std::uint64_t value);
[[gnu::hot]] std::string_view format_decimal(std::span<char, kDecimalArea> area,
                                             std::int64_t value);

// The shortest round-trip digits of x, rounded at the p-th place after the
// point by the one digit that follows it, laid out without an exponent. A
// precision above kMaxFixedPrecision is taken as kMaxFixedPrecision, so the
// text always fits the area.
std::string_view format_fixed(std::span<char, kFixedArea> area, double x, unsigned precision);

}  // namespace ixo
