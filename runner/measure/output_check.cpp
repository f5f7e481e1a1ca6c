// A run's standard streams judged as they stream: standard output against
// its reference line by line and hashed, standard error's last lines kept
// for a failure's report, and the runtime line read from its end.
#include "runner/measure/output_check.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace ixo::bench {
namespace {

constexpr std::string_view kRuntimePrefix = "runtime: ";
constexpr std::size_t kStderrTailLines = 20;
constexpr std::size_t kLineKept = 200;
// A character's longest UTF-8 sequence less one: kept past kLineKept, so the
// cut can tell where the character it falls into starts.
constexpr std::size_t kLineSlack = 3;

// A line cut to at most kLineKept bytes, never inside a character: a cut
// that falls on a continuation byte moves back to the character's start.
std::string cut_line(std::string_view line) {
  if (line.size() <= kLineKept) return std::string(line);
  std::size_t end = kLineKept;
  while (end > 0 && kLineKept - end < kLineSlack &&
         (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) {
    --end;
  }
  return std::string(line.substr(0, end));
}

}  // namespace

std::expected<double, RuntimeLineFault> parse_runtime_line(std::string_view err) {
  constexpr std::string_view kSuffix = "ms\n";
  const auto missing = std::unexpected(RuntimeLineFault::Missing);
  if (err.size() < kSuffix.size() || !err.ends_with(kSuffix)) return missing;
  const std::size_t start = err.rfind('\n', err.size() - 2);
  const std::string_view line = err.substr(start == std::string_view::npos ? 0 : start + 1);
  if (!line.starts_with(kRuntimePrefix)) return missing;
  const std::string_view number =
      line.substr(kRuntimePrefix.size(), line.size() - kRuntimePrefix.size() - kSuffix.size());
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars reads "nan", "inf" and "-1" too: none is a time the host measured.
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value) ||
      std::signbit(value)) {
    return std::unexpected(RuntimeLineFault::Bad);
  }
  return value;
}

void RuntimeLineCount::feed(std::span<const char> bytes) {
  for (char c : bytes) {
    if (c == '\n') {
      matched_ = 0;
      in_line_ = false;
    } else if (!in_line_) {
      if (c == kRuntimePrefix[matched_]) {
        if (++matched_ < kRuntimePrefix.size()) continue;
        ++count_;
      }
      in_line_ = true;
    }
  }
}

std::string last_lines(std::string_view text, std::size_t lines) {
  std::size_t start = text.size();
  if (start > 0 && text[start - 1] == '\n') --start;
  for (std::size_t seen = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && ++seen == lines) break;
  }
  return std::string(text.substr(start));
}

