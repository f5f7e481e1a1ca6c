// libFuzzer target for the output comparison: a reference, a run's output
// and the sizes of the pieces the pipe delivers it in, all from the input.
// The check must agree with a plain comparison of the two texts, whatever
// the pieces: same bytes or not, the first differing line's number, the
// hash of the bytes, the kept copy, and lines shown to at most 200 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "runner/measure/output_check.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return hash;
}

}  // namespace

// Layout: one byte splits the rest into reference and output (at that
// fraction), one seeds the piece sizes; the output is then fed in pieces.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t split = rest.size() * data[0] / 255;
  const std::string reference(rest.substr(0, split));
  const std::string_view output = rest.substr(split);

  std::istringstream reference_stream(reference);
  std::ostringstream kept;
  ixo::bench::OutputCheck check(&reference_stream, &kept);
  std::size_t at = 0, piece = data[1] % 7 + 1;
  while (at < output.size()) {
    const std::size_t n = std::min(piece, output.size() - at);
    check.feed(std::span<const char>(output.data() + at, n));
    at += n;
    piece = piece * 5 % 11 + 1;
  }
  check.finish();

  if (check.hash() != fnv1a(output)) fail("hash of other bytes");
  if (kept.str() != output) fail("kept copy differs");
  if (check.mismatched() != (output != reference)) fail("mismatch verdict wrong");
  if (!check.mismatched()) return 0;
  const std::size_t common =
      std::mismatch(reference.begin(), reference.end(), output.begin(), output.end()).first -
      reference.begin();
  const std::size_t line = 1 + std::count(reference.begin(), reference.begin() + common, '\n');
  if (check.line() != line) fail("wrong line number");
  const std::string expected = check.expected_line(), actual = check.actual_line();
  if (expected.size() > 200 || actual.size() > 200) fail("a line shown past 200 bytes");
  if (expected.find('\n') != std::string::npos || actual.find('\n') != std::string::npos) {
    fail("a shown line holds a line break");
  }
  // Compared file to file, the same place.
  std::istringstream first(reference), second{std::string(output)};
  const auto difference = ixo::bench::first_difference(first, second);
  if (!difference) fail("first_difference found none");
  if (difference->line != line || difference->first != expected || difference->second != actual) {
    fail("first_difference found another place");
  }
  return 0;
}
