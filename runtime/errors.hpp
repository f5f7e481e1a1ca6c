// The vocabulary of failures: every error name an operation can fail with,
// and the fixed messages of the safety checks.
#pragma once

#include <cstdint>
#include <string_view>

namespace ixo {

enum class Error : std::uint8_t {
  DiskQuota,
  FileTooBig,
  InputOutput,
  NoSpaceLeft,
  AccessDenied,
  BrokenPipe,
  NotOpenForWriting,
  WouldBlock,
  ConnectionResetByPeer,
  Unexpected,
  UnsupportedClock,
  OutOfMemory,
  EndOfStream,
  StreamTooLong,
  InvalidCharacter,
  Overflow,
  NotOpenForReading,
  IsDir,
  SystemResources,
  ConnectionTimedOut,
};

// The name a report shows; the enumerator's own spelling.
std::string_view error_name(Error error);

// No error name is longer than this, so an unwrap message always fits.
inline constexpr std::size_t kMaxErrorNameLength = 27;

namespace safety {
inline constexpr std::string_view kUnreachable = "reached unreachable code";
inline constexpr std::string_view kNullCast = "cast causes pointer to be null";
inline constexpr std::string_view kIncorrectAlignment = "incorrect alignment";
inline constexpr std::string_view kNegativeToUnsigned =
    "attempt to cast negative value to unsigned integer";
inline constexpr std::string_view kNullValue = "attempt to use null value";
inline constexpr std::string_view kIntegerOverflow = "integer overflow";
inline constexpr std::string_view kIndexOutOfBounds = "index out of bounds";
inline constexpr std::string_view kCastTruncatedBits = "integer cast truncated bits";
inline constexpr std::string_view kDivisionByZero = "division by zero";
inline constexpr std::string_view kRemainderByZero = "remainder division by zero or negative value";
inline constexpr std::string_view kExactDivisionRemainder = "exact division produced remainder";
inline constexpr std::string_view kFloatToIntOutOfBounds =
    "integer part of floating point value out of bounds";
inline constexpr std::string_view kShiftTooLarge = "shift amount is greater than the type size";
inline constexpr std::string_view kSentinelMismatch = "sentinel mismatch";
inline constexpr std::string_view kInvalidErrorCode = "invalid error code";
}  // namespace safety

}  // namespace ixo
