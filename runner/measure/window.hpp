// The host's window line, written to the descriptor IXO_WINDOW_FD names
// after its runtime line:
//   window instructions=<u64> cycles=<u64>
//   window unavailable: <reason>
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace ixo::bench {

// The descriptor a run's host writes its window line to.
inline constexpr int kWindowFd = 3;
inline constexpr const char* kWindowVariable = "IXO_WINDOW_FD";

struct WindowCounts {
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
};

// Why a run has no window counts: the host's reason, or what was wrong
// with the line it wrote (nothing at all, for a host too old to count).
struct WindowUnavailable {
  std::string reason;
};

// More than the host's one line on the descriptor: something else wrote
// there, before or after the host, and no count of the run can be believed.
struct WindowForged {
  std::string reason;
};

std::variant<WindowCounts, WindowUnavailable, WindowForged> parse_window_line(
    std::string_view text);

}  // namespace ixo::bench
