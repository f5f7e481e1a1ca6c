// ixo-bench check on modules linked right and wrong, and run stopping on a
// module whose check finds an error.
#include <gtest/gtest.h>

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
  EXPECT_NE(run.out.find(module + ": " + c.finding), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(std::string("  fix: ") + c.fix), std::string::npos) << run.out;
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
  EXPECT_EQ(run.out, suite +
                         ": error: no libapp.so in it; it holds benchmark folders (a suite): "
                         "give them, " +
                         suite + "/*\n");
  TempDir dir;
  const BenchRun missing = run_bench({"check", dir.path().string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, dir.path().string() + ": error: cannot open " + dir.path().string() +
                             "/libapp.so: No such file or directory\n");
}

TEST(CheckTest, NotAnElfFileIsAnError) {
  TempDir dir;
  const auto bench = dir.add_benchmark("text", "steady", {{"libapp.so", "not an object\n"}});
  const BenchRun run = run_bench({"check", bench.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("error: not an ELF file"), std::string::npos) << run.out;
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

TEST(CheckTest, RunGoesOnAfterAWarning) {
  const BenchRun run = run_bench({"run", "--runs", "3", "--warmup", "0", fixture("lazy")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("warning: lazy binding"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace ixo::bench::test
