// The clock that times the effect, and seconds as a double.
#pragma once

#include <time.h>

#include <expected>

#include "runtime/errors.hpp"

namespace ixo {

// A monotonic reading: a wall clock stepped between the two reads would
// make the runtime plainly wrong, even negative.
[[gnu::hot]] std::expected<timespec, Error> read_clock();

double to_seconds(timespec tms);

}  // namespace ixo
