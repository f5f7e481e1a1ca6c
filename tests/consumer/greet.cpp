// A C++ module for the consumer check: a large string value over bytes the
// host allocated, and a sum written to the result buffer and printed.
#include <ixo/host.h>

#include <array>
#include <cstring>
#include <numeric>
#include <string_view>

namespace {

constexpr std::array<std::int64_t, 4> kTerms = {1, 2, 3, 4};

void put_line(std::string_view text) {
  auto* bytes = static_cast<std::uint8_t*>(ixo_alloc(text.size(), 16));
  if (bytes == nullptr) ixo_panic("out of memory", 0);
  ixo_memcpy(bytes, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const IxoStr line = {bytes, text.size(), text.size()};
  ixo_fx_putLine(&line);
  ixo_dealloc(bytes, 16);
}

}  // namespace

extern "C" {

std::int64_t ixo__mainForHost_size(void) { return 8; }

void ixo__mainForHost_1_exposed_generic(void* closure) { std::memset(closure, 0, 8); }

std::int64_t ixo__mainForHost_1__Fx_result_size(void) { return sizeof(std::int64_t); }

void ixo__mainForHost_1__Fx_caller(const std::uint8_t*, void*, void* output) {
  put_line("hello from C++, a string longer than twenty-three bytes");
  const std::int64_t sum = std::accumulate(kTerms.begin(), kTerms.end(), std::int64_t{0});
  std::memcpy(output, &sum, sizeof sum);
  ixo_fx_putInt(sum);
}
}
