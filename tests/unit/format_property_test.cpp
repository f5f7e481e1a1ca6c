// format_fixed against a slow oracle built another way: the exact decimal
// expansion of each double from a base-1e9 big integer, the shortest digits
// found by trying lengths with strtod as the judge of round-tripping and
// exact distances to choose among them, and the rounding and layout done on
// plain strings.
//
// IXO_FORMAT_PROPERTY_COUNT sets how many values of each random family are
// checked (the default keeps the run short); IXO_FORMAT_PROPERTY_SEED
// changes the seed.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/format.hpp"

namespace ixo {
namespace {

// Little-endian base-1e9 limbs.
using Big = std::vector<std::uint32_t>;
constexpr std::uint32_t kBase = 1000000000;

Big times_small(const Big& x, std::uint32_t factor) {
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
Big times_mantissa(const Big& x, std::uint64_t m) {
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

std::string decimal_text(const Big& x) {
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
const Powers& powers() {
  static const Powers table;
  return table;
}

// A positive decimal 0.digits x 10^point; digits has no leading zero.
struct Dec {
  std::string digits;
  int point;
};

// The exact value of a positive finite double, trailing zeros removed.
Dec exact_expansion(double x) {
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
Dec next_up(Dec d) {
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
Dec next_down(Dec d) {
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
Dec round_to_length(const Dec& exact, std::size_t n) {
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

bool round_trips(const Dec& d, double x) {
  const std::string text = "0." + d.digits + "e" + std::to_string(d.point);
  return std::strtod(text.c_str(), nullptr) == x;
}

// |a - b| as digits over a common range of places, most significant first,
// so that two distances compare as strings.
std::string distance(const Dec& a, const Dec& b) {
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
std::vector<Dec> round_tripping(const Dec& exact, std::size_t n, double x) {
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
Dec shortest(double x, std::string* failure) {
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
std::string oracle_fixed(double x, unsigned precision, std::string* failure) {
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

std::string hex(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

class Checker {
 public:
  void check(double x, unsigned precision) {
    ++checked_;
    std::string failure;
    const std::string expected = oracle_fixed(x, precision, &failure);
    char area[kFixedArea];
    const std::string_view text = format_fixed(area, x, precision);
    if (failure.empty() && text == expected) return;
    if (++failures_ <= 20) {
      ADD_FAILURE() << hex(x) << " (" << std::to_string(x) << ") p=" << precision << ": got \""
                    << text << "\", oracle \"" << expected << "\" " << failure;
    }
  }
  // The runtime line's precision for most values, and now and then another.
  void check_mostly_three(double x, std::mt19937_64& rng) {
    const std::uint64_t pick = rng();
    unsigned precision = 3;
    if (pick % 4 == 0) precision = static_cast<unsigned>((pick >> 8) % 25);
    if (pick % 64 == 1) precision = static_cast<unsigned>((pick >> 8) % 101);
    check(x, precision);
  }
  void check_neighbours(double x, std::mt19937_64& rng) {
    check_mostly_three(x, rng);
    check_mostly_three(std::nextafter(x, 0.0), rng);
    check_mostly_three(std::nextafter(x, HUGE_VAL), rng);
  }
  std::uint64_t checked() const { return checked_; }

 private:
  std::uint64_t checked_ = 0;
  std::uint64_t failures_ = 0;
};

class FixedAgainstOracle : public testing::Test {
 protected:
  void TearDown() override {
    std::printf("%s: %llu values checked\n",
                testing::UnitTest::GetInstance()->current_test_info()->name(),
                static_cast<unsigned long long>(checker_.checked()));
  }
  std::uint64_t count_ = env_or("IXO_FORMAT_PROPERTY_COUNT", 500000);
  std::mt19937_64 rng_{env_or("IXO_FORMAT_PROPERTY_SEED", 20261220)};
  Checker checker_;
};

TEST_F(FixedAgainstOracle, RandomBitPatterns) {
  for (std::uint64_t i = 0; i < count_; ++i) {
    checker_.check_mostly_three(std::bit_cast<double>(rng_()), rng_);
  }
}

TEST_F(FixedAgainstOracle, Subnormals) {
  for (std::uint64_t i = 0; i < count_ / 4; ++i) {
    const std::uint64_t bits = rng_() & ((std::uint64_t{1} << 52) - 1);
    checker_.check_mostly_three(std::bit_cast<double>(bits | (rng_() << 63)), rng_);
  }
  checker_.check(DBL_TRUE_MIN, 3);
  checker_.check(DBL_MIN, 3);
  checker_.check(std::nextafter(DBL_MIN, 0.0), 100);
}

// Values at and next to the ties of the third place, and of other places.
TEST_F(FixedAgainstOracle, NearTies) {
  for (std::uint64_t i = 0; i < count_ / 3; ++i) {
    const unsigned shift = static_cast<unsigned>(rng_() % 64);
    const std::uint64_t k = rng_() >> shift;
    checker_.check_neighbours(static_cast<double>(k) / 2000, rng_);
    checker_.check_neighbours(static_cast<double>(k % 100000000) / 1000 + 0.0005, rng_);
    const int places = static_cast<int>(rng_() % 20);
    const double tie = (static_cast<double>(k % 1000000) + 0.5) / std::pow(10.0, places);
    checker_.check(tie, static_cast<unsigned>(places));
    checker_.check(std::nextafter(tie, 0.0), static_cast<unsigned>(places));
  }
}

// Decimal strings of 1 to 17 random digits at every exponent: their shortest
// digits are usually those digits, so rounding falls at every place.
TEST_F(FixedAgainstOracle, ShortDecimals) {
  for (std::uint64_t i = 0; i < count_ / 2; ++i) {
    std::string text = "0.";
    const int length = 1 + static_cast<int>(rng_() % 17);
    for (int j = 0; j < length; ++j) {
      text += static_cast<char>('0' + (j == 0 ? 1 + rng_() % 9 : rng_() % 10));
    }
    const int exponent = static_cast<int>(rng_() % 650) - 325;
    // Two appends, not "e" + std::to_string(...): GCC 12 at -O3 warns
    // falsely (-Wrestrict) inside libstdc++'s operator+ of a literal and a
    // temporary.
    text += 'e';
    text += std::to_string(exponent);
    const double x = std::strtod(text.c_str(), nullptr);
    if (x != 0 && std::isfinite(x)) checker_.check_mostly_three(x, rng_);
  }
}

TEST_F(FixedAgainstOracle, PowersOfTenAndIntegers) {
  for (int exponent = -324; exponent <= 308; ++exponent) {
    const std::string text = "1e" + std::to_string(exponent);
    const double x = std::strtod(text.c_str(), nullptr);
    for (unsigned precision : {0u, 3u, 17u, 100u}) {
      checker_.check(x, precision);
      checker_.check(std::nextafter(x, 0.0), precision);
      checker_.check(std::nextafter(x, HUGE_VAL), precision);
    }
  }
  for (int shift = 0; shift <= 1023; ++shift) {
    checker_.check(std::ldexp(1.0, shift), 3);
    checker_.check(std::ldexp(1.0, -shift), 3);
  }
  checker_.check(DBL_MAX, 3);
  checker_.check(-DBL_MAX, 100);
  for (std::uint64_t i = 0; i < count_ / 4; ++i) {
    const std::uint64_t below = rng_() >> 11;  // up to 2^53
    checker_.check_mostly_three(static_cast<double>(below), rng_);
    checker_.check_mostly_three(static_cast<double>(rng_() | (1ull << 53)), rng_);
    const double big = std::ldexp(static_cast<double>(below | 1), static_cast<int>(rng_() % 970));
    checker_.check_mostly_three(big, rng_);
  }
}

}  // namespace
}  // namespace ixo
