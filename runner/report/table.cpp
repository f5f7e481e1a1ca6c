// Two spaces between columns; a left-aligned cell is padded after it, a
// right-aligned one before, so numbers line up on their last digit.
#include "runner/report/table.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

namespace ixo::bench {
namespace {

constexpr std::string_view kGap = "  ";
// A last cell that goes under its row starts this far in.
constexpr std::string_view kStacked = "    ";

// The words of a cell: split at spaces, but a " %" stays with its number
// and a phrase of `keep_whole` is one word.
std::vector<std::string> words_of(std::string_view text, const std::vector<std::string>& keep) {
  std::vector<std::string> words;
  while (!text.empty()) {
    if (text.front() == ' ') {
      text.remove_prefix(1);
      continue;
    }
    std::size_t end = text.find(' ');
    for (const std::string& phrase : keep) {
      if (text.starts_with(phrase) && end != std::string_view::npos) {
        end = std::max(end, phrase.size());
      }
    }
    end = std::min(end, text.size());
    // A percentage's sign, and what follows it, stay with the number.
    if (end != std::string_view::npos && text.substr(end).starts_with(" %")) {
      end = text.find(' ', end + 2);
    }
    end = std::min(end, text.size());
    std::string word(text.substr(0, end));
    text.remove_prefix(end);
    words.push_back(std::move(word));
  }
  return words;
}

struct Layout {
  std::vector<std::size_t> columns;  // kept, in order
  std::vector<std::size_t> widths;   // of each kept column
  std::size_t total = 0;             // of a full line, indent included
};

Layout layout_of(const std::vector<std::vector<std::string>>& rows,
                 const std::vector<std::size_t>& columns, std::size_t indent) {
  Layout l{columns, std::vector<std::size_t>(columns.size(), 0), indent};
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (columns[k] < row.size())
        l.widths[k] = std::max(l.widths[k], display_width(row[columns[k]]));
    }
  }
  for (std::size_t k = 0; k < columns.size(); ++k)
    l.total += l.widths[k] + (k > 0 ? kGap.size() : 0);
  return l;
}

bool is_left(const std::vector<bool>& left_aligned, std::size_t column) {
  return column == 0 || (column < left_aligned.size() && left_aligned[column]);
}

std::string trimmed(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// The cells of the first `count` kept columns of one row, padded.
std::string cells(const std::vector<std::string>& row, const Layout& l, std::size_t count,
                  const std::vector<bool>& left_aligned, std::string_view indent) {
  std::string line(indent);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t c = l.columns[k];
    const std::string& cell = row[c];
    if (c >= row.size()) break;
    const std::string pad(l.widths[k] - display_width(cell), ' ');
    if (k > 0) line += kGap;
    line += is_left(left_aligned, c) ? cell + pad : pad + cell;
  }
  return line;
}

std::size_t longest_word(const std::vector<std::vector<std::string>>& rows, std::size_t column,
                         const std::vector<std::string>& keep) {
  std::size_t longest = 0;
  for (const auto& row : rows) {
    if (column >= row.size()) continue;
    for (const std::string& w : words_of(row[column], keep))
      longest = std::max(longest, display_width(w));
  }
  return longest;
}

std::size_t column_count(const std::vector<std::vector<std::string>>& rows) {
  std::size_t count = 0;
  for (const auto& row : rows) count = std::max(count, row.size());
  return count;
}

std::vector<std::size_t> all_columns(std::size_t count) {
  std::vector<std::size_t> columns(count);
  std::iota(columns.begin(), columns.end(), 0);
  return columns;
}

// Without the prose column, for a row whose last cell goes under it.
std::size_t head_width(const Layout& l) {
  return l.total - l.widths.back() - (l.widths.size() > 1 ? kGap.size() : 0);
}

// Past the stated columns, the rest go from the right, so a table too
// wide for them all keeps its alignment; the first column, the row's
// name, and a prose column always stay.
std::vector<std::size_t> drop_order(std::size_t count, const TableFit& fit, bool prose) {
  std::vector<std::size_t> order = fit.drop;
  for (std::size_t c = count; c-- > 1;) {
    if ((prose && c == count - 1) || std::find(order.begin(), order.end(), c) != order.end()) {
      continue;
    }
    order.push_back(c);
  }
  return order;
}

// The prose column's width where the rest of the row leaves it room for
// its longest word and `least_prose`; nothing where it does not.
std::optional<std::size_t> wrap_room(const Layout& l, const TableFit& fit, std::size_t longest) {
  const std::size_t before = head_width(l) + kGap.size();
  const std::size_t room = fit.width > before ? fit.width - before : 0;
  if (room < std::max(fit.least_prose, longest)) return std::nullopt;
  return room;
}

struct Fitted {
  Layout layout;
  std::size_t wrap_at = 0;  // the prose column's width when wrapped; 0: not wrapped
  bool stacked = false;
};

// The prose goes under its row, so the columns dropped for its sake come
// back as far as the rest of the row has room for them.
Layout stacked_layout(const std::vector<std::vector<std::string>>& rows, std::size_t count,
                      const std::vector<std::size_t>& order, std::size_t width,
                      std::size_t indent) {
  std::vector<std::size_t> columns = all_columns(count);
  Layout l = layout_of(rows, columns, indent);
  for (std::size_t dropped = 0; head_width(l) > width && dropped < order.size(); ++dropped) {
    std::erase(columns, order[dropped]);
    l = layout_of(rows, columns, indent);
  }
  return l;
}

