// The string value's operations on small and large values built byte by
// byte, and the two values they refuse. Refusals run in a forked child, so
// the report's first line can be compared with the child's own thread id.
#include "lib/str/str.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_stderr.hpp"

namespace {

using Bytes = std::array<std::uint8_t, sizeof(IxoStr)>;

// A small value: the text from byte 0, junk up to byte 22, 0x80 + n at 23.
IxoStr small_value(std::string_view text, std::uint8_t junk) {
  // The fill comes first: done after the copy, it would erase the text. A text of 23 bytes leaves
  // no junk at all, since it covers bytes 0 to 22. The text must not be longer than that, because
  // byte 23 is overwritten and a copy past 24 bytes would leave the array.
  Bytes bytes;
  bytes.fill(junk);
  std::memcpy(bytes.data(), text.data(), text.size());
  // For "hello" this is 0x80 | 5 = 0x85, for the empty text 0x80, and for 23 bytes 0x97.
  bytes[23] = static_cast<std::uint8_t>(0x80u | text.size());
  IxoStr value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// Built from pointer and size, so a zero byte in the view does not cut the text short.
std::string viewed(std::span<const std::uint8_t> view) {
  return std::string(reinterpret_cast<const char*>(view.data()), view.size());
}

struct SmallCase {
  const char* name;
  std::string_view text;
  std::uint8_t junk;
};

// The junk must not leak into the view or its length: the empty text over 0xFF still has to read
// as empty. The last text starts with a zero byte, so its length is given explicitly; without it
// the view would be empty.
const SmallCase kSmallCases[] = {
    {"empty", std::string_view(""), 0xFF},
    {"five bytes", std::string_view("hello"), '#'},
    {"five bytes, zero junk", std::string_view("hello"), 0x00},
    {"twenty-three bytes", std::string_view("abcdefghijklmnopqrstuvw"), '#'},
    {"twenty-three raw bytes",
     std::string_view("\0\x80\xff\n"
                      "abcdefghijklmnopqrs",
                      23),
     '#'},
};

class SmallStr : public testing::TestWithParam<SmallCase> {};

TEST_P(SmallStr, ViewsTheTextInsideTheValueItself) {
  const SmallCase& row = GetParam();
  // Inside a larger block, so the value's address is not one a copy would
  // happen to share.
  std::vector<IxoStr> block(3);
  block[1] = small_value(row.text, row.junk);
  const IxoStr& value = block[1];
  // The text lives in the value, so the pointer must be the address of this very object. An
  // operation that took its argument by value would point into a parameter that is gone after the
  // call.
  const auto* own_address = reinterpret_cast<const std::uint8_t*>(&value);

  EXPECT_TRUE(ixo::str::isSmallStr(value));
  EXPECT_EQ(ixo::str::len(value), row.text.size());
  EXPECT_EQ(ixo::str::asU8ptr(value), own_address);
  const std::span<const std::uint8_t> view = ixo::str::asSlice(value);
  EXPECT_EQ(view.data(), own_address);
  EXPECT_EQ(view.size(), row.text.size());
  EXPECT_EQ(viewed(view), row.text);

  // Unlike the views above, this is a copy: the same 24 bytes, junk included, at another address.
  const Bytes copy = ixo::str::asArray(value);
  EXPECT_EQ(std::memcmp(copy.data(), own_address, sizeof(IxoStr)), 0);
  EXPECT_NE(static_cast<const void*>(copy.data()), static_cast<const void*>(own_address));
}

INSTANTIATE_TEST_SUITE_P(Cases, SmallStr, testing::ValuesIn(kSmallCases),
                         [](const testing::TestParamInfo<SmallCase>& info) {
                           std::string name = info.param.name;
                           // Test names may hold only letters, digits and underscores, so "five
                           // bytes, zero junk" becomes five_bytes__zero_junk.
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                               '_');
                           return name;
                         });

struct LargeCase {
  std::size_t length;
  std::uint64_t capacity;
};

// Each capacity leaves bit 63 clear, and some set nearly everything around it: 0x7F00000000000080
// has the other seven bits of the top byte set and must still read as large.
const LargeCase kLargeCases[] = {
    {0, 0},       {0, 0x7FFFFFFFFFFFFFFF},    {1, 1}, {30, 0x00FF000000000000},
    {1000, 1000}, {1000, 0x7F00000000000080},
};

class LargeStr : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeStr, ViewsTheModulesBytesInPlace) {
  const LargeCase& row = GetParam();
  // One byte more than the length, so that length 0 still has a non-null data(): a large value
  // with a null pointer is fatal.
  std::vector<std::uint8_t> text(row.length + 1);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(i * 7);
  const IxoStr value{text.data(), row.length, row.capacity};

