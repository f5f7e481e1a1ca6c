// libFuzzer target for the string value: any 24 bytes as an IxoStr, large
// ones pointed at texts of up to 1 MiB. The bytes a print would write, read
// one by one through the view as ixo_fx_putLine reads them, must be exactly
// the model's; a value the model refuses must be refused with its message.
// The value and the text each sit in a heap block
// of exactly their size, so the sanitizer faults any read outside them.
//
// Input layout: the value's 24 bytes; then, for a large value, a byte
// choosing the text's length range (bit 7: a null byte address), four bytes
// of length, and the text's first bytes (the rest comes from a generator
// seeded by the input).
#include <setjmp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib/str/str.hpp"
#include "runtime/errors.hpp"
#include "runtime/fatal.hpp"

namespace {

jmp_buf g_refused;
std::string_view g_refusal;

[[noreturn]] void mismatch(const char* what) {
  std::fprintf(stderr, "mismatch: %s\n", what);
  std::abort();
}

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

struct Model {
  std::string_view refusal;  // empty: the value is printed
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

// Reads every byte of the view as a print does and compares it with the
// model's; any refusal comes back here through fatal_error.
void check_print(const IxoStr* value, const Model& model) {
  if (setjmp(g_refused) != 0) {
    if (model.refusal.empty()) mismatch("a printable value was refused");
    if (g_refusal != model.refusal) mismatch("refused with the wrong message");
    return;
  }
  const std::span<const std::uint8_t> view = ixo::str::asSlice(*value);
  if (!model.refusal.empty()) mismatch("a refused value was printed");
  if (view.data() != model.bytes || view.size() != model.size) mismatch("the view's extent");
  if (ixo::str::len(*value) != model.size) mismatch("len");
  for (std::size_t i = 0; i < view.size(); ++i) {
    if (view[i] != model.bytes[i]) mismatch("a printed byte");
  }
}

}  // namespace

// The host's fatal report ends the process; here it returns to the check
// with its message.
[[noreturn]] void ixo::fatal_error(std::string_view message) {
  g_refusal = message;
  longjmp(g_refused, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(IxoStr)) return 0;
  auto* value = static_cast<IxoStr*>(std::malloc(sizeof(IxoStr)));
  std::memcpy(value, data, sizeof(IxoStr));
  const std::string_view rest(reinterpret_cast<const char*>(data) + sizeof(IxoStr),
                              size - sizeof(IxoStr));
  std::uint8_t* text = nullptr;
  Model model;

  if (ixo::str::isSmallStr(*value)) {
    const std::size_t length = data[23] ^ 0x80u;
    if (length > ixo::str::kSmallCapacity) {
      model.refusal = ixo::safety::kIndexOutOfBounds;
    } else {
      model.bytes = reinterpret_cast<const std::uint8_t*>(value);
      model.size = length;
    }
  } else {
    const std::uint8_t choice = rest.size() > 0 ? static_cast<std::uint8_t>(rest[0]) : 0;
    std::uint32_t raw_length = 0;
    if (rest.size() >= 5) std::memcpy(&raw_length, rest.data() + 1, sizeof raw_length);
    const std::size_t length = raw_length % (std::uint32_t{1} << (1 + choice % 20));
    const std::string_view given = rest.size() > 5 ? rest.substr(5) : std::string_view();
    // malloc(0) still gives a block of its own, of no bytes.
    text = static_cast<std::uint8_t*>(std::malloc(length));
    std::uint64_t state = size;
    for (std::uint8_t byte : given) state = state * 131 + byte;
    for (std::size_t i = 0; i < length; i += 8) {
      const std::uint64_t word = splitmix(state);
      std::memcpy(text + i, &word, length - i < 8 ? length - i : 8);
    }
    if (!given.empty()) {
      std::memcpy(text, given.data(), given.size() < length ? given.size() : length);
    }
    value->str_len = length;
    if (choice & 0x80) {
      value->str_bytes = nullptr;
      model.refusal = ixo::safety::kNullCast;
    } else {
      value->str_bytes = text;
      model.bytes = text;
      model.size = length;
    }
  }

  check_print(value, model);
  std::free(text);
  std::free(value);
  return 0;
}
