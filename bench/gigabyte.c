/* Prints 1,000 pieces of 1 MiB, 1.05 GB in all, on standard output: the
 * output the runner must check and hash as it streams, never holding it
 * (bench/output_memory.sh). */
#include <unistd.h>

#include "fixture_entries.h"

static char piece[1 << 20];

static void run_fixture(void) {
  for (size_t i = 0; i < sizeof piece; ++i) piece[i] = i % 64 == 63 ? '\n' : 'x';
  for (int n = 0; n < 1000; ++n) {
    for (size_t done = 0; done < sizeof piece;) {
      const ssize_t written = write(1, piece + done, sizeof piece - done);
      if (written <= 0) return;
      done += (size_t)written;
    }
  }
}
