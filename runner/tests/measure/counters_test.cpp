// The counters' probe: IXO_BENCH_NO_COUNTERS refuses them on any machine
// and says so, and set to the empty string it changes nothing.
#include "runner/measure/counters.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace ixo::bench {
namespace {

// The variable as the test found it, put back at the end.
class Variable {
 public:
  Variable() {
    if (const char* value = getenv(kNoCountersVariable)) saved_ = value;
  }
  ~Variable() {
    if (saved_) {
      setenv(kNoCountersVariable, saved_->c_str(), 1);
    } else {
      unsetenv(kNoCountersVariable);
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(CountersTest, TheVariableRefusesThemWhateverTheMachineAndEmptyIsUnset) {
  Variable restore;
  unsetenv(kNoCountersVariable);
  const CounterSupport machine = probe_counters();
  EXPECT_EQ(machine.reason.empty(), machine.available) << machine.reason;

  for (const char* value : {"1", "0", "yes"}) {
    SCOPED_TRACE(value);
    setenv(kNoCountersVariable, value, 1);
    const CounterSupport refused = probe_counters();
    EXPECT_FALSE(refused.available);
    EXPECT_EQ(refused.reason, "refused by IXO_BENCH_NO_COUNTERS");
  }

  setenv(kNoCountersVariable, "", 1);
  const CounterSupport empty = probe_counters();
  EXPECT_EQ(empty.available, machine.available);
  EXPECT_EQ(empty.reason, machine.reason);
}

}  // namespace
}  // namespace ixo::bench
