// check: the ELF check of each module given, and the same check of every
// module before a measuring command's first run.
#include <cstdio>

#include "runner/check/elf_check.hpp"
#include "runner/cli/commands.hpp"
#include "runner/measure/suite.hpp"
#include "runner/report/terminal_text.hpp"

namespace ixo::bench {

// Checks one module and writes what it found to out, "PATH: ok" for nothing
// when say_ok; false when the module has an error or cannot be read.
bool check_and_show(const std::string& path, std::FILE* out, bool say_ok) {
  if (is_suite(path)) {
    const std::string shown = terminal_text(path);
    std::fprintf(out,
                 "%s: error: no libapp.so in it; it holds benchmark folders (a suite): give them, "
                 "%s/*\n",
                 shown.c_str(), shown.c_str());
    return false;
  }
  auto findings = check_module(path);
  if (!findings) {
    std::fprintf(out, "%s: error: %s\n", terminal_text(path).c_str(),
                 terminal_text(findings.error()).c_str());
    return false;
  }
  // Symbol and library names come from the module's own bytes.
  const std::string text = terminal_text(render_findings(path, *findings), true);
  std::fputs(text.empty() && say_ok ? (terminal_text(path) + ": ok\n").c_str() : text.c_str(), out);
  return !has_errors(*findings);
}

std::expected<int, UsageError> command_check(Invocation& in) {
  bool ok = true;
  for (const std::string& path : in.paths) ok = check_and_show(path, stdout, true) && ok;
  return ok ? kExitOk : kExitFailedRuns;
}

}  // namespace ixo::bench
