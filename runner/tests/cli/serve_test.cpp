// `ixo-bench serve` as a user meets it: the real build/ixo-bench serving a
// database the test filled with made-up runs (fill_results), fetched over
// HTTP on a free loopback port. Every page and its JSON, the 404s that say
// what exists, the 400s, the compare judged as the gate judges, new runs
// shown on reload, nothing written, SQLite and PostgreSQL under a
// read-only role, and a clean stop on SIGINT and SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "runner/tests/support/awkward_names.hpp"
#include "runner/tests/support/postgres_server.hpp"
#include "runner/tests/support/run_bench.hpp"
#include "runner/tests/support/served.hpp"
#include "runner/tests/support/stepped_store.hpp"

namespace ixo::bench::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kScript = "<script>alert(1)</script>";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

BenchRun fill(const std::string& db, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {db};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_bench_at(IXO_FILL_RESULTS_PATH, args);
}

std::string sha256_of(const fs::path& path) {
  const std::string bytes = read_all(path);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

struct PageCase {
  const char* target;
  int status;
  const char* content_type;  // its start
  std::vector<std::string> holds;
  std::vector<std::string> lacks = {};
};

// Every page and its JSON over the fixture: the status, the type, and
// what the page must and must not hold.
const PageCase kPages[] = {
    {"/",
     200,
     "text/html",
     {"<h2>m1</h2>", "<h2>m2</h2>", "gate FAILED", "data-verdict=\"slower\"",
      "/compare?a=base&amp;b=new&amp;machine=m1", "/session/1", "/benchmark/slow"}},
    {"/api/overview", 200, "application/json", {"\"kind\": \"overview\""}},
    // One label per machine: the one before it still linked, the rest said.
    {"/?labels=1",
     200,
     "text/html",
     {"<tr data-label=\"new\">", ">against base</a>", "The newest 1 of this machine's 2 labels",
      "href=\"/?labels=2\""},
     {"<tr data-label=\"base\">"}},
    {"/api", 200, "application/json", {"/api/compare"}},
    {"/compare?a=base&b=new",
     200,
     "text/html",
     {"more than one machine", "/compare?a=base&amp;b=new&amp;machine=m1",
      "/compare?a=base&amp;b=new&amp;machine=m2"},
     {"data-plot=\"forest\""}},
    {"/compare?a=base&b=new&machine=m1",
     200,
     "text/html",
     {"data-plot=\"forest\"", "<tr data-benchmark=\"slow\" data-verdict=\"slower\">",
      "&lt;script&gt;alert(1)&lt;/script&gt;",
      // The summary first: the gate, the counts, the worst change, the runs.
      "<span class=\"gate-failed\">gate FAILED</span>",
      "6 benchmarks on machine <b>m1</b>: 1 slower, 0 faster, 2 unchanged, 3 failed",
      "worst change: <b>slow</b> +50.0% [+49.7%, +50.3%] (95% interval): slower",
      "runs: A = base 60 runs; B = new 48 runs and 2 failed",
      // Each failure once, how it ended and where.
      "<b>gone</b>: missing from new",
      "<b>crashy</b> crashed: killed by SIGSEGV in warm-up under new (<a href=\"/session/3\">",
      "<b>differs</b>: outputs differ from base", "<a href=\"#failure-0\">runs failed</a>",
      // The medians and the change beside each ratio, the other metrics linked.
      "<td class=\"num\">20.0 ms</td><td class=\"num\">30.1 ms</td>",
      "/compare?a=base&amp;b=new&amp;machine=m1&amp;metric=sim-instructions"},
     {kScript, "crashy: not measured under both labels"}},
    // Counts that repeat exactly: "exact", not an interval of one point;
    // the benchmarks linked on the same metric.
    {"/compare?a=base&b=new&machine=m1&metric=sim-instructions",
     200,
     "text/html",
     {"1.00000× exact", "0.00% exact", "/benchmark/fib?machine=m1&amp;metric=sim-instructions",
      "<b aria-current=\"page\">sim-instructions</b>"},
     {"[1.00000, 1.00000]"}},
    {"/compare?a=base&b=new&machine=m2",
     200,
     "text/html",
     {"gate passed", "data-verdict=\"no significant difference\""}},
    {"/benchmark/slow?machine=m1",
     200,
     "text/html",
     {"data-plot=\"history\"", "data-label=\"new\" data-verdict=\"slower\"", "Noise band",
      "no module was measured in two sessions"},
     {"0 modules over 0 sessions"}},
    {"/benchmark/fib",
     200,
     "text/html",
     {"more than one machine", "/benchmark/fib?machine=m1", "/benchmark/fib?machine=m2"}},
    {"/benchmark/%3Cscript%3Ealert(1)%3C%2Fscript%3E",
     200,
     "text/html",
     {"<h1>&lt;script&gt;alert(1)&lt;/script&gt;</h1>"},
     {kScript}},
    {"/benchmark/slow?machine=m1&metric=instructions&limit=1",
     200,
     "text/html",
     {"median instructions", "page 0 of 2", "older"}},
    // A run's CPU time whole, as the kernel's split of a short run says little.
    {"/session/3",
     200,
     "text/html",
     {"Made-up CPU", "run --label new", "killed by SIGSEGV in warm-up",
      "<th scope=\"col\">CPU (user + sys)</th>", "/api/session/3",
      // Simulated runs said as such, with their counts.
      "<td>simulated</td>", "<td class=\"num\">5,000,000</td>", "53 runs: 50 native, 3 simulated"},
     {"<th>sys</th>", "0.00 µs"}},
    // What does not exist: 404, saying what does.
    {"/nope", 404, "text/html", {"the server answers these", "/compare?a=LABEL"}},
    {"/api/nope", 404, "application/json", {"\"status\": 404"}},
    // The overview is the root's page: its name is no second address of it.
    {"/overview", 404, "text/html", {"the server answers these"}},
    {"/benchmark/nope", 404, "text/html", {"the benchmarks are", "/benchmark/fib", "&lt;script"}},
    {"/compare?a=base&b=nope", 404, "text/html", {"no runs are labelled", "<li>new</li>"}},
    {"/compare?a=base&b=new&machine=m9",
     404,
     "text/html",
     {"the machines are", "/compare?a=base&amp;b=new&amp;machine=m2"}},
    {"/benchmark/slow?machine=m2", 404, "text/html", {"/benchmark/slow?machine=m1"}},
    {"/benchmark/slow?machine=m1&page=9", 404, "text/html", {"the pages are"}},
    {"/session/999", 404, "text/html", {"no session 999", "/session/4"}},
    {"/?baseline=nope", 404, "text/html", {"no runs are labelled"}},
    // Values that cannot mean anything: 400.
    {"/compare?a=base", 400, "text/html", {"(a label) is needed"}},
    {"/compare?a=base&b=new&metric=speed", 400, "text/html", {"is not a metric"}},
    {"/compare?a=base&a=new&b=new", 400, "text/html", {"given twice"}},
    {"/benchmark/fib?limit=0", 400, "text/html", {"limit=0"}},
    {"/benchmark/fib?limit=abc", 400, "text/html", {"whole number"}},
    {"/session/abc", 400, "text/html", {"a session is a number"}},
    {"/?x=1", 400, "text/html", {"unknown parameter"}},
    {"/?baseline=", 400, "text/html", {"baseline= is empty"}},
    {"/?labels=0", 400, "text/html", {"labels=0: must be a whole number from 1 to 500"}},
    {"/?labels=501", 400, "text/html", {"from 1 to 500"}},
    {"/api/session/abc", 400, "application/json", {"\"status\": 400"}},
    {"/api?x=1", 400, "application/json", {"takes no parameters"}},
};

class ServeSqliteTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = (dir_.path() / "results.db").string();
    const BenchRun filled = fill(db_);
    ASSERT_EQ(filled.status, 0) << filled.err;
  }
  TempDir dir_;
  std::string db_;
};

