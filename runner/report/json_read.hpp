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
// the pairs of a comparison. Statistics and verdicts are not taken from the
// file: they follow from the runs, and compute_stats and judge_pairs give them
// again (under the options the caller sets). The message says what is wrong.
std::expected<Results, std::string> parse_json_report(std::string_view text);

// judge_pairs under the options set now, keeping the functions that changed
// most as the file gave them: the file holds no run's functions to find
// them again from.
void judge_again(Results& results);

// The same, from a file; the message names the file.
std::expected<Results, std::string> read_json_report(const std::filesystem::path& path);

}  // namespace ixo::bench
