// The run sequence of the host: the module's entries in order, the closure
// buffer, the result buffer's pages, the two clock reads and the runtime
// line, and every way those steps can fail.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_host.hpp"

namespace ixo::test {
namespace {

// The interposer is on by default because most tests here read run.calls or set an IXO_FAKE_
// variable. Tests that judge only the exit, the output or a real failure pass false.
RunResult run_probe(std::vector<std::string> env, bool interpose = true) {
  RunOptions options;
  options.module = "core_probe";
  options.interpose = interpose;
  options.env = std::move(env);
  return run_host(options);
}

// A line without a space comes back whole, since find then gives npos: "size" stays "size", and
// "caller 0 ..." gives "caller".
std::string first_word(const std::string& line) { return line.substr(0, line.find(' ')); }

// The calls of the interposer log whose first word is one of these names.
std::vector<std::string> calls_named(const RunResult& run, const std::vector<std::string>& names) {
  std::vector<std::string> picked;
  // The outer loop walks the log, so the picked calls keep their order in the run, whatever the
  // order of the names. A name listed twice would pick its calls twice.
  for (const std::string& call : run.calls) {
    const std::string word = first_word(call);
    for (const std::string& name : names) {
      if (word == name) picked.push_back(call);
    }
  }
  return picked;
}

// The calls that start with the prefix and come before the first write to
// standard error.
std::vector<std::string> calls_before_report(const RunResult& run, const std::string& prefix) {
  std::vector<std::string> picked;
  for (const std::string& call : run.calls) {
    if (call.starts_with("write 2 ")) break;
    if (call.starts_with(prefix)) picked.push_back(call);
  }
  return picked;
}

// Splits at single spaces: "write 2 7 -1" gives four words, with the descriptor at index 1. Two
// spaces in a row would give an empty word; a space at the end adds none.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    // Without this, start = end + 1 would wrap from npos to 0 and the loop would never end.
    if (end == std::string::npos) end = line.size();
    result.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// Base 0 reads "0x1000" as hexadecimal and "4096" as decimal. Text with no number in it, such as
// "" or "(nil)", makes std::stoull throw, which fails the test.
std::uint64_t parse_address(const std::string& text) { return std::stoull(text, nullptr, 0); }

// Matches the fixture's "build PTR", "caller FLAGS CLOSURE OUTPUT", "free PTR".
struct ProbeLog {
  std::vector<std::string> lines;
  // Cuts the module's standard output into lines without their newlines. A last line with no
  // newline is kept too, so the log of a run that was aborted can still be read.
  explicit ProbeLog(const std::string& out) {
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      lines.push_back(out.substr(start, end - start));
      start = end + 1;
    }
  }
  // Drops the arguments, whose addresses differ from run to run, so that a test can compare the
  // exact sequence of entries. A repeated entry shows up here, while line() finds only its first
  // call.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const std::string& line : lines) names.push_back(first_word(line));
    return names;
  }
  std::vector<std::string> line(const std::string& name) const {
    for (const std::string& entry : lines) {
      if (first_word(entry) == name) return words(entry);
    }
    return {};
  }
  // One word of the first line of that entry, or "" when there is none.
  std::string field(const std::string& name, std::size_t index) const {
    // Index 0 is the entry's own name, so arguments start at 1: for "caller FLAGS CLOSURE OUTPUT",
    // index 3 is the output pointer. Two absent fields compare equal as "", so an equality test
    // needs a separate check that the line exists.
    const std::vector<std::string> found = line(name);
    return index < found.size() ? found[index] : "";
  }
};

// The panic line must be the very first text on standard error, so an unexpected-errno diagnostic
// before it fails the check. The missing "runtime: " shows that the run ended before its runtime
// line.
void expect_fatal(const RunResult& run, const std::string& message) {
  EXPECT_EQ(run.signal, SIGABRT);
  EXPECT_TRUE(run.err.starts_with(panic_line(run.pid, message))) << run.err;
  EXPECT_EQ(run.err.find("runtime: "), std::string::npos) << run.err;
}

