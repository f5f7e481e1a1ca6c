// The server's sockets under cpp-httplib's parsing and answering: its own
// timeouts count from the last byte, so a client sending a header line
// every few seconds would hold a thread for ever, and a stop would wait
// for it. Here a whole request must arrive within a deadline counted from
// its first byte, and its answer be taken within another; each client
// address holds a bounded number of connections; and a stop ends every
// connection within a grace period, whatever the clients do.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ixo::serve {

struct ConnectionLimits {
  std::chrono::milliseconds request{10'000};  // a whole request, from its first byte
  std::chrono::milliseconds answer{10'000};   // a whole answer, from its first byte
  std::chrono::milliseconds idle{1'000};      // between a kept connection's requests
  std::size_t requests_per_connection = 100;
  std::size_t threads = 128;      // connections served at once
  std::size_t per_address = 32;   // connections one client address may hold (0: any)
  std::chrono::milliseconds stop_grace{2'000};
};

class ConnectionServer : public httplib::Server {
 public:
  explicit ConnectionServer(ConnectionLimits limits);
  ~ConnectionServer() override;

  // After binding: cpp-httplib listens with a backlog of 5, so a burst of
  // a hundred connections overflows it and the kernel has the clients
  // retry their handshakes for seconds before any is accepted; listen()
  // again on the bound socket widens it.
  void widen_backlog();

  // From any thread: stops accepting, and gives every connection the
  // grace period to finish the request it is in (idle ones end at once).
  void stop_serving();
  // After listen_after_bind() returned: waits for the connections to end.
  void finish();

 private:
  // Called on the accepting thread for each new socket: admits it to a
  // connection thread, or refuses it when its address holds enough.
  bool process_and_close_socket(socket_t sock) override;
  void serve_connection(int fd, const std::string& address, int port);
  void forget(const std::string& address);

  ConnectionLimits limits_;
  std::atomic<bool> stopping_ = false;
  std::atomic<std::chrono::steady_clock::rep> stop_by_{0};
  std::unique_ptr<httplib::ThreadPool> threads_;
  std::mutex mutex_;
  std::map<std::string, std::size_t> per_address_;
};

}  // namespace ixo::serve
