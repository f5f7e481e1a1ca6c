// ixo_fx_putLine and ixo_fx_putInt through the real host: the exact bytes on
// standard output, one write per byte of a line, two per integer, and how a
// failed write or a refused string ends the run. Every case runs with the
// fixture built by gcc and the same source built by clang.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_host.hpp"

namespace {

using ixo::test::panic_line;
using ixo::test::RunOptions;
using ixo::test::RunResult;
using ixo::test::Stdout;

// Drives the host through run_host once per case and module, then judges the run by what it leaves
// behind: exit code or signal, captured output and the logged write calls. Two tables feed two
// parameterized tests, one for runs that finish and one for runs that abort; the remaining tests
// cover signals and the order of output. A test gets its options from print_case, changes them
// where the case needs it, and reduces the log with stdout_writes before comparing.
const char* const kModules[] = {"print_cases", "clang_print_cases"};

// The time differs from run to run, so only its shape is checked, for example "runtime:
// 0.042ms\n". Used with regex_match, it also rejects anything before or after that one line.
const std::regex kRuntimeLine("runtime: [0-9]+\\.[0-9]{3}ms\n");

// The case travels to the module in PRINT_CASE. An empty integer leaves PRINT_INT out of the
// options altogether. Interposing is on for every case because the tests also examine the logged
// write calls.
RunOptions print_case(const std::string& module, const std::string& name,
                      const std::string& integer = "") {
  RunOptions options;
  options.module = module;
  options.interpose = true;
  options.env = {"PRINT_CASE=" + name};
  if (!integer.empty()) options.env.push_back("PRINT_INT=" + integer);
  return options;
}

// Letters cycle after 'z', so alphabet(28) ends in "zab". A lost or repeated byte therefore shifts
// the text that follows and shows up in the comparison.
std::string alphabet(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// The write calls on standard output as "COUNT RET" each.
std::vector<std::string> stdout_writes(const RunResult& result) {
  std::vector<std::string> writes;
  // The space after the 1 keeps descriptors such as 10 from matching. A logged "write 1 24 24"
  // becomes "24 24".
  for (const std::string& call : result.calls_starting("write 1 ")) {
    writes.push_back(call.substr(std::string("write 1 ").size()));
  }
  return writes;
}

// Makes bytes printable for failure messages: "a\n" becomes a\x0a. The backslash is escaped too,
// so text that merely looks like an escape can't be mistaken for the byte itself.
std::string shown(const std::string& bytes) {
  std::string text;
  // The unsigned type matters: a negative char would be widened before formatting, and 0xff would
  // no longer come out as \xff.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      // An escape takes four characters and the terminator, so eight bytes are enough.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      text += escape;
    }
  }
  return text;
}

// Selects which pattern of write calls the test expects for a row.
enum class Effect { Line, Int };

struct PrintCase {
  const char* name;
  std::string integer;
  // Includes the final newline; the expected number and size of the writes are computed from this
  // length.
  std::string out;
  Effect effect;
};

// The 23- and 24-letter rows differ by a single byte, and the integer rows reach both ends of the
// signed 64-bit range. The text with a NUL is built with an explicit length of 5, since a plain C
// string would stop after "a".
const PrintCase kPrintCases[] = {
    {"small", "", "hello\n", Effect::Line},
    {"small23", "", "abcdefghijklmnopqrstuvw\n", Effect::Line},
    {"empty_small", "", "\n", Effect::Line},
    {"empty_large", "", "\n", Effect::Line},
    {"large24", "", "abcdefghijklmnopqrstuvwx\n", Effect::Line},
    {"large1000", "", alphabet(1000) + "\n", Effect::Line},
    {"newline_inside", "", "ab\ncd\n", Effect::Line},
    {"nul_inside", "", std::string("a\0b\xff\n", 5), Effect::Line},
    {"newline_at_end", "", "line\n\n", Effect::Line},
    {"int", "0", "0\n", Effect::Int},
    {"int", "-1", "-1\n", Effect::Int},
    {"int", "42", "42\n", Effect::Int},
    {"int", "-9223372036854775808", "-9223372036854775808\n", Effect::Int},
    {"int", "9223372036854775807", "9223372036854775807\n", Effect::Int},
};

class PrintBytes : public testing::TestWithParam<PrintCase> {};

