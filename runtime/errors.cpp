// Error names as data: one row per enumerator, in enumerator order.
#include "runtime/errors.hpp"

#include <array>

namespace ixo {
namespace {

// Turns an Error into its name by using the enumerator's value as an index, with compile-time
// checks on the table's size and name lengths.
constexpr std::array<std::string_view, 20> kErrorNames = {
    "DiskQuota",         "FileTooBig",         "InputOutput",
    "NoSpaceLeft",       "AccessDenied",       "BrokenPipe",
    "NotOpenForWriting", "WouldBlock",         "ConnectionResetByPeer",
    "Unexpected",        "UnsupportedClock",   "OutOfMemory",
    "EndOfStream",       "StreamTooLong",      "InvalidCharacter",
    "Overflow",          "NotOpenForReading",  "IsDir",
    "SystemResources",   "ConnectionTimedOut",
};

// ConnectionTimedOut must stay the last enumerator: 19 + 1 matches the 20 rows.
static_assert(kErrorNames.size() == static_cast<std::size_t>(Error::ConnectionTimedOut) + 1);

// fail_unwrap copies a name unchecked behind a 25-byte prefix into 52 bytes, which leaves 27.
consteval bool names_fit() {
  for (std::string_view name : kErrorNames) {
    if (name.size() > kMaxErrorNameLength) return false;
  }
  return true;
}
static_assert(names_fit());

}  // namespace

std::string_view error_name(Error error) { return kErrorNames[static_cast<std::size_t>(error)]; }

}  // namespace ixo
