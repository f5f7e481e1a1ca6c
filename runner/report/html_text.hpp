// Text put into an HTML page, escaped so a benchmark or label name can hold
// any character; shared by the runner's page and the history's.
#pragma once

#include <string>
#include <string_view>

#include "runner/report/utf8.hpp"

namespace ixo::bench {

// Text safe inside an element or a quoted attribute, and valid UTF-8 and
// XML: a byte that is not UTF-8, and a control character XML forbids, is
// U+FFFD.
inline std::string escape_html(std::string_view text) {
  std::string escaped;
  for (char c : valid_utf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      escaped += kReplacement;
      continue;
    }
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace ixo::bench
