// What hyperfine's users shape the output with, under its names: the unit of
// the runtimes, the order of the summary and the Markdown tables, each run's
// output shown, and a run that prints nothing. Numbers from the scripted host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

// The search resumes one character past each hit, not past its end, so overlapping hits would
// count too. The parts counted here cannot overlap themselves.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The line of `text` that starts with `start`.
std::string line_starting(const std::string& text, const std::string& start) {
  // The newline in front ties the match to the beginning of a line, so the same word further along
  // a line is passed over. It also means the line sought needs another one above it.
  const std::size_t at = text.find("\n" + start);
  if (at == std::string::npos) return "";
  // `at` is the newline before the line, hence the + 1 and the - 1: in "x\npaced 1\n" at is 1 and
  // the next newline 9, so 7 characters from 2 give "paced 1". For a last line with no newline,
  // npos leaves a length that substr cuts to the end of the text.
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(ViewTest, TimeUnitShowsEveryRowInTheUnitNamed) {
  const struct {
    std::vector<std::string> option;
    std::string median;  // of runtimes 2.4, 2.5, 2.6 ms
  } kCases[] = {
      {{}, "2.50 ms"},
      {{"--time-unit", "second"}, "0.00250 s"},
      {{"-u", "microsecond"}, "2500 µs"},
      {{"--time-unit", "millisecond"}, "2.50 ms"},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    const auto bench = dir.add_scripted("paced", {"2.4", "2.5", "2.6"});
    const auto markdown = dir.path() / "r.md";
    std::vector<std::string> args = {"run",      "--host", scripted_host(), "--runs",         "3",
                                     "--warmup", "0",      "--markdown",    markdown.string()};
    args.insert(args.end(), c.option.begin(), c.option.end());
    args.push_back(bench.string());
    const BenchRun run = run_bench(args);
    // The case without an option has no element 1 to name it by in a failure message.
    const std::string shown = c.option.empty() ? "(none)" : c.option[1];
    ASSERT_EQ(run.status, 0) << shown << run.err;
    // Two spaces on each side make the median a whole column: "12.50 ms" does not pass for "2.50
    // ms". A missing row gives "", which fails here as well.
    EXPECT_NE(line_starting(run.out, "paced ").find("  " + c.median + "  "), std::string::npos)
        << shown << "\n"
        << run.out;
    EXPECT_NE(read_file(markdown).find("| " + c.median + " |"), std::string::npos)
        << shown << "\n"
        << read_file(markdown);
  }
}

TEST(ViewTest, SortOrdersTheSummaryByTimeAndTheTablesAsAsked) {
  TempDir a, b;
  // Given (folder) order: big before small; small is the faster.
  a.add_scripted("big", {"5.0", "5.1", "4.9"});
  a.add_scripted("small", {"1.0", "1.02", "0.98"});
  // B is slower in both pairs but by less than big and small differ, so by time the four rows are
  // 1.0, 1.2, 5.0, 5.5: both small ones, then both big ones.
  b.add_scripted("big", {"5.5", "5.6", "5.4"});
  b.add_scripted("small", {"1.2", "1.22", "1.18"});
  const struct {
    std::string sort;
    // "auto" is the case where the two orders part: the summary goes by time while the tables keep
    // the given order.
    bool summary_small_first;
    std::vector<std::string> markdown_rows;
  } kCases[] = {
      {"auto", true, {"`A: big`", "`A: small`", "`B: big`", "`B: small`"}},
      {"command", false, {"`A: big`", "`A: small`", "`B: big`", "`B: small`"}},
      {"mean-time", true, {"`A: small`", "`B: small`", "`A: big`", "`B: big`"}},
  };
  for (const auto& c : kCases) {
    // The folder is shared by the cases, so each writes a report of its own name and cannot read
    // the one before.
    const auto markdown = a.path() / ("r." + c.sort + ".md");
    const BenchRun run =
        run_bench({"compare", "--host", scripted_host(), "--runs", "6", "--warmup", "0", "--sort",
                   c.sort, "--markdown", markdown.string(), a.path().string(), b.path().string()});
    ASSERT_EQ(run.status, 0) << c.sort << run.err;
    const std::size_t small = run.out.find("\nsmall: B ran "), big = run.out.find("\nbig: B ran ");
    // Both positions must be real before they are compared: npos is the largest size_t, so a
    // missing big would look like small coming first.
    ASSERT_NE(small, std::string::npos) << c.sort << run.out;
    ASSERT_NE(big, std::string::npos) << c.sort << run.out;
    EXPECT_EQ(small < big, c.summary_small_first) << c.sort << "\n" << run.out;
    const std::string md = read_file(markdown);
    // Each row must lie beyond the one before it, so the loop checks the order and not just the
    // presence of the rows.
    std::size_t last = 0;
    for (const std::string& row : c.markdown_rows) {
      const std::size_t at = md.find("| " + row + " |");
      ASSERT_NE(at, std::string::npos) << c.sort << " " << row << "\n" << md;
      EXPECT_GT(at, last) << c.sort << " " << row << "\n" << md;
      last = at;
    }
    // The ratio table too: small's row before big's only by time.
    const std::size_t small_pair = md.find("| `small` | "), big_pair = md.find("| `big` | ");
    ASSERT_NE(small_pair, std::string::npos) << md;
    EXPECT_EQ(small_pair < big_pair, c.sort == "mean-time") << c.sort << "\n" << md;
  }
}

// A run of the fixture puts its result on standard output and its runtime line on standard error,
// so each stream is counted by its own text. Without the option neither may leak through.
TEST(ViewTest, ShowOutputPassesEveryRunsStreamsOn) {
  const struct {
    bool show;
    std::size_t outputs;  // two runs and one warm-up, shown or not
  } kCases[] = {{false, 0}, {true, 3}};
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"run", "--runs", "2", "--warmup", "1"};
    if (c.show) args.push_back("--show-output");
    args.push_back(fixture("steady"));
    const BenchRun run = run_bench(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_of(run.out, "19999900000\n"), c.outputs) << c.show << "\n" << run.out;
    EXPECT_EQ(count_of(run.err, "runtime: "), c.outputs) << c.show << "\n" << run.err;
  }
}

