// Unbuffered console output. A print is a list of pieces for one descriptor;
// each piece is produced and handed to write_all at once, so output reaches
// the descriptors in call order.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "runtime/errors.hpp"
#include "runtime/format.hpp"

namespace ixo {

inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// The largest transfer Linux makes in one write.
inline constexpr std::size_t kMaxWriteChunk = 0x7FFFF000;

using Written = std::expected<void, Error>;

// What write_all does after a first write that did not take every byte:
// completes a short write, retries EINTR or names the failure. `first` is
// that write's result.
[[gnu::cold]] Written write_all_rest(int fd, std::string_view bytes, ssize_t first);

// Writes every byte, completing short writes and retrying EINTR. An empty
// piece makes no system call. Inline, so that the usual whole write costs
// the call and one comparison.
inline Written write_all(int fd, std::string_view bytes) {
  if (bytes.empty()) return {};
  const ssize_t n = write(fd, bytes.data(), std::min(bytes.size(), kMaxWriteChunk));
  if (n >= 0 && static_cast<std::size_t>(n) == bytes.size()) [[likely]]
    return {};
  return write_all_rest(fd, bytes, n);
}

// The piece directives besides literal text (a std::string_view).
struct Text {
  std::string_view bytes;
};
struct CString {
  const char* text;
};
struct RawByte {
  std::uint8_t value;
};
template <typename Int>
struct Decimal {
  Int value;
};
struct Fixed {
  double value;
  unsigned precision;
};

inline Written write_piece(int fd, std::string_view literal) { return write_all(fd, literal); }
// A literal's length is known when compiling: no scan of its text first.
template <std::size_t N>
Written write_piece(int fd, const char (&literal)[N]) {
  return write_all(fd, std::string_view(literal, N - 1));
}
inline Written write_piece(int fd, Text text) { return write_all(fd, text.bytes); }
inline Written write_piece(int fd, CString text) {
  return write_all(fd, std::string_view(text.text));
}
inline Written write_piece(int fd, RawByte byte) {
  const char value = static_cast<char>(byte.value);
  return write_all(fd, std::string_view(&value, 1));
}
template <typename Int>
Written write_piece(int fd, Decimal<Int> number) {
  char area[kDecimalArea];
  if constexpr (std::is_signed_v<Int>) {
    return write_all(fd, format_decimal(area, static_cast<std::int64_t>(number.value)));
  } else {
    return write_all(fd, format_decimal(area, static_cast<std::uint64_t>(number.value)));
  }
}
inline Written write_piece(int fd, Fixed number) {
  char area[kFixedArea];
  return write_all(fd, format_fixed(area, number.value, number.precision));
}

// The first failing piece ends the print and is its result.
inline Written print(int /*fd*/) { return {}; }
template <typename Piece, typename... Rest>
Written print(int fd, const Piece& piece, const Rest&... rest) {
  if (Written written = write_piece(fd, piece); !written) return written;
  return print(fd, rest...);
}

}  // namespace ixo
