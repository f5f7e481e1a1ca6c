/* Binary trees, an allocator stress: many short-lived complete trees of
 * growing depth beside one long-lived tree, each node a heap block. Each
 * report line is built in a growable buffer and printed as one string. */
#include "../common/ixo_app.h"

/* Runs as two entries: one fills the Closure, the other reads n through it and grows, counts and
   frees every tree by way of c->make. Each tree belongs to the caller of make and goes to release
   after its last check. The node counts, each tree counted once, add up to the total left in
   output. */
typedef struct Node {
  struct Node* left;
  struct Node* right;
} Node;

typedef Node* (*Maker)(int64_t depth);

typedef struct Closure {
  Maker make;
  int64_t default_n;
  int64_t min_depth;
  int64_t max_n;
} Closure;

static Node* make(int64_t depth) {
  Node* node = (Node*)ixo_new(sizeof(Node));
  /* Zeroed children mark a leaf: check and release stop on a NULL left, so an uncleared block
     would send them through garbage pointers. */
  ixo_memset((uint8_t*)node, 0, sizeof(Node));
  if (depth > 0) {
    node->left = make(depth - 1);
    node->right = make(depth - 1);
  }
  return node;
}

/* Testing left alone is enough because make fills both children or neither. Depth d gives 2^(d+1)
   - 1 nodes, so depth 4 gives 31. */
static int64_t check(const Node* node) {
  return node->left == NULL ? 1 : 1 + check(node->left) + check(node->right);
}

/* Children go first, since their pointers live in the block being freed. */
static void release(Node* node) {
  if (node->left != NULL) {
    release(node->left);
    release(node->right);
  }
  ixo_dealloc(node, IXO_APP_ALIGN);
}

static void report(const char* label, int64_t depth, int64_t checked) {
  IxoBuf line = ixo_buf_new(16);
  ixo_buf_append_text(&line, label);
  ixo_buf_append_int(&line, depth);
  ixo_buf_append_text(&line, "\t check: ");
  ixo_buf_append_int(&line, checked);
  ixo_put_bytes(line.bytes, line.len);
  ixo_buf_free(&line);
}

int64_t ixo__mainForHost_size(void) { return sizeof(Closure); }

void ixo__mainForHost_1_exposed_generic(void* closure) {
  Closure* c = (Closure*)closure;
  c->make = make;
  c->default_n = 10;
  c->min_depth = 4;
  c->max_n = 24;
}

int64_t ixo__mainForHost_1__Fx_result_size(void) { return sizeof(int64_t); }

void ixo__mainForHost_1__Fx_caller(const uint8_t* flags, void* closure_data, void* output) {
  (void)flags;
  const Closure* c = (const Closure*)closure_data;
  const int64_t n = ixo_read_size(c->default_n);
  if (n < 0 || n > c->max_n) ixo_panic("depth out of range", 1);
  /* At least 6, so the loop below covers two depths or more: n = 3 gives 6, n = 10 stays 10. */
  const int64_t max_depth = n < c->min_depth + 2 ? c->min_depth + 2 : n;
  int64_t total = 0;
  ixo_put_text("binarytrees");
  ixo_fx_putInt(n);

  Node* stretch = c->make(max_depth + 1);
  total += check(stretch);
  report("stretch tree of depth ", max_depth + 1, check(stretch));
  release(stretch);

  Node* long_lived = c->make(max_depth);
  for (int64_t depth = c->min_depth; depth <= max_depth; depth += 2) {
    /* Four times fewer trees for each two levels keeps the work per depth about even. With
       max_depth 10, depth 4 has 1024 trees (31744 nodes) and depth 10 has 16 (32752 nodes). */
    const int64_t iterations = (int64_t)1 << (max_depth - depth + c->min_depth);
    int64_t checked = 0;
    for (int64_t i = 0; i < iterations; ++i) {
      Node* tree = c->make(depth);
      checked += check(tree);
      release(tree);
    }
    total += checked;
    IxoBuf line = ixo_buf_new(16);
    ixo_buf_append_int(&line, iterations);
    ixo_buf_append_text(&line, "\t trees of depth ");
    ixo_buf_append_int(&line, depth);
    ixo_buf_append_text(&line, "\t check: ");
    ixo_buf_append_int(&line, checked);
    ixo_put_bytes(line.bytes, line.len);
    ixo_buf_free(&line);
  }
  total += check(long_lived);
  report("long lived tree of depth ", max_depth, check(long_lived));
  release(long_lived);
  *(int64_t*)output = total;
}
