// Each connection on a thread of its own, read and written through a
// stream that waits in short polls against its deadlines and the stop.
#include "runner/serve/connections.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace ixo::serve {
namespace {

using Clock = std::chrono::steady_clock;

// The accepting thread hands each socket over at once (see
// process_and_close_socket), so cpp-httplib's own queue needs no thread.
class AtOnce final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// Polls are this short at most, so a stop is seen within one.
constexpr auto kPollSlice = std::chrono::milliseconds(100);

class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::string address, int port, const ConnectionLimits& limits,
                 const std::atomic<bool>& stopping,
                 const std::atomic<Clock::rep>& stop_by)
      : fd_(fd),
        address_(std::move(address)),
        port_(port),
        limits_(limits),
        stopping_(stopping),
        stop_by_(stop_by) {}

  // Waits for the first byte of the next request, for at most `wait` (and
  // not at all once stopping); its deadlines count from then.
  bool next_request(std::chrono::milliseconds wait) {
    if (buffered() == 0) {
      if (stopping_) return false;
      if (!wait_for(POLLIN, Clock::now() + wait, true)) return false;
    }
    read_by_ = Clock::now() + limits_.request;
    write_by_.reset();
    return true;
  }

  bool is_readable() const override {
    return buffered() > 0 || wait_for(POLLIN, read_by_, false);
  }
  bool is_writable() const override { return wait_for(POLLOUT, write_deadline(), false); }

  ssize_t read(char* ptr, size_t size) override {
    if (buffered() == 0) {
      if (!wait_for(POLLIN, read_by_, false)) return -1;
      const ssize_t n = recv(fd_, buffer_, sizeof buffer_, MSG_DONTWAIT);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, buffered());
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!write_by_) write_by_ = Clock::now() + limits_.answer;
    if (!wait_for(POLLOUT, *write_by_, false)) return -1;
    return send(fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = address_;
    port = port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ip.clear();
    port = 0;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (local.ss_family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in&>(local);
      inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
      port = ntohs(in.sin_port);
    } else if (local.ss_family == AF_INET6) {
      const auto& in6 = reinterpret_cast<const sockaddr_in6&>(local);
      inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
      port = ntohs(in6.sin6_port);
    }
    ip = text;
  }
  socket_t socket() const override { return fd_; }

 private:
  std::size_t buffered() const { return end_ - begin_; }
  Clock::time_point write_deadline() const {
    return write_by_.value_or(Clock::now() + limits_.answer);
  }

  // Whether the socket is ready before `by` (or before the stop's grace
  // ends); waiting for a new request, the stop ends the wait at once.
  bool wait_for(short events, Clock::time_point by, bool idle) const {
    for (;;) {
      Clock::time_point until = by;
      if (stopping_) {
        if (idle) return false;
        until = std::min(until, Clock::time_point(Clock::duration(stop_by_.load())));
      }
      const auto now = Clock::now();
      if (now >= until) return false;
      const auto slice = std::min<Clock::duration>(until - now, kPollSlice);
      pollfd one{fd_, events, 0};
      const int ready = poll(
          &one, 1,
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  int fd_;
  std::string address_;
  int port_;
  const ConnectionLimits& limits_;
  const std::atomic<bool>& stopping_;
  const std::atomic<Clock::rep>& stop_by_;
  Clock::time_point read_by_ = Clock::now();
  std::optional<Clock::time_point> write_by_;
  char buffer_[4096];
  std::size_t begin_ = 0, end_ = 0;
};

std::pair<std::string, int> peer_of(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {"", 0};
  char text[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return {text, ntohs(in.sin_port)};
  }
  if (peer.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    return {text, ntohs(in6.sin6_port)};
  }
  return {"", 0};
}

// What an address over its share is told before its socket closes; sent
// without waiting, as a client that reads nothing must not hold the
// accepting thread.
constexpr std::string_view kTooManyBody = "too many connections from this client address\n";
const std::string kTooMany = fmt::format(
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 10\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n\r\n{}",
    kTooManyBody.size(), kTooManyBody);

}  // namespace

ConnectionServer::ConnectionServer(ConnectionLimits limits)
    : limits_(limits), threads_(std::make_unique<httplib::ThreadPool>(limits.threads)) {
  new_task_queue = [] { return new AtOnce; };
}

ConnectionServer::~ConnectionServer() {
  stop_serving();
  finish();
}

void ConnectionServer::widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

void ConnectionServer::stop_serving() {
  if (!stopping_) {
    stop_by_ = (Clock::now() + limits_.stop_grace).time_since_epoch().count();
    stopping_ = true;
  }
  stop();
}

void ConnectionServer::finish() {
  if (threads_) threads_->shutdown();
  threads_.reset();
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  auto [address, port] = peer_of(sock);
  {
    std::lock_guard lock(mutex_);
    std::size_t& held = per_address_[address];
    if ((limits_.per_address != 0 && held >= limits_.per_address) || stopping_) {
      if (held == 0) per_address_.erase(address);
      static_cast<void>(send(sock, kTooMany.data(), kTooMany.size(), MSG_DONTWAIT | MSG_NOSIGNAL));
      shutdown(sock, SHUT_RDWR);
      close(sock);
      return false;
    }
    ++held;
  }
  threads_->enqueue([this, sock, address, port] {
    serve_connection(sock, address, port);
    shutdown(sock, SHUT_RDWR);
    close(sock);
    forget(address);
  });
  return true;
}

void ConnectionServer::serve_connection(int fd, const std::string& address, int port) {
  DeadlineStream stream(fd, address, port, limits_, stopping_, stop_by_);
  // A new connection's first request is awaited as long as a request may
  // take; a kept one's next for the idle time alone.
  std::chrono::milliseconds wait = limits_.request;
  for (std::size_t left = limits_.requests_per_connection; left > 0; --left) {
    if (!stream.next_request(wait)) return;
    bool closed = false;
    if (!process_request(stream, left == 1 || stopping_, closed, nullptr) || closed) return;
    wait = limits_.idle;
  }
}

void ConnectionServer::forget(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto found = per_address_.find(address);
  if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
}

}  // namespace ixo::serve
