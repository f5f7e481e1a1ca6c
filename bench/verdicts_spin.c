/* Spins for as many microseconds as its input gives, then prints them: a
 * benchmark whose true runtime the verdicts benchmark sets to the
 * microsecond, so two builds differ by exactly the change it asks for.
 * BUILD only makes the two builds' bytes differ, as two compiles of the
 * same sources with one constant changed would. */
#include <time.h>

#include "fixture_entries.h"

#ifndef BUILD
#define BUILD 1
#endif

const volatile int64_t verdicts_build = BUILD;

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void run_fixture(void) {
  const GetInt us = ixo_fx_getInt();
  const int64_t end = now_ns() + (us.is_error ? 0 : us.value) * 1000;
  while (now_ns() < end) {
  }
  ixo_fx_putInt(us.value + 0 * verdicts_build);
}
