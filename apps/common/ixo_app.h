/* Small helpers the sample modules share, in the way compiled ixo code
 * builds its values: strings as IxoStr, heap blocks and byte copies through
 * the host, so a module needs nothing but the host's nine functions. */
#ifndef IXO_APP_H
#define IXO_APP_H

#include "ixo/host.h"

/* Every block here is handed back to the host, which wants multiples of 16;
 * the host's allocator gives exactly that. */
enum { IXO_APP_ALIGN = 16 };

static inline uint64_t ixo_text_len(const char* text) {
  uint64_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

/* A small string holds up to 23 bytes in the value itself; longer input is
 * cut to 23 bytes. */
static inline IxoStr ixo_small_str(const uint8_t* bytes, uint64_t len) {
  IxoStr s;
  if (len > 23) len = 23;
  ixo_memset((uint8_t*)&s, 0, sizeof s);
  ixo_memcpy((uint8_t*)&s, bytes, len);
  ((uint8_t*)&s)[23] = (uint8_t)(0x80u | len);
  return s;
}

/* A large string points at bytes the module owns. */
static inline IxoStr ixo_large_str(const uint8_t* bytes, uint64_t len, uint64_t capacity) {
  IxoStr s = {bytes, len, capacity};
  return s;
}

/* Prints the bytes as one line, small or large as their length allows. */
static inline void ixo_put_bytes(const uint8_t* bytes, uint64_t len) {
  IxoStr s = len <= 23 ? ixo_small_str(bytes, len) : ixo_large_str(bytes, len, len);
  ixo_fx_putLine(&s);
}

static inline void ixo_put_text(const char* text) {
  ixo_put_bytes((const uint8_t*)text, ixo_text_len(text));
}

/* The problem size from standard input, or the module's default when the
 * line does not hold an integer. */
static inline int64_t ixo_read_size(int64_t default_size) {
  GetInt n = ixo_fx_getInt();
  return n.is_error ? default_size : n.value;
}

/* A heap block, or the module's own crash when the host has none left. */
static inline void* ixo_new(uint64_t size) {
  void* block = ixo_alloc(size, IXO_APP_ALIGN);
  if (block == NULL) ixo_panic("out of memory", 0);
  return block;
}

/* A growable byte buffer that doubles through ixo_realloc. */
typedef struct IxoBuf {
  uint8_t* bytes;
  uint64_t len;
  uint64_t capacity;
} IxoBuf;

static inline IxoBuf ixo_buf_new(uint64_t capacity) {
  IxoBuf buf = {(uint8_t*)ixo_new(capacity), 0, capacity};
  return buf;
}

static inline void ixo_buf_reserve(IxoBuf* buf, uint64_t extra) {
  if (buf->len + extra <= buf->capacity) return;
  uint64_t capacity = buf->capacity > 0 ? buf->capacity * 2 : 16;
  while (capacity < buf->len + extra) capacity *= 2;
  uint8_t* bytes = (uint8_t*)ixo_realloc(buf->bytes, capacity, buf->capacity, IXO_APP_ALIGN);
  if (bytes == NULL) ixo_panic("out of memory", 0);
  buf->bytes = bytes;
  buf->capacity = capacity;
}

static inline void ixo_buf_append(IxoBuf* buf, const uint8_t* bytes, uint64_t len) {
  ixo_buf_reserve(buf, len);
  ixo_memcpy(buf->bytes + buf->len, bytes, len);
  buf->len += len;
}

static inline void ixo_buf_append_text(IxoBuf* buf, const char* text) {
  ixo_buf_append(buf, (const uint8_t*)text, ixo_text_len(text));
}

static inline void ixo_buf_append_int(IxoBuf* buf, int64_t value) {
  uint8_t digits[20];
  uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
  int at = 20;
  do {
    digits[--at] = (uint8_t)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--at] = '-';
  ixo_buf_append(buf, digits + at, (uint64_t)(20 - at));
}

static inline void ixo_buf_free(IxoBuf* buf) {
  ixo_dealloc(buf->bytes, IXO_APP_ALIGN);
  buf->bytes = NULL;
  buf->len = buf->capacity = 0;
}

#endif
