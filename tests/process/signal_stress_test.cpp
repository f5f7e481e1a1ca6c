// A module whose SIGALRM handler, installed without SA_RESTART, runs every
// 50 microseconds while the host first prints into a small pipe the test
// drains slowly, then reads from a pipe the test feeds a few bytes at a
// time: the host blocks in write, then in read, again and again, and the
// signal cuts those calls short with EINTR. Every byte must still arrive exactly once and in order,
// and every integer must be read right.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_host.hpp"
#include "tests/support/spawn_host.hpp"

namespace ixo::test {
namespace {

constexpr long kLines = 3000;
constexpr long kReads = 2000;

// Signed values of every length, from one digit to nineteen.
std::int64_t value_for(long i) {
  const std::uint64_t mixed = static_cast<std::uint64_t>(i + 1) * 0x9E3779B97F4A7C15u;
  return static_cast<std::int64_t>(mixed) >> (i % 63);
}

// What the printing phase writes, then what the reading phase writes.
std::string printed_lines() {
  std::string out;
  for (long i = 0; i < kLines; ++i) {
    out += "line " + std::to_string(i) + "\n" + std::to_string(i * 1000003 - 500) + "\n";
  }
  return out;
}

std::string echoed_values() {
  std::string out;
  for (long i = 0; i < kReads; ++i) {
    out += "Please enter an integer\n" + std::to_string(value_for(i)) + " 0\n";
  }
  return out;
}

// Reads n bytes, at most `chunk` at a time with a pause before each read,
// so the writer finds the pipe full nearly all the time.
std::string read_slowly(int fd, std::size_t n, std::size_t chunk, int pause_us) {
  std::string got;
  char buffer[4096];
  while (got.size() < n) {
    usleep(static_cast<useconds_t>(pause_us));
    const ssize_t done = read(fd, buffer, std::min({chunk, n - got.size(), sizeof buffer}));
    if (done <= 0) break;
    got.append(buffer, static_cast<std::size_t>(done));
  }
  return got;
}

// The interposer's log lines of that prefix whose call failed.
long failed_calls(const std::string& log_path, const std::string& prefix) {
  long count = 0;
  FILE* log = std::fopen(log_path.c_str(), "r");
  if (log == nullptr) return -1;
  char line[160];
  while (std::fgets(line, sizeof line, log) != nullptr) {
    const std::string text(line);
    count += text.starts_with(prefix) && text.ends_with(" -1\n");
  }
  std::fclose(log);
  return count;
}

TEST(SignalStress, InterruptedWritesAndReadsLoseAndRepeatNothing) {
  const std::string log_path = "/tmp/ixo-signal-stress-" + std::to_string(getpid()) + ".log";
  unlink(log_path.c_str());
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  // One page: the host finds the pipe full after a few dozen lines.
  fcntl(out.write, F_SETPIPE_SZ, 4096);
  const pid_t child =
      spawn_host(fixture_dir("signal_stress"), {in.read, out.write, err.write},
                 {"STRESS_LINES=" + std::to_string(kLines),
                  "STRESS_READS=" + std::to_string(kReads), "STRESS_PERIOD_US=50",
                  std::string("LD_PRELOAD=") + IXO_INTERPOSER_PATH, "IXO_FAKE_LOG=" + log_path});

  // While the host prints, the test reads slowly: the host waits in write.
  const std::string printed = read_slowly(out.read, printed_lines().size(), 64, 500);

  // Only then the input arrives, a few bytes at a time, so the host waits
  // in read; its output is now read as fast as it comes.
  std::thread feeder([fd = in.write] {
    std::mt19937 random(12);
    std::string input;
    for (long i = 0; i < kReads; ++i) input += std::to_string(value_for(i)) + "\n";
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t n = std::min<std::size_t>(1 + random() % 6, input.size() - at);
      if (write(fd, input.data() + at, n) != static_cast<ssize_t>(n)) break;
      at += n;
      usleep(50);
    }
    close(fd);
  });
  std::string echoed, stderr_bytes;
  const bool drained = drain(out.read, err.read, echoed, stderr_bytes, Reader{}, 120);
  feeder.join();
  const Ended ended = wait_host(child, 10);
  const long interrupted_writes = failed_calls(log_path, "write 1 ");
  const long interrupted_reads = failed_calls(log_path, "read 0 ");
  unlink(log_path.c_str());

  ASSERT_TRUE(drained);
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.exit_code, 0) << stderr_bytes;
  EXPECT_EQ(first_difference(printed, printed_lines()), std::string::npos)
      << printed.size() << " bytes";
  EXPECT_EQ(first_difference(echoed, echoed_values()), std::string::npos)
      << echoed.size() << " bytes";
  std::smatch match;
  ASSERT_TRUE(std::regex_match(stderr_bytes, match,
                               std::regex("signals ([0-9]+)\nruntime: [0-9]+\\.[0-9]{3}ms\n")))
      << stderr_bytes;
  const long signals = std::stol(match[1]);
  std::printf("signals delivered %ld, interrupted writes %ld, interrupted reads %ld\n", signals,
              interrupted_writes, interrupted_reads);
  // Without interrupted calls the run would prove nothing about EINTR.
  EXPECT_GT(signals, 0);
  EXPECT_GT(interrupted_writes, 0);
  EXPECT_GT(interrupted_reads, 0);
}

}  // namespace
}  // namespace ixo::test
