// The timed window's own counts. Without IXO_WINDOW_FD the host makes the
// calls it always made; with it, the counters' calls sit right outside the
// two clock reads and one line follows the runtime line; a refused or failed
// step is said on that line and changes nothing else. The window counts the
// module's work and a small constant, exactly, under callgrind and, where
// perf_event_open is allowed, in hardware.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_host.hpp"

namespace ixo::test {
namespace {

const std::string kInput = "12\n7\n";
const std::string kFixedClock = "IXO_FAKE_CLOCK_NS=0,12345678901";
const std::string kRuntimeLine = "runtime: 12345.679ms\n";
const std::string kOut = "Please enter an integer\nPlease enter an integer\nhi\n12\n0\n7\n0\n";
constexpr int kWindowFd = 3;

// The scripted run's calls as the host made them before it could count its
// window, addresses left out: the first clock read, the result page, two
// prompts and five one-byte reads, the line "hi" and four integers, the
// page's release, the second clock read and the runtime line.
const std::vector<std::string> kTodaysCalls = {
    "clock_gettime 1 0",  "mmap 0 4096 ADDR",  "write 1 24 24", "read 0 1 1",  "read 0 1 1",
    "read 0 1 1",         "write 1 24 24",     "read 0 1 1",    "read 0 1 1",  "write 1 1 1",
    "write 1 1 1",        "write 1 1 1",       "write 1 2 2",   "write 1 1 1", "write 1 1 1",
    "write 1 1 1",        "write 1 1 1",       "write 1 1 1",   "write 1 1 1", "write 1 1 1",
    "munmap ADDR 4096 0", "clock_gettime 1 0", "write 2 9 9",   "write 2 9 9", "write 2 3 3",
};

// The mapping's address and the unmapped one vary from run to run.
std::vector<std::string> without_addresses(const std::vector<std::string>& calls) {
  static const std::regex kMapped("^(mmap 0 4096) [0-9]+$");
  static const std::regex kUnmapped("^munmap 0x[0-9a-f]+ ");
  std::vector<std::string> normalised;
  for (const std::string& call : calls) {
    normalised.push_back(std::regex_replace(std::regex_replace(call, kMapped, "$1 ADDR"), kUnmapped,
                                            "munmap ADDR "));
  }
  return normalised;
}

RunResult scripted_run(std::vector<std::string> env, bool window_pipe = true) {
  RunOptions options;
  options.module = "scripted_run";
  options.input = kInput;
  options.interpose = true;
  options.env = std::move(env);
  options.env.push_back(kFixedClock);
  if (window_pipe) options.window_fd = kWindowFd;
  return run_host(options);
}

const std::string kWindowVariable = "IXO_WINDOW_FD=" + std::to_string(kWindowFd);

void expect_run_unchanged(const RunResult& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kOut);
  EXPECT_EQ(run.err, kRuntimeLine);
}

// Counters the interposer stands in for, so the steps around them run the
// same on every machine: one that refuses counters, or one whose counts a
// loaded machine's interrupts and sharing make stray.
const std::string kFakeCounters = "IXO_FAKE_PERF_COUNTS=123456,654321";

// The host's own reason when this machine refuses counters, else "".
std::string counters_refused() {
  const RunResult run = scripted_run({kWindowVariable});
  return run.window.starts_with("window unavailable: perf_event_open: ") ? run.window : "";
}

// A value that names no descriptor is not acted on at all: no call, no line.
TEST(WindowCalls, WithoutADescriptorNumberTheRunMakesTodaysCalls) {
  const std::vector<std::vector<std::string>> settings = {
      {},
      {"IXO_WINDOW_FD="},
      {"IXO_WINDOW_FD=three"},
      {"IXO_WINDOW_FD=3x"},
      {"IXO_WINDOW_FD= 3"},
      {"IXO_WINDOW_FD=+3"},
      {"IXO_WINDOW_FD=-1"},
      {"IXO_WINDOW_FD=99999999999"},
  };
  for (const std::vector<std::string>& env : settings) {
    SCOPED_TRACE(env.empty() ? "unset" : env[0]);
    const RunResult run = scripted_run(env);
    expect_run_unchanged(run);
    EXPECT_EQ(without_addresses(run.calls), kTodaysCalls);
    EXPECT_EQ(run.window, "");
  }
}

// A number that is not open for writing costs the one call that finds out.
TEST(WindowCalls, ADescriptorNotOpenForWritingIsLookedAtAndIgnored) {
  struct Case {
    const char* setting;
    const char* first_call;  // the rest are today's
  };
  const Case cases[] = {
      {"IXO_WINDOW_FD=9", "fcntl 9 3 -1"},  // not open
      {"IXO_WINDOW_FD=0", "fcntl 0 3 "},    // standard input, a file opened read-only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const RunResult run = scripted_run({c.setting});
    expect_run_unchanged(run);
    std::vector<std::string> calls = without_addresses(run.calls);
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(calls[0].starts_with(c.first_call)) << calls[0];
    calls.erase(calls.begin());
    EXPECT_EQ(calls, kTodaysCalls);
    EXPECT_EQ(run.window, "");
  }
}

// Open before the window, enabled right before the first clock read and
// disabled right after the second, read and reported after the runtime line.
TEST(WindowCalls, CountersStartAndStopRightOutsideTheClockReads) {
  const RunResult run = scripted_run({kWindowVariable, kFakeCounters});
  expect_run_unchanged(run);
  EXPECT_EQ(run.window, "window instructions=123456 cycles=654321\n");

  const std::vector<std::string> calls = without_addresses(run.calls);
  ASSERT_GE(calls.size(), 3u);
  // The leader's descriptor depends on what the interposer's log holds.
  const std::smatch leader_open = [&] {
    std::smatch match;
    std::regex_match(calls[1], match, std::regex("perf_event_open 0 1 -1 ([0-9]+)"));
    return match;
  }();
  ASSERT_FALSE(leader_open.empty()) << calls[1];
  const std::string leader = leader_open[1];
  std::smatch member_open;
  ASSERT_TRUE(std::regex_match(calls[2], member_open,
                               std::regex("perf_event_open 0 0 " + leader + " ([0-9]+)")))
      << calls[2];
  const std::string member = member_open[1];
  std::vector<std::string> expected = {"ioctl " + leader + " 0x2400 1 0"};
  expected.insert(expected.end(), kTodaysCalls.begin(), kTodaysCalls.end() - 3);
  expected.push_back("ioctl " + leader + " 0x2401 1 0");
  expected.insert(expected.end(), kTodaysCalls.end() - 3, kTodaysCalls.end());
  const std::string length = std::to_string(run.window.size());
  expected.push_back("read " + leader + " 40 40");
  expected.push_back("write 3 " + length + " " + length);
  expected.push_back("close " + member + " 0");
  expected.push_back("close " + leader + " 0");
  EXPECT_TRUE(calls[0].starts_with("fcntl 3 3 ")) << calls[0];
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.end()), expected);
}

