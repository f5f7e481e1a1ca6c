// The runner's side of the PostgreSQL store: ixo-bench-postgres.so loaded
// the first time a server is named, and servers opened through it. A runner
// that never names one never loads libpq.
#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>
#include <string_view>

#include "runner/results/postgres_plugin.hpp"

namespace ixo::results {
namespace {

namespace fs = std::filesystem;

std::expected<const PostgresPlugin*, std::string> checked(void* handle, std::string_view where) {
  using Entry = const PostgresPlugin* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, kPostgresPluginEntry));
  if (entry == nullptr) {
    return std::unexpected(fmt::format("{} is not ixo-bench's PostgreSQL plugin", where));
  }
  const PostgresPlugin* plugin = entry();
  if (std::string_view(plugin->version) != IXO_BENCH_VERSION) {
    return std::unexpected(fmt::format("{} is of ixo-bench {}, this is ixo-bench {}", where,
                                       plugin->version, IXO_BENCH_VERSION));
  }
  return plugin;
}

// lib/ixo-host/plugins/ beside an installed bin/ixo-bench, then the folder of a
// built one; a file found there that will not load is reported, not passed
// over. Last the loader's own search path (LD_LIBRARY_PATH, the program's
// RUNPATH), by which the build's test programs find the built plugin.
std::expected<const PostgresPlugin*, std::string> load() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path dir = ec ? fs::path(".") : self.parent_path();
  const fs::path installed = (dir / "../lib/ixo-host/plugins").lexically_normal();
  for (const fs::path& folder : {installed, dir}) {
    const fs::path path = folder / kPostgresPluginName;
    if (!fs::exists(path, ec)) continue;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      return std::unexpected(fmt::format("the PostgreSQL plugin will not load: {}", dlerror()));
    }
    return checked(handle, path.string());
  }
  if (void* handle = dlopen(kPostgresPluginName, RTLD_NOW | RTLD_LOCAL)) {
    return checked(handle, kPostgresPluginName);
  }
  return std::unexpected(
      fmt::format("PostgreSQL support is not installed: no {} in {}, {} or the library path",
                  kPostgresPluginName, installed.string(), dir.string()));
}

}  // namespace

std::expected<const PostgresPlugin*, std::string> postgres_plugin() {
  // Loaded once for all threads; never unloaded, as the connections it
  // opened live on in the runner.
  static const auto loaded = load();
  return loaded;
}

std::expected<std::unique_ptr<Database>, StoreFailure> open_postgres(const std::string& url,
                                                                     OpenMode mode) {
  const auto plugin = postgres_plugin();
  if (!plugin) {
    return std::unexpected(StoreFailure{
        StoreError::CannotOpen, fmt::format("{}: {}", without_password(url), plugin.error())});
  }
  return (*plugin)->open(url, mode);
}

}  // namespace ixo::results
