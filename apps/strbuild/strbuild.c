/* String building: the decimals 1 to n joined by commas into one buffer that
 * doubles through ixo_realloc. Prints the text's length, its FNV-1a hash,
 * its first 40 bytes as a large string and its last bytes as a small one. */
#include "../common/ixo_app.h"

typedef IxoBuf (*Builder)(int64_t n);

typedef struct Closure {
  Builder build;
  int64_t default_n;
  int64_t max_n;
} Closure;

enum { kHeadBytes = 40, kTailBytes = 20 };

static IxoBuf build(int64_t n) {
  IxoBuf text = ixo_buf_new(16);
  for (int64_t i = 1; i <= n; ++i) {
    if (i > 1) ixo_buf_append_text(&text, ",");
    ixo_buf_append_int(&text, i);
  }
  return text;
}

static uint64_t fnv1a(const uint8_t* bytes, uint64_t len) {
  uint64_t hash = 14695981039346656037u;
  for (uint64_t i = 0; i < len; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211u;
  }
  return hash;
}

int64_t ixo__mainForHost_size(void) { return sizeof(Closure); }

void ixo__mainForHost_1_exposed_generic(void* closure) {
  Closure* c = (Closure*)closure;
  c->build = build;
  c->default_n = 1000;
  c->max_n = 10000000;
}

int64_t ixo__mainForHost_1__Fx_result_size(void) { return sizeof(int64_t); }

void ixo__mainForHost_1__Fx_caller(const uint8_t* flags, void* closure_data, void* output) {
  (void)flags;
  const Closure* c = (const Closure*)closure_data;
  const int64_t n = ixo_read_size(c->default_n);
  if (n < 1 || n > c->max_n) ixo_panic("count out of range", 1);
  IxoBuf text = c->build(n);
  const uint64_t hash = fnv1a(text.bytes, text.len);

  ixo_put_text("strbuild");
  ixo_fx_putInt(n);
  ixo_fx_putInt((int64_t)text.len);
  ixo_fx_putInt((int64_t)hash);
  const uint64_t head = text.len < kHeadBytes ? text.len : kHeadBytes;
  IxoStr first = ixo_large_str(text.bytes, head, text.capacity);
  ixo_fx_putLine(&first);
  const uint64_t tail = text.len < kTailBytes ? text.len : kTailBytes;
  IxoStr last = ixo_small_str(text.bytes + text.len - tail, tail);
  ixo_fx_putLine(&last);
  ixo_buf_free(&text);
  *(int64_t*)output = (int64_t)hash;
}
