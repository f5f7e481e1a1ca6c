// ixo-bench compare of two suites: an A/A control of a module against a
// copy of itself, and the benchmarks found in one suite only.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <nlohmann/json.hpp>

#include "runner/report/utf8.hpp"
#include "runner/tests/support/awkward_names.hpp"
#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;

// Runtimes in ms for the scripted host, within 0.4 % of 1 and of 3 ms. The
// two sides of a pair never take the same list, whose rounds' ratios would
// all be 1 and the interval no interval.
const std::vector<std::string> kOneA = {"1.000", "1.004", "0.998", "1.002", "0.996"};
const std::vector<std::string> kOneB = {"1.002", "0.998", "1.000", "0.996", "1.004", "1.001"};
const std::vector<std::string> kThree = {"3.000", "3.012", "2.994", "3.006", "2.988", "3.003"};

TEST(CompareTest, ModuleAgainstACopyOfItselfIsNoSignificantDifference) {
  TempDir a, b;
  a.add_scripted("steady", kOneA);
  a.add_scripted("only_a", kOneA);
  b.add_scripted("steady", kOneB);
  b.add_scripted("only_b", kOneB);
  const auto json_path = a.path() / "r.json";
  // The same module on both sides, its runs within 0.4 % of each other:
  // nothing near the 5 % threshold.
  // only_a is missing from B: allowed here, and said so.
  const BenchRun run = run_bench({"compare", "--host", scripted_host(), "--runs", "20", "--warmup",
                                  "1", "--threshold", "5", "--allow-missing", "--json",
                                  json_path.string(), a.path().string(), b.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("missing from B, allowed by --allow-missing\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("no significant difference (detectable "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" %) (identical modules: A/A control)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("; p-values corrected by Benjamini–Hochberg over 1 pair, q = 0.05\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("only in A (not measured): only_a\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("only in B (not measured): only_b\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\ngeometric mean "), std::string::npos) << run.out;

  const json doc = json::parse(read_file(json_path));
  ASSERT_EQ(doc["comparisons"].size(), 1u);
  const json& c = doc["comparisons"][0];
  EXPECT_EQ(c["build"], "B");
  ASSERT_EQ(c["pairs"].size(), 1u);
  EXPECT_TRUE(c["pairs"][0]["identical"].get<bool>());
  EXPECT_EQ(c["pairs"][0]["verdict"], "no significant difference");
  EXPECT_EQ(c["pairs"][0]["round_ratios"].size(), 20u);
  const json& ratio = c["pairs"][0]["ratio"];
  EXPECT_LE(ratio["low"].get<double>(), ratio["estimate"].get<double>());
  EXPECT_LE(ratio["estimate"].get<double>(), ratio["high"].get<double>());
  // Two benchmarks measured, each 21 times, interleaved round by round.
  ASSERT_EQ(doc["runs"].size(), 42u);
  for (std::size_t i = 0; i < 42; i += 2) {
    EXPECT_EQ(doc["runs"][i]["round"], doc["runs"][i + 1]["round"]);
    EXPECT_NE(doc["runs"][i]["benchmark"], doc["runs"][i + 1]["benchmark"]);
  }
}

// The terminal's width: within $COLUMNS, or 100 when it is unset and the
// output piped; --wide, or room enough, gives every column as before. Each
// width is tried on the one comparison measured here, rendered again by
// report: two sessions may differ in a verdict's words or a time's digits,
// and so in the width of their lines.
TEST(CompareTest, TheLinesFitTheColumnsUnlessWide) {
  TempDir a, b;
  a.add_scripted("a_benchmark_with_a_long_name", kOneA);
  b.add_scripted("a_benchmark_with_a_long_name", kOneB);
  const std::string saved = (a.path() / "r.json").string();
  auto widest = [](const std::string& text) {
    std::size_t most = 0, line = 0;
    for (char c : text) {
      if (c == '\n') {
        most = std::max(most, line);
        line = 0;
      } else if ((c & 0xC0) != 0x80) {
        ++line;
      }
    }
    return most;
  };
  const BenchRun measured =
      run_bench_in_columns("72", {"compare", "--host", scripted_host(), "--runs", "10", "--warmup",
                                  "0", "--json", saved, a.path().string(), b.path().string()});
  ASSERT_EQ(measured.status, 0) << measured.out << measured.err;
  EXPECT_LE(widest(measured.out), 72u) << measured.out;
  const BenchRun wide = run_bench_in_columns("72", {"report", "--wide", saved});
  ASSERT_EQ(wide.status, 0) << wide.out << wide.err;
  ASSERT_GT(widest(wide.out), 100u) << wide.out;
  const struct {
    std::string columns;
    std::size_t width;
  } cases[] = {{"100", 100}, {"72", 72}, {"", 100}, {"not a number", 100}};
  for (const auto& c : cases) {
    const BenchRun run = run_bench_in_columns(c.columns, {"report", saved});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_LE(widest(run.out), c.width) << c.columns << "\n" << run.out;
    EXPECT_NE(run.out.find("no significant difference"), std::string::npos) << run.out;
    // The measuring command fitted its lines to 72 columns as report does.
    if (c.columns == "72") {
      EXPECT_EQ(run.out, measured.out);
    }
    const BenchRun forced = run_bench_in_columns(c.columns, {"report", "--wide", saved});
    EXPECT_EQ(forced.out, wide.out) << c.columns;
  }
  const std::string room = std::to_string(widest(wide.out));
  EXPECT_EQ(run_bench_in_columns(room, {"report", saved}).out, wide.out) << room;
}

TEST(CompareTest, DifferentModulesAreNotCalledIdentical) {
  TempDir a, b;
  a.add_benchmark("x", "steady");
  b.add_benchmark("x", "lazy");
  const BenchRun run = run_bench({"compare", "--runs", "3", "--warmup", "0", "--no-output-check",
                                  a.path().string(), b.path().string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("identical modules"), std::string::npos) << run.out;
}

TEST(CompareTest, APairWithAFailedMemberIsNotCompared) {
  TempDir a, b;
  a.add_benchmark("x", "steady");
  b.add_benchmark("x", "segv");
  const BenchRun run =
      run_bench({"compare", "--runs", "3", "--warmup", "0", a.path().string(), b.path().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("not compared: a run failed"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("B: x: 1 failed run (first: run "), std::string::npos) << run.out;
}

// B printing another answer than A is the miscompile a comparison must
// stop at, not a speed to judge: the pair gets the first differing line of
// each and no verdict, in every report and in the exit status. Each build
// alone repeats its own output, so only the two compared together show it.
TEST(CompareTest, BuildsWhoseOutputsDifferGetNoVerdict) {
  TempDir a, b;
  a.add_benchmark("x", "steady");
  b.add_benchmark("x", "forges");  // prints 42 alone, where steady prints 42 and its sum
  a.add_benchmark("y", "steady");
  b.add_benchmark("y", "steady");
  const auto json_path = a.path() / "r.json", html_path = a.path() / "r.html";
  const BenchRun run =
      run_bench({"compare", "--runs", "3", "--warmup", "0", "--json", json_path.string(), "--html",
                 html_path.string(), a.path().string(), b.path().string()});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("outputs differ (line 2)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("x: outputs differ, first at line 2:\n"
                         "    A: 19999900000\n"
                         "    B: (end of output)\n"),
            std::string::npos)
      << run.out;
  const json doc = json::parse(read_file(json_path));
  const json& x = doc["comparisons"][0]["pairs"][0];
  ASSERT_EQ(x["name"], "x");
  EXPECT_EQ(x["outputs_differ"],
            json({{"line", 2}, {"a", "19999900000"}, {"b", "(end of output)"}}));
  EXPECT_TRUE(x["ratio"].is_null());
  EXPECT_TRUE(x["verdict"].is_null());
  EXPECT_TRUE(x["metrics"].empty());
  const json& y = doc["comparisons"][0]["pairs"][1];
  EXPECT_TRUE(y["outputs_differ"].is_null());
  EXPECT_FALSE(y["ratio"].is_null());
  EXPECT_NE(read_file(html_path).find("outputs differ (line 2): A printed &quot;19999900000&quot;"),
            std::string::npos);
  // The saved report says the same again, and fails the same way.
  const BenchRun again = run_bench({"report", json_path.string()});
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_NE(again.out.find("x: outputs differ, first at line 2:\n"), std::string::npos)
      << again.out;

  // Without the check, today's comparison of speeds, and the header says so.
  const BenchRun unchecked = run_bench({"compare", "--runs", "3", "--warmup", "0",
                                        "--no-output-check", a.path().string(), b.path().string()});
  EXPECT_EQ(unchecked.status, 0) << unchecked.out << unchecked.err;
  EXPECT_NE(unchecked.out.find("outputs not checked (--no-output-check)"), std::string::npos)
      << unchecked.out;
  EXPECT_EQ(unchecked.out.find("outputs differ"), std::string::npos) << unchecked.out;
}

// A module that sends the host's runtime line to /dev/null, does its work
// from a destructor and prints a runtime of its own on a copy of standard
// error reads as twenty times faster; only its time outside the window
// shows it. The pair fails with both times and no verdict, everywhere.
TEST(CompareTest, WorkMovedOutOfTheTimedWindowFailsThePair) {
  TempDir a, b;
  a.add_benchmark("x", "forges", {{"input.txt", "inside"}});
  b.add_benchmark("x", "forges", {{"input.txt", "hidden"}});
  a.add_benchmark("y", "steady");
  b.add_benchmark("y", "steady");
  const auto json_path = a.path() / "r.json", md_path = a.path() / "r.md",
             html_path = a.path() / "r.html";
  const BenchRun run = run_bench({"compare", "--runs", "10", "--warmup", "1", "--json",
                                  json_path.string(), "--markdown", md_path.string(), "--html",
                                  html_path.string(), a.path().string(), b.path().string()});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::string doubt = "the timed window may not hold the work: B's time outside it ";
  EXPECT_NE(run.out.find("not compared: " + doubt), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("geometric mean leaves out: x (" + doubt), std::string::npos) << run.out;
  // y is an A/A control of a few hundred microseconds: at ten runs it may
  // draw a verdict of its own by chance, so only x's rows must have none.
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("x ")) {
      EXPECT_EQ(line.find("faster"), std::string::npos) << run.out;
    }
  const json doc = json::parse(read_file(json_path));
  const json& x = doc["comparisons"][0]["pairs"][0];
  ASSERT_EQ(x["name"], "x");
  ASSERT_TRUE(x["window_doubt"].is_string()) << x.dump();
  EXPECT_EQ(x["window_doubt"].get<std::string>().rfind(doubt, 0), 0u) << x["window_doubt"];
  EXPECT_TRUE(x["verdict"].is_null());
  EXPECT_TRUE(doc["comparisons"][0]["pairs"][1]["window_doubt"].is_null());
  EXPECT_NE(read_file(md_path).find(doubt), std::string::npos);
  EXPECT_NE(read_file(html_path).find("the timed window may not hold the work: B&#39;s time"),
            std::string::npos);
  const BenchRun again = run_bench({"report", json_path.string()});
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_NE(again.out.find("not compared: " + doubt), std::string::npos) << again.out;
}

// Three builds in one session: each judged against the first, every pair
// of every build tested and corrected together, each with its p-values and
// what it could have seen.
TEST(CompareTest, SeveralBuildsAreJudgedAgainstTheFirstAndCorrectedTogether) {
  TempDir a, b, c;
  a.add_scripted("same", kOneA);
  b.add_scripted("same", kOneB);
  c.add_scripted("same", kOneB);
  // spin: 1 ms, 3 ms, and 1 ms again.
  a.add_scripted("spin", kOneA);
  b.add_scripted("spin", kThree);
  c.add_scripted("spin", kOneB);
  const auto json_path = a.path() / "r.json";
  const BenchRun run = run_bench({"compare", "--host", scripted_host(), "--runs", "10", "--warmup",
                                  "1", "--threshold", "5", "--json", json_path.string(),
                                  a.path().string(), b.path().string(), c.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("p-values corrected by Benjamini–Hochberg over 4 pairs, q = 0.05\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(
      run.out.find("\nB (" + b.path().string() + ") against A (" + a.path().string() + "):\n"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nC (" + c.path().string() + ") against A"), std::string::npos)
      << run.out;

  const json doc = json::parse(read_file(json_path));
  EXPECT_EQ(doc["correction"]["method"], "benjamini-hochberg");
  EXPECT_EQ(doc["correction"]["tests"], 4);
  ASSERT_EQ(doc["comparisons"].size(), 2u);
  // A's two benchmarks once, then B's and C's: 6 benchmarks, 11 rounds each.
  EXPECT_EQ(doc["benchmarks"].size(), 6u);
  for (const json& comparison : doc["comparisons"]) {
    for (const json& pair : comparison["pairs"]) {
      SCOPED_TRACE(comparison["build"].get<std::string>() + ": " + pair["name"].get<std::string>());
      const json& runtime = pair["metrics"]["runtime_ms"];
      ASSERT_TRUE(runtime["p_value"].is_number()) << runtime.dump();
      EXPECT_GE(runtime["adjusted_p_value"].get<double>(), runtime["p_value"].get<double>());
      EXPECT_EQ(pair["p_value"], runtime["p_value"]);
      EXPECT_EQ(pair["adjusted_p_value"], runtime["adjusted_p_value"]);
      ASSERT_TRUE(runtime["detectable_percent"].is_number());
      EXPECT_GT(runtime["detectable_percent"].get<double>(), 5);
      const bool spin_of_b = comparison["build"] == "B" && pair["name"] == "spin";
      EXPECT_EQ(pair["verdict"], spin_of_b ? "slower" : "no significant difference");
      if (spin_of_b) {
        EXPECT_LT(runtime["adjusted_p_value"].get<double>(), 0.05);
      }
    }
  }
}

// Exact counts are not tested, and --no-fdr leaves each p-value as it is.
TEST(CompareTest, NoFdrJudgesEachPValueOnItsOwn) {
  TempDir a, b;
  a.add_benchmark("same", "steady");
  b.add_benchmark("same", "steady");
  a.add_benchmark("other", "steady");
  b.add_benchmark("other", "steady");
  const auto json_path = a.path() / "r.json";
  const BenchRun run = run_bench({"compare", "--runs", "6", "--warmup", "0", "--no-fdr", "--json",
                                  json_path.string(), a.path().string(), b.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("p-values not corrected (2 pairs), each against 0.05\n"),
            std::string::npos)
      << run.out;
  const json doc = json::parse(read_file(json_path));
  EXPECT_EQ(doc["correction"]["method"], "none");
  EXPECT_EQ(doc["options"]["fdr"], false);
  for (const json& pair : doc["comparisons"][0]["pairs"]) {
    EXPECT_EQ(pair["adjusted_p_value"], pair["p_value"]);
  }
  const BenchRun both =
      run_bench({"compare", "--no-fdr", "--fdr", "0.1", a.path().string(), b.path().string()});
  EXPECT_EQ(both.status, 2) << both.err;
}

// compare --runs 1 used to print "1.318 [1.318, 1.318] slower" and a
// geometric mean verdict.
TEST(CompareTest, TooFewRoundsGiveNoVerdict) {
  TempDir a, b, dir;
  a.add_benchmark("w0", "steady");
  b.add_benchmark("w0", "megabytes");
  const auto json_path = dir.path() / "c.json";
  const BenchRun run =
      run_bench({"compare", "--runs", "2", "--warmup", "0", "--no-output-check", "--json",
                 json_path.string(), a.path().string(), b.path().string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const json doc = json::parse(read_file(json_path));
  const json& c = doc["comparisons"][0];
  EXPECT_EQ(c["pairs"][0]["verdict"], "too few runs");
  EXPECT_EQ(c["geometric_mean_verdict"], "too few runs");
  // The runtime's row and the geometric mean; counts that repeat exactly
  // are judged from two runs (they are seen to repeat).
  EXPECT_NE(run.out.find("  too few runs\ngeometric mean "), std::string::npos) << run.out;
}

// One benchmark's suite says what that benchmark says, in every report:
// three rounds all faster once gave "fib 0.758 [0.527, 1.090] too few runs"
// beside a geometric mean of 0.770 [0.650, 0.870] "faster". Nine rounds of
// the same ratios are enough for both to say faster, alike.
TEST(CompareTest, OnePairsGeometricMeanIsThatPair) {
  for (const auto& [runs, verdict] : {std::pair{"3", "too few runs"}, {"9", "faster"}}) {
    SCOPED_TRACE(runs);
    TempDir a, b;
    a.add_scripted("fib", {"1.000"});
    b.add_scripted("fib", {"0.650", "0.770", "0.870"});
    const auto json_path = a.path() / "c.json", md_path = a.path() / "c.md",
               html_path = a.path() / "c.html";
    const BenchRun run =
        run_bench({"compare", "--host", scripted_host(), "--runs", runs, "--warmup", "0", "--json",
                   json_path.string(), "--markdown", md_path.string(), "--html", html_path.string(),
                   a.path().string(), b.path().string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const json doc = json::parse(read_file(json_path));
    const json& c = doc["comparisons"][0];
    EXPECT_EQ(c["pairs"][0]["verdict"], verdict);
    EXPECT_EQ(c["geometric_mean_verdict"], verdict);
    for (const char* end : {"estimate", "low", "high"}) {
      EXPECT_NEAR(c["geometric_mean"][end].get<double>(), c["pairs"][0]["ratio"][end].get<double>(),
                  1e-12)
          << end;
    }
    // The pair's ratio and interval as the Markdown row shows them, and the
    // same again on the geometric mean's row of every writer.
    const std::string md = read_file(md_path);
    const std::size_t row = md.find("| `fib` | ");
    ASSERT_NE(row, std::string::npos) << md;
    const std::size_t from = row + std::string("| `fib` | ").size();
    const std::string shown = md.substr(from, md.find(" | ", md.find(" | ", from) + 3) - from);
    EXPECT_NE(md.find("| geometric mean | " + shown + " | " + verdict + " |"), std::string::npos)
        << md;
    EXPECT_NE(run.out.find("geometric mean                      " +
                           std::string(shown).replace(shown.find(" | "), 3, "  ")),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  " + std::string(verdict) + "\n\nfib: "), std::string::npos)
        << run.out;
    const std::string html = read_file(html_path);
    EXPECT_NE(html.find("<title>geometric mean: B/A " +
                        std::string(shown).replace(shown.find(" | "), 3, " ") + " (" + verdict +
                        ")</title>"),
              std::string::npos);
  }
}

// A pair's name of any bytes in the comparison's outputs: the ratio tables
// of the terminal and of Markdown and the page's plot show it escaped, the
// JSON gives it back.
TEST(CompareTest, APairsNameOfAnyBytesIsShownEscapedInEveryReport) {
  TempDir a, b;
  for (const AwkwardName& name : awkward_names()) {
    if (!name.folder) continue;
    a.add_scripted(name.bytes, {"2.0", "2.1", "1.9"});
    b.add_scripted(name.bytes, {"3.0", "3.1", "2.9"});
  }
  const auto md_path = a.path() / "r.md", html_path = a.path() / "r.html",
             json_path = a.path() / "r.json";
  const BenchRun run =
      run_bench({"compare", "--host", scripted_host(), "--runs", "6", "--warmup", "0", "--markdown",
                 md_path, "--html", html_path, "--json", json_path, a.path(), b.path()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string md = read_file(md_path), html = read_file(html_path);
  for (const auto& [output, text] :
       {std::pair{"terminal", &run.out}, {"markdown", &md}, {"html", &html}}) {
    EXPECT_EQ(raw_byte_in(*text), "") << output << "\n" << *text;
    EXPECT_EQ(valid_utf8(*text), *text) << output;
  }
  const json doc = json::parse(read_file(json_path));
  for (const AwkwardName& name : awkward_names()) {
    if (!name.folder) continue;
    const std::string& shown = name.terminal;
    EXPECT_NE(run.out.find("\n" + shown + ": B ran "), std::string::npos) << shown << run.out;
    EXPECT_NE(md.find("| " + name.markdown + " | "), std::string::npos) << shown << "\n" << md;
    EXPECT_NE(md.find("| `A: " + name.markdown.substr(1)), std::string::npos) << shown;
    EXPECT_NE(html.find("data-benchmark=\"" + name.html + "\""), std::string::npos) << shown;
    const auto pairs = doc["comparisons"][0]["pairs"];
    EXPECT_EQ(std::count_if(pairs.begin(), pairs.end(),
                            [&](const json& p) { return p["name"] == name.json; }),
              1)
        << shown;
  }
}

}  // namespace
}  // namespace ixo::bench::test
