// What in a module's ELF file keeps it from running under the host or from
// being timed right, read with libelf before anything runs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ixo::bench {

enum class Severity { Error, Warning };

struct Finding {
  Severity severity;
  std::string what;
  std::string fix;
};

// The findings for a libapp.so (or a folder holding one); the error is a
// message when the file cannot be read as an x86-64 shared object at all.
std::expected<std::vector<Finding>, std::string> check_module(const std::filesystem::path& path);

bool has_errors(const std::vector<Finding>& findings);

// An ELF file that defines none of the host's functions is not the host
// (the DNS tool /usr/bin/host, say); a file that is not ELF (a wrapper
// script) is taken as it is.
std::expected<void, std::string> check_host(const std::filesystem::path& path);

// "PATH: error: WHAT\n  fix: FIX\n" per finding; empty for none.
std::string render_findings(const std::filesystem::path& path,
                            const std::vector<Finding>& findings);

}  // namespace ixo::bench
