// format_fixed against the slow exact oracle of tests/support/format_oracle.hpp,
// over random and chosen families of doubles.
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
#include "tests/support/format_oracle.hpp"

namespace ixo {
namespace {

using oracle::hex;
using oracle::oracle_fixed;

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

#ifdef IXO_SANITIZED
// The sanitized pass looks for memory and undefined-behaviour faults, which
// a sample finds as well as the full run of the normal pass.
constexpr std::uint64_t kDefaultCount = 25000;
#else
constexpr std::uint64_t kDefaultCount = 500000;
#endif

class FixedAgainstOracle : public testing::Test {
 protected:
  void TearDown() override {
    std::printf("%s: %llu values checked\n",
                testing::UnitTest::GetInstance()->current_test_info()->name(),
                static_cast<unsigned long long>(checker_.checked()));
  }
  std::uint64_t count_ = env_or("IXO_FORMAT_PROPERTY_COUNT", kDefaultCount);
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
