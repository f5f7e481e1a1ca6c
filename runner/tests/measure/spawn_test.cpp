// One run of the real host through run_child, on both ways of starting it:
// vfork, and fork with the child held until its counters are open
// (taken here even where the machine refuses counters, so the hold-and-go
// handshake itself is exercised).
#include "runner/measure/spawn.hpp"

#include <gtest/gtest.h>
#include <signal.h>

namespace ixo::bench {
namespace {

class Collect : public OutputSink {
 public:
  void on_stdout(std::span<const char> bytes) override { out.append(bytes.data(), bytes.size()); }
  void on_stderr(std::span<const char> bytes) override { err.append(bytes.data(), bytes.size()); }
  std::string out, err;
};

struct SpawnCase {
  const char* fixture;
  int exit_status;
  int signal;
  std::size_t out_bytes;
  const char* out_start;
};

class SpawnTest : public testing::TestWithParam<bool> {};

TEST_P(SpawnTest, RunsTheHostAndReportsHowItEnded) {
  const bool forked = GetParam();
  const SpawnCase cases[] = {
      {"steady", 0, 0, 15, "42\n19999900000\n"},
      {"segv", -1, SIGSEGV, 2, "7\n"},
      {"exits", 3, 0, 0, ""},
      {"megabytes", 0, 0, 1 << 20, "xxxxxxxx"},
  };
  for (const SpawnCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string dir = std::string(IXO_BUILD_DIR) + "/runner-fixtures/" + c.fixture;
    const ChildCommand command(IXO_HOST_PATH, environment_with_library_path(dir));
    Collect sink;
    auto end = run_child(command, "/dev/null", forked, sink);
    ASSERT_TRUE(end.has_value()) << end.error();
    EXPECT_EQ(end->exit_status, c.exit_status);
    EXPECT_EQ(end->signal, c.signal);
    EXPECT_EQ(sink.out.size(), c.out_bytes);
    EXPECT_EQ(sink.out.rfind(c.out_start, 0), 0u);
    EXPECT_GT(end->wall_ms, 0);
    EXPECT_GT(end->peak_rss_kib, 0);
    if (c.exit_status == 0) {
      EXPECT_EQ(sink.err.rfind("runtime: ", 0), 0u) << sink.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, SpawnTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Forked" : "Spawned"; });

// vfork reports the failed exec; a forked child can only end with 127.
TEST(SpawnTest, AHostThatCannotStartIsAnErrorOrStatus127) {
  const ChildCommand command("/no/such/host", environment_with_library_path("/tmp"));
  Collect sink;
  auto spawned = run_child(command, "/dev/null", false, sink);
  ASSERT_FALSE(spawned.has_value());
  EXPECT_EQ(spawned.error(), ENOENT);
  auto forked = run_child(command, "/dev/null", true, sink);
  ASSERT_TRUE(forked.has_value());
  EXPECT_EQ(forked->exit_status, 127);
}

TEST(SpawnTest, EnvironmentHasOneLibraryPath) {
  setenv("LD_LIBRARY_PATH", "/elsewhere", 1);
  const auto env = environment_with_library_path("/here");
  std::size_t found = 0;
  for (const std::string& entry : env) {
    if (entry.rfind("LD_LIBRARY_PATH=", 0) == 0) {
      ++found;
      EXPECT_EQ(entry, "LD_LIBRARY_PATH=/here");
    }
  }
  EXPECT_EQ(found, 1u);
}

}  // namespace
}  // namespace ixo::bench
