// The HTTP layer only: sockets, threads, timeouts, signals and the access
// log. What a URL answers is the Site's.
#include "runner/serve/server.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <thread>

#include "runner/results/database.hpp"
#include "runner/serve/connections.hpp"
#include "runner/serve/pool.hpp"
#include "runner/serve/site.hpp"

namespace ixo::serve {
namespace {

// [21/Dec/2026:06:50:08 +0000], the Common Log Format's time.
std::string log_time() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[40];
  std::strftime(text, sizeof text, "[%d/%b/%Y:%H:%M:%S +0000]", &parts);
  return text;
}

// A request line as the log shows it: quotes and control bytes escaped, so
// a crafted URL cannot forge a second line.
std::string log_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

void log_access(const httplib::Request& request, const httplib::Response& response) {
  const std::string line =
      fmt::format("{} - - {} \"{} {} {}\" {} {}\n", request.remote_addr, log_time(),
                  log_escaped(request.method), log_escaped(request.target),
                  log_escaped(request.version), response.status, response.body.size());
  std::fputs(line.c_str(), stderr);
}

// Every path, whatever bytes its decoded name holds: the regex's '.' would
// stop at a CR or LF, which a folder's name may hold (sent as %0D, %0A).
constexpr const char* kEveryPath = R"(/[\s\S]*)";

Request request_of(const httplib::Request& request) {
  Request r;
  r.path = request.path;
  for (const auto& [name, value] : request.params) r.query.emplace_back(name, value);
  return r;
}

// Signals go to the one thread that waits for them, never to a worker in
// the middle of a request: blocked before any thread starts. SIGHUP
// reopens the database rather than ending the server.
sigset_t block_server_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// glibc gives each thread that allocates an arena of its own and keeps
// what is freed there for that thread: with a hundred connection threads
// building pages of megabytes, 20 clients took the server to 1.9 GB
// without the cache, against 111 to 140 MB with two arenas. Set before
// any thread starts.
constexpr int kMallocArenas = 2;

// The database is checked before listening, so a wrong --db is an error at
// start, not a page of 503s.
bool database_opens(StorePool& pool) {
  const auto first = pool.acquire();
  if (!first) {
    std::fprintf(stderr, "ixo-bench: %s\n", first.error().message.c_str());
    return false;
  }
  return true;
}

ConnectionLimits connection_limits(const ServeOptions& options) {
  ConnectionLimits limits;
  limits.request = options.request_timeout;
  limits.answer = options.request_timeout;
  // An idle kept-alive connection ends after a second: that covers the
  // requests of one page's load, and a new connection on a loopback or a
  // team's network costs far less than a page.
  limits.idle = std::chrono::seconds(1);
  limits.requests_per_connection = 100;
  limits.threads = std::max(options.threads, kConnectionThreads);
  limits.per_address = options.connections_per_address;
  return limits;
}

void set_server_options(httplib::Server& server) {
  // A page is written as its headers and then its body: without this the
  // body's last segment waits for the client's delayed acknowledgement of
  // the first (40 ms on Linux).
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(64 * 1024);  // no page takes a body
  server.set_logger(log_access);
}

// Reading is the Site's; every method that would write is refused.
void add_routes(httplib::Server& server, Site& site) {
  auto respond = [&site](const httplib::Request& request, httplib::Response& response) {
    Response answer;
    try {
      answer = site.handle(request_of(request));
    } catch (const std::exception& error) {
      answer = {500, "text/plain; charset=utf-8", std::string("internal error: ") + error.what()};
    }
    response.status = answer.status;
    response.set_header("Cache-Control", "no-cache");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    response.set_content(answer.body, answer.content_type.c_str());
  };
  server.Get(kEveryPath, respond);
  auto not_allowed = [](const httplib::Request&, httplib::Response& response) {
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
    response.set_content("only GET and HEAD are answered: the server never writes\n",
                         "text/plain; charset=utf-8");
  };
  server.Post(kEveryPath, not_allowed);
  server.Put(kEveryPath, not_allowed);
  server.Delete(kEveryPath, not_allowed);
  server.Patch(kEveryPath, not_allowed);
  server.Options(kEveryPath, not_allowed);
}

// The port bound (the one the system chose, for port 0), or -1.
int bind_port(httplib::Server& server, const ListenAddress& address) {
  if (address.port == 0) return server.bind_to_any_port(address.host);
  return server.bind_to_port(address.host, address.port) ? address.port : -1;
}

// The one line that says where the server listens, and a warning where
// another machine could reach it.
void announce(const ServeOptions& options, const ListenAddress& address, int port) {
  const bool loopback =
      address.host == "127.0.0.1" || address.host == "::1" || address.host == "localhost";
  const std::string shown_host =
      address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  std::fprintf(stderr, "ixo-bench serve: %s read-only on http://%s:%d/ (%zu threads)%s\n",
               results::database_name(options.db).c_str(), shown_host.c_str(), port,
               options.threads,
               loopback ? ""
                        : "; it has no authentication: anyone who reaches this address "
                          "reads every result");
  std::fflush(stderr);
}

// Serves until SIGINT or SIGTERM, which one thread waits for (in ticks, so
// it also ends when the server stops by itself), reopening the database on
// SIGHUP; false when listening failed.
bool listen_until_stopped(ConnectionServer& server, StorePool& pool, const sigset_t& signals) {
  std::atomic<bool> done = false;
  std::thread waiter([&] {
    const timespec tick{0, 200'000'000};
    while (!done) {
      const int signal_number = sigtimedwait(&signals, nullptr, &tick);
      if (signal_number == SIGHUP) {
        pool.reopen();
        std::fputs("ixo-bench serve: SIGHUP: reopened the database\n", stderr);
      } else if (signal_number == SIGINT || signal_number == SIGTERM) {
        std::fprintf(stderr, "ixo-bench serve: %s: stopping\n",
                     signal_number == SIGINT ? "SIGINT" : "SIGTERM");
        server.stop_serving();
        return;
      }
    }
  });
  const bool served = server.listen_after_bind();
  done = true;
  waiter.join();
  server.finish();
  return served;
}

}  // namespace

