// CPU lists, the warnings the environment gives, and what `system` reads
// of a machine's noise from a root of made-up files.
#include "runner/measure/environment.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ixo::bench {
namespace {

// Round trip: each text is parsed, compared as a list, then formatted back, and runs of neighbours
// must fold into ranges again, so {1, 3, 5, 6} gives "1,3,5-6".
TEST(EnvironmentTest, CpuLists) {
  const struct {
    std::string text;
    std::vector<int> cpus;
    std::string formatted;
  } cases[] = {
      {"0", {0}, "0"},
      {"0-3", {0, 1, 2, 3}, "0-3"},
      {"1,3,5-6", {1, 3, 5, 6}, "1,3,5-6"},
      {"12-14", {12, 13, 14}, "12-14"},
  };
  for (const auto& c : cases) {
    auto cpus = parse_cpu_list(c.text);
    ASSERT_TRUE(cpus.has_value()) << c.text;
    EXPECT_EQ(*cpus, c.cpus) << c.text;
    EXPECT_EQ(format_cpu_list(*cpus), c.formatted);
  }
  // Refused are an empty list, a non-number, a falling range, a trailing comma, a range missing an
  // end, a double range, and 99999, which is well formed but too large. The message has to name
  // the option.
  for (const char* bad : {"", "x", "3-1", "1,", "-2", "1-", "1-2-3", "99999"}) {
    auto cpus = parse_cpu_list(bad);
    // An assertion that stops the test, because error() below may be read only when there is no
    // value.
    ASSERT_FALSE(cpus.has_value()) << bad;
    EXPECT_NE(cpus.error().find("--cpu"), std::string::npos);
  }
}

TEST(EnvironmentTest, WarningsForGovernorAndLoad) {
  // The baseline the other two environments copy, so each differs only in the fields it resets. A
  // load of 3 on 4 CPUs gives no warning; 3.5 further down does.
  Environment quiet;
  quiet.governor = "performance";
  quiet.cpu_count = 4;
  quiet.affinity = {0, 1, 2, 3};
  quiet.load[0] = 3;
  EXPECT_TRUE(environment_warnings(quiet).empty());

  Environment unknown = quiet;
  unknown.governor.reset();  // unreadable: nothing to warn about
  EXPECT_TRUE(environment_warnings(unknown).empty());

  Environment noisy = quiet;
  noisy.governor = "powersave";
  noisy.load[0] = 3.5;
  const auto warnings = environment_warnings(noisy);
  // Stops here on any other size, since the lines below index both entries. The governor's warning
  // comes first, and the load is printed with two decimals, 3.5 as "3.50".
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("powersave"), std::string::npos);
  EXPECT_NE(warnings[1].find("3.50"), std::string::npos);
}

