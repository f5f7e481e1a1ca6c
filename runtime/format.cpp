// Decimal and fixed-point text. The fixed-point form starts from the shortest
// digits that round-trip (std::to_chars) and decides rounding by one digit
// only, so 1.0005 prints as 1.001 although the double lies just below it.
#include "runtime/format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace ixo {
namespace {

// Shortest digits D = d1..dn and exponent E with |x| close to 0.D x 10^E.
struct ShortestDigits {
  char digits[24];  // room for a carry in front of 17 digits
  int count;
  int exponent;
};

ShortestDigits shortest_digits(double magnitude) {
  char text[32];
  auto [end, ec] =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  (void)ec;  // 32 bytes always hold a shortest scientific double
  ShortestDigits shortest{};
  const char* p = text;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') shortest.digits[shortest.count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  shortest.exponent = exponent + 1;
  return shortest;
}

// The digit of 0.D x 10^E at the given place after the point: 0 before d1,
// -1 (nothing) beyond dn.
int digit_after_point(const ShortestDigits& d, int place) {
  const int index = d.exponent + place - 1;
  if (index < 0) return 0;
  if (index >= d.count) return -1;
  return d.digits[index] - '0';
}

// Drops every digit from the deciding place on and adds one unit in the last
// kept place, carrying through 9s and into a new leading 1.
void round_up_before(ShortestDigits& d, int place) {
  int keep = d.exponent + place - 1;
  d.count = keep;
  int i = keep - 1;
  for (; i >= 0 && d.digits[i] == '9'; --i) d.digits[i] = '0';
  if (i >= 0) {
    ++d.digits[i];
    return;
  }
  std::memmove(d.digits + 1, d.digits, static_cast<std::size_t>(d.count));
  d.digits[0] = '1';
  ++d.count;
  ++d.exponent;
}

char digit_or_zero(const ShortestDigits& d, int index) {
  return index >= 0 && index < d.count ? d.digits[index] : '0';
}

// "00" to "99", so each division by 100 yields two digits at once.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

}  // namespace

std::string_view format_decimal(std::span<char, kDecimalArea> area, std::uint64_t value) {
  char* const end = area.data() + area.size();
  char* p = end;
  while (value >= 100) {
    p -= 2;
    std::memcpy(p, &kDigitPairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (value >= 10) {
    p -= 2;
    std::memcpy(p, &kDigitPairs[2 * value], 2);
  } else {
    *--p = static_cast<char>('0' + value);
  }
  return {p, static_cast<std::size_t>(end - p)};
}

std::string_view format_decimal(std::span<char, kDecimalArea> area, std::int64_t value) {
  // The magnitude of INT64_MIN needs the unsigned type.
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string_view digits = format_decimal(area, magnitude);
  if (value >= 0) return digits;
  char* first = const_cast<char*>(digits.data()) - 1;
  *first = '-';
  return {first, digits.size() + 1};
}

std::string_view format_fixed(std::span<char, kFixedArea> area, double x, unsigned precision) {
  const int p = static_cast<int>(std::min(precision, kMaxFixedPrecision));
  char* const start = area.data();
  char* out = start;
  auto text = [&] { return std::string_view(start, static_cast<std::size_t>(out - start)); };

  // The sign bit decides, so -0.0 and a negative NaN keep their "-".
  if (std::signbit(x)) *out++ = '-';
  if (std::isnan(x) || std::isinf(x)) {
    std::memcpy(out, std::isnan(x) ? "nan" : "inf", 3);
    out += 3;
    return text();
  }

  ShortestDigits d{};
  d.digits[0] = '0';
  d.count = 1;
  d.exponent = 1;
  if (x != 0) {
    d = shortest_digits(std::fabs(x));
    if (digit_after_point(d, p + 1) >= 5) round_up_before(d, p + 1);
  }

  // The whole part is the shortest digits padded with zeros, not the exact
  // expansion of the double.
  if (d.exponent > 0) {
    for (int i = 0; i < d.exponent; ++i) *out++ = digit_or_zero(d, i);
  } else {
    *out++ = '0';
  }
  *out++ = '.';
  for (int place = 1; place <= p; ++place) {
    *out++ = digit_or_zero(d, d.exponent + place - 1);
  }
  return text();
}

}  // namespace ixo
