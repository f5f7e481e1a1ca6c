// How an operation turns a failed call's errno into its outcome. Each
// operation keeps its own table as data; one lookup serves them all.
#pragma once

#include <span>

#include "runtime/errors.hpp"

namespace ixo {

// A row either names the error or marks a value the call's contract rules out.
struct ErrnoRow {
  int errno_value;
  bool unreachable;
  Error error;
};

constexpr ErrnoRow named(int errno_value, Error error) { return {errno_value, false, error}; }
constexpr ErrnoRow ruled_out(int errno_value) { return {errno_value, true, Error::Unexpected}; }

// The row's error; "reached unreachable code" for a ruled-out value; for a
// value the table lacks, the unexpected-errno diagnostic and Unexpected.
Error error_from_errno(std::span<const ErrnoRow> table, int errno_value);

}  // namespace ixo
