/* LD_PRELOAD interposer of the tests: injects failures into the C library
 * calls the host makes and logs each call, one line per call, to the file
 * named by IXO_FAKE_LOG, so tests can count calls and see their arguments.
 *
 * Rules, each read once from the environment (FN is WRITE, READ, MMAP,
 * MUNMAP, CLOCK, PERF for perf_event_open through syscall(), or IOCTL):
 *   IXO_FAKE_FN_ERRNO=e   matching calls fail with errno e
 *   IXO_FAKE_FN_AT=n      starting with the n-th matching call (default 1)
 *   IXO_FAKE_FN_TIMES=k   for k calls (default 1; 0 means every call after)
 *   IXO_FAKE_WRITE_FD=fd  write rules apply to this descriptor only
 *   IXO_FAKE_WRITE_MAX=k  a matching write accepts at most k bytes
 *   IXO_FAKE_WRITE_ZERO_AT=n  the n-th matching write accepts 0 bytes
 *   IXO_FAKE_CLOCK_NS=a,b,... successive clock reads give these nanoseconds
 *   IXO_FAKE_MALLOC_NULL_SIZE=n  malloc(n) returns null
 *   IXO_FAKE_PERF_MULTIPLEX=1  a read of the first counter opened reports
 *                          half its time enabled as its time running
 *   IXO_FAKE_PERF_COUNTS=i,c  perf_event_open opens no counter but /dev/null,
 *                          ioctl on it succeeds, and a read of the first one
 *                          opened gives a group record of i instructions and
 *                          c cycles counted for the whole time enabled: the
 *                          counters' steps on any machine, refused or loaded
 *   IXO_FAKE_LOADAVG=x     getloadavg gives x for each of its averages: a
 *                          machine as loaded as a test needs, idle or not
 * Log lines: "write FD COUNT RET", "read FD COUNT RET",
 * "mmap HINT LEN RESULT", "munmap ADDR LEN RET", "clock_gettime ID RET",
 * "perf_event_open TYPE CONFIG GROUP_FD RET", "syscall NUMBER RET" for any
 * other, "ioctl FD REQUEST ARG RET", "fcntl FD CMD RET", "close FD RET"
 * (addresses and requests in hex, RESULT -1 on failure). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

typedef struct Rule {
  long errno_value; /* 0: no failure injected */
  long at;
  long times;
  long seen;
} Rule;

static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_read)(int, void*, size_t);
static void* (*real_mmap)(void*, size_t, int, int, int, off_t);
static int (*real_munmap)(void*, size_t);
static int (*real_clock_gettime)(clockid_t, struct timespec*);
static void* (*real_malloc)(size_t);
static long (*real_syscall)(long, ...);
static int (*real_ioctl)(int, unsigned long, ...);
static int (*real_fcntl)(int, int, ...);
static int (*real_fcntl64)(int, int, ...);
static int (*real_close)(int);
/* Set once the rules are read. Calls made before that, by a sanitizer's
 * start-up that runs ahead of this library's, pass straight through,
 * neither counted nor logged. */
