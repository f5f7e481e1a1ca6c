// The console descriptors as the host may find them: closed in every
// combination, standard output or error a full non-blocking pipe or
// /dev/full, standard input a directory, /dev/null, closed, or a
// pseudo-terminal a person types into.
// The module is the scripted run: two integers read, "hi" and both records
// printed, then the runtime line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_host.hpp"
#include "tests/support/spawn_host.hpp"

namespace ixo::test {
namespace {

const std::string kPrompt = "Please enter an integer\n";
const std::string kInput = "12\n7\n";
// Both records read, then both as value and is_error.
const std::string kReadOut = kPrompt + kPrompt + "hi\n12\n0\n7\n0\n";
// Both records the error record.
const std::string kErrorOut = kPrompt + kPrompt + "hi\n0\n1\n0\n1\n";
const std::regex kRuntimeLine("runtime: [0-9]+\\.[0-9]{3}ms\n");

TEST(ClosedDescriptors, EachOfTheEightCombinationsEndsAsTheDesignSays) {
  for (int closed = 0; closed < 8; ++closed) {
    const bool in_closed = (closed & 1) != 0;
    const bool out_closed = (closed & 2) != 0;
    const bool err_closed = (closed & 4) != 0;
    SCOPED_TRACE(std::string("closed:") + (in_closed ? " stdin" : "") +
                 (out_closed ? " stdout" : "") + (err_closed ? " stderr" : ""));
    RunOptions options;
    options.module = "scripted_run";
    options.input = kInput;
    options.stdin_kind = in_closed ? Stdin::Closed : Stdin::File;
    options.stdout_kind = out_closed ? Stdout::Closed : Stdout::Pipe;
    options.close_stderr = err_closed;
    const RunResult run = run_host(options);

    if (out_closed) {
      // The first prompt fails: a fatal report and no runtime line.
      EXPECT_EQ(run.signal, SIGABRT);
      if (!err_closed) {
        EXPECT_TRUE(
            run.err.starts_with(panic_line(run.pid, "attempt to unwrap error: NotOpenForWriting")))
            << run.err;
        EXPECT_EQ(run.err.find("runtime: "), std::string::npos) << run.err;
      }
      continue;
    }
    // A closed standard input is NotOpenForReading: the error record, twice.
    EXPECT_EQ(run.out, in_closed ? kErrorOut : kReadOut);
    if (err_closed) {
      // The runtime line cannot be written, nor the report of that failure.
      EXPECT_EQ(run.signal, SIGABRT);
    } else {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_TRUE(std::regex_match(run.err, kRuntimeLine)) << run.err;
    }
  }
}

// A non-blocking pipe with no room left, and the bytes it took to fill it.
Pipe full_pipe(std::size_t& filled) {
  Pipe pipe = make_pipe();
  fcntl(pipe.write, F_SETFL, O_NONBLOCK);
  filled = 0;
  const std::string block(4096, 'x');
  for (ssize_t n; (n = write(pipe.write, block.data(), block.size())) > 0;) {
    filled += static_cast<std::size_t>(n);
  }
  return pipe;
}

TEST(FullPipe, StandardOutputFullIsWouldBlockAndNoHang) {
  std::size_t filled = 0;
  Pipe out = full_pipe(filled);
  ASSERT_EQ(errno, EAGAIN);
  Pipe err = make_pipe();
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t child = spawn_host(fixture_dir("scripted_run"), {in, out.write, err.write});

  const Ended ended = wait_host(child, 20);
  std::string stdout_bytes, stderr_bytes;
  ASSERT_TRUE(drain(out.read, err.read, stdout_bytes, stderr_bytes, Reader{}, 10));
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.signal, SIGABRT);
  EXPECT_TRUE(stderr_bytes.starts_with(panic_line(child, "attempt to unwrap error: WouldBlock")))
      << stderr_bytes;
  // The pipe holds the filler and not one byte of the host's.
  EXPECT_EQ(stdout_bytes, std::string(filled, 'x'));
}

// The runtime line fails, and so does the first piece of its report.
TEST(FullPipe, StandardErrorFullEndsTheRunWithNothingWritten) {
  std::size_t filled = 0;
  Pipe err = full_pipe(filled);
  ASSERT_EQ(errno, EAGAIN);
  Pipe out = make_pipe();
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t child = spawn_host(fixture_dir("scripted_run"), {in, out.write, err.write});

  const Ended ended = wait_host(child, 20);
  std::string stdout_bytes, stderr_bytes;
  ASSERT_TRUE(drain(out.read, err.read, stdout_bytes, stderr_bytes, Reader{}, 10));
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.signal, SIGABRT);
  EXPECT_EQ(stdout_bytes, kErrorOut);
  EXPECT_EQ(stderr_bytes, std::string(filled, 'x'));
}

// A device that is always full: the write fails with ENOSPC for real.
TEST(DevFull, AsStandardOutputIsNoSpaceLeftAndAsStandardErrorEndsTheRunSilently) {
  for (const bool on_stdout : {true, false}) {
    SCOPED_TRACE(on_stdout ? "standard output" : "standard error");
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t child = spawn_host(fixture_dir("scripted_run"), {in, on_stdout ? full : out.write,
                                                                 on_stdout ? err.write : full});
    close(on_stdout ? out.write : err.write);  // the pipe end the child was not given
    std::string stdout_bytes, stderr_bytes;
    ASSERT_TRUE(drain(out.read, err.read, stdout_bytes, stderr_bytes, Reader{}, 20));
    const Ended ended = wait_host(child, 10);
    EXPECT_EQ(ended.signal, SIGABRT);
    if (on_stdout) {
      EXPECT_TRUE(
          stderr_bytes.starts_with(panic_line(child, "attempt to unwrap error: NoSpaceLeft")))
          << stderr_bytes;
    } else {
      EXPECT_EQ(stdout_bytes, kErrorOut);
    }
  }
}

