// The trace on stacks this test builds: no heap even on first use, the
// caller first, the object offset that adds up to the address, demangled
// qualified names, the depth cap with an exact count of what it leaves out,
// and folded runs.
#include "runtime/trace.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Every allocation of this process is counted on its way to the C library's
// own allocator.
std::atomic<long> g_allocations{0};
#ifdef IXO_SANITIZED
// Under the sanitizer its allocator must stay the process's, so allocations
// are counted by the hook it offers instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
void count_allocation(const volatile void*, std::size_t) { ++g_allocations; }
void ignore_free(const volatile void*) {}
const int g_hook_installed =
    __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_free);
#else
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) noexcept {
  ++g_allocations;
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  ++g_allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) noexcept {
  ++g_allocations;
  return __libc_realloc(block, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  ++g_allocations;
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  ++g_allocations;
  *block = __libc_memalign(alignment, size);
  return *block != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace trace_fixture {

std::string g_trace;
volatile int g_after_call;

__attribute__((noinline)) std::string capture_trace() {
  FILE* file = tmpfile();
  const int saved = dup(2);
  dup2(fileno(file), 2);
  const bool written = ixo::write_stack_trace().has_value();
  dup2(saved, 2);
  close(saved);
  rewind(file);
  std::string bytes;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  fclose(file);
  return written ? bytes : "write_stack_trace failed";
}

// Two functions calling each other give a deep stack with no two neighbours
// alike; one calling itself from one place gives a run of equal frames. Not
// cloned either: at -O3 GCC specialises recurse for its constant arguments,
// and each clone is a frame under a name of its own.
void pong(long depth);
__attribute__((noinline, noclone)) void ping(long depth) {
  if (depth == 0) {
    g_trace = capture_trace();
  } else {
    pong(depth - 1);
  }
  g_after_call = g_after_call + 1;
}
__attribute__((noinline, noclone)) void pong(long depth) {
  ping(depth);
  g_after_call = g_after_call + 1;
}
__attribute__((noinline, noclone)) void recurse(long depth) {
  if (depth == 0) {
    g_trace = capture_trace();
  } else {
    recurse(depth - 1);
  }
  g_after_call = g_after_call + 1;
}

}  // namespace trace_fixture

namespace ixo {
namespace {

std::vector<std::string> frame_lines(const std::string& trace) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < trace.size();) {
    const std::size_t end = trace.find('\n', start);
    if (trace[start] == '#') lines.push_back(trace.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

long omitted_count(const std::string& trace) {
  const std::size_t at = trace.find("\n... ");
  if (at == std::string::npos) return -1;
  return std::stol(trace.substr(at + 5));
}

// In a child, so the trace's state is made here, on its first use.
TEST(StackTrace, AllocatesNothingFromTheHeapEvenTheFirstTime) {
  const pid_t child = fork();
  if (child == 0) {
    dup2(open("/dev/null", O_WRONLY), 2);
    // The count must see an allocation, or the check below proves nothing.
    const long unprobed = g_allocations;
    void* volatile probe = std::malloc(1);
    std::free(probe);
    if (g_allocations == unprobed) _exit(101);
    const long before = g_allocations;
    const bool written = write_stack_trace().has_value();
    const long allocations = g_allocations - before;
    _exit(written ? static_cast<int>(std::min(allocations, 99L)) : 100);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "allocations, 100 for a failed trace, 101 for allocations not counted";
}

TEST(StackTrace, StartsAtTheCallerWithAnOffsetThatAddsUpToTheAddress) {
  trace_fixture::recurse(0);
  const std::string& trace = trace_fixture::g_trace;
  ASSERT_TRUE(trace.starts_with("stack trace (most recent call first):\n#0      0x")) << trace;
  const std::string first = frame_lines(trace).at(0);
  EXPECT_NE(first.find("trace_fixture::capture_trace[abi:cxx11]() at "), std::string::npos)
      << first;
  EXPECT_NE(first.find("trace_test.cpp:"), std::string::npos) << first;

  const std::uintptr_t address = std::stoull(first.substr(8, 18), nullptr, 16);
  const std::size_t plus = first.find("trace_test+0x");
  ASSERT_EQ(plus, 28u) << first;
  const std::uintptr_t offset = std::stoull(first.substr(plus + 11), nullptr, 16);
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&trace_fixture::ping), &info), 0);
  EXPECT_EQ(address - offset, reinterpret_cast<std::uintptr_t>(info.dli_fbase)) << first;
  EXPECT_NE(frame_lines(trace).at(1).find("trace_fixture::recurse(long) at "), std::string::npos)
      << trace;
}

TEST(StackTrace, ShowsSixtyFourFramesAndCountsTheRestExactly) {
  trace_fixture::ping(100);
  const std::string shallow = trace_fixture::g_trace;
  trace_fixture::ping(300);
  const std::string deep = trace_fixture::g_trace;
  EXPECT_EQ(frame_lines(shallow).size(), 64u) << shallow;
  EXPECT_EQ(frame_lines(deep).size(), 64u) << deep;
  EXPECT_EQ(frame_lines(deep).back().substr(0, 4), "#63 ") << deep;
  EXPECT_NE(frame_lines(deep).at(5).find("trace_fixture::p"), std::string::npos) << deep;
  EXPECT_GT(omitted_count(shallow), 100 * 2 - 64);
  // Each level is one ping and one pong frame.
  EXPECT_EQ(omitted_count(deep) - omitted_count(shallow), 2 * 200) << shallow << deep;
  EXPECT_TRUE(deep.ends_with(" more frames omitted\n")) << deep;
  for (const char* hidden : {"__libc_start", " _start", "0xffffffffffffffff"}) {
    EXPECT_EQ(deep.find(hidden), std::string::npos) << hidden;
  }
}

TEST(StackTrace, FoldsARunOfEqualFramesIntoOneLine) {
  trace_fixture::recurse(10000);
  const std::string& trace = trace_fixture::g_trace;
  EXPECT_NE(trace.find("\n" + std::string(50, ' ') + "repeated 10000 times, frames #2 to #10001\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(frame_lines(trace).at(3).substr(0, 10), "#10002  0x") << trace;
  EXPECT_EQ(omitted_count(trace), -1) << trace;
}

}  // namespace
}  // namespace ixo
