// A handler may do little: it stores the signal's number in a
// sig_atomic_t, once, and the loops that measure and write look at it.
// SA_RESTART keeps a write or a read that the signal fell into going, and a
// second signal changes nothing: the reports are still to be written.
#include "runner/measure/interrupt.hpp"

#include <string.h>

#include <iterator>

namespace ixo::bench {
namespace {

volatile std::sig_atomic_t first_received = 0;

constexpr int kStopping[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(std::size(kStopping) + 1 == 4, "before_ holds these and SIGPIPE's action");

void note(int signal) {
  if (first_received == 0) first_received = signal;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  first_received = 0;
  struct sigaction on_stop = {};
  on_stop.sa_handler = note;
  on_stop.sa_flags = SA_RESTART;
  sigemptyset(&on_stop.sa_mask);
  for (int signal : kStopping) sigaddset(&on_stop.sa_mask, signal);
  for (std::size_t i = 0; i < std::size(kStopping); ++i) {
    sigaction(kStopping[i], &on_stop, &before_[i]);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &before_[std::size(kStopping)]);
}

InterruptWatch::~InterruptWatch() {
  for (std::size_t i = 0; i < std::size(kStopping); ++i) {
    sigaction(kStopping[i], &before_[i], nullptr);
  }
  sigaction(SIGPIPE, &before_[std::size(kStopping)], nullptr);
}

int InterruptWatch::received() { return first_received; }

const volatile std::sig_atomic_t* InterruptWatch::flag() { return &first_received; }

std::string signal_name(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal);
}

}  // namespace ixo::bench