TEST_F(ServeSqliteTest, EveryPageAndItsJsonSayWhatTheyShouldAndTheMistakesWhatExists) {
  Served served(db_);
  ASSERT_NE(served.port(), 0);
  for (const PageCase& c : kPages) {
    const Fetched f = get(served, c.target);
    EXPECT_EQ(f.status, c.status) << c.target << "\n" << f.body;
    EXPECT_TRUE(f.type.starts_with(c.content_type)) << c.target << ": " << f.type;
    for (const std::string& text : c.holds) {
      EXPECT_NE(f.body.find(text), std::string::npos) << c.target << " lacks " << text << "\n"
                                                      << f.body;
    }
    for (const std::string& text : c.lacks) {
      EXPECT_EQ(f.body.find(text), std::string::npos) << c.target << " holds " << text;
    }
    if (f.type.starts_with("application/json")) {
      EXPECT_FALSE(json::parse(f.body, nullptr, false).is_discarded()) << c.target;
    }
  }
  // No path reaches a file, however it climbs; nothing but GET and HEAD.
  for (const char* target : {"/../../../../etc/passwd", "/benchmark/../../../etc/passwd",
                             "/%2e%2e/%2e%2e/etc/passwd", "/session/..%2f..%2fetc%2fpasswd"}) {
    const Fetched f = get(served, target);
    EXPECT_TRUE(f.status == 400 || f.status == 404) << target << ": " << f.status;
    EXPECT_EQ(f.body.find("root:"), std::string::npos) << target;
  }
  auto posted = served.client().Post("/", "x", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
  auto options = served.client().Options("/");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 405);
  auto head = served.client().Head("/");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
}

