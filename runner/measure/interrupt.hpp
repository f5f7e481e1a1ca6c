// Ctrl-C while measuring: the first one asks the session to stop after the
// current run, so what was measured is still reported; the handler resets
// itself, so a second one ends the runner at once.
#pragma once

#include <signal.h>

#include <csignal>

namespace ixo::bench {

class InterruptWatch {
 public:
  // Clears the flag and installs the handler of SIGINT.
  InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  // Puts back the handler that was there before, once.
  ~InterruptWatch() { restore(); }
  void restore();
  // Set once SIGINT arrived: what MeasureHooks::stop points to.
  static const volatile std::sig_atomic_t* flag();

 private:
  struct sigaction before_ = {};
  bool installed_ = false;
};

}  // namespace ixo::bench
