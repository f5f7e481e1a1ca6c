// Judging a run's standard streams: its output against the reference as it
// streams, the runtime line at the end of standard error, and the tail of
// standard error that a failure shows.
#pragma once

#include <cstdint>
#include <expected>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Standard output checked as it streams against a reference read as it
// goes (expected.txt, or the file the first run's output was copied to),
// hashed, and copied to `record` where one is given (the first run's, to
// become the reference). Neither side is ever held whole: a mismatch keeps
// only the bytes of the line it falls in, to at most 203.
class OutputCheck {
 public:
  // `piece` is where the reference is read a piece at a time: a session
  // gives every run's check the same one, so that a run costs no 64 KiB
  // allocated and cleared; without one the check has its own.
  OutputCheck(std::istream* reference, std::ostream* record, std::vector<char>* piece = nullptr);
  OutputCheck(const OutputCheck&) = delete;
  OutputCheck& operator=(const OutputCheck&) = delete;
  void feed(std::span<const char> bytes);
  void finish();
  bool mismatched() const { return mismatched_; }
  std::uint64_t hash() const { return hash_; }
  std::size_t line() const { return line_; }
  std::string expected_line() const;
  std::string actual_line() const;

 private:
  bool reference_left();
  void take_common(std::span<const char> bytes);
  void mismatch();
  void take_actual(std::span<const char> bytes);

  std::istream* reference_;
  std::ostream* record_;
  std::vector<char> own_piece_;
  std::vector<char>& piece_;  // the reference's bytes read, compared up to piece_at_
  std::size_t piece_at_ = 0;
  std::size_t piece_end_ = 0;
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
  bool mismatched_ = false;
  std::size_t line_ = 1;
  std::string common_;  // the start of the line being compared, alike in both
  std::string expected_, actual_;
  bool expected_ended_ = false;  // the reference ended at the start of its line
  bool actual_done_ = false;     // the actual line's newline was seen
};

// Where two outputs part: the line (from 1) and each one's line there.
struct FirstDifference {
  std::size_t line = 0;
  std::string first, second;
};

// Two outputs compared as they stream; nothing when they are the same bytes.
std::optional<FirstDifference> first_difference(std::istream& first, std::istream& second);

// The last `lines` lines of a text.
std::string last_lines(std::string_view text, std::size_t lines);

// What a failure shows of standard error: its last 20 lines, and a fatal
// report's first line ("thread N panic: ...") before them when a long trace
// pushed it out.
std::string stderr_tail(std::string_view err);

}  // namespace ixo::bench
