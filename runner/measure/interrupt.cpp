#include "runner/measure/interrupt.hpp"

namespace ixo::bench {
namespace {

volatile std::sig_atomic_t interrupt_requested = 0;

void request_interrupt(int) { interrupt_requested = 1; }

}  // namespace

InterruptWatch::InterruptWatch() {
  interrupt_requested = 0;
  struct sigaction on_interrupt = {};
  on_interrupt.sa_handler = request_interrupt;
  on_interrupt.sa_flags = SA_RESETHAND;
  sigemptyset(&on_interrupt.sa_mask);
  sigaction(SIGINT, &on_interrupt, &before_);
  installed_ = true;
}

void InterruptWatch::restore() {
  if (!installed_) return;
  sigaction(SIGINT, &before_, nullptr);
  installed_ = false;
}

const volatile std::sig_atomic_t* InterruptWatch::flag() { return &interrupt_requested; }

}  // namespace ixo::bench
