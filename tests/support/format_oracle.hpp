// An exact oracle of the fixed-point text, built another way than the
// runtime's: the exact decimal expansion of each double from a base-1e9 big
// integer, the shortest digits found by trying lengths with strtod as the
// judge of round-tripping and exact distances to choose among them, and the
// rounding and layout done on plain strings. Slow and allocating, for tests
// and fuzz targets only.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/format.hpp"

namespace ixo::oracle {

// Little-endian base-1e9 limbs.
using Big = std::vector<std::uint32_t>;
inline constexpr std::uint32_t kBase = 1000000000;

inline Big times_small(const Big& x, std::uint32_t factor) {
  Big result;
  result.reserve(x.size() + 1);
  std::uint64_t carry = 0;
  for (std::uint32_t limb : x) {
    const std::uint64_t cur = std::uint64_t{limb} * factor + carry;
    result.push_back(static_cast<std::uint32_t>(cur % kBase));
    carry = cur / kBase;
  }
  while (carry != 0) {
    result.push_back(static_cast<std::uint32_t>(carry % kBase));
    carry /= kBase;
  }
  return result;
}

// x times a 53-bit mantissa.
inline Big times_mantissa(const Big& x, std::uint64_t m) {
  const std::uint32_t low = static_cast<std::uint32_t>(m % kBase);
  const std::uint32_t high = static_cast<std::uint32_t>(m / kBase);
  std::vector<std::uint64_t> acc(x.size() + 3, 0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    acc[i] += std::uint64_t{x[i]} * low;
    acc[i + 1] += std::uint64_t{x[i]} * high;
    // Keep every accumulator far below 2^64.
    acc[i + 1] += acc[i] / kBase;
    acc[i] %= kBase;
  }
  for (std::size_t i = x.size(); i + 1 < acc.size(); ++i) {
    acc[i + 1] += acc[i] / kBase;
    acc[i] %= kBase;
  }
  Big result(acc.begin(), acc.end());
  while (result.size() > 1 && result.back() == 0) result.pop_back();
  return result;
}

inline std::string decimal_text(const Big& x) {
  std::string text = std::to_string(x.back());
  for (std::size_t i = x.size() - 1; i-- > 0;) {
    const std::string limb = std::to_string(x[i]);
    text += std::string(9 - limb.size(), '0') + limb;
  }
  return text;
}

// Powers of 5 up to 5^1074 and of 2 up to 2^971, made once.
struct Powers {
  std::vector<Big> five, two;
  Powers() {
    five.push_back({1});
    for (int k = 1; k <= 1074; ++k) five.push_back(times_small(five.back(), 5));
    two.push_back({1});
    for (int k = 1; k <= 971; ++k) two.push_back(times_small(two.back(), 2));
  }
};
inline const Powers& powers() {
  static const Powers table;
  return table;
}

// A positive decimal 0.digits x 10^point; digits has no leading zero.
struct Dec {
  std::string digits;
  int point;
};

// The exact value of a positive finite double, trailing zeros removed.
inline Dec exact_expansion(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const int biased = static_cast<int>(bits >> 52);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int e = -1074;
  if (biased != 0) {
    m |= std::uint64_t{1} << 52;
    e = biased - 1075;
  }
  Dec d;
  if (e >= 0) {
    d.digits = decimal_text(times_mantissa(powers().two[e], m));
    d.point = static_cast<int>(d.digits.size());
  } else {
    // m * 2^e = m * 5^-e / 10^-e
    d.digits = decimal_text(times_mantissa(powers().five[-e], m));
    d.point = static_cast<int>(d.digits.size()) + e;
  }
  while (d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Adds one unit in the last place; a carry out gives 10..0 one place up.
inline Dec next_up(Dec d) {
  int i = static_cast<int>(d.digits.size()) - 1;
  for (; i >= 0 && d.digits[i] == '9'; --i) d.digits[i] = '0';
  if (i >= 0) {
    ++d.digits[i];
  } else {
    d.digits.insert(d.digits.begin(), '1');
    d.digits.pop_back();
    ++d.point;
  }
  return d;
}

// The next string of the same length below; below 10..0 is 99..9 one place
// down.
inline Dec next_down(Dec d) {
  int i = static_cast<int>(d.digits.size()) - 1;
  for (; i >= 0 && d.digits[i] == '0'; --i) d.digits[i] = '9';
  --d.digits[i];
  if (d.digits[0] == '0') {
    d.digits.erase(d.digits.begin());
    d.digits.push_back('9');
    --d.point;
  }
  return d;
}

// The exact value rounded to n digits, halves to even.
inline Dec round_to_length(const Dec& exact, std::size_t n) {
  Dec d{exact.digits.substr(0, n), exact.point};
  if (exact.digits.size() <= n) {
    d.digits.resize(n, '0');
    return d;
  }
  const char next = exact.digits[n];
  const bool more = exact.digits.find_first_not_of('0', n + 1) != std::string::npos;
  const bool odd = (d.digits.back() - '0') % 2 == 1;
  if (next > '5' || (next == '5' && (more || odd))) return next_up(d);
  return d;
}

inline bool round_trips(const Dec& d, double x) {
  const std::string text = "0." + d.digits + "e" + std::to_string(d.point);
  return std::strtod(text.c_str(), nullptr) == x;
}

// |a - b| as digits over a common range of places, most significant first,
// so that two distances compare as strings.
inline std::string distance(const Dec& a, const Dec& b) {
  const int top = std::max(a.point, b.point);
  const int bottom = std::min(a.point - static_cast<int>(a.digits.size()),
                              b.point - static_cast<int>(b.digits.size()));
  auto spread = [&](const Dec& d) {
    std::string s(static_cast<std::size_t>(top - bottom), '0');
    std::copy(d.digits.begin(), d.digits.end(), s.begin() + (top - d.point));
    return s;
  };
  std::string big = spread(a), small = spread(b);
  if (big < small) std::swap(big, small);
  int borrow = 0;
  for (std::size_t i = big.size(); i-- > 0;) {
    int digit = (big[i] - '0') - (small[i] - '0') - borrow;
    borrow = digit < 0;
    big[i] = static_cast<char>('0' + digit + (borrow ? 10 : 0));
  }
  return big;
}

// The strings of length n that round-trip among the rounded one and its two
// neighbours. If any string of that length round-trips, one of these three
// does: the set of reals that convert to x is an interval around x, and the
// rounded string is the nearest to x of all strings of that length.
inline std::vector<Dec> round_tripping(const Dec& exact, std::size_t n, double x) {
  const Dec rounded = round_to_length(exact, n);
  std::vector<Dec> hits;
  for (const Dec& c : {next_down(rounded), rounded, next_up(rounded)}) {
    if (round_trips(c, x)) hits.push_back(c);
  }
  return hits;
}

// The shortest digit string that round-trips, nearest to the exact value
// (halves to the even last digit), with trailing zeros removed. A string
// that round-trips still does with a 0 appended, so the shortest length can
// be found by bisection.
inline Dec shortest(double x, std::string* failure) {
  const Dec exact = exact_expansion(x);
  std::size_t low = 1, high = 17;
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (round_tripping(exact, mid, x).empty()) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  const std::vector<Dec> hits = round_tripping(exact, low, x);
  if (hits.empty()) {
    *failure = "no length up to 17 round-trips";
    return exact;
  }

  // The rounded string must be what printf makes of the same length.
  char printed[40];
  std::snprintf(printed, sizeof printed, "%.*e", static_cast<int>(low - 1), x);
  std::string printed_digits;
  for (const char* p = printed; *p != 'e'; ++p) {
    if (*p != '.') printed_digits += *p;
  }
  if (printed_digits != round_to_length(exact, low).digits) {
    *failure = std::string("oracle rounding disagrees with printf ") + printed;
  }

  Dec best = hits[0];
  for (std::size_t i = 1; i < hits.size(); ++i) {
    const std::string now = distance(best, exact);
    const std::string other = distance(hits[i], exact);
    const bool even = (hits[i].digits.back() - '0') % 2 == 0;
    if (other < now || (other == now && even)) best = hits[i];
  }
  while (best.digits.back() == '0') best.digits.pop_back();
  return best;
}

// The fixed-point text by the rules of the runtime line, on strings.
inline std::string oracle_fixed(double x, unsigned precision, std::string* failure) {
  const std::size_t p = std::min(precision, kMaxFixedPrecision);
  std::string sign = std::signbit(x) ? "-" : "";
  if (std::isnan(x)) return sign + "nan";
  if (std::isinf(x)) return sign + "inf";
  if (x == 0) return sign + "0." + std::string(p, '0');

  const Dec d = shortest(std::fabs(x), failure);
  const int n = static_cast<int>(d.digits.size());
  // Every digit from the first place that matters, the point after `whole`.
  std::string all = std::string(std::max(0, -d.point), '0') + d.digits +
                    std::string(std::max(0, d.point - n), '0');
  std::size_t whole = static_cast<std::size_t>(std::max(0, d.point));
  if (all.size() > whole + p && all[whole + p] >= '5') {
    all.resize(whole + p);
    std::size_t i = all.size();
    while (i > 0 && all[i - 1] == '9') all[--i] = '0';
    if (i > 0) {
      ++all[i - 1];
    } else {
      all.insert(all.begin(), '1');
      ++whole;
    }
  }
  std::string decimals = all.substr(std::min(whole, all.size()), p);
  decimals.resize(p, '0');
  return sign + (whole > 0 ? all.substr(0, whole) : "0") + "." + decimals;
}

inline std::string hex(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

}  // namespace ixo::oracle
