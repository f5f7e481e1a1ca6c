// The server's connections to the results database: one per worker thread
// at most, opened read-only when first needed and handed to one request at
// a time, since neither an SQLite handle nor a libpq connection may be used
// by two threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "runner/results/store.hpp"

namespace ixo::serve {

class StorePool {
 public:
  StorePool(std::filesystem::path db, std::size_t size,
            std::chrono::milliseconds statement_timeout);

  // A connection for the length of one request; a connection whose query
  // failed is closed rather than returned, so a restarted server or a
  // broken socket costs one request, not every later one.
  class Lease {
   public:
    Lease(StorePool& pool, std::unique_ptr<results::Store> store)
        : pool_(&pool), store_(std::move(store)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    results::Store& store() { return *store_; }
    void discard() { discard_ = true; }

   private:
    StorePool* pool_;
    std::unique_ptr<results::Store> store_;
    bool discard_ = false;
  };

  // Waits for a free connection, opening one while fewer than `size` are.
  std::expected<Lease, results::StoreFailure> acquire();

 private:
  void give_back(std::unique_ptr<results::Store> store, bool discard);

  std::filesystem::path db_;
  std::size_t size_;
  std::chrono::milliseconds statement_timeout_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<results::Store>> idle_;
  std::size_t open_ = 0;
};

}  // namespace ixo::serve