// A folder standing for /, holding the files given (path, first line),
// removed with the object.
class FakeRoot {
 public:
  // File paths must be relative: joining an absolute one with / would drop the temporary folder
  // and write to the real system.
  explicit FakeRoot(const std::vector<std::pair<std::string, std::string>>& files) {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/ixo-noise-XXXXXX";
    path_ = mkdtemp(pattern);
    for (const auto& [file, line] : files) {
      std::filesystem::create_directories((path_ / file).parent_path());
      // The temporary stream closes at the end of the statement, so the line is on disk before
      // anything reads it. An empty line makes a file of zero bytes, which is different from a
      // file that is absent.
      std::ofstream(path_ / file) << line << (line.empty() ? "" : "\n");
    }
  }
  ~FakeRoot() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Each row is one machine, with states and readings in the order noise_advice returns them. An
// absent file reads as Unknown, while an empty isolated list is Noisy with "none". The two turbo
// files have opposite senses: no_turbo 0 and boost 1 both mean on. The last row has both files,
// and no_turbo decides.
TEST(EnvironmentTest, NoiseAdviceFromTheFilesOfARoot) {
  using State = NoiseAdvice::State;
  const std::string cpu = "sys/devices/system/cpu/";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    // governor, turbo, ASLR, isolated CPUs, perf_event_paranoid
    std::vector<State> states;
    std::vector<std::string> readings;
    std::string advice_holds;  // in some advice, "" for none asked
  } kCases[] = {
      {"nothing readable (a container)",
       {},
       {State::Unknown, State::Unknown, State::Unknown, State::Unknown, State::Unknown},
       {"not readable (no cpufreq here)", "not readable (no intel_pstate or cpufreq boost here)",
        "not readable", "not readable", "not readable"},
       ""},
      {"a quiet machine",
       {{cpu + "cpu0/cpufreq/scaling_governor", "performance"},
        {cpu + "cpu1/cpufreq/scaling_governor", "performance"},
        {cpu + "intel_pstate/no_turbo", "1"},
        {"proc/sys/kernel/randomize_va_space", "0"},
        {cpu + "isolated", "2-3"},
        {"proc/sys/kernel/perf_event_paranoid", "2"}},
       {State::Quiet, State::Quiet, State::Quiet, State::Quiet, State::Quiet},
       {"performance on CPUs 0-1", "off", "randomize_va_space 0 (off)", "2-3", "2"},
       "--cpu 2-3"},
      {"a laptop's defaults",
       {{cpu + "cpu0/cpufreq/scaling_governor", "powersave"},
        {cpu + "cpu1/cpufreq/scaling_governor", "performance"},
        {cpu + "cpu10/cpufreq/scaling_governor", "powersave"},
        {cpu + "cpu2/online", "1"},  // a CPU without cpufreq is left out
        {cpu + "cpufreq/boost", "1"},
        {"proc/sys/kernel/randomize_va_space", "2"},
        {cpu + "isolated", ""},
        {"proc/sys/kernel/perf_event_paranoid", "4"}},
       {State::Noisy, State::Noisy, State::Noisy, State::Noisy, State::Noisy},
       {"powersave on CPUs 0,10, performance on CPUs 1", "on", "randomize_va_space 2 (on)", "none",
        "4"},
       "echo 0 | sudo tee /sys/devices/system/cpu/cpufreq/boost"},
      {"intel_pstate's turbo on",
       {{cpu + "intel_pstate/no_turbo", "0"}, {cpu + "cpufreq/boost", "0"}},
       {State::Unknown, State::Noisy, State::Unknown, State::Unknown, State::Unknown},
       {"not readable (no cpufreq here)", "on", "not readable", "not readable", "not readable"},
       "echo 1 | sudo tee /sys/devices/system/cpu/intel_pstate/no_turbo"},
  };
  for (const auto& c : kCases) {
    // Built anew for each case and removed at the end of the iteration, so no file of one machine
    // shows up in the next.
    const FakeRoot root(c.files);
    const std::vector<NoiseAdvice> advice = noise_advice(read_noise(root.path()));
    // Guards the loop below, which uses the same index into the row's five states and readings.
    ASSERT_EQ(advice.size(), 5u) << c.what;
    std::string all_advice;
    for (std::size_t i = 0; i < advice.size(); ++i) {
      EXPECT_EQ(advice[i].state, c.states[i]) << c.what << ": " << advice[i].what;
      EXPECT_EQ(advice[i].reading, c.readings[i]) << c.what << ": " << advice[i].what;
      // Something to do exactly where it is noisy, or to use what is quiet.
      if (advice[i].state == State::Noisy) {
        EXPECT_FALSE(advice[i].advice.empty()) << c.what;
      }
      // Quiet is left unchecked on purpose of the row's own text: isolated CPUs 2-3 are quiet and
      // still bring the advice "--cpu 2-3".
      if (advice[i].state == State::Unknown) {
        EXPECT_TRUE(advice[i].advice.empty()) << c.what;
      }
      // Joined so that the expected text may come from any of the five entries.
      all_advice += advice[i].advice + "\n";
    }
    if (!c.advice_holds.empty()) {
      EXPECT_NE(all_advice.find(c.advice_holds), std::string::npos) << c.what << "\n" << all_advice;
    }
  }
}

// Runs against the real machine, so it checks only what holds on any Linux host, not particular
// values.
TEST(EnvironmentTest, ReadsThisMachine) {
  const Environment env = read_environment();
  EXPECT_GT(env.cpu_count, 0);
  EXPECT_FALSE(env.affinity.empty());
  // rfind from position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(env.kernel.rfind("Linux ", 0), 0u);
  // Zeroed, and one byte is held back from gethostname, so the name stays terminated even if it
  // fills the buffer.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(env.host_name, host);
  EXPECT_EQ(env.machine.rfind(env.host_name + " (", 0), 0u) << env.machine;
}

}  // namespace
}  // namespace ixo::bench
