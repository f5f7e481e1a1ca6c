// The callgrind format as its tool writes it: "events:" names the cost
// columns, "positions:" how many position columns lead each cost line, and
// "fn=" the function the following cost lines belong to; the cost line right
// after a "calls=" line is the inclusive cost of that call, not the caller's
// own, so it is skipped. Names are compressed as "(id) name" once and
// "(id)" after.
#include "runner/measure/callgrind.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

namespace ixo::bench {
namespace {

// Turns the text callgrind writes into one SimulatedCounts, and builds the arguments that make
// callgrind write it. parse_callgrind walks the text once, line by line, while the helpers split
// and decode each line. The columns, the names and the current function are state carried from
// line to line, so a header has to come before the cost lines it describes. The cache counts and
// cycles come from the totals alone; cost lines feed only the per-function instructions.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The whole word must be decimal digits that fit 64 bits: an empty word, "+3", "12x" or an
// overflow gives nothing, never a half-read number.
std::optional<std::uint64_t> number(std::string_view word) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// "(12) name" defines id 12, "(12)" refers to it, "name" is uncompressed.
std::string function_name(std::string_view field, std::map<std::string, std::string>& names) {
  if (field.empty() || field.front() != '(') return std::string(field);
  const std::size_t close = field.find(')');
  if (close == std::string_view::npos) return std::string(field);
  // The parentheses stay in the key: "(12) main" stores "main" under "(12)", and a later "(12)"
  // finds it. An id that has no name yet comes back as "(12)" itself.
  const std::string id(field.substr(0, close + 1));
  std::string_view rest = field.substr(close + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (!rest.empty()) names[id] = std::string(rest);
  const auto found = names.find(id);
  return found != names.end() ? found->second : id;
}

bool is_cost_line(std::string_view line) {
  const char c = line.front();
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '*';
}

struct Columns {
  std::map<std::string, std::size_t, std::less<>> index;
  // An event that is not listed, or lies beyond the end of a short totals line, counts as 0.
  std::uint64_t of(const std::vector<std::uint64_t>& costs, std::string_view name) const {
    const auto found = index.find(name);
    return found != index.end() && found->second < costs.size() ? costs[found->second] : 0;
  }
};

// "totals:" or "summary:", one number for each event.
std::expected<std::vector<std::uint64_t>, std::string> totals_of(std::string_view line) {
  std::vector<std::uint64_t> values;
  for (std::string_view w : words(line.substr(line.find(':') + 1))) {
    auto v = number(w);
    if (!v) return std::unexpected("callgrind output: malformed " + std::string(line));
    values.push_back(*v);
  }
  return values;
}

// The cache counts from the totals' events; cycles estimated from them as
// the header of this file says.
SimulatedCounts simulated_counts(const Columns& columns, const std::vector<std::uint64_t>& t) {
  SimulatedCounts counts;
  counts.instructions = columns.of(t, "Ir");
  const std::uint64_t accesses = counts.instructions + columns.of(t, "Dr") + columns.of(t, "Dw");
  const std::uint64_t l1_misses =
      columns.of(t, "I1mr") + columns.of(t, "D1mr") + columns.of(t, "D1mw");
  counts.memory_accesses = columns.of(t, "ILmr") + columns.of(t, "DLmr") + columns.of(t, "DLmw");
  counts.l1_hits = accesses - l1_misses;
  counts.ll_hits = l1_misses - counts.memory_accesses;
  counts.cycles = counts.l1_hits + 5 * counts.ll_hits + 35 * counts.memory_accesses;
  return counts;
}

// The file read line by line: what the header lines have said so far
// decides how the cost lines after them read.
class Reader {
 public:
  std::expected<void, std::string> read(std::string_view line) {
    if (line.empty() || line.front() == '#') return {};
    if (is_cost_line(line)) {
      add_cost(line);
      return {};
    }
    after_calls_ = false;
    return read_header(line);
  }

  std::expected<SimulatedCounts, std::string> counts() const {
    if (!columns_.index.contains("Ir")) return std::unexpected("callgrind output: no Ir events");
    if (!totals_) return std::unexpected("callgrind output: no totals");
    SimulatedCounts counts = simulated_counts(columns_, *totals_);
    if (counts.instructions == 0) {
      return std::unexpected(
          "callgrind counted no instructions: the host does not turn collection on at its window");
    }
    for (const auto& [name, instructions] : own_) {
      if (instructions > 0) counts.functions.push_back({name, instructions});
    }
    return counts;
  }

 private:
  void add_cost(std::string_view line) {
    if (after_calls_) {
      after_calls_ = false;
      return;
    }
    const auto w = words(line);
    const auto ir = columns_.index.find("Ir");
    if (ir == columns_.index.end() || w.size() <= positions_ + ir->second) return;
    if (auto v = number(w[positions_ + ir->second])) own_[current_] += *v;
  }

  // A "summary:" stands in for totals only where no "totals:" came first.
  std::expected<void, std::string> read_header(std::string_view line) {
    if (line.starts_with("events:")) {
      const auto w = words(line.substr(7));
      for (std::size_t i = 0; i < w.size(); ++i) columns_.index[std::string(w[i])] = i;
    } else if (line.starts_with("positions:")) {
      positions_ = words(line.substr(10)).size();
    } else if (line.starts_with("fn=")) {
      current_ = function_name(line.substr(3), names_);
    } else if (line.starts_with("cfn=")) {
      function_name(line.substr(4), names_);  // defines a name used later by fn=
    } else if (line.starts_with("calls=")) {
      after_calls_ = true;
    } else if (line.starts_with("totals:") || (line.starts_with("summary:") && !totals_)) {
      auto values = totals_of(line);
      if (!values) return std::unexpected(values.error());
      totals_ = std::move(*values);
    }
    return {};
  }

  Columns columns_;
  std::size_t positions_ = 1;
  std::optional<std::vector<std::uint64_t>> totals_;
  std::map<std::string, std::string> names_;
  std::map<std::string, std::uint64_t> own_;  // instructions per function
  std::string current_;
  bool after_calls_ = false;
};

}  // namespace

std::expected<SimulatedCounts, std::string> parse_callgrind(std::string_view text) {
  Reader reader;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (auto read = reader.read(text.substr(start, end - start)); !read) {
      return std::unexpected(read.error());
    }
    start = end + 1;
  }
  return reader.counts();
}

// Each cache is given as size in bytes, ways and line size. Without the cache simulation the data
// and miss events would be absent, and cycles would equal instructions.
std::vector<std::string> callgrind_arguments(const std::string& out_file) {
  return {"--tool=callgrind",
          "--collect-atstart=no",
          "--cache-sim=yes",
          "--separate-recs=1",
          "--I1=32768,8,64",
          "--D1=32768,8,64",
          "--LL=8388608,16,64",
          "--quiet",
          "--callgrind-out-file=" + out_file};
}

}  // namespace ixo::bench
