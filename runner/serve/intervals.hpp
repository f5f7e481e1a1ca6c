// The intervals the server has drawn, kept by everything they were drawn
// from (the values themselves, the seed, the count of resamples): a page
// rebuilt after new runs arrive draws again only the intervals of labels
// whose runs changed, and every figure is the one drawing would give, since
// an interval is a pure function of that key. Bounded in bytes, the least
// recently used dropped first.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "runner/stats/bootstraps.hpp"

namespace ixo::serve {

// 64 MiB: a million runs' labels (16,700 label medians and as many ratios
// of 30 to 60 runs) take about 30 MiB.
inline constexpr std::size_t kKeptIntervalBytes = 64u << 20;

class KeptIntervals final : public bench::Bootstraps {
 public:
  explicit KeptIntervals(std::size_t max_bytes = kKeptIntervalBytes) : max_bytes_(max_bytes) {}
  bench::Interval median(std::span<const double> values, std::uint64_t seed,
                         std::size_t resamples) const override;
  bench::Interval ratio_of_medians(std::span<const double> numerator,
                                   std::span<const double> denominator, std::uint64_t seed,
                                   std::size_t resamples) const override;
  // How many are kept, their keys' bytes, and how many were drawn rather
  // than found kept.
  std::size_t size() const;
  std::size_t bytes() const;
  std::size_t drawn() const;

 private:
  using Entry = std::pair<std::string, bench::Interval>;
  template <typename Draw>
  bench::Interval kept(std::string key, Draw draw) const;

  std::size_t max_bytes_;
  mutable std::mutex mutex_;
  mutable std::list<Entry> newest_first_;
  mutable std::unordered_map<std::string_view, std::list<Entry>::iterator> by_key_;
  mutable std::size_t bytes_ = 0;
  mutable std::size_t drawn_ = 0;
};

}  // namespace ixo::serve
