// The result pages: whole pages, the address hint null first and then just
// past the previous buffer, and exactly the mapped extent unmapped. The test
// executable defines mmap and munmap itself to see every argument.
#include "host/pages.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace {

struct MapCall {
  void* hint;
  std::size_t length;
  int prot;
  int flags;
  int fd;
  off_t offset;
};
struct UnmapCall {
  void* start;
  std::size_t length;
};

bool g_recording = false;
std::vector<MapCall> g_maps;
std::vector<UnmapCall> g_unmaps;

}  // namespace

extern "C" void* mmap(void* hint, std::size_t length, int prot, int flags, int fd, off_t offset) {
  using Mmap = void* (*)(void*, std::size_t, int, int, int, off_t);
  static const auto real = reinterpret_cast<Mmap>(dlsym(RTLD_NEXT, "mmap"));
  if (g_recording) g_maps.push_back({hint, length, prot, flags, fd, offset});
  return real(hint, length, prot, flags, fd, offset);
}

extern "C" int munmap(void* start, std::size_t length) {
  using Munmap = int (*)(void*, std::size_t);
  static const auto real = reinterpret_cast<Munmap>(dlsym(RTLD_NEXT, "munmap"));
  if (g_recording) g_unmaps.push_back({start, length});
  return real(start, length);
}

namespace ixo {
namespace {

class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    g_maps.clear();
    g_unmaps.clear();
    g_recording = true;
  }
  void TearDown() override { g_recording = false; }
};

// One process, so the first mapping of all is this test's: it must run
// before any other test here maps pages.
TEST_F(Pages, HintIsNullFirstThenJustPastThePreviousBuffer) {
  const auto first = allocate_pages(1);
  const auto second = allocate_pages(4097);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(g_maps.size(), 2u);
  EXPECT_EQ(g_maps[0].hint, nullptr);
  EXPECT_EQ(g_maps[1].hint, first->start + first->length);
  for (const MapCall& call : g_maps) {
    EXPECT_EQ(call.prot, PROT_READ | PROT_WRITE);
    EXPECT_EQ(call.flags, MAP_PRIVATE | MAP_ANONYMOUS);
    EXPECT_EQ(call.fd, -1);
    EXPECT_EQ(call.offset, 0);
  }
  release_pages(*second);
  release_pages(*first);
}

TEST_F(Pages, WholePagesAreMappedAndExactlyThoseUnmapped) {
  const struct {
    std::size_t size;
    std::size_t length;
  } cases[] = {{1, 4096}, {4095, 4096}, {4096, 4096}, {4097, 8192}, {3 * 4096 + 1, 4 * 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    g_maps.clear();
    g_unmaps.clear();
    const auto buffer = allocate_pages(c.size);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->length, c.length);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->start) % kPageSize, 0u);
    ASSERT_EQ(g_maps.size(), 1u);
    EXPECT_EQ(g_maps[0].length, c.length);
    release_pages(*buffer);
    ASSERT_EQ(g_unmaps.size(), 1u);
    EXPECT_EQ(g_unmaps[0].start, buffer->start);
    EXPECT_EQ(g_unmaps[0].length, c.length);
  }
}

TEST_F(Pages, NothingIsMappedForZeroBytesOrALengthNoMappingCanHave) {
  const auto empty = allocate_pages(0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->start, nullptr);
  EXPECT_EQ(empty->length, 0u);
  release_pages(*empty);

  const auto huge = allocate_pages(SIZE_MAX - 100);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), Error::OutOfMemory);
  EXPECT_TRUE(g_maps.empty());
  EXPECT_TRUE(g_unmaps.empty());
}

}  // namespace
}  // namespace ixo