TEST(ViewTest, StyleNonePrintsNothingAndStillWritesTheFiles) {
  TempDir dir;
  const auto bench = dir.add_scripted("paced", {"2.4", "2.5", "2.6"});
  const auto json_path = dir.path() / "r.json";
  const BenchRun run = run_bench({"run", "--host", scripted_host(), "--runs", "3", "--warmup", "0",
                                  "--style", "none", "--json", json_path.string(), bench.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(read_file(json_path).find("\"runs\""), std::string::npos);
  // Reads the JSON the run above wrote, so that run has to come first; rendering a saved report
  // must be as silent as measuring.
  const BenchRun again = run_bench({"report", "--style", "none", json_path.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
}

// The header's warnings go to standard error as well when standard output is
// not a terminal, but once only where both streams reach the same file.
TEST(ViewTest, AWarningIsSaidOnceWhereBothStreamsGoTogether) {
  const struct {
    std::string redirect;
    // How often the warning must be found in each file, not merely whether it is there.
    std::size_t in_out, in_err;
  } kCases[] = {
      {"> out 2>&1", 1, 0},
      {"2>&1 | cat > out", 1, 0},
      {"> out 2> err", 1, 1},
  };
  const std::string warning = "warning: load average 1000.00 is above";
  for (const auto& c : kCases) {
    TempDir dir;
    // The cd lets the redirects name plain files in the case's own folder, and `: > err` creates
    // err for the cases whose redirect does not. The two variables stand before the runner's path,
    // so they apply to the runner alone and not to cat; the load of 1000 brings the warning out
    // whatever the machine is doing.
    const std::string command = "cd '" + dir.path().string() + "' && : > err && LD_PRELOAD='" +
                                IXO_INTERPOSER_PATH + "' IXO_FAKE_LOADAVG=1000 '" + IXO_BENCH_PATH +
                                "' run --runs 1 --warmup 0 '" + fixture("steady") +
                                "' < /dev/null " + c.redirect;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string out = read_file(dir.path() / "out"), err = read_file(dir.path() / "err");
    EXPECT_EQ(count_of(out, warning), c.in_out) << c.redirect << "\n" << out;
    EXPECT_EQ(count_of(err, warning), c.in_err) << c.redirect << "\n" << err;
  }
}

// -q says nothing at all on a run that goes well, not even the warnings that
// --style none still sends to standard error: a machine's (its load) and a
// module's (lazy binding). A style beside it is a contradiction, refused.
TEST(ViewTest, QuietPrintsNothingButErrors) {
  TempDir dir;
  const std::string command = "cd '" + dir.path().string() + "' && LD_PRELOAD='" +
                              IXO_INTERPOSER_PATH + "' IXO_FAKE_LOADAVG=1000 '" + IXO_BENCH_PATH +
                              "' run -q --runs 1 --warmup 0 --json r.json '" + fixture("lazy") +
                              "' < /dev/null > out 2> err";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(read_file(dir.path() / "out"), "");
  EXPECT_EQ(read_file(dir.path() / "err"), "");
  const BenchRun again = run_bench({"report", "--quiet", (dir.path() / "r.json").string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out + again.err, "");
  const BenchRun failing =
      run_bench({"run", "-q", "--runs", "1", "--warmup", "0", fixture("no_caller")});
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.out, "");
  EXPECT_NE(failing.err.find("error: missing entry"), std::string::npos) << failing.err;
  const BenchRun both = run_bench({"run", "-q", "--style", "full", fixture("steady")});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, "ixo-bench: --style excludes --quiet\n");
}

}  // namespace
}  // namespace ixo::bench::test
