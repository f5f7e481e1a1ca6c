// Decimal and fixed-point text, row by row: the exact bytes for each value,
// the edges of both types, and the pieces that carry them to a descriptor.
#include "runtime/format.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "runtime/console.hpp"

namespace ixo {
namespace {

// The view must lie inside the area it was given: nothing else holds text.
template <std::size_t N>
void expect_inside(std::string_view text, const std::array<char, N>& area) {
  EXPECT_GE(text.data(), area.data());
  EXPECT_LE(text.data() + text.size(), area.data() + area.size());
}

std::string fixed(double x, unsigned precision) {
  std::array<char, kFixedArea> area;
  area.fill('#');
  const std::string_view text = format_fixed(area, x, precision);
  expect_inside(text, area);
  return std::string(text);
}

struct FixedRow {
  double value;
  unsigned precision;
  std::string_view text;
};

void PrintTo(const FixedRow& row, std::ostream* out) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%a", row.value);
  *out << "{" << hex << ", p=" << row.precision << ", \"" << row.text << "\"}";
}

class FixedTable : public testing::TestWithParam<FixedRow> {};

// The value in its shortest digits and the precision, as a test name:
// 12_3455_p3, minus0_p3, 1e_plus23_p3, minus_nan_p3.
std::string row_name(const testing::TestParamInfo<FixedRow>& info) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.17g", info.param.value);
  // The shortest of %.1g .. %.17g that reads back as the same value.
  for (int places = 1; places <= 17; ++places) {
    char shorter[64];
    std::snprintf(shorter, sizeof shorter, "%.*g", places, info.param.value);
    if (std::strtod(shorter, nullptr) == info.param.value) {
      std::snprintf(digits, sizeof digits, "%s", shorter);
      break;
    }
  }
  std::string name;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p == '-') {
      name += p == digits ? "minus" : "_minus";
    } else if (*p == '+') {
      name += "_plus";
    } else if (*p == '.') {
      name += '_';
    } else {
      name += *p;
    }
  }
  return name + "_p" + std::to_string(info.param.precision);
}

TEST_P(FixedTable, GivesTheExactText) {
  const FixedRow& row = GetParam();
  EXPECT_EQ(fixed(row.value, row.precision), row.text);
}

constexpr double kNegativeNan = -std::numeric_limits<double>::quiet_NaN();

// The three-place table of the runtime line.
INSTANTIATE_TEST_SUITE_P(
    ThreePlaces, FixedTable,
    testing::Values(FixedRow{0.0, 3, "0.000"}, FixedRow{-0.0, 3, "-0.000"},
                    FixedRow{-0.0004, 3, "-0.000"}, FixedRow{0.0004, 3, "0.000"},
                    FixedRow{0.0005, 3, "0.001"}, FixedRow{0.0015, 3, "0.002"},
                    FixedRow{0.5, 3, "0.500"}, FixedRow{0.0625, 3, "0.063"},
                    FixedRow{1.0005, 3, "1.001"}, FixedRow{12.3455, 3, "12.346"},
                    FixedRow{0.9996, 3, "1.000"}, FixedRow{9.9995, 3, "10.000"},
                    FixedRow{999.9995, 3, "1000.000"}, FixedRow{123.4567, 3, "123.457"},
                    FixedRow{-1.5, 3, "-1.500"}, FixedRow{1e23, 3, "100000000000000000000000.000"},
                    FixedRow{1000000000000000.25, 3, "1000000000000000.200"},
                    FixedRow{DBL_TRUE_MIN, 3, "0.000"}, FixedRow{-DBL_TRUE_MIN, 3, "-0.000"},
                    FixedRow{std::numeric_limits<double>::quiet_NaN(), 3, "nan"},
                    FixedRow{kNegativeNan, 3, "-nan"},
                    FixedRow{std::numeric_limits<double>::infinity(), 3, "inf"},
                    FixedRow{-std::numeric_limits<double>::infinity(), 3, "-inf"},
                    // A deciding 4 keeps, a deciding 5 raises, whatever follows.
                    FixedRow{2.0004999, 3, "2.000"}, FixedRow{2.00050001, 3, "2.001"},
                    // Shortest digits that end before the deciding place.
                    FixedRow{12.34, 3, "12.340"}, FixedRow{7.0, 3, "7.000"},
                    // A carry through every digit of a large whole part.
                    FixedRow{99999999.9995, 3, "100000000.000"},
                    // The value of the runtime line for a typical run.
                    FixedRow{12.3456789, 3, "12.346"}, FixedRow{0.0001234, 3, "0.000"},
                    FixedRow{0.000951, 3, "0.001"}),
    row_name);

