// The runner's standard output and error go to files, so the test needs no
// reading loop of its own and sees every byte after the process has ended.
#include "runner/tests/support/run_bench.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

// Spawns the runner with its output and error sent to files in a folder, waits for it, and hands
// back both texts with the exit status. The run_bench variants differ in program, environment,
// width or held descriptors, but each makes a TempDir, starts through start_at and collects
// through finish_bench. start_bench stops after the spawn, so its caller keeps the folder alive
// and calls finish_bench to reap the child. TempDir also builds benchmark folders to pass as
// arguments.
extern char** environ;

namespace ixo::bench::test {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened reads as "", which is how `out` stays empty when standard output
  // went to another path.
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string fixture(const std::string& name) {
  return std::string(IXO_BUILD_DIR) + "/runner-fixtures/" + name;
}

std::string scripted_host() { return IXO_SCRIPTED_HOST_PATH; }

// Probes with one measured run and no warm-up. Exit status 2 with "counters unavailable: X\n" on
// standard error gives "X"; any other outcome, even another failure, gives "".
std::string counters_refused() {
  TempDir dir;
  const auto bench = dir.add_scripted("probe", {"1.0 window instructions=1 cycles=1"});
  const BenchRun run = run_bench({"run", "--host", scripted_host(), "--metric", "instructions",
                                  "--runs", "1", "--warmup", "0", bench.string()});
  constexpr std::string_view kUnavailable = "counters unavailable: ";
  const std::size_t at = run.err.find(kUnavailable);
  if (run.status != 2 || at == std::string::npos) return "";
  std::string reason = run.err.substr(at + kUnavailable.size());
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  return reason;
}

namespace {

// The runner fits its lines to $COLUMNS: the tests read whole table lines,
// so unless a test asks for a width the runner has room for any line.
constexpr const char* kWideColumns = "100000";

// The runner gets its three streams and, open on /dev/null, the `held`
// descriptors a test asks for: nothing else of the test's own.
BenchProcess start_at(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& dir, bool own_group, const std::string& stdout_path,
                      const std::vector<int>& held = {}, char* const* env = environ,
                      const std::string& columns = kWideColumns) {
  const fs::path out = stdout_path.empty() ? dir / "out" : fs::path(stdout_path);
  const fs::path err = dir / "err";
  std::vector<std::string> storage = {program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once `storage` is complete: growing it could move the strings and
  // leave argv dangling.
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The inherited COLUMNS is dropped below, so the child sees exactly one entry, this one.
  std::vector<std::string> environment = {"COLUMNS=" + columns};
  for (char* const* e = env; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("COLUMNS=")) environment.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added: closing from 3 upwards must come before the held
  // descriptors are opened, or it would close them too.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  for (const int fd : held)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered by the child's own pid, so a signal to -pid reaches it.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) {
    // With pid -1 finish_bench skips the wait, and the status stays -1 as for a run killed by a
    // signal.
    pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return {pid, dir};
}

}  // namespace

BenchProcess start_bench(const std::vector<std::string>& args, const fs::path& dir,
                         bool own_group) {
  return start_at(IXO_BENCH_PATH, args, dir, own_group, "");
}

BenchRun finish_bench(const BenchProcess& process) {
  BenchRun run;
  if (process.pid > 0) {
    int status = 0;
    // The wait comes before the files are read, as until the exit they may hold only part of the
    // output.
    waitpid(process.pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  run.out = read_file(process.dir / "out");
  run.err = read_file(process.dir / "err");
  return run;
}

BenchRun run_bench(const std::vector<std::string>& args, const std::string& stdout_path) {
  TempDir dir;
  // `dir` outlives the call, so both files are read into the result before the folder is removed.
  return finish_bench(start_at(IXO_BENCH_PATH, args, dir.path(), false, stdout_path));
}

BenchRun run_bench_holding(const std::vector<int>& held, const std::vector<std::string>& args) {
  TempDir dir;
  return finish_bench(start_at(IXO_BENCH_PATH, args, dir.path(), false, "", held));
}

// Replaces any inherited preload and fake settings rather than adding to them, so the caller's
// environment cannot change what is counted.
BenchRun run_bench_counting(const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with("LD_PRELOAD=") && !text.starts_with("IXO_FAKE_") &&
        !text.starts_with("IXO_BENCH_NO_COUNTERS=")) {
      storage.emplace_back(text);
    }
  }
  storage.push_back(std::string("LD_PRELOAD=") + IXO_INTERPOSER_PATH);
  storage.push_back("IXO_FAKE_PERF_COUNTS=1,1");
  std::vector<char*> env;
  for (std::string& entry : storage) env.push_back(entry.data());
  env.push_back(nullptr);
  TempDir dir;
  return finish_bench(start_at(IXO_BENCH_PATH, args, dir.path(), false, "", {}, env.data()));
}

BenchRun run_bench_at(const std::string& program, const std::vector<std::string>& args) {
  TempDir dir;
  return finish_bench(start_at(program, args, dir.path(), false, ""));
}

BenchRun run_bench_in_columns(const std::string& columns, const std::vector<std::string>& args) {
  TempDir dir;
  return finish_bench(start_at(IXO_BENCH_PATH, args, dir.path(), false, "", {}, environ, columns));
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // literal's pointer.
  char name[] = "/tmp/ixo-bench-test-XXXXXX";
  path_ = mkdtemp(name);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::add_benchmark(
    const std::string& name, const std::string& fixture_name,
    const std::vector<std::pair<std::string, std::string>>& files) const {
  const fs::path dir = path_ / name;
  fs::create_directories(dir);
  // copy_file throws when the target exists, so a name can be used once per TempDir.
  fs::copy_file(fs::path(fixture(fixture_name)) / "libapp.so", dir / "libapp.so");
  for (const auto& [file, content] : files) {
    // Lets a file name carry folders: "a/b.txt" gets its "a" first.
    fs::create_directories((dir / file).parent_path());
    std::ofstream(dir / file, std::ios::binary) << content;
  }
  return dir;
}

fs::path TempDir::add_scripted(const std::string& name, const std::vector<std::string>& lines,
                               const std::string& fixture_name) const {
  std::string script;
  for (const std::string& line : lines) script += line + "\n";
  return add_benchmark(name, fixture_name, {{"input.txt", script}});
}

}  // namespace ixo::bench::test
