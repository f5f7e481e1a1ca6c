/* N-queens over cons lists: each partial placement is a list of columns on
 * the heap, extended one cell per row and released on the way back, so the
 * run is a steady stream of small allocations. Prints the number of
 * solutions and the first one found. */
#include "../common/ixo_app.h"

typedef struct Cons {
  int64_t head;
  const struct Cons* tail;
} Cons;

typedef struct Search {
  int64_t n;
  int64_t solutions;
  IxoBuf first; /* the first solution, columns from the first row on */
} Search;

typedef void (*Solver)(Search*);

typedef struct Closure {
  Solver solve;
  int64_t default_n;
  int64_t max_n;
} Closure;

/* The queen at column q on the next row is safe from every queen placed. */
static bool safe(int64_t q, const Cons* placed) {
  int64_t distance = 1;
  for (const Cons* c = placed; c != NULL; c = c->tail, ++distance) {
    if (c->head == q || c->head == q + distance || c->head == q - distance) return false;
  }
  return true;
}

static void record_first(Search* s, const Cons* placed) {
  int64_t columns[64];
  int64_t count = 0;
  for (const Cons* c = placed; c != NULL; c = c->tail) columns[count++] = c->head;
  for (int64_t i = count - 1; i >= 0; --i) {
    ixo_buf_append_int(&s->first, columns[i]);
    if (i > 0) ixo_buf_append_text(&s->first, " ");
  }
}

static void place(Search* s, int64_t row, const Cons* placed) {
  if (row == s->n) {
    if (s->solutions++ == 0) record_first(s, placed);
    return;
  }
  for (int64_t q = 1; q <= s->n; ++q) {
    if (!safe(q, placed)) continue;
    Cons* cell = (Cons*)ixo_new(sizeof(Cons));
    cell->head = q;
    cell->tail = placed;
    place(s, row + 1, cell);
    ixo_dealloc(cell, IXO_APP_ALIGN);
  }
}

static void solve(Search* s) { place(s, 0, NULL); }

int64_t ixo__mainForHost_size(void) { return sizeof(Closure); }

void ixo__mainForHost_1_exposed_generic(void* closure) {
  Closure* c = (Closure*)closure;
  c->solve = solve;
  c->default_n = 8;
  c->max_n = 14;
}

int64_t ixo__mainForHost_1__Fx_result_size(void) { return sizeof(int64_t); }

void ixo__mainForHost_1__Fx_caller(const uint8_t* flags, void* closure_data, void* output) {
  (void)flags;
  const Closure* c = (const Closure*)closure_data;
  Search s = {ixo_read_size(c->default_n), 0, ixo_buf_new(16)};
  if (s.n < 1 || s.n > c->max_n) ixo_panic("board size out of range", 1);
  c->solve(&s);
  ixo_put_text("nqueens");
  ixo_fx_putInt(s.n);
  ixo_fx_putInt(s.solutions);
  ixo_put_bytes(s.first.bytes, s.first.len);
  ixo_buf_free(&s.first);
  *(int64_t*)output = s.solutions;
}
