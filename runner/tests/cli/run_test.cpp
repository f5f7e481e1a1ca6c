// The real build/ixo-bench against fixture modules: what it prints, the exit
// status of every ending, and the JSON and CSV files read back.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "runner/report/utf8.hpp"
#include "runner/results/store.hpp"
#include "runner/tests/support/awkward_names.hpp"
#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::vector<std::string> kFewRuns = {"--runs", "3", "--warmup", "0"};

std::vector<std::string> with_few_runs(std::vector<std::string> args) {
  args.insert(args.begin() + 1, kFewRuns.begin(), kFewRuns.end());
  return args;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> split_csv_header(const std::string& line) {
  std::vector<std::string> names;
  std::istringstream in(line);
  for (std::string name; std::getline(in, name, ',');) names.push_back(name);
  return names;
}

std::string fmt_counts(int self, int parent) {
  return std::to_string(self) + "\n" + std::to_string(parent) + "\n";
}

TEST(RunTest, DeterministicModuleGivesEveryRawValueInJsonAndCsv) {
  TempDir dir;
  const auto json_path = dir.path() / "r.json", csv_path = dir.path() / "r.csv";
  const BenchRun run = run_bench(with_few_runs(
      {"run", "--json", json_path.string(), "--csv", csv_path.string(), fixture("steady")}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("steady "), std::string::npos) << run.out;

  const json doc = json::parse(read_file(json_path));
  EXPECT_EQ(doc["schema_version"], kReportSchemaVersion);
  EXPECT_EQ(doc["command"], "run");
  EXPECT_EQ(doc["options"]["runs"], 3);
  EXPECT_TRUE(doc["machine"]["cpu_count"].get<int>() > 0);
  ASSERT_EQ(doc["runs"].size(), 3u);
  for (const json& r : doc["runs"]) {
    EXPECT_EQ(r["outcome"], "ok");
    EXPECT_GT(r["runtime_ms"].get<double>(), 0);
    EXPECT_GT(r["wall_ms"].get<double>(), r["runtime_ms"].get<double>());
    EXPECT_NEAR(r["overhead_ms"].get<double>(),
                r["wall_ms"].get<double>() - r["runtime_ms"].get<double>(), 1e-9);
    EXPECT_GT(r["peak_rss_kib"].get<int>(), 0);
    EXPECT_TRUE(r["involuntary_switches"].is_number_unsigned()) << r;
    EXPECT_EQ(r["exit_status"], 0);
    EXPECT_EQ(r["output_hash"], doc["runs"][0]["output_hash"]);
  }
  const json& stats = doc["benchmarks"][0]["stats"]["runtime_ms"];
  EXPECT_EQ(stats["count"], 3);
  EXPECT_LE(stats["min"].get<double>(), stats["median"].get<double>());
  EXPECT_LE(stats["median"].get<double>(), stats["max"].get<double>());

  const std::vector<std::string> rows = split_lines(read_file(csv_path));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].rfind("benchmark,suite,round,order,warmup,outcome,outlier,runtime_ms,", 0), 0u);
  // A column for every metric of the table, beside the run's own seven and
  // its ending's four.
  const std::vector<std::string> header = split_csv_header(rows[0]);
  EXPECT_EQ(header.size(), 7 + std::size(kMetrics) + 4) << rows[0];
  for (const MetricInfo& metric : kMetrics) {
    EXPECT_NE(std::find(header.begin(), header.end(), metric.json_key), header.end())
        << metric.json_key;
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), header.size() - 1) << rows[i];
    EXPECT_EQ(rows[i].rfind("steady,,", 0), 0u) << rows[i];
    EXPECT_NE(rows[i].find(",ok,"), std::string::npos) << rows[i];
  }
}

struct FailureCase {
  const char* fixture;
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t runs;                // a first failure stops the benchmark
  std::vector<const char*> shown;  // in the terminal output
  const char* outcome;             // in the JSON
  std::vector<std::string> options = {};
  const char* name = nullptr;  // of the test, when the fixture's is taken
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.fixture; }

class FailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, IsReportedWithItsEndingAndNeverANumber) {
  const FailureCase& c = GetParam();
  TempDir dir;
  const auto bench = dir.add_benchmark(c.fixture, c.fixture, c.files);
  const auto json_path = dir.path() / "r.json";
  std::vector<std::string> args = {"run", "--json", json_path.string()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(bench.string());
  const BenchRun run = run_bench(with_few_runs(args));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  for (const char* text : c.shown) EXPECT_NE(run.out.find(text), std::string::npos) << run.out;
  const json doc = json::parse(read_file(json_path));
  ASSERT_EQ(doc["runs"].size(), c.runs);
  EXPECT_EQ(doc["benchmarks"][0]["failure"]["outcome"], c.outcome);
  EXPECT_TRUE(doc["runs"].back()["runtime_ms"].is_null());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailureTest,
    testing::Values(
        FailureCase{"segv", {}, 1, {"1 failed run (first: run 1, killed by SIGSEGV)"}, "signal"},
        FailureCase{"fatal",
                    {},
                    1,
                    {"killed by SIGABRT", "| thread ", "panic: incorrect alignment",
                     "| stack trace (most recent call first):"},
                    "signal"},
        FailureCase{"panic",
                    {},
                    1,
                    {"module crash (ixo_panic)", "|     out of fuel", "| Shutting down"},
                    "panic"},
        FailureCase{"exits", {}, 1, {"exit status 3"}, "exit_status"},
        FailureCase{"silent", {}, 1, {"no runtime line"}, "no_runtime_line"},
        FailureCase{"varying",
                    {},
                    3,
                    {"2 failed runs (first: run 2, output mismatch)",
                     "first difference at line 2:", "the first run: "},
                    "output_mismatch"},
        FailureCase{"steady",
                    {{"expected.txt", "42\n0\n"}},
                    1,
                    {"first difference at line 2:", "expected.txt: 0\n", "this run: 19999900000\n"},
                    "output_mismatch"},
        // Never returns: killed at the timeout, and not run again.
        FailureCase{"hang",
                    {},
                    1,
                    {"1 failed run (first: run 1, timed out, killed with its process group)"},
                    "timeout",
                    {"--timeout", "0.3"}},
        // Its child sleeps 10 minutes holding the pipes; the run waits 0.1 s for it.
        FailureCase{
            "leaves_child", {}, 1, {"(first: run 1, left a process running)"}, "left_process"},
        // A runtime line the module wrote, after the host's, before it, or
        // alone and of no number: none of them is believed.
        FailureCase{"forges",
                    {{"input.txt", "after"}},
                    1,
                    {"(first: run 1, bad runtime line)"},
                    "bad_runtime_line",
                    {},
                    "runtime_line_after_the_hosts"},
        FailureCase{"forges",
                    {{"input.txt", "before"}},
                    1,
                    {"(first: run 1, bad runtime line)"},
                    "bad_runtime_line",
                    {},
                    "runtime_line_before_the_hosts"},
        FailureCase{"forges",
                    {{"input.txt", "nan"}},
                    1,
                    {"(first: run 1, bad runtime line)", "| runtime: nanms"},
                    "bad_runtime_line",
                    {},
                    "runtime_line_of_no_number"},
        // Bytes that are not UTF-8 in the mismatch used to abort the JSON's dump.
        FailureCase{"steady",
                    {{"expected.txt", "42\n\xff\xfe\n"}},
                    1,
                    {"first difference at line 2:", "expected.txt: \\xff\\xfe\n"},
                    "output_mismatch",
                    {},
                    "steady_not_utf8"}),
    [](const auto& info) {
      if (info.param.name != nullptr) return std::string(info.param.name);
      return std::string(info.param.fixture) + (info.param.files.empty() ? "" : "_expected");
    });

// A folder name may hold any byte but '/' and NUL. Every output shows it
// whole and escaped, and stays valid itself: the terminal, Markdown and
// HTML escape its control bytes and the bytes that are not UTF-8 alike, the
// JSON holds its control bytes as escapes and U+FFFD for each byte that is
// not UTF-8, the CSV the bytes as they are, quoted where they must be, and
// the database the bytes as bound.
TEST(RunTest, ANameOfAnyBytesComesThroughEveryReport) {
  TempDir dir;
  std::vector<std::string> args = {"run",      "--host", scripted_host(), "--runs", "3",
                                   "--warmup", "0"};
  const auto p = [&](const char* file) { return (dir.path() / file).string(); };
  for (const char* option : {"--json", "--csv", "--markdown", "--html", "--db"}) {
    args.insert(args.end(), {option, p(option + 2)});
  }
  std::vector<std::string> folders;
  for (const AwkwardName& name : awkward_names()) {
    if (name.folder) folders.push_back(dir.add_scripted(name.bytes, {"2.0", "2.1", "1.9"}));
  }
  args.insert(args.end(), folders.begin(), folders.end());
  const BenchRun run = run_bench(args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json doc = json::parse(read_file(p("json")));
  const std::string csv = read_file(p("csv")), md = read_file(p("markdown")),
                    html = read_file(p("html"));
  // A line break in a name ends no row.
  EXPECT_EQ(split_lines(md).size(), 2 + folders.size()) << md;
  // The CSV's quoted cells keep it, in the three rows of the name that holds one.
  EXPECT_EQ(split_lines(csv).size(), 1 + 3 * folders.size() + 3) << csv;
  for (const auto& [output, text] :
       {std::pair{"terminal", &run.out}, {"markdown", &md}, {"html", &html}}) {
    EXPECT_EQ(raw_byte_in(*text), "") << output << "\n" << *text;
    EXPECT_EQ(valid_utf8(*text), *text) << output;
  }
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
  // The benchmarks too noisy for the change asked for are named as well.
  std::vector<std::string> detect = {"run",        "--host", scripted_host(), "--detect", "1",
                                     "--max-runs", "20",     "--warmup",      "0"};
  detect.insert(detect.end(), folders.begin(), folders.end());
  const BenchRun detected = run_bench(detect);
  ASSERT_EQ(detected.status, 0) << detected.out << detected.err;
  EXPECT_EQ(raw_byte_in(detected.out), "") << detected.out;
  auto store = results::Store::open(p("db"), results::OpenMode::MustExist);
  ASSERT_TRUE(store) << store.error().message;
  auto runs = store->runs({});
  ASSERT_TRUE(runs);
  for (const AwkwardName& name : awkward_names()) {
    if (!name.folder) continue;
    const std::string& shown = name.terminal;
    EXPECT_NE(run.out.find("\n" + name.terminal + " "), std::string::npos) << shown << run.out;
    const std::size_t row = detected.out.find("\n  " + name.terminal + " ");
    ASSERT_NE(row, std::string::npos) << shown << "\n" << detected.out;
    EXPECT_NE(detected.out.substr(row, detected.out.find('\n', row + 1) - row).find("could see"),
              std::string::npos)
        << shown << "\n"
        << detected.out;
    EXPECT_NE(md.find("| " + name.markdown + " | "), std::string::npos) << shown << "\n" << md;
    EXPECT_NE(html.find("data-name=\"" + name.html + "\">\n<h3>" + name.html), std::string::npos)
        << shown;
    EXPECT_NE(csv.find("\n" + name.csv + ",,0,"), std::string::npos) << shown << "\n" << csv;
    const auto named = std::count_if(doc["benchmarks"].begin(), doc["benchmarks"].end(),
                                     [&](const json& b) { return b["name"] == name.json; });
    EXPECT_EQ(named, 1) << shown;
    const auto stored = std::count_if(runs->begin(), runs->end(),
                                      [&](const auto& r) { return r.benchmark == name.bytes; });
    EXPECT_EQ(stored, 3) << shown;
  }
}

// What the terminal shows of a folder's name, a mismatch's lines, a
// standard error's tail and the names of a saved report: control bytes
// escaped, so none of them can retitle the window or colour the screen. A
// tail is bounded whatever one line of standard error holds.
TEST(RunTest, TheTerminalShowsOutsideBytesEscaped) {
  const std::string hostile = "\x1b]0;owned\x07\x1b[31m";
  TempDir dir;
  const auto mismatch =
      dir.add_benchmark("mis" + hostile, "steady", {{"expected.txt", hostile + "\n"}});
  const auto host = dir.path() / "host_writing_escapes";
  std::ofstream(host) << "#!/bin/sh\n"
                         "head -c 1000000 /dev/zero | tr '\\0' x >&2\n"
                         "printf '\\ntail \\033[2J\\033]0;t\\007\\n' >&2\n"
                         "exit 3\n";
  fs::permissions(host, fs::perms::owner_all);
  const auto json_path = dir.path() / "r.json";
  const BenchRun measured = run_bench(with_few_runs({"run", mismatch.string()}));
  const BenchRun failed = run_bench(with_few_runs(
      {"run", "--host", host.string(), "--json", json_path.string(), fixture("steady")}));
  const BenchRun again = run_bench({"report", json_path.string()});
  for (const BenchRun* run : {&measured, &failed, &again}) {
    EXPECT_EQ(run->status, 1) << run->out << run->err;
    EXPECT_EQ(run->out.find('\x1b'), std::string::npos) << run->out;
    EXPECT_EQ(run->err.find('\x1b'), std::string::npos) << run->err;
  }
  EXPECT_NE(measured.out.find("mis\\x1b]0;owned\\x07\\x1b[31m: 1 failed run"), std::string::npos)
      << measured.out;
  EXPECT_NE(measured.out.find("expected.txt: \\x1b]0;owned\\x07\\x1b[31m\n"), std::string::npos)
      << measured.out;
  EXPECT_NE(failed.out.find("| tail \\x1b[2J\\x1b]0;t\\x07\n"), std::string::npos) << failed.out;
  EXPECT_LT(failed.out.size(), 4096u) << failed.out.size();
  EXPECT_NE(failed.out.find(std::string(200, 'x') + " ... ("), std::string::npos) << failed.out;
  const json doc = json::parse(read_file(json_path));
  EXPECT_LT(doc["benchmarks"][0]["failure"]["stderr_tail"].get<std::string>().size(), 1024u);
  EXPECT_EQ(again.out.substr(again.out.find("\n\n")), failed.out.substr(failed.out.find("\n\n")));
}

TEST(RunTest, MarkdownHasOneRowPerBenchmark) {
  TempDir dir;
  const auto md_path = dir.path() / "r.md";
  const BenchRun run = run_bench(
      with_few_runs({"run", "--markdown", md_path.string(), fixture("steady"), fixture("lazy")}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> rows = split_lines(read_file(md_path));
  ASSERT_EQ(rows.size(), 4u) << read_file(md_path);
  EXPECT_EQ(rows[0], "| Benchmark | Mean ± σ | Median | Min | Max | Relative |");
  EXPECT_EQ(rows[2].rfind("| `steady` | ", 0), 0u) << rows[2];
  EXPECT_EQ(rows[3].rfind("| `lazy` | ", 0), 0u) << rows[3];
  EXPECT_NE(read_file(md_path).find(" | 1.00 |\n"), std::string::npos);  // the fastest
}

// Pinned to the first CPU this test may use, whatever set it was given.
TEST(RunTest, PinnedRunsSayTheirCpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &set)) ++cpu;
  TempDir dir;
  const auto json_path = dir.path() / "r.json";
  const BenchRun run = run_bench(with_few_runs(
      {"run", "--cpu", std::to_string(cpu), "--json", json_path.string(), fixture("steady")}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("pinned to CPUs " + std::to_string(cpu) + "\n"), std::string::npos)
      << run.out;
  const json doc = json::parse(read_file(json_path));
  EXPECT_EQ(doc["options"]["cpus"], json::array({cpu}));
  EXPECT_EQ(doc["machine"]["affinity"], json::array({cpu}));
}

// The run is pinned, the runner is not: the fixture prints its own CPU count
// and its parent's, checked through expected.txt.
TEST(RunTest, PinsTheRunsAndNotTheRunner) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int count = CPU_COUNT(&set);
  if (count < 2) GTEST_SKIP() << "one CPU available: pinned and unpinned look alike";
  int cpu = 0;
  while (!CPU_ISSET(cpu, &set)) ++cpu;
  TempDir dir;
  const auto bench =
      dir.add_benchmark("affinity", "affinity", {{"expected.txt", fmt_counts(1, count)}});
  const BenchRun run = run_bench(with_few_runs({"run", "--cpu", std::to_string(cpu), bench}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

TEST(RunTest, OthersGoOnAfterABenchmarkFails) {
  const BenchRun run = run_bench(with_few_runs({"run", fixture("segv"), fixture("steady")}));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("segv: 1 failed run"), std::string::npos) << run.out;
  bool steady_measured = false;
  for (const std::string& line : split_lines(run.out)) {
    std::istringstream fields(line);
    std::string name, runs;
    fields >> name >> runs;
    steady_measured = steady_measured || (name == "steady" && runs == "3");
  }
  EXPECT_TRUE(steady_measured) << run.out;
}

TEST(RunTest, NoOutputCheckAcceptsAChangingOutput) {
  const BenchRun run = run_bench(with_few_runs({"run", "--no-output-check", fixture("varying")}));
  EXPECT_EQ(run.status, 0) << run.out;
}

// The window's descriptor is the runner's to give: one named in the
// runner's own environment (here standard output) never reaches the host.
TEST(RunTest, IgnoresAWindowDescriptorInItsOwnEnvironment) {
  TempDir dir;
  const auto bench = dir.add_benchmark("steady", "steady", {{"expected.txt", "42\n19999900000\n"}});
  setenv("IXO_WINDOW_FD", "1", 1);
  const BenchRun run = run_bench(with_few_runs({"run", bench.string()}));
  unsetenv("IXO_WINDOW_FD");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// A module writing on the window's descriptor ahead of the host fails its
// run: the runner takes exactly the host's one line. The runner counts on
// the interposer's stand-in counters, so it gives the descriptor anywhere.
TEST(RunTest, AWindowLineTheModuleWroteFailsTheRun) {
  TempDir dir;
  const auto bench = dir.add_benchmark("forges", "forges", {{"input.txt", "window"}});
  const auto json_path = dir.path() / "r.json";
  const BenchRun run =
      run_bench_counting(with_few_runs({"run", "--json", json_path.string(), bench.string()}));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("(first: run 1, bad window line)"), std::string::npos) << run.out;
  const json doc = json::parse(read_file(json_path));
  EXPECT_TRUE(doc["machine"]["counters"].get<bool>());
  EXPECT_EQ(doc["benchmarks"][0]["failure"]["outcome"], "bad_window_line");
}

TEST(RunTest, MegabytesOfOutputDoNotStallARun) {
  TempDir dir;
  const auto json_path = dir.path() / "r.json";
  const BenchRun run =
      run_bench(with_few_runs({"run", "--json", json_path.string(), fixture("megabytes")}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json doc = json::parse(read_file(json_path));
  ASSERT_EQ(doc["runs"].size(), 3u);
  EXPECT_EQ(doc["runs"][2]["output_hash"], doc["runs"][0]["output_hash"]);
}

// A suite of more benchmarks than the runner may open descriptors: each
// one's input and expected output are opened for its run alone. Their
// modules are links to one file, checked once.
TEST(RunTest, MoreBenchmarksThanDescriptorsAllRun) {
  TempDir dir;
  const auto json_path = dir.path() / "r.json";
  const fs::path module = dir.add_scripted("first", {"1.0"}) / "libapp.so";
  std::vector<std::string> args = {"-c",          "ulimit -n 256 && exec \"$0\" \"$@\"",
                                   IXO_BENCH_PATH, "run",
                                   "--runs",       "1",
                                   "--warmup",     "0",
                                   "--host",       scripted_host(),
                                   "--json",       json_path.string()};
  constexpr int kBenchmarks = 300;
  for (int i = 0; i < kBenchmarks; ++i) {
    const fs::path folder = dir.path() / ("b" + std::to_string(i));
    fs::create_directories(folder);
    fs::create_symlink(module, folder / "libapp.so");
    std::ofstream(folder / "input.txt") << "1.0\n";
    std::ofstream(folder / "expected.txt") << "scripted\n";
    args.push_back(folder.string());
  }
  const BenchRun run = run_bench_at("/bin/sh", args);
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(read_file(json_path));
  ASSERT_EQ(doc["runs"].size(), static_cast<std::size_t>(kBenchmarks));
  for (const json& r : doc["runs"]) EXPECT_EQ(r["outcome"], "ok") << r.dump();
}

// A first output over 256 KiB is kept in a file for the session: where the
// limit leaves too few descriptors for every one, the runs beyond fail as
// output not checked, saying why, and standard error says so once.
TEST(RunTest, ReferenceCopiesBeyondTheDescriptorLimitFailSayingWhy) {
  TempDir dir;
  const auto json_path = dir.path() / "r.json";
  std::vector<std::string> args = {"-c",           "ulimit -n 24 && exec \"$0\" \"$@\"",
                                   IXO_BENCH_PATH, "run",
                                   "--runs",       "1",
                                   "--warmup",     "0",
                                   "--json",       json_path.string()};
  constexpr int kBenchmarks = 10;
  for (int i = 0; i < kBenchmarks; ++i) {
    args.push_back(dir.add_benchmark("m" + std::to_string(i), "megabytes").string());
  }
  const BenchRun run = run_bench_at("/bin/sh", args);
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string said = "ulimit -n): the benchmarks beyond them fail as output not checked";
  const std::size_t first = run.err.find(said);
  ASSERT_NE(first, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << run.err;
  const json doc = json::parse(read_file(json_path));
  std::size_t ok = 0, unchecked = 0;
  for (const json& b : doc["benchmarks"]) {
    if (b["failure"].is_null()) {
      ++ok;
      continue;
    }
    EXPECT_EQ(b["failure"]["outcome"], "output_unchecked");
    EXPECT_NE(b["failure"]["stderr_tail"].get<std::string>().find(std::strerror(EMFILE)),
              std::string::npos);
    ++unchecked;
  }
  EXPECT_GT(ok, 0u);
  EXPECT_GT(unchecked, 0u);
  EXPECT_EQ(ok + unchecked, static_cast<std::size_t>(kBenchmarks));
}

// A host that cannot be started says why, in the report and on the terminal:
// here a script whose interpreter is not there, which exec refuses.
TEST(RunTest, AHostThatCannotStartSaysWhy) {
  TempDir dir;
  const fs::path host = dir.path() / "host";
  std::ofstream(host) << "#!/nonexistent/interpreter\n";
  fs::permissions(host, fs::perms::owner_all);
  const auto json_path = dir.path() / "r.json";
  const BenchRun run = run_bench({"run", "--runs", "1", "--warmup", "0", "--host", host.string(),
                                  "--json", json_path.string(), fixture("steady")});
  EXPECT_EQ(run.status, 1) << run.err;
  const json doc = json::parse(read_file(json_path));
  const json& failure = doc["benchmarks"][0]["failure"];
  EXPECT_EQ(failure["outcome"], "spawn_failed");
  EXPECT_EQ(failure["start_error"], std::strerror(ENOENT));
  EXPECT_NE(run.out.find(std::strerror(ENOENT)), std::string::npos) << run.out;
}

TEST(RunTest, AcceptsAPathToLibappSo) {
  const BenchRun run = run_bench(with_few_runs({"run", fixture("steady") + "/libapp.so"}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\nsteady "), std::string::npos) << run.out;
}

struct UsageCase {
  const char* case_name;
  std::vector<std::string> args;
  const char* named;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.case_name; }

class UsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, IsOneLineNamingTheArgumentAndStatus2) {
  std::vector<std::string> args = GetParam().args;
  for (std::string& a : args) {
    if (a == "STEADY") a = fixture("steady");
    if (a == "SUITE") a = std::string(IXO_BUILD_DIR) + "/runner-fixtures";
  }
  const BenchRun run = run_bench(args);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.rfind("ixo-bench: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(GetParam().named), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageTest,
    testing::Values(
        UsageCase{"NoBench", {"run"}, "BENCH"},
        UsageCase{"ZeroRuns", {"run", "--runs", "0", "STEADY"}, "--runs"},
        UsageCase{"WordForRuns", {"run", "--runs", "many", "STEADY"}, "--runs"},
        UsageCase{"MissingBench", {"run", "/no/such/bench"}, "/no/such/bench"},
        UsageCase{"BadCpuList", {"run", "--cpu", "2-1", "STEADY"}, "--cpu"},
        UsageCase{"MissingHost", {"run", "--host", "/no/such/host", "STEADY"}, "--host"},
        UsageCase{"UnknownOption", {"run", "--frobnicate", "STEADY"}, "--frobnicate"},
        UsageCase{"OneSuite", {"compare", "STEADY"}, "two suites"},
        UsageCase{"MissingSuite", {"compare", "/no/such/a", "/no/such/b"}, "/no/such/a"},
        UsageCase{"UnknownSubcommand", {"measure"}, "measure"},
        // Every output is checked before the first run: nothing is measured.
        UsageCase{"UnwritableJson",
                  {"run", "--json", "/nonexistent/dir/r.json", "STEADY"},
                  "--json: /nonexistent/dir/r.json: no such folder /nonexistent/dir"},
        UsageCase{"UnwritableCsv",
                  {"run", "--csv", "/sys/r.csv", "STEADY"},
                  "--csv: /sys/r.csv: Permission denied"},
        UsageCase{"MarkdownIsAFolder",
                  {"run", "--markdown", "/tmp", "STEADY"},
                  "--markdown: /tmp: is a folder"},
        UsageCase{"UnwritableHtml",
                  {"run", "--html", "/nonexistent/r.html", "STEADY"},
                  "--html: /nonexistent/r.html"},
        UsageCase{"UnwritableDb",
                  {"run", "--db", "/nonexistent/dir/r.db", "STEADY"},
                  "/nonexistent/dir/r.db"},
        // Numbers that would be read as another number, or as none.
        UsageCase{"FdrZero", {"compare", "--fdr", "0", "SUITE", "SUITE"}, "--fdr"},
        UsageCase{"FdrOne", {"compare", "--fdr", "1", "SUITE", "SUITE"}, "--fdr"},
        UsageCase{"FdrNan", {"compare", "--fdr", "nan", "SUITE", "SUITE"}, "--fdr"},
        UsageCase{
            "PrecisionNan", {"compare", "--precision", "nan", "SUITE", "SUITE"}, "--precision"},
        UsageCase{"MaxTimeNan",
                  {"compare", "--precision", "1", "--max-time", "nan", "SUITE", "SUITE"},
                  "--max-time"},
        UsageCase{"NegativeSeed", {"run", "--seed", "-1", "STEADY"}, "--seed"},
        UsageCase{
            "SeedOver64Bits", {"run", "--seed", "12345678901234567890123", "STEADY"}, "--seed"},
        UsageCase{
            "HistorySeedNegative", {"history", "--db", "/tmp/x.db", "--seed", "-1"}, "--seed"},
        UsageCase{"ShardCountTooLarge",
                  {"run", "--shard", "5/4000000000", "STEADY"},
                  "--shard 5/4000000000: needs 1 <= N <= 100000"},
        // Two builds under one label, or a label for a suite not given.
        UsageCase{"OneLabelTwoBuilds",
                  {"compare", "--db", "/nonexistent/r.db", "--label", "A=x", "--label", "B=x",
                   "SUITE", "SUITE"},
                  "--label B=x: suites A and B need labels of their own"},
        UsageCase{"LabelOfNoSuite",
                  {"compare", "--db", "/nonexistent/r.db", "--label", "C=x", "SUITE", "SUITE"},
                  "--label C=x: there is no suite C, only A and B"}),
    [](const auto& info) { return std::string(info.param.case_name); });

// What a command prints is what it is for: on a full disk it fails.
TEST(RunTest, StandardOutputThatCannotBeWrittenFails) {
  TempDir dir;
  const BenchRun made =
      run_bench(with_few_runs({"run", "--db", (dir.path() / "r.db").string(), fixture("steady")}));
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<std::vector<std::string>> commands = {
      {"run", "--runs", "1", "--warmup", "0", fixture("steady")},
      {"check", fixture("steady")},
      {"history", "--db", (dir.path() / "r.db").string()},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const BenchRun run = run_bench(args, "/dev/full");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("ixo-bench: cannot write standard output"), std::string::npos)
        << run.err;
  }
}

// Installed, the runner takes the host itself, lib/ixo-host/ixo-host, not
// the launcher bin/ixo-host beside it, nor bin/host, which on a Debian system
// is the DNS tool.
TEST(RunTest, TheDefaultHostIsTheInstalledHostNotTheLauncher) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  std::filesystem::create_directories(dir.path() / "lib/ixo-host");
  std::filesystem::copy_file(IXO_BENCH_PATH, dir.path() / "bin/ixo-bench");
  std::filesystem::copy_file("/usr/bin/env", dir.path() / "bin/host");
  std::filesystem::copy_file("/usr/bin/env", dir.path() / "bin/ixo-host");
  std::filesystem::create_symlink(IXO_HOST_PATH, dir.path() / "lib/ixo-host/ixo-host");
  const BenchRun run = run_bench_at((dir.path() / "bin/ixo-bench").string(),
                                    {"run", "--runs", "1", "--warmup", "0", fixture("steady")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("host " + (dir.path() / "lib/ixo-host/ixo-host").string() + " "),
            std::string::npos)
      << run.out;
}

// A database the user gave wrong is a usage error; one that fails while in
// use is a failure, exit 1, like a failed run.
TEST(RunTest, ADamagedDatabaseFailsWithStatus1NotAsAUsageError) {
  TempDir dir;
  const auto db = dir.path() / "r.db";
  ASSERT_EQ(run_bench(with_few_runs({"run", "--db", db.string(), fixture("steady")})).status, 0);
  {
    // Every page but the header's overwritten: SQLite still opens it.
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    const std::string junk(8192, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  const BenchRun run = run_bench(with_few_runs({"run", "--db", db.string(), fixture("steady")}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(db.string()), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(RunTest, HelpShowsTheDefaults) {
  const BenchRun run = run_bench({"run", "--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* text :
       {"--runs INT:POSITIVE=30", "--warmup INT:NONNEGATIVE=3", "--metric NAME=runtime",
        "--seed UINT=1", "--cpu LIST", "--json FILE", "--csv FILE", "--markdown FILE",
        "--html FILE", "--no-output-check ", "--host TEXT=/"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
}

// A run starts with the three standard descriptors, and the window's when
// the runner counts, whatever its caller held open (7 and 9 here): the
// module lists what it has, and the run's output check holds it to exactly
// that. The window's half skips where the runner does not count.
TEST(RunTest, ARunSeesOnlyItsStreamsAndTheWindowNotTheCallersDescriptors) {
  const std::string refused = counters_refused();
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* seen;
    bool window;
  } cases[] = {
      {"without the window", {"--no-counters"}, "0\n1\n2\n", false},
      {"with the window", {}, "0\n1\n2\n3\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.window && !refused.empty()) continue;
    TempDir dir;
    const auto bench = dir.add_benchmark("fds", "descriptors", {{"expected.txt", c.seen}});
    std::vector<std::string> args = {"run", "--runs", "2", "--warmup", "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(bench.string());
    const BenchRun run = run_bench_holding({7, 9}, args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("output mismatch"), std::string::npos) << run.out;
  }
  if (!refused.empty()) GTEST_SKIP() << "the window's half: " << refused;
}

}  // namespace
}  // namespace ixo::bench::test
