// Numbers to text: the runtime line's fixed-point milliseconds at
// precision 3, and the decimals of ixo_fx_putInt.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <string>

#include "runtime/format.hpp"

namespace {

// Milliseconds as the runtime line shows them, from an empty run to a long one.
constexpr double kRuntimes[] = {0.004, 0.0123456 * 1000, 3.507, 831.2049, 15034.7718};

void BM_FormatFixedRuntime(benchmark::State& state) {
  const double value = kRuntimes[state.range(0)];
  char area[ixo::kFixedArea];
  for (auto _ : state) {
    double x = value;
    benchmark::DoNotOptimize(x);
    std::string_view text = ixo::format_fixed(area, x, 3);
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(std::string(ixo::format_fixed(area, value, 3)));
}
BENCHMARK(BM_FormatFixedRuntime)->DenseRange(0, std::size(kRuntimes) - 1);

constexpr std::int64_t kDecimals[] = {0, 42, 832040, std::numeric_limits<std::int64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min()};

void BM_FormatDecimal(benchmark::State& state) {
  const std::int64_t value = kDecimals[state.range(0)];
  char area[ixo::kDecimalArea];
  for (auto _ : state) {
    std::int64_t x = value;
    benchmark::DoNotOptimize(x);
    std::string_view text = ixo::format_decimal(area, x);
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(std::string(ixo::format_decimal(area, value)));
}
BENCHMARK(BM_FormatDecimal)->DenseRange(0, std::size(kDecimals) - 1);

}  // namespace
