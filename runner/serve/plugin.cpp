// The results server as ixo-bench-serve.so (runner/plugin.hpp says why it
// is a plugin): its entry and the runner's version, the only symbols it
// exports.
#include "runner/serve/server.hpp"

extern "C" __attribute__((visibility("default"))) const char ixo_bench_plugin_version[] =
    IXO_BENCH_VERSION;

extern "C" __attribute__((visibility("default"))) int ixo_bench_serve(
    const ixo::serve::ServeOptions& options) {
  return ixo::serve::serve(options);
}
