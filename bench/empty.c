/* A module that does nothing: an empty closure and an eight-byte result it
 * never writes, so a run of the host measures only the host itself (clock
 * reads, the result page mapped and unmapped, the runtime line). */
#include "ixo/host.h"

int64_t ixo__mainForHost_size(void) { return 0; }

void ixo__mainForHost_1_exposed_generic(void* closure) { (void)closure; }

int64_t ixo__mainForHost_1__Fx_result_size(void) { return sizeof(int64_t); }

void ixo__mainForHost_1__Fx_caller(const uint8_t* flags, void* closure_data, void* output) {
  (void)flags;
  (void)closure_data;
  (void)output;
}
