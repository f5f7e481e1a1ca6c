// The first run's output of a benchmark without expected.txt, kept as the
// reference its later runs are checked against. A small one stays in
// memory; a larger one goes to a file of TMPDIR that has no name from the
// moment it exists, so a session ended any way, SIGKILL included, leaves
// nothing behind. A copy that cannot be kept whole is never a reference.
#pragma once

#include <expected>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace ixo::bench {

// Whether TMPDIR can hold a copy, tried before the first run: the message
// ("cannot keep the reference output: TMPDIR /nonexistent: No such file or
// directory") names the folder and why.
std::expected<void, std::string> check_reference_room();

// TMPDIR, or /tmp where it is unset or empty.
std::string temporary_folder();

// Bytes held in memory before a copy moves to its file.
inline constexpr std::size_t kReferenceInMemory = 256 * 1024;

// A copy that moved to its file holds that file's descriptor for the whole
// session (nothing else leads to it), so a session of `copies` copies may
// hold as many: the soft descriptor limit is raised to the hard one where
// the soft one is too low for them and a run's own. A copy that then finds
// no descriptor fails its run as output not checked, saying why, and
// standard error is told of the limit once.
void make_room_for_copies(std::size_t copies);

class ReferenceCopy {
 public:
  // `in_memory`: how many bytes stay in memory (tests give fewer).
  explicit ReferenceCopy(std::size_t in_memory = kReferenceInMemory);
  ReferenceCopy(const ReferenceCopy&) = delete;
  ReferenceCopy& operator=(const ReferenceCopy&) = delete;
  ~ReferenceCopy();

  // Where the first run's output is written as it streams.
  std::ostream& record() { return record_; }
  // Ends the recording: true when every byte was kept, and the copy is
  // then the reference; else problem() says why not.
  bool finish();
  bool kept() const { return kept_; }
  const std::string& problem() const { return buffer_.problem; }
  // The copy read again from its first byte.
  std::istream& from_start();

 private:
  // Written into memory, then into the file; read back from either.
  struct Buffer : std::streambuf {
    std::size_t in_memory;
    std::string memory;
    int fd = -1;
    std::size_t size = 0;     // bytes written
    std::size_t read_at = 0;  // the file's offset of the next piece read
    std::vector<char> piece;  // where the file is read
    std::string problem;

    std::streamsize xsputn(const char* bytes, std::streamsize n) override;
    int_type overflow(int_type c) override;
    int_type underflow() override;
    bool move_to_file();
    void rewind();
  };
  Buffer buffer_;
  std::ostream record_;
  std::istream reader_;
  bool kept_ = false;
};

}  // namespace ixo::bench
