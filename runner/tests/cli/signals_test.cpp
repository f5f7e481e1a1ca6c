// The runner stopped by a signal at a moment the test chooses, never by a
// clock: a stand-in host makes the runs, and the one that hangs says so in
// a file; a report written to a FIFO holds the runner mid-writing until the
// test reads it. Every case checks the files whole and marked, no temporary
// file beside them, and the exit status 128 + N.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "runner/tests/support/run_bench.hpp"

extern char** environ;

namespace ixo::bench::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A host whose first `good` runs print 42 and a runtime line; the next one
// touches `ready` and sleeps, so the signal falls into a run in progress.
fs::path stand_in_host(const fs::path& dir, int good) {
  const fs::path host = dir / "host";
  std::ofstream(host) << "#!/bin/sh\n"
                      << "n=$(cat " << dir / "count"
                      << " 2>/dev/null || echo 0)\n"
                      << "n=$((n + 1)); echo $n > " << dir / "count"
                      << "\n"
                      << "if [ $n -gt " << good << " ]; then touch " << dir / "ready"
                      << "; exec sleep 60; fi\n"
                      << "echo 42\necho 'runtime: 1.000ms' >&2\n";
  fs::permissions(host, fs::perms::owner_all);
  return host;
}

bool wait_for(const fs::path& path) {
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether the process has ended (a zombie until it is waited for).
bool has_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t state = text.rfind(')');
  return state == std::string::npos || text.compare(state, 3, ") Z") == 0;
}

// Every byte the process writes into the FIFO until it ends, however its
// writes fall into opens: a writer that opens again before a slow reader
// saw the end of its first write would put both writes into one read.
std::string read_fifo_until_ended(const fs::path& fifo, int pid) {
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::string all;
  if (fd < 0) return all;
  char buffer[4096];
  for (int i = 0; i < 60000; ++i) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      all.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 && has_ended(pid)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(fd);
  return all;
}

// The names a report's write leaves while it is under way: ".r.json.XXXXXX".
std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) found.push_back(name);
  }
  return found;
}

std::vector<std::string> report_options(const fs::path& dir) {
  return {"--json",
          (dir / "r.json").string(),
          "--csv",
          (dir / "r.csv").string(),
          "--markdown",
          (dir / "r.md").string(),
          "--html",
          (dir / "r.html").string(),
          "--gbench-json",
          (dir / "g.json").string(),
          "--hyperfine-json",
          (dir / "h.json").string()};
}

TEST(SignalsTest, EachSignalMidRunWritesEveryReportMarkedAndExits128PlusN) {
  const struct {
    int signal;
    const char* name;
  } kCases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir, out;
    std::vector<std::string> args = {
        "run", "--runs", "50", "--warmup", "0", "--host", stand_in_host(dir.path(), 3).string()};
    const std::vector<std::string> reports = report_options(out.path());
    args.insert(args.end(), reports.begin(), reports.end());
    args.push_back(fixture("steady"));
    const BenchProcess p = start_bench(args, dir.path());
    ASSERT_TRUE(wait_for(dir.path() / "ready"));
    kill(p.pid, c.signal);
    const BenchRun done = finish_bench(p);

    EXPECT_EQ(done.status, 128 + c.signal) << done.err;
    EXPECT_NE(done.err.find(std::string("interrupted by ") + c.name + ": reporting the 3 runs"),
              std::string::npos)
        << done.err;
    EXPECT_NE(done.out.find("\nsteady "), std::string::npos) << done.out;
    const json doc = json::parse(read_file(out.path() / "r.json"));
    EXPECT_EQ(doc["interrupted"], true);
    EXPECT_EQ(doc["interrupted_by"], c.name);
    EXPECT_EQ(doc["database_stopped"], false);
    // The run the signal fell into is dropped, not failed.
    ASSERT_EQ(doc["runs"].size(), 3u);
    for (const json& run : doc["runs"]) EXPECT_EQ(run["outcome"], "ok");
    const std::string csv = read_file(out.path() / "r.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
    const std::string mark = std::string("interrupted by ") + c.name;
    EXPECT_NE(read_file(out.path() / "r.md").find("**" + mark), std::string::npos);
    EXPECT_NE(read_file(out.path() / "r.html").find(mark), std::string::npos);
    EXPECT_EQ(json::parse(read_file(out.path() / "g.json"))["context"]["interrupted_by"], c.name);
    EXPECT_EQ(json::parse(read_file(out.path() / "h.json"))["results"].size(), 1u);
    EXPECT_EQ(temporary_files(out.path()), std::vector<std::string>{});
  }
}

