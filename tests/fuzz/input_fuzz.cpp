// libFuzzer target for the two pure halves of the integer input effect. The
// parser is checked against a digit-string oracle, the line reader, driven
// from the fuzz bytes, against where the first newline, end or failure lies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string_view>

#include "runtime/line_reader.hpp"
#include "runtime/parse_int.hpp"

namespace {

using ixo::Error;

[[noreturn]] void mismatch(const char* what, std::string_view input) {
  std::fprintf(stderr, "mismatch in %s for %zu bytes: \"%.*s\"\n", what, input.size(),
               static_cast<int>(input.size()), input.data());
  std::abort();
}

// What the parser must give, found without arithmetic that can overflow: the
// digits before the first bad byte exceed the range exactly when, without
// leading zeros, they are longer than its bound or equally long and greater.
std::expected<std::int64_t, Error> oracle_parse(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '_' || text.back() == '_') {
    return std::unexpected(Error::InvalidCharacter);
  }
  char digits[256];
  std::size_t count = 0;
  bool bad_byte = false;
  for (char c : text) {
    if (c == '_') continue;
    if (c < '0' || c > '9') {
      bad_byte = true;
      break;
    }
    if (count == 0 && c == '0') continue;
    if (count < sizeof digits) digits[count] = c;
    ++count;
  }
  const std::string_view bound = negative ? "9223372036854775808" : "9223372036854775807";
  const bool too_large =
      count > bound.size() || (count == bound.size() && std::string_view(digits, count) > bound);
  if (too_large) return std::unexpected(Error::Overflow);
  if (bad_byte) return std::unexpected(Error::InvalidCharacter);
  __int128 magnitude = 0;
  for (std::size_t i = 0; i < count; ++i) magnitude = magnitude * 10 + (digits[i] - '0');
  return static_cast<std::int64_t>(negative ? -magnitude : magnitude);
}

void check_parse(std::string_view text) {
  if (ixo::parse_i64(text) != oracle_parse(text)) mismatch("parse_i64", text);
}

// Input layout: a byte for the buffer size (0 to 63), a byte for the position
// at which the source fails (0xff: never), then the stream itself.
void check_read_line(std::string_view input) {
  if (input.size() < 2) return;
  const std::size_t size = static_cast<std::uint8_t>(input[0]) % 64;
  const std::size_t fail_at = static_cast<std::uint8_t>(input[1]) == 0xff
                                  ? std::string_view::npos
                                  : static_cast<std::uint8_t>(input[1]);
  const std::string_view stream = input.substr(2);

  std::size_t consumed = 0;
  bool asked_after_stop = false;
  bool stopped = false;
  auto next = [&]() -> std::expected<std::uint8_t, Error> {
    if (stopped) asked_after_stop = true;
    if (consumed == fail_at) {
      stopped = true;
      return std::unexpected(Error::WouldBlock);
    }
    if (consumed == stream.size()) {
      stopped = true;
      return std::unexpected(Error::EndOfStream);
    }
    return static_cast<std::uint8_t>(stream[consumed++]);
  };
  char buffer[64];
  const ixo::LineRead read = ixo::read_line(std::span<char>(buffer, size), '\n', next);
  if (asked_after_stop) mismatch("read_line: asked past the end or a failure", input);

  const std::size_t newline = stream.find('\n');
  const std::size_t end = stream.size();
  const std::size_t stop = std::min({newline, end, fail_at});
  if (stop >= size) {
    if (read.has_value() || read.error() != Error::StreamTooLong || consumed != size) {
      mismatch("read_line: full buffer", input);
    }
  } else if (stop == fail_at) {
    if (read.has_value() || read.error() != Error::WouldBlock || consumed != fail_at) {
      mismatch("read_line: failure", input);
    }
  } else if (stop == newline) {
    if (!read || !*read || (*read)->data() != buffer || **read != stream.substr(0, newline) ||
        consumed != newline + 1) {
      mismatch("read_line: delimited line", input);
    }
  } else if (end == 0) {
    if (!read || *read || consumed != 0) mismatch("read_line: no line", input);
  } else if (!read || !*read || (*read)->data() != buffer || **read != stream || consumed != end) {
    mismatch("read_line: line at the end", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_parse(input);
  check_read_line(input);
  return 0;
}
