/* A module that calls one host service CALLS times (1 unless built with
 * -DCALLS=N) in its effect and does nothing else, so that a run measures
 * that service's first call, or its cost per call from N against 2N calls:
 * SERVICE_PUT_INT, SERVICE_GET_INT, SERVICE_PUT_LINE (a 5-byte small
 * string) or SERVICE_ALLOC (an alloc/dealloc pair). With no service it is
 * the empty module: an empty closure and an eight-byte result it never
 * writes, so a run measures only the host itself. */
#include "ixo/host.h"

#ifndef CALLS
#define CALLS 1
#endif

int64_t ixo__mainForHost_size(void) { return 0; }

void ixo__mainForHost_1_exposed_generic(void* closure) { (void)closure; }

int64_t ixo__mainForHost_1__Fx_result_size(void) { return sizeof(int64_t); }

void ixo__mainForHost_1__Fx_caller(const uint8_t* flags, void* closure_data, void* output) {
  (void)flags;
  (void)closure_data;
  /* The result page stays untouched, as in the empty module, so no page
   * fault of the module's own is in the window. */
  (void)output;
  int64_t sum = 0;
  for (int i = 0; i < CALLS; ++i) {
#if defined(SERVICE_PUT_INT)
    sum += ixo_fx_putInt(832040);
#elif defined(SERVICE_GET_INT)
    sum += ixo_fx_getInt().value;
#elif defined(SERVICE_PUT_LINE)
    /* "hello" inside the value: length 5 in byte 23, XOR 0x80. */
    IxoStr text = {0, 0, 0};
    __builtin_memcpy(&text, "hello", 5);
    ((uint8_t*)&text)[23] = 0x80 | 5;
    ixo_fx_putLine(&text);
#elif defined(SERVICE_ALLOC)
    void* block = ixo_alloc(24, 8);
    ixo_dealloc(block, 8);
#endif
  }
  (void)sum;
}