struct FailureCase {
  std::vector<std::string> injected;
  const char* line;  // a regular expression
};

void expect_failures_said(const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    std::string injected;
    for (const std::string& setting : c.injected) injected += setting + " ";
    SCOPED_TRACE(injected);
    std::vector<std::string> env = c.injected;
    env.push_back(kWindowVariable);
    const RunResult run = scripted_run(env);
    expect_run_unchanged(run);
    EXPECT_TRUE(std::regex_match(run.window, std::regex(c.line))) << run.window;
    // Every counter that was opened is closed again.
    std::vector<std::string> opened;
    std::vector<std::string> closed;
    for (const std::string& call : run.calls) {
      std::smatch match;
      if (std::regex_match(call, match, std::regex("perf_event_open .* ([0-9]+)"))) {
        opened.push_back(match[1]);
      }
      if (std::regex_match(call, match, std::regex("close ([0-9]+) 0"))) closed.push_back(match[1]);
    }
    std::sort(opened.begin(), opened.end());
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(opened, closed);
  }
}

// Refusals at the open, made by the interposer, so every machine runs them.
TEST(WindowLine, RefusedCountersSayWhyAndChangeNothingElse) {
  expect_failures_said({
      {{"IXO_FAKE_PERF_ERRNO=" + std::to_string(EACCES)},
       "window unavailable: perf_event_open: Permission denied\n"},
      {{"IXO_FAKE_PERF_ERRNO=" + std::to_string(EPERM)},
       "window unavailable: perf_event_open: Operation not permitted\n"},
      {{"IXO_FAKE_PERF_ERRNO=" + std::to_string(ENOENT)},
       "window unavailable: perf_event_open: No such file or directory\n"},
      {{"IXO_FAKE_PERF_ERRNO=200"}, "window unavailable: perf_event_open: errno 200\n"},
  });
}

