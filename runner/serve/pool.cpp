// serve/: the web server over the results database (read-only): its
// connections, the data of each page, the pages and their JSON, routing.
#include "runner/serve/pool.hpp"

#include <sys/stat.h>

#include "runner/results/database.hpp"

namespace ixo::serve {
namespace {

std::optional<StorePool::FileIdentity> identity_of(const std::filesystem::path& db) {
  struct stat about{};
  if (stat(db.c_str(), &about) != 0) return std::nullopt;
  return StorePool::FileIdentity{static_cast<unsigned long long>(about.st_dev),
                                 static_cast<unsigned long long>(about.st_ino)};
}

}  // namespace

StorePool::StorePool(std::filesystem::path db, std::size_t size,
                     std::chrono::milliseconds statement_timeout)
    : db_(std::move(db)),
      is_file_(!results::is_postgres_url(db_.string())),
      size_(size == 0 ? 1 : size),
      statement_timeout_(statement_timeout) {
  if (is_file_) file_ = identity_of(db_);
}

StorePool::Lease::~Lease() {
  if (pool_ != nullptr && opened_.store) pool_->give_back(std::move(opened_), discard_);
}

std::uint64_t StorePool::current_generation(const std::optional<FileIdentity>& file) {
  if (file != file_) {
    file_ = file;
    ++generation_;
  }
  return generation_;
}

std::expected<StorePool::Lease, results::StoreFailure> StorePool::acquire() {
  // One stat a request: a file renamed over the database, or the database
  // deleted, is seen on the next page rather than served on from the
  // connections still open on the old one.
  const std::optional<FileIdentity> file = is_file_ ? identity_of(db_) : std::nullopt;
  std::unique_lock lock(mutex_);
  current_generation(file);
  for (;;) {
    std::erase_if(idle_, [&](const Opened& o) {
      if (o.generation == generation_) return false;
      --open_;
      return true;
    });
    if (!idle_.empty()) {
      Opened opened = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(opened));
    }
    if (open_ < size_) break;
    returned_.wait(lock);
  }
  ++open_;
  const std::uint64_t opening = generation_;
  lock.unlock();
  auto store = results::Store::open(db_, results::OpenMode::ReadOnly);
  if (!store) {
    lock.lock();
    --open_;
    returned_.notify_one();
    return std::unexpected(store.error());
  }
  store->set_statement_timeout(statement_timeout_);
  return Lease(*this, {std::make_unique<results::Store>(std::move(*store)), opening});
}

void StorePool::reopen() {
  std::lock_guard lock(mutex_);
  ++generation_;
  open_ -= idle_.size();
  idle_.clear();
  returned_.notify_all();
}

void StorePool::give_back(Opened opened, bool discard) {
  std::lock_guard lock(mutex_);
  if (discard || opened.generation != generation_) {
    --open_;
  } else {
    idle_.push_back(std::move(opened));
  }
  returned_.notify_one();
}

}  // namespace ixo::serve
