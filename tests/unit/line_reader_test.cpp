// The line reader over an in-memory byte source: the view it gives, how
// many bytes it takes from the source, and where it stops.
#include "runtime/line_reader.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "runtime/errors.hpp"

namespace ixo {
namespace {

// Bytes one at a time, EndOfStream once they run out, and an optional
// failure in place of the byte at one position.
struct ByteSource {
  std::string_view bytes;
  std::size_t fail_at = std::string::npos;
  Error failure = Error::InputOutput;
  std::size_t consumed = 0;
  std::size_t calls = 0;

  std::expected<std::uint8_t, Error> next() {
    ++calls;
    if (consumed == fail_at) return std::unexpected(failure);
    if (consumed == bytes.size()) return std::unexpected(Error::EndOfStream);
    return static_cast<std::uint8_t>(bytes[consumed++]);
  }
};

std::string describe(const LineRead& read) {
  if (!read) return std::string(error_name(read.error()));
  if (!*read) return "no line";
  return "line \"" + std::string(**read) + "\"";
}

struct Row {
  std::string input;
  std::size_t buffer_size;
  std::string expected;
  std::size_t consumed;
  std::size_t fail_at = std::string::npos;
  Error failure = Error::InputOutput;
};

const std::string k39(39, '9');
const std::string k40(40, '9');

const Row kRows[] = {
    {"\n", 40, "line \"\"", 1},
    {"42\n", 40, "line \"42\"", 3},
    {"12\n34\n", 40, "line \"12\"", 3},
    {"", 40, "no line", 0},
    {"42", 40, "line \"42\"", 2},
    {"\r\n", 40, "line \"\r\"", 2},
    {std::string("a\0b\n", 4), 40, "line \"" + std::string("a\0b", 3) + "\"", 4},
    {k39 + "\n", 40, "line \"" + k39 + "\"", 40},
    {k39, 40, "line \"" + k39 + "\"", 39},
    {k40, 40, "StreamTooLong", 40},
    {k40 + "\n", 40, "StreamTooLong", 40},
    {k40 + "5\n", 40, "StreamTooLong", 40},
    {"x\n", 1, "StreamTooLong", 1},
    {"\n", 1, "line \"\"", 1},
    {"abc", 3, "StreamTooLong", 3},
    {"ab", 3, "line \"ab\"", 2},
    {"a\n", 0, "StreamTooLong", 0},
    {"12\n", 40, "InputOutput", 0, 0},
    {"12\n", 40, "WouldBlock", 1, 1, Error::WouldBlock},
    {"12\n", 40, "IsDir", 2, 2, Error::IsDir},  // the newline is never read
    {"12\n", 40, "line \"12\"", 3, 3},          // a failure after the line is not met
    {k40, 40, "StreamTooLong", 40, 40},
    {k40, 40, "Unexpected", 39, 39, Error::Unexpected},
};

TEST(ReadLine, EachInputGivesItsLineAndConsumesOnlyThatLine) {
  for (const Row& row : kRows) {
    SCOPED_TRACE("input \"" + row.input + "\", buffer " + std::to_string(row.buffer_size) +
                 ", failure at " + std::to_string(row.fail_at));
    ByteSource source{row.input, row.fail_at, row.failure};
    char buffer[64];
    const LineRead read = read_line(std::span<char>(buffer, row.buffer_size), '\n',
                                    [&source] { return source.next(); });
    EXPECT_EQ(describe(read), row.expected);
    EXPECT_EQ(source.consumed, row.consumed);
    // One call per byte taken, and one more when the source itself ended
    // the line with its end or a failure.
    const bool full = !read && read.error() == Error::StreamTooLong;
    const bool delimited = read && *read && row.input[source.consumed - 1] == '\n';
    EXPECT_EQ(source.calls, row.consumed + (full || delimited ? 0 : 1));
    if (read && *read) {
      EXPECT_EQ((*read)->data(), buffer);
    }
  }
}

TEST(ReadLine, TheDelimiterIsAParameter) {
  ByteSource source{"1;2;"};
  char buffer[40];
  const LineRead read = read_line(buffer, ';', [&source] { return source.next(); });
  EXPECT_EQ(describe(read), "line \"1\"");
  EXPECT_EQ(source.consumed, 2u);
}

}  // namespace
}  // namespace ixo
