// Fatal reports and the unexpected-errno diagnostic, run in this process or
// in a forked child whose standard error is a pipe: the exact first line,
// the unwrap message of every error name, the SIGABRT, the trace starting
// at the caller, and a diagnostic that returns instead of ending anything.
#include "runtime/fatal.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <tuple>

#include "runtime/errors.hpp"
#include "tests/support/child_stderr.hpp"

namespace ixo {
namespace {

using test::read_all;
using test::run_in_child;
using Ended = test::ChildEnd;

std::string panic_line(pid_t pid, std::string_view message) {
  return "thread " + std::to_string(pid) + " panic: " + std::string(message) + "\n";
}

std::string line_at(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (; index > 0; --index) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// The lines of frame #number, its inlined calls included.
std::string frame(const std::string& trace, int number) {
  // Appended, not "#" + std::to_string(...): GCC 12 at -O3 warns falsely
  // (-Wrestrict) inside libstdc++'s operator+ of a literal and a temporary.
  std::string mark = "#";
  mark += std::to_string(number);
  mark += ' ';
  const std::size_t start = trace.starts_with(mark) ? 0 : trace.find("\n" + mark);
  if (start == std::string::npos) return "";
  return trace.substr(start, trace.find("\n#", start + 1) - start);
}

void expect_aborted(const Ended& ended) {
  EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGABRT)
      << "status " << ended.status;
}

// No frame of the reporting code itself, and no start-up code, is listed.
void expect_trace_starts_here(const std::string& trace) {
  EXPECT_TRUE(trace.starts_with("stack trace (most recent call first):\n#0 ")) << trace;
  EXPECT_NE(frame(trace, 0).find("fatal_test.cpp:"), std::string::npos) << trace;
  for (const char* hidden : {"runtime/fatal", "runtime/trace", "errno_table", "backtrace",
                             "__libc_start", " _start", "0xffffffffffffffff"}) {
    EXPECT_EQ(trace.find(hidden), std::string::npos) << hidden << " in\n" << trace;
  }
}

struct FirstLineCase {
  const char* name;
  void (*raise)();
  std::string_view message;
};

TEST(FatalError, WritesTheFirstLineAndATraceThenAborts) {
  const FirstLineCase cases[] = {
      {"empty message", [] { fatal_error(""); }, ""},
      {"safety check", [] { fatal_error(safety::kIncorrectAlignment); }, "incorrect alignment"},
      {"fail_unwrap", [] { fail_unwrap(Error::BrokenPipe); },
       "attempt to unwrap error: BrokenPipe"},
      {"unwrap", [] { unwrap(std::expected<int, Error>(std::unexpected(Error::OutOfMemory))); },
       "attempt to unwrap error: OutOfMemory"},
      // Not the lambda's last act, or the call becomes a jump and the frame
      // the trace must start at is gone.
      {"errno above 16 bits", [] { _exit(static_cast<int>(unexpected_errno(0x10000))); },
       "integer cast truncated bits"},
  };
  for (const FirstLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended ended = run_in_child(c.raise);
    expect_aborted(ended);
    const std::string first = panic_line(ended.pid, c.message);
    ASSERT_TRUE(ended.err.starts_with(first)) << ended.err;
    expect_trace_starts_here(ended.err.substr(first.size()));
  }
}

TEST(FailUnwrap, FitsEveryErrorNameInTheMessage) {
  for (int value = 0; value <= static_cast<int>(Error::ConnectionTimedOut); ++value) {
    const Error error = static_cast<Error>(value);
    SCOPED_TRACE(std::string(error_name(error)));
    const Ended ended = run_in_child([error] { fail_unwrap(error); });
    expect_aborted(ended);
    EXPECT_EQ(line_at(ended.err, 0) + "\n",
              panic_line(ended.pid, "attempt to unwrap error: " + std::string(error_name(error))));
  }
}

TEST(FatalError, GivesUpAtOnceWhenTheFirstLineCannotBeWritten) {
  const Ended ended = run_in_child([] {
    close(2);
    fatal_error("unseen");
  });
  expect_aborted(ended);
  EXPECT_EQ(ended.err, "");
}

void module_handler(int, siginfo_t*, void*) {}

// At abort, after the report, each fault signal's action as one letter:
// D for the default action with no flags, H for anything else.
void report_fault_actions(int) {
  for (int signal_number : {SIGSEGV, SIGILL, SIGBUS}) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    const bool is_default = current.sa_handler == SIG_DFL && (current.sa_flags & SA_SIGINFO) == 0;
    (void)!write(2, is_default ? "D" : "H", 1);
  }
}

TEST(FatalError, PutsTheFaultSignalsBackToTheirDefaultAction) {
  const Ended ended = run_in_child([] {
    struct sigaction handler {};
    handler.sa_sigaction = module_handler;
    handler.sa_flags = SA_SIGINFO | SA_NODEFER;
    for (int signal_number : {SIGSEGV, SIGILL, SIGBUS}) sigaction(signal_number, &handler, nullptr);
    signal(SIGABRT, report_fault_actions);
    fatal_error("fault handlers");
  });
  expect_aborted(ended);
  EXPECT_TRUE(ended.err.starts_with(panic_line(ended.pid, "fault handlers"))) << ended.err;
  EXPECT_TRUE(ended.err.ends_with("\nDDD")) << ended.err;
}

// Two threads raise at once: both reports come out whole, one after the
// other, and the process ends by SIGABRT only after the second.
pthread_barrier_t g_both_ready;

[[noreturn, gnu::noinline]] void raise_in_first_thread() { fatal_error("first thread"); }
[[noreturn, gnu::noinline]] void raise_in_second_thread() { fatal_error("second thread"); }

void* run_first_thread(void*) {
  pthread_barrier_wait(&g_both_ready);
  raise_in_first_thread();
}

void* run_second_thread(void*) {
  pthread_barrier_wait(&g_both_ready);
  raise_in_second_thread();
}

// The report whose first line carries the message: its lines up to the next
// report's first line.
std::string report_of(const std::string& err, const std::string& message) {
  const std::size_t start = err.find(" panic: " + message + "\n");
  if (start == std::string::npos) return "";
  const std::size_t next = err.find("\nthread ", start);
  return err.substr(start, next == std::string::npos ? std::string::npos : next + 1 - start);
}

TEST(FatalError, ReportsOfTwoThreadsComeOutWholeAndTheLastAborts) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE(attempt);
    const Ended ended = run_in_child([] {
      pthread_barrier_init(&g_both_ready, nullptr, 2);
      pthread_t first, second;
      pthread_create(&first, nullptr, run_first_thread, nullptr);
      pthread_create(&second, nullptr, run_second_thread, nullptr);
      pthread_join(first, nullptr);
    });
    expect_aborted(ended);
    const std::string first = report_of(ended.err, "first thread");
    const std::string second = report_of(ended.err, "second thread");
    ASSERT_NE(first, "") << ended.err;
    ASSERT_NE(second, "") << ended.err;
    for (const auto& [report, own, other] :
         {std::tuple{first, "raise_in_first_thread", "raise_in_second_thread"},
          std::tuple{second, "raise_in_second_thread", "raise_in_first_thread"}}) {
      EXPECT_NE(report.find("\nstack trace (most recent call first):\n#0 "), std::string::npos)
          << ended.err;
      EXPECT_NE(report.find(own), std::string::npos) << ended.err;
      // Whole: down to the thread's outermost frame, the C library's clone.
      const std::string last_line = report.substr(report.rfind('\n', report.size() - 2) + 1);
      EXPECT_NE(last_line.find(" clone"), std::string::npos) << ended.err;
      EXPECT_EQ(report.find(other), std::string::npos) << ended.err;
      EXPECT_EQ(report.find("unexpected errno"), std::string::npos) << ended.err;
    }
    // Nothing but the two reports.
    EXPECT_TRUE(ended.err.starts_with("thread ")) << ended.err;
    EXPECT_EQ(ended.err.find("\nthread ", ended.err.find("\nthread ") + 1), std::string::npos)
        << ended.err;
  }
}

// Standard error goes to a file for the call, so this process sees the bytes.
template <typename Body>
std::string capture_stderr(Body body) {
  FILE* file = tmpfile();
  const int saved = dup(2);
  dup2(fileno(file), 2);
  body();
  dup2(saved, 2);
  close(saved);
  rewind(file);
  std::string bytes = read_all(fileno(file));
  fclose(file);
  return bytes;
}

TEST(UnexpectedErrno, WritesTheLineAndATraceAndReturnsUnexpected) {
  for (int value : {12, 0xFFFF}) {
    SCOPED_TRACE(value);
    Error returned = Error::DiskQuota;
    const std::string err = capture_stderr([&] { returned = unexpected_errno(value); });
    EXPECT_EQ(returned, Error::Unexpected);
    const std::string line = "unexpected errno: " + std::to_string(value) + "\n";
    ASSERT_TRUE(err.starts_with(line)) << err;
    expect_trace_starts_here(err.substr(line.size()));
    EXPECT_NE(frame(err, 0).find("UnexpectedErrno_WritesTheLineAndATraceAndReturnsUnexpected"),
              std::string::npos)
        << err;
  }
}

}  // namespace
}  // namespace ixo
