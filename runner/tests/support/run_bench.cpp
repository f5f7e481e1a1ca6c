// The runner's standard output and error go to files, so the test needs no
// reading loop of its own and sees every byte after the process has ended.
#include "runner/tests/support/run_bench.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

extern char** environ;

namespace ixo::bench::test {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string fixture(const std::string& name) {
  return std::string(IXO_BUILD_DIR) + "/runner-fixtures/" + name;
}

BenchRun run_bench(const std::vector<std::string>& args) {
  TempDir dir;
  const fs::path out = dir.path() / "out", err = dir.path() / "err";
  std::vector<std::string> storage = {IXO_BENCH_PATH};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  BenchRun run;
  if (posix_spawn(&pid, IXO_BENCH_PATH, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

TempDir::TempDir() {
  char name[] = "/tmp/ixo-bench-test-XXXXXX";
  path_ = mkdtemp(name);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::add_benchmark(
    const std::string& name, const std::string& fixture_name,
    const std::vector<std::pair<std::string, std::string>>& files) const {
  const fs::path dir = path_ / name;
  fs::create_directories(dir);
  fs::copy_file(fs::path(fixture(fixture_name)) / "libapp.so", dir / "libapp.so");
  for (const auto& [file, content] : files) std::ofstream(dir / file, std::ios::binary) << content;
  return dir;
}

}  // namespace ixo::bench::test