// A name holding any byte is linked percent-encoded, routed once decoded
// (a CR or LF in a path included), and shown escaped; the JSON gives back
// its bytes.
TEST(ServeNamesTest, NamesOfAnyBytesAreLinkedRoutedAndShownEscaped) {
  TempDir dir;
  const std::string db = (dir.path() / "results.db").string();
  ASSERT_EQ(fill_awkward_store(db), "");
  Served served(db);
  ASSERT_NE(served.port(), 0);
  const Fetched overview = get(served, "/");
  ASSERT_EQ(overview.status, 200) << overview.body;
  EXPECT_EQ(raw_byte_in(overview.body), "");
  for (const AwkwardName& name : awkward_names()) {
    const std::string& shown = name.terminal;
    EXPECT_NE(overview.body.find("href=\"/benchmark/" + name.url + "\""), std::string::npos)
        << shown << "\n"
        << overview.body;
    EXPECT_NE(overview.body.find("<h2>" + name.html + "</h2>"), std::string::npos) << shown;
    const std::string target = "/benchmark/" + name.url + "?machine=" + name.url;
    const Fetched page = get(served, target);
    EXPECT_EQ(page.status, 200) << target << "\n" << page.body;
    EXPECT_NE(page.body.find("<h1>" + name.html + "</h1>"), std::string::npos) << target;
    EXPECT_NE(page.body.find("data-label=\"" + name.html + "\""), std::string::npos) << target;
    EXPECT_EQ(raw_byte_in(page.body), "") << target;
    const json data = get_json(served, "/api" + target);
    EXPECT_EQ(data["name"], name.json) << target << "\n" << data.dump();
    EXPECT_EQ(data["machine"], name.json) << target;
    const Fetched compare = get(served, "/compare?a=" + name.url + "&b=" + name.url);
    EXPECT_EQ(compare.status, 200) << shown << "\n" << compare.body;
    EXPECT_EQ(raw_byte_in(compare.body), "") << shown;
  }
}

TEST_F(ServeSqliteTest, TheOverviewPutsEachMachinesRegressionsFirst) {
  Served served(db_);
  const json doc = get_json(served, "/api/overview");
  ASSERT_EQ(doc["machines"].size(), 2u);
  const json& m1 = doc["machines"][0];
  EXPECT_EQ(m1["machine"], "m1");
  EXPECT_EQ(m1["labels"][0]["label"], "new");  // newest first
  EXPECT_EQ(m1["gate"]["baseline"], "base");
  EXPECT_TRUE(m1["gate"]["failed"]);
  EXPECT_EQ(m1["gate"]["benchmarks"][0]["name"], "slow");
  EXPECT_EQ(m1["gate"]["benchmarks"][0]["verdict"], "slower");
  EXPECT_NEAR(m1["gate"]["benchmarks"][0]["ratio"]["estimate"].get<double>(), 1.5, 0.01);
  EXPECT_EQ(m1["href"], "/compare?a=base&b=new&machine=m1");
  EXPECT_FALSE(doc["machines"][1]["gate"]["failed"]);
  EXPECT_EQ(doc["benchmarks"].size(), 6u);
  // Another baseline, named: m2 never measured it and says so.
  const json against = get_json(served, "/api/overview?baseline=base");
  EXPECT_EQ(against["machines"][0]["gate"]["baseline"], "base");
  // The newest label alone is shown, still judged against the one before.
  const json one = get_json(served, "/api/overview?labels=1");
  ASSERT_EQ(one["machines"][0]["labels"].size(), 1u);
  EXPECT_EQ(one["machines"][0]["labels"][0]["label"], "new");
  EXPECT_EQ(one["machines"][0]["label_count"], 2);
  EXPECT_EQ(one["machines"][0]["gate"]["baseline"], "base");
}

