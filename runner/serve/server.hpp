// `ixo-bench serve`: the web server over the results database, on
// cpp-httplib (Debian's libcpp-httplib-dev: one well-kept library with a
// thread pool, timeouts and a logger, and nothing to run beside it).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "runner/serve/views.hpp"

namespace ixo::serve {

// Loopback by default: the server has no authentication, so reaching it
// from another machine is a choice the user makes (--listen 0.0.0.0:8080,
// or a reverse proxy that adds what a team needs).
inline constexpr const char* kDefaultListen = "127.0.0.1:8080";
// Each worker holds one connection to the database, and a team's
// PostgreSQL server is shared with every runner writing to it (100
// connections by default), so the pool is small: eight workers keep a
// multi-core machine busy rendering (pages are CPU-bound once the rows are
// read) while 20 clients queue for microseconds on cached pages.
inline constexpr std::size_t kDefaultThreads = 8;
// The threads that hold the clients' connections, beyond the workers: an
// idle keep-alive connection holds its thread until it closes, so with no
// more threads than workers the ninth client would wait for another's
// connection to end (seconds) rather than for a worker (a page's time).
// Each waits for a worker's database connection before it reads. More
// than a hundred, so that as many slow clients from as many addresses
// leave threads for the others until their requests' deadline.
inline constexpr std::size_t kConnectionThreads = 128;
// One client address holds at most this many connections by default (a
// browser opens six); the next are refused with a 503, so one slow or
// hostile client cannot take every connection thread. Behind a reverse
// proxy every client has the proxy's address: --connections-per-address
// raises it (0: no limit).
inline constexpr std::size_t kConnectionsPerAddress = 32;

struct ServeOptions {
  std::filesystem::path db;
  std::string listen = kDefaultListen;
  std::size_t threads = kDefaultThreads;
  // A request must arrive whole within this of its first byte, and its
  // answer be taken within this of its first, or the connection is closed.
  std::chrono::seconds request_timeout{10};
  // A statement running longer is stopped and the page is a 503.
  std::chrono::milliseconds database_timeout{10'000};
  std::size_t cache_entries = 256;
  std::size_t connections_per_address = kConnectionsPerAddress;
  Judging judging;
};

struct ListenAddress {
  std::string host;
  int port = 0;
};
// "127.0.0.1:8080", "[::1]:8080", "localhost:0" (0: any free port).
std::expected<ListenAddress, std::string> parse_listen(const std::string& text);

// Serves until SIGINT or SIGTERM, then finishes the requests in flight
// (within a grace of two seconds, whatever the clients do) and returns 0;
// SIGHUP reopens the database; 2 when the database cannot be opened or the address bound. One
// line on standard error says where it listens; then one access line per
// request, in the Common Log Format.
int serve(const ServeOptions& options);

}  // namespace ixo::serve
