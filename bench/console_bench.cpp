// Unbuffered writes to /dev/null, so each figure is the host's own work plus
// one system call per write: a byte (each byte of ixo_fx_putLine), a line,
// ixo_fx_putInt's two prints and the runtime line's three pieces.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "runtime/console.hpp"

namespace {

int null_fd() {
  static const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

template <typename Write>
void run_writes(benchmark::State& state, Write write) {
  const int fd = null_fd();
  if (fd < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    if (!write(fd)) {
      state.SkipWithError("write failed");
      return;
    }
  }
}

void BM_WriteAllByte(benchmark::State& state) {
  run_writes(state, [](int fd) { return ixo::write_all(fd, "x"); });
}
BENCHMARK(BM_WriteAllByte);

void BM_WriteAllLine(benchmark::State& state) {
  run_writes(state, [](int fd) { return ixo::write_all(fd, "Please enter an integer\n"); });
}
BENCHMARK(BM_WriteAllLine);

void BM_PrintRawByte(benchmark::State& state) {
  run_writes(state, [](int fd) { return ixo::print(fd, ixo::RawByte{'x'}); });
}
BENCHMARK(BM_PrintRawByte);

// What ixo_fx_putInt does: the decimal as one print, the newline as another.
void BM_PrintPutInt(benchmark::State& state) {
  run_writes(state, [](int fd) {
    std::int64_t value = 832040;
    benchmark::DoNotOptimize(value);
    const ixo::Written digits = ixo::print(fd, ixo::Decimal<std::int64_t>{value});
    return digits ? ixo::print(fd, "\n") : digits;
  });
}
BENCHMARK(BM_PrintPutInt);

void BM_PrintRuntimeLine(benchmark::State& state) {
  run_writes(state, [](int fd) {
    double ms = 3.507;
    benchmark::DoNotOptimize(ms);
    return ixo::print(fd, "runtime: ", ixo::Fixed{ms, 3}, "ms\n");
  });
}
BENCHMARK(BM_PrintRuntimeLine);

}  // namespace