// The columns kept, and how the prose column fits: columns go in their
// order until the table fits or the prose has room to wrap; a wrapping
// prose column gives way only to the stated columns, then it goes under
// its row instead.
Fitted fit_columns(const std::vector<std::vector<std::string>>& rows, std::size_t count,
                   const TableFit& fit, bool prose, std::size_t indent) {
  std::vector<std::size_t> columns = all_columns(count);
  Layout l = layout_of(rows, columns, indent);
  if (fit.width == 0 || l.total <= fit.width) return {l};
  const std::size_t longest = prose ? longest_word(rows, count - 1, fit.keep_whole) : 0;
  const std::vector<std::size_t> order = drop_order(count, fit, prose);
  const std::size_t before_stacking = prose ? fit.drop.size() : order.size();
  for (std::size_t dropped = 0;; ++dropped) {
    if (l.total <= fit.width) return {l};
    if (prose) {
      if (const auto room = wrap_room(l, fit, longest)) return {l, *room};
    }
    if (dropped == before_stacking) break;
    std::erase(columns, order[dropped]);
    l = layout_of(rows, columns, indent);
  }
  if (!prose) return {l};
  return {stacked_layout(rows, count, order, fit.width, indent), 0, true};
}

// The row's head, then its prose on lines of its own, indented under it.
std::string stacked_row(const std::vector<std::string>& row, std::size_t last, const Layout& l,
                        const std::vector<bool>& left_aligned, const TableFit& fit,
                        std::string_view indent) {
  std::string lines = trimmed(cells(row, l, l.columns.size() - 1, left_aligned, indent));
  const std::string& text = last < row.size() ? row[last] : std::string();
  if (text.empty()) return lines;
  const std::size_t width = fit.width - std::min(fit.width, kStacked.size() + indent.size());
  for (const std::string& line : wrap_words(text, width, "", fit.keep_whole)) {
    lines += trimmed(std::string(indent) + std::string(kStacked) + line);
  }
  return lines;
}

// The row's head, then its prose wrapped within its own column.
std::string wrapped_row(const std::vector<std::string>& row, std::size_t last, const Layout& l,
                        std::size_t wrap_at, const std::vector<bool>& left_aligned,
                        const TableFit& fit, std::string_view indent) {
  const std::string head = cells(row, l, l.columns.size() - 1, left_aligned, indent);
  const std::string& text = last < row.size() ? row[last] : std::string();
  const std::string under(display_width(head) + kGap.size(), ' ');
  std::string lines;
  bool first = true;
  for (const std::string& line : wrap_words(text, wrap_at, "", fit.keep_whole)) {
    lines += trimmed((first ? head + std::string(kGap) : under) + line);
    first = false;
  }
  return lines;
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      // CSI: ESC [ parameters, ending in a letter.
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~' && text[i] != '[')) ++i;
      continue;
    }
    if ((text[i] & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::vector<std::string> wrap_words(std::string_view text, std::size_t width,
                                    std::string_view continuation,
                                    const std::vector<std::string>& keep_whole,
                                    std::string_view first) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& word : words_of(text, keep_whole)) {
    if (line.empty()) {
      line = std::string(lines.empty() ? first : continuation) + word;
    } else if (display_width(line) + 1 + display_width(word) <= width) {
      line += " " + word;
    } else {
      lines.push_back(line);
      line = std::string(continuation) + word;
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> fit_table(const std::vector<std::vector<std::string>>& rows,
                                   const std::vector<bool>& left_aligned, const TableFit& fit,
                                   std::string_view indent) {
  const std::size_t count = column_count(rows);
  const bool prose = fit.prose_last && count > 1;
  const Fitted fitted = fit_columns(rows, count, fit, prose, indent.size());
  const Layout& l = fitted.layout;
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if (!prose || (fitted.wrap_at == 0 && !fitted.stacked)) {
      out.push_back(trimmed(cells(row, l, l.columns.size(), left_aligned, indent)));
    } else if (fitted.stacked) {
      out.push_back(stacked_row(row, count - 1, l, left_aligned, fit, indent));
    } else {
      out.push_back(wrapped_row(row, count - 1, l, fitted.wrap_at, left_aligned, fit, indent));
    }
  }
  return out;
}

std::string fitted_table(const std::vector<std::vector<std::string>>& rows,
                         const std::vector<bool>& left_aligned, const TableFit& fit,
                         std::string_view indent) {
  std::string out;
  for (const std::string& row : fit_table(rows, left_aligned, fit, indent)) out += row;
  return out;
}

std::string align_table(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<bool>& left_aligned, std::string_view indent) {
  return fitted_table(rows, left_aligned, TableFit{}, indent);
}

std::string fit_lines(std::string_view text, std::size_t width) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    const bool ended = end < text.size();
    text.remove_prefix(std::min(end + 1, text.size()));
    if (width == 0 || display_width(line) <= width || line.find('\x1b') != std::string_view::npos) {
      out += std::string(line) + (ended ? "\n" : "");
      continue;
    }
    const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
    const std::vector<std::string> pieces = wrap_words(
        line.substr(lead), width, std::string(lead + 2, ' '), {}, std::string(lead, ' '));
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      out += pieces[k] + (k + 1 < pieces.size() || ended ? "\n" : "");
    }
  }
  return out;
}

}  // namespace ixo::bench
