// libFuzzer target for the saved JSON report's reader and merge's joining:
// the input is one report, or two parts split at the first NUL byte (no
// JSON text holds one). Whatever the bytes, the reader gives a report or a
// message, and merge a report or a message; a report read or merged is
// written again, and the runner must read what it writes back to the same
// bytes, as `report` and `merge` of its own files do.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runner/report/json.hpp"
#include "runner/report/json_read.hpp"
#include "runner/report/merge.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// Written, read back and written again: the same bytes.
void check_written_again(const ixo::bench::Results& results) {
  const std::string written = ixo::bench::render_json(results);
  auto read = ixo::bench::parse_json_report(written);
  if (!read) fail("the runner refuses what it wrote", read.error());
  if (ixo::bench::render_json(*read) != written) fail("written again, other bytes", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  auto first = ixo::bench::parse_json_report(input.substr(0, split));
  if (first) {
    check_written_again(*first);
  } else if (first.error().empty()) {
    fail("a refusal without a message", "");
  }
  if (split == std::string_view::npos) return 0;
  auto second = ixo::bench::parse_json_report(input.substr(split + 1));
  if (!first || !second) return 0;
  std::vector<ixo::bench::SavedPart> parts;
  parts.push_back({"a.json", std::move(*first)});
  parts.push_back({"b.json", std::move(*second)});
  auto merged = ixo::bench::merge_parts(std::move(parts));
  if (!merged) {
    if (merged.error().empty()) fail("a merge refused without a message", "");
    return 0;
  }
  check_written_again(merged->results);
  return 0;
}