// Other places after the point: the same rules at another deciding digit.
// Precision 0 still writes the point.
INSTANTIATE_TEST_SUITE_P(
    OtherPlaces, FixedTable,
    testing::Values(FixedRow{0.5, 0, "1."}, FixedRow{0.4, 0, "0."}, FixedRow{2.5, 0, "3."},
                    FixedRow{9.5, 0, "10."}, FixedRow{123.0, 0, "123."}, FixedRow{0.0, 0, "0."},
                    FixedRow{-0.0, 0, "-0."},
                    FixedRow{std::numeric_limits<double>::infinity(), 0, "inf"},
                    FixedRow{0.04, 1, "0.0"}, FixedRow{0.05, 1, "0.1"}, FixedRow{0.95, 1, "1.0"},
                    FixedRow{9.96, 1, "10.0"}, FixedRow{-0.25, 1, "-0.3"}, FixedRow{0.0, 1, "0.0"},
                    FixedRow{0.1, 17, "0.10000000000000000"}, FixedRow{1e-5, 6, "0.000010"},
                    FixedRow{5e-7, 6, "0.000001"}, FixedRow{4.9e-7, 6, "0.000000"}),
    row_name);

TEST(FormatFixed, LargestFiniteDoubleIsItsShortestDigitsThenZeros) {
  const std::string whole = "17976931348623157" + std::string(292, '0');
  EXPECT_EQ(fixed(DBL_MAX, 3), whole + ".000");
  // The longest text of the runtime line's precision: 314 bytes.
  const std::string negative = fixed(-DBL_MAX, 3);
  EXPECT_EQ(negative, "-" + whole + ".000");
  EXPECT_EQ(negative.size(), 314u);
}

TEST(FormatFixed, LongestTextFitsTheArea) {
  const std::string text = fixed(-DBL_MAX, kMaxFixedPrecision);
  EXPECT_EQ(text.size(), 1 + 309 + 1 + kMaxFixedPrecision);
  EXPECT_EQ(text.substr(311), std::string(kMaxFixedPrecision, '0'));
}

TEST(FormatFixed, DecidingDigitFarAfterThePoint) {
  const std::string last_place = "0." + std::string(99, '0') + "1";
  EXPECT_EQ(fixed(1e-100, 100), last_place);
  EXPECT_EQ(fixed(5e-101, 100), last_place);
  EXPECT_EQ(fixed(4.9e-101, 100), "0." + std::string(100, '0'));
  EXPECT_EQ(fixed(-9.5e-100, 99), "-0." + std::string(98, '0') + "1");
}

TEST(FormatFixed, PrecisionAboveTheLimitIsTheLimit) {
  EXPECT_EQ(fixed(0.5, kMaxFixedPrecision + 1000), fixed(0.5, kMaxFixedPrecision));
  EXPECT_EQ(fixed(DBL_TRUE_MIN, 1000), "0." + std::string(kMaxFixedPrecision, '0'));
}

struct DecimalRow {
  std::int64_t value;
  std::string_view text;
};

TEST(FormatDecimal, SignedGivesSignAndEveryDigit) {
  constexpr DecimalRow kRows[] = {
      {0, "0"},
      {-1, "-1"},
      {7, "7"},
      {-10, "-10"},
      // Either side of each two-digit step: one, two and three digits left.
      {9, "9"},
      {99, "99"},
      {100, "100"},
      {-101, "-101"},
      {1009, "1009"},
      {832040, "832040"},
      {1000000, "1000000"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const DecimalRow& row : kRows) {
    std::array<char, kDecimalArea> area;
    const std::string_view text = format_decimal(area, row.value);
    EXPECT_EQ(text, row.text) << "value " << row.value;
    expect_inside(text, area);
  }
}

TEST(FormatDecimal, UnsignedHasNoSign) {
  constexpr struct {
    std::uint64_t value;
    std::string_view text;
  } kRows[] = {
      {0, "0"},
      {10, "10"},
      {std::uint64_t{1} << 63, "9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
  };
  for (const auto& row : kRows) {
    std::array<char, kDecimalArea> area;
    const std::string_view text = format_decimal(area, row.value);
    EXPECT_EQ(text, row.text) << "value " << row.value;
    expect_inside(text, area);
  }
}

// The pieces that carry numbers: each is exactly one write of the text above,
// whichever integer type it was given.
class NumberPieces : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  template <typename Piece>
  std::string written(Piece piece) {
    EXPECT_TRUE(print(fds_[1], piece).has_value());
    char bytes[kFixedArea];
    const ssize_t n = read(fds_[0], bytes, sizeof bytes);
    EXPECT_GT(n, 0);
    return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : "";
  }
  int fds_[2];
};

TEST_F(NumberPieces, DecimalOfEachIntegerType) {
  EXPECT_EQ(written(Decimal<std::uint16_t>{65535}), "65535");
  EXPECT_EQ(written(Decimal<std::uint16_t>{0}), "0");
  EXPECT_EQ(written(Decimal<std::int64_t>{INT64_MIN}), "-9223372036854775808");
  EXPECT_EQ(written(Decimal<std::int64_t>{-1}), "-1");
  EXPECT_EQ(written(Decimal<std::uint64_t>{UINT64_MAX}), "18446744073709551615");
}

TEST_F(NumberPieces, FixedIsOnePiece) {
  EXPECT_EQ(written(Fixed{12.3455, 3}), "12.346");
  EXPECT_EQ(written(Fixed{-DBL_MAX, 3}), "-17976931348623157" + std::string(292, '0') + ".000");
}

}  // namespace
}  // namespace ixo
