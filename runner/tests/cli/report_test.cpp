// ixo-bench report: a saved JSON report rendered again equals what the
// measuring command printed and wrote, and judges again under another
// threshold without measuring.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

// The compare is measured once into c.json, and every later call in this test reads that file. The
// first re-rendering is held to the measured output, the next two change the threshold and the
// metric, and the last asks for a metric the file has no values of.
TEST(ReportTest, SavedCompareRendersAsTheMeasuringCommandDid) {
  // a and b are the two suites compared. The reports go to a third folder, so no written file
  // lands inside a suite.
  TempDir a, b, out;
  // One millisecond against five, the scripted host's runs: slower at 1 %.
  a.add_scripted("spin", {"1.000", "1.004", "0.998", "1.002", "0.996"});
  b.add_scripted("spin", {"5.00", "5.02", "4.99", "5.01"});
  // Builds a path inside out. It captures by reference, so it must not outlive this test's
  // folders.
  const auto p = [&](const char* name) { return (out.path() / name).string(); };
  const BenchRun measured = run_bench(
      {"compare", "--host", scripted_host(), "--runs", "10", "--warmup", "0", "--json", p("c.json"),
       "--html", p("m.html"), "--markdown", p("m.md"), a.path().string(), b.path().string()});
  // Fatal, because everything below reads the files this command writes.
  ASSERT_EQ(measured.status, 0) << measured.out << measured.err;
  // The leading spaces and the line break pin the verdict at the end of a row, not the word inside
  // a sentence. It also proves there is a "slower" for the loose threshold below to take away.
  ASSERT_NE(measured.out.find("  slower\n"), std::string::npos) << measured.out;

  // No threshold or metric is given here, so the judgement has to follow what c.json holds. The
  // JSON goes to r.json under its own name, which leaves c.json intact for the comparison and for
  // the later calls.
  const BenchRun again = run_bench({"report", "--html", p("r.html"), "--markdown", p("r.md"),
                                    "--json", p("r.json"), p("c.json")});
  ASSERT_EQ(again.status, 0) << again.err;
  // Equality of the whole text means the output may hold nothing that differs between measuring
  // and rendering, such as the time or the names of the files written.
  EXPECT_EQ(again.out, measured.out);
  EXPECT_EQ(read_file(out.path() / "r.html"), read_file(out.path() / "m.html"));
  EXPECT_EQ(read_file(out.path() / "r.md"), read_file(out.path() / "m.md"));
  // Reading and writing again must lose nothing: a number printed with fewer digits or a changed
  // key order would fail here.
  EXPECT_EQ(read_file(out.path() / "r.json"), read_file(out.path() / "c.json"));

  // 5 ms against 1 ms is about 400 % slower, far below 100000 %, so the verdict must change
  // although the measured values are the same.
  const BenchRun loose = run_bench({"report", "--threshold", "100000", p("c.json")});
  ASSERT_EQ(loose.status, 0) << loose.err;
  const std::size_t table = loose.out.find("judged on runtime, threshold 100000 %");
  ASSERT_NE(table, std::string::npos) << loose.out;
  // Cuts the text from the heading up to the next "geometric mean", so that a "slower" elsewhere
  // in the output cannot decide the checks. If that phrase is absent, the length becomes huge and
  // substr stops at the end of the text.
  const std::string row = loose.out.substr(table, loose.out.find("geometric mean", table) - table);
  EXPECT_EQ(row.find("slower"), std::string::npos) << loose.out;
  EXPECT_NE(row.find("  no significant difference"), std::string::npos) << loose.out;

  // Only the metric changes, and the threshold in the heading stays at 1 %. The verdict on memory
  // is not checked.
  const BenchRun on_memory = run_bench({"report", "--metric", "peak-rss", p("c.json")});
  ASSERT_EQ(on_memory.status, 0) << on_memory.err;
  EXPECT_NE(on_memory.out.find("judged on peak-rss, threshold 1 %"), std::string::npos)
      << on_memory.out;

  // Nothing was simulated: a metric no run has is refused, not shown as
  // every pair failing.
  const BenchRun unmeasured = run_bench({"report", "--metric", "sim-instructions", p("c.json")});
  EXPECT_EQ(unmeasured.status, 2) << unmeasured.out;
  EXPECT_EQ(unmeasured.out, "");
  EXPECT_EQ(unmeasured.err,
            "ixo-bench: report: " + p("c.json") + " has no sim-instructions in any run\n");
}

