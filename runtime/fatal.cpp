// Fatal reports. Each thread moves through the stages none, reporting and
// nested; reports of different threads come out one after the other under
// the report lock, and the last reporter aborts.
#include "runtime/fatal.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/console.hpp"
#include "runtime/trace.hpp"

namespace ixo {
namespace {

enum class Stage : std::uint8_t { None, Reporting, Nested };

thread_local Stage t_stage = Stage::None;
thread_local pid_t t_thread_id = 0;
thread_local bool t_in_errno_diagnostic = false;

pthread_mutex_t g_report_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_errno_diagnostic_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> g_threads_reporting{0};

constexpr std::string_view kUnwrapPrefix = "attempt to unwrap error: ";
constexpr std::size_t kUnwrapMessageArea = 52;
static_assert(kUnwrapPrefix.size() + kMaxErrorNameLength <= kUnwrapMessageArea);

// A fault while reporting must end the process by its signal, not re-enter
// a handler the module may have installed.
void reset_fault_signals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGSEGV, SIGILL, SIGBUS}) {
    sigaction(signal_number, &action, nullptr);
  }
}

pid_t thread_id() {
  if (t_thread_id == 0) t_thread_id = gettid();
  return t_thread_id;
}

void write_trace_or_reason() {
  auto traced = write_stack_trace();
  if (!traced) {
    (void)print(kStderr, "Unable to dump stack trace: ", error_name(traced.error()), "\n");
  }
}

[[noreturn]] void park_for_ever() {
  for (;;) pause();
}

[[noreturn]] void first_report(std::string_view message) {
  t_stage = Stage::Reporting;
  g_threads_reporting.fetch_add(1);
  pthread_mutex_lock(&g_report_lock);

  auto first_line =
      print(kStderr, "thread ", Decimal<pid_t>{thread_id()}, " panic: ", Text{message}, "\n");
  if (!first_line) abort();
  write_trace_or_reason();

  pthread_mutex_unlock(&g_report_lock);
  if (g_threads_reporting.fetch_sub(1) > 1) park_for_ever();
  abort();
}

}  // namespace

void fatal_error(std::string_view message) {
  reset_fault_signals();
  switch (t_stage) {
    case Stage::None:
      first_report(message);
    case Stage::Reporting:
      t_stage = Stage::Nested;
      (void)print(kStderr, "Panicked during a panic. Aborting.\n");
      abort();
    case Stage::Nested:
      break;
  }
  abort();
}

void fail_unwrap(Error error) {
  char area[kUnwrapMessageArea];
  const std::string_view name = error_name(error);
  std::memcpy(area, kUnwrapPrefix.data(), kUnwrapPrefix.size());
  std::memcpy(area + kUnwrapPrefix.size(), name.data(), name.size());
  fatal_error(std::string_view(area, kUnwrapPrefix.size() + name.size()));
}

Error unexpected_errno(int errno_value) {
  if (errno_value < 0 || errno_value > 0xFFFF) {
    fatal_error(safety::kCastTruncatedBits);
  }
  // A write that fails again inside the diagnostic's own output must not
  // wait on the lock this thread already holds.
  if (t_in_errno_diagnostic) return Error::Unexpected;
  t_in_errno_diagnostic = true;
  pthread_mutex_lock(&g_errno_diagnostic_lock);

  auto line = print(kStderr, "unexpected errno: ",
                    Decimal<std::uint16_t>{static_cast<std::uint16_t>(errno_value)}, "\n");
  (void)line;  // a diagnostic that cannot be written is not reported either
  write_trace_or_reason();

  pthread_mutex_unlock(&g_errno_diagnostic_lock);
  t_in_errno_diagnostic = false;
  return Error::Unexpected;
}

}  // namespace ixo
