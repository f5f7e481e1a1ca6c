// One run of the real host through run_child, on both ways of starting it:
// vfork, and fork with the child held until its counters are open
// (taken here even where the machine refuses counters, so the hold-and-go
// handshake itself is exercised).
#include "runner/measure/spawn.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <fstream>
#include <iterator>
#include <sstream>

#include "runner/measure/spawner_image.hpp"
#include "runner/results/store.hpp"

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
    auto end = run_child(command, "/dev/null", ChildOptions{forked, 0, nullptr}, sink);
    ASSERT_TRUE(end.has_value()) << end.error();
    EXPECT_EQ(end->exit_status, c.exit_status);
    EXPECT_EQ(end->signal, c.signal);
    EXPECT_EQ(sink.out.size(), c.out_bytes);
    EXPECT_EQ(sink.out.rfind(c.out_start, 0), 0u);
    EXPECT_GT(end->wall_ms, 0);
    EXPECT_GT(end->peak_rss_kib, 0);
    EXPECT_FALSE(end->timed_out || end->interrupted || end->left_process);
    if (c.exit_status == 0) {
      EXPECT_EQ(sink.err.rfind("runtime: ", 0), 0u) << sink.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, SpawnTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Forked" : "Spawned"; });

// Both ways of starting report why exec failed; a forked child used to end
// with status 127 and nothing said.
TEST(SpawnTest, AHostThatCannotStartIsAnErrorOnBothPaths) {
  const ChildCommand command("/no/such/host", environment_with_library_path("/tmp"));
  Collect sink;
  for (bool forked : {false, true}) {
    auto spawned = run_child(command, "/dev/null", ChildOptions{forked, 0, nullptr}, sink);
    ASSERT_FALSE(spawned.has_value()) << forked;
    EXPECT_EQ(spawned.error(), ENOENT) << forked;
  }
}

// argv[0] used to point into the moved-from program string of a short path
// (kept inside the string itself), which a move leaves empty.
TEST(SpawnTest, ACommandKeepsItsArgumentsWhenMoved) {
  ChildCommand original("host", std::vector<std::string>{"A=1"});
  const ChildCommand moved(std::move(original));
  EXPECT_STREQ(moved.argv()[0], "host");
  EXPECT_STREQ(moved.program(), "host");
  EXPECT_STREQ(moved.envp()[0], "A=1");
  EXPECT_EQ(moved.argv()[1], nullptr);
  std::vector<ChildCommand> commands;
  for (const char* name : {"a", "b", "c", "d", "e"})
    commands.emplace_back(name, std::vector<std::string>{});
  EXPECT_STREQ(commands.front().argv()[0], "a");
}

std::string fixture_dir(const char* name) {
  return std::string(IXO_BUILD_DIR) + "/runner-fixtures/" + name;
}

// A run's peak resident memory is its own: the caller growing by 64 MiB
// between two runs of one module moves it by nothing like that. A run
// started from the caller's own address space (vfork) reported the
// caller's size, which grows with a session's records.
TEST(SpawnTest, PeakMemoryIsTheRunsOwnHoweverLargeTheCallerGrows) {
  const ChildCommand command(IXO_HOST_PATH, environment_with_library_path(fixture_dir("steady")));
  const auto peak_kib = [&] {
    Collect sink;
    auto end = run_child(command, "/dev/null", ChildOptions{}, sink);
    EXPECT_TRUE(end && end->exit_status == 0) << sink.err;
    return end ? end->peak_rss_kib : 0;
  };
  const std::int64_t first = peak_kib();
  constexpr std::size_t kGrowth = std::size_t{64} << 20;
  std::vector<char> ballast(kGrowth, 1);  // written, so resident
  asm volatile("" : : "r"(ballast.data()) : "memory");
  const std::int64_t later = peak_kib();
  ASSERT_GT(first, 0);
  // The loader's and the C library's pages move a run's peak by some
  // hundred KiB; 8 MiB is far from the 64 the caller grew by.
  EXPECT_LT(std::abs(later - first), 8 * 1024) << first << " KiB, then " << later << " KiB";
  EXPECT_LT(later, static_cast<std::int64_t>(kGrowth / 1024));
}

double monotonic_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

// Far longer than any load makes a kill and a reap take, and far shorter
// than the runs below would last if nothing ended them (forever, or the
// ten minutes a left child sleeps).
constexpr double kEndsPromptlyMs = 60'000;

TEST(SpawnTest, ARunPastItsTimeoutIsKilledWithItsGroup) {
  const ChildCommand command(IXO_HOST_PATH, environment_with_library_path(fixture_dir("hang")));
  for (bool forked : {false, true}) {
    Collect sink;
    const double start = monotonic_ms();
    auto end = run_child(command, "/dev/null", ChildOptions{forked, 300, nullptr}, sink);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->timed_out);
    EXPECT_EQ(end->signal, SIGKILL);
    EXPECT_FALSE(end->left_process);
    EXPECT_GE(end->wall_ms, 300);
    EXPECT_LT(monotonic_ms() - start, kEndsPromptlyMs);
  }
}

