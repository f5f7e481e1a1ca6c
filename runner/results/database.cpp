// What both connections share: reading a row's values as the column's type,
// and telling a server's connection string from a file, with its password
// masked wherever it is shown.
#include "runner/results/database.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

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

bool is_postgres_url(std::string_view text) {
  return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

// user:password@host: the password runs from the first colon of the user
// part to the last @ before the parameters, so one holding / or @ (which
// belong percent-encoded, and often are not) is covered whole all the same;
// a password= parameter runs to the next & or space.
std::vector<std::pair<std::size_t, std::size_t>> password_spans(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
    const std::size_t start = scheme + 3;
    const std::size_t at = text.rfind('@', text.find('?', start));
    if (at != std::string_view::npos && at >= start) {
      const std::size_t colon = text.find(':', start);
      if (colon != std::string_view::npos && colon < at) spans.emplace_back(colon + 1, at);
    }
  }
  constexpr std::string_view kKey = "password=";
  for (std::size_t at = text.find(kKey); at != std::string_view::npos;
       at = text.find(kKey, at + 1)) {
    const std::size_t value = at + kKey.size();
    const std::size_t end = std::min({text.find('&', value), text.find(' ', value), text.size()});
    if (spans.empty() || value >= spans.back().second) spans.emplace_back(value, end);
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

std::string database_name(const std::filesystem::path& given) {
  return without_password(given.string());
}

}  // namespace ixo::results
