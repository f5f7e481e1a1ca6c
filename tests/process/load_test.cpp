// The host under load: a million printed lines into a pipe whose reader
// sleeps between reads, a hundred thousand integers read from a pipe fed in
// random chunks, ten million heap blocks through the services. Every byte and
// value must come out exact; the times are printed, not asserted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/run_host.hpp"
#include "tests/support/spawn_host.hpp"

namespace ixo::test {
namespace {

const std::regex kRuntimeLine("runtime: [0-9]+\\.[0-9]{3}ms\n");

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One write per printed byte: lines of i modulo 1000, 3.9 bytes on average,
// keep a million lines to about four million writes.
TEST(Load, MillionLinesReachASleepyReaderInOrder) {
  constexpr long kLines = 1000000;
  std::string expected;
  for (long i = 0; i < kLines; ++i) expected += std::to_string(i % 1000) + "\n";

  Pipe out = make_pipe();
  Pipe err = make_pipe();
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = spawn_host(fixture_dir("print_lines"), {in, out.write, err.write},
                                 {"LOAD_LINES=" + std::to_string(kLines), "LOAD_MODULUS=1000"});
  std::string stdout_bytes, stderr_bytes;
  // 4 KiB at a time with a pause before each read: the host finds the pipe
  // full again and again.
  const bool drained =
      drain(out.read, err.read, stdout_bytes, stderr_bytes, Reader{4096, 200}, 120);
  const Ended ended = wait_host(child, 10);
  std::printf("%ld lines, %zu bytes in %.2f s\n", kLines, stdout_bytes.size(),
              seconds_since(start));

  ASSERT_TRUE(drained);
  EXPECT_EQ(ended.exit_code, 0) << stderr_bytes;
  EXPECT_EQ(stdout_bytes.size(), expected.size());
  EXPECT_EQ(first_difference(stdout_bytes, expected), std::string::npos);
  EXPECT_TRUE(std::regex_match(stderr_bytes, kRuntimeLine)) << stderr_bytes;
}

TEST(Load, HundredThousandIntegersFromRandomChunksAreReadRight) {
  constexpr long kCalls = 100000;
  std::mt19937_64 random(2026);
  std::string input, expected;
  for (long i = 0; i < kCalls; ++i) {
    // Values of every length and sign, the two extremes among them.
    std::int64_t value = static_cast<std::int64_t>(random()) >> (random() % 64);
    if (i % 1000 == 1) value = std::numeric_limits<std::int64_t>::min();
    if (i % 1000 == 2) value = std::numeric_limits<std::int64_t>::max();
    // Appended piece by piece: GCC 12 at -O3 takes "literal" + temporary
    // for an overlapping copy (-Wrestrict).
    const std::string digits = std::to_string(value);
    if (value >= 0 && i % 7 == 0) input += '+';
    input += digits;
    input += '\n';
    expected += "Please enter an integer\n";
    expected += digits;
    expected += " 0\n";
  }

  Pipe in = make_pipe();
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = spawn_host(fixture_dir("input_calls"), {in.read, out.write, err.write},
                                 {"IXO_CALLS=" + std::to_string(kCalls)});
  // Chunks of 1 to 4096 bytes, with a pause now and then, so lines arrive
  // split at every place.
  std::thread feeder([fd = in.write, &input] {
    std::mt19937 chunks(7);
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t n = std::min<std::size_t>(1 + chunks() % 4096, input.size() - at);
      if (write(fd, input.data() + at, n) != static_cast<ssize_t>(n)) break;
      at += n;
      if (chunks() % 16 == 0) usleep(100);
    }
    close(fd);
  });
  std::string stdout_bytes, stderr_bytes;
  const bool drained = drain(out.read, err.read, stdout_bytes, stderr_bytes, Reader{}, 120);
  feeder.join();
  const Ended ended = wait_host(child, 10);
  std::printf("%ld calls, %zu input bytes in %.2f s\n", kCalls, input.size(), seconds_since(start));

  ASSERT_TRUE(drained);
  EXPECT_EQ(ended.exit_code, 0) << stderr_bytes;
  EXPECT_EQ(first_difference(stdout_bytes, expected), std::string::npos);
  EXPECT_TRUE(std::regex_match(stderr_bytes, kRuntimeLine)) << stderr_bytes;
}

// The fixture checks each block's bytes itself and counts what was wrong.
TEST(Load, TenMillionHeapBlocksKeepTheirBytes) {
  RunOptions options;
  options.module = "heap_churn";
  options.env = {"CHURN_BLOCKS=10000000"};
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = run_host(options);
  std::printf("%s in %.2f s\n", run.out.substr(0, run.out.find('\n')).c_str(),
              seconds_since(start));

  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      run.out, match, std::regex("blocks 10000000 reallocs ([0-9]+) wrong 0 peak_kib ([0-9]+)\n")))
      << run.out;
  EXPECT_GT(std::stol(match[1]), 0);
#ifndef IXO_SANITIZED
  // Ten million blocks of 290 bytes on average would hold gigabytes; freed
  // blocks are reused and the pool keeps a few megabytes live. (The address
  // sanitizer holds freed blocks back in its quarantine instead.)
  EXPECT_LT(std::stol(match[2]), 256 * 1024);
#endif
  EXPECT_TRUE(std::regex_match(run.err, kRuntimeLine)) << run.err;
}

}  // namespace
}  // namespace ixo::test
