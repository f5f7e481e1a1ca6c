// Runs the real build/ixo-bench with arguments and returns what it wrote
// and its exit status, plus small helpers for benchmark folders in /tmp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ixo::bench::test {

struct BenchRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when killed by a signal
};

// `stdout_path`: where its standard output goes instead of a file read back
// (/dev/full, say); `out` is then empty.
BenchRun run_bench(const std::vector<std::string>& args, const std::string& stdout_path = "");
// The same started holding the descriptors `held` open (on /dev/null), as a
// caller's shell or CI agent may start it.
BenchRun run_bench_holding(const std::vector<int>& held, const std::vector<std::string>& args);
// The same as on a machine whose counters the runner may use, whatever this
// one allows: the tests' interposer stands in for perf_event_open, so the
// runner asks its host for the window. For scripted_host(), whose window
// lines the test chose; a real host would count nothing.
BenchRun run_bench_counting(const std::vector<std::string>& args);
// The same with another copy of the runner.
BenchRun run_bench_at(const std::string& program, const std::vector<std::string>& args);
// The same with $COLUMNS set to `columns` ("" for set but empty); the
// others run with room for any line.
BenchRun run_bench_in_columns(const std::string& columns, const std::vector<std::string>& args);

// A build/ixo-bench started and not yet waited for, so a test can run two at
// once or signal one; its output goes to files in `dir`. In a process group
// of its own, a signal to the group reaches it and its runs, as Ctrl-C does.
struct BenchProcess {
  int pid = -1;
  std::filesystem::path dir;
};
BenchProcess start_bench(const std::vector<std::string>& args, const std::filesystem::path& dir,
                         bool own_group = false);
BenchRun finish_bench(const BenchProcess& process);

// build/runner-fixtures/NAME, a fixture module's benchmark folder.
std::string fixture(const std::string& name);

// The host for --host whose runs print the numbers a test chose: each run
// takes the next line of the benchmark's input.txt, "<runtime ms>" and, when
// the runner asks for the window, the window line to write after it
// ("<runtime ms> window instructions=<n> cycles=<n>"), from the first line
// again once all are used. See TempDir::add_scripted.
std::string scripted_host();

// Why this machine's runner does not count (the runner's own words), or ""
// where it does: a test of the window's counts skips with it.
std::string counters_refused();

// A fresh folder under /tmp, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // A benchmark folder NAME holding the fixture's libapp.so and the files
  // given as (file name, content) pairs.
  std::filesystem::path add_benchmark(
      const std::string& name, const std::string& fixture_name,
      const std::vector<std::pair<std::string, std::string>>& files = {}) const;
  // A benchmark folder NAME for scripted_host(), its runs taking `lines` in
  // turn, with the fixture's module (whose bytes say whether two are identical).
  std::filesystem::path add_scripted(const std::string& name, const std::vector<std::string>& lines,
                                     const std::string& fixture_name = "steady") const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace ixo::bench::test
