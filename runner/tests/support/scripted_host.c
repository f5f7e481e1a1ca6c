/* A stand-in for the host whose numbers the test chose: each run takes the
 * next line of its standard input (the benchmark's input.txt, read again
 * from the first line once all are used) and prints that line's runtime as
 * the host's runtime line, and the rest of the line, if any, as its window
 * line when the runner asked for one. Verdicts, stopping rules and noise are
 * then judged on those numbers, never on how fast this machine spins today.
 *
 *   input.txt:  10.0 window instructions=4000000 cycles=1000000
 *               10.2
 *
 * Which run it is comes from a count kept in the benchmark's folder (the
 * run's LD_LIBRARY_PATH), as the runner starts one run at a time. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kMaxLines = 512, kLineBytes = 256 };

static char lines[kMaxLines][kLineBytes];

/* The number of runs before this one, counted up for the next. */
static long take_run_number(const char* folder) {
  char path[4096];
  snprintf(path, sizeof path, "%s/scripted-runs", folder);
  long done = 0;
  FILE* f = fopen(path, "r");
  if (f != NULL) {
    if (fscanf(f, "%ld", &done) != 1) done = 0;
    fclose(f);
  }
  f = fopen(path, "w");
  if (f == NULL || fprintf(f, "%ld\n", done + 1) < 0 || fclose(f) != 0) {
    fprintf(stderr, "scripted host: cannot keep the run count in %s: %s\n", path, strerror(errno));
    exit(1);
  }
  return done;
}

int main(void) {
  const char* folder = getenv("LD_LIBRARY_PATH");
  if (folder == NULL || *folder == 0) {
    fputs("scripted host: no LD_LIBRARY_PATH names the benchmark's folder\n", stderr);
    return 1;
  }
  int count = 0;
  while (count < kMaxLines && fgets(lines[count], kLineBytes, stdin) != NULL) {
    lines[count][strcspn(lines[count], "\n")] = 0;
    if (lines[count][0] != 0) ++count;
  }
  if (count == 0) {
    fputs("scripted host: no script on standard input\n", stderr);
    return 1;
  }
  const char* line = lines[take_run_number(folder) % count];
  char* rest = NULL;
  const double runtime_ms = strtod(line, &rest);
  if (rest == line) {
    fprintf(stderr, "scripted host: not a runtime: %s\n", line);
    return 1;
  }
  while (*rest == ' ') ++rest;

  /* The same output every run, so the output check passes. */
  puts("scripted");
  fflush(stdout);
  fprintf(stderr, "runtime: %.3fms\n", runtime_ms);
  const char* window = getenv("IXO_WINDOW_FD");
  if (window != NULL && *window != 0 && *rest != 0) dprintf(atoi(window), "%s\n", rest);
  return 0;
}