// Failures after a successful open, and counters that shared the hardware,
// on the interposer's counters.
TEST(WindowLine, FailedStepsAndMultiplexedCountersSayWhyAndChangeNothingElse) {
  expect_failures_said({
      {{kFakeCounters, "IXO_FAKE_PERF_ERRNO=" + std::to_string(ENOENT), "IXO_FAKE_PERF_AT=2"},
       "window unavailable: perf_event_open: No such file or directory\n"},
      {{kFakeCounters, "IXO_FAKE_IOCTL_ERRNO=" + std::to_string(EINVAL)},
       "window unavailable: ioctl PERF_EVENT_IOC_ENABLE: Invalid argument\n"},
      {{kFakeCounters, "IXO_FAKE_IOCTL_ERRNO=" + std::to_string(EBADF), "IXO_FAKE_IOCTL_AT=2"},
       "window unavailable: ioctl PERF_EVENT_IOC_DISABLE: Bad file descriptor\n"},
      // The five reads of standard input come first.
      {{kFakeCounters, "IXO_FAKE_READ_ERRNO=" + std::to_string(EIO), "IXO_FAKE_READ_AT=6"},
       "window unavailable: read: Input/output error\n"},
      {{kFakeCounters, "IXO_FAKE_PERF_MULTIPLEX=1"},
       "window unavailable: counters multiplexed \\(counted 500000 of 1000000 ns\\)\n"},
  });
}

constexpr std::int64_t kIterations = 100000;  // N; the fixtures run N, 2N and 3N

std::string loop_module(int multiple) {
  return "window_loop_" + std::to_string(kIterations * multiple);
}

// Counts at N, 2N and 3N: the loop's cost per iteration and what remains.
struct Linear {
  std::int64_t per_iteration;
  std::int64_t constant;
};

void expect_exactly_linear(const std::int64_t (&counts)[3], Linear& fit) {
  const std::int64_t first = counts[1] - counts[0];
  const std::int64_t second = counts[2] - counts[1];
  ASSERT_EQ(first, second) << counts[0] << " " << counts[1] << " " << counts[2];
  ASSERT_EQ(first % kIterations, 0) << first;
  fit.per_iteration = first / kIterations;
  fit.constant = counts[0] - fit.per_iteration * kIterations;
  EXPECT_GE(fit.per_iteration, 1);
  // The clock reads, the entries' calls and the window's own few calls; the
  // loader and start-up alone are some hundred thousand.
  EXPECT_GT(fit.constant, 0);
  EXPECT_LT(fit.constant, 2000);
}

std::int64_t callgrind_total(const std::string& path) {
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("totals: ")) return std::stoll(line.substr(8));
  }
  return -1;
}

