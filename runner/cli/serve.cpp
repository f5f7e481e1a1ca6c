// The `serve` subcommand: the thresholds as every command reads them, then
// the server until a signal stops it. The server and cpp-httplib are a
// plugin, loaded for this command only.
#include "runner/cli/commands.hpp"
#include "runner/plugin.hpp"
#include "runner/serve/server.hpp"

namespace ixo::bench {

std::expected<int, UsageError> command_serve(Invocation& in) {
  in.serve.judging.threshold_percent = in.options.threshold_percent;
  in.serve.judging.exact_threshold_percent = in.options.exact_threshold_percent;
  const auto entry = load_plugin("ixo-bench-serve.so", "ixo_bench_serve", "the results server");
  if (!entry) return std::unexpected(UsageError{entry.error()});
  return reinterpret_cast<int (*)(const serve::ServeOptions&)>(*entry)(in.serve);
}

}  // namespace ixo::bench