// The compare page's figures are the gate's: the same ratios, intervals,
// failures and lists as `history --baseline A --against B` on that machine.
TEST_F(ServeSqliteTest, TheCompareJudgesExactlyAsTheHistorysGate) {
  Served served(db_, {"--fail-above", "5"});
  for (const char* machine : {"m1", "m2"}) {
    const BenchRun history =
        run_bench({"history", "--db", db_, "--json", "--machine", machine, "--baseline", "base",
                   "--against", "new", "--fail-above", "5"});
    ASSERT_TRUE(history.status == 0 || history.status == 1) << history.err;
    const json gate = json::parse(history.out)["gate"];
    const json page =
        get_json(served, std::string("/api/compare?a=base&b=new&machine=") + machine)["gate"];
    EXPECT_EQ(page["failed"], history.status == 1) << machine;
    EXPECT_EQ(page["failed"], gate["failed"]) << machine;
    for (const char* list : {"failed_runs", "too_few_runs", "not_in_both", "across_machines"}) {
      EXPECT_EQ(page[list], gate[list]) << machine << " " << list;
    }
    ASSERT_EQ(page["benchmarks"].size(), gate["benchmarks"].size()) << machine;
    for (const json& row : gate["benchmarks"]) {
      const auto found = std::find_if(page["benchmarks"].begin(), page["benchmarks"].end(),
                                      [&](const json& r) { return r["name"] == row["name"]; });
      ASSERT_NE(found, page["benchmarks"].end()) << row["name"];
      EXPECT_EQ((*found)["ratio"], row["ratio"]) << row["name"];
      EXPECT_EQ((*found)["fails"], row["fails"]) << row["name"];
    }
  }
}

TEST_F(ServeSqliteTest, ShowsNewRunsOnReloadWritesNothingAndStopsCleanly) {
  const std::string before = sha256_of(db_);
  Served served(db_);
  for (const PageCase& c : kPages) get(served, c.target);
  EXPECT_EQ(sha256_of(db_), before) << "the server wrote to the database";
  EXPECT_EQ(get(served, "/").body.find("newer"), std::string::npos);

  const BenchRun added = fill(db_, {"--label", "newer"});
  ASSERT_EQ(added.status, 0) << added.err;
  const json doc = get_json(served, "/api/overview");
  EXPECT_EQ(doc["machines"][0]["labels"][0]["label"], "newer");
  EXPECT_EQ(doc["machines"][0]["gate"]["baseline"], "new");

  const BenchRun stopped = served.stop(SIGTERM);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_NE(stopped.err.find("SIGTERM: stopping"), std::string::npos) << stopped.err;
  // One access line per request, in the Common Log Format.
  const std::regex access(
      R"(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \+0000\] "GET /api/overview HTTP/1\.1" 200 \d+)");
  EXPECT_TRUE(std::regex_search(stopped.err, access)) << stopped.err;
  EXPECT_NE(stopped.err.find("\"GET /nope HTTP/1.1\" 404 "), std::string::npos);
}

