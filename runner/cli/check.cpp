// check: the ELF check of each module given, and the same check of every
// module before a measuring command's first run. What is wrong with a module
// is a diagnostic, on standard error; standard output holds only the "ok" of
// a module with nothing to say, so that a script can read which ones passed.
#include <cstdio>

#include "runner/check/elf_check.hpp"
#include "runner/cli/commands.hpp"
#include "runner/measure/suite.hpp"
#include "runner/report/terminal_text.hpp"

namespace ixo::bench {

// Checks one module and writes what it found to standard error, "PATH: ok"
// to standard output for nothing when say_ok; false when the module has an
// error or cannot be read. Without show_warnings a module that has only
// warnings is passed in silence.
bool check_and_show(const std::string& path, bool say_ok, bool show_warnings) {
  if (is_suite(path)) {
    const std::string shown = terminal_text(path);
    std::fprintf(stderr,
                 "%s: error: no libapp.so in it; it holds benchmark folders (a suite): give them, "
                 "%s/*\n",
                 shown.c_str(), shown.c_str());
    return false;
  }
  auto findings = check_module(path);
  if (!findings) {
    std::fprintf(stderr, "%s: error: %s\n", terminal_text(path).c_str(),
                 terminal_text(findings.error()).c_str());
    return false;
  }
  // Symbol and library names come from the module's own bytes.
  const std::string text = terminal_text(render_findings(path, *findings), true);
  const bool errors = has_errors(*findings);
  if (!text.empty() && (errors || show_warnings)) {
    std::fputs(text.c_str(), stderr);
  } else if (say_ok) {
    std::fputs((terminal_text(path) + ": ok\n").c_str(), stdout);
  }
  return !errors;
}

std::expected<int, UsageError> command_check(Invocation& in) {
  bool ok = true;
  for (const std::string& path : in.paths) ok = check_and_show(path, true, true) && ok;
  return ok ? kExitOk : kExitFailedRuns;
}

}  // namespace ixo::bench
