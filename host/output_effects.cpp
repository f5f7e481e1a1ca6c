// ixo_fx_putLine and ixo_fx_putInt: every byte goes out by its own write,
// so nothing is held back when the module later crashes. The services and
// what they call are hot: the linker lays them out together beside main,
// in pages mapped before the timed window.
#include <cstdint>

#include "ixo/host.h"
#include "lib/str/str.hpp"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"

extern "C" {

[[gnu::hot]] void ixo_fx_putLine(const IxoStr* ixoPath) {
  using namespace ixo;
  const std::span<const std::uint8_t> text = str::asSlice(*ixoPath);
  // Each byte is read at the moment it is written.
  for (std::size_t i = 0; i < text.size(); ++i) {
    unwrap(print(kStdout, RawByte{text[i]}));
  }
  unwrap(print(kStdout, "\n"));
}

[[gnu::hot]] int64_t ixo_fx_putInt(int64_t value) {
  using namespace ixo;
  unwrap(print(kStdout, Decimal<std::int64_t>{value}));
  unwrap(print(kStdout, "\n"));
  return 0;
}

}  // extern "C"
