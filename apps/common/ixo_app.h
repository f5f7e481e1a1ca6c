/* Small helpers the sample modules share, in the way compiled ixo code
 * builds its values: strings as IxoStr, heap blocks through the host. */
#ifndef IXO_APP_H
#define IXO_APP_H

#include <string.h>

#include "ixo/host.h"

/* A small string holds up to 23 bytes in the value itself. */
static inline IxoStr ixo_small_str(const char* text) {
  IxoStr s;
  size_t n = strlen(text);
  if (n > 23) n = 23;
  memset(&s, 0, sizeof s);
  memcpy(&s, text, n);
  ((uint8_t*)&s)[23] = (uint8_t)(0x80u | n);
  return s;
}

/* A large string points at bytes the module owns. */
static inline IxoStr ixo_large_str(const uint8_t* bytes, uint64_t len) {
  IxoStr s = {bytes, len, len};
  return s;
}

static inline void ixo_put_text(const char* text) {
  IxoStr s = strlen(text) <= 23
                 ? ixo_small_str(text)
                 : ixo_large_str((const uint8_t*)text, strlen(text));
  ixo_fx_putLine(&s);
}

#endif
