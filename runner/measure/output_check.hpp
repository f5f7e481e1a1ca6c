// Judging a run's standard streams: its output against the reference as it
// streams, the runtime line at the end of standard error, and the tail of
// standard error that a failure shows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ixo::bench {

// What keeps standard error from giving a runtime: no last line
// "runtime: NUMBERms", or one whose NUMBER is no finite, non-negative
// number of milliseconds.
enum class RuntimeLineFault { Missing, Bad };

// The number in a last standard error line "runtime: 12.346ms".
std::expected<double, RuntimeLineFault> parse_runtime_line(std::string_view err);

// The lines of standard error that begin "runtime: ", counted as it
// streams in pieces cut anywhere. The host writes one, after the module's
// work: any other is the module's, and the run's runtime cannot be trusted.
class RuntimeLineCount {
 public:
  void feed(std::span<const char> bytes);
  std::size_t count() const { return count_; }

 private:
  std::size_t matched_ = 0;  // bytes of the prefix matched at this line's start
  bool in_line_ = false;     // past the start of a line that is no runtime line
  std::size_t count_ = 0;
};

// Standard output checked as it streams against a reference, hashed, and
// optionally kept whole (the first run's, when it becomes the reference).
class OutputCheck {
 public:
  explicit OutputCheck(const std::string* reference, bool keep);
  void feed(std::span<const char> bytes);
  void finish();
  bool mismatched() const { return mismatched_; }
  std::uint64_t hash() const { return hash_; }
  std::string& kept() { return kept_; }
  std::size_t line() const { return line_; }
  std::string expected_line() const;
  std::string actual_line() const;

 private:
  const std::string* reference_;
  bool keep_;
  std::string kept_;
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
  std::size_t pos_ = 0;
  bool mismatched_ = false;
  std::size_t mismatch_at_ = 0;
  std::size_t line_ = 1;
  std::string current_line_;
  bool line_done_ = false;
};

// The last `lines` lines of a text.
std::string last_lines(std::string_view text, std::size_t lines);

// What a failure shows of standard error: its last 20 lines, and a fatal
// report's first line ("thread N panic: ...") before them when a long trace
// pushed it out.
std::string stderr_tail(std::string_view err);

}  // namespace ixo::bench
