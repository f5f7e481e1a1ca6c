// system: what on this machine adds noise to runtimes and how to change
// each, from the files the environment's header reads. Advice only: it
// changes nothing, and its exit status is 0 whatever it finds.
#include <fmt/format.h>

#include <cstdio>

#include "runner/cli/commands.hpp"
#include "runner/cli/output.hpp"
#include "runner/measure/environment.hpp"
#include "runner/report/table.hpp"

namespace ixo::bench {
namespace {

const char* state_word(NoiseAdvice::State state) {
  switch (state) {
    case NoiseAdvice::State::Quiet:
      return "ok";
    case NoiseAdvice::State::Noisy:
      return "noisy";
    case NoiseAdvice::State::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace

std::string render_system_advice(const std::vector<NoiseAdvice>& advice) {
  std::string out = "What on this machine adds noise to runtimes, and how to change it:\n";
  for (const NoiseAdvice& a : advice) {
    out += fmt::format("\n  {}: {}\n    {}{}{}\n", a.what, a.reading, state_word(a.state),
                       a.advice.empty() ? "" : ": ", a.advice);
  }
  return out;
}

std::expected<int, UsageError> command_system(Invocation& in) {
  write_text(stdout,
             fit_lines(render_system_advice(noise_advice(read_noise())), output_width(in.options)));
  return kExitOk;
}

}  // namespace ixo::bench