TEST(SpawnTest, AStopRequestEndsTheRunAtOnce) {
  const ChildCommand command(IXO_HOST_PATH, environment_with_library_path(fixture_dir("hang")));
  static volatile std::sig_atomic_t stop = 0;
  signal(SIGALRM, [](int) { stop = 1; });
  alarm(1);
  Collect sink;
  auto end = run_child(command, "/dev/null", ChildOptions{false, 0, &stop}, sink);
  signal(SIGALRM, SIG_DFL);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->interrupted);
  EXPECT_FALSE(end->timed_out);
  EXPECT_LT(end->wall_ms, kEndsPromptlyMs);
}

// The host ends at once; its child sleeps 10 minutes holding both pipes, in the
// run's group or (after setsid) out of it. The run must not wait for it,
// and it must not outlive the run.
TEST(SpawnTest, AProcessTheHostLeftIsEndedAndReported) {
  for (bool own_session : {false, true}) {
    SCOPED_TRACE(own_session ? "setsid" : "in the group");
    if (own_session) setenv("IXO_FIXTURE_SETSID", "1", 1);
    const ChildCommand command(IXO_HOST_PATH,
                               environment_with_library_path(fixture_dir("leaves_child")));
    unsetenv("IXO_FIXTURE_SETSID");
    Collect sink;
    const double start = monotonic_ms();
    auto end = run_child(command, "/dev/null", ChildOptions{}, sink);
    ASSERT_TRUE(end.has_value());
    EXPECT_LT(monotonic_ms() - start, kEndsPromptlyMs);
    EXPECT_EQ(end->exit_status, 0) << sink.err;
    EXPECT_TRUE(end->left_process);
    EXPECT_EQ(sink.err.rfind("runtime: ", 0), 0u) << sink.err;
    // The child printed its id before sleeping; the other line is the host's "1".
    pid_t child = 0;
    std::istringstream lines(sink.out);
    for (std::string line; std::getline(lines, line);) {
      pid_t number = 0;
      const auto [end_of_number, error] =
          std::from_chars(line.data(), line.data() + line.size(), number);
      if (error == std::errc{} && end_of_number == line.data() + line.size() && number > 1) {
        child = number;
      }
    }
    ASSERT_GT(child, 0) << sink.out;
    EXPECT_FALSE(alive(child));
  }
}

TEST(SpawnTest, PinsTheChildAndNotTheCaller) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  const int count = CPU_COUNT(&mine);
  if (count < 2) GTEST_SKIP() << "one CPU available: pinned and unpinned look alike";
  int first = 0;
  while (!CPU_ISSET(first, &mine)) ++first;
  const ChildCommand command(IXO_HOST_PATH, environment_with_library_path(fixture_dir("affinity")),
                             {first});
  Collect sink;
  auto end = run_child(command, "/dev/null", ChildOptions{}, sink);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(sink.out, "1\n" + std::to_string(count) + "\n");
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_EQ(CPU_COUNT(&after), count);
}

