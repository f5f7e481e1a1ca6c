// ixo_fx_getInt through the real host: what successive calls return for the
// bytes on standard input, how much of the input they consume, and how read
// failures and a closed standard output end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_host.hpp"

namespace ixo::test {
namespace {

constexpr const char* kPrompt = "Please enter an integer\n";
const std::regex kRuntimeLine("runtime: [0-9]+\\.[0-9]{3}ms\n");

// nullopt is the error record: value 0, is_error 1.
using Result = std::optional<std::int64_t>;
constexpr Result kError = std::nullopt;

// Every fixture prints "value is_error" after each call.
std::string expected_stdout(const std::vector<Result>& results) {
  std::string out;
  for (const Result& result : results) {
    out += kPrompt;
    out += result ? std::to_string(*result) + " 0\n" : "0 1\n";
  }
  return out;
}

RunOptions calls(std::string module, std::string input, std::size_t count) {
  RunOptions options;
  options.module = std::move(module);
  options.input = std::move(input);
  options.env.push_back("IXO_CALLS=" + std::to_string(count));
  return options;
}

std::vector<std::string> stdin_reads(const RunResult& run) { return run.calls_starting("read 0 "); }

struct InputRow {
  std::string input;
  std::vector<Result> results;  // one per call, in call order
};

// A trailing "5\n" shows where the previous call stopped reading.
const std::string k40Digits(40, '1');
const InputRow kInputRows[] = {
    {"\n5\n", {kError, 5}},
    {"0\n", {0}},
    {"+7\n", {7}},
    {"-7\n", {-7}},
    {"007\n", {7}},
    {"-0\n", {0}},
    {" 7\n5\n", {kError, 5}},
    {"7 \n5\n", {kError, 5}},
    {"7\t\n", {kError}},
    {"7\r\n5\n", {kError, 5}},
    {"1_000\n", {1000}},
    {"1__0\n", {10}},
    {"_1\n1_\n+_1\n-1_\n5\n", {kError, kError, kError, kError, 5}},
    {"+\n-\n5\n", {kError, kError, 5}},
    {"+-7\n--7\n5\n", {kError, kError, 5}},
    {"0x10\n1e3\nabc\n5\n", {kError, kError, kError, 5}},
    {"9223372036854775807\n", {INT64_MAX}},
    {"+9223372036854775807\n", {INT64_MAX}},
    {"-9223372036854775808\n", {INT64_MIN}},
    {"9223372036854775808\n5\n", {kError, 5}},
    {"-9223372036854775809\n5\n", {kError, 5}},
    {std::string(37, '0') + "42\n5\n", {42, 5}},
    {std::string(37, '0') + "42", {42, kError}},
    {k40Digits + "\n5\n", {kError, kError, 5}},
    {k40Digits + "5\n", {kError, 5}},
    {k40Digits + k40Digits + "\n", {kError, kError, kError}},
    {"", {kError, kError, kError}},
    {"42", {42, kError, kError}},
    {"12\n34\n", {12, 34}},
    {"\n\n7\n", {kError, kError, 7}},
};

// The same table through gcc and clang modules that use the header, and
// through modules that read the registers with prototypes of their own.
const char* const kModules[] = {"input_calls", "clang_input_calls", "input_abi", "clang_input_abi"};

TEST(InputEffect, SuccessiveCallsReturnTheValueOfEachLine) {
  for (const char* module : kModules) {
    for (const InputRow& row : kInputRows) {
      SCOPED_TRACE(std::string(module) + " with input \"" + row.input + "\"");
      const RunResult run = run_host(calls(module, row.input, row.results.size()));
      EXPECT_EQ(run.out, expected_stdout(row.results));
      EXPECT_TRUE(std::regex_match(run.err, kRuntimeLine)) << run.err;
      EXPECT_EQ(run.exit_code, 0);
    }
  }
}

// A Rust cdylib declares the record itself; it is built only where rustc is.
TEST(InputEffect, ARustModuleReadsTheSameRecords) {
  if (access((fixture_dir("rust_input_calls") + "/libapp.so").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "no Rust toolchain, no Rust module";
  }
  for (const InputRow& row : kInputRows) {
    SCOPED_TRACE("input \"" + row.input + "\"");
    const RunResult run = run_host(calls("rust_input_calls", row.input, row.results.size()));
    EXPECT_EQ(run.out, expected_stdout(row.results));
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST(InputEffect, ReadsOneByteAtATimeAndNothingPastTheNewline) {
  struct Row {
    std::string input;
    std::size_t calls;
    std::size_t reads;
  };
  const Row rows[] = {
      {"12\n34\n", 1, 3},          // stops at the first newline
      {"12\n34\n", 2, 6},          // the second line by the second call
      {k40Digits + "5\n", 1, 40},  // a full buffer ends the call
      {k40Digits + "5\n", 2, 42},  // the tail is the next call's line
      {"42", 2, 4},                // 4, 2, end; end again
      {"", 3, 3},                  // every call meets the end afresh
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("input \"" + row.input + "\", " + std::to_string(row.calls) + " calls");
    RunOptions options = calls("input_calls", row.input, row.calls);
    options.interpose = true;
    const RunResult run = run_host(options);
    const std::vector<std::string> reads = stdin_reads(run);
    EXPECT_EQ(reads.size(), row.reads);
    for (const std::string& read : reads) EXPECT_TRUE(read.starts_with("read 0 1 ")) << read;
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST(InputEffect, APromptIsOutBeforeTheFirstRead) {
  RunOptions options = calls("input_calls", "7\n", 1);
  options.interpose = true;
  const RunResult run = run_host(options);
  std::vector<std::string> console;
  for (const std::string& call : run.calls) {
    if (call.starts_with("write 1 ") || call.starts_with("read 0 ")) console.push_back(call);
  }
  // The result line that follows is the fixture's own output.
  console.resize(3);
  const std::vector<std::string> expected = {"write 1 24 24", "read 0 1 1", "read 0 1 1"};
  EXPECT_EQ(console, expected);
}

TEST(InputEffect, AnUnusableStandardInputGivesTheErrorRecord) {
  struct Row {
    const char* name;
    Stdin kind;
  };
  const Row rows[] = {
      {"closed", Stdin::Closed},
      {"directory", Stdin::Directory},
      {"non-blocking empty pipe", Stdin::NonBlockingEmptyPipe},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunOptions options = calls("input_calls", "", 2);
    options.stdin_kind = row.kind;
    options.interpose = true;
    const RunResult run = run_host(options);
    EXPECT_EQ(run.out, expected_stdout({kError, kError}));
    EXPECT_TRUE(std::regex_match(run.err, kRuntimeLine)) << run.err;
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<std::string> expected_reads = {"read 0 1 -1", "read 0 1 -1"};
    EXPECT_EQ(stdin_reads(run), expected_reads);
  }
}

// Every row of the read's errno table, injected into the first read of two
// calls; the input holds "7\n" for the second call.
TEST(InputEffect, EachReadErrnoHasItsOutcome) {
  enum class Outcome { ErrorRecord, Unreachable, Unexpected };
  struct Row {
    int errno_value;
    Outcome outcome;
  };
  const Row rows[] = {
      {EIO, Outcome::ErrorRecord},     {EBADF, Outcome::ErrorRecord},
      {EAGAIN, Outcome::ErrorRecord},  {ENOMEM, Outcome::ErrorRecord},
      {EISDIR, Outcome::ErrorRecord},  {ECONNRESET, Outcome::ErrorRecord},
      {ENOBUFS, Outcome::ErrorRecord}, {ETIMEDOUT, Outcome::ErrorRecord},
      {EFAULT, Outcome::Unreachable},  {EINVAL, Outcome::Unreachable},
      {EPERM, Outcome::Unexpected},    {ENOSPC, Outcome::Unexpected},
      {EPIPE, Outcome::Unexpected},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("errno " + std::to_string(row.errno_value));
    RunOptions options = calls("input_calls", "7\n", 2);
    options.interpose = true;
    options.env.push_back("IXO_FAKE_READ_ERRNO=" + std::to_string(row.errno_value));
    const RunResult run = run_host(options);
    switch (row.outcome) {
      case Outcome::ErrorRecord:
        EXPECT_EQ(run.out, expected_stdout({kError, 7}));
        EXPECT_TRUE(std::regex_match(run.err, kRuntimeLine)) << run.err;
        EXPECT_EQ(run.exit_code, 0);
        break;
      case Outcome::Unreachable:
        EXPECT_EQ(run.out, kPrompt);
        EXPECT_TRUE(run.err.starts_with(panic_line(run.pid, "reached unreachable code")))
            << run.err;
        EXPECT_EQ(run.signal, SIGABRT);
        EXPECT_EQ(stdin_reads(run).size(), 1u);
        break;
      case Outcome::Unexpected: {
        const std::string diagnostic =
            "unexpected errno: " + std::to_string(row.errno_value) + "\n";
        EXPECT_EQ(run.out, expected_stdout({kError, 7}));
        // The diagnostic, a stack trace, and the runtime line of a run that went on.
        EXPECT_TRUE(run.err.starts_with(diagnostic)) << run.err;
        const std::size_t last_line = run.err.rfind('\n', run.err.size() - 2) + 1;
        EXPECT_GT(last_line, diagnostic.size()) << run.err;
        EXPECT_TRUE(std::regex_match(run.err.substr(last_line), kRuntimeLine)) << run.err;
        EXPECT_EQ(run.exit_code, 0);
        break;
      }
    }
  }
}

TEST(InputEffect, InterruptedReadsAreRetried) {
  RunOptions options = calls("input_calls", "-123\n", 1);
  options.interpose = true;
  // The read of the second byte is interrupted three times.
  options.env.insert(options.env.end(),
                     {"IXO_FAKE_READ_ERRNO=4", "IXO_FAKE_READ_AT=2", "IXO_FAKE_READ_TIMES=3"});
  const RunResult run = run_host(options);
  EXPECT_EQ(run.out, expected_stdout({-123}));
  EXPECT_TRUE(std::regex_match(run.err, kRuntimeLine)) << run.err;
  const std::vector<std::string> expected_reads = {"read 0 1 1",  "read 0 1 -1", "read 0 1 -1",
                                                   "read 0 1 -1", "read 0 1 1",  "read 0 1 1",
                                                   "read 0 1 1",  "read 0 1 1"};
  EXPECT_EQ(stdin_reads(run), expected_reads);
}

TEST(InputEffect, AClosedStandardOutputIsFatalBeforeAnyRead) {
  RunOptions options = calls("input_calls", "7\n", 1);
  options.stdout_kind = Stdout::Closed;
  options.interpose = true;
  const RunResult run = run_host(options);
  EXPECT_EQ(run.signal, SIGABRT);
  EXPECT_TRUE(
      run.err.starts_with(panic_line(run.pid, "attempt to unwrap error: NotOpenForWriting")))
      << run.err;
  EXPECT_EQ(run.err.find("runtime: "), std::string::npos);
  EXPECT_TRUE(stdin_reads(run).empty());
}

}  // namespace
}  // namespace ixo::test
