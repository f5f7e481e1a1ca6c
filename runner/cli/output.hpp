// What a command with results prints and writes: the report files asked
// for, each prepared (checked writable) before anything is measured and
// written once the results are complete, and the tables on standard output.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/cli/options.hpp"
#include "runner/model.hpp"
#include "runner/report/output_file.hpp"

namespace ixo::bench {

struct PreparedReport {
  OutputFile file;
  std::function<std::string(const Results&)> render;
};

// Each report's file checked writable, before anything is measured.
std::expected<std::vector<PreparedReport>, UsageError> prepare_reports(const Results& results);

// Every report, each whole or not at all; false when any could not be written.
bool write_reports(const std::vector<PreparedReport>& reports, const Results& results);
// What report and merge print of results read back: the files first, as a
// measuring command writes them, then the header and the tables fitted to
// the width `options` give; false where a file could not be written.
bool write_then_print(const std::vector<PreparedReport>& reports, const Results& results,
                      const Options& options);

// A measuring session's reports, marked with the signal that stopped the
// runner (interrupted, interrupted_by) when one came before they were
// written; one that comes while they are written has them written again
// with the mark, each file replaced whole.
bool write_session_reports(const std::vector<PreparedReport>& reports, Results& results);

// Colour only for a person at a terminal that draws it, and never against
// NO_COLOR (set to anything but the empty string), unless --color always or
// --style full or color asks for it; never with --color never.
bool colour_on(std::FILE* stream, const Options& options);

// The progress bar on a terminal, unless --style or --show-output say
// otherwise: whether to force it on or off, or leave it to the terminal.
std::optional<bool> progress_forced(const Options& options);

// --style none: nothing on standard output.
bool prints_nothing(const Options& options);

// What report and merge take from the command line over the saved file's
// options: how the results are shown, never how they were measured.
void take_view_options(Options& to, const Options& given);

// The files the command line names, over those the saved file's options
// name: report and merge write what is asked of them now.
void take_report_paths(Options& to, const Options& given);

// What follows the header on standard output once measuring is done,
// every line within `width` columns (0: as wide as the tables are).
std::string render_tables(const Results& results, bool colour, std::size_t width);

// The header, every line within `width` columns.
std::string render_fitted_header(const Results& results, std::size_t width);

// The columns standard output's lines may fill: none with --wide (0), else
// $COLUMNS, else the terminal's width, else 100 (piped, or a terminal that
// does not say).
std::size_t output_width(const Options& options);

// `text` written to `stream` whole: a label or a name read from a database
// or a saved report may hold a NUL, where fputs of its C string would stop.
void write_text(std::FILE* stream, std::string_view text);

// A failed run, or a pair whose builds' outputs differ: exit status 1.
bool any_failed(const Results& results);

// Under --fail-above, a judged build failed the gate: exit status 1.
bool gate_failed(const Results& results);

// A benchmark of the baseline that a judged build lacks, not allowed by
// --allow-missing: compare's exit status 1, with or without the gate.
bool missing_benchmarks(const Results& results);

}  // namespace ixo::bench