// The runner ignores SIGPIPE, and an ignored signal stays ignored through
// execve: the child starts with it at its default and with the caller's
// mask (a program of its own reads its signal state from /proc), and the
// caller keeps its own mask and SIGCHLD's action.
TEST(SpawnTest, TheChildStartsWithTheCallersSignalsAndTheCallerKeepsThem) {
  const char* grep = "/usr/bin/grep";
  if (access(grep, X_OK) != 0) GTEST_SKIP() << grep << " is missing: nothing reads the state";
  sigset_t mask_before;
  ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &mask_before), 0);
  ASSERT_FALSE(sigismember(&mask_before, SIGCHLD));
  const auto pipe_before = signal(SIGPIPE, SIG_IGN);
  const ChildCommand command({grep, "^Sig\\(Blk\\|Ign\\)", "/proc/self/status"},
                             environment_with_library_path("/nowhere"), {});
  Collect sink;
  auto end = run_child(command, "/dev/null", ChildOptions{}, sink);
  signal(SIGPIPE, pipe_before);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exit_status, 0) << sink.err;
  std::istringstream lines(sink.out);
  std::string blocked, ignored;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(line.find_first_not_of(" \t", 7));
    if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(line.find_first_not_of(" \t", 7));
  }
  ASSERT_FALSE(blocked.empty()) << sink.out;
  ASSERT_FALSE(ignored.empty()) << sink.out;
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u) << "blocked in the child: " << blocked;
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u)
      << "ignored in the child: " << ignored;
  sigset_t mask_after;
  ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &mask_after), 0);
  EXPECT_FALSE(sigismember(&mask_after, SIGCHLD));
  struct sigaction child_action;
  ASSERT_EQ(sigaction(SIGCHLD, nullptr, &child_action), 0);
  EXPECT_EQ(child_action.sa_handler, SIG_DFL);
}

// With the caller's standard input closed the input file used to land on
// descriptor 0 with close-on-exec set, and the host started without it.
TEST(SpawnTest, AClosedStandardInputStillGivesTheHostItsInput) {
  const std::string dir = std::string(IXO_BUILD_DIR) + "/suite/fib";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(0);
    const ChildCommand command(IXO_HOST_PATH, environment_with_library_path(dir));
    for (bool forked : {false, true}) {
      Collect sink;
      auto end =
          run_child(command, (dir + "/input.txt").c_str(), ChildOptions{forked, 0, nullptr}, sink);
      std::ifstream expected(dir + "/expected.txt");
      const std::string want{std::istreambuf_iterator<char>(expected),
                             std::istreambuf_iterator<char>()};
      if (!end || end->exit_status != 0 || sink.out != want) _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs are started for the runner by a process of its own; a process forked
// after a run still starts runs that are its own children, which it reaps.
TEST(SpawnTest, AProcessForkedAfterARunStartsItsOwnRuns) {
  const ChildCommand command(IXO_HOST_PATH, environment_with_library_path(fixture_dir("steady")));
  Collect before;
  auto first = run_child(command, "/dev/null", ChildOptions{}, before);
  ASSERT_TRUE(first && first->exit_status == 0) << before.err;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Collect sink;
    auto end = run_child(command, "/dev/null", ChildOptions{}, sink);
    _exit(end && end->exit_status == 0 && sink.out == before.out ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The starter the runner carries is the one built: its bytes come in by
// .incbin, which a compiler cache cannot see, so a stale object would
// carry an older one.
TEST(SpawnTest, TheCarriedStarterIsTheOneBuilt) {
  const std::string path = std::string(IXO_BUILD_DIR) + "/runner/spawner-image-test";
  const std::span<const unsigned char> image = spawner_image();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  const auto digest = results::sha256_file(path);
  std::remove(path.c_str());
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, spawner_digest());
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