static int loaded;
#define RESOLVE(fn)                                           \
  do {                                                        \
    if (real_##fn == NULL) real_##fn = dlsym(RTLD_NEXT, #fn); \
  } while (0)

/* The next allocator in line, which under a sanitizer is the sanitizer's:
 * it must see every block, as it checks each one it is later handed back.
 * Until dlsym has answered, the C library's own serves any call dlsym itself
 * makes. */
static void resolve_malloc(void) {
  static int looking;
  if (looking) return;
  looking = 1;
  real_malloc = dlsym(RTLD_NEXT, "malloc");
  looking = 0;
}
extern void* __libc_malloc(size_t);

static int log_fd = -1;
static Rule write_rule, read_rule, mmap_rule, munmap_rule, clock_rule, perf_rule, ioctl_rule;
static long write_fd = -1, write_max = 0, write_zero_at = 0, write_seen = 0;
static long long clock_ns[16];
static int clock_ns_count = 0, clock_ns_next = 0;
static long malloc_null_size = -1;
static int perf_multiplex = 0;
static int first_perf_fd = -1;
static int perf_faked = 0;
static unsigned long long faked_counts[2];
static int faked_fds[2] = {-1, -1};

static long env_long(const char* name, long fallback) {
  const char* text = getenv(name);
  return text && *text ? strtol(text, NULL, 0) : fallback;
}

static void load_rule(Rule* rule, const char* fn) {
  char name[64];
  snprintf(name, sizeof name, "IXO_FAKE_%s_ERRNO", fn);
  rule->errno_value = env_long(name, 0);
  snprintf(name, sizeof name, "IXO_FAKE_%s_AT", fn);
  rule->at = env_long(name, 1);
  snprintf(name, sizeof name, "IXO_FAKE_%s_TIMES", fn);
  rule->times = env_long(name, 1);
}

__attribute__((constructor)) static void load(void) {
  resolve_malloc();
  real_write = dlsym(RTLD_NEXT, "write");
  real_read = dlsym(RTLD_NEXT, "read");
  real_mmap = dlsym(RTLD_NEXT, "mmap");
  real_munmap = dlsym(RTLD_NEXT, "munmap");
  real_clock_gettime = dlsym(RTLD_NEXT, "clock_gettime");
  real_syscall = dlsym(RTLD_NEXT, "syscall");
  real_ioctl = dlsym(RTLD_NEXT, "ioctl");
  real_fcntl = dlsym(RTLD_NEXT, "fcntl");
  real_fcntl64 = dlsym(RTLD_NEXT, "fcntl64");
  real_close = dlsym(RTLD_NEXT, "close");
  const char* log_path = getenv("IXO_FAKE_LOG");
  if (log_path) log_fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  /* With a console descriptor closed the log would take its number and
   * swallow the host's writes to it; move the log out of the way. */
  if (log_fd >= 0 && log_fd <= 2) {
    int moved = fcntl(log_fd, F_DUPFD_CLOEXEC, 3);
    close(log_fd);
    log_fd = moved;
  }
  load_rule(&write_rule, "WRITE");
  load_rule(&read_rule, "READ");
  load_rule(&mmap_rule, "MMAP");
  load_rule(&munmap_rule, "MUNMAP");
  load_rule(&clock_rule, "CLOCK");
  load_rule(&perf_rule, "PERF");
  load_rule(&ioctl_rule, "IOCTL");
  perf_multiplex = (int)env_long("IXO_FAKE_PERF_MULTIPLEX", 0);
  const char* counts = getenv("IXO_FAKE_PERF_COUNTS");
  if (counts && *counts) {
    char* end;
    faked_counts[0] = strtoull(counts, &end, 10);
    faked_counts[1] = *end == ',' ? strtoull(end + 1, NULL, 10) : 0;
    perf_faked = 1;
  }
  write_fd = env_long("IXO_FAKE_WRITE_FD", -1);
  write_max = env_long("IXO_FAKE_WRITE_MAX", 0);
  write_zero_at = env_long("IXO_FAKE_WRITE_ZERO_AT", 0);
  malloc_null_size = env_long("IXO_FAKE_MALLOC_NULL_SIZE", -1);
  const char* ns = getenv("IXO_FAKE_CLOCK_NS");
  while (ns && *ns && clock_ns_count < 16) {
    char* end;
    clock_ns[clock_ns_count++] = strtoll(ns, &end, 10);
    ns = *end == ',' ? end + 1 : NULL;
  }
  loaded = 1;
}

static void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void log_line(const char* format, ...) {
  if (log_fd < 0) return;
  char line[160];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) real_write(log_fd, line, (size_t)n);
}

