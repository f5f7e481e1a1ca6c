// The callgrind format as its tool writes it: "events:" names the cost
// columns, "positions:" how many position columns lead each cost line, and
// "fn=" the function the following cost lines belong to; the cost line right
// after a "calls=" line is the inclusive cost of that call, not the caller's
// own, so it is skipped. Names are compressed as "(id) name" once and
// "(id)" after.
#include "runner/measure/callgrind.hpp"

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

}  // namespace

std::expected<SimulatedCounts, std::string> parse_callgrind(std::string_view text) {
  Columns columns;
  std::size_t positions = 1;
  std::optional<std::vector<std::uint64_t>> totals;
  std::map<std::string, std::string> names;
  std::map<std::string, std::uint64_t> own;  // instructions per function
  std::string current;
  bool after_calls = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (is_cost_line(line)) {
      if (after_calls) {
        after_calls = false;
        continue;
      }
      const auto w = words(line);
      const auto ir = columns.index.find("Ir");
      // Costs follow the positions: with one position column and "events: Ir Dr", the line "+3 12
      // 4" has Ir at word 1, so 12 goes to the current function. A line too short to reach Ir adds
      // nothing.
      if (ir == columns.index.end() || w.size() <= positions + ir->second) continue;
      if (auto v = number(w[positions + ir->second])) own[current] += *v;
      continue;
    }
    // Any other kind of line cancels a pending skip; blank and comment lines never get here and
    // leave it pending.
    after_calls = false;
    if (line.starts_with("events:")) {
      const auto w = words(line.substr(7));
      for (std::size_t i = 0; i < w.size(); ++i) columns.index[std::string(w[i])] = i;
    } else if (line.starts_with("positions:")) {
      positions = words(line.substr(10)).size();
    } else if (line.starts_with("fn=")) {
      current = function_name(line.substr(3), names);
    } else if (line.starts_with("cfn=")) {
      function_name(line.substr(4), names);  // defines a name used later by fn=
    } else if (line.starts_with("calls=")) {
      after_calls = true;
    } else if (line.starts_with("totals:") || (line.starts_with("summary:") && !totals)) {
      // A "totals:" line replaces what is stored, while "summary:" counts only if nothing is, so
      // "totals:" wins in either order.
      std::vector<std::uint64_t> values;
      for (std::string_view w : words(line.substr(line.find(':') + 1))) {
        auto v = number(w);
        if (!v) return std::unexpected("callgrind output: malformed " + std::string(line));
        values.push_back(*v);
      }
      totals = std::move(values);
    }
  }
  if (!columns.index.contains("Ir")) return std::unexpected("callgrind output: no Ir events");
  if (!totals) return std::unexpected("callgrind output: no totals");
  const auto& t = *totals;
  SimulatedCounts counts;
  counts.instructions = columns.of(t, "Ir");
  if (counts.instructions == 0) {
    return std::unexpected(
        "callgrind counted no instructions: the host does not turn collection on at its window");
  }
  // With Ir 1000, Dr 300, Dw 200, 50 first-level misses and 10 last-level ones: 1500 accesses,
  // 1450 L1 hits, 40 last-level hits and 1450 + 200 + 350 = 2000 cycles. The unsigned subtractions
  // rely on no level missing more often than it is reached.
  const std::uint64_t accesses = counts.instructions + columns.of(t, "Dr") + columns.of(t, "Dw");
  const std::uint64_t l1_misses =
      columns.of(t, "I1mr") + columns.of(t, "D1mr") + columns.of(t, "D1mw");
  counts.memory_accesses = columns.of(t, "ILmr") + columns.of(t, "DLmr") + columns.of(t, "DLmw");
  counts.l1_hits = accesses - l1_misses;
  counts.ll_hits = l1_misses - counts.memory_accesses;
  counts.cycles = counts.l1_hits + 5 * counts.ll_hits + 35 * counts.memory_accesses;
  for (auto& [name, instructions] : own) {
    if (instructions > 0) counts.functions.push_back({name, instructions});
  }
  return counts;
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