std::expected<ListenAddress, std::string> parse_listen(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    return std::unexpected(
        fmt::format("--listen {}: give ADDRESS:PORT, such as {}", text, kDefaultListen));
  }
  std::string host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const std::string port_text = text.substr(colon + 1);
  int port = -1;
  const auto [end, error] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc{} || end != port_text.data() + port_text.size() || port < 0 ||
      port > 65535 || host.empty()) {
    return std::unexpected(
        fmt::format("--listen {}: the port must be a number from 0 to 65535", text));
  }
  return ListenAddress{host, port};
}

int serve(const ServeOptions& options) {
  const auto address = parse_listen(options.listen);
  if (!address) {
    std::fprintf(stderr, "ixo-bench: %s\n", address.error().c_str());
    return 2;
  }
  mallopt(M_ARENA_MAX, kMallocArenas);
  const sigset_t signals = block_server_signals();
  // A client that goes away mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);

  // Before the first connection opens, or it is too late (harmless: the
  // workers then share SQLite's one allocation lock, only slower).
  results::sqlite_for_concurrent_readers();
  StorePool pool(options.db, options.threads, options.database_timeout);
  if (!database_opens(pool)) return 2;
  Site site(pool, options.judging, options.cache_entries);

  ConnectionServer server(connection_limits(options));
  set_server_options(server);
  add_routes(server, site);
  const int port = bind_port(server, *address);
  if (port < 0) {
    std::fprintf(stderr,
                 "ixo-bench: --listen %s: cannot listen there (in use, or not this "
                 "machine's address)\n",
                 options.listen.c_str());
    return 2;
  }
  server.widen_backlog();
  announce(options, *address, port);
  return listen_until_stopped(server, pool, signals) ? 0 : 1;
}

}  // namespace ixo::serve
