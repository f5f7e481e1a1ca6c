// The bar is one line rewritten after a carriage return, so it costs one
// write per redraw and leaves nothing behind in a terminal once cleared.
#include "runner/measure/progress.hpp"

#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace ixo::bench {
namespace {

constexpr int kWidth = 30;
constexpr double kRedrawSeconds = 0.1;

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Progress::Progress(std::size_t total, int fd)
    : total_(total), fd_(fd), enabled_(isatty(fd) == 1), started_(now_seconds()) {}

void Progress::running(std::string_view benchmark) {
  if (!enabled_) return;
  running_ = shown_ ? shown_(benchmark) : std::string(benchmark);
  const double now = now_seconds();
  if (now - last_draw_ >= kRedrawSeconds) draw(now);
}

void Progress::step() {
  ++done_;
  if (!enabled_) return;
  const double now = now_seconds();
  if (now - last_draw_ >= kRedrawSeconds || done_ == total_) draw(now);
}

void Progress::draw(double now) {
  last_draw_ = now;
  const double fraction =
      total_ == 0 ? 1 : static_cast<double>(done_) / static_cast<double>(total_);
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kWidth, '.');
  const double elapsed = now - started_;
  const double left = done_ == 0 ? 0
                                 : elapsed / static_cast<double>(done_) *
                                       static_cast<double>(total_ - std::min(done_, total_));
  const std::string what = running_.empty() || done_ >= total_ ? "" : " · " + running_;
  write_all(fd_, fmt::format("\r[{}] {}/{} runs{} · {:.0f} s left \x1b[K", bar, done_, total_, what,
                             left));
}

void Progress::finish() {
  if (enabled_ && last_draw_ >= 0) write_all(fd_, "\r\x1b[K");
}

}  // namespace ixo::bench
