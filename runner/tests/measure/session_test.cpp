// Why a session ended before its last round, as measuring records it: a
// signal is an interruption, a database that stopped taking rows is not.
#include "runner/measure/session.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "runner/results.hpp"

namespace ixo::bench {
namespace {

// Measures one benchmark for up to three rounds without warmup, and counts the runs kept: 0 when
// the stop is already set, 1 when the first round is refused, 3 when nothing intervenes.
TEST(SessionTest, ASignalInterruptsAndAStoppedDatabaseDoesNot) {
  const struct {
    const char* name;
    bool signalled;
    bool database_fails;
    bool interrupted;
    bool database_stopped;
    std::size_t runs;
  } kCases[] = {
      {"signal", true, false, true, false, 0},
      {"database", false, true, false, true, 1},
      {"neither", false, false, false, false, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Results results;
    results.options.host = IXO_HOST_PATH;
    results.options.runs = 3;
    results.options.warmup = 0;
    const std::filesystem::path dir = std::string(IXO_BUILD_DIR) + "/runner-fixtures/steady";
    BenchmarkResult steady;
    steady.benchmark = {"steady", dir, dir / "libapp.so", std::nullopt, std::nullopt};
    results.benchmarks.push_back(steady);
    // Set before measure is called, so the signal case ends before its first run. The hooks hold
    // only its address, so it has to outlive the call.
    volatile std::sig_atomic_t stop = c.signalled ? SIGTERM : 0;
    MeasureHooks hooks;
    hooks.stop = &stop;
    // Returning false ends the session after that round, yet the round's run stays in the results,
    // hence 1 and not 0.
    hooks.round_done = [&](std::span<const ixo::bench::Run>) { return !c.database_fails; };
    Progress progress(0, -1);
    measure(results, progress, hooks);
    EXPECT_EQ(results.interrupted, c.interrupted);
    EXPECT_EQ(results.database_stopped, c.database_stopped);
    EXPECT_EQ(results.runs.size(), c.runs);
  }
}

}  // namespace
}  // namespace ixo::bench
