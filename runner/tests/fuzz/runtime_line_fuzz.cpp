// libFuzzer target for what the runner reads from a run's standard error:
// the runtime line, the last lines and the tail a failure shows. Each is
// checked against what it promises, not against a second copy of itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runner/measure/output_check.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

// A number is found only in a last line "runtime: NUMBERms\n" whose NUMBER
// strtod reads whole, to the same value.
void check_runtime_line(std::string_view err) {
  const auto value = ixo::bench::parse_runtime_line(err);
  if (!value) return;
  if (!err.ends_with("ms\n")) fail("a number without the line's end", err);
  const std::size_t before =
      err.size() < 2 ? std::string_view::npos : err.rfind('\n', err.size() - 2);
  const std::string_view line = err.substr(before == std::string_view::npos ? 0 : before + 1);
  if (!line.starts_with("runtime: ")) fail("a number without the line's start", err);
  const std::string number(line.substr(9, line.size() - 9 - 3));
  char* end = nullptr;
  const double parsed = std::strtod(number.c_str(), &end);
  if (number.empty() || end != number.c_str() + number.size()) fail("not a whole number", err);
  if (!(parsed == *value) && !(parsed != parsed && *value != *value)) fail("another value", err);
}

void check_tails(std::string_view err, std::size_t lines) {
  const std::string last = ixo::bench::last_lines(err, lines);
  if (!err.ends_with(last)) fail("last_lines is not the text's end", err);
  std::size_t newlines = 0;
  for (char c : last) newlines += c == '\n' ? 1 : 0;
  if (newlines > lines) fail("last_lines holds too many lines", err);
  // Bounded whatever the text: 21 lines at most (a fatal report's first,
  // "...", 19 more), each cut to 200 bytes and the cut's note.
  const std::string tail = ixo::bench::stderr_tail(err);
  std::size_t tail_lines = 0, longest = 0, line = 0;
  for (char c : tail) {
    line = c == '\n' ? 0 : line + 1;
    longest = std::max(longest, line);
    tail_lines += c == '\n' ? 1 : 0;
  }
  if (tail_lines > 21) fail("the tail holds too many lines", err);
  if (longest > 200 + 32) fail("a line of the tail is not cut", err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view err(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_runtime_line(err);
  check_tails(err, data[0] % 32 + 1);
  return 0;
}
