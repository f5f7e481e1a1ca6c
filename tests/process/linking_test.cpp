// How the host executable is linked: the nine functions it exports, the
// libraries it needs, eager binding, and where it finds libapp.so.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_host.hpp"

namespace ixo::test {
namespace {

struct Command {
  std::string out;
  int exit_code = -1;
};

Command run_command(const std::string& command) {
  Command result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    result.out.append(buffer, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::vector<std::vector<std::string>> table_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

const std::set<std::string> kHostFunctions = {
    "ixo_alloc",  "ixo_realloc",    "ixo_dealloc",   "ixo_panic",     "ixo_memcpy",
    "ixo_memset", "ixo_fx_putLine", "ixo_fx_putInt", "ixo_fx_getInt",
};

#ifdef IXO_SANITIZED
// What the sanitizers' runtimes add, and only they: the address sanitizer
// exports one option of its own, and the libstdc++ that the
// undefined-behaviour runtime needs binds some of its symbols to the host's
// static copy, which therefore exports them (namespace std and the C++ ABI,
// never ours).
bool sanitizer_export(const std::string& name) {
  return name.starts_with("__asan_") || name.starts_with("_ZSt") || name.starts_with("__cxa_");
}
void drop_sanitizer_exports(std::set<std::string>& names) {
  std::erase_if(names, sanitizer_export);
}
#else
void drop_sanitizer_exports(std::set<std::string>&) {}
#endif

TEST(Linking, ExportsExactlyTheNineHostFunctions) {
  const Command readelf = run_command(std::string("readelf --dyn-syms -W ") + IXO_HOST_PATH);
  ASSERT_EQ(readelf.exit_code, 0);
  std::set<std::string> defined;
  std::set<std::string> defined_functions;
  for (const std::vector<std::string>& row : table_rows(readelf.out)) {
    // Num: Value Size Type Bind Vis Ndx Name
    if (row.size() < 8 || row[0].back() != ':' || row[6] == "UND" || row[6] == "Ndx") continue;
    const std::string name = row[7].substr(0, row[7].find('@'));
    defined.insert(name);
    if (row[3] == "FUNC") {
      defined_functions.insert(name);
      EXPECT_EQ(row[4], "GLOBAL") << name;
    }
  }
  drop_sanitizer_exports(defined_functions);
  drop_sanitizer_exports(defined);
  EXPECT_EQ(defined_functions, kHostFunctions) << readelf.out;
  EXPECT_EQ(defined, kHostFunctions) << readelf.out;
}

TEST(Linking, NeedsOnlyTheModuleAndTheCLibraryAndBindsNow) {
  const Command readelf = run_command(std::string("readelf -d -W ") + IXO_HOST_PATH);
  ASSERT_EQ(readelf.exit_code, 0);
  std::set<std::string> needed;
  std::vector<std::string> runpaths;
  bool rpath = false;
  bool bind_now = false;
  std::istringstream lines(readelf.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find('[');
    const std::size_t close = line.rfind(']');
    const std::string value =
        open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1) : "";
    if (line.find("(NEEDED)") != std::string::npos) needed.insert(value);
    if (line.find("(RUNPATH)") != std::string::npos) runpaths.push_back(value);
    if (line.find("(RPATH)") != std::string::npos) rpath = true;
    if (line.find("(FLAGS)") != std::string::npos && line.find("BIND_NOW") != std::string::npos) {
      bind_now = true;
    }
    if (line.find("(FLAGS_1)") != std::string::npos && line.find(" NOW") != std::string::npos) {
      bind_now = true;
    }
  }
  EXPECT_TRUE(needed.contains("libapp.so")) << readelf.out;
  EXPECT_TRUE(needed.contains("libc.so.6")) << readelf.out;
#ifdef IXO_SANITIZED
  // The sanitizers' runtimes, shared libraries of their own.
  needed.erase("libasan.so.8");
  needed.erase("libubsan.so.1");
  // Their instrumentation keeps the floating-point to_chars code that
  // refers to libm's rounding-mode functions alive.
  needed.erase("libm.so.6");
#endif
  EXPECT_EQ(needed, (std::set<std::string>{"libapp.so", "libc.so.6"})) << readelf.out;
  EXPECT_EQ(runpaths, std::vector<std::string>{"$ORIGIN"}) << readelf.out;
  EXPECT_FALSE(rpath) << readelf.out;
  EXPECT_TRUE(bind_now) << readelf.out;
}

// Nothing runs before main: no static initialiser is linked in, the host's
// own or one that a statically linked library brings along.
TEST(Linking, NoStaticInitialiserRunsBeforeMain) {
  const Command readelf = run_command(std::string("readelf -s -W ") + IXO_HOST_PATH);
  ASSERT_EQ(readelf.exit_code, 0);
  ASSERT_NE(readelf.out.find(" main\n"), std::string::npos) << "no full symbol table";
  std::vector<std::string> initialisers;
  for (const std::vector<std::string>& row : table_rows(readelf.out)) {
    if (row.size() >= 8 && row[7].starts_with("_GLOBAL__sub_I_")) initialisers.push_back(row[7]);
  }
  EXPECT_EQ(initialisers, std::vector<std::string>{});
}

// The module is whichever libapp.so the dynamic loader finds first.
TEST(Linking, LibraryPathChoosesTheModule) {
  RunOptions fib;
  fib.module = app_dir("fib");
  fib.input = "10\n";
  const RunResult fib_run = run_host(fib);
  EXPECT_EQ(fib_run.exit_code, 0) << fib_run.err;
  EXPECT_NE(fib_run.out.find("fib\n10\n55\n"), std::string::npos) << fib_run.out;

  RunOptions probe;
  probe.module = fixture_dir("core_probe");
  probe.env = {"CORE_LOG=1", "CORE_ACTION=memory"};
  const RunResult probe_run = run_host(probe);
  EXPECT_EQ(probe_run.exit_code, 0) << probe_run.err;
  EXPECT_TRUE(probe_run.out.starts_with("size\nbuild ")) << probe_run.out;
  EXPECT_NE(probe_run.out.find("memory ok\n"), std::string::npos) << probe_run.out;
}

// With no library path at all, a copy of the host loads the libapp.so that
// lies beside it.
TEST(Linking, CopyBesideAModuleRunsWithoutLibraryPath) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ixo-link-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(IXO_HOST_PATH, dir / "host");
  fs::copy_file(fixture_dir("core_probe") + "/libapp.so", dir / "libapp.so");
  const Command run =
      run_command("env -i CORE_LOG=1 CORE_RESULT_SIZE=0 " + (dir / "host").string() + " 2>&1");
  fs::remove_all(dir);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(run.out.starts_with("size\nbuild ")) << run.out;
  EXPECT_NE(run.out.find("caller 0 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("runtime: "), std::string::npos) << run.out;
}

}  // namespace
}  // namespace ixo::test
