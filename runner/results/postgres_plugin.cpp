// The plugin's side of the PostgreSQL store: the table the runner looks up
// by name, and libpq's own reading of a connection string.
#include "runner/results/postgres_plugin.hpp"

#include <libpq-fe.h>

#include <memory>
#include <string_view>

namespace ixo::results {
namespace {

struct OptionsDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

std::optional<std::vector<std::string>> passwords(const std::string& text) {
  char* error = nullptr;
  const std::unique_ptr<PQconninfoOption, OptionsDeleter> options(
      PQconninfoParse(text.c_str(), &error));
  PQfreemem(error);
  if (!options) return std::nullopt;
  std::vector<std::string> found;
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr && *o->val != '\0') {
      found.emplace_back(o->val);
    }
  }
  return found;
}

constexpr PostgresPlugin kPlugin = {open_postgres, passwords};

}  // namespace

std::expected<const PostgresPlugin*, std::string> postgres_plugin() { return &kPlugin; }

}  // namespace ixo::results

extern "C" __attribute__((visibility("default"))) const char ixo_bench_plugin_version[] =
    IXO_BENCH_VERSION;

extern "C" __attribute__((visibility("default"))) const ixo::results::PostgresPlugin*
ixo_bench_postgres_plugin() {
  return *ixo::results::postgres_plugin();
}
