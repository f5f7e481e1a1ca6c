/* The floor ixo-bench is held to: N runs of the host with a module, each
 * one start and one waitpid and nothing else (standard input and output on
 * /dev/null, no reading, no checks, no statistics), the start being
 * posix_spawn or vfork and execve, the one ixo-bench uses. vfork-window
 * opens the counters the way ixo-bench does: each host is given a pipe at
 * descriptor 3 and IXO_WINDOW_FD=3, counts its own window and writes its
 * window line there, which is read after the wait (and must be counts).
 * The -pipes modes give the host its standard output and error as two
 * pipes and read both to their end before the wait, as ixo-bench must.
 * Prints the whole wall time in milliseconds on standard output.
 * Usage: runner_lean HOST MODULE_DIR N
 *        posix_spawn|vfork|vfork-window|vfork-pipes|vfork-pipes-window */
#define _GNU_SOURCE /* pipe2 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* Reads the host's two pipes until both are closed. */
static int drain(int out, int err) {
  struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open_ends = 2;
  char buffer[65536];
  while (open_ends > 0) {
    if (poll(fds, 2, -1) < 0) return -1;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (read(fds[i].fd, buffer, sizeof buffer) <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_ends;
      }
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  const char* mode = argc == 5 ? argv[4] : "";
  const int use_pipes = strncmp(mode, "vfork-pipes", 11) == 0;
  const int use_window =
      strcmp(mode, "vfork-window") == 0 || strcmp(mode, "vfork-pipes-window") == 0;
  const int use_vfork = use_window || use_pipes || strcmp(mode, "vfork") == 0;
  if (argc != 5 || (!use_vfork && strcmp(mode, "posix_spawn") != 0)) {
    fprintf(stderr,
            "usage: runner_lean HOST MODULE_DIR N "
            "posix_spawn|vfork|vfork-window|vfork-pipes|vfork-pipes-window\n");
    return 2;
  }
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  static char library_path[4096];
  snprintf(library_path, sizeof library_path, "LD_LIBRARY_PATH=%s", argv[2]);
  size_t count = 0;
  while (environ[count] != NULL) ++count;
  char** env = calloc(count + 3, sizeof *env);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (strncmp(environ[i], "LD_LIBRARY_PATH=", 16) != 0) env[kept++] = environ[i];
  }
  env[kept++] = library_path;
  static char window_variable[] = "IXO_WINDOW_FD=3";
  if (use_window) env[kept] = window_variable;
  char* child_argv[] = {argv[1], NULL};
  const long runs = strtol(argv[3], NULL, 10);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double start = now_ms();
  for (long i = 0; i < runs; ++i) {
    pid_t pid;
    int status;
    int window[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (use_window && pipe2(window, O_CLOEXEC) != 0) return 1;
    if (use_pipes && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)) return 1;
    if (use_vfork) {
      pid = vfork();
      if (pid == 0) {
        dup2(null_in, 0);
        dup2(use_pipes ? out[1] : null_out, 1);
        dup2(use_pipes ? err[1] : null_out, 2);
        if (use_window) dup2(window[1], 3);
        execve(argv[1], child_argv, env);
        _exit(127);
      }
      if (pid < 0) return 1;
    } else if (posix_spawn(&pid, argv[1], &actions, NULL, child_argv, env) != 0) {
      return 1;
    }
    if (use_window) close(window[1]);
    if (use_pipes) {
      close(out[1]);
      close(err[1]);
      if (drain(out[0], err[0]) != 0) return 1;
    }
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return 1;
    }
    if (use_window) {
      char line[256];
      const ssize_t n = read(window[0], line, sizeof line - 1);
      close(window[0]);
      if (n <= 0 || strncmp(line, "window instructions=", 20) != 0) return 1;
    }
  }
  printf("%.3f\n", now_ms() - start);
  return 0;
}
