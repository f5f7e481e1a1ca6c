// A benchmark is named by its folder (and its input, where the folder has
// several), so two suites built from the same programs pair up by name.
#include "runner/measure/suite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

namespace ixo::bench {
namespace fs = std::filesystem;

namespace {

// A folder counts as a benchmark exactly when it holds a regular file of this name:
// load_benchmark, load_suite and is_suite all make that test.
constexpr const char* kModuleName = "libapp.so";

// The error_code form keeps a missing or unreadable path from throwing; it comes back as nullopt,
// and so does a folder that happens to bear the name.
std::optional<fs::path> regular_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return path;
  return std::nullopt;
}

// An input's place among its folder's: by size where both names are
// numbers (9 before 10), else by name.
std::optional<double> size_of(const std::string& name) {
  double size = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), size);
  // The whole name has to be consumed, so "10x" is not a number, while "1e3" is one and stands for
  // 1000.
  if (name.empty() || error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return size;
}

bool input_before(const fs::path& x, const fs::path& y) {
  const auto a = size_of(x.stem().string()), b = size_of(y.stem().string());
  // Equal values fall through to the file names, so "1.txt" and "1.0.txt" still get a fixed order.
  if (a && b && *a != *b) return *a < *b;
  return x.filename() < y.filename();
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
    // A bare "libapp.so" has an empty parent path, which stands for the current folder.
    dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  }
  Benchmark b;
  b.dir = fs::absolute(dir, ec).lexically_normal();
  // A path given as "suite/sort/" or "." still ends in a slash once normalized, and its filename
  // would be empty. Stepping to the parent drops only that slash, so the name below is "sort".
  if (b.dir.has_filename() == false) b.dir = b.dir.parent_path();
  b.name = b.dir.filename().string();
  b.module = b.dir / kModuleName;
  if (!regular_file(b.module)) {
    // Asked only once the module is known to be missing, to tell a suite given by mistake from a
    // folder with nothing to run.
    if (is_suite(b.dir)) {
      return std::unexpected(fmt::format(
          "{0}: no libapp.so in it; it holds benchmark folders (a suite): give them, {0}/*",
          path.string()));
    }
    return std::unexpected(path.string() + ": no libapp.so in it");
  }
  b.input = regular_file(b.dir / "input.txt");
  b.expected = regular_file(b.dir / "expected.txt");
  return b;
}

std::expected<std::vector<Benchmark>, std::string> load_benchmarks(const fs::path& path) {
  auto b = load_benchmark(path);
  if (!b) return std::unexpected(b.error());
  std::error_code ec;
  const fs::path inputs = b->dir / "inputs";
  if (!fs::is_directory(inputs, ec)) return std::vector<Benchmark>{*b};
  std::vector<fs::path> files;
  // When the folder can't be opened the iterator starts at its end, so the body never runs and ec
  // still holds the error for the check after the loop.
  for (const fs::directory_entry& entry : fs::directory_iterator(inputs, ec)) {
    if (entry.path().extension() == ".txt" && entry.is_regular_file(ec)) {
      files.push_back(entry.path());
    }
  }
  if (ec) return std::unexpected(inputs.string() + ": " + ec.message());
  if (files.empty()) return std::unexpected(inputs.string() + ": no input (NAME.txt) in it");
  std::sort(files.begin(), files.end(), input_before);
  std::vector<Benchmark> found;
  for (const fs::path& input : files) {
    // The copy keeps dir and module; name, input and expected are replaced, so the folder's own
    // input.txt and expected.txt are not used here. In a folder "sort", inputs/10.txt becomes
    // "sort/10", checked against expected/10.txt.
    Benchmark one = *b;
    one.name = b->name + "/" + input.stem().string();
    one.input = input;
    one.expected = regular_file(b->dir / "expected" / input.filename());
    found.push_back(std::move(one));
  }
  return found;
}

std::expected<std::vector<Benchmark>, std::string> load_suite(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::unexpected(dir.string() + ": not a suite folder");
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    // Folders without a module are passed over silently, but one that has a module and then fails
    // to load fails the whole suite below.
    if (entry.is_directory(ec) && regular_file(entry.path() / kModuleName)) {
      folders.push_back(entry.path());
    }
  }
  if (ec) return std::unexpected(dir.string() + ": " + ec.message());
  if (folders.empty()) return std::unexpected(dir.string() + ": no benchmark folder in it");
  // By folder, and within one by input, as load_benchmarks orders them.
  std::sort(folders.begin(), folders.end());
  std::vector<Benchmark> found;
  for (const fs::path& folder : folders) {
    auto benchmarks = load_benchmarks(folder);
    if (!benchmarks) return std::unexpected(benchmarks.error());
    for (Benchmark& b : *benchmarks) found.push_back(std::move(b));
  }
  return found;
}

bool is_suite(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec) || regular_file(dir / kModuleName)) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_directory(ec) && regular_file(entry.path() / kModuleName)) return true;
  }
  return false;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // A failed file_size returns the largest value. If one file fails, the sizes differ even when
  // the other call has cleared ec; if both fail, the sizes match and ec decides.
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

}  // namespace ixo::bench
