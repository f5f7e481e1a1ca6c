// libFuzzer target for the ELF check over arbitrary bytes: each input is a
// module file (in memory, through memfd), and the check must give findings
// or an error message, never crash, leak or read outside what libelf gave.
// Every finding must name what it found and how to fix it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runner/check/elf_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("libapp.so", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const auto findings = ixo::bench::check_module(path);
  if (findings) {
    for (const ixo::bench::Finding& f : *findings) {
      if (f.what.empty() || f.fix.empty()) {
        std::fprintf(stderr, "a finding without its text or its fix\n");
        std::abort();
      }
    }
    (void)ixo::bench::render_findings(path, *findings);
  } else if (findings.error().empty()) {
    std::fprintf(stderr, "an error without a message\n");
    std::abort();
  }
  close(fd);
  return 0;
}
