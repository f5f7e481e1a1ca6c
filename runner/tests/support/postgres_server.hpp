// A PostgreSQL server of a test's own: initdb into a fresh folder (as the
// `postgres` user when the test runs as root, which the server refuses),
// listening on a socket in that folder only, with a password, and stopped
// when the object goes. A watchdog stops it too should the test process die
// without running its destructors.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace ixo::bench::test {

class PostgresServer {
 public:
  // The server, or why it cannot run here (for GTEST_SKIP).
  static std::expected<std::unique_ptr<PostgresServer>, std::string> start();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Restarts the server as an administrator would (pg_ctl restart, fast:
  // every connection ended at once), returning once it takes connections
  // again; or why it could not.
  std::expected<void, std::string> restart() const;
  // Shuts it down the same way, until restart() starts it again.
  std::expected<void, std::string> stop() const;

  // The password of the superuser `ixo`, with characters a connection
  // string must percent-encode.
  static constexpr const char* kPassword = "s3cr@t/pa:ss";
  // postgresql://ixo:PASSWORD@/DATABASE?host=FOLDER, the password encoded.
  std::string url(const std::string& database = "postgres") const;
  std::string url_with_password(const std::string& password) const;
  // The same server as libpq keywords: host=FOLDER dbname=DATABASE user=ixo
  // password='PASSWORD'.
  std::string keywords(const std::string& database = "postgres") const;
  // Runs SQL as the superuser through libpq, in the database `postgres`;
  // its rows as lines of |-separated values, or the error text.
  std::expected<std::string, std::string> sql(const std::string& statements) const {
    return Connection{url()}.sql(statements);
  }
  // The same on any database of the server, named by its connection string.
  struct Connection {
    std::string url;
    std::expected<std::string, std::string> sql(const std::string& statements) const;
  };

 private:
  PostgresServer() = default;
  std::filesystem::path dir_;
  std::filesystem::path bin_;
  std::string options_;  // the server's settings, given again on a restart
  bool as_postgres_ = false;
  int watchdog_ = -1;
};

}  // namespace ixo::bench::test
