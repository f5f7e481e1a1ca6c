// The verdict rule under simulation, on seeded synthetic suites: how often
// an unchanged suite of 40 pairs gets any false verdict with the trimmed
// mean's test and its correction and with the median's interval alone, how
// often a real 2 % change is found where the runs claim they could find
// it, and whether stopping early changes the false rate. Each run of a build draws its own noise:
// mostly normal on the log scale, now and then a much slower run, as load on a shared machine
// gives; A and B of an unchanged pair draw alike, so every true ratio is 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "runner/stats/bootstrap.hpp"
#include "runner/stats/false_discovery.hpp"
#include "runner/stats/precision.hpp"
#include "runner/stats/trimmed_mean.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

constexpr std::size_t kSuitePairs = 40;
constexpr double kThreshold = 1;  // percent, the runner's default
constexpr double kQ = kDefaultFdrQ;

class Machine {
 public:
  explicit Machine(std::uint64_t seed) : rng_(seed) {}

  // A pair's noise: each run's log runtime spread, from quiet to loud.
  double pair_sigma() {
    return std::exp(std::uniform_real_distribution<>(std::log(0.01), std::log(0.12))(rng_));
  }

  double run_noise(double sigma) {
    double x = std::normal_distribution<>(0, sigma)(rng_);
    if (std::bernoulli_distribution(0.05)(rng_))
      x += std::exponential_distribution<>(1 / (4 * sigma))(rng_);
    return x;
  }

  // One round's log ratio B/A for a true log change `change`.
  double log_ratio(double sigma, double change) {
    return change + run_noise(sigma) - run_noise(sigma);
  }

  std::vector<double> rounds(std::size_t n, double sigma, double change) {
    std::vector<double> d(n);
    for (double& x : d) x = log_ratio(sigma, change);
    return d;
  }

 private:
  std::mt19937_64 rng_;
};

std::vector<double> ratios_of(const std::vector<double>& log_ratios) {
  std::vector<double> ratios;
  for (double d : log_ratios) ratios.push_back(std::exp(d));
  return ratios;
}

Interval interval_of(const std::vector<double>& log_ratios, std::uint64_t seed) {
  return bootstrap_median(ratios_of(log_ratios), seed, kMinResamples);
}

// The verdicts of one suite under the runner's rule: each pair's p-value
// beyond the threshold, corrected over the suite, and the interval drawn at
// the level that picks the R pairs passed, 1 - R q / m. The verdict read
// from the interval must be the one the adjusted p-value gives.
std::vector<Verdict> corrected_verdicts(const std::vector<std::vector<double>>& suite) {
  std::vector<Location> locations;
  std::vector<double> p;
  for (const auto& d : suite) {
    locations.push_back(trimmed_location(d));
    p.push_back(beyond_threshold_p_value(locations.back(), kThreshold));
  }
  const std::vector<double> adjusted = benjamini_hochberg(p);
  std::size_t passed = 0;
  for (double a : adjusted) passed += a < kQ ? 1 : 0;
  const double alpha = static_cast<double>(std::max<std::size_t>(passed, 1)) * kQ /
                       static_cast<double>(suite.size());
  std::vector<Verdict> verdicts;
  for (std::size_t i = 0; i < suite.size(); ++i) {
    verdicts.push_back(verdict_for(location_interval(locations[i], alpha), kThreshold));
    EXPECT_EQ(verdicts.back() != Verdict::NoDifference, adjusted[i] < kQ) << "p " << p[i];
  }
  return verdicts;
}

bool any_change(const std::vector<Verdict>& verdicts) {
  for (Verdict v : verdicts) {
    if (v != Verdict::NoDifference) return true;
  }
  return false;
}

