// Writing beside and renaming is what makes a report whole or absent: a
// rename within one folder replaces the old name in one step. The new file
// takes the old one's permissions, or those a new file would get.
#include "runner/report/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace ixo::bench {
namespace fs = std::filesystem;
namespace {

std::string failed(const fs::path& path, int error) {
  return path.string() + ": " + std::strerror(error);
}

// A link is replaced through its target, so the link stays a link.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(path, ec);
  return ec ? path : target;
}

fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// "DIR/.NAME.XXXXXX", hidden beside the file it will replace.
std::string sibling_template(const fs::path& target) {
  return (folder_of(target) / ("." + target.filename().string() + ".XXXXXX")).string();
}

mode_t mode_for(const fs::path& target) {
  struct stat st;
  if (stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Every byte, a short or interrupted write continued where it stopped.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::expected<void, std::string> write_in_place(const fs::path& given, const fs::path& target,
                                                std::string_view bytes) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failed(given, errno));
  const int error = write_all(fd, bytes);
  if (::close(fd) != 0 && error == 0 && errno != EINTR)
    return std::unexpected(failed(given, errno));
  if (error != 0) return std::unexpected(failed(given, error));
  return {};
}

}  // namespace

std::expected<OutputFile, std::string> OutputFile::prepare(const fs::path& path) {
  if (path.empty()) return std::unexpected(std::string("an empty path names no file"));
  const fs::path target = resolved(path);
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(path.string() + ": is a folder");
    if (!S_ISREG(st.st_mode)) {
      if (access(target.c_str(), W_OK) != 0) return std::unexpected(failed(path, errno));
      return OutputFile(path, target, true);
    }
  }
  std::string probe = sibling_template(target);
  const int fd = mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    std::error_code ec;
    if (error == ENOENT && !fs::is_directory(folder_of(target), ec)) {
      return std::unexpected(path.string() + ": no such folder " + folder_of(path).string());
    }
    return std::unexpected(failed(path, error));
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return OutputFile(path, target, false);
}

std::expected<void, std::string> OutputFile::write(std::string_view bytes) const {
  if (in_place_) return write_in_place(given_, target_, bytes);
  std::string temporary = sibling_template(target_);
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failed(given_, errno));
  int error = write_all(fd, bytes);
  if (error == 0 && fchmod(fd, mode_for(target_)) != 0) error = errno;
  // Flushed before the rename, so a crash of the machine cannot leave the
  // new name on a file whose bytes never reached the disk.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(failed(given_, error));
  }
  return {};
}

std::expected<void, std::string> write_output_file(const fs::path& path, std::string_view bytes) {
  auto file = OutputFile::prepare(path);
  if (!file) return std::unexpected(file.error());
  return file->write(bytes);
}

}  // namespace ixo::bench
