// First cut of the stack trace: one line per frame with libbacktrace.
#include "runtime/trace.hpp"

#include <backtrace.h>

#include <cstdint>

#include "runtime/console.hpp"

namespace ixo {
namespace {

struct TraceState {
  std::expected<void, Error> result;
  int frame;
};

void ignore_error(void*, const char*, int) {}

int on_frame(void* data, std::uintptr_t pc, const char* filename, int lineno,
             const char* function) {
  auto* state = static_cast<TraceState*>(data);
  state->result = print(kStderr, "#", Decimal<int>{state->frame++}, " 0x",
                        Decimal<std::uint64_t>{pc}, " ",
                        CString{function ? function : "??"}, " ",
                        CString{filename ? filename : "??"}, ":",
                        Decimal<int>{lineno}, "\n");
  return state->result ? 0 : 1;
}

}  // namespace

std::expected<void, Error> write_stack_trace() {
  static backtrace_state* state = nullptr;
  if (state == nullptr) state = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
  TraceState trace{{}, 0};
  backtrace_full(state, 1, on_frame, ignore_error, &trace);
  return trace.result;
}

}  // namespace ixo