// Thousands of unchanged suites: with the correction, at most q of them get
// any verdict at all (Benjamini–Hochberg keeps the family-wise rate at q
// when nothing changed); the interval alone calls some pair changed in a
// large share of them.
TEST(VerdictsSimulationTest, UnchangedSuitesRarelyGetAnyVerdict) {
  constexpr std::size_t kSuites = 2000, kRounds = 20, kJudgedByInterval = 80;
  Machine machine(11);
  std::size_t corrected_false = 0, interval_false = 0, interval_false_pairs = 0;
  for (std::size_t s = 0; s < kSuites; ++s) {
    std::vector<std::vector<double>> suite;
    for (std::size_t i = 0; i < kSuitePairs; ++i) {
      suite.push_back(machine.rounds(kRounds, machine.pair_sigma(), 0));
    }
    corrected_false += any_change(corrected_verdicts(suite)) ? 1 : 0;
    if (s >= kJudgedByInterval) continue;
    std::vector<Verdict> by_interval;
    for (std::size_t i = 0; i < suite.size(); ++i) {
      by_interval.push_back(verdict_for(interval_of(suite[i], s * kSuitePairs + i), kThreshold));
      interval_false_pairs += by_interval.back() != Verdict::NoDifference ? 1 : 0;
    }
    interval_false += any_change(by_interval) ? 1 : 0;
  }
  const double corrected_rate = static_cast<double>(corrected_false) / kSuites;
  const double interval_rate = static_cast<double>(interval_false) / kJudgedByInterval;
  const double pair_rate =
      static_cast<double>(interval_false_pairs) / (kJudgedByInterval * kSuitePairs);
  std::printf(
      "unchanged suites of %zu pairs, %zu rounds: any false verdict in %.1f %% with the "
      "correction (%zu suites), %.1f %% by the interval alone (%zu suites, %.2f %% of "
      "pairs)\n",
      kSuitePairs, kRounds, 100 * corrected_rate, kSuites, 100 * interval_rate, kJudgedByInterval,
      100 * pair_rate);
  EXPECT_LE(corrected_rate, kQ);
  EXPECT_GE(interval_rate, 4 * kQ);
}

// One pair changed by 2 % among 39 unchanged, on a quiet machine: where
// the runs claim a detectable change of 2 % or less, the change is found
// at least as often as the claimed power. The median's interval alone,
// the rule before any test, is shown beside it for the record.
TEST(VerdictsSimulationTest, ATwoPercentChangeIsFoundAtTheClaimedPower) {
  constexpr std::size_t kSuites = 400, kRounds = 30;
  constexpr double kSigma = 0.008;
  const double change = std::log(1.02);
  Machine machine(12);
  std::size_t claimed = 0, found_where_claimed = 0, found = 0, found_by_median = 0;
  for (std::size_t s = 0; s < kSuites; ++s) {
    std::vector<std::vector<double>> suite = {machine.rounds(kRounds, kSigma, change)};
    for (std::size_t i = 1; i < kSuitePairs; ++i)
      suite.push_back(machine.rounds(kRounds, kSigma, 0));
    const bool slower = corrected_verdicts(suite)[0] == Verdict::Slower;
    const double detectable = detectable_change_percent(trimmed_location(suite[0]), kThreshold,
                                                        kQ / kSuitePairs, kDetectionPower);
    found += slower ? 1 : 0;
    found_by_median +=
        verdict_for(interval_of(suite[0], s * kSuitePairs), kThreshold) == Verdict::Slower ? 1 : 0;
    if (detectable <= 2) {
      ++claimed;
      found_where_claimed += slower ? 1 : 0;
    }
  }
  const double power = static_cast<double>(found_where_claimed) / static_cast<double>(claimed);
  std::printf(
      "a 2 %% change among %zu pairs, %zu rounds, run noise %.1f %%: detectable at most "
      "2 %% in %zu of %zu suites, found in %.1f %% of those (%.1f %% of all; the median's "
      "interval alone %.1f %%)\n",
      kSuitePairs, kRounds, 100 * kSigma, claimed, kSuites, 100 * power,
      100.0 * static_cast<double>(found) / kSuites,
      100.0 * static_cast<double>(found_by_median) / kSuites);
  ASSERT_GE(claimed, kSuites / 4);
  EXPECT_GE(power, kDetectionPower);
}