// One keep-alive connection of the test's own, on a raw socket, so that
// nothing reconnects behind the test's back: a request on a connection the
// server closed fails rather than being sent again on a new one.
class KeptConnection {
 public:
  explicit KeptConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const timeval wait{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~KeptConnection() {
    if (fd_ >= 0) close(fd_);
  }
  // The status of the answer to GET target, or 0 when the connection was
  // closed (or nothing came within 30 s).
  int get(const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (fd_ < 0 || send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return 0;
    std::string got;
    std::size_t header_end = std::string::npos;
    std::size_t length = 0;
    char buffer[4096];
    while (header_end == std::string::npos || got.size() < header_end + 4 + length) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return 0;
      got.append(buffer, static_cast<std::size_t>(n));
      if (header_end == std::string::npos && (header_end = got.find("\r\n\r\n")) != got.npos) {
        std::smatch found;
        const std::string head = got.substr(0, header_end);
        if (std::regex_search(head, found, std::regex("Content-Length: (\\d+)"))) {
          length = std::stoul(found[1]);
        }
      }
    }
    return got.starts_with("HTTP/1.1 ") ? std::stoi(got.substr(9, 3)) : 0;
  }

 private:
  int fd_ = -1;
};

// More clients than workers, each keeping its connection open between
// pages as browsers do: a client is answered while the others' idle
// connections stay open, rather than once the server has closed one.
TEST_F(ServeSqliteTest, AnswersMoreKeptConnectionsThanItHasWorkers) {
  Served served(db_, {"--threads", "2"});
  ASSERT_NE(served.port(), 0);
  std::vector<std::unique_ptr<KeptConnection>> clients;
  for (std::size_t i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<KeptConnection>(served.port()));
    ASSERT_EQ(clients.back()->get("/api"), 200) << "client " << i;
    // Each earlier connection is still the same open one (asked again at
    // once, long before its keep-alive ends).
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_EQ(clients[j]->get("/api"), 200) << "client " << j << " after client " << i;
    }
  }
}

// The alerts of a store whose steps are known: the page grouped newest
// first and built to the house rules, filtered by machine and metric, each
// alert linked to its compare and benchmark; the API's objects those of
// `history --alerts --json`; the overview's count of open ones.
TEST(ServeAlertsTest, TheAlertsPageAndApiListEveryStepLinkedAndFiltered) {
  TempDir dir;
  const std::string db = (dir.path() / "results.db").string();
  ASSERT_EQ(fill_stepped_store(db), "");
  Served served(db);
  ASSERT_NE(served.port(), 0);
  const std::string fib_compare =
      "/compare?a=L11&amp;b=L12&amp;machine=m1&amp;metric=sim-instructions";
  const PageCase cases[] = {
      {"/alerts",
       200,
       "text/html",
       {"<meta name=\"viewport\"", "<div class=\"scroll\">", "<caption>First bad label L12",
        "<thead><tr><th scope=\"col\">benchmark</th>", "data-first-bad=\"L8\"", fib_compare,
        "/benchmark/fib?machine=m1&amp;metric=sim-instructions", ">regression</td>", ">new</td>",
        "esc\\x1b]0;t\\x07", "2 alerts, 2 not recovered"},
       {"\x1b"}},
      {"/alerts?metric=sim-instructions",
       200,
       "text/html",
       {fib_compare},
       {"data-first-bad=\"L8\""}},
      {"/alerts?machine=m1&metric=runtime",
       200,
       "text/html",
       {"data-first-bad=\"L8\"", "/compare?a=L7&amp;b=L8&amp;machine=m1\""},
       {"data-first-bad=\"L12\""}},
      {"/alerts?metric=peak-rss", 200, "text/html", {"No alerts."}},
      {"/alerts?machine=m9", 404, "text/html", {"the machines are", "/alerts?machine=m1"}},
      {"/alerts?metric=speed", 400, "text/html", {"is not a metric"}},
      {"/alerts?since=L1", 400, "text/html", {"unknown parameter"}},
      {"/api/alerts?machine=m9", 404, "application/json", {"\"status\": 404"}},
      {"/", 200, "text/html", {"<a href=\"/alerts\">2 open alerts</a>"}},
      {"/api", 200, "application/json", {"/api/alerts"}},
  };
  for (const PageCase& c : cases) {
    const Fetched f = get(served, c.target);
    EXPECT_EQ(f.status, c.status) << c.target << "\n" << f.body;
    EXPECT_TRUE(f.type.starts_with(c.content_type)) << c.target << ": " << f.type;
    for (const std::string& text : c.holds) {
      EXPECT_NE(f.body.find(text), std::string::npos) << c.target << " lacks " << text << "\n"
                                                      << f.body;
    }
    for (const std::string& text : c.lacks) {
      EXPECT_EQ(f.body.find(text), std::string::npos) << c.target << " holds " << text;
    }
  }
  // Newest first bad label first.
  const std::string page = get(served, "/alerts").body;
  EXPECT_LT(page.find("data-first-bad=\"L12\""), page.find("data-first-bad=\"L8\""));
  EXPECT_EQ(get_json(served, "/api/overview")["open_alerts"], 2);

  for (const char* metric : {"sim-instructions", "runtime"}) {
    const BenchRun cli =
        run_bench({"history", "--db", db, "--alerts", "--metric", metric, "--json"});
    ASSERT_EQ(cli.status, 0) << cli.err;
    const json expected = json::parse(cli.out)["alerts"];
    const json api = get_json(served, std::string("/api/alerts?metric=") + metric);
    EXPECT_EQ(api["kind"], "alerts");
    ASSERT_EQ(api["alerts"].size(), expected.size()) << metric;
    ASSERT_EQ(expected.size(), 1u) << metric;
    for (const auto& [key, value] : expected[0].items()) {
      EXPECT_EQ(api["alerts"][0][key], value) << metric << " " << key;
    }
    const std::string compare = api["alerts"][0]["compare_href"];
    EXPECT_EQ(get(served, compare).status, 200) << compare;
    const std::string benchmark = api["alerts"][0]["benchmark_href"];
    EXPECT_EQ(get(served, benchmark).status, 200) << benchmark;
  }
}

