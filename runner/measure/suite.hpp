// Finding benchmarks: a folder holding libapp.so (with optional input.txt
// and expected.txt, or inputs/ of several), a path to such a libapp.so, or a
// suite folder of them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

// A benchmark folder or its libapp.so; the message names the path when it
// is neither.
std::expected<Benchmark, std::string> load_benchmark(const std::filesystem::path& path);

// The benchmarks of a folder (or its libapp.so): one, or with an inputs/
// folder one per inputs/NAME.txt, named FOLDER/NAME, each checked against
// expected/NAME.txt where there is one; inputs in the order of their sizes
// where their names are numbers, else by name.
std::expected<std::vector<Benchmark>, std::string> load_benchmarks(
    const std::filesystem::path& path);

// Every benchmark of every folder directly inside `dir`, by folder name.
std::expected<std::vector<Benchmark>, std::string> load_suite(const std::filesystem::path& dir);

// True when both files hold the same bytes.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// True for a folder with no libapp.so of its own that holds benchmark
// folders: a suite, given where a benchmark was expected.
bool is_suite(const std::filesystem::path& dir);

}  // namespace ixo::bench
