/* Runs as many steps of a multiply-add chain as its input gives, then
 * prints 1 (0 when it read no number): work, not a clock, so a run that
 * loses the CPU to another process takes longer, as a real benchmark does,
 * and two builds differ by exactly the share of steps the verdicts benchmark
 * asks for. The output is the same whatever the steps, as a pair's two
 * builds must print the same to be judged. BUILD only makes the two builds'
 * bytes differ. */
#include "fixture_entries.h"

#ifndef BUILD
#define BUILD 1
#endif

const volatile int64_t verdicts_work_build = BUILD;
volatile uint64_t verdicts_work_sink;

static void run_fixture(void) {
  const GetInt steps = ixo_fx_getInt();
  uint64_t x = 1;
  for (int64_t i = 0; i < (steps.is_error ? 0 : steps.value); ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
  }
  verdicts_work_sink = x;
  ixo_fx_putInt((steps.is_error ? 0 : 1) + 0 * verdicts_work_build);
}
