// Every command runs through posix_spawn with its arguments as given (no
// shell), its output in the server's folder, so a failure to start can be
// reported with the server's own words.
#include "runner/tests/support/postgres_server.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

// Drives a throwaway PostgreSQL server through initdb and pg_ctl, and queries it through libpq.
// Starting goes from finding the binaries to a private folder, initdb, pg_ctl start and last a
// shell that watches this process. The folder, binaries and options found on the way stay in the
// object, and restarting, stopping, the connection strings and the destructor all work from them.
// Failures come back as text, often the last line of a log in that folder.
extern char** environ;

namespace ixo::bench::test {
namespace fs = std::filesystem;
namespace {

// The newest server of Debian's postgresql-NN packages.
fs::path server_bin() {
  fs::path best;
  std::error_code ec;
  // With the error code, a missing directory gives an empty loop and so an empty path instead of
  // an exception.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = entry.path() / "bin";
    // Versions compare as numbers, since as text "9" would beat "16". The parent of the best bin
    // folder is its version folder.
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") &&
        (best.empty() ||
         std::stoi(entry.path().filename()) > std::stoi(best.parent_path().filename()))) {
      best = bin;
    }
  }
  return best;
}

// The command's exit status (-1 when it could not run), output to `log`.
int run(std::vector<std::string> args, const fs::path& log, bool as_postgres) {
  if (as_postgres) args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here on.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of earlier commands, as initdb and pg_ctl share one log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The server that pg_ctl leaves running would otherwise inherit this process's open descriptors
  // and hold them for as long as it lives.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal also gives -1, so callers need only compare with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The last line that isn't empty, or "" when the log can't be read.
std::string tail_of(const fs::path& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

std::string encoded(std::string_view text) {
  std::string out;
  // Unsigned, because isalnum is undefined for negative values and a negative char would print
  // more than two hex digits. A slash becomes %2F.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::expected<std::unique_ptr<PostgresServer>, std::string> PostgresServer::start() {
  // The constructor is private, out of make_unique's reach. From here each early return destroys
  // the object, and the destructor clears away whatever was set by then.
  std::unique_ptr<PostgresServer> server(new PostgresServer);
  server->bin_ = server_bin();
  if (server->bin_.empty()) {
    return std::unexpected(
        "no PostgreSQL server in /usr/lib/postgresql/*/bin (tools/deps.sh installs postgresql)");
  }
  const passwd* postgres = getpwnam("postgres");
  server->as_postgres_ = geteuid() == 0;
  if (server->as_postgres_ && (postgres == nullptr || access("/usr/sbin/runuser", X_OK) != 0)) {
    return std::unexpected(
        "running as root, and the server refuses root, but there is no postgres user or runuser to "
        "start it as");
  }
  // mkdtemp replaces the X's in place and opens the folder to its owner only, hence the chown
  // below before the postgres user can work in it.
  char name[] = "/tmp/ixo-pg-XXXXXX";
  if (mkdtemp(name) == nullptr) return std::unexpected("cannot make a folder in /tmp");
  server->dir_ = name;
  const fs::path log = server->dir_ / "server.log";
  const fs::path password_file = server->dir_ / "password";
  std::ofstream(password_file) << kPassword << "\n";
  if (server->as_postgres_) {
    if (chown(name, postgres->pw_uid, postgres->pw_gid) != 0 ||
        chown(password_file.c_str(), postgres->pw_uid, postgres->pw_gid) != 0) {
      return std::unexpected("cannot hand the server's folder to the postgres user");
    }
  }
  const fs::path data = server->dir_ / "data";
  if (run({(server->bin_ / "initdb").string(), "-D", data.string(), "-U", "ixo", "-A",
           "scram-sha-256", "--pwfile=" + password_file.string(), "-E", "UTF8", "--no-sync"},
          log, server->as_postgres_) != 0) {
    return std::unexpected("initdb failed: " + tail_of(log));
  }
  // No TCP at all; the socket in the server's own folder.
  server->options_ = "-c listen_addresses='' -c unix_socket_directories=" + server->dir_.string() +
                     " -c fsync=off -c max_connections=40";
  if (run({(server->bin_ / "pg_ctl").string(), "-D", data.string(), "-o", server->options_, "-l",
           (server->dir_ / "postgres.log").string(), "-w", "-t", "60", "start"},
          log, server->as_postgres_) != 0) {
    return std::unexpected("the server did not start: " + tail_of(server->dir_ / "postgres.log"));
  }
  // The watchdog: when this process is gone, the server goes too.
  const std::string stop = (server->as_postgres_ ? "/usr/sbin/runuser -u postgres -- " : "") +
                           (server->bin_ / "pg_ctl").string() + " -D " + data.string() +
                           " -m immediate stop; rm -rf " + server->dir_.string();
  // kill -0 sends nothing and only tests that the process exists, so the server outlives a dead
  // test by about a second. The folder is removed even if pg_ctl fails.
  const std::string watch =
      "while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 1; done; " + stop;
  std::vector<std::string> args = {"/bin/sh", "-c", watch};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // In a group of its own the shell survives a Ctrl-C sent to the test's group, and the destructor
  // can reach the shell and its sleep with one signal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv.data(), environ) == 0) {
    server->watchdog_ = pid;
  }
  posix_spawnattr_destroy(&attributes);
  return server;
}

PostgresServer::~PostgresServer() {
  // After stop() the pid file is gone and pg_ctl is skipped. Otherwise -w waits for the shutdown,
  // so the server is no longer writing when the folder is removed.
  if (!dir_.empty() && fs::exists(dir_ / "data" / "postmaster.pid")) {
    run({(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "immediate", "-w",
         "stop"},
        dir_ / "server.log", as_postgres_);
  }
  // The check matters: with watchdog_ at -1, the negated pid would be process 1. waitpid then
  // reaps the shell.
  if (watchdog_ > 0) {
    kill(-watchdog_, SIGKILL);
    waitpid(watchdog_, nullptr, 0);
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::expected<void, std::string> PostgresServer::restart() const {
  // pg_ctl restart also starts a server that is down, which is how this brings one back after
  // stop().
  if (run({(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-o", options_, "-l",
           (dir_ / "postgres.log").string(), "-m", "fast", "-w", "-t", "60", "restart"},
          dir_ / "server.log", as_postgres_) != 0) {
    return std::unexpected("the server did not restart: " + tail_of(dir_ / "postgres.log"));
  }
  return {};
}

std::expected<void, std::string> PostgresServer::stop() const {
  if (run({(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "fast", "-w", "stop"},
          dir_ / "server.log", as_postgres_) != 0) {
    return std::unexpected("the server did not stop: " + tail_of(dir_ / "postgres.log"));
  }
  return {};
}

std::string PostgresServer::url(const std::string& database) const {
  // The folder goes in the host parameter, where libpq takes a value starting with a slash as a
  // socket directory. The database name is inserted unencoded.
  return "postgresql://ixo:" + encoded(kPassword) + "@/" + database +
         "?host=" + encoded(dir_.string());
}

std::string PostgresServer::url_with_password(const std::string& password) const {
  return "postgresql://ixo:" + encoded(password) + "@/postgres?host=" + encoded(dir_.string());
}

std::string PostgresServer::keywords(const std::string& database) const {
  // Keyword values are not percent-encoded. Within the single quotes only a quote or backslash
  // would need escaping, and kPassword has neither.
  return "host=" + dir_.string() + " dbname=" + database + " user=ixo password='" + kPassword + "'";
}

std::expected<std::string, std::string> PostgresServer::Connection::sql(
    const std::string& statements) const {
  // Each call opens its own connection, so temporary tables and SET values don't carry over to the
  // next.
  PGconn* connection = PQconnectdb(url.c_str());
  std::string out;
  std::expected<std::string, std::string> result;
  if (PQstatus(connection) != CONNECTION_OK) {
    result = std::unexpected(PQerrorMessage(connection));
  } else {
    // Several statements in one string run as one transaction unless they manage their own, and
    // only the last one's result comes back.
    PGresult* r = PQexec(connection, statements.c_str());
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_TUPLES_OK) {
      for (int row = 0; row < PQntuples(r); ++row) {
        // Columns 1 and x give the line "1|x"; a NULL reads as an empty value.
        for (int c = 0; c < PQnfields(r); ++c)
          out += std::string(c ? "|" : "") + PQgetvalue(r, row, c);
        out += "\n";
      }
      result = out;
    } else if (status == PGRES_COMMAND_OK) {
      result = out;
    } else {
      result = std::unexpected(PQresultErrorMessage(r));
    }
    PQclear(r);
  }
  // Needed after a failed connection too. The error text was copied into result before its owner
  // is freed here.
  PQfinish(connection);
  return result;
}

}  // namespace ixo::bench::test
