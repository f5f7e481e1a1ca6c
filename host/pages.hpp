// Whole anonymous pages for the effect's result buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "runtime/errors.hpp"

namespace ixo {

inline constexpr std::size_t kPageSize = 4096;

struct PageBuffer {
  std::uint8_t* start;
  std::size_t length;
};

// At least size bytes, rounded up to whole pages, so any alignment up to
// 4096 holds. A size of 0 maps nothing: {nullptr, 0}.
[[gnu::hot]] std::expected<PageBuffer, Error> allocate_pages(std::size_t size);

// Unmaps exactly the extent allocate_pages mapped.
[[gnu::hot]] void release_pages(PageBuffer buffer);

}  // namespace ixo
