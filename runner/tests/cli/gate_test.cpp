// The one gate through every route that says "passed": compare, report of
// its JSON, merge of its parts, history over the stored runs and serve's
// compare. Each false green a build can give (slower, another answer, a
// crash in warm-up, a module missing, work moved out of the timed window)
// fails on every route with its reason, the same benchmarks on each; an
// A/A comparison passes on every route.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runner/tests/support/run_bench.hpp"
#include "runner/tests/support/served.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;

// Each failing benchmark and its reasons, as one route said them.
using Outcome = std::map<std::string, std::string>;

// The "FAILED: NAME: reasons" lines of a terminal's gate.
Outcome from_terminal(const std::string& out) {
  Outcome outcome;
  std::size_t at = 0;
  while ((at = out.find("\nFAILED: ", at)) != std::string::npos) {
    const std::size_t start = at + 9;
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    at = end;
    if (line.starts_with("no benchmark compared")) continue;
    const std::size_t colon = line.find(": ");
    outcome[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return outcome;
}

// The gate block's failures, with the history's field names.
Outcome from_json(const json& gate) {
  Outcome outcome;
  for (const json& failure : gate["failures"]) {
    std::string reasons;
    for (const json& r : failure["reasons"]) {
      reasons += (reasons.empty() ? "" : "; ") + r.get<std::string>();
    }
    outcome[failure["name"].get<std::string>()] = reasons;
  }
  return outcome;
}

struct Suites {
  TempDir a, b;
  std::vector<std::string> flags;  // what compare needs: the host, the limit
  std::string fail_above;
  // Benchmarks of A that B lacks: the baseline label measured them in a
  // session of its own, as a team's history holds its last good build.
  std::vector<std::string> only_in_a;
};

// The routes' outcomes over one pair of suites, named by route.
struct Routes {
  std::map<std::string, Outcome> outcomes;
  std::map<std::string, int> statuses;
  std::map<std::string, bool> failed;  // what each route's JSON says, where it has one
};

Routes judge_everywhere(Suites& s) {
  Routes routes;
  const std::string dir = s.a.path().string();
  const std::string json_path = dir + "/all.json", db = dir + "/results.db";
  auto compare = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"compare", "--fail-above", s.fail_above};
    args.insert(args.end(), s.flags.begin(), s.flags.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {s.a.path().string(), s.b.path().string()});
    return run_bench(args);
  };
  for (const std::string& name : s.only_in_a) {
    std::vector<std::string> args = {"run", "--db", db, "--label", "base"};
    args.insert(args.end(), s.flags.begin(), s.flags.end());
    args.push_back((s.a.path() / name).string());
    EXPECT_EQ(run_bench(args).status, 0) << name;
  }
  const BenchRun whole = compare({"--json", json_path, "--db", db, "--label", "A=base", "--label",
                                  "B=new"});
  routes.statuses["compare"] = whole.status;
  routes.outcomes["compare"] = from_terminal(whole.out);
  const json doc = json::parse(read_file(json_path), nullptr, false);
  routes.outcomes["compare --json"] = from_json(doc["comparisons"][0]["gate"]);
  routes.failed["compare --json"] = doc["comparisons"][0]["gate"]["failed"] == true;

  const BenchRun report = run_bench({"report", "--fail-above", s.fail_above, json_path});
  routes.statuses["report"] = report.status;
  routes.outcomes["report"] = from_terminal(report.out);

  // The same suites in two parts, joined again.
  std::vector<std::string> parts;
  for (const char* shard : {"1/2", "2/2"}) {
    parts.push_back(dir + "/part" + std::string(1, shard[0]) + ".json");
    const BenchRun part = compare({"--shard", shard, "--json", parts.back()});
    EXPECT_NE(part.status, 2) << part.err;
  }
  const BenchRun merged = run_bench({"merge", "--fail-above", s.fail_above, parts[0], parts[1]});
  routes.statuses["merge"] = merged.status;
  routes.outcomes["merge"] = from_terminal(merged.out);

  const std::vector<std::string> gate = {"--db",    db,    "--baseline",   "base", "--against",
                                         "new",     "--fail-above", s.fail_above};
  std::vector<std::string> history_args = {"history"};
  history_args.insert(history_args.end(), gate.begin(), gate.end());
  const BenchRun history = run_bench(history_args);
  routes.statuses["history"] = history.status;
  routes.outcomes["history"] = from_terminal(history.out);
  history_args.push_back("--json");
  const json history_doc = json::parse(run_bench(history_args).out, nullptr, false);
  routes.outcomes["history --json"] = from_json(history_doc["gate"]);
  routes.failed["history --json"] = history_doc["gate"]["failed"] == true;

  Served served(db, {"--fail-above", s.fail_above});
  const json page = get_json(served, "/api/compare?a=base&b=new")["gate"];
  routes.outcomes["serve"] = from_json(page);
  routes.failed["serve"] = page["failed"] == true;
  return routes;
}