  EXPECT_FALSE(ixo::str::isSmallStr(value));
  EXPECT_EQ(ixo::str::len(value), row.length);
  EXPECT_EQ(ixo::str::asU8ptr(value), text.data());
  const std::span<const std::uint8_t> view = ixo::str::asSlice(value);
  EXPECT_EQ(view.data(), text.data());
  EXPECT_EQ(view.size(), row.length);
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeStr, testing::ValuesIn(kLargeCases),
                         [](const testing::TestParamInfo<LargeCase>& info) {
                           // The capacity is part of the name because lengths 0 and 1000 each
                           // occur twice, and test names must be unique.
                           return "len" + std::to_string(info.param.length) + "_cap" +
                                  std::to_string(info.param.capacity);
                         });

// Small exactly when bit 63 of str_capacity is set, whatever the rest holds.
struct TopBitCase {
  const char* name;
  IxoStr value;
  bool small;
};

// Gives the large rows a non-null pointer, so they are not refused.
const std::uint8_t kSomeBytes[4] = {1, 2, 3, 4};

// In the first row the null pointer and the huge length are only text bytes of a small value, so
// neither is refused or believed: its length is 0x80 ^ 0x80 = 0.
const TopBitCase kTopBitCases[] = {
    {"top bit only, null bytes, huge length", {nullptr, ~0ull, 0x8000000000000000}, true},
    {"top bit and length 5, other bits junk", {kSomeBytes, 4, 0x85FFFFFFFFFFFFFF}, true},
    {"all bits but the top", {kSomeBytes, 4, 0x7FFFFFFFFFFFFFFF}, false},
    {"byte 22 top bit", {kSomeBytes, 4, 0x0080000000000000}, false},
    {"byte 16 all set", {kSomeBytes, 4, 0x00000000000000FF}, false},
    {"zero", {kSomeBytes, 4, 0}, false},
};

TEST(StrTopBit, DecidesSmallOrLargeAlone) {
  // By reference, since the expected pointer of a small row is the address of the row's own value.
  for (const TopBitCase& row : kTopBitCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ixo::str::isSmallStr(row.value), row.small);
    const auto* expected_bytes =
        row.small ? reinterpret_cast<const std::uint8_t*>(&row.value) : row.value.str_bytes;
    EXPECT_EQ(ixo::str::asU8ptr(row.value), expected_bytes);
    // The top byte without its marker bit: 0x85 ^ 0x80 = 5. A large row gives str_len unchanged.
    const std::uint64_t expected_len =
        row.small ? (row.value.str_capacity >> 56) ^ 0x80 : row.value.str_len;
    EXPECT_EQ(ixo::str::len(row.value), expected_len);
  }
}

using ixo::test::run_in_child;

struct FatalCase {
  const char* name;
  IxoStr value;
  std::string_view message;
};

// Starts from a full small value and replaces only its last byte. The byte passed in needs its top
// bit set, or the value would read as large with text bytes as its pointer.
IxoStr with_length_byte(std::uint8_t byte) {
  IxoStr value = small_value("abcdefghijklmnopqrstuvw", '#');
  reinterpret_cast<std::uint8_t*>(&value)[23] = byte;
  return value;
}

// A null pointer is refused even at length 0. For small values 23 is the longest length, so 24 is
// the first one refused and 127 the largest the byte can express.
const FatalCase kFatalCases[] = {
    {"null large, length 0", {nullptr, 0, 0}, "cast causes pointer to be null"},
    {"null large, length 5", {nullptr, 5, 5}, "cast causes pointer to be null"},
    {"null large, capacity bits set",
     {nullptr, 1, 0x7FFFFFFFFFFFFFFF},
     "cast causes pointer to be null"},
    {"length byte 24", with_length_byte(0x80 + 24), "index out of bounds"},
    {"length byte 127", with_length_byte(0xFF), "index out of bounds"},
};

TEST(StrRefusals, AreFatalWithTheirMessage) {
  using Operation = std::function<void(const IxoStr&)>;
  // The second entry makes both calls in one child and passes whichever of them aborts, so it does
  // not pin down which one refuses the value.
  const std::pair<const char*, Operation> operations[] = {
      {"asSlice", [](const IxoStr& v) { (void)ixo::str::asSlice(v); }},
      {"asU8ptr or len",
       [](const IxoStr& v) {
         (void)ixo::str::asU8ptr(v);
         (void)ixo::str::len(v);
       }},
  };
  for (const FatalCase& row : kFatalCases) {
    for (const auto& [operation_name, operation] : operations) {
      SCOPED_TRACE(std::string(row.name) + " through " + operation_name);
      // The abort ends only the child, so the loop goes on to the next case.
      const ixo::test::ChildEnd ending = run_in_child([&] { operation(row.value); });
      EXPECT_EQ(ending.signal, SIGABRT);
      // The forked child's only thread has the process id as its thread id, so the parent can
      // build the expected line from the pid.
      const std::string first_line =
          "thread " + std::to_string(ending.pid) + " panic: " + std::string(row.message) + "\n";
      // Only the first line is compared, as more output may follow it. If the child wrote less,
      // substr gives the shorter text and the comparison fails, showing all of it.
      EXPECT_EQ(ending.err.substr(0, first_line.size()), first_line) << ending.err;
    }
  }
}

}  // namespace
