// The one way the host gives up: a report on standard error, then abort.
#pragma once

#include <expected>
#include <string_view>
#include <type_traits>

#include "runtime/errors.hpp"

namespace ixo {

// Writes "thread <tid> panic: <message>" and a stack trace, then aborts.
[[noreturn]] void fatal_error(std::string_view message);

// fatal_error with "attempt to unwrap error: " and the error's name.
[[noreturn]] void fail_unwrap(Error error);

// The value of a result the caller cannot do without; its error is fatal.
template <typename T>
T unwrap(std::expected<T, Error> result) {
  if (!result) fail_unwrap(result.error());
  if constexpr (!std::is_void_v<T>) return *result;
}

// Writes "unexpected errno: <n>" and a stack trace; returns Unexpected for
// the failing operation to pass on. Never ends the process itself.
Error unexpected_errno(int errno_value);

}  // namespace ixo
