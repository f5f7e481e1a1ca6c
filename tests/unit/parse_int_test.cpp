// Base-10 parsing: the sign, underscores, the edges of the 64-bit range,
// and which failure the left-to-right scan meets first.
#include "runtime/parse_int.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "runtime/errors.hpp"

namespace ixo {
namespace {

using Parsed = std::expected<std::int64_t, Error>;
const Parsed kInvalid = std::unexpected(Error::InvalidCharacter);
const Parsed kOverflow = std::unexpected(Error::Overflow);

struct Row {
  std::string text;
  Parsed expected;
};

const Row kRows[] = {
    {"0", 0},
    {"7", 7},
    {"+7", 7},
    {"-7", -7},
    {"-0", 0},
    {"+0", 0},
    {"007", 7},
    {std::string(60, '0') + "42", 42},  // length alone is no limit
    {"1_000", 1000},
    {"1__0", 10},
    {"1_2_3_4", 1234},
    {"-1_0", -10},
    {"9223372036854775807", INT64_MAX},
    {"+9223372036854775807", INT64_MAX},
    {"-9223372036854775808", INT64_MIN},
    {"-9_223_372_036_854_775_808", INT64_MIN},
    {"0009223372036854775807", INT64_MAX},
    {"-9223372036854775807", INT64_MIN + 1},
    // Eighteen characters at most take the path without overflow checks.
    {"999999999999999999", 999999999999999999},
    {"-99999999999999999", -99999999999999999},
    {"9_999_999_999_999_9", 99999999999999},
    {"1000000000000000000", 1000000000000000000},
    {"99999999999999999x", kInvalid},
    {"-9999999999999999_", kInvalid},

    {"", kInvalid},
    {"+", kInvalid},
    {"-", kInvalid},
    {"_", kInvalid},
    {"_1", kInvalid},
    {"1_", kInvalid},
    {"+_1", kInvalid},
    {"-1_", kInvalid},
    {"+-7", kInvalid},
    {"--7", kInvalid},
    {"++7", kInvalid},
    {"7-", kInvalid},
    {" 7", kInvalid},
    {"7 ", kInvalid},
    {"7\t", kInvalid},
    {"7\r", kInvalid},
    {"7\n", kInvalid},
    {std::string("7\0", 2), kInvalid},
    {"\xb7", kInvalid},
    {"1\xff", kInvalid},
    {"0x10", kInvalid},
    {"1e3", kInvalid},
    {"abc", kInvalid},
    {"/", kInvalid},  // the bytes just below and above the digits
    {":", kInvalid},

    {"9223372036854775808", kOverflow},   // by the last addition
    {"-9223372036854775809", kOverflow},  // by the last subtraction
    {"92233720368547758070", kOverflow},  // by the last multiplication
    {"-92233720368547758080", kOverflow},
    {"18446744073709551616", kOverflow},  // 2^64 does not wrap to 0
    {"99999999999999999999999", kOverflow},

    // The scan reports whichever failure it meets first.
    {"9223372036854775808x", kOverflow},
    {"x9223372036854775808", kInvalid},
    {"922337203685477580x8", kInvalid},
    {"-9223372036854775809 ", kOverflow},
    // Underscores at the ends are refused before any digit is scanned.
    {"9223372036854775808_", kInvalid},
    {"_9223372036854775808", kInvalid},
};

std::string describe(const Parsed& parsed) {
  return parsed ? std::to_string(*parsed) : std::string(error_name(parsed.error()));
}

TEST(ParseI64, EachTextGivesItsValueOrItsError) {
  for (const Row& row : kRows) {
    SCOPED_TRACE("text \"" + row.text + "\"");
    EXPECT_EQ(describe(parse_i64(row.text)), describe(row.expected));
  }
}

// Every value round-trips through its decimal text, with and without an
// explicit sign and with underscores between all its digits.
TEST(ParseI64, DecimalTextsRoundTrip) {
  for (std::int64_t step = 1; step < INT64_MAX / 7; step = step * 7 + 3) {
    for (std::int64_t value : {step, -step, INT64_MAX - step, INT64_MIN + step}) {
      const std::string text = std::to_string(value);
      SCOPED_TRACE(text);
      EXPECT_EQ(parse_i64(text), Parsed(value));
      if (value >= 0) {
        EXPECT_EQ(parse_i64("+" + text), Parsed(value));
      }
      std::string spaced;
      for (char c : text) {
        if (!spaced.empty() && spaced.back() != '-') spaced += '_';
        spaced += c;
      }
      EXPECT_EQ(parse_i64(spaced), Parsed(value));
    }
  }
}

}  // namespace
}  // namespace ixo