// The same unchanged pairs judged after a fixed 30 rounds and after
// rounds added until the interval is narrow enough, looked at 10, 30 and
// 90 rounds: with the error split between the looks, the false rate of the
// stopped test stays at or under the fixed design's. The unsplit rate is
// shown for the record: stopping on the width alone lifts it a little.
TEST(VerdictsSimulationTest, StoppingOnPrecisionKeepsTheFalseRate) {
  constexpr std::size_t kPairs = 2000, kFixedRounds = 30, kMaxRounds = 90;
  constexpr double kPrecision = 2, kLevel = 0.05;
  const std::vector<std::size_t> looks = look_rounds(kFirstLookRounds, kMaxRounds);
  const double split = static_cast<double>(looks.size());
  Machine machine(13);
  std::size_t fixed_false = 0, stopped_false = 0, unsplit_false = 0, rounds_used = 0;
  std::size_t short_of_precision = 0;
  for (std::size_t i = 0; i < kPairs; ++i) {
    const double sigma = machine.pair_sigma();
    const std::vector<double> all = machine.rounds(kMaxRounds, sigma, 0);
    const std::span<const double> fixed(all.data(), kFixedRounds);
    fixed_false += beyond_threshold_p_value(trimmed_location(fixed), 0) < kLevel ? 1 : 0;
    for (std::size_t n : looks) {
      const std::vector<double> seen(all.begin(), all.begin() + static_cast<long>(n));
      const bool precise =
          half_width_percent(location_interval(trimmed_location(seen), 0.05)) < kPrecision;
      if (!precise && n < kMaxRounds) continue;
      const double p = beyond_threshold_p_value(trimmed_location(seen), 0);
      stopped_false += split * p < kLevel ? 1 : 0;
      unsplit_false += p < kLevel ? 1 : 0;
      rounds_used += n;
      short_of_precision += precise ? 0 : 1;
      break;
    }
  }
  const double fixed_rate = static_cast<double>(fixed_false) / kPairs;
  const double stopped_rate = static_cast<double>(stopped_false) / kPairs;
  const double unsplit_rate = static_cast<double>(unsplit_false) / kPairs;
  std::printf(
      "%zu unchanged pairs at p < %.2f: %.2f %% false after %zu rounds; stopped at a %.0f %% "
      "half-width (%.1f rounds on average, %zu short at %zu): %.2f %% with the error split "
      "over %zu looks, %.2f %% without\n",
      kPairs, kLevel, 100 * fixed_rate, kFixedRounds, kPrecision,
      static_cast<double>(rounds_used) / kPairs, short_of_precision, kMaxRounds, 100 * stopped_rate,
      looks.size(), 100 * unsplit_rate);
  EXPECT_LE(stopped_rate, fixed_rate);
  EXPECT_LE(stopped_rate, kLevel);
}

// A suite run until every pair has a verdict or could see `detect`
// percent: after each look a pair stops once its p-value passes the level
// one change alone among the suite needs at that look's share of q, or once
// the final judgement could see the change `power` of the time; at the end
// the suite is judged
// as the runner judges it, the p-values divided by the final judgement's
// share and corrected. Returns each pair's verdict and whether it stopped
// before the last look.
struct Detected {
  std::vector<Verdict> verdicts;
  std::size_t stopped_early = 0;
  std::size_t rounds = 0;
};

Detected detect_suite(Machine& machine, const std::vector<double>& changes, double threshold,
                      double detect, const std::vector<std::size_t>& looks,
                      const LookShares& shares, double run_sigma = 0,
                      double power = kDetectStopPower) {
  const double split = 1 / shares.final;
  const double m = static_cast<double>(changes.size());
  const double lone_now = kQ * shares.interim / m, lone_final = kQ * shares.final / m;
  Detected out;
  std::vector<Location> final_locations;
  std::vector<double> p;
  for (double change : changes) {
    const double sigma = run_sigma > 0 ? run_sigma : machine.pair_sigma() / 4;
    const std::vector<double> all = machine.rounds(looks.back(), sigma, change);
    for (std::size_t n : looks) {
      const Location l = trimmed_location(std::span<const double>(all.data(), n));
      const bool called = beyond_threshold_p_value(l, threshold) < lone_now;
      const bool seen =
          detectable_change_percent(l, threshold, lone_final, power) <= detect;
      if (!(called || seen) && n < looks.back()) continue;
      out.stopped_early += n < looks.back() ? 1 : 0;
      out.rounds += n;
      final_locations.push_back(l);
      p.push_back(std::min(1.0, split * beyond_threshold_p_value(l, threshold)));
      break;
    }
  }
  const std::vector<double> adjusted = benjamini_hochberg(p);
  std::size_t passed = 0;
  for (double a : adjusted) passed += a < kQ ? 1 : 0;
  const double alpha = static_cast<double>(std::max<std::size_t>(passed, 1)) * kQ / m / split;
  for (std::size_t i = 0; i < final_locations.size(); ++i) {
    out.verdicts.push_back(verdict_for(location_interval(final_locations[i], alpha), threshold));
    EXPECT_EQ(out.verdicts.back() != Verdict::NoDifference, adjusted[i] < kQ);
  }
  return out;
}

