// A store of made-up runs with steps at known labels, for the tests of
// `history --alerts` and of serve's alerts.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "runner/results/store.hpp"

namespace ixo::bench::test {

inline const std::string kSteppedAwkward = "esc\x1b]0;t\x07";

// 20 labels L1..L20, one session an hour on machine m1. Each label has two
// simulated runs of fib, sort and walk (fib's count 5 % higher from L12
// on, the others' unchanged) and three native runs of each, whose runtime
// is steady but for the benchmark of an awkward name, 10 % slower from L8.
inline std::string fill_stepped_store(const std::filesystem::path& db) {
  auto store = results::Store::open(db, results::OpenMode::CreateIfMissing);
  if (!store) return store.error().message;
  const results::TimePoint start{std::chrono::seconds{1'800'000'000}};
  for (int label = 1; label <= 20; ++label) {
    results::Session session;
    session.started = start + std::chrono::hours(label);
    session.command = "run";
    session.runner_version = "test";
    session.machine = "m1";
    std::vector<results::StoredRun> runs;
    const auto add = [&](const std::string& benchmark, bool simulated, double value) {
      results::StoredRun run;
      run.benchmark = benchmark;
      run.label = "L" + std::to_string(label);
      run.module_sha256 = std::string(63, 'a') + static_cast<char>('a' + label % 6);
      run.input_sha256 = std::string(64, 'c');
      run.time = session.started + std::chrono::seconds(runs.size());
      run.run_index = static_cast<std::int64_t>(runs.size());
      run.ok = true;
      run.measured.simulated = simulated;
      if (simulated) {
        run.measured.sim_instructions = static_cast<std::uint64_t>(value);
      } else {
        run.measured.runtime_ms = value;
        run.measured.wall_ms = value + 1;
      }
      runs.push_back(run);
    };
    for (int r = 0; r < 3; ++r) {
      const double wobble = 0.001 * r;
      for (const std::string& b : {std::string("fib"), std::string("sort"), std::string("walk")}) {
        add(b, false, 2 + wobble);
      }
      add(kSteppedAwkward, false, (label >= 8 ? 3.3 : 3.0) + wobble);
    }
    for (int r = 0; r < 2; ++r) {
      add("fib", true, label >= 12 ? 1'050'000 : 1'000'000);
      add("sort", true, 2'000'000);
      add("walk", true, 3'000'000);
    }
    auto stored = store->append_session(session, runs);
    if (!stored) return stored.error().message;
  }
  return "";
}

}  // namespace ixo::bench::test
