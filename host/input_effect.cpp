// ixo_fx_getInt: prompt, read one line, parse it. Every read or parse
// failure becomes the error record; only the prompt's failure is fatal.
#include <cstdint>
#include <expected>

#include "ixo/host.h"
#include "runtime/console.hpp"
#include "runtime/console_input.hpp"
#include "runtime/fatal.hpp"
#include "runtime/line_reader.hpp"
#include "runtime/parse_int.hpp"

namespace {

constexpr std::size_t kLineBuffer = 40;

std::expected<std::int64_t, ixo::Error> ixo_fx_getInt_help() {
  using namespace ixo;
  unwrap(print(kStdout, "Please enter an integer\n"));
  char buf[kLineBuffer];
  const LineRead line = read_line(buf, '\n', read_stdin_byte);
  if (!line) return std::unexpected(line.error());
  return parse_i64(line->value_or(std::string_view()));
}

}  // namespace

extern "C" GetInt ixo_fx_getInt_64bit() __asm__("ixo_fx_getInt");

extern "C" [[gnu::hot]] GetInt ixo_fx_getInt_64bit() {
  const std::expected<std::int64_t, ixo::Error> result = ixo_fx_getInt_help();
  if (!result) return GetInt{0, true};
  return GetInt{*result, false};
}
