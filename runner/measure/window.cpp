// Anything but the two exact forms is not a count: a line cut short or with
// more fields says its own text as the reason, so a host and runner of
// different versions never pass a wrong number on.
#include "runner/measure/window.hpp"

#include <charconv>
#include <optional>

namespace ixo::bench {
namespace {

// "name=<u64>" at the front of text, the rest after it.
std::optional<std::uint64_t> field(std::string_view& text, std::string_view name) {
  if (!text.starts_with(name) || text.substr(name.size()).empty() || text[name.size()] != '=') {
    return std::nullopt;
  }
  text.remove_prefix(name.size() + 1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

std::variant<WindowCounts, WindowUnavailable, WindowForged> parse_window_line(
    std::string_view text) {
  if (text.empty()) return WindowUnavailable{"the host wrote no window line"};
  // The host writes one line in one write; any byte past its newline was
  // written by the module, which could as well have written first.
  if (const std::size_t end = text.find('\n'); end != std::string_view::npos) {
    if (end + 1 != text.size()) {
      return WindowForged{"more than one line on the window's descriptor"};
    }
    text.remove_suffix(1);
  }
  constexpr std::string_view kUnavailable = "window unavailable: ";
  if (text.starts_with(kUnavailable)) {
    return WindowUnavailable{std::string(text.substr(kUnavailable.size()))};
  }
  std::string_view rest = text;
  constexpr std::string_view kWindow = "window ";
  if (rest.starts_with(kWindow)) {
    rest.remove_prefix(kWindow.size());
    const auto instructions = field(rest, "instructions");
    if (instructions && rest.starts_with(' ')) {
      rest.remove_prefix(1);
      const auto cycles = field(rest, "cycles");
      if (cycles && rest.empty()) return WindowCounts{*instructions, *cycles};
    }
  }
  return WindowUnavailable{"unreadable window line: " + std::string(text)};
}

}  // namespace ixo::bench
