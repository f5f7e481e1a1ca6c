// Tests of splitting a suite: K/N and the schedulers' variables into one
// part, every refusal naming what is wrong, and a partition that is stable
// and covers every name once.
#include "runner/measure/shard.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace ixo::bench {
namespace {

using Variables = std::map<std::string, std::string>;

// Stands in for the process environment, so no test depends on where it runs. The map is held by
// reference and the returned pointer points into its strings: the map must outlive the lookup and
// stay unchanged while a result is in use. An absent name gives nullptr, as getenv does, which
// keeps unset distinct from empty.
EnvironmentLookup lookup_in(const Variables& variables) {
  return [&variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

// Every source is brought to an index counted from 1. A Slurm task's index is its distance from
// the first ID divided by the step, plus 1: for 4-10:3, task 7 gives (7 - 4) / 3 + 1 = 2, and the
// count is (10 - 4) / 3 + 1 = 3. GitLab's index already starts at 1 and is kept, while the
// Kubernetes index starts at 0, so 0 becomes 1.
TEST(ShardTest, TextAndSchedulersGiveOnePart) {
  const struct {
    const char* text;
    Variables variables;
    int index, count;
    // Tells which rule supplied the part. It stays "--shard" for an explicit K/N even when Slurm's
    // variables are present.
    const char* source;
  } kCases[] = {
      {"1/1", {}, 1, 1, "--shard"},
      {"3/4", {{"SLURM_JOB_ID", "7"}}, 3, 4, "--shard"},  // K/N wins over the environment
      // Slurm: --array=1-2, --array=0-3 (task 3), --array=4-10:3 (task 7).
      {"auto",
       {{"SLURM_JOB_ID", "9"},
        {"SLURM_ARRAY_TASK_ID", "2"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "2"},
        {"SLURM_ARRAY_TASK_COUNT", "2"}},
       2,
       2,
       "slurm"},
      {"auto",
       {{"SLURM_JOB_ID", "9"},
        {"SLURM_ARRAY_TASK_ID", "3"},
        {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_COUNT", "4"}},
       4,
       4,
       "slurm"},
      {"auto",
       {{"SLURM_JOB_ID", "9"},
        {"SLURM_ARRAY_TASK_ID", "7"},
        {"SLURM_ARRAY_TASK_MIN", "4"},
        {"SLURM_ARRAY_TASK_MAX", "10"},
        {"SLURM_ARRAY_TASK_STEP", "3"}},
       2,
       3,
       "slurm"},
      {"auto", {{"SLURM_JOB_ID", "9"}}, 1, 1, "slurm"},  // not an array: one task
      {"auto", {{"CI_NODE_INDEX", "1"}, {"CI_NODE_TOTAL", "3"}}, 1, 3, "gitlab"},
      {"auto", {{"CI_NODE_TOTAL", "1"}}, 1, 1, "gitlab"},  // a job without parallel:
      {"auto", {{"JOB_COMPLETION_INDEX", "0"}, {"IXO_BENCH_SHARD_COUNT", "2"}}, 1, 2, "kubernetes"},
  };
  for (const auto& c : kCases) {
    const auto shard = parse_shard(c.text, lookup_in(c.variables));
    // The streamed error() is evaluated only when the assertion fails, so it is not read from a
    // result that holds a value.
    ASSERT_TRUE(shard) << c.text << " " << c.source << ": " << shard.error();
    EXPECT_EQ(shard->index, c.index) << c.text << " " << c.source;
    EXPECT_EQ(shard->count, c.count) << c.text << " " << c.source;
    EXPECT_EQ(shard->source, c.source);
  }
}

// A wrong part would leave benchmarks unmeasured or measure them twice, so incomplete or
// inconsistent variables are errors, with no fallback to the whole suite. In the 1,5,7 case, task
// 5 counted by 1 from 1 would be the 5th of only 3 tasks.
TEST(ShardTest, RefusesWhatWouldMeasureTheWrongPart) {
  const struct {
    const char* text;
    Variables variables;
    // Matched as a substring, so a case may give just the part of the message that matters to it.
    const char* message;
  } kCases[] = {
      {"0/2", {}, "--shard 0/2: needs 1 <= K <= N"},
      {"3/2", {}, "--shard 3/2: needs 1 <= K <= N"},
      {"1/0", {}, "--shard 1/0: needs 1 <= N <= 100000"},
      {"5/4000000000", {}, "--shard 5/4000000000: needs 1 <= N <= 100000"},
      {"2", {}, "--shard 2: needs K/N (the K-th of N parts, from 1) or auto"},
      {"a/b", {}, "--shard a/b: needs K/N"},
      {"-1/2", {}, "--shard -1/2: needs K/N"},
      {"auto", {}, "--shard auto: no scheduler's variables are set"},
      {"auto",
       {{"SLURM_JOB_ID", "9"}, {"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "2"}},
       "SLURM_ARRAY_TASK_MIN (the first task ID) is not set"},
      {"auto",
       {{"SLURM_JOB_ID", "9"}, {"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}},
       "neither SLURM_ARRAY_TASK_COUNT nor SLURM_ARRAY_TASK_MAX is set"},
      // --array=1,5,7: three tasks, but not a range a task could be counted in.
      {"auto",
       {{"SLURM_JOB_ID", "9"},
        {"SLURM_ARRAY_TASK_ID", "5"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "7"},
        {"SLURM_ARRAY_TASK_COUNT", "3"}},
       "Slurm array task 5 is not one of a range of tasks from 1 by 1"},
      {"auto", {{"CI_NODE_TOTAL", "4"}}, "CI_NODE_INDEX (this job's place, from 1) is not set"},
      {"auto",
       {{"CI_NODE_INDEX", "5"}, {"CI_NODE_TOTAL", "4"}},
       "--shard 5/4: needs 1 <= K <= N (from gitlab's variables)"},
      {"auto",
       {{"CI_NODE_INDEX", "x"}, {"CI_NODE_TOTAL", "4"}},
       "CI_NODE_INDEX is \"x\" in this GitLab job, not a whole number"},
      {"auto",
       {{"JOB_COMPLETION_INDEX", "1"}},
       "IXO_BENCH_SHARD_COUNT (the Job's completions count) is not set"},
  };
  for (const auto& c : kCases) {
    const auto shard = parse_shard(c.text, lookup_in(c.variables));
    ASSERT_FALSE(shard) << c.text << " " << c.message;
    EXPECT_NE(shard.error().find(c.message), std::string::npos) << shard.error();
  }
}

// The parts are fixed by each name alone: adding a benchmark moves no other.
TEST(ShardTest, EveryNameFallsInOnePartWhateverElseTheSuiteHolds) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("bench" + std::to_string(i));
  for (const int count : {1, 2, 3, 7}) {
    std::set<int> used;
    // One call returns one part, so a name cannot fall in two. The bounds show that the part is a
    // valid index from 1 to count.
    for (const std::string& name : names) {
      const int part = shard_of(name, count);
      EXPECT_GE(part, 1);
      EXPECT_LE(part, count);
      used.insert(part);
    }
    // With each part already within 1 to count, a set of count distinct values means that no part
    // is left empty by these 200 names.
    EXPECT_EQ(used.size(), static_cast<std::size_t>(count)) << count << " parts";
  }
  // Fixed values: a change of hash would move benchmarks between machines.
  EXPECT_EQ(shard_of("binarytrees", 2), 2);
  EXPECT_EQ(shard_of("fib", 2), 1);
  EXPECT_EQ(shard_of("quicksort", 3), 2);
}

}  // namespace
}  // namespace ixo::bench
