// The bytes of a module's code and data sections, read with libelf from
// its section headers, so a comparison can show code growth beside speed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace ixo::bench {

struct SectionSizes {
  std::uint64_t text = 0;  // .text
  std::uint64_t data = 0;  // .data
  std::uint64_t bss = 0;   // .bss
};

// A section the file lacks counts 0; the error says why the file cannot be read.
std::expected<SectionSizes, std::string> section_sizes(const std::filesystem::path& module);

}  // namespace ixo::bench
