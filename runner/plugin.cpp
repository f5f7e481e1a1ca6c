// Finding and loading a plugin of the runner (plugin.hpp says why there
// are plugins), checked against the runner's own version.
#include "runner/plugin.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>
#include <string_view>

namespace ixo::bench {
namespace {

namespace fs = std::filesystem;

std::expected<void*, std::string> entry_of(void* handle, std::string_view where,
                                           const char* entry) {
  const auto* version = static_cast<const char*>(dlsym(handle, kPluginVersionSymbol));
  void* address = dlsym(handle, entry);
  if (version == nullptr || address == nullptr) {
    return std::unexpected(fmt::format("{} is not ixo-bench's plugin of that name", where));
  }
  if (std::string_view(version) != IXO_BENCH_VERSION) {
    return std::unexpected(fmt::format("{} is of ixo-bench {}, this is ixo-bench {}", where,
                                       version, IXO_BENCH_VERSION));
  }
  return address;
}

}  // namespace

// A file found in a folder that will not load is reported, never passed
// over for another further along. The search path last: the build's test
// programs find the built plugins through their RUNPATH.
std::expected<void*, std::string> load_plugin(const char* name, const char* entry,
                                              const char* what) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path dir = ec ? fs::path(".") : self.parent_path();
  const fs::path installed = (dir / kPluginFolder).lexically_normal();
  for (const fs::path& folder : {installed, dir}) {
    const fs::path path = folder / name;
    if (!fs::exists(path, ec)) continue;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      return std::unexpected(fmt::format("{} will not load: {}", what, dlerror()));
    return entry_of(handle, path.string(), entry);
  }
  if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return entry_of(handle, name, entry);
  return std::unexpected(fmt::format("{} is not installed: no {} in {}, {} or the library path",
                                     what, name, installed.string(), dir.string()));
}

}  // namespace ixo::bench
