// Negative values accumulate downwards, so INT64_MIN parses without a
// positive intermediate that would overflow. A text of at most 18 digits
// cannot overflow at all and skips those checks.
#include "runtime/parse_int.hpp"

namespace ixo {
namespace {

// 10^18 - 1 is the largest value of 18 digits and fits with room.
constexpr std::size_t kDigitsThatCannotOverflow = 18;

}  // namespace

std::expected<std::int64_t, Error> parse_i64(std::string_view text) {
  if (text.empty()) return std::unexpected(Error::InvalidCharacter);
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(Error::InvalidCharacter);
  if (text.front() == '_' || text.back() == '_') {
    return std::unexpected(Error::InvalidCharacter);
  }

  if (text.size() <= kDigitsThatCannotOverflow) {
    std::int64_t magnitude = 0;
    for (char c : text) {
      if (c == '_') continue;
      const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
      if (d > 9) return std::unexpected(Error::InvalidCharacter);
      magnitude = magnitude * 10 + d;
    }
    return negative ? -magnitude : magnitude;
  }

  std::int64_t x = 0;
  for (char c : text) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return std::unexpected(Error::InvalidCharacter);
    const std::int64_t d = c - '0';
    if (__builtin_mul_overflow(x, 10, &x)) return std::unexpected(Error::Overflow);
    const bool overflow =
        negative ? __builtin_sub_overflow(x, d, &x) : __builtin_add_overflow(x, d, &x);
    if (overflow) return std::unexpected(Error::Overflow);
  }
  return x;
}

}  // namespace ixo
