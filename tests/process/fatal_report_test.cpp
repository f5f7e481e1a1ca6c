// The fatal report of the real host: its first line, the symbolized trace
// a user reads (the module's function under the host service, an offset
// addr2line resolves, deep recursion folded), and the report's own failures
// injected by the interposer: the nested line, the third fatal error that
// writes nothing, and the trace cut short by its error name.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/support/run_host.hpp"

namespace ixo::test {
namespace {

constexpr const char* kTraceHeader = "stack trace (most recent call first):\n";

RunResult run_misaligned(std::vector<std::string> env, bool interpose = false) {
  RunOptions options;
  options.module = "fatal_misaligned";
  options.env = std::move(env);
  options.interpose = interpose;
  return run_host(options);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The index of the first line that holds the text, or -1.
int line_with(const std::vector<std::string>& lines, const std::string& text) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

// "#n", built by appends: GCC 12 at -O3 warns falsely (-Wrestrict) inside
// libstdc++'s operator+ of a literal and a temporary.
std::string frame_number(int n) {
  std::string text = "#";
  text += std::to_string(n);
  return text;
}

std::string addr2line_function(const std::string& object, const std::string& offset) {
  const std::string command = "addr2line -f -e " + object + " " + offset;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char name[256] = "";
  if (fgets(name, sizeof name, pipe) == nullptr) name[0] = '\0';
  pclose(pipe);
  return std::string(name).substr(0, std::string(name).find('\n'));
}

TEST(FatalReport, NamesTheModuleFunctionBelowTheHostService) {
  const RunResult run = run_misaligned({});
  EXPECT_EQ(run.signal, SIGABRT);
  const std::string first = panic_line(run.pid, "incorrect alignment");
  ASSERT_TRUE(run.err.starts_with(first + kTraceHeader + "#0 ")) << run.err;
  EXPECT_EQ(run.err.find("runtime: "), std::string::npos);

  const std::vector<std::string> lines = lines_of(run.err);
  const int service = line_with(lines, "ixo_dealloc at ");
  const int module = line_with(lines, "raise_misaligned_free at ");
  const int entry = line_with(lines, "ixo__mainForHost_1__Fx_caller at ");
  const int host_main = line_with(lines, "main at ");
  EXPECT_TRUE(service >= 2 && service < module && module < entry && entry < host_main) << run.err;
  EXPECT_EQ(lines[2].find("host+0x"), 28u) << "frame #0 is the host service's";
  // Files named from the source folder, as in every build folder, never by
  // a path of the machine that built them.
  EXPECT_NE(lines[service].find("ixo_dealloc at host/services.cpp:"), std::string::npos) << run.err;
  EXPECT_NE(lines[module].find(" at tests/fixtures/fatal_misaligned.c:"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find(IXO_SOURCE_DIR), std::string::npos) << run.err;

  // The module's frame, by object and offset alone, as addr2line reads it.
  const std::string& line = lines[module];
  const std::size_t at = line.find("libapp.so+0x");
  ASSERT_NE(at, std::string::npos) << line;
  const std::string offset = line.substr(at + 10, line.find(' ', at) - at - 10);
  EXPECT_EQ(addr2line_function(fixture_dir("fatal_misaligned") + "/libapp.so", offset),
            "raise_misaligned_free");

  for (const char* hidden : {"fatal_error", "runtime/fatal", "runtime/trace", "__libc_start",
                             " _start", "0xffffffffffffffff", "repeated"}) {
    EXPECT_EQ(run.err.find(hidden), std::string::npos) << hidden << " in\n" << run.err;
  }
}

TEST(FatalReport, FoldsDeepRecursionIntoOneLine) {
  const RunResult run = run_misaligned({"FATAL_MISALIGNED_DEPTH=500"});
  EXPECT_EQ(run.signal, SIGABRT);
  ASSERT_TRUE(run.err.starts_with(panic_line(run.pid, "incorrect alignment"))) << run.err;
  const std::vector<std::string> lines = lines_of(run.err);
  const int folded = line_with(lines, "repeated ");
  ASSERT_GT(folded, 0) << run.err;
  // Counted from the module's innermost frame, whose number depends on how
  // many host frames an unoptimised build keeps above it: that frame, the
  // call at depth 0, then the 500 equal ones.
  const int innermost = line_with(lines, "raise_misaligned_free at ");
  ASSERT_GT(innermost, 0) << run.err;
  ASSERT_TRUE(lines[innermost].starts_with("#")) << run.err;
  const int first = std::stoi(lines[innermost].substr(1)) + 2;
  std::string fold = "repeated 500 times, frames ";
  fold += frame_number(first);
  fold += " to ";
  fold += frame_number(first + 499);
  EXPECT_NE(lines[folded].find(fold), std::string::npos) << lines[folded];
  EXPECT_TRUE(lines[folded - 1].starts_with(frame_number(first) + " ")) << run.err;
  EXPECT_NE(lines[folded - 1].find("recurse_then_free at "), std::string::npos) << run.err;
  EXPECT_EQ(line_with(lines, frame_number(first + 500) + " "), folded + 1) << run.err;
  EXPECT_LT(lines.size(), 20u) << run.err;
}

TEST(FatalReport, WritesNothingAndAbortsWhenStandardErrorIsClosed) {
  RunOptions options;
  options.module = "fatal_misaligned";
  options.close_stderr = true;
  options.interpose = true;
  const RunResult run = run_host(options);
  EXPECT_EQ(run.signal, SIGABRT);
  EXPECT_EQ(run.out, "");
  // The first piece fails and nothing more is tried.
  EXPECT_EQ(run.calls_starting("write 2 "), std::vector<std::string>{"write 2 7 -1"});
}

struct ReportFailureCase {
  const char* name;
  std::vector<std::string> env;
  std::string after_first_line;
  std::size_t writes_to_stderr;
};

// The first line takes five writes; the sixth is the trace's header line.
TEST(FatalReport, SurvivesOrEndsFailuresInsideTheReport) {
  const std::vector<std::string> header_fails = {"IXO_FAKE_WRITE_FD=2", "IXO_FAKE_WRITE_AT=6"};
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), header_fails.begin(), header_fails.end());
    return extra;
  };
  const ReportFailureCase cases[] = {
      {"a ruled-out errno raises a fatal error inside the report",
       with({"IXO_FAKE_WRITE_ERRNO=22"}), "Panicked during a panic. Aborting.\n", 7},
      {"a write of zero bytes raises one too",
       {"IXO_FAKE_WRITE_FD=2", "IXO_FAKE_WRITE_ZERO_AT=6"},
       "Panicked during a panic. Aborting.\n",
       7},
      {"a third fatal error, writing the nested line, writes nothing",
       with({"IXO_FAKE_WRITE_ERRNO=22", "IXO_FAKE_WRITE_TIMES=2"}), "", 7},
      {"a named write error cuts the trace short", with({"IXO_FAKE_WRITE_ERRNO=5"}),
       "Unable to dump stack trace: InputOutput\n", 9},
      {"the fallback line's own failure is ignored",
       with({"IXO_FAKE_WRITE_ERRNO=5", "IXO_FAKE_WRITE_TIMES=2"}), "", 7},
  };
  for (const ReportFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_misaligned(c.env, true);
    EXPECT_EQ(run.signal, SIGABRT);
    EXPECT_EQ(run.err, panic_line(run.pid, "incorrect alignment") + c.after_first_line);
    EXPECT_EQ(run.calls_starting("write 2 ").size(), c.writes_to_stderr);
  }
}

TEST(FatalReport, AnUnexpectedErrnoInTheTraceGetsItsDiagnosticThenTheFallback) {
  const RunResult run = run_misaligned(
      {"IXO_FAKE_WRITE_FD=2", "IXO_FAKE_WRITE_AT=6", "IXO_FAKE_WRITE_ERRNO=12"}, true);
  EXPECT_EQ(run.signal, SIGABRT);
  const std::string first = panic_line(run.pid, "incorrect alignment");
  const std::string diagnostic = std::string("unexpected errno: 12\n") + kTraceHeader + "#0 ";
  ASSERT_TRUE(run.err.starts_with(first + diagnostic)) << run.err;
  // The diagnostic's trace also starts at the service that raised the report.
  EXPECT_NE(lines_of(run.err)[3].find("host/services.cpp:"), std::string::npos) << run.err;
  EXPECT_TRUE(run.err.ends_with("\nUnable to dump stack trace: Unexpected\n")) << run.err;
}

}  // namespace
}  // namespace ixo::test
