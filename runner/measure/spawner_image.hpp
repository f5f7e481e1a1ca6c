// The bytes of the runner's starter of runs (spawner.c), built with the
// runner and carried in it.
#pragma once

#include <span>

namespace ixo::bench {

std::span<const unsigned char> spawner_image();

}  // namespace ixo::bench
