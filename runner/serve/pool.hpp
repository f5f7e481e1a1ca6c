// The server's connections to the results database: one per worker thread
// at most, opened read-only when first needed and handed to one request at
// a time, since neither an SQLite handle nor a libpq connection may be used
// by two threads at once. A connection is given out only while it reads
// the database the server was asked for: after a reopen (SIGHUP), or once
// the file at the path is another one (replaced by a copy or a restore,
// or deleted), every connection is closed as it comes back and the next
// request opens the file now there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runner/results/store.hpp"

namespace ixo::serve {

class StorePool {
 public:
  StorePool(std::filesystem::path db, std::size_t size,
            std::chrono::milliseconds statement_timeout);
  // The database the pool's connections are of.
  const std::filesystem::path& db() const { return db_; }

  // Which file the path names (st_dev, st_ino); none for a PostgreSQL
  // server, and for a path that holds no file.
  struct FileIdentity {
    unsigned long long device = 0, inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  // A connection and the pool's generation when it was opened.
  struct Opened {
    std::unique_ptr<results::Store> store;
    std::uint64_t generation = 0;
  };

  // A connection for the length of one request; a connection whose query
  // failed is closed rather than returned, so a restarted server or a
  // broken socket costs one request, not every later one.
  class Lease {
   public:
    Lease(StorePool& pool, Opened opened) : pool_(&pool), opened_(std::move(opened)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    results::Store& store() { return *opened_.store; }
    void discard() { discard_ = true; }
    // Changes whenever the connection reads another database than the
    // last: what the answers kept for a version of the database are kept
    // under, as a file put in place of another may hold the same ids.
    std::uint64_t generation() const { return opened_.generation; }

   private:
    StorePool* pool_;
    Opened opened_;
    bool discard_ = false;
  };

  // Waits for a free connection, opening one while fewer than `size` are.
  std::expected<Lease, results::StoreFailure> acquire();

  // Closes every connection: the idle ones now, the ones in use as they
  // come back.
  void reopen();

 private:
  void give_back(Opened opened, bool discard);
  // The generation current for the file now at the path, moved on when
  // that file is not the one the connections were opened on. Locked.
  std::uint64_t current_generation(const std::optional<FileIdentity>& file);

  std::filesystem::path db_;
  bool is_file_;
  std::size_t size_;
  std::chrono::milliseconds statement_timeout_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<Opened> idle_;
  std::size_t open_ = 0;
  std::uint64_t generation_ = 0;
  std::optional<FileIdentity> file_;  // of generation_
};

}  // namespace ixo::serve
