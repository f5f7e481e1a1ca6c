// The output file every report and export is written through: checked
// before measuring, written whole or not at all, never leaving a stray file.
#include "runner/report/output_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace ixo::bench {
namespace {
namespace fs = std::filesystem;

class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ixo-output-file-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  void put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Every name in the folder: a stray temporary file would show here.
  std::vector<std::string> names() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }
  fs::path dir_;
};

TEST_F(OutputFileTest, ReplacesTheOldFileWholeAndLeavesNothingBeside) {
  put(dir_ / "r.json", "old");
  fs::permissions(dir_ / "r.json", fs::perms(0640));
  auto file = OutputFile::prepare(dir_ / "r.json");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(read(dir_ / "r.json"), "old");  // preparing writes nothing
  ASSERT_TRUE(file->write("new text\n"));
  EXPECT_EQ(read(dir_ / "r.json"), "new text\n");
  EXPECT_EQ(fs::status(dir_ / "r.json").permissions(), fs::perms(0640));
  EXPECT_EQ(names(), std::vector<std::string>{"r.json"});
}

TEST_F(OutputFileTest, CreatesANewFileWithTheUsualPermissions) {
  const mode_t mask = umask(022);
  auto written = write_output_file(dir_ / "new.csv", "a,b\n");
  umask(mask);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read(dir_ / "new.csv"), "a,b\n");
  EXPECT_EQ(fs::status(dir_ / "new.csv").permissions(), fs::perms(0644));
}

TEST_F(OutputFileTest, WritesThroughALinkAndKeepsTheLink) {
  put(dir_ / "real.md", "old");
  fs::create_symlink("real.md", dir_ / "link.md");
  ASSERT_TRUE(write_output_file(dir_ / "link.md", "new"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.md"));
  EXPECT_EQ(read(dir_ / "real.md"), "new");
}

TEST_F(OutputFileTest, WritesADeviceInPlace) {
  auto file = OutputFile::prepare("/dev/null");
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file->write("anything"));
  // A full device is found at writing, with the reason.
  auto full = OutputFile::prepare("/dev/full");
  ASSERT_TRUE(full);
  auto written = full->write("x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "/dev/full: No space left on device");
}

TEST_F(OutputFileTest, RefusesAPathThatCannotBeWrittenBeforeAnythingIsWritten) {
  put(dir_ / "plain", "");
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir_ / "none" / "r.json",
       (dir_ / "none/r.json").string() + ": no such folder " + (dir_ / "none").string()},
      {dir_, dir_.string() + ": is a folder"},
      {dir_ / "plain" / "r.json", (dir_ / "plain/r.json").string() + ": Not a directory"},
      // Refused even to root.
      {"/sys/ixo-bench-r.json", "/sys/ixo-bench-r.json: Permission denied"},
      {"", "an empty path names no file"},
  };
  for (const auto& c : cases) {
    auto file = OutputFile::prepare(c.path);
    ASSERT_FALSE(file) << c.path;
    EXPECT_EQ(file.error(), c.error) << c.path;
  }
  EXPECT_EQ(names(), std::vector<std::string>{"plain"});
}

// A write cut short (here by a file size limit, which holds for root too)
// leaves the old file as it was and no new one beside it.
TEST_F(OutputFileTest, AFailedWriteLeavesTheOldFile) {
  put(dir_ / "r.json", "old");
  auto file = OutputFile::prepare(dir_ / "r.json");
  ASSERT_TRUE(file);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto written = file->write(std::string(1000, 'x'));
    _exit(!written && written.error() == (dir_ / "r.json").string() + ": File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read(dir_ / "r.json"), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"r.json"});
}

}  // namespace
}  // namespace ixo::bench
