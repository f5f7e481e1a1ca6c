// The signals that end the runner short of SIGKILL: SIGINT (Ctrl-C),
// SIGTERM (a CI job cancelled, Slurm, Kubernetes, timeout) and SIGHUP (the
// terminal closed). Each only notes which one came first: measuring stops
// after the run in progress, every report is still written, marked with the
// signal's name, and the runner then ends with 128 + N, as a shell reports a
// command the signal ended. SIGPIPE is ignored: a reader that went away is
// a failed write to that one stream (EPIPE), not the end of the runner.
#pragma once

#include <signal.h>

#include <csignal>
#include <string>

namespace ixo::bench {

class InterruptWatch {
 public:
  // Clears the note and installs the handlers.
  InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  // Puts back the handlers that were there before.
  ~InterruptWatch();

  // The first of the signals that arrived, 0 while none has.
  static int received();
  // The same, for a loop that polls it: what MeasureHooks::stop points to.
  static const volatile std::sig_atomic_t* flag();

 private:
  struct sigaction before_[4] = {};
};

// "SIGTERM", or "signal N" for one without a name.
std::string signal_name(int signal);

}  // namespace ixo::bench
