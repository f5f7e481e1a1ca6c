// The memory and crash services as a module sees them: the checks on
// pointers handed back, the bytes of memset and memcpy, and the crash
// report of ixo_panic with its exit status 0.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/run_host.hpp"

namespace ixo::test {
namespace {

RunResult run_probe(std::vector<std::string> env, bool interpose = false) {
  RunOptions options;
  options.module = "core_probe";
  options.interpose = interpose;
  options.env = std::move(env);
  return run_host(options);
}

struct PointerCase {
  const char* action;
  const char* message;
};

TEST(HandedBackPointers, NullAndMisalignedPointersAreFatal) {
  const PointerCase cases[] = {
      {"realloc_null", "cast causes pointer to be null"},
      {"dealloc_null", "cast causes pointer to be null"},
      {"realloc_misaligned", "incorrect alignment"},
      {"dealloc_misaligned", "incorrect alignment"},
      {"dealloc_address_8", "incorrect alignment"},
  };
  for (const PointerCase& c : cases) {
    for (const char* where : {"build", "effect"}) {
      SCOPED_TRACE(std::string(c.action) + " in " + where);
      const RunResult run = run_probe(
          {std::string("CORE_ACTION=") + c.action, std::string("CORE_ACTION_IN=") + where});
      EXPECT_EQ(run.signal, SIGABRT);
      EXPECT_TRUE(run.err.starts_with(panic_line(run.pid, c.message))) << run.err;
      EXPECT_EQ(run.err.find("runtime: "), std::string::npos);
    }
  }
}

TEST(HeapServices, BlocksKeepTheirBytesThroughReallocAndAreReleased) {
  const RunResult run = run_probe({"CORE_ACTION=heap"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "heap ok\n");
}

// The C library would free the block and return null; the module, told
// that null means failure, would keep using it.
TEST(HeapServices, ReallocToZeroBytesGivesABlockNotNull) {
  const RunResult run = run_probe({"CORE_ACTION=realloc_zero"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "realloc zero block\n");
  EXPECT_TRUE(run.err.starts_with("runtime: ")) << run.err;
}

// A failing allocation is the module's to handle: null comes back, the run
// goes on.
TEST(HeapServices, AllocPassesNullBackToTheModule) {
  const RunResult run =
      run_probe({"CORE_ACTION=alloc", "CORE_ALLOC_SIZE=5555", "IXO_FAKE_MALLOC_NULL_SIZE=5555"},
                /*interpose=*/true);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "alloc null\n");
  EXPECT_TRUE(run.err.starts_with("runtime: ")) << run.err;
}

TEST(ByteServices, MemsetKeepsTheLowByteAndMemcpyCopiesExactly) {
  const RunResult run = run_probe({"CORE_ACTION=memory"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "memory ok\n");
}

struct PanicCase {
  const char* text;
  const char* where;
};

// The report is exactly the two fixed pieces around the text, the exit
// status is 0 and no runtime line or fatal report follows.
TEST(Panic, WritesTheCrashReportAndExitsWithZero) {
  const PanicCase cases[] = {
      {"boom", "effect"},
      {"", "effect"},
      {"first line\nsecond line\n  third", "effect"},
      {"bytes \xff\xfe\t as they are", "effect"},
      {"while building", "build"},
  };
  for (const PanicCase& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "' in " + c.where);
    const RunResult run = run_probe({"CORE_ACTION=panic", std::string("CORE_PANIC_TEXT=") + c.text,
                                     std::string("CORE_ACTION_IN=") + c.where},
                                    /*interpose=*/true);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("Application crashed with message\n\n    ") + c.text +
                           "\n\nShutting down\n");
    // Neither buffer is released; a crash while building maps nothing.
    EXPECT_EQ(run.calls_starting("munmap").size(), 0u);
    if (std::string(c.where) == "build") {
      EXPECT_EQ(run.calls_starting("mmap").size(), 0u);
    }
  }
}

TEST(Panic, EmptyTextMakesNoWriteOfItsOwn) {
  const RunResult run = run_probe({"CORE_ACTION=panic", "CORE_PANIC_TEXT="}, true);
  EXPECT_EQ(run.err, "Application crashed with message\n\n    \n\nShutting down\n");
  EXPECT_EQ(run.calls_starting("write 2 ").size(), 2u);
}

TEST(Panic, NullTextIsFatalBeforeAnyWrite) {
  const RunResult run = run_probe({"CORE_ACTION=panic_null"});
  EXPECT_EQ(run.signal, SIGABRT);
  EXPECT_TRUE(run.err.starts_with(panic_line(run.pid, "cast causes pointer to be null")))
      << run.err;
  EXPECT_EQ(run.err.find("Application crashed"), std::string::npos);
}

TEST(Panic, ReportThatCannotBeWrittenIsFatal) {
  const RunResult run =
      run_probe({"CORE_ACTION=panic", "CORE_PANIC_TEXT=boom", "IXO_FAKE_WRITE_FD=2",
                 "IXO_FAKE_WRITE_ERRNO=" + std::to_string(ENOSPC)},
                true);
  EXPECT_EQ(run.signal, SIGABRT);
  EXPECT_TRUE(run.err.starts_with(panic_line(run.pid, "attempt to unwrap error: NoSpaceLeft")))
      << run.err;
}

}  // namespace
}  // namespace ixo::test
