// The PostgreSQL store as a plugin of its own, ixo-bench-postgres.so, which
// the runner loads only when a server is named: libpq and the ~18 libraries
// it needs (Kerberos, LDAP, SASL, GnuTLS, ...) would otherwise be loaded and
// relocated at every start of the runner, most of its start-up time.
//
// The plugin (runner/plugin.hpp) holds the server's connection and libpq's
// reading of a connection string; both sides declare postgres_plugin() once and define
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
  std::expected<std::unique_ptr<Database>, StoreFailure> (*open)(const std::string& url,
                                                                 OpenMode mode);
  // The passwords libpq decodes from a connection string, or nothing where
  // libpq reads no connection string in it.
  std::optional<std::vector<std::string>> (*passwords)(const std::string& text);
};

inline constexpr const char* kPostgresPluginName = "ixo-bench-postgres.so";
// Its entry, which returns its table.
inline constexpr const char* kPostgresPluginEntry = "ixo_bench_postgres_plugin";

// The plugin, loaded on the first call; or why it cannot be.
std::expected<const PostgresPlugin*, std::string> postgres_plugin();

}  // namespace ixo::results
