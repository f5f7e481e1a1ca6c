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

OutputCheck::OutputCheck(const std::string* reference, bool keep)
    : reference_(reference), keep_(keep) {}

void OutputCheck::feed(std::span<const char> bytes) {
  for (char c : bytes) {
    hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  }
  if (keep_) kept_.append(bytes.data(), bytes.size());
  if (reference_ == nullptr) return;
  for (char c : bytes) {
    if (!mismatched_) {
      if (pos_ >= reference_->size() || (*reference_)[pos_] != c) {
        mismatched_ = true;
        mismatch_at_ = pos_;
      } else {
        ++pos_;
        if (c == '\n') {
          ++line_;
          current_line_.clear();
        } else if (current_line_.size() < kLineKept + kLineSlack) {
          current_line_ += c;
        }
        continue;
      }
    }
    if (line_done_) return;
    if (c == '\n') {
      line_done_ = true;
    } else if (current_line_.size() < kLineKept + kLineSlack) {
      current_line_ += c;
    }
  }
}

void OutputCheck::finish() {
  if (reference_ != nullptr && !mismatched_ && pos_ != reference_->size()) {
    mismatched_ = true;
    mismatch_at_ = pos_;
  }
}

std::string OutputCheck::expected_line() const {
  if (reference_ == nullptr) return "";
  const std::string& ref = *reference_;
  const std::size_t at = std::min(mismatch_at_, ref.size());
  const std::size_t before = at == 0 ? std::string::npos : ref.rfind('\n', at - 1);
  const std::size_t start = before == std::string::npos ? 0 : before + 1;
  if (start >= ref.size()) return "(end of output)";
  const std::size_t end = std::min(ref.find('\n', start), ref.size());
  return cut_line(
      std::string_view(ref).substr(start, std::min(end - start, kLineKept + kLineSlack)));
}

std::string OutputCheck::actual_line() const {
  if (current_line_.empty() && !line_done_) return "(end of output)";
  return cut_line(current_line_);
}

}  // namespace ixo::bench
