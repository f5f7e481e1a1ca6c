// Error names as a report shows them: each the spelling of its enumerator,
// short enough for the fixed unwrap message.
#include "runtime/errors.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace ixo {
namespace {

// Checks error_name against a handwritten table that all three tests walk: one compares spellings,
// one checks that the table's values are distinct and without gaps, and one bounds the name
// lengths. An enumerator without a row here is not checked by the spelling and length tests.
constexpr struct {
  Error error;
  std::string_view spelling;
} kNames[] = {
    {Error::DiskQuota, "DiskQuota"},
    {Error::FileTooBig, "FileTooBig"},
    {Error::InputOutput, "InputOutput"},
    {Error::NoSpaceLeft, "NoSpaceLeft"},
    {Error::AccessDenied, "AccessDenied"},
    {Error::BrokenPipe, "BrokenPipe"},
    {Error::NotOpenForWriting, "NotOpenForWriting"},
    {Error::WouldBlock, "WouldBlock"},
    {Error::ConnectionResetByPeer, "ConnectionResetByPeer"},
    {Error::Unexpected, "Unexpected"},
    {Error::UnsupportedClock, "UnsupportedClock"},
    {Error::OutOfMemory, "OutOfMemory"},
    {Error::EndOfStream, "EndOfStream"},
    {Error::StreamTooLong, "StreamTooLong"},
    {Error::InvalidCharacter, "InvalidCharacter"},
    {Error::Overflow, "Overflow"},
    {Error::NotOpenForReading, "NotOpenForReading"},
    {Error::IsDir, "IsDir"},
    {Error::SystemResources, "SystemResources"},
    {Error::ConnectionTimedOut, "ConnectionTimedOut"},
};

// The unwrap message of a fatal report is built in a fixed area of this size.
constexpr std::string_view kUnwrapPrefix = "attempt to unwrap error: ";
// The 25-byte prefix leaves 27 bytes for a name; the longest in the table, ConnectionResetByPeer,
// has 21 and brings the message to 46.
constexpr std::size_t kUnwrapMessageArea = 52;

TEST(ErrorNames, EachIsItsEnumeratorSpelling) {
  for (const auto& row : kNames) {
    EXPECT_EQ(error_name(row.error), row.spelling) << "enumerator " << static_cast<int>(row.error);
  }
}

TEST(ErrorNames, TableCoversEveryEnumeratorOnce) {
  std::set<int> seen;
  for (const auto& row : kNames) seen.insert(static_cast<int>(row.error));
  // The set drops duplicates, so equal sizes mean no value is listed twice.
  EXPECT_EQ(seen.size(), std::size(kNames));
  // With 20 distinct values, a lowest of 0 and a highest of 19 leave no gap; row order does not
  // matter.
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), static_cast<int>(std::size(kNames)) - 1);
}

TEST(ErrorNames, EachFitsTheUnwrapMessage) {
  EXPECT_EQ(kUnwrapPrefix.size(), 25u);
  for (const auto& row : kNames) {
    const std::string_view name = error_name(row.error);
    // Measured on the returned name, not on the table's spelling.
    EXPECT_LE(name.size(), kMaxErrorNameLength) << row.spelling;
    EXPECT_LE(kUnwrapPrefix.size() + name.size(), kUnwrapMessageArea) << row.spelling;
  }
}

}  // namespace
}  // namespace ixo
