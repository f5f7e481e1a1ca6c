// Stack traces for fatal reports and the unexpected-errno diagnostic.
#pragma once

#include <expected>

#include "runtime/errors.hpp"

namespace ixo {

// Writes the current thread's stack to standard error, one frame a line,
// most recent first. It starts at the frame that raised the error, below
// the reporting functions (fatal_error, fail_unwrap, unwrap,
// unexpected_errno and the errno lookup), or at the caller when none of
// them is on the stack. Needs no heap; the first failed write ends it.
std::expected<void, Error> write_stack_trace();

}  // namespace ixo