// The unexpected-errno line and its trace come first, then the report.
void expect_unexpected_then_fatal(const RunResult& run, int errno_value,
                                  const std::string& message) {
  EXPECT_EQ(run.signal, SIGABRT);
  const std::string diagnostic = "unexpected errno: " + std::to_string(errno_value) + "\n";
  EXPECT_TRUE(run.err.starts_with(diagnostic)) << run.err;
  const std::size_t report = run.err.find(panic_line(run.pid, message));
  // This check is needed beside the next one: npos is the largest size_t, so a missing report
  // would pass the comparison with the diagnostic's length. A report right behind the diagnostic,
  // with no trace between, starts at exactly that length and fails.
  EXPECT_NE(report, std::string::npos) << run.err;
  EXPECT_GT(report, diagnostic.size()) << "no trace after the diagnostic:\n" << run.err;
  EXPECT_EQ(run.err.find("runtime: "), std::string::npos) << run.err;
}

// The sign is optional because a second clock reading below the first gives a negative time. Tests
// use regex_match, which must cover the whole text, so any further output on standard error fails
// them.
const std::regex kRuntimeLine("runtime: -?[0-9]+\\.[0-9]{3}ms\n");

TEST(RunSequence, CallsEachEntryOnceInOrderWithOneClosureBuffer) {
  const RunResult run = run_probe({"CORE_LOG=1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const ProbeLog log(run.out);
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"size", "build", "result_size", "caller", "free"}))
      << run.out;
  const std::vector<std::string> caller = log.line("caller");
  // Stops the test before caller[1] and caller[2] are read from a line that is too short.
  ASSERT_EQ(caller.size(), 4u) << run.out;
  EXPECT_EQ(caller[1], "0") << "the flags byte";
  EXPECT_EQ(caller[2], log.field("build", 1)) << "the closure the effect gets is the one built";
  EXPECT_EQ(log.field("free", 1), log.field("build", 1)) << "the closure released is the one built";
  EXPECT_EQ(parse_address(log.field("build", 1)) % 16, 0u);
  EXPECT_TRUE(std::regex_match(run.err, kRuntimeLine)) << run.err;
}

