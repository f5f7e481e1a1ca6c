// A file as the system knows it, whatever name or link leads to it: the
// benchmarks of a large suite often share one module through symlinks or
// hard links, and what is read from a module (its check, its sizes, its
// digest) is then read once, not once per benchmark.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>

namespace ixo::bench {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const {
    return std::hash<ino_t>{}(id.inode) * 31 + std::hash<dev_t>{}(id.device);
  }
};

// The identity of the file `path` leads to (links followed); none where
// it cannot be read.
inline std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// What was found of each distinct file, found once: `find` runs for the
// first name of a file, and every later name of it gets the same value. A
// file whose identity cannot be read is found every time (its reading then
// fails as it would).
template <typename Value>
class PerFile {
 public:
  template <typename Find>
  const Value& get(const std::filesystem::path& path, Find&& find) {
    const auto id = file_identity(path);
    if (!id) return last_ = find(path);
    auto found = found_.find(*id);
    if (found == found_.end()) found = found_.emplace(*id, find(path)).first;
    return found->second;
  }

 private:
  std::unordered_map<FileIdentity, Value, FileIdentityHash> found_;
  Value last_{};
};

}  // namespace ixo::bench
