/* The runner's starter of runs: a small static program the runner carries
 * inside itself and starts once per session, which starts every run as the
 * runner's own child (CLONE_PARENT) from its own small address space.
 *
 * Why: a process's peak resident memory (the ru_maxrss wait4 gives) keeps
 * the largest of every address space it had, the one it had before exec
 * included. A run started by vfork from the runner had the runner's, so its
 * peak was the runner's size at that moment, growing with the session's
 * records, not the host's own. Started from here, what it had before exec
 * is this program's few hundred KiB, the same at every run.
 *
 * Its descriptor 3 is a SOCK_SEQPACKET socket to the runner. Each request:
 * a header (struct below), the argument and environment strings one after
 * another, each ended by NUL, and the run's standard input, output and
 * error (and its window's descriptor) passed with SCM_RIGHTS. The answer:
 * the pid of the run and 0, or the pid (to be reaped; 0 where none was
 * made) and the errno of what failed, exec's included. It ends when the
 * runner closes the socket, and dies with the runner. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "runner/measure/spawner_protocol.h"

enum { kSocket = 3, kWindowFd = 3, kStackBytes = 64 * 1024 };

struct Child {
  char** argv;
  char** envp;
  const struct SpawnRequest* request;
  int fds[4];
  volatile int error;
};

static int close_from(int first) {
  if (syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return 0;
  if (errno == EINVAL && syscall(SYS_close_range, first, ~0U, 0) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return -1;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  for (rlim_t fd = (rlim_t)first; fd < limit.rlim_cur; ++fd) close((int)fd);
  return 0;
}

/* In the new process, sharing this one's memory until it execs: lead a
 * group of its own, die with the runner (its parent), take its CPUs, its
 * three streams and the window's descriptor, and nothing else. */
static int start_run(void* argument) {
  struct Child* c = argument;
  const struct SpawnRequest* r = c->request;
  if (setpgid(0, 0) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) goto failed;
  if (signal(SIGPIPE, SIG_DFL) == SIG_ERR) goto failed;
  if (sigprocmask(SIG_SETMASK, &r->mask, NULL) != 0) goto failed;
  if (r->pinned && sched_setaffinity(0, sizeof r->cpus, &r->cpus) != 0) goto failed;
  if (dup2(c->fds[0], 0) < 0 || dup2(c->fds[1], 1) < 0 || dup2(c->fds[2], 2) < 0) goto failed;
  if (r->window) {
    if (dup2(c->fds[3], kWindowFd) < 0 || close_from(kWindowFd + 1) != 0) goto failed;
  } else if (close_from(3) != 0) {
    goto failed;
  }
  execve(c->argv[0], c->argv, c->envp);
failed:
  c->error = errno;
  _exit(127);
}

/* The strings of a request as the vectors execve takes; NULL when they
 * are not what the header says. */
static char** vectors(char* strings, size_t size, uint32_t argc, uint32_t envc) {
  char** all = calloc((size_t)argc + envc + 2, sizeof(char*));
  if (all == NULL) return NULL;
  size_t at = 0;
  for (uint32_t i = 0; i < argc + envc; ++i) {
    char* end = at < size ? memchr(strings + at, 0, size - at) : NULL;
    if (end == NULL) {
      free(all);
      return NULL;
    }
    all[i < argc ? i : i + 1] = strings + at;
    at = (size_t)(end - strings) + 1;
  }
  return all;
}

static void answer(int pid, int error) {
  const struct SpawnAnswer a = {pid, error};
  while (send(kSocket, &a, sizeof a, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

static char stack[kStackBytes] __attribute__((aligned(16)));

/* One request, whole, or 0 once the runner has gone. */
static int serve_one(char* buffer, size_t size) {
  char control[CMSG_SPACE(4 * sizeof(int))];
  struct iovec io = {buffer, size};
  struct msghdr m = {0};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = recvmsg(kSocket, &m, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return 0;

  struct Child c = {0};
  int count = 0;
  for (struct cmsghdr* h = CMSG_FIRSTHDR(&m); h != NULL; h = CMSG_NXTHDR(&m, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
    count = (int)((h->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    if (count > 4) count = 4;
    memcpy(c.fds, CMSG_DATA(h), (size_t)count * sizeof(int));
  }
  const struct SpawnRequest* r = (const struct SpawnRequest*)buffer;
  char** all = NULL;
  if ((size_t)n >= sizeof *r && (m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 &&
      count == (r->window ? 4 : 3)) {
    all = vectors(buffer + sizeof *r, (size_t)n - sizeof *r, r->argc, r->envc);
  }
  if (all == NULL) {
    answer(0, EINVAL);
  } else {
    c.argv = all;
    c.envp = all + r->argc + 1;
    c.request = r;
    const int pid =
        clone(start_run, stack + sizeof stack, CLONE_VM | CLONE_VFORK | CLONE_PARENT, &c);
    answer(pid < 0 ? 0 : pid, pid < 0 ? errno : c.error);
    free(all);
  }
  for (int i = 0; i < count; ++i) close(c.fds[i]);
  return 1;
}

int main(void) {
  /* Out of the runner's process group, so Ctrl-C at the terminal reaches
   * the runner and its runs, not this; it ends with the runner anyway. */
  setpgid(0, 0);
  char* buffer = malloc(kSpawnRequestMax);
  if (buffer == NULL) return 1;
  while (serve_one(buffer, kSpawnRequestMax)) {
  }
  return 0;
}
