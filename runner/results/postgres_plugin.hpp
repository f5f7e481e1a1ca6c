// The PostgreSQL store as a plugin of its own, ixo-bench-postgres.so, which
// the runner loads only when a server is named: libpq and the ~18 libraries
// it needs (Kerberos, LDAP, SASL, GnuTLS, ...) would otherwise be loaded and
// relocated at every start of the runner, most of its start-up time.
//
// The plugin holds the server's connection and libpq's reading of a
// connection string; both sides declare postgres_plugin() once and define
// it once each: the runner by loading the plugin, the plugin by handing out
// its own table.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/results/database.hpp"

namespace ixo::results {

struct PostgresPlugin {
  // The runner's version the plugin was built with: a plugin of another
  // build shares none of its types' layouts and is refused.
  const char* version;
  std::expected<std::unique_ptr<Database>, StoreFailure> (*open)(const std::string& url,
                                                                 OpenMode mode);
  // The passwords libpq decodes from a connection string, or nothing where
  // libpq reads no connection string in it.
  std::optional<std::vector<std::string>> (*passwords)(const std::string& text);
};

// The file's name, looked for beside the installed runner (lib/ixo-host/plugins/),
// beside a built one, then on the loader's own search path.
inline constexpr const char* kPostgresPluginName = "ixo-bench-postgres.so";
// The one symbol the plugin exports.
inline constexpr const char* kPostgresPluginEntry = "ixo_bench_postgres_plugin";

// The plugin, loaded on the first call; or why it cannot be.
std::expected<const PostgresPlugin*, std::string> postgres_plugin();

}  // namespace ixo::results