// A signal while the reports are written: the Markdown goes to a FIFO, so
// the runner waits there, the JSON already written, until the test reads.
// The JSON is written again with the mark.
TEST(SignalsTest, ASignalWhileReportsAreWrittenMarksThemAllTheSame) {
  TempDir dir, out;
  const fs::path fifo = out.path() / "r.md";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const BenchProcess p = start_bench(
      {"run", "--runs", "3", "--warmup", "0", "--host", stand_in_host(dir.path(), 100).string(),
       "--json", (out.path() / "r.json").string(), "--markdown", fifo.string(), fixture("steady")},
      dir.path());
  ASSERT_TRUE(wait_for(out.path() / "r.json"));
  EXPECT_EQ(json::parse(read_file(out.path() / "r.json"))["interrupted"], false);
  kill(p.pid, SIGTERM);
  // The report as written before the signal was seen, then again marked.
  const std::string both = read_fifo_until_ended(fifo, p.pid);
  const std::size_t marked = both.find("**interrupted by ");
  const std::string first = both.substr(0, marked);
  const std::string second = marked == std::string::npos ? "" : both.substr(marked);
  const BenchRun done = finish_bench(p);
  EXPECT_EQ(done.status, 128 + SIGTERM) << done.err;
  EXPECT_NE(first.find("| `steady` |"), std::string::npos) << both;
  EXPECT_EQ(first.find("interrupted"), std::string::npos) << first;
  EXPECT_EQ(second.rfind("**interrupted by SIGTERM: ", 0), 0u) << second;
  const json doc = json::parse(read_file(out.path() / "r.json"));
  EXPECT_EQ(doc["interrupted_by"], "SIGTERM");
  EXPECT_EQ(doc["runs"].size(), 3u);
  EXPECT_EQ(temporary_files(out.path()), std::vector<std::string>{});
}

// report --json of a saved report, signalled while it writes: the files
// whole, nothing left beside them, 128 + N.
TEST(SignalsTest, ReportSignalledWhileWritingFinishesTheFilesAndExits128PlusN) {
  TempDir dir, out;
  const fs::path saved = dir.path() / "saved.json";
  const BenchRun made = run_bench(
      {"run", "--runs", "3", "--warmup", "0", "--json", saved.string(), fixture("steady")});
  ASSERT_EQ(made.status, 0) << made.err;
  const fs::path fifo = out.path() / "again.md";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const BenchProcess p =
      start_bench({"report", saved.string(), "--json", (out.path() / "again.json").string(),
                   "--markdown", fifo.string()},
                  dir.path());
  ASSERT_TRUE(wait_for(out.path() / "again.json"));
  kill(p.pid, SIGTERM);
  EXPECT_NE(read_file(fifo).find("| `steady` |"), std::string::npos);
  const BenchRun done = finish_bench(p);
  EXPECT_EQ(done.status, 128 + SIGTERM) << done.err;
  EXPECT_EQ(json::parse(read_file(out.path() / "again.json"))["runs"].size(), 3u);
  EXPECT_EQ(temporary_files(out.path()), std::vector<std::string>{});
}

// `ixo-bench run ... | head -1`: the reader goes after the first line. The
// runner goes on, writes its reports whole, and fails on standard output
// alone. The host waits for `go`, which the test makes once the pipe is
// closed, so the tables are written into a pipe nobody reads.
TEST(SignalsTest, AClosedPipeFailsStandardOutputAloneAndKeepsTheReports) {
  TempDir dir, out;
  const fs::path host = dir.path() / "host";
  std::ofstream(host) << "#!/bin/sh\nwhile [ ! -e " << dir.path() / "go"
                      << " ]; do sleep 0.01; done\necho 42\necho 'runtime: 1.000ms' >&2\n";
  fs::permissions(host, fs::perms::owner_all);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::vector<std::string> args = {IXO_BENCH_PATH,   "run",
                                   "--runs",         "3",
                                   "--warmup",       "0",
                                   "--host",         host.string(),
                                   "--json",         (out.path() / "r.json").string(),
                                   fixture("steady")};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const fs::path err = dir.path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  char c = 0;
  std::string first_line;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') first_line += c;
  close(pipe_fds[0]);
  std::ofstream(dir.path() / "go") << "";
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  EXPECT_EQ(first_line.rfind("ixo-bench ", 0), 0u) << first_line;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(read_file(err).find("ixo-bench: cannot write standard output"), std::string::npos)
      << read_file(err);
  const json doc = json::parse(read_file(out.path() / "r.json"));
  EXPECT_EQ(doc["interrupted"], false);
  EXPECT_EQ(doc["runs"].size(), 3u);
  for (const json& run : doc["runs"]) EXPECT_EQ(run["outcome"], "ok");
}

}  // namespace
}  // namespace ixo::bench::test
