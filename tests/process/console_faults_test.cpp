// Console output under injected write faults: every errno of the write
// table, short writes, interrupted writes, zero-byte writes, and a fatal
// report whose own descriptor fails. The interposer's log shows each write
// call as "write FD COUNT RET", so the tests see the exact calls made.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/run_host.hpp"

namespace ixo::test {
namespace {

// What console_printer writes to descriptor 1, one piece per entry.
const std::vector<std::string> kPrinterPieces = {
    "42", "\n", "-9223372036854775808", "\n", "h", "e", "l", "l", "o", "\n"};
const std::string kPrinterOut = "42\n-9223372036854775808\nhello\n";

// Two fixed clock readings 12.345678901 s apart give a known runtime line.
const std::string kFixedClock = "IXO_FAKE_CLOCK_NS=0,12345678901";
const std::vector<std::string> kRuntimePieces = {"runtime: ", "12345.679", "ms\n"};
const std::string kRuntimeLine = "runtime: 12345.679ms\n";

std::string write_call(int fd, std::size_t count, long result) {
  return "write " + std::to_string(fd) + " " + std::to_string(count) + " " + std::to_string(result);
}

// The calls that write the pieces when each call accepts at most `max`
// bytes (0: no limit): a short write is followed by one for the rest.
std::vector<std::string> calls_for(int fd, const std::vector<std::string>& pieces,
                                   std::size_t max) {
  std::vector<std::string> calls;
  for (const std::string& piece : pieces) {
    for (std::size_t remaining = piece.size(); remaining > 0;) {
      const std::size_t accepted = max == 0 ? remaining : std::min(max, remaining);
      calls.push_back(write_call(fd, remaining, static_cast<long>(accepted)));
      remaining -= accepted;
    }
  }
  return calls;
}

std::vector<std::string> writes_to(const RunResult& run, int fd) {
  return run.calls_starting("write " + std::to_string(fd) + " ");
}

RunResult run_interposed(const std::string& module, std::vector<std::string> env) {
  RunOptions options;
  options.module = module;
  options.interpose = true;
  options.env = std::move(env);
  return run_host(options);
}

RunResult run_printer(std::vector<std::string> env) {
  env.push_back(kFixedClock);
  return run_interposed("console_printer", std::move(env));
}

TEST(ConsoleFaults, EveryWriteErrnoEndsTheProcessAsItsRowSays) {
  struct Row {
    int errno_value;
    std::string message;
    bool diagnostic;  // "unexpected errno: N" and a trace come first
  };
  const Row rows[] = {
      {EPERM, "attempt to unwrap error: AccessDenied", false},
      {EIO, "attempt to unwrap error: InputOutput", false},
      {EBADF, "attempt to unwrap error: NotOpenForWriting", false},
      {EAGAIN, "attempt to unwrap error: WouldBlock", false},
      {EFBIG, "attempt to unwrap error: FileTooBig", false},
      {ENOSPC, "attempt to unwrap error: NoSpaceLeft", false},
      {EPIPE, "attempt to unwrap error: BrokenPipe", false},
      {ECONNRESET, "attempt to unwrap error: ConnectionResetByPeer", false},
      {EDQUOT, "attempt to unwrap error: DiskQuota", false},
      {EFAULT, "reached unreachable code", false},
      {EINVAL, "reached unreachable code", false},
      {EDESTADDRREQ, "reached unreachable code", false},
      {ENOMEM, "attempt to unwrap error: Unexpected", true},
      {EOPNOTSUPP, "attempt to unwrap error: Unexpected", true},
      {65535, "attempt to unwrap error: Unexpected", true},
      // The diagnostic shows errno as an unsigned 16-bit number.
      {65536, "integer cast truncated bits", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("errno " + std::to_string(row.errno_value));
    const RunResult run = run_printer(
        {"IXO_FAKE_WRITE_FD=1", "IXO_FAKE_WRITE_ERRNO=" + std::to_string(row.errno_value)});
    EXPECT_EQ(run.signal, SIGABRT);
    EXPECT_EQ(run.out, "");
    // The failing call is neither retried nor followed by the print's rest.
    EXPECT_EQ(writes_to(run, 1), std::vector<std::string>{write_call(1, 2, -1)});

    const std::string panic = panic_line(run.pid, row.message);
    if (!row.diagnostic) {
      EXPECT_TRUE(run.err.starts_with(panic)) << run.err;
      continue;
    }
    const std::string diagnostic = "unexpected errno: " + std::to_string(row.errno_value) + "\n";
    ASSERT_TRUE(run.err.starts_with(diagnostic)) << run.err;
    const std::size_t at = run.err.find("\n" + panic);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_GT(at, diagnostic.size()) << "no trace after the diagnostic: " << run.err;
    EXPECT_EQ(run.err.find("runtime: "), std::string::npos);
  }
}

TEST(ConsoleFaults, ClosedStandardOutputFailsTheFirstPrint) {
  RunOptions options;
  options.module = "console_printer";
  options.stdout_kind = Stdout::Closed;
  const RunResult run = run_host(options);
  EXPECT_EQ(run.signal, SIGABRT);
  EXPECT_TRUE(
      run.err.starts_with(panic_line(run.pid, "attempt to unwrap error: NotOpenForWriting")))
      << run.err;
}

TEST(ConsoleFaults, ShortWritesAreCompletedWithEachByteOnce) {
  struct Row {
    int fd;
    std::size_t max;
  };
  for (const Row row : {Row{1, 1}, Row{1, 3}, Row{2, 1}, Row{2, 3}}) {
    SCOPED_TRACE("fd " + std::to_string(row.fd) + " max " + std::to_string(row.max));
    const RunResult run = run_printer({"IXO_FAKE_WRITE_FD=" + std::to_string(row.fd),
                                       "IXO_FAKE_WRITE_MAX=" + std::to_string(row.max)});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kPrinterOut);
    EXPECT_EQ(run.err, kRuntimeLine);
    const auto& pieces = row.fd == 1 ? kPrinterPieces : kRuntimePieces;
    EXPECT_EQ(writes_to(run, row.fd), calls_for(row.fd, pieces, row.max));
  }
}

TEST(ConsoleFaults, InterruptedWriteIsMadeAgainWithTheSameArguments) {
  struct Row {
    int fd;
    std::size_t max;  // 0: whole pieces
    std::size_t at;   // the first interrupted call, counted from 1
    std::size_t times;
  };
  const Row rows[] = {
      {1, 0, 1, 1},  // the first piece of the first print
      {1, 0, 3, 1},  // the longest piece
      {1, 0, 5, 4},  // a raw byte of the line, several times over
      {2, 0, 2, 3},  // the runtime figure
      {1, 3, 5, 2},  // the middle of a short-written piece
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("fd " + std::to_string(row.fd) + " max " + std::to_string(row.max) + " at " +
                 std::to_string(row.at) + " times " + std::to_string(row.times));
    const RunResult run = run_printer({"IXO_FAKE_WRITE_FD=" + std::to_string(row.fd),
                                       "IXO_FAKE_WRITE_MAX=" + std::to_string(row.max),
                                       "IXO_FAKE_WRITE_ERRNO=" + std::to_string(EINTR),
                                       "IXO_FAKE_WRITE_AT=" + std::to_string(row.at),
                                       "IXO_FAKE_WRITE_TIMES=" + std::to_string(row.times)});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kPrinterOut);
    EXPECT_EQ(run.err, kRuntimeLine);

    std::vector<std::string> expected =
        calls_for(row.fd, row.fd == 1 ? kPrinterPieces : kRuntimePieces, row.max);
    // The interrupted call had the count of the one that then succeeds.
    const std::string& retried = expected[row.at - 1];
    const std::string interrupted = retried.substr(0, retried.rfind(' ')) + " -1";
    expected.insert(expected.begin() + static_cast<long>(row.at - 1), row.times, interrupted);
    EXPECT_EQ(writes_to(run, row.fd), expected);
  }
}

TEST(ConsoleFaults, WriteThatAcceptsNothingIsUnreachable) {
  struct Row {
    int fd;
    int at;
    std::string out;
    std::vector<std::string> calls;  // to that descriptor, the zero one last
  };
  const Row rows[] = {
      {1, 1, "", {write_call(1, 2, 0)}},
      {1, 3, "42\n", {write_call(1, 2, 2), write_call(1, 1, 1), write_call(1, 20, 0)}},
      {2, 1, kPrinterOut, {write_call(2, 9, 0)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("fd " + std::to_string(row.fd) + " at " + std::to_string(row.at));
    const RunResult run = run_printer({"IXO_FAKE_WRITE_FD=" + std::to_string(row.fd),
                                       "IXO_FAKE_WRITE_ZERO_AT=" + std::to_string(row.at)});
    EXPECT_EQ(run.signal, SIGABRT);
    EXPECT_EQ(run.out, row.out);
    EXPECT_TRUE(run.err.starts_with(panic_line(run.pid, "reached unreachable code"))) << run.err;
    const std::vector<std::string> calls = writes_to(run, row.fd);
    // Nothing repeats the zero-byte call; on descriptor 2 the report follows.
    if (row.fd == 1) {
      EXPECT_EQ(calls, row.calls);
    } else {
      ASSERT_GE(calls.size(), row.calls.size());
      EXPECT_EQ(std::vector<std::string>(calls.begin(),
                                         calls.begin() + static_cast<long>(row.calls.size())),
                row.calls);
      EXPECT_TRUE(calls[row.calls.size()].starts_with(write_call(2, 7, 7)));
    }
  }
}

TEST(ConsoleFaults, RuntimeLineIsThreeWritesToStandardErrorOnly) {
  const RunResult run = run_printer({});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kPrinterOut);
  EXPECT_EQ(run.err, kRuntimeLine);
  EXPECT_EQ(writes_to(run, 2), (std::vector<std::string>{write_call(2, 9, 9), write_call(2, 9, 9),
                                                         write_call(2, 3, 3)}));
  // Two calls for each printed integer, one per byte and one for the newline
  // of the line, and all of them before the runtime line.
  EXPECT_EQ(writes_to(run, 1), calls_for(1, kPrinterPieces, 0));
  const std::vector<std::string> writes = run.calls_starting("write ");
  ASSERT_EQ(writes.size(), kPrinterPieces.size() + 3);
  for (std::size_t i = 0; i < kPrinterPieces.size(); ++i) {
    EXPECT_TRUE(writes[i].starts_with("write 1 ")) << writes[i];
  }
}

TEST(ConsoleFaults, EmptyTextMakesNoWriteCall) {
  const RunResult run = run_interposed("console_panic", {});
  const std::string head = "Application crashed with message\n\n    ";
  const std::string tail = "\n\nShutting down\n";
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, head + tail);
  EXPECT_EQ(writes_to(run, 2),
            (std::vector<std::string>{write_call(2, head.size(), static_cast<long>(head.size())),
                                      write_call(2, tail.size(), static_cast<long>(tail.size()))}));
}

TEST(ConsoleFaults, ReportWhoseDescriptorFailsAbortsAtOnce) {
  // A null text for ixo_panic is fatal before anything is written, so the
  // n-th write to descriptor 2 is the n-th piece of the report's first line.
  for (int at = 1; at <= 5; ++at) {
    SCOPED_TRACE("descriptor 2 fails from write " + std::to_string(at));
    const RunResult run = run_interposed(
        "console_panic", {"CONSOLE_PANIC_TEXT=null", "IXO_FAKE_WRITE_FD=2",
                          "IXO_FAKE_WRITE_AT=" + std::to_string(at), "IXO_FAKE_WRITE_TIMES=0",
                          "IXO_FAKE_WRITE_ERRNO=" + std::to_string(EIO)});
    const std::vector<std::string> pieces = {"thread ", std::to_string(run.pid),
                                             " panic: ", "cast causes pointer to be null", "\n"};
    std::string written;
    std::vector<std::string> calls;
    for (int i = 0; i < at; ++i) {
      const std::size_t size = pieces[static_cast<std::size_t>(i)].size();
      if (i + 1 < at) written += pieces[static_cast<std::size_t>(i)];
      calls.push_back(write_call(2, size, i + 1 < at ? static_cast<long>(size) : -1));
    }
    EXPECT_EQ(run.signal, SIGABRT);
    EXPECT_EQ(run.err, written);
    EXPECT_EQ(writes_to(run, 2), calls);
  }

  // The runtime line fails, and so does the report's first piece.
  const RunResult run = run_printer({"IXO_FAKE_WRITE_FD=2", "IXO_FAKE_WRITE_TIMES=0",
                                     "IXO_FAKE_WRITE_ERRNO=" + std::to_string(EPIPE)});
  EXPECT_EQ(run.signal, SIGABRT);
  EXPECT_EQ(run.out, kPrinterOut);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(writes_to(run, 2),
            (std::vector<std::string>{write_call(2, 9, -1), write_call(2, 7, -1)}));
}

// Every write fails with an errno no table names, standard error's too: the
// diagnostic's own failing writes must not wait on the diagnostic's lock,
// which this thread already holds, so the run ends by SIGABRT, not a hang.
TEST(UnexpectedErrno, DiagnosticWhoseOwnWritesFailEndsTheRun) {
  const RunResult run = run_printer({"IXO_FAKE_WRITE_TIMES=0", "IXO_FAKE_WRITE_ERRNO=12"});
  EXPECT_EQ(run.signal, SIGABRT);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> to_stdout = writes_to(run, 1);
  EXPECT_EQ(to_stdout, (std::vector<std::string>{write_call(1, 2, -1)}));
  // "unexpected errno: " is attempted once for the stdout failure and once
  // for the failing first line of the report; neither is retried.
  std::size_t diagnostic_lines = 0;
  for (const std::string& call : writes_to(run, 2)) {
    diagnostic_lines += call == write_call(2, 18, -1);
  }
  EXPECT_EQ(diagnostic_lines, 2u);
}

}  // namespace
}  // namespace ixo::test
