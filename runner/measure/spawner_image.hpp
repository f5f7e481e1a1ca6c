// The bytes of the runner's starter of runs (spawner.c), built with the
// runner and carried in it.
#pragma once

#include <span>

namespace ixo::bench {

std::span<const unsigned char> spawner_image();

// Its SHA-256 in hex, as built.
const char* spawner_digest();

}  // namespace ixo::bench
