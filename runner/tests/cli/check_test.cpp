// ixo-bench check on modules linked right and wrong, and run stopping on a
// module whose check finds an error. Findings are diagnostics, on standard
// error; standard output holds only the "ok" lines.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

struct CheckCase {
  const char* fixture;
  int status;
  const char* finding;  // the line after "PATH: "
  const char* fix;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.fixture; }

class CheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, ReportsEachFindingWithItsFix) {
  const CheckCase& c = GetParam();
  const std::string module = fixture(c.fixture) + "/libapp.so";
  const BenchRun run = run_bench({"check", module});
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_NE(run.err.find(module + ": " + c.finding), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(std::string("  fix: ") + c.fix), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Modules, CheckTest,
    testing::Values(
        CheckCase{"lazy", 0, "warning: lazy binding (no BIND_NOW)", "relink with -Wl,-z,now"},
        CheckCase{"no_caller", 1, "error: missing entry ixo__mainForHost_1__Fx_caller",
                  "define it"},
        CheckCase{"unknown_import", 1,
                  "error: imported symbol ixo_fx_putFloat is defined neither by the host's nine "
                  "functions nor by the needed libraries",
                  "define it in the module"}),
    [](const auto& info) { return std::string(info.param.fixture); });

TEST(CheckTest, ACorrectModuleIsOk) {
  const BenchRun run = run_bench({"check", fixture("steady")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, fixture("steady") + ": ok\n");
  EXPECT_EQ(run.err, "");
}

// A library of the module's library, beside the module, used to be "not
// found" by check while every run found it through LD_LIBRARY_PATH.
TEST(CheckTest, FindsLibrariesOfLibrariesInTheModulesFolder) {
  const BenchRun check = run_bench({"check", fixture("chained")});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, fixture("chained") + ": ok\n");
  const BenchRun run = run_bench({"run", "--runs", "1", "--warmup", "0", fixture("chained")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// A suite given to check used to be "cannot open: No such file or
// directory", naming neither the file nor what was meant.
TEST(CheckTest, ASuiteOrAMissingModuleIsNamed) {
  const std::string suite = std::string(IXO_BUILD_DIR) + "/runner-fixtures";
  const BenchRun run = run_bench({"check", suite});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, suite +
                         ": error: no libapp.so in it; it holds benchmark folders (a suite): "
                         "give them, " +
                         suite + "/*\n");
  TempDir dir;
  const BenchRun missing = run_bench({"check", dir.path().string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, dir.path().string() + ": error: cannot open " + dir.path().string() +
                             "/libapp.so: No such file or directory\n");
}

TEST(CheckTest, NotAnElfFileIsAnError) {
  TempDir dir;
  const auto bench = dir.add_benchmark("text", "steady", {{"libapp.so", "not an object\n"}});
  const BenchRun run = run_bench({"check", bench.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("error: not an ELF file"), std::string::npos) << run.err;
}

TEST(CheckTest, RunStopsBeforeMeasuringOnAnError) {
  const BenchRun run =
      run_bench({"run", "--runs", "3", "--warmup", "0", fixture("no_caller"), fixture("steady")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("error: missing entry ixo__mainForHost_1__Fx_caller"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("not measuring"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// A copy of a fixture's module with no section headers: the loader reads
// the program headers alone, so the host runs it. By llvm-objcopy
// --strip-sections, or by clearing the ELF header's three section fields.
std::optional<std::filesystem::path> without_sections(const TempDir& dir, const char* fixture_name,
                                                      bool objcopy) {
  const auto bench = dir.add_benchmark(
      std::string(fixture_name) + (objcopy ? "_objcopy" : "_cleared"), fixture_name);
  const auto module = bench / "libapp.so";
  if (objcopy) {
    const std::string command = "llvm-objcopy --strip-sections " + module.string();
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return bench;
  }
  std::string bytes = read_file(module);
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  header.e_shoff = 0;
  header.e_shnum = 0;
  header.e_shstrndx = 0;
  std::memcpy(bytes.data(), &header, sizeof header);
  std::ofstream(module, std::ios::binary | std::ios::trunc) << bytes;
  return bench;
}

// check used to say "no dynamic section" of such a module, and run refused it.
class WithoutSectionsTest : public testing::TestWithParam<bool> {};

TEST_P(WithoutSectionsTest, PassesCheckAndRun) {
  const bool objcopy = GetParam();
  if (objcopy && std::system("llvm-objcopy --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "llvm-objcopy is not installed (Debian's llvm package)";
  }
  TempDir dir;
  const auto steady = without_sections(dir, "steady", objcopy);
  ASSERT_TRUE(steady);
  const BenchRun check = run_bench({"check", steady->string()});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, steady->string() + ": ok\n");
  const BenchRun run = run_bench({"run", "--runs", "1", "--warmup", "0", steady->string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // What the dynamic segment says is still read: the lazy module's flags,
  // the unknown import's symbols.
  for (const char* name : {"lazy", "unknown_import"}) {
    const auto stripped = without_sections(dir, name, objcopy);
    ASSERT_TRUE(stripped);
    const BenchRun original = run_bench({"check", fixture(name) + "/libapp.so"});
    const BenchRun again = run_bench({"check", (*stripped / "libapp.so").string()});
    EXPECT_EQ(again.status, original.status) << again.err;
    ASSERT_NE(original.err, "");
    std::string expected = original.err;
    const std::string from = fixture(name) + "/libapp.so", to = (*stripped / "libapp.so").string();
    for (std::size_t at = expected.find(from); at != std::string::npos;
         at = expected.find(from, at + to.size())) {
      expected.replace(at, from.size(), to);
    }
    EXPECT_EQ(again.err, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Stripped, WithoutSectionsTest, testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "by_objcopy" : "fields_cleared");
});

TEST(CheckTest, RunGoesOnAfterAWarning) {
  const BenchRun run = run_bench({"run", "--runs", "3", "--warmup", "0", fixture("lazy")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("warning: lazy binding"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace ixo::bench::test
