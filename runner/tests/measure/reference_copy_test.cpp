// The reference copy: every byte read back as written, from memory or from
// its file, as often as asked; its file never has a name in TMPDIR; and a
// TMPDIR that cannot hold it is said, never a copy that passes as whole.
#include "runner/measure/reference_copy.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "runner/measure/output_check.hpp"

namespace ixo::bench {
namespace {

namespace fs = std::filesystem;

// TMPDIR pointed at a private folder (or at `where`) for one test.
class PrivateTmpdir {
 public:
  explicit PrivateTmpdir(std::optional<fs::path> where = std::nullopt) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    std::string pattern = (fs::temp_directory_path() / "reference-copy-test-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    setenv("TMPDIR", where.value_or(folder_).c_str(), 1);
  }
  ~PrivateTmpdir() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    fs::remove_all(folder_);
  }
  const fs::path& folder() const { return folder_; }

 private:
  std::optional<std::string> old_;
  fs::path folder_;
};

std::string read_all(std::istream& in) {
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes that show where a piece went missing or was read twice.
std::string numbered_bytes(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + '\n';
  text.resize(size);
  return text;
}

constexpr std::size_t kInMemory = 100;

TEST(ReferenceCopyTest, ReadsBackEveryByteFromMemoryOrItsFile) {
  const PrivateTmpdir tmpdir;
  // Sizes about the bound, written in pieces that cross it, and one far
  // past it that the file is read back in several pieces of.
  const struct {
    std::size_t size;
    std::size_t piece;
  } kCases[] = {{0, 1},
                {1, 1},
                {kInMemory, 7},
                {kInMemory + 1, 7},
                {kInMemory + 1, 1000},
                {3 * kInMemory, 64},
                {200 * 1024, 4096}};
  for (const auto& c : kCases) {
    const std::string bytes = numbered_bytes(c.size);
    ReferenceCopy copy(kInMemory);
    for (std::size_t at = 0; at < bytes.size(); at += c.piece) {
      copy.record() << bytes.substr(at, c.piece);
    }
    ASSERT_TRUE(copy.finish()) << c.size << ": " << copy.problem();
    EXPECT_EQ(read_all(copy.from_start()), bytes) << c.size << " in pieces of " << c.piece;
    // Each later run reads it again from its start.
    EXPECT_EQ(read_all(copy.from_start()), bytes) << c.size << " read again";
    EXPECT_TRUE(fs::is_empty(tmpdir.folder())) << c.size << ": the copy has a name";
  }
}

// The check a later run gets reads the copy as it would expected.txt: the
// same output passes, one byte changed anywhere fails.
TEST(ReferenceCopyTest, ALaterRunIsCheckedAgainstTheCopyInItsFile) {
  const PrivateTmpdir tmpdir;
  const std::string first = numbered_bytes(5000);
  ReferenceCopy copy(kInMemory);
  copy.record() << first;
  ASSERT_TRUE(copy.finish()) << copy.problem();
  for (const std::size_t changed : {std::size_t{0}, std::size_t{2500}, first.size() - 1}) {
    std::string later = first;
    later[changed] = later[changed] == 'x' ? 'y' : 'x';
    for (const bool differs : {false, true}) {
      OutputCheck check(&copy.from_start(), nullptr);
      check.feed(differs ? later : first);
      check.finish();
      EXPECT_EQ(check.mismatched(), differs) << "byte " << changed;
    }
  }
}

TEST(ReferenceCopyTest, ATmpdirThatCannotHoldItIsNamedWithWhy) {
  const PrivateTmpdir scratch;
  const fs::path file = scratch.folder() / "a-file";
  { std::ofstream(file) << "x"; }
  const struct {
    fs::path tmpdir;
    std::string reason;
  } kCases[] = {
      {scratch.folder() / "missing", "No such file or directory"},
      {file, "Not a directory"},
  };
  for (const auto& c : kCases) {
    const PrivateTmpdir tmpdir(c.tmpdir);
    const std::string said =
        "cannot keep the reference output: TMPDIR " + c.tmpdir.string() + ": " + c.reason;
    const auto room = check_reference_room();
    ASSERT_FALSE(room) << c.tmpdir;
    EXPECT_EQ(room.error(), said);
    // A small copy needs no file; one past the bound is never whole.
    ReferenceCopy small(kInMemory), large(kInMemory);
    small.record() << numbered_bytes(kInMemory);
    EXPECT_TRUE(small.finish()) << small.problem();
    large.record() << numbered_bytes(kInMemory + 1);
    EXPECT_FALSE(large.finish()) << c.tmpdir;
    EXPECT_FALSE(large.kept());
    EXPECT_EQ(large.problem(), said);
  }
}

}  // namespace
}  // namespace ixo::bench
