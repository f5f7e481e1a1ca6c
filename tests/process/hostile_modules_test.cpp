// Modules that end the process themselves in the middle of their effect: a
// fault, a stack overflow, abort, exit(3), a write to the result address of
// a size-0 result. The process ends as that signal or status says, and after
// the module's own line the host writes nothing: no runtime line, no report.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/run_host.hpp"
#include "tests/support/spawn_host.hpp"

namespace ixo::test {
namespace {

TEST(HostileModules, EndAsTheirSignalOrStatusSaysWithNothingOfTheHostsAfter) {
  struct Row {
    const char* action;
    int signal;     // 0: an exit status instead
    int exit_code;  // -1 with a signal
  };
  const Row rows[] = {
      {"segv", SIGSEGV, -1}, {"stack_overflow", SIGSEGV, -1}, {"abort", SIGABRT, -1},
      {"exit3", 0, 3},       {"write_result", SIGSEGV, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t child = spawn_host(fixture_dir("hostile"), {in, out.write, err.write},
                                   {std::string("HOSTILE_ACTION=") + row.action});
    std::string stdout_bytes, stderr_bytes;
    ASSERT_TRUE(drain(out.read, err.read, stdout_bytes, stderr_bytes, Reader{}, 30));
    const Ended ended = wait_host(child, 10);
    EXPECT_EQ(ended.signal, row.signal);
    EXPECT_EQ(ended.exit_code, row.exit_code);
    EXPECT_EQ(stdout_bytes, "before\n");
    EXPECT_EQ(stderr_bytes, "");
  }
}

}  // namespace
}  // namespace ixo::test
