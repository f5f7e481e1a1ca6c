// The starter's file, built before this one, copied into the runner's
// read-only data as it is.
#include "runner/measure/spawner_image.hpp"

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

std::span<const unsigned char> spawner_image() {
  return {ixo_spawner_image_start, ixo_spawner_image_end};
}

}  // namespace ixo::bench
