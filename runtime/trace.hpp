// Stack traces for fatal reports and the unexpected-errno diagnostic.
#pragma once

#include <expected>

#include "runtime/errors.hpp"

namespace ixo {

// Writes the current thread's stack to standard error, one frame a line,
// starting at the caller of the reporting function that asks for it.
std::expected<void, Error> write_stack_trace();

}  // namespace ixo
