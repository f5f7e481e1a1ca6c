// Text of any bytes made valid UTF-8 for the reports that must be (JSON,
// HTML, Markdown): a benchmark is named by its folder, and a folder name
// on Linux may hold any byte but '/' and NUL.
#pragma once

#include <string>
#include <string_view>

namespace ixo::bench {

// The replacement character U+FFFD, which stands for each byte that does
// not start or continue a valid sequence, as nlohmann-json's replacing dump
// does.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence that starts at `at` (1 to 4 bytes), or 0
// when the byte there starts none.
std::size_t sequence_at(std::string_view text, std::size_t at);

// `text` with every invalid byte replaced; valid text comes back unchanged.
std::string valid_utf8(std::string_view text);

}  // namespace ixo::bench
