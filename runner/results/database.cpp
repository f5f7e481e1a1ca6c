// What both connections share: reading a row's values as the column's type,
// and telling a server's connection string from a file (by libpq's own
// reading of it, which the PostgreSQL plugin holds), with its password
// masked wherever it is shown.
#include "runner/results/database.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "runner/results/postgres_plugin.hpp"

namespace ixo::results {
namespace {

constexpr std::string_view kMask = "***";

}  // namespace

std::int64_t Row::int64(std::size_t column) const {
  const Value& value = values_.at(column);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&value)) {
    std::int64_t parsed = 0;
    std::from_chars(s->data(), s->data() + s->size(), parsed);
    return parsed;
  }
  return 0;
}

double Row::real(std::size_t column) const {
  const Value& value = values_.at(column);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(&value)) {
    double parsed = 0;
    std::from_chars(s->data(), s->data() + s->size(), parsed);
    return parsed;
  }
  return 0;
}

std::string Row::text(std::size_t column) const {
  const Value& value = values_.at(column);
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return fmt::format("{}", *d);
  return "";
}

namespace {

bool is_uri(std::string_view text) {
  return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::size_t skip_spaces(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// A value's text, and where reading goes on after it.
struct ValueSpan {
  std::size_t start;
  std::size_t end;
  std::size_t next;
};

// Inside single quotes, to the closing one; a backslash takes the next
// character with it, so \' does not close. An unclosed value runs to the end.
ValueSpan quoted_value(std::string_view text, std::size_t quote) {
  std::size_t at = quote + 1;
  while (at < text.size() && text[at] != '\'') at += text[at] == '\\' ? 2 : 1;
  const std::size_t end = std::min(at, text.size());
  return {quote + 1, end, at < text.size() ? at + 1 : at};
}

// To the next space; a backslash takes the next character with it.
ValueSpan bare_value(std::string_view text, std::size_t start) {
  std::size_t at = start;
  while (at < text.size() && !is_space(text[at])) at += text[at] == '\\' ? 2 : 1;
  at = std::min(at, text.size());
  return {start, at, at};
}

ValueSpan value_at(std::string_view text, std::size_t at) {
  return at < text.size() && text[at] == '\'' ? quoted_value(text, at) : bare_value(text, at);
}

// The values of a keyword string's password keywords, read as libpq reads
// "keyword = value": spaces around the =, a value either bare (to the next
// space, \ escaping one character) or in single quotes (\' and \\ inside).
void keyword_password_spans(std::string_view text,
                            std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  for (std::size_t at = skip_spaces(text, 0); at < text.size(); at = skip_spaces(text, at)) {
    const std::size_t key_start = at;
    while (at < text.size() && text[at] != '=' && !is_space(text[at])) ++at;
    const std::string_view key = text.substr(key_start, at - key_start);
    at = skip_spaces(text, at);
    if (at >= text.size() || text[at] != '=') return;  // not a keyword string libpq reads
    const ValueSpan value = value_at(text, skip_spaces(text, at + 1));
    if (key == "password" && value.end > value.start) spans.emplace_back(value.start, value.end);
    at = value.next;
  }
}

// user:password@host: the password runs from the first colon of the user
// part to the last @ before the parameters, so one holding / or @ (which
// belong percent-encoded, and often are not) is covered whole all the same;
// a password= parameter runs to the next &.
void uri_password_spans(std::string_view text,
                        std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  const std::size_t start = text.find("://") + 3;
  const std::size_t query = text.find('?', start);
  const std::size_t at = text.rfind('@', query);
  if (at != std::string_view::npos && at >= start) {
    const std::size_t colon = text.find(':', start);
    if (colon != std::string_view::npos && colon < at) spans.emplace_back(colon + 1, at);
  }
  if (query == std::string_view::npos) return;
  for (std::size_t key = query + 1; key < text.size();) {
    const std::size_t end = std::min(text.find('&', key), text.size());
    constexpr std::string_view kKey = "password=";
    if (text.substr(key, end - key).starts_with(kKey) && end > key + kKey.size()) {
      spans.emplace_back(key + kKey.size(), end);
    }
    key = end + 1;
  }
}

}  // namespace

bool is_postgres_url(std::string_view text) {
  if (is_uri(text)) return true;
  if (text.find('=') == std::string_view::npos) return false;
  // Only libpq knows its keywords. Without the plugin a text that may be a
  // connection string is taken for one, so that opening it says what is
  // missing rather than creating a file of that name.
  const auto plugin = postgres_plugin();
  return !plugin || (*plugin)->passwords(std::string(text)).has_value();
}

std::vector<std::pair<std::size_t, std::size_t>> password_spans(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (is_uri(text)) {
    uri_password_spans(text, spans);
  } else if (text.find('=') != std::string_view::npos) {
    keyword_password_spans(text, spans);
  }
  return spans;
}

std::string without_password(std::string_view text) {
  std::string masked(text);
  const auto spans = password_spans(text);
  for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
    masked.replace(span->first, span->second - span->first, kMask);
  }
  return masked;
}

std::string masked_message(std::string text, std::string_view connection) {
  std::vector<std::string> passwords;
  for (const auto& [begin, end] : password_spans(connection)) {
    passwords.emplace_back(connection.substr(begin, end - begin));
  }
  if (const auto plugin = postgres_plugin()) {
    if (auto decoded = (*plugin)->passwords(std::string(connection))) {
      passwords.insert(passwords.end(), decoded->begin(), decoded->end());
    }
  }
  // The longest first, so a password within another is never left half-shown.
  std::sort(passwords.begin(), passwords.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& password : passwords) {
    for (std::size_t at = 0; (at = text.find(password, at)) != std::string::npos;) {
      text.replace(at, password.size(), kMask);
      at += kMask.size();
    }
  }
  return text;
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      length = 2;
      code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3;
      code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string database_name(const std::filesystem::path& given) {
  return without_password(given.string());
}

}  // namespace ixo::results
