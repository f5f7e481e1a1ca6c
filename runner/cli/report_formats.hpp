// The report files a command with results can write, one row each: the
// flag naming the file, its help, the member of Options it fills and how
// its text is made. The flags, the files prepared before measuring and the
// paths report and merge take from the command line all follow the rows,
// so a new format is one row and its renderer.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runner/model.hpp"

namespace ixo::bench {

struct ReportFormat {
  const char* flag;
  const char* help;
  std::optional<std::filesystem::path> Options::*path;
  // The file named, with every suite in it; null for a format whose file
  // holds one suite only and has no such file.
  std::string (*render)(const Results&);
  // Set for a format whose file holds one suite (a peer tool's): a
  // comparison writes one file per suite, named as suite_files.hpp says,
  // and the file named only where `render` makes one of every suite.
  std::string (*render_suite)(const Results&, std::string_view suite);
};

// Every format, in the order the help lists their flags and the files are
// written.
std::span<const ReportFormat> report_formats();

}  // namespace ixo::bench