// A line is one one-byte write per byte and one for "\n"; an integer is its
// digits in one write and "\n" in a second.
TEST_P(PrintBytes, WritesExactBytesInExpectedCalls) {
  const PrintCase& row = GetParam();
  std::vector<std::string> expected_writes;
  if (row.effect == Effect::Line) {
    // "hello\n" has six bytes, so six entries of "1 1" are expected.
    expected_writes.assign(row.out.size(), "1 1");
  } else {
    // The newline is left out of the first write: "-1\n" has size 3, which gives "2 2" and then "1
    // 1".
    const std::string digits = std::to_string(row.out.size() - 1);
    expected_writes = {digits + " " + digits, "1 1"};
  }

  for (const char* module : kModules) {
    SCOPED_TRACE(module);
    const RunResult result = run_host(print_case(module, row.name, row.integer));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(shown(result.out), shown(row.out));
    // The whole of standard error must be the runtime line, so a stray diagnostic fails the case
    // as well.
    EXPECT_TRUE(std::regex_match(result.err, kRuntimeLine)) << result.err;
    EXPECT_EQ(stdout_writes(result), expected_writes);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintBytes, testing::ValuesIn(kPrintCases),
                         [](const testing::TestParamInfo<PrintCase>& info) {
                           // Test names must be unique and can't contain '-'. The rows named "int"
                           // are told apart by their value, so -1 becomes "int_minus1".
                           std::string name = info.param.name;
                           for (char c : info.param.integer) {
                             name += c == '-' ? std::string("_minus") : std::string(1, c);
                           }
                           return name;
                         });

struct FatalCase {
  // Names the test. It is separate from the case name because several rows run the same case with
  // different faults.
  const char* label;
  const char* name;
  std::string integer;
  Stdout stdout_kind;
  std::vector<std::string> faults;  // interposer rules for descriptor 1
  std::string out;                  // what stays written
  std::string message;
  std::size_t stdout_write_calls;  // the last of them failed, when any
};

// In the "sequence" rows the writes count through the output: 1 to 5 are "hello", 6 its newline, 7
// the digits "42", 8 their newline, and 9 the first byte of the next line. A fault at write 3 thus
// leaves "he" and three logged calls, the failed one included.
const FatalCase kFatalCases[] = {
    {"null_large", "null_large", "", Stdout::Pipe, {}, "", "cast causes pointer to be null", 0},
    {"null_large_len",
     "null_large_len",
     "",
     Stdout::Pipe,
     {},
     "",
     "cast causes pointer to be null",
     0},
    {"length_byte_24", "length_byte_24", "", Stdout::Pipe, {}, "", "index out of bounds", 0},
    {"line_closed",
     "small",
     "",
     Stdout::Closed,
     {},
     "",
     "attempt to unwrap error: NotOpenForWriting",
     1},
    {"int_closed",
     "int",
     "7",
     Stdout::Closed,
     {},
     "",
     "attempt to unwrap error: NotOpenForWriting",
     1},
    {"line_broken_pipe",
     "small",
     "",
     Stdout::BrokenPipe,
     {},
     "",
     "attempt to unwrap error: BrokenPipe",
     1},
    {"int_broken_pipe",
     "int",
     "7",
     Stdout::BrokenPipe,
     {},
     "",
     "attempt to unwrap error: BrokenPipe",
     1},
    {"eio_third_byte",
     "sequence",
     "",
     Stdout::Pipe,
     {"IXO_FAKE_WRITE_ERRNO=5", "IXO_FAKE_WRITE_AT=3"},
     "he",
     "attempt to unwrap error: InputOutput",
     3},
    {"eio_line_newline",
     "sequence",
     "",
     Stdout::Pipe,
     {"IXO_FAKE_WRITE_ERRNO=5", "IXO_FAKE_WRITE_AT=6"},
     "hello",
     "attempt to unwrap error: InputOutput",
     6},
    {"eio_int_digits",
     "sequence",
     "",
     Stdout::Pipe,
     {"IXO_FAKE_WRITE_ERRNO=5", "IXO_FAKE_WRITE_AT=7"},
     "hello\n",
     "attempt to unwrap error: InputOutput",
     7},
    {"eio_int_newline",
     "sequence",
     "",
     Stdout::Pipe,
     {"IXO_FAKE_WRITE_ERRNO=5", "IXO_FAKE_WRITE_AT=8"},
     "hello\n42",
     "attempt to unwrap error: InputOutput",
     8},
    {"enospc_large_first_byte",
     "sequence",
     "",
     Stdout::Pipe,
     {"IXO_FAKE_WRITE_ERRNO=28", "IXO_FAKE_WRITE_AT=9"},
     "hello\n42\n",
     "attempt to unwrap error: NoSpaceLeft",
     9},
};

class PrintFatal : public testing::TestWithParam<FatalCase> {};

// The report's first line names the cause, what was written before stays
// written, nothing follows on standard output and the run never reaches
// its runtime line.
TEST_P(PrintFatal, AbortsKeepingEarlierOutput) {
  const FatalCase& row = GetParam();
  for (const char* module : kModules) {
    SCOPED_TRACE(module);
    RunOptions options = print_case(module, row.name, row.integer);
    options.stdout_kind = row.stdout_kind;
    // With the default action SIGPIPE would kill the host inside the write, and the BrokenPipe
    // report would never appear.
    options.ignore_sigpipe = true;
    // Limits the faults to standard output, so the report on standard error can still be written.
    options.env.push_back("IXO_FAKE_WRITE_FD=1");
    options.env.insert(options.env.end(), row.faults.begin(), row.faults.end());
    const RunResult result = run_host(options);

    EXPECT_EQ(result.signal, SIGABRT) << result.err;
    // The line depends on the process id, so it can only be built after the run.
    const std::string first_line = panic_line(result.pid, row.message);
    EXPECT_EQ(result.err.substr(0, first_line.size()), first_line) << result.err;
    EXPECT_EQ(result.err.find("runtime: "), std::string::npos) << result.err;
    EXPECT_EQ(shown(result.out), shown(row.out));
    const std::vector<std::string> writes = stdout_writes(result);
    // The exact count also shows that no write is tried again after the failure.
    ASSERT_EQ(writes.size(), row.stdout_write_calls);
    if (!writes.empty()) {
      EXPECT_TRUE(writes.back().ends_with(" -1")) << writes.back();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintFatal, testing::ValuesIn(kFatalCases),
                         [](const testing::TestParamInfo<FatalCase>& info) {
                           return std::string(info.param.label);
                         });

// The counterpart of the broken pipe rows above: the signal ends the process during the write, so
// neither a report nor a runtime line is written.
TEST(PrintSignals, BrokenPipeWithDefaultSigpipeKillsSilently) {
  for (const char* module : kModules) {
    SCOPED_TRACE(module);
    RunOptions options = print_case(module, "small");
    options.stdout_kind = Stdout::BrokenPipe;
    options.ignore_sigpipe = false;
    const RunResult result = run_host(options);
    EXPECT_EQ(result.signal, SIGPIPE);
    EXPECT_EQ(result.err, "");
  }
}

// Each byte is read when it is written, not gathered first: the bytes before
// an inaccessible page are out before the fault ends the run.
TEST(PrintSignals, ReadsEachByteAsItIsWritten) {
  for (const char* module : kModules) {
    SCOPED_TRACE(module);
    const RunResult result = run_host(print_case(module, "guard_page"));
    EXPECT_EQ(result.signal, SIGSEGV) << result.err;
    EXPECT_EQ(result.out, "abcd");
    // Four calls for four bytes: the fault comes on reading the fifth byte, before a write for it
    // is made.
    EXPECT_EQ(stdout_writes(result).size(), 4u);
  }
}

// Separate pipes would not show which stream was written first; merging them makes the order
// visible in the bytes.
TEST(PrintOrder, OutputPrecedesRuntimeLineOnOneSharedPipe) {
  for (const char* module : kModules) {
    SCOPED_TRACE(module);
    RunOptions options = print_case(module, "sequence");
    options.merge_output = true;
    const RunResult result = run_host(options);
    EXPECT_EQ(result.exit_code, 0);
    const std::string lines = "hello\n42\nthe quick brown fox jumps over\n";
    // Must stop the test on failure, because the substr below throws when the output is shorter
    // than the expected lines.
    ASSERT_TRUE(result.out.starts_with(lines)) << shown(result.out);
    EXPECT_TRUE(std::regex_match(result.out.substr(lines.size()), kRuntimeLine))
        << shown(result.out);
  }
}

}  // namespace
