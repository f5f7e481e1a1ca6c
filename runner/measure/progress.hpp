// The progress bar on standard error while measuring: runs done, the
// benchmark in progress and the time left, redrawn in place at most ten
// times a second, and only on a terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ixo::bench {

// The bar's line within `width` columns (0: any width): "[###...] 3/9 runs
// · fib · 2 s left ". Narrower, the benchmark in progress goes first, then
// the time left, then the bar narrows and goes; the counts always stay.
std::string progress_line(double fraction, std::size_t done, std::size_t total,
                          std::string_view running, std::string_view left, std::size_t width);

// The columns of the terminal on `fd`: $COLUMNS, else what the terminal
// says, else 0 (unknown).
std::size_t terminal_columns(int fd);

class Progress {
 public:
  // Draws only when `fd` is a terminal.
  explicit Progress(std::size_t total, int fd = 2);
  void set_total(std::size_t total) { total_ = total; }
  void running(std::string_view benchmark);  // a run of it starts
  void step();                               // one run done
  void finish();                             // clears the bar
  bool enabled() const { return enabled_; }
  // Drawn or not whatever `fd` is (--style full, basic, ...).
  void force(bool on) { enabled_ = on; }
  // How a benchmark's name is drawn: a folder's name may hold bytes the
  // terminal would act on, which the report room knows how to show.
  void show_names_with(std::function<std::string(std::string_view)> shown) {
    shown_ = std::move(shown);
  }

 private:
  void draw(double now);
  void write_line(const std::string& line);
  std::size_t total_;
  std::size_t done_ = 0;
  std::string running_;
  std::function<std::string(std::string_view)> shown_;
  int fd_;
  bool enabled_;
  bool dumb_ = false;      // TERM=dumb: no control sequences
  std::size_t drawn_ = 0;  // columns of the line last drawn
  // The terminal's columns less one, so a line never reaches the last
  // column, where a terminal wraps and the carriage return would redraw on
  // the line below; 0: unknown.
  std::size_t width_ = 0;
  double started_ = 0;
  double last_draw_ = -1;
};

}  // namespace ixo::bench