// Each case fails at a different point: a file that does not exist, JSON without a schema version,
// too many files, and an unknown metric. The last two also name the bad file, yet their messages
// concern the arguments, so those are refused before the file's content is reported.
TEST(ReportTest, WhatIsNotASavedReportIsAUsageError) {
  TempDir dir;
  const auto bad = dir.path() / "bad.json";
  {
    std::FILE* f = std::fopen(bad.c_str(), "w");
    std::fputs("{\"runs\": []}", f);
    // Closing flushes the text to disk, which must happen before the command reads the file.
    std::fclose(f);
  }
  const struct {
    std::vector<std::string> args;
    // The start of standard error, not all of it: the metric case stops before whatever follows
    // "is not a metric".
    std::string message;
  } cases[] = {
      {{"report", (dir.path() / "none.json").string()},
       "ixo-bench: " + (dir.path() / "none.json").string() + ": cannot open\n"},
      {{"report", bad.string()},
       "ixo-bench: " + bad.string() + ": no schema_version: not an ixo-bench report\n"},
      {{"report", bad.string(), bad.string(), bad.string()},
       "ixo-bench: report: needs one saved JSON report, FILE.json, or two saved run reports, "
       "A.json B.json\n"},
      {{"report", "--metric", "speed", bad.string()}, "ixo-bench: --metric: speed is not a metric"},
  };
  for (const auto& c : cases) {
    const BenchRun run = run_bench(c.args);
    EXPECT_EQ(run.status, 2) << c.args.back();
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message);
  }
}

// The file's options are held to the command line's rules: a threshold
// below 0 read "faster by at least -1.1 %", a q of 2 gave an interval
// [inf, 0.000], an unknown metric read as runtime and `runs: {}` as none.
TEST(ReportTest, OptionsTheCommandLineWouldRefuseAreRefusedInAFile) {
  TempDir a, b, out;
  a.add_scripted("spin", {"1.000", "1.004", "0.998"});
  b.add_scripted("spin", {"5.00", "5.02", "4.99"});
  const std::string saved = (out.path() / "c.json").string();
  ASSERT_EQ(run_bench({"compare", "--host", scripted_host(), "--runs", "3", "--warmup", "0",
                       "--json", saved, a.path().string(), b.path().string()})
                .status,
            0);
  // Parsed once and kept unchanged as the base of every forged file.
  const nlohmann::json good = nlohmann::json::parse(read_file(saved));
  const struct {
    // A JSON pointer to the one value replaced. "/runs" and "/options" replace a whole top-level
    // member.
    const char* pointer;
    nlohmann::json value;
    std::string message;
  } kCases[] = {
      {"/options/threshold_percent", -50,
       "options.threshold_percent: -50 is not a percentage of 0 or more"},
      {"/options/exact_threshold_percent", -0.1,
       "options.exact_threshold_percent: -0.1 is not a percentage of 0 or more"},
      {"/options/fdr_q", 2, "options.fdr_q: 2 is not a share between 0 and 1"},
      {"/options/fdr_q", 0, "options.fdr_q: 0 is not a share between 0 and 1"},
      {"/options/metric", "bogus", "options.metric: \"bogus\" is not a metric (one of runtime, "},
      {"/options/runs", 0, "options.runs: 0 is not a number of runs from 1 to 1000000"},
      {"/options/warmup", -1, "options.warmup: -1 is not a number of warm-up runs"},
      {"/options/sim_runs", -2, "options.sim_runs: -2 is not a number of runs of 0 or more"},
      {"/options/precision_percent", 0, "options.precision_percent: 0 is not a percentage above 0"},
      {"/options/detect_percent", -5, "options.detect_percent: -5 is not a percentage above 0"},
      {"/options/max_runs", 0, "options.max_runs: 0 is not a number of rounds of 1 or more"},
      {"/options/max_time_seconds", 0, "options.max_time_seconds: 0 is not a time above 0"},
      {"/options/timeout_seconds", -1, "options.timeout_seconds: -1 is not a time of 0 seconds"},
      {"/options/benchmark_thresholds",
       {{"spin", -3}},
       "options.benchmark_thresholds.spin: -3 is not a percentage of 0 or more"},
      {"/options/counters", "yes", "options.counters: \"yes\" is not true or false"},
      {"/runs", nlohmann::json::object(), "runs: {} is not an array"},
      {"/options", 3, "options: 3 is not an object"},
  };
  for (const auto& c : kCases) {
    // A fresh copy for each case, so exactly one value is wrong and the message can only come from
    // that one.
    nlohmann::json doc = good;
    // On a document that is not const, this creates a key that is missing, so an option the saved
    // file leaves out can be forged too.
    doc[nlohmann::json::json_pointer(c.pointer)] = c.value;
    const std::string file = (out.path() / "forged.json").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command below reads it. Truncating keeps no tail of a longer earlier case.
    std::ofstream(file, std::ios::trunc) << doc.dump();
    const BenchRun run = run_bench({"report", file});
    EXPECT_EQ(run.status, 2) << c.pointer;
    EXPECT_EQ(run.out, "") << c.pointer;
    const std::string message = "ixo-bench: " + file + ": " + c.message;
    EXPECT_EQ(run.err.substr(0, message.size()), message) << run.err;
  }
  // The same file with none of them forged is judged as saved.
  EXPECT_EQ(run_bench({"report", saved}).status, 0);
}

