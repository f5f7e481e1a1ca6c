// CPU lists and the warnings the environment gives.
#include "runner/measure/environment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace ixo::bench {
namespace {

// Each accepted text is parsed and formatted back to itself. A range includes both ends, so "0-3"
// gives 0, 1, 2, 3, and even two neighbours such as 5 and 6 are written as a range.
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
  // Empty items, reversed ranges, open ranges and signs are errors, not empty lists, and the
  // message has to name the option at fault.
  for (const char* bad : {"", "x", "3-1", "1,", "-2", "1-", "1-2-3", "99999"}) {
    auto cpus = parse_cpu_list(bad);
    ASSERT_FALSE(cpus.has_value()) << bad;
    EXPECT_NE(cpus.error().find("--cpu"), std::string::npos);
  }
}

TEST(EnvironmentTest, WarningsForGovernorAndLoad) {
  Environment quiet;
  quiet.governor = "performance";
  quiet.cpu_count = 4;
  quiet.affinity = {0, 1, 2, 3};
  // A load of 3 on 4 CPUs passes, while 3.5 below warns, so the load's limit lies between them.
  quiet.load[0] = 3;
  EXPECT_TRUE(environment_warnings(quiet).empty());

  Environment unknown = quiet;
  unknown.governor.reset();  // unreadable: nothing to warn about
  EXPECT_TRUE(environment_warnings(unknown).empty());

  Environment noisy = quiet;
  noisy.governor = "powersave";
  noisy.load[0] = 3.5;
  const auto warnings = environment_warnings(noisy);
  // Asserted, since the indexing below needs both entries. The order is fixed too: governor, then
  // load.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("powersave"), std::string::npos);
  EXPECT_NE(warnings[1].find("3.50"), std::string::npos);
}

TEST(EnvironmentTest, ReadsThisMachine) {
  const Environment env = read_environment();
  EXPECT_GT(env.cpu_count, 0);
  EXPECT_FALSE(env.affinity.empty());
  EXPECT_EQ(env.kernel.rfind("Linux ", 0), 0u);
  // Zeroed and passed one byte short, so the name stays terminated even if gethostname truncates
  // it.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(env.host_name, host);
  EXPECT_EQ(env.machine.rfind(env.host_name + " (", 0), 0u) << env.machine;
}

}  // namespace
}  // namespace ixo::bench