namespace {

// The last lines, and a fatal report's first line before them, uncut.
std::string whole_tail(std::string_view err) {
  std::string tail = last_lines(err, kStderrTailLines);
  // A fatal report's first line names the error; a long trace must not push
  // it out of the tail.
  std::size_t at = err.rfind("thread ");
  while (at != std::string_view::npos && at > 0 && err[at - 1] != '\n') {
    at = err.rfind("thread ", at - 1);
  }
  if (at == std::string_view::npos) return tail;
  const std::size_t end = err.find('\n', at);
  const std::string_view first = err.substr(at, end == std::string_view::npos ? end : end - at + 1);
  if (first.find(" panic: ") == std::string_view::npos || err.size() - at <= tail.size()) {
    return tail;
  }
  return std::string(first) + "...\n" + last_lines(err, kStderrTailLines - 1);
}

// Each line of a tail cut as a mismatch's lines are, marked where it was:
// one line without a newline can be the whole 64 KiB standard error kept.
std::string cut_lines(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string kept = cut_line(text.substr(0, end));
    out += kept;
    if (kept.size() < end) out += " ... (" + std::to_string(end - kept.size()) + " bytes more)";
    if (end < text.size()) out += '\n';
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

}  // namespace

std::string stderr_tail(std::string_view err) { return cut_lines(whole_tail(err)); }

namespace {

// The reference is read, and two outputs compared, a pipe's piece at a time.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kLineBound = kLineKept + kLineSlack;

void append_bounded(std::string& line, std::span<const char> bytes) {
  const std::size_t room = kLineBound - std::min(line.size(), kLineBound);
  line.append(bytes.data(), std::min(room, bytes.size()));
}

}  // namespace

OutputCheck::OutputCheck(std::istream* reference, std::ostream* record, std::vector<char>* piece)
    : reference_(reference), record_(record), piece_(piece != nullptr ? *piece : own_piece_) {
  if (reference_ != nullptr && piece_.size() < kPiece) piece_.resize(kPiece);
}

// Whether the reference has a byte not yet compared, reading the next
// piece when the last one is used up.
bool OutputCheck::reference_left() {
  if (piece_at_ < piece_end_) return true;
  reference_->read(piece_.data(), static_cast<std::streamsize>(piece_.size()));
  piece_at_ = 0;
  piece_end_ = static_cast<std::size_t>(reference_->gcount());
  return piece_end_ > 0;
}

// Bytes both sides hold alike: the line count and the current line's start.
void OutputCheck::take_common(std::span<const char> bytes) {
  const auto last = std::find(bytes.rbegin(), bytes.rend(), '\n');
  if (last == bytes.rend()) {
    append_bounded(common_, bytes);
    return;
  }
  line_ += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  common_.clear();
  append_bounded(common_, bytes.subspan(static_cast<std::size_t>(last.base() - bytes.begin())));
}

// The sides part here: each keeps the line's common start, and the
// reference's line is read on to its end (or the bound).
void OutputCheck::mismatch() {
  mismatched_ = true;
  actual_ = common_;
  expected_ = common_;
  expected_ended_ = common_.empty() && !reference_left();
  while (expected_.size() < kLineBound && reference_left()) {
    const char* start = piece_.data() + piece_at_;
    const char* stop = piece_.data() + piece_end_;
    const char* newline = std::find(start, stop, '\n');
    append_bounded(expected_, std::span(start, newline));
    piece_at_ = static_cast<std::size_t>(newline - piece_.data());
    if (newline != stop) break;
  }
}

void OutputCheck::take_actual(std::span<const char> bytes) {
  if (actual_done_) return;
  const auto newline = std::find(bytes.begin(), bytes.end(), '\n');
  append_bounded(actual_, std::span(bytes.begin(), newline));
  actual_done_ = newline != bytes.end();
}

void OutputCheck::feed(std::span<const char> bytes) {
  for (char c : bytes) {
    hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  }
  if (record_ != nullptr) record_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (reference_ == nullptr) return;
  while (!mismatched_ && !bytes.empty()) {
    if (!reference_left()) {
      mismatch();
      break;
    }
    const std::size_t n = std::min(bytes.size(), piece_end_ - piece_at_);
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                      piece_.begin() + static_cast<std::ptrdiff_t>(piece_at_))
            .first -
        bytes.begin());
    take_common(bytes.first(same));
    bytes = bytes.subspan(same);
    piece_at_ += same;
    if (same < n) mismatch();
  }
  if (mismatched_) take_actual(bytes);
}

void OutputCheck::finish() {
  if (reference_ != nullptr && !mismatched_ && reference_left()) mismatch();
}

std::string OutputCheck::expected_line() const {
  if (reference_ == nullptr) return "";
  return expected_ended_ ? "(end of output)" : cut_line(expected_);
}

std::string OutputCheck::actual_line() const {
  if (actual_.empty() && !actual_done_) return "(end of output)";
  return cut_line(actual_);
}

std::optional<FirstDifference> first_difference(std::istream& first, std::istream& second) {
  OutputCheck check(&first, nullptr);
  std::vector<char> piece(kPiece);
  while (!check.mismatched()) {
    second.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto n = static_cast<std::size_t>(second.gcount());
    if (n == 0) break;
    check.feed(std::span(piece.data(), n));
  }
  check.finish();
  if (!check.mismatched()) return std::nullopt;
  return FirstDifference{check.line(), check.expected_line(), check.actual_line()};
}

}  // namespace ixo::bench