// Unchanged suites of 40 pairs run until each could see 1 %, looked at 20,
// 25, 32, ... rounds: stopping whenever a pair looks settled keeps the share
// of suites with any false verdict under q, over the 0.5 % threshold and
// over none at all, where an unchanged pair sits right at the edge of a
// verdict and every look could call it.
TEST(VerdictsSimulationTest, RunningUntilAChangeCouldBeSeenKeepsTheFalseRate) {
  constexpr std::size_t kSuites = 300;
  const std::vector<std::size_t> looks = look_rounds(kDetectFirstLookRounds, 1280, kDetectLookGrowth);
  for (const double threshold : {0.5, 0.0}) {
    Machine machine(14);
    const std::vector<double> unchanged(kSuitePairs, 0);
    std::size_t false_suites = 0, early = 0;
    for (std::size_t s = 0; s < kSuites; ++s) {
      const Detected d =
          detect_suite(machine, unchanged, threshold, 1, looks, final_heavy_shares(looks.size()));
      false_suites += any_change(d.verdicts) ? 1 : 0;
      early += d.stopped_early;
    }
    const double rate = static_cast<double>(false_suites) / kSuites;
    std::printf(
        "%zu unchanged suites of %zu pairs run until 1 %% could be seen over %g %%: any false "
        "verdict in %.1f %%; %.1f %% of pairs stopped before the last look\n",
        kSuites, kSuitePairs, threshold, 100 * rate,
        100.0 * static_cast<double>(early) / (kSuites * kSuitePairs));
    EXPECT_LE(rate, kQ) << threshold;
    // The stopping rule was exercised, not every pair run to the end.
    EXPECT_GT(early, kSuites * kSuitePairs / 2) << threshold;
  }
}

// Five pairs, every one 1 % slower, run the same way over 0.5 % and 0.25 %
// thresholds: the pairs that stop because they could see 1 % are called
// slower at least as often as the claimed power. Spending most of q on the
// final judgement, which calls far more when the time runs out (below),
// costs little where it does not: on the same suites, less than an eighth
// more rounds than splitting q evenly over the looks, which calls more of
// these pairs at a look than it lets the stop see them.
TEST(VerdictsSimulationTest, RunningUntilAChangeCouldBeSeenFindsIt) {
  constexpr std::size_t kSuites = 300, kPairs = 5;
  const std::vector<std::size_t> looks = look_rounds(kDetectFirstLookRounds, 5120, kDetectLookGrowth);
  const std::vector<double> changed(kPairs, std::log(1.01));
  for (const double threshold : {0.5, 0.25}) {
    double rounds_of[2] = {0, 0};
    for (const bool heavy : {true, false}) {
      Machine machine(15);
      const LookShares shares =
          heavy ? final_heavy_shares(looks.size()) : even_shares(looks.size());
      std::size_t found = 0, early = 0, rounds = 0;
      for (std::size_t s = 0; s < kSuites; ++s) {
        const Detected d = detect_suite(machine, changed, threshold, 1, looks, shares);
        for (Verdict v : d.verdicts) found += v == Verdict::Slower ? 1 : 0;
        early += d.stopped_early;
        rounds += d.rounds;
      }
      const double power = static_cast<double>(found) / (kSuites * kPairs);
      rounds_of[heavy] = static_cast<double>(rounds) / (kSuites * kPairs);
      std::printf(
          "%zu suites of %zu pairs 1 %% slower, run until 1 %% could be seen over %g %%, q %s: "
          "called slower %.1f %%, %.0f rounds per pair on average, %zu pairs stopped at the last "
          "look\n",
          kSuites, kPairs, threshold, heavy ? "mostly on the final judgement" : "split evenly",
          100 * power, rounds_of[heavy], kSuites * kPairs - early);
      EXPECT_GE(power, kDetectStopPower) << threshold;
    }
    EXPECT_LT(rounds_of[1], 1.125 * rounds_of[0]) << threshold;
  }
}

