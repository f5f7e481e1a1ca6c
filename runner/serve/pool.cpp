// serve/: the web server over the results database (read-only): its
// connections, the data of each page, the pages and their JSON, routing.
#include "runner/serve/pool.hpp"

namespace ixo::serve {

// Lends database connections to requests and keeps their number at size_ or below. acquire takes
// an idle one first, else opens one, else waits; a Lease hands its connection to give_back when
// destroyed, which wakes one waiter. A size of 0 becomes 1, or acquire would wait forever.
StorePool::StorePool(std::filesystem::path db, std::size_t size,
                     std::chrono::milliseconds statement_timeout)
    : db_(std::move(db)), size_(size == 0 ? 1 : size), statement_timeout_(statement_timeout) {}

StorePool::Lease::~Lease() {
  // A moved-from Lease keeps pool_ but has an empty store_, so each connection goes back once.
  if (pool_ != nullptr && store_) pool_->give_back(std::move(store_), discard_);
}

std::expected<StorePool::Lease, results::StoreFailure> StorePool::acquire() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
  if (!idle_.empty()) {
    auto store = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(store));
  }
  // Counted before the lock is released, so threads opening at the same time cannot pass size_; a
  // failed open gives the slot back.
  ++open_;
  lock.unlock();
  auto opened = results::Store::open(db_, results::OpenMode::ReadOnly);
  if (!opened) {
    lock.lock();
    --open_;
    returned_.notify_one();
    return std::unexpected(opened.error());
  }
  opened->set_statement_timeout(statement_timeout_);
  return Lease(*this, std::make_unique<results::Store>(std::move(*opened)));
}

void StorePool::give_back(std::unique_ptr<results::Store> store, bool discard) {
  std::lock_guard lock(mutex_);
  if (discard) {
    --open_;
  } else {
    idle_.push_back(std::move(store));
  }
  returned_.notify_one();
}

}  // namespace ixo::serve