// Two run reports, measured apart by the scripted host, judged unpaired by
// the gate: the exit status as history's gate has it.
TEST(ReportTest, TwoRunReportsAreJudgedUnpairedByTheGate) {
  TempDir a, b, out;
  // "spin" is five times slower in b, "other" takes about the same time in both, and "new" exists
  // only in b. The cases below draw on these three relations.
  a.add_scripted("spin", {"1.000", "1.004", "0.998", "1.002", "0.996"});
  a.add_scripted("other", {"2.00", "2.01"});
  b.add_scripted("spin", {"5.00", "5.02", "4.99", "5.01"});
  b.add_scripted("other", {"2.01", "2.00"});
  b.add_scripted("new", {"3.0"});
  const auto p = [&](const char* name) { return (out.path() / name).string(); };
  // The fatal check inside returns from the lambda only, so after a failed run the test goes on
  // and later checks fail for want of the file.
  const auto run_into = [&](const std::string& file, std::vector<std::string> benches) {
    std::vector<std::string> args = {"run",      "--host", scripted_host(), "--runs", "6",
                                     "--warmup", "0",      "--json",        file};
    args.insert(args.end(), benches.begin(), benches.end());
    const BenchRun run = run_bench(args);
    ASSERT_EQ(run.status, 0) << run.err;
  };
  // Benchmarks are passed by their own folders and not as a suite, so each report can hold a
  // chosen subset.
  const std::string spin_a = (a.path() / "spin").string(), spin_b = (b.path() / "spin").string();
  const std::string other_a = (a.path() / "other").string();
  const std::string other_b = (b.path() / "other").string();
  run_into(p("a.json"), {spin_a, other_a});
  // A second measurement of the same benchmarks, for a pair of separate files in which nothing got
  // slower.
  run_into(p("a_again.json"), {spin_a, other_a});
  run_into(p("b.json"), {spin_b, other_b});
  // Lacks "other", for the missing benchmark cases. The next two reports share no name with each
  // other, for the case where nothing is compared.
  run_into(p("b_spin.json"), {spin_b});
  run_into(p("b_new.json"), {(b.path() / "new").string()});
  run_into(p("spin_a.json"), {spin_a});
  // A valid saved report of the wrong kind, since two files are accepted only when both come from
  // run.
  ASSERT_EQ(run_bench({"compare", "--host", scripted_host(), "--runs", "3", "--warmup", "0",
                       "--json", p("c.json"), a.path().string(), b.path().string()})
                .status,
            0);

  const struct {
    std::vector<std::string> args;
    // 0 when the gate passes, 1 when it fails, 2 when the arguments or files are refused, 3 when
    // no benchmark was compared. A ratio of 5.005 is 400.5 % slower, so --fail-above 500 lets it
    // pass while the table still says "slower".
    int status;
    std::vector<std::string> said;  // each somewhere in standard output or error
  } kCases[] = {
      {{p("a.json"), p("b.json")},
       1,
       {"unpaired: " + p("b.json") + " against " + p("a.json"), "5.005× [4.990, 5.025]    slower",
        "FAILED: spin: slower than " + p("a.json") + " by at least"}},
      // Above the limit given, the same ratio passes.
      {{"--fail-above", "500", p("a.json"), p("b.json")}, 0, {"  slower\n", "passed: "}},
      {{p("a.json"), p("a_again.json")}, 0, {"passed: nothing slower than " + p("a.json")}},
      {{p("a.json"), p("a.json")}, 0, {"passed: nothing slower than A: " + p("a.json")}},
      {{"--fail-above", "500", p("a.json"), p("b_spin.json")},
       1,
       {"FAILED: other: missing from " + p("b_spin.json")}},
      {{"--fail-above", "500", "--allow-missing", p("a.json"), p("b_spin.json")},
       0,
       {"allowed (--allow-missing): missing from " + p("b_spin.json") + ": other"}},
      // Nothing in both: judged nothing, which is no pass.
      {{"--allow-missing", p("spin_a.json"), p("b_new.json")},
       3,
       {"FAILED: no benchmark compared"}},
      {{p("a.json"), p("c.json")},
       2,
       {"report: " + p("c.json") +
        " is a compare report; two files are judged only as two run "
        "reports"}},
      {{"--csv", p("x.csv"), p("a.json"), p("b.json")},
       2,
       {"two run reports are written only as --json, --markdown or --html"}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"report"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const BenchRun run = run_bench(args);
    EXPECT_EQ(run.status, c.status) << c.args.back() << "\n" << run.out << run.err;
    for (const std::string& text : c.said) {
      // Both streams are searched as one text, so a case does not say which of them carries its
      // message.
      EXPECT_NE((run.out + run.err).find(text), std::string::npos) << text << "\n"
                                                                   << run.out << run.err;
    }
  }

  // The files say the same: the JSON the gate's block and both reports.
  ASSERT_EQ(run_bench({"report", "--json", p("u.json"), "--markdown", p("u.md"), "--html",
                       p("u.html"), p("a.json"), p("b.json")})
                .status,
            1);
  // The command above ended with status 1, so these reads also show that a failing gate still
  // writes its files.
  const nlohmann::json doc = nlohmann::json::parse(read_file(p("u.json")));
  EXPECT_EQ(doc["unpaired"], true);
  // The first file given is the baseline and the second is judged against it. Swapping them would
  // turn the ratio over.
  EXPECT_EQ(doc["baseline_report"], p("a.json"));
  EXPECT_EQ(doc["against_report"], p("b.json"));
  EXPECT_EQ(doc["gate"]["failed"], true);
  EXPECT_EQ(doc["gate"]["paired"], false);
  // Only "spin" may fail, as "other" differs too little. Fatal, because indexing an empty array of
  // a const document below would be undefined.
  ASSERT_EQ(doc["gate"]["failures"].size(), 1u) << doc["gate"].dump();
  EXPECT_EQ(doc["gate"]["failures"][0]["name"], "spin");
  // The 6 is the --runs given in run_into, and the ratio and interval are the ones the terminal
  // showed in the first case.
  EXPECT_NE(read_file(p("u.md")).find("| `spin` | `" + p("b.json") +
                                      "` | 6 | 0 | 5.00 ms | "
                                      "5.005× [4.990, 5.025] | slower |"),
            std::string::npos)
      << read_file(p("u.md"));
  EXPECT_NE(read_file(p("u.html")).find("<h1>unpaired: " + p("b.json")), std::string::npos);
}

}  // namespace
}  // namespace ixo::bench::test
