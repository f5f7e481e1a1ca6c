// libFuzzer target for the number formatters: format_fixed against the exact
// oracle the property test uses, format_decimal against std::to_string, and
// both texts inside their areas.
//
// Input layout: a mode byte, a precision byte, then the value's source: for
// mode 0 the double's bits, for mode 1 decimal text read by strtod, for mode
// 2 an integer k and a place count giving (k + 1/2) / 10^places, a tie of
// that place or the double nearest it. The first eight bytes after the two
// are also the integer for format_decimal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/format.hpp"
#include "tests/support/format_oracle.hpp"

namespace {

[[noreturn]] void mismatch(const char* what, const std::string& detail) {
  std::fprintf(stderr, "mismatch in %s: %s\n", what, detail.c_str());
  std::abort();
}

template <std::size_t N>
bool inside(std::string_view text, const char (&area)[N]) {
  return text.data() >= area && text.data() + text.size() <= area + N;
}

std::uint64_t first_word(const std::uint8_t* data, std::size_t size) {
  std::uint64_t word = 0;
  std::memcpy(&word, data, size < sizeof word ? size : sizeof word);
  return word;
}

double value_of(std::uint8_t mode, const std::uint8_t* data, std::size_t size) {
  switch (mode % 3) {
    case 0: {
      double x;
      const std::uint64_t bits = first_word(data, size);
      std::memcpy(&x, &bits, sizeof x);
      return x;
    }
    case 1: {
      const std::string text(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
      return std::strtod(text.c_str(), nullptr);
    }
    default: {
      const std::uint64_t k = first_word(data, size);
      const int places = size > 8 ? data[8] % 24 : 3;
      const double tie = (static_cast<double>(k % 100000000000ull) + 0.5) / std::pow(10.0, places);
      return size > 9 && data[9] % 2 == 1 ? std::nextafter(tie, 0.0) : tie;
    }
  }
}

// Mostly the runtime line's precision; above the cap now and then, where
// both sides must take the cap.
unsigned precision_of(std::uint8_t byte) { return byte < 128 ? 3 : byte - 128u; }

void check_fixed(double x, unsigned precision) {
  std::string failure;
  const std::string expected = ixo::oracle::oracle_fixed(x, precision, &failure);
  if (!failure.empty()) mismatch("oracle", ixo::oracle::hex(x) + ": " + failure);
  char area[ixo::kFixedArea];
  const std::string_view text = ixo::format_fixed(area, x, precision);
  if (!inside(text, area)) mismatch("format_fixed: text outside its area", ixo::oracle::hex(x));
  if (text != expected) {
    mismatch("format_fixed", ixo::oracle::hex(x) + " p=" + std::to_string(precision) + ": got \"" +
                                 std::string(text) + "\", oracle \"" + expected + "\"");
  }
}

void check_decimal(std::uint64_t bits) {
  char area[ixo::kDecimalArea];
  const std::string_view unsigned_text = ixo::format_decimal(area, bits);
  if (!inside(unsigned_text, area) || unsigned_text != std::to_string(bits)) {
    mismatch("format_decimal (unsigned)", std::to_string(bits));
  }
  const auto value = static_cast<std::int64_t>(bits);
  const std::string_view signed_text = ixo::format_decimal(area, value);
  if (!inside(signed_text, area) || signed_text != std::to_string(value)) {
    mismatch("format_decimal (signed)", std::to_string(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const double x = value_of(data[0], data + 2, size - 2);
  check_fixed(x, precision_of(data[1]));
  check_decimal(first_word(data + 2, size - 2));
  return 0;
}
