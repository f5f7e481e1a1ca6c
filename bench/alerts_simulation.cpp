// The change points' full validation: many made-up series drawn like
// measured runs (runner/tests/support/made_up_series.hpp), with steps of
// 1 to 5 % at known labels, and as many series without any step. Prints
// how often a step of at least three times the noise was found at its
// first bad label, and the false alerts per 1,000 series. Seeded: the
// figures are the same on every machine.
//
//   build/bench/alerts_simulation [SERIES] [SEED]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "runner/compare/change_points.hpp"
#include "runner/tests/support/made_up_series.hpp"

int main(int argc, char** argv) {
  using namespace ixo::bench;
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  ChangePointOptions options;
  options.min_step_percent = 0.5;
  test::SeriesMaker maker(seed);
  const auto start = std::chrono::steady_clock::now();
  for (const bool stepped : {true, false}) {
    test::SeriesShape shape;
    if (!stepped) shape.most_steps = 0;
    std::size_t large = 0, exact = 0, false_alerts = 0, labels = 0;
    for (std::size_t s = 0; s < count; ++s) {
      const test::MadeUpSeries series = maker.make(shape);
      const test::SeriesScore score = test::score(series, change_points(series.labels, options));
      large += score.large_steps;
      exact += score.large_found_exact;
      false_alerts += score.false_alerts;
      labels += series.labels.size();
    }
    std::printf("%s: %zu series, %zu labels: ", stepped ? "with steps" : "without steps", count,
                labels);
    if (stepped) {
      std::printf("%zu of %zu steps of >= 3x noise exact (%.2f %%), ", exact, large,
                  large ? 100.0 * static_cast<double>(exact) / static_cast<double>(large) : 0.0);
    }
    std::printf("%zu false alerts (%.2f per 1,000 series)\n", false_alerts,
                1000.0 * static_cast<double>(false_alerts) / static_cast<double>(count));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.2f s\n", seconds);
  return 0;
}
