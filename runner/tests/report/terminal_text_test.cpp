// What the terminal shows of bytes from outside: each control byte and each
// byte that is not UTF-8 escaped, everything printable as it was.
#include "runner/report/terminal_text.hpp"

#include <gtest/gtest.h>

namespace ixo::bench {
namespace {

TEST(ReportTerminalTextTest, EscapesControlBytesAndKeepsText) {
  const struct {
    std::string in;
    bool keep_newlines;
    std::string shown;
  } cases[] = {
      {"fib", false, "fib"},
      {"µs σ ▁█ 日本", false, "µs σ ▁█ 日本"},
      {"\x1b]0;title\x07\x1b[31mred", false, "\\x1b]0;title\\x07\\x1b[31mred"},
      {"a\tb\rc\nd\x7f", false, "a\\x09b\\x0dc\\x0ad\\x7f"},
      {"a\nb\r\n", true, "a\nb\\x0d\n"},
      {std::string("nul\0end", 7), false, "nul\\x00end"},
      {"\xc2\x9b"
       "2J",
       false, "\\xc2\\x9b2J"},                     // U+009B, the 8-bit CSI
      {"\xc2\xa0", false, "\xc2\xa0"},             // U+00A0 is printable
      {"\xff\xe2\x82", false, "\\xff\\xe2\\x82"},  // not UTF-8, a sequence cut short
      {"back\\x1b", false, "back\\\\x1b"},         // no name passes for an escape
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_text(c.in, c.keep_newlines), c.shown) << c.in;
}

}  // namespace
}  // namespace ixo::bench
