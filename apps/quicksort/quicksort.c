/* Quicksort of a cons list on the heap: n pseudo-random values are consed
 * up, then sorted the functional way, each partition step building two new
 * lists and releasing the cells it consumed. Prints the smallest and the
 * largest value and a position-weighted checksum of the sorted list. */
#include "../common/ixo_app.h"

typedef struct Cons {
  int64_t head;
  struct Cons* tail;
} Cons;

typedef Cons* (*Sorter)(Cons* list, Cons* rest);

typedef struct Closure {
  Sorter sort;
  int64_t default_n;
  int64_t max_n;
  uint64_t seed;
} Closure;

static Cons* cons(int64_t head, Cons* tail) {
  Cons* cell = (Cons*)ixo_new(sizeof(Cons));
  cell->head = head;
  cell->tail = tail;
  return cell;
}

/* A 64-bit linear congruential generator; the top bits are the value. */
static Cons* random_list(int64_t n, uint64_t seed) {
  Cons* list = NULL;
  uint64_t x = seed;
  for (int64_t i = 0; i < n; ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    list = cons((int64_t)((x >> 33) % 1000000), list);
  }
  return list;
}

/* The sorted list followed by rest: the accumulator spares an append. */
static Cons* sort(Cons* list, Cons* rest) {
  if (list == NULL) return rest;
  const int64_t pivot = list->head;
  Cons* less = NULL;
  Cons* more = NULL;
  Cons* cell = list->tail;
  ixo_dealloc(list, IXO_APP_ALIGN);
  while (cell != NULL) {
    Cons* next = cell->tail;
    if (cell->head < pivot) {
      less = cons(cell->head, less);
    } else {
      more = cons(cell->head, more);
    }
    ixo_dealloc(cell, IXO_APP_ALIGN);
    cell = next;
  }
  return sort(less, cons(pivot, sort(more, rest)));
}

int64_t ixo__mainForHost_size(void) { return sizeof(Closure); }

void ixo__mainForHost_1_exposed_generic(void* closure) {
  Closure* c = (Closure*)closure;
  c->sort = sort;
  c->default_n = 10000;
  c->max_n = 10000000;
  c->seed = 42;
}

int64_t ixo__mainForHost_1__Fx_result_size(void) { return sizeof(int64_t); }

void ixo__mainForHost_1__Fx_caller(const uint8_t* flags, void* closure_data, void* output) {
  (void)flags;
  const Closure* c = (const Closure*)closure_data;
  const int64_t n = ixo_read_size(c->default_n);
  if (n < 1 || n > c->max_n) ixo_panic("list length out of range", 1);
  Cons* sorted = c->sort(random_list(n, c->seed), NULL);

  const int64_t smallest = sorted->head;
  int64_t largest = 0;
  uint64_t checksum = 0;
  uint64_t position = 1;
  while (sorted != NULL) {
    Cons* next = sorted->tail;
    if (next != NULL && next->head < sorted->head) ixo_panic("not sorted", 2);
    largest = sorted->head;
    checksum += position++ * (uint64_t)sorted->head;
    ixo_dealloc(sorted, IXO_APP_ALIGN);
    sorted = next;
  }
  ixo_put_text("quicksort");
  ixo_fx_putInt(n);
  ixo_fx_putInt(smallest);
  ixo_fx_putInt(largest);
  ixo_fx_putInt((int64_t)checksum);
  *(int64_t*)output = (int64_t)checksum;
}