// A connection from a loopback address of the test's choosing (all of
// 127.0.0.0/8 reaches the server), so that clients differ by address as
// they would across a network; -1 when it could not connect.
int connect_from(const char* source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Which of the sockets the server has answered or closed, waiting until
// `expected` are or `wait` has passed (then fewer).
std::vector<bool> ended_by_server(const std::vector<int>& fds, std::size_t expected,
                                  std::chrono::seconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::vector<bool> ended(fds.size(), false);
  for (;;) {
    std::vector<pollfd> polled;
    for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
    poll(polled.data(), polled.size(), 100);
    std::size_t count = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      ended[i] = polled[i].revents != 0;
      count += ended[i];
    }
    if (count >= expected || std::chrono::steady_clock::now() >= until) return ended;
  }
}

std::string received(int fd) {
  char buffer[512];
  const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

// Clients that send a request one header line at a time, a line every
// 300 ms, never finishing it: each is never idle for long, which a timeout
// counted from the last byte would never end.
class Tricklers {
 public:
  explicit Tricklers(std::vector<int> fds) : fds_(std::move(fds)) {
    thread_ = std::thread([this] {
      for (int line = 0; !done_; ++line) {
        const std::string text = line == 0 ? "GET /api HTTP/1.1\r\n" : "X-Slow: 1\r\n";
        for (const int fd : fds_) send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int i = 0; i < 3 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~Tricklers() {
    done_ = true;
    thread_.join();
    for (const int fd : fds_) close(fd);
  }
  const std::vector<int>& fds() const { return fds_; }

 private:
  std::vector<int> fds_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// The signal, then SIGKILL should the server still run 30 s on: a server
// that a stop cannot end fails the test rather than hanging it.
BenchRun stop_or_kill(Served& served, int signal_number) {
  std::atomic<bool> ended = false;
  std::thread killer([&] {
    for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ended) kill(served.pid(), SIGKILL);
  });
  BenchRun stopped = served.stop(signal_number);
  ended = true;
  killer.join();
  return stopped;
}

// A hundred slow clients, from one address or from a hundred: another
// client is answered while every slow one is still held (so it never
// waited behind them), one address holds no more than its share of
// connections, and SIGTERM alone ends the server, long before the slow
// clients' deadline would have freed it. The order of events is asserted,
// not their times, so a loaded machine gives the same answer;
// bench/RESULTS.md has the times.
TEST_F(ServeSqliteTest, TricklingClientsLeaveOthersAnsweredAndCannotHoldAStop) {
  const struct {
    const char* name;
    int addresses;
    std::size_t refused;  // of the 100: beyond one address's 32
  } kCases[] = {{"one address", 1, 68}, {"a hundred addresses", 100, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A deadline far beyond the test's steps, so that no slow client is
    // dropped by it however loaded the machine.
    Served served(db_, {"--request-timeout", "120"});
    ASSERT_NE(served.port(), 0);
    std::vector<int> fds;
    for (int i = 0; i < 100; ++i) {
      const std::string source = "127.0.0." + std::to_string(10 + i % c.addresses);
      fds.push_back(connect_from(source.c_str(), served.port()));
      ASSERT_GE(fds.back(), 0) << source;
    }
    // Those over their address's share are told so and closed before
    // anything is sent; the others wait for their request.
    const std::vector<bool> ended = ended_by_server(fds, c.refused, std::chrono::seconds(30));
    std::vector<int> admitted;
    std::size_t refused = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!ended[i]) {
        admitted.push_back(fds[i]);
        continue;
      }
      ++refused;
      // The whole answer, as long as it says it is.
      const std::string answer = received(fds[i]);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << i << ": " << answer;
      const std::size_t body = answer.find("\r\n\r\n");
      std::smatch length;
      ASSERT_TRUE(body != answer.npos &&
                  std::regex_search(answer, length, std::regex("Content-Length: (\\d+)")))
          << answer;
      EXPECT_EQ(std::stoul(length[1]), answer.size() - body - 4) << answer;
      EXPECT_TRUE(answer.ends_with("too many connections from this client address\n")) << answer;
      close(fds[i]);
    }
    EXPECT_EQ(refused, c.refused);
    Tricklers tricklers(admitted);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const Fetched answered = get(served, "/api");
    EXPECT_EQ(answered.status, 200) << answered.body;
    EXPECT_TRUE(ended_by_server(tricklers.fds(), 1, std::chrono::seconds(0)) ==
                std::vector<bool>(tricklers.fds().size(), false))
        << "a slow client was dropped before its deadline";

    // Exit 0: SIGTERM ended it, not the kill that follows 30 s later.
    const BenchRun stopped = stop_or_kill(served, SIGTERM);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
  }
}

// The deadline counts from a request's first byte: a client sending a
// line every 300 ms is closed once the whole request is late, though it
// was never quiet for long.
TEST_F(ServeSqliteTest, ARequestMustArriveWholeWithinItsDeadline) {
  Served served(db_, {"--request-timeout", "2"});
  ASSERT_NE(served.port(), 0);
  const int fd = connect_from("127.0.0.1", served.port());
  ASSERT_GE(fd, 0);
  Tricklers trickler({fd});
  const std::vector<bool> ended = ended_by_server({fd}, 1, std::chrono::seconds(15));
  EXPECT_TRUE(ended[0]) << "still connected 15 s into a request of a 2 s deadline";
  EXPECT_EQ(get(served, "/api").status, 200);
}

std::size_t open_files_on(int pid, const fs::path& file) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    count += !error && target == fs::canonical(file);
  }
  return count;
}

// SIGHUP closes every connection to the database, the next request opens
// it again, and the server goes on (it used to end without a word).
TEST_F(ServeSqliteTest, SighupReopensTheDatabase) {
  Served served(db_);
  ASSERT_NE(served.port(), 0);
  ASSERT_EQ(get(served, "/api/overview").status, 200);
  EXPECT_GE(open_files_on(served.pid(), db_), 1u);
  kill(served.pid(), SIGHUP);
  for (int i = 0; i < 250 && served.err().find("SIGHUP") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(served.err().find("SIGHUP: reopened the database"), std::string::npos)
      << served.err();
  EXPECT_EQ(open_files_on(served.pid(), db_), 0u);
  const json doc = get_json(served, "/api/overview");
  EXPECT_EQ(doc["machines"][0]["labels"][0]["label"], "new");
  EXPECT_GE(open_files_on(served.pid(), db_), 1u);
  const BenchRun stopped = stop_or_kill(served, SIGTERM);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
}

// A file renamed over the database is read on the next request, by every
// worker, and a deleted one is no longer served: the server tells files
// by device and inode, not by name.
TEST_F(ServeSqliteTest, ADatabaseReplacedOrDeletedUnderTheServerIsNoticed) {
  const std::string other = (dir_.path() / "other.db").string();
  ASSERT_EQ(fill(other).status, 0);
  ASSERT_EQ(fill(other, {"--label", "swapped"}).status, 0);
  Served served(db_, {"--threads", "4"});
  ASSERT_NE(served.port(), 0);
  // Every worker holds a connection to the first file.
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) clients.emplace_back([&] { get(served, "/api/overview"); });
  for (auto& t : clients) t.join();
  ASSERT_EQ(get_json(served, "/api/overview")["machines"][0]["labels"][0]["label"], "new");

  fs::rename(other, db_);
  for (int i = 0; i < 8; ++i) {
    const json doc = get_json(served, "/api/overview");
    EXPECT_EQ(doc["machines"][0]["labels"][0]["label"], "swapped") << "request " << i;
  }
  fs::remove(db_);
  const Fetched gone = get(served, "/api/overview");
  EXPECT_EQ(gone.status, 503) << gone.body;
  EXPECT_NE(gone.body.find("results.db"), std::string::npos) << gone.body;
}

TEST(ServeStartTest, RefusesWhatItCannotServeBeforeListening) {
  TempDir dir;
  const std::string old_schema = (dir.path() / "old.db").string();
  fs::copy_file(fs::path(IXO_SOURCE_DIR) / "runner/tests/results/data/version1.db", old_schema);
  const std::string good = (dir.path() / "good.db").string();
  ASSERT_EQ(fill(good).status, 0);
  // A port another socket listens on.
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof loopback;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&loopback), length), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&loopback), &length), 0);
  const std::string in_use = "127.0.0.1:" + std::to_string(ntohs(loopback.sin_port));
  const struct {
    std::vector<std::string> args;
    const char* message;
  } kCases[] = {
      {{"serve", "--db", (dir.path() / "none.db").string()}, "no such file"},
      {{"serve", "--db", good, "--listen", in_use}, "cannot listen there (in use"},
      {{"serve", "--db", old_schema}, "older schema"},
      {{"serve", "--db", good, "--listen", "127.0.0.1"}, "ADDRESS:PORT"},
      {{"serve", "--db", good, "--listen", "127.0.0.1:99999"}, "from 0 to 65535"},
      {{"serve", "--db", good, "--threads", "0"}, "--threads"},
  };
  for (const auto& c : kCases) {
    const BenchRun run = run_bench(c.args);
    EXPECT_EQ(run.status, 2) << c.args.back() << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  close(taken);
  EXPECT_FALSE(fs::exists(dir.path() / "none.db"));
  // An old file is left as it was: a reader never upgrades it.
  EXPECT_EQ(sha256_of(old_schema),
            sha256_of(fs::path(IXO_SOURCE_DIR) / "runner/tests/results/data/version1.db"));
}