/* Counts a matching call; true when this call must fail. */
static int rule_fires(Rule* rule) {
  long n = ++rule->seen;
  if (rule->errno_value == 0 || n < rule->at) return 0;
  return rule->times == 0 || n < rule->at + rule->times;
}

static int is_faked_counter(int fd) {
  return perf_faked && fd >= 0 && (fd == faked_fds[0] || fd == faked_fds[1]);
}

/* A leader's group record: two values, enabled and running alike. */
static ssize_t faked_group_read(void* buf, size_t count) {
  const uint64_t record[5] = {2, 1000000, 1000000, faked_counts[0], faked_counts[1]};
  size_t n = count < sizeof record ? count : sizeof record;
  memcpy(buf, record, n);
  return (ssize_t)n;
}

ssize_t write(int fd, const void* buf, size_t count) {
  if (!loaded) {
    RESOLVE(write);
    return real_write(fd, buf, count);
  }
  int saved = errno;
  ssize_t result;
  int matches = write_fd < 0 || fd == write_fd;
  if (fd == log_fd) return real_write(fd, buf, count);
  if (matches) ++write_seen;
  if (matches && rule_fires(&write_rule)) {
    result = -1;
    saved = (int)write_rule.errno_value;
  } else if (matches && write_zero_at == write_seen) {
    result = 0;
  } else {
    size_t n = matches && write_max > 0 && count > (size_t)write_max ? (size_t)write_max : count;
    result = real_write(fd, buf, n);
    saved = errno;
  }
  log_line("write %d %zu %zd\n", fd, count, result);
  errno = saved;
  return result;
}

ssize_t read(int fd, void* buf, size_t count) {
  if (!loaded) {
    RESOLVE(read);
    return real_read(fd, buf, count);
  }
  ssize_t result;
  int saved;
  if (rule_fires(&read_rule)) {
    result = -1;
    saved = (int)read_rule.errno_value;
  } else {
    result = fd == faked_fds[0] && is_faked_counter(fd) ? faked_group_read(buf, count)
                                                        : real_read(fd, buf, count);
    saved = errno;
    /* A group record: count, time enabled, time running, values. */
    if (perf_multiplex && fd == first_perf_fd && result >= 24) {
      uint64_t* record = buf;
      record[2] = record[1] / 2;
    }
  }
  log_line("read %d %zu %zd\n", fd, count, result);
  errno = saved;
  return result;
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  if (!loaded) {
    RESOLVE(mmap);
    return real_mmap(addr, length, prot, flags, fd, offset);
  }
  void* result;
  int saved;
  if (rule_fires(&mmap_rule)) {
    result = MAP_FAILED;
    saved = (int)mmap_rule.errno_value;
  } else {
    result = real_mmap(addr, length, prot, flags, fd, offset);
    saved = errno;
  }
  log_line("mmap %#lx %zu %ld\n", (unsigned long)(uintptr_t)addr, length,
           result == MAP_FAILED ? -1L : (long)(uintptr_t)result);
  errno = saved;
  return result;
}

int munmap(void* addr, size_t length) {
  if (!loaded) {
    RESOLVE(munmap);
    return real_munmap(addr, length);
  }
  int result;
  int saved;
  if (rule_fires(&munmap_rule)) {
    result = -1;
    saved = (int)munmap_rule.errno_value;
  } else {
    result = real_munmap(addr, length);
    saved = errno;
  }
  log_line("munmap %#lx %zu %d\n", (unsigned long)(uintptr_t)addr, length, result);
  errno = saved;
  return result;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
  if (!loaded) {
    RESOLVE(clock_gettime);
    return real_clock_gettime(id, ts);
  }
  int result;
  int saved;
  if (rule_fires(&clock_rule)) {
    result = -1;
    saved = (int)clock_rule.errno_value;
  } else if (clock_ns_next < clock_ns_count) {
    long long ns = clock_ns[clock_ns_next++];
    ts->tv_sec = (time_t)(ns / 1000000000LL);
    ts->tv_nsec = (long)(ns % 1000000000LL);
    if (ts->tv_nsec < 0) {
      ts->tv_nsec += 1000000000L;
      ts->tv_sec -= 1;
    }
    result = 0;
    saved = errno;
  } else {
    result = real_clock_gettime(id, ts);
    saved = errno;
  }
  log_line("clock_gettime %d %d\n", (int)id, result);
  errno = saved;
  return result;
}

