// A file the runner writes a report or an export to. It is checked before
// anything is measured, so a path that cannot be written is found while the
// user is still there (exit 2, nothing lost), and it is written whole or not
// at all: the bytes go to a new file beside it, which is renamed over it, so
// a crash or an interruption leaves the old file or the complete new one.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ixo::bench {

class OutputFile {
 public:
  // Checks that `path` can be written: a file beside it can be created in
  // its folder (the check creates one and removes it), and the path itself
  // is no folder. A path that names something other than a regular file
  // (/dev/stdout, a pipe) is opened for writing as it is and written in
  // place, since it cannot be replaced. The error is one line naming the
  // path and the reason.
  static std::expected<OutputFile, std::string> prepare(const std::filesystem::path& path);

  // Writes every byte to a new file beside the path, flushes it to the
  // disk and renames it over the path; on any failure the path is left as
  // it was and the new file removed. The error names the path and why.
  std::expected<void, std::string> write(std::string_view bytes) const;

  // The path as given, for messages.
  const std::filesystem::path& path() const { return given_; }

 private:
  OutputFile(std::filesystem::path given, std::filesystem::path target, bool in_place)
      : given_(std::move(given)), target_(std::move(target)), in_place_(in_place) {}
  std::filesystem::path given_;
  std::filesystem::path target_;  // a link's target: the link itself stays
  bool in_place_ = false;
};

// Prepares and writes in one step, for a file written once its text is
// known (the history's page).
std::expected<void, std::string> write_output_file(const std::filesystem::path& path,
                                                   std::string_view bytes);

}  // namespace ixo::bench
