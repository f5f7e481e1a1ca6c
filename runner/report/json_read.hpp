// A saved JSON report (a run, a compare, or a merge of them) read back into
// Results, so the reports can be rendered again and the verdicts judged
// again under other options without measuring again.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "runner/model.hpp"

namespace ixo::bench {

// Every run with its raw values, the benchmarks, the machine, the options and
// the pairs of a comparison, read and nothing more. Statistics and verdicts
// are not taken from the file: they follow from the runs, and judge_saved
// (compare/judge.hpp) gives them again under the options the caller sets.
// The message says what is wrong.
std::expected<Results, std::string> parse_json_report(std::string_view text);

// The same, from a file; the message names the file.
std::expected<Results, std::string> read_json_report(const std::filesystem::path& path);

}  // namespace ixo::bench
