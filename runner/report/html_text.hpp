// Text put into an HTML page, escaped so a benchmark or label name can hold
// any character; shared by the runner's page and the history's.
#pragma once

#include <string>
#include <string_view>

#include "runner/report/terminal_text.hpp"

namespace ixo::bench {

// Text safe inside an element or a quoted attribute, and valid UTF-8 and
// XML: a control character and a byte that is not UTF-8 read as they do on
// the terminal (\x00, \x1b, \xff), so a name shows all its bytes; a line
// break stays one, which a page shows as a space.
inline std::string escape_html(std::string_view text) {
  std::string escaped;
  for (char c : terminal_text(text, true)) {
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
