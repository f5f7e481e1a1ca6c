/* The baseline the host is measured against: the same four entries called in
 * the same order, the same clock, result pages and system calls (one write
 * per printed byte, one read per input byte, the runtime line in three
 * writes), and nothing else: no checks, no error names, no reports. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "ixo/host.h"

/* Serves the module's calls with plain libc and system calls, while main drives the module's
   entries. The closure is allocated before the clock starts and freed after the runtime is
   printed, so neither is timed. Filling the closure, mapping the result, running the effect and
   unmapping all fall inside the window. Alignment arguments are dropped, so blocks have malloc's
   own alignment. */
void* ixo_alloc(uint64_t size, uint32_t alignment) { return (void)alignment, malloc(size); }
void* ixo_realloc(void* c_ptr, uint64_t new_size, uint64_t old_size, uint32_t alignment) {
  return (void)old_size, (void)alignment, realloc(c_ptr, new_size);
}
void ixo_dealloc(void* c_ptr, uint32_t alignment) { (void)alignment, free(c_ptr); }
void ixo_memcpy(uint8_t* dst, const uint8_t* src, uint64_t size) { memcpy(dst, src, size); }
void ixo_memset(uint8_t* dst, int32_t value, uint64_t size) { memset(dst, value, size); }

void ixo_panic(const char* c_ptr, uint32_t tag_id) {
  (void)tag_id;
  dprintf(2, "Application crashed with message\n\n    %s\n\nShutting down\n", c_ptr);
  exit(0);
}

void ixo_fx_putLine(const IxoStr* s) {
  /* Byte 23 is the capacity's top byte on a little-endian machine, so a small string's 0x80 flag
     makes the capacity negative. */
  int small = (int64_t)s->str_capacity < 0;
  const uint8_t* bytes = small ? (const uint8_t*)s : s->str_bytes;
  /* XOR strips the flag to leave the length: 0x85 gives 5. */
  uint64_t n = small ? (((const uint8_t*)s)[23] ^ 0x80u) : s->str_len;
  for (uint64_t i = 0; i < n; ++i) write(1, bytes + i, 1);
  write(1, "\n", 1);
}

int64_t ixo_fx_putInt(int64_t value) {
  /* Twenty bytes just fit the longest value, a sign and 19 digits. */
  char area[20], *p = area + sizeof area;
  /* Negated as unsigned, because the lowest int64_t has no positive counterpart. */
  uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
  /* Digits fill the area from its end, and the do loop gives 0 its one digit. */
  do *--p = (char)('0' + magnitude % 10);
  while ((magnitude /= 10) != 0);
  if (value < 0) *--p = '-';
  write(1, p, (size_t)(area + sizeof area - p));
  write(1, "\n", 1);
  return 0;
}

GetInt ixo_fx_getInt(void) {
  static const char prompt[] = "Please enter an integer\n";
  write(1, prompt, sizeof prompt - 1);
  char line[40];
  size_t n = 0;
  while (n < sizeof line && read(0, line + n, 1) == 1 && line[n] != '\n') ++n;
  /* An empty line or 40 bytes without a newline is an error, which also leaves room for the
     terminator. */
  if (n == 0 || n == sizeof line) return (GetInt){0, true};
  line[n] = 0;
  char* end;
  int64_t value = strtoll(line, &end, 10);
  /* Leftover text is an error: "12x" stops at x. */
  return (GetInt){value, *end != 0};
}

int main(void) {
  void* closure = ixo_alloc((uint64_t)ixo__mainForHost_size(), 8);
  struct timespec ts1, ts2;
  clock_gettime(CLOCK_MONOTONIC, &ts1);
  ixo__mainForHost_1_exposed_generic(closure);
  /* Rounds up to whole 4096-byte pages: 8 gives 4096, 0 stays 0. mmap refuses a zero length, so an
     empty result gets a non-null address instead. */
  size_t length = ((size_t)ixo__mainForHost_1__Fx_result_size() + 4095) / 4096 * 4096;
  void* output =
      length ? mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
             : (void*)4096;
  static const uint8_t flags = 0;
  ixo__mainForHost_1__Fx_caller(&flags, closure, output);
  if (length) munmap(output, length);
  clock_gettime(CLOCK_MONOTONIC, &ts2);
  double ms = 1000.0 * ((double)ts2.tv_sec + (double)ts2.tv_nsec / 1e9 -
                        ((double)ts1.tv_sec + (double)ts1.tv_nsec / 1e9));
  char digits[64];
  int count = snprintf(digits, sizeof digits, "%.3f", ms);
  write(2, "runtime: ", 9);
  write(2, digits, (size_t)count);
  write(2, "ms\n", 3);
  ixo_dealloc(closure, 8);
  return 0;
}