TEST(StandardInput, DirectoryDevNullAndClosedGiveTheErrorRecord) {
  struct Row {
    const char* name;
    int (*open_input)();
  };
  const Row rows[] = {
      {"directory", [] { return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }},
      {"/dev/null", [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); }},
      {"closed", [] { return -1; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const int in = row.open_input();
    const pid_t child = spawn_host(fixture_dir("scripted_run"), {in, out.write, err.write});
    std::string stdout_bytes, stderr_bytes;
    ASSERT_TRUE(drain(out.read, err.read, stdout_bytes, stderr_bytes, Reader{}, 20));
    const Ended ended = wait_host(child, 10);
    EXPECT_EQ(ended.exit_code, 0) << stderr_bytes;
    EXPECT_EQ(stdout_bytes, kErrorOut);
    EXPECT_TRUE(std::regex_match(stderr_bytes, kRuntimeLine)) << stderr_bytes;
  }
}

// Reads from the descriptor until `text` has arrived in full or the time is
// up; appends what came.
bool await(int fd, std::string& got, const std::string& text, int timeout_ms) {
  while (got.size() < text.size()) {
    pollfd entry = {fd, POLLIN, 0};
    if (poll(&entry, 1, timeout_ms) <= 0) return false;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got == text;
}

// True when nothing arrives on the descriptor for that long.
bool stays_quiet(int fd, int ms) {
  pollfd entry = {fd, POLLIN, 0};
  return poll(&entry, 1, ms) == 0;
}

void type(int master, const std::string& keys) {
  for (char key : keys) {
    ASSERT_EQ(write(master, &key, 1), 1);
    usleep(20000);
  }
}

TEST(StandardInput, PseudoTerminalIsReadLineByLineAsAPersonTypes) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  const pid_t child = spawn_host(fixture_dir("scripted_run"), {slave, out.write, err.write});

  std::string got;
  ASSERT_TRUE(await(out.read, got, kPrompt, 10000)) << got;
  // The host waits for a whole line: half of one gives nothing back.
  type(master, "1");
  EXPECT_TRUE(stays_quiet(out.read, 200));
  type(master, "2\n");
  ASSERT_TRUE(await(out.read, got, kPrompt + kPrompt, 10000)) << got;
  EXPECT_TRUE(stays_quiet(out.read, 200));
  type(master, "7\n");

  std::string rest, stderr_bytes;
  ASSERT_TRUE(drain(out.read, err.read, rest, stderr_bytes, Reader{}, 20));
  const Ended ended = wait_host(child, 10);
  close(master);
  EXPECT_EQ(ended.exit_code, 0) << stderr_bytes;
  EXPECT_EQ(got + rest, kReadOut);
  EXPECT_TRUE(std::regex_match(stderr_bytes, kRuntimeLine)) << stderr_bytes;
}

// The end-of-file key ends a line without a newline, and on an empty line
// gives end of input for that call only: the terminal reads on afterwards.
TEST(StandardInput, EndOfFileKeyOnAPseudoTerminalEndsOneLine) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  const pid_t child = spawn_host(fixture_dir("scripted_run"), {slave, out.write, err.write});

  const std::string eof(1, '\x04');
  std::string got;
  ASSERT_TRUE(await(out.read, got, kPrompt, 10000)) << got;
  // The first key hands "12" over; the host reads it and waits for more.
  type(master, "12" + eof);
  EXPECT_TRUE(stays_quiet(out.read, 200));
  type(master, eof);
  ASSERT_TRUE(await(out.read, got, kPrompt + kPrompt, 10000)) << got;
  type(master, eof);

  std::string rest, stderr_bytes;
  ASSERT_TRUE(drain(out.read, err.read, rest, stderr_bytes, Reader{}, 20));
  const Ended ended = wait_host(child, 10);
  close(master);
  EXPECT_EQ(ended.exit_code, 0) << stderr_bytes;
  EXPECT_EQ(got + rest, kPrompt + kPrompt + "hi\n12\n0\n0\n1\n");
}

// Standard input, output and error all the terminal, as for a person at a
// shell: the terminal echoes what is typed and shows each newline as CR LF.
TEST(StandardInput, WholeConsoleOnAPseudoTerminal) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  const pid_t child = spawn_host(fixture_dir("scripted_run"), {slave, slave, slave});

  const std::string prompt = "Please enter an integer\r\n";
  std::string screen;
  ASSERT_TRUE(await(master, screen, prompt, 10000)) << screen;
  type(master, "12\n");
  ASSERT_TRUE(await(master, screen, prompt + "12\r\n" + prompt, 10000)) << screen;
  type(master, "7\n");
  // The rest, until the terminal reports that the host has closed it.
  for (;;) {
    pollfd entry = {master, POLLIN, 0};
    if (poll(&entry, 1, 10000) <= 0) break;
    char buffer[256];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  const Ended ended = wait_host(child, 10);
  close(master);
  EXPECT_EQ(ended.exit_code, 0) << screen;
  const std::string shown = prompt + "12\r\n" + prompt + "7\r\nhi\r\n12\r\n0\r\n7\r\n0\r\n";
  ASSERT_TRUE(screen.starts_with(shown)) << screen;
  EXPECT_TRUE(
      std::regex_match(screen.substr(shown.size()), std::regex("runtime: [0-9]+\\.[0-9]{3}ms\r\n")))
      << screen;
}

}  // namespace
}  // namespace ixo::test
