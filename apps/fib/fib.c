/* Naive recursive Fibonacci: the problem size comes from standard input, the
 * closure carries the function to run, and the result goes to the result
 * buffer as well as to standard output. */
#include "../common/ixo_app.h"

typedef int64_t (*Kernel)(int64_t);

typedef struct Closure {
  Kernel kernel;
  int64_t default_n;
} Closure;

static int64_t fib(int64_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int64_t ixo__mainForHost_size(void) { return sizeof(Closure); }

void ixo__mainForHost_1_exposed_generic(void* closure) {
  Closure* c = (Closure*)closure;
  c->kernel = fib;
  c->default_n = 27;
}

int64_t ixo__mainForHost_1__Fx_result_size(void) { return sizeof(int64_t); }

void ixo__mainForHost_1__Fx_caller(const uint8_t* flags, void* closure_data, void* output) {
  (void)flags;
  const Closure* c = (const Closure*)closure_data;
  GetInt n = ixo_fx_getInt();
  int64_t size = n.is_error ? c->default_n : n.value;
  int64_t result = c->kernel(size);
  ixo_put_text("fib");
  ixo_fx_putInt(size);
  ixo_fx_putInt(result);
  *(int64_t*)output = result;
}
