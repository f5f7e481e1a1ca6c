// Process entry: size and build the module's main closure, run its effect
// between two clock reads, print the runtime on standard error, and, when
// asked for, the window's own counts after it.
#include <unistd.h>

#include <cstdint>

#include "host/clock.hpp"
#include "host/pages.hpp"
#include "host/window_counters.hpp"
#include "host/window_edges.hpp"
#include "ixo/host.h"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"
#include "runtime/format.hpp"

namespace ixo {
namespace {

// The flags byte the module receives: 0, in read-only storage.
constexpr std::uint8_t kFlags = 0;

// Handed to a module whose result has no bytes: page-aligned, non-null and
// never mapped, so a stray write there faults at once. An address, not a
// pointer constant, so no initialiser runs before main.
constexpr std::uintptr_t kNoResultAddress = kPageSize;

std::uint64_t checked_size(std::int64_t size) {
  if (size < 0) fatal_error(safety::kNegativeToUnsigned);
  return static_cast<std::uint64_t>(size);
}

// Pages the console services touch and nothing before the window does: the
// host's read-only data (the digit pairs of a printed integer, and the
// literal texts beside them, which the kernel copies when output goes to a
// file) and the C library's code of write and read, which the loader maps
// without touching. Each first touch inside the window is a page fault of
// about 7 µs, more than the call itself. Formatting one number, written
// nowhere, and reading one byte of each function's code take those faults
// before the clock starts (the kernel maps the pages around each with it),
// with no system call.
void fault_in_service_pages() {
  char area[kDecimalArea];
  const std::string_view digits = format_decimal(area, std::uint64_t{42});
  __asm__ volatile("" : : "r"(digits.data()) : "memory");
  for (const void* code :
       {reinterpret_cast<const void*>(&write), reinterpret_cast<const void*>(&read)}) {
    (void)*static_cast<const volatile unsigned char*>(code);
  }
}

void call_the_closure(void* closure_data_pointer) {
  const std::uint64_t size = checked_size(ixo__mainForHost_1__Fx_result_size());
  const PageBuffer raw_output = unwrap(allocate_pages(size));
  void* output =
      raw_output.length > 0 ? raw_output.start : reinterpret_cast<void*>(kNoResultAddress);
  ixo__mainForHost_1__Fx_caller(&kFlags, closure_data_pointer, output);
  release_pages(raw_output);
}

}  // namespace
}  // namespace ixo

int main() {
  using namespace ixo;
  const std::uint64_t size = checked_size(ixo__mainForHost_size());
  void* raw_output = ixo_alloc(size, 8);
  if (raw_output == nullptr) fatal_error(safety::kNullValue);
  fault_in_service_pages();
  WindowCounters counters = open_window_counters();

  enter_window(counters);
  const timespec ts1 = unwrap(read_clock());
  ixo__mainForHost_1_exposed_generic(raw_output);
  call_the_closure(raw_output);
  const timespec ts2 = unwrap(read_clock());
  leave_window(counters);

  const double delta = to_seconds(ts2) - to_seconds(ts1);
  unwrap(print(kStderr, "runtime: ", Fixed{1000.0 * delta, 3}, "ms\n"));
  report_window_counters(counters);
  ixo_dealloc(raw_output, 8);
  return 0;
}
