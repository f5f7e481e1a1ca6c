// The input path without its system calls: parsing a line's text, and
// reading a line through the line reader from bytes in memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/line_reader.hpp"
#include "runtime/parse_int.hpp"

namespace {

constexpr std::string_view kTexts[] = {
    "30", "20000", "1_000_000", "-9223372036854775808", "9223372036854775808", "abc"};

void BM_ParseI64(benchmark::State& state) {
  const std::string_view text = kTexts[state.range(0)];
  for (auto _ : state) {
    std::string_view input = text;
    benchmark::DoNotOptimize(input);
    auto value = ixo::parse_i64(input);
    benchmark::DoNotOptimize(value);
  }
  state.SetLabel(std::string(text));
}
BENCHMARK(BM_ParseI64)->DenseRange(0, std::size(kTexts) - 1);

void BM_ReadLineFromMemory(benchmark::State& state) {
  constexpr std::string_view kInput = "20000\n";
  char buffer[40];
  for (auto _ : state) {
    std::size_t next = 0;
    auto read_byte = [&]() -> std::expected<std::uint8_t, ixo::Error> {
      if (next == kInput.size()) return std::unexpected(ixo::Error::EndOfStream);
      return static_cast<std::uint8_t>(kInput[next++]);
    };
    auto line = ixo::read_line(buffer, '\n', read_byte);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_ReadLineFromMemory);

}  // namespace
