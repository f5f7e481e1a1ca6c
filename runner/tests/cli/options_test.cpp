// Each command's help lists exactly the options it takes: every option its
// help offers is accepted (neither CLI11 nor the command refuses it by
// name), and those a command does not take are not offered.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

struct HelpOption {
  std::string name;
  std::string type;  // the value's kind as the help gives it, "" for a flag
};

std::vector<std::string> subcommands() {
  const BenchRun help = run_bench({"--help"});
  std::vector<std::string> names;
  std::istringstream lines(help.out.substr(help.out.find("Subcommands:")));
  std::string line;
  const std::regex entry(R"(^  ([a-z]+)  )");
  for (std::smatch m; std::getline(lines, line);) {
    if (std::regex_search(line, m, entry)) names.push_back(m[1]);
  }
  return names;
}

// Whether the subcommand takes arguments beside its options, as its help
// lists them: the help is built from the same row of the command table
// that gives the subcommand its positional, so a new one without any needs
// no change here.
bool takes_positionals(const std::string& sub) {
  const BenchRun help = run_bench({sub, "--help"});
  return help.out.find("\nPositionals:\n") != std::string::npos;
}

std::vector<HelpOption> options_of(const std::string& sub) {
  const BenchRun help = run_bench({sub, "--help"});
  std::vector<HelpOption> options;
  std::istringstream lines(help.out);
  std::string line;
  const std::regex entry(R"(^  (?:-[a-z],)?(--[a-z][a-z0-9-]*)(?: ([A-Z][A-Z/|]*[A-Z]))?)");
  for (std::smatch m; std::getline(lines, line);) {
    if (std::regex_search(line, m, entry) && m[1] != "--help") options.push_back({m[1], m[2]});
  }
  return options;
}

TEST(OptionsTest, EveryOptionAHelpOffersIsTaken) {
  TempDir dir;
  // A value of each kind the help names; the positional is a path that does
  // not exist, so nothing is measured once the options are read.
  const std::map<std::string, std::string> values = {
      {"INT", "3"},
      {"UINT", "3"},
      {"N", "3"},
      {"PERCENT", "5"},
      {"Q", "0.1"},
      {"SECONDS", "5"},
      {"LIST", "0"},
      {"TEXT", "x"},
      {"NAME", "runtime"},
      {"FILE", (dir.path() / "out").string()},
      {"FILE|URL", (dir.path() / "r.db").string()},
      {"K/N", "1/1"},
      {"FLOAT", "5"},
      {"LABEL", "x"},
      {"LABEL|TIME", "x"},
      {"ADDR", "127.0.0.1:0"},  // ADDR:PORT, cut at its first colon
      {"PAGES", "3"},
      {"UNIT", "second"},
      {"METHOD", "mean-time"},
      {"TYPE", "basic"},
      {"WHEN", "never"},
      {"BUILD", "x"},
      {"CMD", "true"},
  };
  const std::vector<std::string> subs = subcommands();
  ASSERT_GE(subs.size(), 6u);
  // run takes benchmarks: a help whose positionals were missed would give
  // no subcommand its arguments.
  ASSERT_TRUE(takes_positionals("run"));
  for (const std::string& sub : subs) {
    const bool positionals = takes_positionals(sub);
    for (const HelpOption& option : options_of(sub)) {
      std::vector<std::string> args = {sub, option.name};
      if (!option.type.empty()) {
        const auto value = values.find(option.type);
        ASSERT_NE(value, values.end()) << sub << " " << option.name << " takes " << option.type;
        args.push_back(value->second);
      }
      // A subcommand without arguments (serve) is given none: without --db it
      // stops at the missing option, with it at the database that does not
      // exist.
      if (positionals) args.push_back((dir.path() / "missing").string());
      const BenchRun run = run_bench(args);
      SCOPED_TRACE(sub + " " + option.name);
      EXPECT_EQ(run.err.find("not expected"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(option.name + ": " + sub + " "), std::string::npos) << run.err;
    }
  }
}

TEST(OptionsTest, RunOffersNoneOfWhatJudgesPairs) {
  const std::vector<HelpOption> run = options_of("run"), compare = options_of("compare");
  const auto offers = [](const std::vector<HelpOption>& options, const std::string& name) {
    return std::any_of(options.begin(), options.end(),
                       [&](const HelpOption& o) { return o.name == name; });
  };
  ASSERT_TRUE(offers(run, "--runs"));
  // --detect gives one benchmark's interval, so a run takes it and its limits.
  for (const char* name : {"--detect", "--max-runs", "--max-time"}) {
    EXPECT_TRUE(offers(run, name)) << name;
    EXPECT_TRUE(offers(compare, name)) << name;
  }
  for (const char* name :
       {"--threshold", "--fdr", "--no-fdr", "--history-threshold", "--precision"}) {
    EXPECT_FALSE(offers(run, name)) << name;
    EXPECT_TRUE(offers(compare, name)) << name;
    const BenchRun refused = run_bench({"run", name, fixture("steady")});
    EXPECT_EQ(refused.status, 2) << name << ": " << refused.err;
  }
}

// What an option's help says names only options of the same command: run's
// --max-runs spoke of --precision, which run refuses.
TEST(OptionsTest, AnOptionsHelpNamesOnlyItsCommandsOptions) {
  const std::regex named(R"(--[a-z][a-z0-9-]*)");
  for (const std::string& sub : subcommands()) {
    std::set<std::string> own = {"--help", "--version"};
    for (const HelpOption& option : options_of(sub)) own.insert(option.name);
    const BenchRun help = run_bench({sub, "--help"});
    const std::size_t options = help.out.find("Options:");
    ASSERT_NE(options, std::string::npos) << sub << ":\n" << help.out;
    const std::string text = help.out.substr(options);
    for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
      EXPECT_TRUE(own.contains(it->str())) << sub << "'s help names " << it->str();
    }
  }
}

// A first word that is no subcommand is refused in one line naming the
// subcommands there are, before any option is read.
TEST(OptionsTest, AnUnknownSubcommandIsNamedWithThoseThereAre) {
  const BenchRun run = run_bench({"rnu", "--runs", "3", fixture("steady")});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "ixo-bench: unknown subcommand rnu (run, compare, report, merge, check, history, "
            "serve, submit, bisect or system)\n");
}

// hyperfine's short forms of the two options every run gives.
TEST(OptionsTest, RunsAndWarmupHaveHyperfinesShortOptions) {
  for (const char* sub : {"run", "compare"}) {
    const BenchRun help = run_bench({sub, "--help"});
    EXPECT_NE(help.out.find("  -r,--runs "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  -w,--warmup "), std::string::npos) << help.out;
  }
  const BenchRun run = run_bench({"run", "-r", "2", "-w", "1", fixture("steady")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(" · 2 runs + 1 warm-up each · "), std::string::npos) << run.out;
}

}  // namespace
}  // namespace ixo::bench::test
