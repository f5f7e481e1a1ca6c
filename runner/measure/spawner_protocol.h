/* What the runner and its starter of runs (spawner.c) say to each other
 * over their socket; see spawner.c. */
#ifndef IXO_BENCH_SPAWNER_PROTOCOL_H
#define IXO_BENCH_SPAWNER_PROTOCOL_H

#include <sched.h>
#include <signal.h>
#include <stdint.h>

/* The largest request, strings included: an environment past it is
 * started by the runner itself. */
enum { kSpawnRequestMax = 1 << 20 };

struct SpawnRequest {
  uint32_t argc;    /* argument strings, the program first */
  uint32_t envc;    /* environment strings after them */
  uint32_t window;  /* a fourth descriptor, for the window, follows the streams */
  uint32_t pinned;  /* the run takes `cpus` */
  cpu_set_t cpus;
  sigset_t mask;    /* the runner's signal mask as the run is asked for */
};

struct SpawnAnswer {
  int32_t pid;    /* the run's, to be reaped even when it failed; 0: none */
  int32_t error;  /* 0, or the errno of what failed */
};

#endif
