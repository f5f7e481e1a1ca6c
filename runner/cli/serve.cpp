// The `serve` subcommand: the thresholds as every command reads them, then
// the server until a signal stops it.
#include "runner/cli/commands.hpp"
#include "runner/serve/server.hpp"

namespace ixo::bench {

std::expected<int, UsageError> command_serve(Invocation& in) {
  in.serve.judging.threshold_percent = in.options.threshold_percent;
  in.serve.judging.exact_threshold_percent = in.options.exact_threshold_percent;
  return serve::serve(in.serve);
}

}  // namespace ixo::bench
