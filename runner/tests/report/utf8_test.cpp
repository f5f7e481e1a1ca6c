// Any bytes made valid UTF-8: valid text unchanged, each invalid byte U+FFFD.
#include "runner/report/utf8.hpp"

#include <gtest/gtest.h>

namespace ixo::bench {
namespace {

TEST(Utf8Test, ReplacesEachInvalidByteAndKeepsValidText) {
  const std::string r(kReplacement);
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain \"text\", <b>|", "plain \"text\", <b>|"},
      {"µs σ █ \xF0\x9F\x98\x80", "µs σ █ \xF0\x9F\x98\x80"},  // 2, 2, 3 and 4 bytes
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xC3", r},                          // a sequence cut at the end
      {"\xC3(", r + "("},                   // a lead without its continuation
      {"\x80\xBF", r + r},                  // continuations alone
      {"\xC0\xAF", r + r},                  // an overlong '/'
      {"\xE0\x80\xAF", r + r + r},          // an overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\x80", r + r},                  // no such lead
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ixo::bench
