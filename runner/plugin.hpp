// Parts of the runner built as shared objects of their own and loaded the
// first time they are used, since the libraries they bring (libpq's tree,
// cpp-httplib with TLS and Brotli) would otherwise be loaded and relocated
// at every start, most of the runner's start-up time. A plugin exports its
// entry and the version of the runner it was built with: one of another
// build shares none of its types' layouts and is refused.
#pragma once

#include <expected>
#include <string>

namespace ixo::bench {

// Where an installed runner keeps them, relative to its bin/.
inline constexpr const char* kPluginFolder = "../lib/ixo-host/plugins";
// The symbol every plugin exports, a C string of IXO_BENCH_VERSION.
inline constexpr const char* kPluginVersionSymbol = "ixo_bench_plugin_version";

// The address of `entry` in the plugin file `name`, from lib/ixo-host/plugins
// beside an installed bin/ixo-bench, the folder of a built one, or else the
// loader's search path; or why it cannot be had, saying `what` is missing.
// A plugin stays loaded for the life of the process.
std::expected<void*, std::string> load_plugin(const char* name, const char* entry,
                                              const char* what);

}  // namespace ixo::bench
