/* The binary interface between the ixo host and an application module.
 *
 * A module is a shared library named libapp.so that defines the four
 * ixo__mainForHost_ entries below and may call the nine host functions while
 * one of its entries runs. Everything here is plain C with the x86-64
 * System V calling convention, so any toolchain can produce a module. */
#ifndef IXO_HOST_H
#define IXO_HOST_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The 24-byte string value. A large string points at its bytes; a small one
 * (top bit of str_capacity set) holds up to 23 bytes inside the value itself,
 * with byte 23 holding the length XOR 0x80. */
typedef struct IxoStr {
  const uint8_t* str_bytes;
  uint64_t str_len;
  uint64_t str_capacity;
} IxoStr;

/* The result of ixo_fx_getInt, returned by value in registers (rax, dl).
 * value is 0 whenever is_error is true. */
typedef struct GetInt {
  int64_t value;
  bool is_error;
} GetInt;

static_assert(sizeof(IxoStr) == 24, "IxoStr is 24 bytes");
static_assert(offsetof(IxoStr, str_bytes) == 0, "str_bytes at offset 0");
static_assert(offsetof(IxoStr, str_len) == 8, "str_len at offset 8");
static_assert(offsetof(IxoStr, str_capacity) == 16, "str_capacity at offset 16");
static_assert(sizeof(GetInt) == 16, "GetInt is 16 bytes");
static_assert(offsetof(GetInt, value) == 0, "value at offset 0");
static_assert(offsetof(GetInt, is_error) == 8, "is_error at offset 8");
static_assert(sizeof(bool) == 1, "is_error is one byte");

/* Entries the module defines, called once each in this order. */
int64_t ixo__mainForHost_size(void);
void ixo__mainForHost_1_exposed_generic(void* closure);
int64_t ixo__mainForHost_1__Fx_result_size(void);
void ixo__mainForHost_1__Fx_caller(const uint8_t* flags, void* closure_data_pointer, void* output);

/* Memory and crash services. Pointers handed back to ixo_realloc and
 * ixo_dealloc must be non-null multiples of 16, as ixo_alloc gives them. */
void* ixo_alloc(uint64_t size, uint32_t alignment);
void* ixo_realloc(void* c_ptr, uint64_t new_size, uint64_t old_size, uint32_t alignment);
void ixo_dealloc(void* c_ptr, uint32_t alignment);
void ixo_memcpy(uint8_t* dst, const uint8_t* src, uint64_t size);
void ixo_memset(uint8_t* dst, int32_t value, uint64_t size);
/* Writes a crash report with the NUL-terminated text and exits with 0. */
__attribute__((noreturn)) void ixo_panic(const char* c_ptr, uint32_t tag_id);

/* Console effects: a line of text, a decimal integer (returns 0), and an
 * integer read from standard input after a prompt. */
void ixo_fx_putLine(const IxoStr* ixoPath);
int64_t ixo_fx_putInt(int64_t value);
GetInt ixo_fx_getInt(void);

#ifdef __cplusplus
}
#endif

#endif
