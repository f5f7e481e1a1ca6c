// A `serve` of the test's own on a free port, stopped by a signal, and
// what a request to it answers.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {

inline std::string read_served_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A server of the test's own on a free port, stopped by a signal.
class Served {
 public:
  Served(const std::string& db, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"serve", "--db", db, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = start_bench(args, dir_.path());
    // The one line that says where it listens comes before any request.
    const std::regex where(R"(http://127\.0\.0\.1:(\d+)/)");
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::smatch found;
      const std::string err = read_served_file(dir_.path() / "err");
      if (std::regex_search(err, found, where)) port_ = std::stoi(found[1]);
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Served() {
    if (process_.pid > 0 && !stopped_) stop(SIGKILL);
  }
  int port() const { return port_; }
  int pid() const { return process_.pid; }
  // Its standard error so far.
  std::string err() const { return read_served_file(dir_.path() / "err"); }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(30));
    return c;
  }
  BenchRun stop(int signal_number = SIGTERM) {
    stopped_ = true;
    kill(process_.pid, signal_number);
    return finish_bench(process_);
  }

 private:
  TempDir dir_;
  BenchProcess process_;
  int port_ = 0;
  bool stopped_ = false;
};

struct Fetched {
  int status = 0;
  std::string type;
  std::string body;
};

inline Fetched get(const Served& served, const std::string& target) {
  auto result = served.client().Get(target);
  if (!result) return {0, "", "no answer: " + httplib::to_string(result.error())};
  return {result->status, result->get_header_value("Content-Type"), result->body};
}

inline nlohmann::json get_json(const Served& served, const std::string& target) {
  const Fetched f = get(served, target);
  EXPECT_EQ(f.status, 200) << target << "\n" << f.body;
  return nlohmann::json::parse(f.body, nullptr, false);
}

}  // namespace ixo::bench::test