// The team's server: a role that may only read, every transaction
// read-only, the same judgement as SQLite's.
TEST(ServePostgresTest, ServesUnderARoleThatMayOnlyReadAsSqliteDoes) {
  auto started = PostgresServer::start();
  if (!started) GTEST_SKIP() << "no PostgreSQL server here: " << started.error();
  const PostgresServer& server = **started;
  ASSERT_TRUE(server.sql("CREATE DATABASE results"));
  const std::string owner = server.url("results");
  ASSERT_EQ(fill(owner).status, 0);
  ASSERT_TRUE(PostgresServer::Connection{owner}.sql(
      "CREATE ROLE reader LOGIN PASSWORD 'pw-r3ader'; GRANT CONNECT ON DATABASE results TO reader; "
      "GRANT USAGE ON SCHEMA public TO reader; "
      "GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader"));
  const std::string reader = "postgresql://reader:pw-r3ader" + owner.substr(owner.find('@'));

  TempDir dir;
  const std::string sqlite = (dir.path() / "results.db").string();
  ASSERT_EQ(fill(sqlite).status, 0);
  Served from_postgres(reader);
  ASSERT_NE(from_postgres.port(), 0);
  Served from_sqlite(sqlite);
  for (const char* target : {"/api/compare?a=base&b=new&machine=m1",
                             "/api/benchmark/slow?machine=m1", "/api/session/3"}) {
    EXPECT_EQ(get_json(from_postgres, target), get_json(from_sqlite, target)) << target;
  }
  for (const PageCase& c : kPages) {
    EXPECT_EQ(get(from_postgres, c.target).status, c.status) << c.target;
  }
  const std::string listed = *server.sql(
      "SELECT count(*) FROM pg_stat_activity WHERE "
      "usename = 'reader'");
  const BenchRun stopped = from_postgres.stop(SIGINT);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_NE(stopped.err.find("SIGINT: stopping"), std::string::npos) << stopped.err;
  EXPECT_EQ(stopped.err.find("pw-r3ader"), std::string::npos) << "password shown: " << stopped.err;
  EXPECT_NE(listed, "0");
}

}  // namespace
}  // namespace ixo::bench::test