int getloadavg(double loadavg[], int nelem) {
  static int (*real_getloadavg)(double[], int);
  const char* faked = getenv("IXO_FAKE_LOADAVG");
  if (faked == NULL) {
    if (real_getloadavg == NULL)
      real_getloadavg = (int (*)(double[], int))dlsym(RTLD_NEXT, "getloadavg");
    return real_getloadavg ? real_getloadavg(loadavg, nelem) : -1;
  }
  const double value = strtod(faked, NULL);
  for (int i = 0; i < nelem; ++i) loadavg[i] = value;
  return nelem;
}

void* malloc(size_t size) {
  if (malloc_null_size >= 0 && size == (size_t)malloc_null_size) return NULL;
  if (real_malloc == NULL) resolve_malloc();
  return real_malloc ? real_malloc(size) : __libc_malloc(size);
}

long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
  va_end(args);
  if (!loaded) {
    RESOLVE(syscall);
    return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  if (number != SYS_perf_event_open) {
    long result = real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    int saved = errno;
    log_line("syscall %ld %ld\n", number, result);
    errno = saved;
    return result;
  }
  const struct perf_event_attr* attr = (const struct perf_event_attr*)a[0];
  long result;
  int saved;
  if (rule_fires(&perf_rule)) {
    result = -1;
    saved = (int)perf_rule.errno_value;
  } else if (perf_faked) {
    result = open("/dev/null", O_RDONLY | O_CLOEXEC);
    saved = errno;
    if (result >= 0) faked_fds[faked_fds[0] < 0 ? 0 : 1] = (int)result;
    if (result >= 0 && first_perf_fd < 0) first_perf_fd = (int)result;
  } else {
    result = real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    saved = errno;
    if (result >= 0 && first_perf_fd < 0) first_perf_fd = (int)result;
  }
  /* The group descriptor was passed as an int. */
  log_line("perf_event_open %u %llu %d %ld\n", attr->type, (unsigned long long)attr->config,
           (int)a[3], result);
  errno = saved;
  return result;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (!loaded) {
    RESOLVE(ioctl);
    return real_ioctl(fd, request, arg);
  }
  int result;
  int saved;
  if (rule_fires(&ioctl_rule)) {
    result = -1;
    saved = (int)ioctl_rule.errno_value;
  } else if (is_faked_counter(fd)) {
    result = 0;
    saved = errno;
  } else {
    result = real_ioctl(fd, request, arg);
    saved = errno;
  }
  log_line("ioctl %d %#lx %lu %d\n", fd, request, (unsigned long)(uintptr_t)arg, result);
  errno = saved;
  return result;
}

static int logged_fcntl(int (*real)(int, int, ...), int fd, int cmd, void* arg) {
  int result = real(fd, cmd, arg);
  int saved = errno;
  if (loaded) log_line("fcntl %d %d %d\n", fd, cmd, result);
  errno = saved;
  return result;
}

int fcntl(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  RESOLVE(fcntl);
  return logged_fcntl(real_fcntl, fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  RESOLVE(fcntl64);
  return logged_fcntl(real_fcntl64, fd, cmd, arg);
}

int close(int fd) {
  RESOLVE(close);
  if (is_faked_counter(fd)) faked_fds[fd == faked_fds[0] ? 0 : 1] = -1;
  int result = real_close(fd);
  int saved = errno;
  if (loaded && fd != log_fd) log_line("close %d %d\n", fd, result);
  errno = saved;
  return result;
}
