// A copy's file is made with O_TMPFILE, which never gives it a name; where
// the file system cannot (EOPNOTSUPP), it is made by mkstemp and unlinked
// at once. Its bytes are read back with pread, so reading never moves the
// offset the writes go to.
#include "runner/measure/reference_copy.hpp"

#include "runner/measure/spawn.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ixo::bench {
namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

// What the runner holds besides the copies: its standard three, a run's
// pipes and input, a report or database being written, with room to spare.
constexpr rlim_t kRunnerDescriptors = 64;

// What a copy leaves free under the limit: a run's input, pipes and pidfd
// and a report being written. A copy that took the last descriptors would
// keep every later run from starting, not only from being checked.
constexpr rlim_t kLeftForRuns = 16;

// A new file in `folder` that no name leads to; -1 with errno set.
int open_unnamed(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return above_standard(fd);
  std::string pattern = folder + "/ixo-bench-output-XXXXXX";
  const int named = mkostemp(pattern.data(), O_CLOEXEC);
  if (named < 0) return -1;
  unlink(pattern.c_str());
  return above_standard(named);
}

// A copy's file, or -1 with errno EMFILE where it would leave a run too
// few descriptors (descriptors are handed out lowest first, so the
// number says how many are taken).
int open_copy(const std::string& folder) {
  const int fd = open_unnamed(folder);
  rlimit limit{};
  if (fd < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      static_cast<rlim_t>(fd) + kLeftForRuns < limit.rlim_cur) {
    return fd;
  }
  close(fd);
  errno = EMFILE;
  return -1;
}

std::string room_problem(const std::string& folder, int error) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string where = tmpdir != nullptr && *tmpdir != 0
                                ? fmt::format("TMPDIR {}", folder)
                                : fmt::format("{} (TMPDIR is not set)", folder);
  return fmt::format("cannot keep the reference output: {}: {}", where, std::strerror(error));
}

bool write_all(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t written = write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

// Once a session: the soft limit was raised as far as it goes, and the
// copies still outnumber it.
void say_limit_too_low() {
  static bool said = false;
  if (said) return;
  said = true;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  std::fprintf(stderr,
               "ixo-bench: a first run's output larger than %zu KiB keeps a descriptor open as "
               "the reference, and %llu are allowed (ulimit -n): the benchmarks beyond them "
               "fail as output not checked\n",
               kReferenceInMemory / 1024, static_cast<unsigned long long>(limit.rlim_cur));
}

}  // namespace

void make_room_for_copies(std::size_t copies) {
  rlimit limit;
  if (copies == 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = static_cast<rlim_t>(copies) + kRunnerDescriptors;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::string temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != 0 ? tmpdir : "/tmp";
}

std::expected<void, std::string> check_reference_room() {
  const std::string folder = temporary_folder();
  const int fd = open_unnamed(folder);
  if (fd < 0) return std::unexpected(room_problem(folder, errno));
  close(fd);
  return {};
}

ReferenceCopy::ReferenceCopy(std::size_t in_memory) : record_(&buffer_), reader_(&buffer_) {
  buffer_.in_memory = in_memory;
}

ReferenceCopy::~ReferenceCopy() {
  if (buffer_.fd >= 0) close(buffer_.fd);
}

bool ReferenceCopy::Buffer::move_to_file() {
  const std::string folder = temporary_folder();
  fd = open_copy(folder);
  if (fd < 0) {
    const int error = errno;
    problem = room_problem(folder, error);
    if (error == EMFILE) say_limit_too_low();
    return false;
  }
  piece.resize(kReadPiece);
  const bool moved = write_all(fd, memory.data(), memory.size());
  if (!moved) problem = room_problem(folder, errno);
  std::string().swap(memory);
  return moved;
}

std::streamsize ReferenceCopy::Buffer::xsputn(const char* bytes, std::streamsize n) {
  const auto count = static_cast<std::size_t>(n);
  if (!problem.empty()) return 0;
  if (fd < 0 && size + count <= in_memory) {
    memory.append(bytes, count);
  } else if ((fd < 0 && !move_to_file()) || !write_all(fd, bytes, count)) {
    if (problem.empty()) problem = room_problem(temporary_folder(), errno);
    return 0;
  }
  size += count;
  return n;
}

std::streambuf::int_type ReferenceCopy::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

// A read that fails reads as the copy's end: the run read against it then
// differs from it, and fails, rather than passing unchecked.
std::streambuf::int_type ReferenceCopy::Buffer::underflow() {
  if (fd < 0 || read_at >= size) return traits_type::eof();
  ssize_t got = -1;
  do {
    got = pread(fd, piece.data(), piece.size(), static_cast<off_t>(read_at));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return traits_type::eof();
  read_at += static_cast<std::size_t>(got);
  setg(piece.data(), piece.data(), piece.data() + got);
  return traits_type::to_int_type(piece[0]);
}

void ReferenceCopy::Buffer::rewind() {
  read_at = 0;
  if (fd < 0) {
    setg(memory.data(), memory.data(), memory.data() + memory.size());
  } else {
    setg(piece.data(), piece.data(), piece.data());
  }
}

bool ReferenceCopy::finish() {
  record_.flush();
  kept_ = record_.good() && buffer_.problem.empty();
  return kept_;
}

std::istream& ReferenceCopy::from_start() {
  buffer_.rewind();
  reader_.clear();
  return reader_;
}

}  // namespace ixo::bench
