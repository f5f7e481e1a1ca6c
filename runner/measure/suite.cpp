// A benchmark is named by its folder, so two suites built from the same
// programs pair up by name.
#include "runner/measure/suite.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace ixo::bench {
namespace fs = std::filesystem;

namespace {

constexpr const char* kModuleName = "libapp.so";

std::optional<fs::path> regular_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return path;
  return std::nullopt;
}

}  // namespace

std::expected<Benchmark, std::string> load_benchmark(const fs::path& path) {
  std::error_code ec;
  fs::path dir = path;
  if (!fs::is_directory(path, ec)) {
    if (!fs::exists(path, ec)) return std::unexpected(path.string() + ": no such file or folder");
    if (path.filename() != kModuleName) {
      return std::unexpected(path.string() + ": not a benchmark folder nor a file named libapp.so");
    }
    dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  }
  Benchmark b;
  b.dir = fs::absolute(dir, ec).lexically_normal();
  if (b.dir.has_filename() == false) b.dir = b.dir.parent_path();
  b.name = b.dir.filename().string();
  b.module = b.dir / kModuleName;
  if (!regular_file(b.module)) return std::unexpected(path.string() + ": no libapp.so in it");
  b.input = regular_file(b.dir / "input.txt");
  b.expected = regular_file(b.dir / "expected.txt");
  return b;
}

std::expected<std::vector<Benchmark>, std::string> load_suite(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::unexpected(dir.string() + ": not a suite folder");
  std::vector<Benchmark> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_directory(ec) || !regular_file(entry.path() / kModuleName)) continue;
    auto b = load_benchmark(entry.path());
    if (b) found.push_back(std::move(*b));
  }
  if (ec) return std::unexpected(dir.string() + ": " + ec.message());
  if (found.empty()) return std::unexpected(dir.string() + ": no benchmark folder in it");
  std::sort(found.begin(), found.end(),
            [](const Benchmark& x, const Benchmark& y) { return x.name < y.name; });
  return found;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

}  // namespace ixo::bench
