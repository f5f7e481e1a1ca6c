// The output check is never silently off: a TMPDIR that cannot hold the
// first run's output stops the session before its first run, a copy cut
// short fails its run saying why, and a session killed at any moment
// leaves no copy behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// TMPDIR set for the runners this test starts, and put back after.
class TmpdirSet {
 public:
  explicit TmpdirSet(const fs::path& tmpdir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", tmpdir.c_str(), 1);
  }
  ~TmpdirSet() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(OutputCheckTest, ATmpdirThatCannotHoldTheReferenceStopsTheSessionBeforeAnyRun) {
  TempDir dir;
  { std::ofstream(dir.path() / "a-file") << "x"; }
  const struct {
    fs::path tmpdir;
    const char* reason;
  } kTmpdirs[] = {
      {dir.path() / "missing", "No such file or directory"},
      {dir.path() / "a-file", "Not a directory"},
  };
  for (const auto& t : kTmpdirs) {
    SCOPED_TRACE(t.tmpdir);
    const TmpdirSet tmpdir(t.tmpdir);
    TempDir suite;
    // The scripted host counts its runs in the benchmark's folder.
    const fs::path bench = suite.add_scripted("s", {"1.0"});
    const BenchRun run = run_bench(
        {"run", "--host", scripted_host(), "--runs", "2", "--warmup", "1", bench.string()});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.err, "ixo-bench: cannot keep the reference output: TMPDIR " + t.tmpdir.string() +
                           ": " + t.reason + "\n");
    EXPECT_FALSE(fs::exists(bench / "scripted-runs")) << "a run was started";

    // Nothing to keep, nothing to refuse: its expected.txt, or no check.
    const BenchRun unchecked = run_bench({"run", "--host", scripted_host(), "--runs", "2",
                                          "--warmup", "0", "--no-output-check", bench.string()});
    EXPECT_EQ(unchecked.status, 0) << unchecked.err;
    { std::ofstream(bench / "expected.txt") << "scripted\n"; }
    const BenchRun expected = run_bench(
        {"run", "--host", scripted_host(), "--runs", "2", "--warmup", "0", bench.string()});
    EXPECT_EQ(expected.status, 0) << expected.err;
  }
}

// B prints less than A and is faster for it: without its reference kept,
// that must never read as a faster build.
TEST(OutputCheckTest, AnOutputThatDiffersIsNeverFasterWithoutRoomForTheReference) {
  TempDir a, b;
  a.add_benchmark("x", "steady");
  b.add_benchmark("x", "forges");  // prints 42 alone, where steady prints 42 and its sum
  const TmpdirSet tmpdir(a.path() / "missing");
  const BenchRun run =
      run_bench({"compare", "--runs", "3", "--warmup", "1", a.path().string(), b.path().string()});
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_EQ(run.out.find("faster"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("TMPDIR " + (a.path() / "missing").string()), std::string::npos)
      << run.err;
}

// A file size limit stands in for a full disk: past it a write fails with
// EFBIG (SIGXFSZ, ignored, is not sent to kill). The 1 MiB output is more
// than memory keeps, so its copy goes to the file and is cut short there.
TEST(OutputCheckTest, AReferenceCutShortFailsItsRunSayingWhy) {
  TempDir dir;
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directory(tmp);
  const TmpdirSet tmpdir(tmp);
  const fs::path json_path = dir.path() / "r.json";
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const rlimit small{64 * 1024, old.rlim_max};
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const BenchRun run = run_bench(
      {"run", "--runs", "3", "--warmup", "0", "--json", json_path.string(), fixture("megabytes")});
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("megabytes: 1 failed run (first: run 1, output not checked)\n"
                         "  | cannot keep the reference output: TMPDIR " +
                         tmp.string() + ": File too large\n"),
            std::string::npos)
      << run.out;
  const json doc = json::parse(read_file(json_path));
  ASSERT_EQ(doc["runs"].size(), 1u) << "runs after the first were checked against nothing";
  EXPECT_EQ(doc["runs"][0]["outcome"], "output_unchecked");
  EXPECT_EQ(doc["benchmarks"][0]["failure"]["outcome"], "output_unchecked");
  EXPECT_EQ(doc["benchmarks"][0]["runs_ok"], 0);
  EXPECT_TRUE(fs::is_empty(tmp));
}

// Whether the process holds a file of `folder` open: the copy, unnamed.
bool holds_a_file_in(int pid, const fs::path& folder) {
  std::error_code ec;
  for (const auto& fd :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.starts_with(folder.string() + "/")) return true;
  }
  return false;
}

TEST(OutputCheckTest, ASessionKilledLeavesNoCopyBehind) {
  TempDir dir, out;
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directory(tmp);
  const TmpdirSet tmpdir(tmp);
  const BenchProcess p =
      start_bench({"run", "--runs", "100000", "--warmup", "0", fixture("megabytes")}, out.path());
  // The 1 MiB reference is past what memory keeps: the copy is a file of
  // TMPDIR while the session goes on, and the folder shows nothing of it.
  bool held = false;
  for (int wait = 0; wait < 3000 && !held; ++wait) {
    held = holds_a_file_in(p.pid, tmp);
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool nameless = fs::is_empty(tmp);
  kill(p.pid, SIGKILL);
  EXPECT_EQ(finish_bench(p).status, -1);
  ASSERT_TRUE(held) << "the copy was never open";
  EXPECT_TRUE(nameless) << "the copy had a name while it was kept";
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace ixo::bench::test
