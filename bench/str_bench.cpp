// The string value's views, taken for every ixo_fx_putLine: small strings
// read their length from byte 23, large ones from the record.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "lib/str/str.hpp"

namespace {

// Text must be at most 23 bytes so that it stays clear of byte 23. For "832040" that byte becomes
// 0x80 | 6 = 0x86, whose top bit marks the value small.
IxoStr small_str(const char* text) {
  IxoStr s;
  std::memset(&s, 0, sizeof s);
  const std::size_t n = std::strlen(text);
  std::memcpy(&s, text, n);
  reinterpret_cast<std::uint8_t*>(&s)[23] = static_cast<std::uint8_t>(0x80u | n);
  return s;
}

// At 38 bytes this is past the 23 that fit inline, and its static storage outlives each value
// pointing at it.
constexpr char kLargeText[] = "stretch tree of depth 13\t check: 16383";

IxoStr sample(bool small) {
  if (small) return small_str("832040");
  // Length and capacity both drop the terminating NUL; a capacity of 38 leaves the top bit clear,
  // so the value reads as large.
  return IxoStr{reinterpret_cast<const std::uint8_t*>(kLargeText), sizeof kLargeText - 1,
                sizeof kLargeText - 1};
}

void BM_IsSmallStr(benchmark::State& state) {
  IxoStr s = sample(state.range(0) != 0);
  for (auto _ : state) {
    // Makes the compiler assume s may have changed, so the check can't be hoisted out of the loop.
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(ixo::str::isSmallStr(s));
  }
}
BENCHMARK(BM_IsSmallStr)->ArgName("small")->Arg(1)->Arg(0);

void BM_Len(benchmark::State& state) {
  IxoStr s = sample(state.range(0) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(ixo::str::len(s));
  }
}
BENCHMARK(BM_Len)->ArgName("small")->Arg(1)->Arg(0);

void BM_AsSlice(benchmark::State& state) {
  IxoStr s = sample(state.range(0) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s);
    auto view = ixo::str::asSlice(s);
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_AsSlice)->ArgName("small")->Arg(1)->Arg(0);

}  // namespace
