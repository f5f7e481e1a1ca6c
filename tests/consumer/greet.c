/* A C module for the consumer check: a line from a small string value, then
 * the integer it keeps in its closure. */
#include <ixo/host.h>
#include <string.h>

int64_t ixo__mainForHost_size(void) { return sizeof(int64_t); }

void ixo__mainForHost_1_exposed_generic(void* closure) {
  const int64_t answer = 42;
  memcpy(closure, &answer, sizeof answer);
}

int64_t ixo__mainForHost_1__Fx_result_size(void) { return 0; }

void ixo__mainForHost_1__Fx_caller(const uint8_t* flags, void* closure, void* output) {
  (void)flags;
  (void)output;
  static const char kText[] = "hello from C";
  IxoStr line;
  memset(&line, 0, sizeof line);
  memcpy(&line, kText, sizeof kText - 1);
  ((uint8_t*)&line)[23] = (uint8_t)((sizeof kText - 1) ^ 0x80);
  ixo_fx_putLine(&line);
  int64_t answer;
  memcpy(&answer, closure, sizeof answer);
  ixo_fx_putInt(answer);
}
