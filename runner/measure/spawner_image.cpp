// The starter's file, built before this one, copied into the runner's
// read-only data as it is.
#include "runner/measure/spawner_image.hpp"

#include "spawner_digest.h"

asm(".section .rodata\n"
    ".balign 16\n"
    ".hidden ixo_spawner_image_start\n"
    ".hidden ixo_spawner_image_end\n"
    "ixo_spawner_image_start:\n"
    ".incbin \"" IXO_SPAWNER_FILE "\"\n"
    "ixo_spawner_image_end:\n"
    ".previous\n");

extern "C" const unsigned char ixo_spawner_image_start[];
extern "C" const unsigned char ixo_spawner_image_end[];

namespace ixo::bench {

const char* spawner_digest() { return IXO_SPAWNER_SHA256; }

std::span<const unsigned char> spawner_image() {
  return {ixo_spawner_image_start, ixo_spawner_image_end};
}

}  // namespace ixo::bench
