// The server's kept intervals: keys to places in one list kept in order of use.
#include "runner/serve/intervals.hpp"


namespace ixo::serve {
namespace {

// What an interval is a function of, as bytes: which interval, the seed,
// the resamples, the first sample's length and every value of both.
std::string key_of(char kind, std::uint64_t seed, std::size_t resamples,
                   std::span<const double> first, std::span<const double> second = {}) {
  std::string key(1, kind);
  auto add = [&key](const void* bytes, std::size_t size) {
    key.append(static_cast<const char*>(bytes), size);
  };
  const std::uint64_t counts[] = {seed, resamples, first.size()};
  add(counts, sizeof counts);
  add(first.data(), first.size_bytes());
  add(second.data(), second.size_bytes());
  return key;
}

}  // namespace

template <typename Draw>
bench::Interval KeptIntervals::kept(std::string key, Draw draw) const {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = by_key_.find(key); found != by_key_.end()) {
      newest_first_.splice(newest_first_.begin(), newest_first_, found->second);
      return found->second->second;
    }
  }
  // Drawn outside the lock: two requests may draw the same interval at
  // once, and keep the same figures.
  const bench::Interval interval = draw();
  std::lock_guard lock(mutex_);
  ++drawn_;
  if (by_key_.contains(key)) return interval;
  bytes_ += key.size();
  newest_first_.emplace_front(std::move(key), interval);
  by_key_.emplace(newest_first_.front().first, newest_first_.begin());
  while (bytes_ > max_bytes_ && newest_first_.size() > 1) {
    bytes_ -= newest_first_.back().first.size();
    by_key_.erase(newest_first_.back().first);
    newest_first_.pop_back();
  }
  return interval;
}

bench::Interval KeptIntervals::median(std::span<const double> values, std::uint64_t seed,
                                      std::size_t resamples) const {
  return kept(key_of('m', seed, resamples, values),
              [&] { return Bootstraps::median(values, seed, resamples); });
}

bench::Interval KeptIntervals::ratio_of_medians(std::span<const double> numerator,
                                                std::span<const double> denominator,
                                                std::uint64_t seed, std::size_t resamples) const {
  return kept(key_of('r', seed, resamples, numerator, denominator), [&] {
    return Bootstraps::ratio_of_medians(numerator, denominator, seed, resamples);
  });
}

std::size_t KeptIntervals::size() const {
  std::lock_guard lock(mutex_);
  return newest_first_.size();
}

std::size_t KeptIntervals::drawn() const {
  std::lock_guard lock(mutex_);
  return drawn_;
}

std::size_t KeptIntervals::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace ixo::serve
