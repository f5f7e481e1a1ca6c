// The runner's side of the PostgreSQL store: ixo-bench-postgres.so loaded
// the first time a server is named, and servers opened through it. A runner
// that never names one never loads libpq.
#include <fmt/format.h>

#include "runner/plugin.hpp"
#include "runner/results/postgres_plugin.hpp"

namespace ixo::results {

std::expected<const PostgresPlugin*, std::string> postgres_plugin() {
  // Loaded once for all threads.
  static const auto loaded = []() -> std::expected<const PostgresPlugin*, std::string> {
    const auto entry =
        bench::load_plugin(kPostgresPluginName, kPostgresPluginEntry, "PostgreSQL support");
    if (!entry) return std::unexpected(entry.error());
    return reinterpret_cast<const PostgresPlugin* (*)()>(*entry)();
  }();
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
