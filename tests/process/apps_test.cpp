// The sample modules under the real host: each prints exactly its known
// answer for its input file, for other sizes and for input that is not a
// number (its default size), and crashes cleanly on a size out of range.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/run_host.hpp"

namespace ixo::test {
namespace {

constexpr const char* kPrompt = "Please enter an integer\n";

struct AppCase {
  const char* app;
  const char* input;            // nullptr: the app's own apps/input/NAME.txt
  const char* out;              // after the prompt
  const char* crash = nullptr;  // the module's crash text, if it crashes
};

void PrintTo(const AppCase& c, std::ostream* os) {
  *os << c.app << " with input "
      << (c.input ? testing::PrintToString(std::string(c.input)) : std::string("file"));
}

std::string input_file(const std::string& app) {
  std::ifstream file(std::string(IXO_SOURCE_DIR) + "/apps/input/" + app + ".txt", std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

const AppCase kCases[] = {
    {"fib", nullptr, "fib\n30\n832040\n"},
    {"fib", "x\n", "fib\n27\n196418\n"},
    {"fib", "1\n", "fib\n1\n1\n"},
    {"nqueens", nullptr, "nqueens\n10\n724\n1 3 6 8 10 5 9 2 4 7\n"},
    {"nqueens", "8\n", "nqueens\n8\n92\n1 5 8 6 3 7 2 4\n"},
    {"nqueens", "", "nqueens\n8\n92\n1 5 8 6 3 7 2 4\n"},
    {"nqueens", "1\n", "nqueens\n1\n1\n1\n"},
    {"nqueens", "3\n", "nqueens\n3\n0\n\n"},
    {"nqueens", "15\n", "", "board size out of range"},
    {"quicksort", nullptr, "quicksort\n20000\n25\n999946\n133071534982908\n"},
    {"quicksort", "ten\n", "quicksort\n10000\n25\n999946\n33251767476811\n"},
    {"quicksort", "1\n", "quicksort\n1\n265334\n265334\n265334\n"},
    {"quicksort", "0\n", "", "list length out of range"},
    {"strbuild", nullptr,
     "strbuild\n20000\n108893\n-635001256415630649\n"
     "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,1\n97,19998,19999,20000\n"},
    {"strbuild", "\n",
     "strbuild\n1000\n3892\n-6533233500146311022\n"
     "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,1\n996,997,998,999,1000\n"},
    {"strbuild", "1\n", "strbuild\n1\n1\n-5808609649712063748\n1\n1\n"},
    {"binarytrees", nullptr,
     "binarytrees\n12\n"
     "stretch tree of depth 13\t check: 16383\n"
     "4096\t trees of depth 4\t check: 126976\n"
     "1024\t trees of depth 6\t check: 130048\n"
     "256\t trees of depth 8\t check: 130816\n"
     "64\t trees of depth 10\t check: 131008\n"
     "16\t trees of depth 12\t check: 131056\n"
     "long lived tree of depth 12\t check: 8191\n"},
    {"binarytrees", "-\n",
     "binarytrees\n10\n"
     "stretch tree of depth 11\t check: 4095\n"
     "1024\t trees of depth 4\t check: 31744\n"
     "256\t trees of depth 6\t check: 32512\n"
     "64\t trees of depth 8\t check: 32704\n"
     "16\t trees of depth 10\t check: 32752\n"
     "long lived tree of depth 10\t check: 2047\n"},
    {"binarytrees", "25\n", "", "depth out of range"},
};

class AppsTest : public testing::TestWithParam<AppCase> {};

TEST_P(AppsTest, PrintsItsAnswer) {
  const AppCase& c = GetParam();
  RunOptions options;
  options.module = app_dir(c.app);
  options.input = c.input ? std::string(c.input) : input_file(c.app);
  const RunResult result = run_host(options);

  EXPECT_EQ(result.out, std::string(kPrompt) + c.out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.signal, 0);
  if (c.crash) {
    EXPECT_EQ(result.err, std::string("Application crashed with message\n\n    ") + c.crash +
                              "\n\nShutting down\n");
  } else {
    EXPECT_TRUE(std::regex_match(result.err, std::regex("runtime: -?[0-9]+\\.[0-9]{3}ms\n")))
        << result.err;
  }
}

// The sample and its input as the name: fib_input_x, nqueens_sample_input,
// nqueens_no_input (an empty file), strbuild_empty_line.
std::string case_name(const testing::TestParamInfo<AppCase>& info) {
  const AppCase& c = info.param;
  if (c.input == nullptr) return std::string(c.app) + "_sample_input";
  std::string input = c.input;
  if (input.empty()) return std::string(c.app) + "_no_input";
  if (input == "\n") return std::string(c.app) + "_empty_line";
  std::string name = std::string(c.app) + "_input_";
  for (char ch : input) {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      name += ch;
    } else if (ch == '-') {
      name += "minus";
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Samples, AppsTest, testing::ValuesIn(kCases), case_name);

// `make run` starts the host with no library path: the module beside it is fib.
TEST(DefaultApp, IsFibBesideTheHost) {
  RunOptions options;
  options.module = IXO_BUILD_DIR;
  options.input = input_file("fib");
  const RunResult result = run_host(options);
  EXPECT_EQ(result.out, std::string(kPrompt) + "fib\n30\n832040\n");
  EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
}  // namespace ixo::test
