// The bar is one line rewritten after a carriage return, so it costs one
// write per redraw and leaves nothing behind in a terminal once cleared. A
// terminal that says it knows no control sequences (TERM=dumb) has the rest
// of the line blanked with spaces instead of ESC [ K.
#include "runner/measure/progress.hpp"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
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

// Columns of a line of UTF-8 text: every byte but a continuation byte.
std::size_t columns(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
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

std::string progress_line(double fraction, std::size_t done, std::size_t total,
                          std::string_view running, std::string_view left, std::size_t width) {
  const std::string counts = fmt::format("{}/{} {}", done, total, total == 1 ? "run" : "runs");
  const std::string what = running.empty() ? "" : " · " + std::string(running);
  const std::string time_left = left.empty() ? "" : " · " + std::string(left);
  auto line = [&](std::size_t bar_width, bool with_what, bool with_left) {
    std::string text;
    if (bar_width > 0) {
      const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(bar_width));
      text = "[" + std::string(std::min(filled, bar_width), '#') +
             std::string(bar_width - std::min(filled, bar_width), '.') + "] ";
    }
    return text + counts + (with_what ? what : "") + (with_left ? time_left : "") + " ";
  };
  const std::size_t bar = static_cast<std::size_t>(kWidth);
  if (width == 0) return line(bar, true, true);
  for (const auto& [with_what, with_left] :
       {std::pair{true, true}, {false, true}, {false, false}}) {
    const std::string full = line(bar, with_what, with_left);
    if (columns(full) <= width) return full;
  }
  // The bar itself narrows to what is left beside the counts; a bar of
  // fewer than five cells shows nothing and goes.
  const std::size_t rest = columns(line(0, false, false)) + 3;
  if (width >= rest + 5) return line(std::min(bar, width - rest), false, false);
  return line(0, false, false);
}

std::size_t terminal_columns(int fd) {
  if (const char* env = std::getenv("COLUMNS"); env != nullptr) {
    std::size_t value = 0;
    const std::string_view text(env);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value > 0) return value;
  }
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

Progress::Progress(std::size_t total, int fd)
    : total_(total), fd_(fd), enabled_(isatty(fd) == 1), started_(now_seconds()) {
  const char* term = std::getenv("TERM");
  dumb_ = term != nullptr && std::strcmp(term, "dumb") == 0;
  const std::size_t columns = terminal_columns(fd);
  width_ = columns > 1 ? columns - 1 : 0;
}

void Progress::write_line(const std::string& line) {
  std::string text = "\r" + line;
  const std::size_t width = columns(line);
  if (dumb_) {
    // Blanks over what the longer line before left, then back to its end.
    if (width < drawn_) text += std::string(drawn_ - width, ' ') + "\r" + line;
  } else {
    text += "\x1b[K";
  }
  drawn_ = width;
  write_all(fd_, text);
}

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
  const std::string what = running_.empty() || done_ >= total_ ? "" : running_;
  // No estimate of the time left before a run has ended to make it from.
  std::string left;
  if (done_ > 0) {
    const double elapsed = now - started_;
    left = fmt::format("{:.0f} s left", elapsed / static_cast<double>(done_) *
                                            static_cast<double>(total_ - std::min(done_, total_)));
  }
  write_line(progress_line(fraction, done_, total_, what, left, width_));
}

void Progress::finish() {
  if (enabled_ && last_draw_ >= 0) write_line("");
}

}  // namespace ixo::bench