// Only the module's steps lie between the two clock reads; the runtime line
// follows the second and the closure's release follows the line.
TEST(RunSequence, TimedWindowHoldsBuildEffectAndResultPagesOnly) {
  // The result size must be above zero here, because a zero-byte result maps no pages and the mmap
  // and munmap steps would be missing from the sequence.
  const RunResult run = run_probe({"CORE_LOG=1", "CORE_RESULT_SIZE=100"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> kinds;
  for (const std::string& call : calls_named(run, {"clock_gettime", "mmap", "munmap", "write"})) {
    const std::vector<std::string> w = words(call);
    // Keeps the descriptor of a write and drops its length and result, so "write 2 9 9" becomes
    // "write 2". Other calls shrink to their name, as their addresses vary.
    kinds.push_back(w[0] == "write" ? "write " + w[1] : w[0]);
  }
  // Fixture lines: build, result_size, caller, free; runtime line: 3 pieces.
  const std::vector<std::string> expected = {"write 1",  // size
                                             "clock_gettime", "write 1", "write 1",       "mmap",
                                             "write 1",       "munmap",  "clock_gettime", "write 2",
                                             "write 2",       "write 2", "write 1"};
  EXPECT_EQ(kinds, expected);
  for (const std::string& call : run.calls_starting("clock_gettime")) {
    EXPECT_EQ(call, "clock_gettime 1 0") << "monotonic clock, read successfully";
  }
}

TEST(RunSequence, SilentModuleWritesOnlyTheRuntimeLineToStandardError) {
  const RunResult run = run_probe({}, /*interpose=*/false);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(std::regex_match(run.err, kRuntimeLine)) << run.err;
}

TEST(RunSequence, ZeroByteClosureRunsNormallyAndIsReleased) {
  const RunResult run = run_probe({"CORE_LOG=1", "CORE_CLOSURE_SIZE=0"}, false);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const ProbeLog log(run.out);
  // A missing build line would make the field "", which also differs from "(nil)", so the next
  // check alone would not notice it. "(nil)" is how glibc prints a null pointer.
  ASSERT_FALSE(log.line("build").empty()) << run.out;
  EXPECT_NE(log.field("build", 1), "(nil)");
  EXPECT_EQ(log.line("free"), (std::vector<std::string>{"free", log.field("build", 1)}));
  EXPECT_TRUE(std::regex_match(run.err, kRuntimeLine)) << run.err;
}

struct RuntimeCase {
  // Two readings in nanoseconds, separated by a comma: the one before the build, then the one
  // after the effect.
  const char* clock_ns;
  const char* line;
};

TEST(RuntimeLine, FakedClockReadingsGiveExactMilliseconds) {
  // The difference is shown in milliseconds, rounded to three decimals: 12345600 ns is 12.3456 ms
  // and prints as 12.346. From 999999999 to 1000000001 only 2 ns pass, though the seconds part
  // goes up by one, so 0.000 is due. Readings may run backwards or start below zero.
  const RuntimeCase cases[] = {
      {"1000000000,995000000", "runtime: -5.000ms\n"},
      {"0,12345600", "runtime: 12.346ms\n"},
      {"5000000000,5000000000", "runtime: 0.000ms\n"},
      {"999999999,1000000001", "runtime: 0.000ms\n"},
      {"0,1234567890123", "runtime: 1234567.890ms\n"},
      {"-1000000,0", "runtime: 1.000ms\n"},
  };
  for (const RuntimeCase& c : cases) {
    const RunResult run = run_probe({std::string("IXO_FAKE_CLOCK_NS=") + c.clock_ns});
    EXPECT_EQ(run.exit_code, 0) << c.clock_ns;
    EXPECT_EQ(run.err, c.line) << c.clock_ns;
    EXPECT_EQ(run.out, "") << c.clock_ns;
  }
}

struct ClockFailure {
  int errno_value;
  const char* message;
  // True when the errno has no error of its own, so "unexpected errno: N" and a trace come before
  // the fatal report.
  bool diagnostic;
};

TEST(ClockRead, EachFailureAtEitherReadIsFatal) {
  const ClockFailure failures[] = {
      {EINVAL, "attempt to unwrap error: UnsupportedClock", false},
      {EFAULT, "reached unreachable code", false},
      {EPERM, "attempt to unwrap error: Unexpected", true},
      {ENOSYS, "attempt to unwrap error: Unexpected", true},
  };
  for (const ClockFailure& f : failures) {
    for (int at : {1, 2}) {
      SCOPED_TRACE("errno " + std::to_string(f.errno_value) + " at read " + std::to_string(at));
      const RunResult run =
          run_probe({"CORE_LOG=1", "IXO_FAKE_CLOCK_ERRNO=" + std::to_string(f.errno_value),
                     "IXO_FAKE_CLOCK_AT=" + std::to_string(at)});
      if (f.diagnostic) {
        expect_unexpected_then_fatal(run, f.errno_value, f.message);
      } else {
        expect_fatal(run, f.message);
      }
      // The first read comes before the closure is built; the second after
      // the effect, and the closure is then never released.
      const std::vector<std::string> entries = ProbeLog(run.out).entries();
      const std::vector<std::string> expected =
          at == 1 ? std::vector<std::string>{"size"}
                  : std::vector<std::string>{"size", "build", "result_size", "caller"};
      EXPECT_EQ(entries, expected) << run.out;
    }
  }
}

struct SizeFailure {
  const char* setting;
  // The entries that ran up to the failure, joined by spaces and closed by a newline.
  const char* entries_run;
};

TEST(Sizes, NegativeSizeIsFatalBeforeAnythingUsesIt) {
  // Each size is tried with -1 and with the smallest signed 64-bit value, which has no positive
  // counterpart. A bad closure size stops the run before build; a bad result size stops it after
  // build but before the effect.
  const SizeFailure failures[] = {
      {"CORE_CLOSURE_SIZE=-1", "size\n"},
      {"CORE_CLOSURE_SIZE=-9223372036854775808", "size\n"},
      {"CORE_RESULT_SIZE=-1", "size build result_size\n"},
      {"CORE_RESULT_SIZE=-9223372036854775808", "size build result_size\n"},
  };
  for (const SizeFailure& f : failures) {
    const RunResult run = run_probe({"CORE_LOG=1", f.setting});
    SCOPED_TRACE(f.setting);
    expect_fatal(run, "attempt to cast negative value to unsigned integer");
    std::string seen;
    for (const std::string& entry : ProbeLog(run.out).entries()) {
      seen += (seen.empty() ? "" : " ") + entry;
    }
    EXPECT_EQ(seen + "\n", f.entries_run);
    // The stack trace of the report may map memory of its own.
    EXPECT_TRUE(calls_before_report(run, "mmap").empty());
  }
}

TEST(Sizes, NullClosureBufferIsFatalBeforeTheClock) {
  const RunResult run =
      run_probe({"CORE_LOG=1", "CORE_CLOSURE_SIZE=777", "IXO_FAKE_MALLOC_NULL_SIZE=777"});
  expect_fatal(run, "attempt to use null value");
  EXPECT_EQ(run.out, "size\n");
  EXPECT_TRUE(run.calls_starting("clock_gettime").empty());
}

struct PagesCase {
  const char* result_size;
  std::size_t mapped;
};

// Whole pages, mapped once with a null hint for the first buffer of the
// process, handed to the effect at their start and unmapped whole.
TEST(ResultBuffer, MapsAndUnmapsWholePages) {
  // Sizes round up to whole 4096-byte pages: 4096 still fits one, 4097 needs two, and 1048577 is
  // 256 pages and one byte, so 257 pages or 1052672 bytes.
  const PagesCase cases[] = {{"1", 4096},    {"8", 4096},    {"4095", 4096},
                             {"4096", 4096}, {"4097", 8192}, {"1048577", 1052672}};
  for (const PagesCase& c : cases) {
    SCOPED_TRACE(std::string("result size ") + c.result_size);
    const RunResult run =
        run_probe({"CORE_LOG=1", std::string("CORE_RESULT_SIZE=") + c.result_size});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> maps = run.calls_starting("mmap ");
    const std::vector<std::string> unmaps = run.calls_starting("munmap ");
    ASSERT_EQ(maps.size(), 1u);
    ASSERT_EQ(unmaps.size(), 1u);
    // A logged mmap holds the hint, the length and the returned address; a logged munmap holds the
    // address, the length and the result.
    const std::vector<std::string> map = words(maps[0]);
    const std::vector<std::string> unmap = words(unmaps[0]);
    EXPECT_EQ(map[1], "0") << "first hint";
    EXPECT_EQ(map[2], std::to_string(c.mapped));
    const std::uint64_t start = parse_address(map[3]);
    EXPECT_EQ(start % 4096, 0u);
    EXPECT_EQ(parse_address(unmap[1]), start);
    EXPECT_EQ(unmap[2], std::to_string(c.mapped));
    EXPECT_EQ(unmap[3], "0");
    EXPECT_EQ(parse_address(ProbeLog(run.out).field("caller", 3)), start) << run.out;
  }
}

TEST(ResultBuffer, ZeroBytesMapsNothingAndPassesAnUnmappedPage) {
  const RunResult run = run_probe({"CORE_LOG=1", "CORE_RESULT_SIZE=0"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.calls_starting("mmap").empty());
  EXPECT_TRUE(run.calls_starting("munmap").empty());
  // The effect still gets a non-null, page-aligned pointer, the address 4096, although nothing is
  // mapped for it.
  EXPECT_EQ(parse_address(ProbeLog(run.out).field("caller", 3)), 4096u) << run.out;
}

TEST(ResultBuffer, FlagsByteIsReadOnly) {
  const RunResult run = run_probe({"CORE_ACTION=write_flags"}, false);
  // SIGSEGV comes from the memory protection itself; a fatal report of the host would end in
  // SIGABRT.
  EXPECT_EQ(run.signal, SIGSEGV) << run.err;
}

TEST(ResultBuffer, SizeNoMappingCanHoldIsOutOfMemory) {
  // The largest signed 64-bit value passes the check for negative sizes, and rounded up to whole
  // pages it becomes 2^63 bytes. The interposer is off, so no failure is injected.
  const RunResult run = run_probe({"CORE_RESULT_SIZE=9223372036854775807"}, false);
  expect_fatal(run, "attempt to unwrap error: OutOfMemory");
}

struct MapFailure {
  int errno_value;
  const char* message;
  bool diagnostic;
};

TEST(ResultBuffer, EveryMappingFailureHasItsOutcome) {
  // EIO and EEXIST end in the same OutOfMemory message as the first six rows, but only after the
  // unexpected-errno diagnostic.
  const MapFailure failures[] = {
      {EPERM, "attempt to unwrap error: OutOfMemory", false},
      {EAGAIN, "attempt to unwrap error: OutOfMemory", false},
      {ENOMEM, "attempt to unwrap error: OutOfMemory", false},
      {EACCES, "attempt to unwrap error: OutOfMemory", false},
      {ENODEV, "attempt to unwrap error: OutOfMemory", false},
      {ETXTBSY, "attempt to unwrap error: OutOfMemory", false},
      {EBADF, "reached unreachable code", false},
      {EINVAL, "reached unreachable code", false},
      {EOVERFLOW, "reached unreachable code", false},
      {EIO, "attempt to unwrap error: OutOfMemory", true},
      {EEXIST, "attempt to unwrap error: OutOfMemory", true},
  };
  for (const MapFailure& f : failures) {
    SCOPED_TRACE("mmap errno " + std::to_string(f.errno_value));
    const RunResult run =
        run_probe({"CORE_LOG=1", "IXO_FAKE_MMAP_ERRNO=" + std::to_string(f.errno_value)});
    if (f.diagnostic) {
      expect_unexpected_then_fatal(run, f.errno_value, f.message);
    } else {
      expect_fatal(run, f.message);
    }
    EXPECT_EQ(run.out.find("caller"), std::string::npos) << "the effect must not run";
  }
}

TEST(ResultBuffer, FailingUnmapIsUnreachable) {
  for (int errno_value : {EINVAL, ENOMEM}) {
    SCOPED_TRACE("munmap errno " + std::to_string(errno_value));
    const RunResult run =
        run_probe({"CORE_LOG=1", "IXO_FAKE_MUNMAP_ERRNO=" + std::to_string(errno_value)});
    expect_fatal(run, "reached unreachable code");
    // Unmapping comes after the effect and before the closure's release, so the log holds "caller"
    // but no "free".
    EXPECT_NE(run.out.find("caller"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("free"), std::string::npos) << run.out;
  }
}

struct LineWriteFailure {
  int errno_value;
  const char* message;
};

TEST(RuntimeLine, FailingWriteIsFatalWithTheWriteErrorsName) {
  const LineWriteFailure failures[] = {
      {EIO, "attempt to unwrap error: InputOutput"},
      {EPIPE, "attempt to unwrap error: BrokenPipe"},
  };
  for (const LineWriteFailure& f : failures) {
    SCOPED_TRACE("write errno " + std::to_string(f.errno_value));
    // Descriptor 2 limits the fault to standard error, so the fixture's own log lines still get
    // through. The first piece of the runtime line fails, and the report that follows on the same
    // descriptor must still be written.
    const RunResult run = run_probe({"CORE_LOG=1", "IXO_FAKE_WRITE_FD=2",
                                     "IXO_FAKE_WRITE_ERRNO=" + std::to_string(f.errno_value)});
    expect_fatal(run, f.message);
    EXPECT_EQ(run.out.find("free"), std::string::npos) << "nothing is released";
  }
}

}  // namespace
}  // namespace ixo::test