TEST(WindowCounts, CallgrindCountsTheLoopAndASmallConstant) {
#ifdef IXO_SANITIZED
  GTEST_SKIP() << "valgrind cannot run a host built with AddressSanitizer";
#endif
  if (std::string(IXO_VALGRIND_PATH).empty()) GTEST_SKIP() << "valgrind is not installed";
  std::int64_t counts[3];
  for (int multiple = 1; multiple <= 3; ++multiple) {
    const std::string out_file =
        "/tmp/ixo-window-callgrind-" + std::to_string(getpid()) + "-" + std::to_string(multiple);
    RunOptions options;
    options.module = loop_module(multiple);
    options.wrapper = {IXO_VALGRIND_PATH, "-q", "--tool=callgrind", "--collect-atstart=no",
                       "--callgrind-out-file=" + out_file};
    const RunResult run = run_host(options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.err, std::regex("runtime: [0-9]+\\.[0-9]{3}ms\n"))) << run.err;
    counts[multiple - 1] = callgrind_total(out_file);
    unlink(out_file.c_str());
    ASSERT_GT(counts[multiple - 1], 0) << "no totals in " << out_file;
  }
  Linear fit{};
  expect_exactly_linear(counts, fit);
  std::printf("callgrind window: %lld instructions per iteration, constant %lld\n",
              static_cast<long long>(fit.per_iteration), static_cast<long long>(fit.constant));
}

// A hardware count is one high now and then, when an interrupt lands in the
// window, and more often so on a loaded machine, so each module's count is
// the least of a few runs, and the three may stray from a line by a few
// instructions: far fewer than one more turn of the loop in every hundred
// would add, or than the loader's hundred thousand. A run whose counters
// shared the hardware with others says so and is no count.
TEST(WindowCounts, HardwareCountsTheLoopAndASmallConstant) {
  if (const std::string refused = counters_refused(); !refused.empty()) GTEST_SKIP() << refused;
  constexpr int kRuns = 10, kAttempts = 50;
  constexpr std::int64_t kStray = 64;
  std::int64_t counts[3];
  for (int multiple = 1; multiple <= 3; ++multiple) {
    std::int64_t least = INT64_MAX;
    int counted = 0;
    std::string shared;
    for (int attempt = 0; attempt < kAttempts && counted < kRuns; ++attempt) {
      RunOptions options;
      options.module = loop_module(multiple);
      options.window_fd = kWindowFd;
      options.env = {kWindowVariable};
      const RunResult run = run_host(options);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      if (run.window.starts_with("window unavailable: counters multiplexed")) {
        shared = run.window;
        continue;
      }
      std::smatch match;
      ASSERT_TRUE(std::regex_match(run.window, match,
                                   std::regex("window instructions=([0-9]+) cycles=[0-9]+\n")))
          << run.window;
      least = std::min<std::int64_t>(least, std::stoll(match[1]));
      ++counted;
    }
    if (counted == 0) GTEST_SKIP() << "the counters were shared in every run: " << shared;
    counts[multiple - 1] = least;
  }
  const std::int64_t first = counts[1] - counts[0];
  const std::int64_t second = counts[2] - counts[1];
  EXPECT_LE(std::abs(first - second), kStray) << counts[0] << " " << counts[1] << " " << counts[2];
  const std::int64_t per_iteration = (counts[2] - counts[0] + kIterations) / (2 * kIterations);
  EXPECT_GE(per_iteration, 1);
  EXPECT_LE(std::abs(counts[2] - counts[0] - 2 * kIterations * per_iteration), kStray);
  const std::int64_t constant = counts[0] - per_iteration * kIterations;
  EXPECT_GT(constant, -kStray);
  EXPECT_LT(constant, 2000 + kStray);
  std::printf("hardware window: %lld instructions per iteration, constant %lld\n",
              static_cast<long long>(per_iteration), static_cast<long long>(constant));
}

}  // namespace
}  // namespace ixo::test
