// write_all and prints. Pieces go through a real pipe to show their exact
// bytes; the call pattern (counts, addresses, retries, the per-call limit) is
// seen through this executable's own write, which takes over the C library's
// for one descriptor number that is never open and passes every other on.
#include "runtime/console.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kFakeFd = 1000;

struct Call {
  const char* bytes;
  std::size_t count;
  bool operator==(const Call&) const = default;
};

// A scripted reply: accept at most `accept` bytes, or fail with errno.
struct Reply {
  std::size_t accept;
  int errno_value = 0;
};

std::vector<Call> g_calls;
std::deque<Reply> g_replies;  // when empty, every call accepts all its bytes
std::string g_accepted;       // the bytes accepted, for small calls

void reset_fake() {
  g_calls.clear();
  g_replies.clear();
  g_accepted.clear();
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  if (fd != kFakeFd) {
    using WriteFn = ssize_t (*)(int, const void*, size_t);
    static const auto real_write = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    return real_write(fd, buf, count);
  }
  const char* bytes = static_cast<const char*>(buf);
  g_calls.push_back({bytes, count});
  Reply reply{count};
  if (!g_replies.empty()) {
    reply = g_replies.front();
    g_replies.pop_front();
  }
  if (reply.errno_value != 0) {
    errno = reply.errno_value;
    return -1;
  }
  const std::size_t accepted = std::min(reply.accept, count);
  if (accepted <= 4096) g_accepted.append(bytes, accepted);
  return static_cast<ssize_t>(accepted);
}

namespace ixo {
namespace {

// Runs the print on a fresh pipe and returns its result and what the pipe got.
std::pair<Written, std::string> through_pipe(const std::function<Written(int)>& print_to) {
  int fds[2];
  if (pipe(fds) != 0) return {std::unexpected(Error::Unexpected), ""};
  const Written result = print_to(fds[1]);
  close(fds[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  return {result, got};
}

TEST(Print, PiecesReachThePipeAsTheirExactBytes) {
  using namespace std::string_literals;
  struct Row {
    const char* label;
    std::function<Written(int)> print_to;
    std::string expected;
  };
  const char embedded_nul[] = "ab\0cd";
  const Row rows[] = {
      {"decimal 0", [](int fd) { return print(fd, Decimal<std::int64_t>{0}); }, "0"},
      {"decimal -1", [](int fd) { return print(fd, Decimal<std::int64_t>{-1}); }, "-1"},
      {"decimal max i64",
       [](int fd) {
         return print(fd, Decimal<std::int64_t>{std::numeric_limits<std::int64_t>::max()});
       },
       "9223372036854775807"},
      {"decimal min i64",
       [](int fd) {
         return print(fd, Decimal<std::int64_t>{std::numeric_limits<std::int64_t>::min()});
       },
       "-9223372036854775808"},
      {"decimal max u64",
       [](int fd) {
         return print(fd, Decimal<std::uint64_t>{std::numeric_limits<std::uint64_t>::max()});
       },
       "18446744073709551615"},
      {"decimal max u16", [](int fd) { return print(fd, Decimal<std::uint16_t>{65535}); }, "65535"},
      {"raw byte 0x00", [](int fd) { return print(fd, RawByte{0x00}); }, "\0"s},
      {"raw byte 0xFF", [](int fd) { return print(fd, RawByte{0xFF}); }, "\xFF"s},
      {"cstring stops at its NUL", [&](int fd) { return print(fd, CString{embedded_nul}); }, "ab"},
      {"text keeps a NUL",
       [&](int fd) { return print(fd, Text{std::string_view(embedded_nul, 5)}); }, "ab\0cd"s},
      {"fixed",
       [](int fd) {
         return print(fd, Fixed{12.3455, 3});
       },
       "12.346"},
      {"pieces in order",
       [](int fd) {
         return print(fd, "n=", Decimal<std::int64_t>{-7}, RawByte{0x00}, CString{""},
                      Text{"\xFF!"}, "\n");
       },
       "n=-7\0\xFF!\n"s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto [result, got] = through_pipe(row.print_to);
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(got, row.expected);
  }
}

TEST(Print, EmptyPiecesMakeNoCall) {
  reset_fake();
  EXPECT_TRUE(print(kFakeFd, "", CString{""}, Text{{}}).has_value());
  EXPECT_TRUE(write_all(kFakeFd, {}).has_value());
  EXPECT_TRUE(g_calls.empty());
}

TEST(Print, FirstFailingPieceEndsThePrint) {
  reset_fake();
  g_replies = {{3}, {0, EPIPE}};
  const Written result = print(kFakeFd, "one", "two", "three");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::BrokenPipe);
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_accepted, "one");
}

TEST(WriteAll, ShortAndInterruptedWritesRepeatTheRestExactly) {
  reset_fake();
  const std::string_view piece = "abcdefghij";
  g_replies = {{3}, {0, EINTR}, {0, EINTR}, {2}, {0, EINTR}};
  ASSERT_TRUE(write_all(kFakeFd, piece).has_value());
  const char* p = piece.data();
  EXPECT_EQ(g_calls, (std::vector<Call>{
                         {p, 10}, {p + 3, 7}, {p + 3, 7}, {p + 3, 7}, {p + 5, 5}, {p + 5, 5}}));
  EXPECT_EQ(g_accepted, piece);
}

TEST(WriteAll, OneCallMovesAtMostTheLargestLinuxTransfer) {
  // Reserved, never touched: the fake reads none of it.
  const std::size_t size = 0x80000000u + 0x1005u;
  void* area = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  reset_fake();
  const char* p = static_cast<const char*>(area);
  EXPECT_TRUE(write_all(kFakeFd, std::string_view(p, size)).has_value());
  EXPECT_EQ(g_calls, (std::vector<Call>{{p, 0x7FFFF000}, {p + 0x7FFFF000, size - 0x7FFFF000}}));
  munmap(area, size);
}

TEST(WriteAll, KernelFailuresBecomeTheirNames) {
  struct Row {
    const char* label;
    int flags;         // of the pipe
    bool close_read;   // the reader is gone
    bool close_write;  // the descriptor itself is closed
    std::size_t size;
    Error expected;
  };
  const Row rows[] = {
      // The pipe takes what fits, then refuses; it is not waited on.
      {"full non-blocking pipe", O_NONBLOCK, false, false, 1 << 20, Error::WouldBlock},
      {"reader gone", 0, true, false, 16, Error::BrokenPipe},
      {"closed descriptor", 0, false, true, 16, Error::NotOpenForWriting},
  };
  // A reader gone signals SIGPIPE unless it is ignored, as a parent may do.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    int fds[2];
    ASSERT_EQ(pipe2(fds, row.flags), 0);
    if (row.close_read) close(fds[0]);
    if (row.close_write) close(fds[1]);
    std::string piece(row.size, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 26);

    const Written result = write_all(fds[1], piece);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), row.expected);
    if (!row.close_write) close(fds[1]);
    if (row.close_read) continue;

    // What the kernel accepted stays written, each byte once and in order.
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (row.flags & O_NONBLOCK) {
      EXPECT_FALSE(got.empty());
    }
    EXPECT_EQ(got, piece.substr(0, got.size()));
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace ixo
