// The memory and crash services the module calls. Blocks come straight from
// the C library's malloc family; nothing is recorded about them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ixo/host.h"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"

namespace {

// Every pointer handed back must be a multiple of this, as malloc gives.
constexpr std::uintptr_t kAlign = 16;

void check_returned_pointer(const void* c_ptr) {
  if (c_ptr == nullptr) ixo::fatal_error(ixo::safety::kNullCast);
  if (reinterpret_cast<std::uintptr_t>(c_ptr) % kAlign != 0) {
    ixo::fatal_error(ixo::safety::kIncorrectAlignment);
  }
}

}  // namespace

extern "C" {

[[gnu::hot]] void* ixo_alloc(uint64_t size, uint32_t /*alignment*/) { return malloc(size); }

[[gnu::hot]] void* ixo_realloc(void* c_ptr, uint64_t new_size, uint64_t /*old_size*/,
                               uint32_t /*alignment*/) {
  check_returned_pointer(c_ptr);
  // The C library frees the block and returns null for a new size of 0; a
  // module that takes null for failure, as the interface says, would then
  // use or free that block again. A block of one byte keeps null meaning
  // only "no memory", with the old block still valid.
  return realloc(c_ptr, new_size == 0 ? 1 : new_size);
}

[[gnu::hot]] void ixo_dealloc(void* c_ptr, uint32_t /*alignment*/) {
  check_returned_pointer(c_ptr);
  free(c_ptr);
}

[[gnu::hot]] void ixo_memcpy(uint8_t* dst, const uint8_t* src, uint64_t size) {
  memcpy(dst, src, size);
}

[[gnu::hot]] void ixo_memset(uint8_t* dst, int32_t value, uint64_t size) {
  memset(dst, value, size);
}

void ixo_panic(const char* c_ptr, uint32_t /*tag_id*/) {
  using namespace ixo;
  if (c_ptr == nullptr) fatal_error(safety::kNullCast);
  unwrap(print(kStderr, "Application crashed with message\n\n    ", CString{c_ptr},
               "\n\nShutting down\n"));
  exit(0);
}

}  // extern "C"
