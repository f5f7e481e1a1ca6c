// The shared errno lookup behind every operation's table.
#include "runtime/errno_table.hpp"

#include "runtime/fatal.hpp"

namespace ixo {

Error error_from_errno(std::span<const ErrnoRow> table, int errno_value) {
  for (const ErrnoRow& row : table) {
    if (row.errno_value != errno_value) continue;
    if (row.unreachable) fatal_error(safety::kUnreachable);
    return row.error;
  }
  return unexpected_errno(errno_value);
}

}  // namespace ixo
