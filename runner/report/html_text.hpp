// Text put into an HTML page, escaped so a benchmark or label name can hold
// any character; shared by the runner's page and the history's.
#pragma once

#include <string>
#include <string_view>

namespace ixo::bench {

// Text safe inside an element or a quoted attribute.
inline std::string escape_html(std::string_view text) {
  std::string escaped;
  for (char c : text) {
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