// What every route must say of one benchmark: that it fails, and the words
// its reason holds on that route (paired routes say how the run ended,
// unpaired ones as the store keeps it).
struct Expected {
  std::string benchmark;
  std::vector<std::string> words;
};

void expect_every_route_fails(const Routes& routes, const std::vector<Expected>& failing) {
  for (const auto& [route, status] : routes.statuses) {
    EXPECT_EQ(status, 1) << route;
  }
  for (const auto& [route, failed] : routes.failed) EXPECT_TRUE(failed) << route;
  for (const auto& [route, outcome] : routes.outcomes) {
    std::vector<std::string> names;
    for (const auto& [name, reasons] : outcome) names.push_back(name);
    std::vector<std::string> want;
    for (const Expected& e : failing) want.push_back(e.benchmark);
    std::sort(want.begin(), want.end());
    std::string said;
    for (const auto& [name, reasons] : outcome) said += name + ": " + reasons + "\n";
    EXPECT_EQ(names, want) << route << "\n" << said;
    for (const Expected& e : failing) {
      const auto found = outcome.find(e.benchmark);
      if (found == outcome.end()) continue;
      for (const std::string& word : e.words) {
        EXPECT_NE(found->second.find(word), std::string::npos)
            << route << ": " << e.benchmark << ": " << found->second;
      }
    }
  }
}

// The false greens of a real host, one benchmark each, beside one that
// passes: none of them is a judgement of speed, so a loaded machine
// cannot change what the gate says (the limit is far above any noise).
TEST(GateTest, EveryFalseGreenFailsOnEveryRouteWithItsReason) {
  Suites s;
  s.fail_above = "50";
  s.flags = {"--runs", "8", "--warmup", "1"};
  s.a.add_benchmark("control", "steady");
  s.b.add_benchmark("control", "steady");
  // 42 against 41: another answer is no faster for it.
  s.a.add_benchmark("answer", "busywait", {{"input.txt", "2\n"}});
  s.b.add_benchmark("answer", "busywait", {{"input.txt", "1\n"}});
  // Crashes from its first run, a warm-up.
  s.a.add_benchmark("crash", "steady");
  s.b.add_benchmark("crash", "segv");
  // B failed to produce this module.
  s.a.add_benchmark("gone", "steady");
  s.only_in_a = {"gone"};
  // Its work done from a destructor, and a runtime line of its own.
  s.a.add_benchmark("window", "forges", {{"input.txt", "inside"}});
  s.b.add_benchmark("window", "forges", {{"input.txt", "hidden"}});
  const Routes routes = judge_everywhere(s);
  expect_every_route_fails(routes, {{"answer", {"outputs differ"}},
                                    {"crash", {"SIGSEGV", "in warm-up"}},
                                    {"gone", {"missing from"}},
                                    {"window", {"the timed window may not hold the work"}}});
  // The paired route says where the answers part.
  EXPECT_NE(routes.outcomes.at("compare").at("answer").find("outputs differ at line "),
            std::string::npos);
}

// A build 5 % slower on the scripted host's numbers fails at a 1 % limit
// on every route; the benchmark that did not change does not.
TEST(GateTest, ASlowerBuildFailsOnEveryRoute) {
  Suites s;
  s.fail_above = "1";
  s.flags = {"--host", scripted_host(), "--runs", "12", "--warmup", "1"};
  const std::vector<std::string> base = {"1.000", "1.004", "0.998", "1.002", "0.996"};
  const std::vector<std::string> slower = {"1.050", "1.054", "1.048", "1.052", "1.046", "1.051"};
  const std::vector<std::string> same = {"1.002", "0.998", "1.000", "0.996", "1.004", "1.001"};
  s.a.add_scripted("slow", base);
  s.b.add_scripted("slow", slower, "varying");
  s.a.add_scripted("same", base);
  s.b.add_scripted("same", same);
  expect_every_route_fails(judge_everywhere(s), {{"slow", {"slower than"}}});
}

// A/A: the same modules on both sides pass on every route.
TEST(GateTest, AnAAComparisonPassesOnEveryRoute) {
  Suites s;
  s.fail_above = "50";
  s.flags = {"--runs", "8", "--warmup", "1"};
  for (const char* name : {"one", "two"}) {
    s.a.add_benchmark(name, "steady");
    s.b.add_benchmark(name, "steady");
  }
  const Routes routes = judge_everywhere(s);
  for (const auto& [route, status] : routes.statuses) EXPECT_EQ(status, 0) << route;
  for (const auto& [route, failed] : routes.failed) EXPECT_FALSE(failed) << route;
  for (const auto& [route, outcome] : routes.outcomes) EXPECT_TRUE(outcome.empty()) << route;
}

}  // namespace
}  // namespace ixo::bench::test
