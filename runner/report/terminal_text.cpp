// One pass over the text, a UTF-8 sequence at a time, so a multi-byte
// character is never split and an invalid byte is named on its own.
#include "runner/report/terminal_text.hpp"

#include <fmt/format.h>

#include "runner/report/utf8.hpp"

namespace ixo::bench {
namespace {

bool is_control(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead < 0x20 || lead == 0x7F;
  // U+0080 to U+009F, which some terminals take as 8-bit escapes.
  return sequence.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

}  // namespace

std::string terminal_text(std::string_view text, bool keep_newlines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_at(text, at);
    const std::string_view sequence = text.substr(at, length == 0 ? 1 : length);
    at += sequence.size();
    if (sequence == "\\") {
      out += "\\\\";
    } else if (keep_newlines && sequence == "\n") {
      out += '\n';
    } else if (length == 0 || is_control(sequence)) {
      for (char c : sequence) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      out += sequence;
    }
  }
  return out;
}

}  // namespace ixo::bench