// Five pairs 1 % slower on a loud machine (6 % a run, the shared machine's
// figure), the time running out after 1,500 rounds, before any could see
// 1 %: the final judgement, which then decides every verdict, calls far
// more of them with most of q than with an even split over the 28 looks a
// session to 10,240 rounds plans.
TEST(VerdictsSimulationTest, WhenTimeRunsOutMostOfQCallsMore) {
  constexpr std::size_t kSuites = 200, kPairs = 5, kCut = 1500;
  const std::vector<std::size_t> planned =
      look_rounds(kDetectFirstLookRounds, kDefaultDetectMaxRounds, kDetectLookGrowth);
  std::vector<std::size_t> looks;
  for (std::size_t n : planned) {
    if (n < kCut) looks.push_back(n);
  }
  looks.push_back(kCut);
  const std::vector<double> changed(kPairs, std::log(1.01));
  double power_of[2] = {0, 0};
  for (const bool heavy : {true, false}) {
    Machine machine(16);
    const LookShares shares =
        heavy ? final_heavy_shares(planned.size()) : even_shares(planned.size());
    std::size_t found = 0, cut = 0;
    for (std::size_t s = 0; s < kSuites; ++s) {
      const Detected d = detect_suite(machine, changed, 0.25, 1, looks, shares, 0.06);
      for (Verdict v : d.verdicts) found += v == Verdict::Slower ? 1 : 0;
      cut += kPairs - d.stopped_early;
    }
    power_of[heavy] = static_cast<double>(found) / (kSuites * kPairs);
    std::printf(
        "%zu suites of %zu pairs 1 %% slower at 6 %% a run, over 0.25 %%, cut at %zu rounds of "
        "%zu looks planned, q %s: called slower %.1f %%, %zu pairs ran to the cut\n",
        kSuites, kPairs, kCut, planned.size(),
        heavy ? "mostly on the final judgement" : "split evenly", 100 * power_of[heavy], cut);
  }
  EXPECT_GT(power_of[1], power_of[0] + 0.1);
}

// Changes of exactly the size asked for, --detect 2 over its default 1 %
// threshold, with all the rounds they need: ten pairs of a suite all 2 %
// slower, and one 2 % slower among 39 unchanged, where the final judgement
// has the least of q for it. Stopping a pair once it could see 2 % nineteen
// times in twenty calls 99 % of the ten (the correction passes each at a
// larger share of q when several change) and the lone one at least that
// often; the four-in-five stop it replaced is run on the same suites for
// the rounds the stricter one costs and the calls it gains.
TEST(VerdictsSimulationTest, RunningUntilAChangeCouldBeSeenCallsAChangeOfThatSize) {
  constexpr std::size_t kSuites = 200;
  constexpr double kFormerPower = 0.8;
  // The looks of a session to the default 10,240 rounds and the shares of q
  // they plan, drawn only to 1,500 rounds: no pair gets that far (checked),
  // so the rounds past them would change nothing.
  const std::vector<std::size_t> planned =
      look_rounds(kDetectFirstLookRounds, kDefaultDetectMaxRounds, kDetectLookGrowth);
  const LookShares shares = final_heavy_shares(planned.size());
  std::vector<std::size_t> looks;
  for (std::size_t n : planned) {
    if (n < 1500) looks.push_back(n);
  }
  struct Case {
    std::size_t changed, pairs;
    double least;  // share of the changed pairs called slower
  };
  for (const Case c : {Case{10, 10, 0.99}, Case{1, kSuitePairs, kDetectStopPower}}) {
    std::vector<double> changes(c.pairs, 0);
    std::fill_n(changes.begin(), c.changed, std::log(1.02));
    double rounds_of[2] = {0, 0};
    for (const bool stricter : {false, true}) {
      Machine machine(17);
      std::size_t called = 0, every_one = 0, rounds = 0, cut = 0;
      for (std::size_t s = 0; s < kSuites; ++s) {
        const Detected d = detect_suite(machine, changes, 1, 2, looks, shares, 0,
                                        stricter ? kDetectStopPower : kFormerPower);
        std::size_t slower = 0;
        for (std::size_t i = 0; i < c.changed; ++i) slower += d.verdicts[i] == Verdict::Slower;
        called += slower;
        every_one += slower == c.changed ? 1 : 0;
        rounds += d.rounds;
        cut += c.pairs - d.stopped_early;
      }
      const double share = static_cast<double>(called) / (kSuites * c.changed);
      rounds_of[stricter] = static_cast<double>(rounds) / (kSuites * c.pairs);
      std::printf(
          "%zu suites, %zu of %zu pairs 2 %% slower, run until 2 %% could be seen over 1 %% "
          "%.0f %% of the time: %zu of %zu changed pairs called slower (%.2f %%), every one in "
          "%zu suites; %.0f rounds per pair on average, %zu pairs ran to the last look\n",
          kSuites, c.changed, c.pairs, 100 * (stricter ? kDetectStopPower : kFormerPower),
          called, kSuites * c.changed, 100 * share, every_one, rounds_of[stricter], cut);
      if (stricter) {
        EXPECT_GE(share, c.least) << c.changed << " of " << c.pairs;
        // Nothing ran out of rounds: the calls come from the stop, not the end.
        EXPECT_EQ(cut, 0U) << c.changed << " of " << c.pairs;
      }
    }
    EXPECT_GT(rounds_of[1], rounds_of[0]) << c.changed << " of " << c.pairs;
  }
}

}  // namespace
}  // namespace ixo::bench
