// check/: the ELF check of a module, before it is measured or on its own;
// it knows nothing of the rest of the runner.
//
// Reads the dynamic section and the dynamic symbol table, the two parts the
// loader itself uses, so what is reported is what the loader will do. The
// needed libraries are found the way the loader finds them (RUNPATH, the
// module's folder, the system folders) and searched with their own needs.
#include "runner/check/elf_check.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

namespace ixo::bench {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEntries[] = {
    "ixo__mainForHost_size",
    "ixo__mainForHost_1_exposed_generic",
    "ixo__mainForHost_1__Fx_result_size",
    "ixo__mainForHost_1__Fx_caller",
};

constexpr const char* kHostFunctions[] = {
    "ixo_alloc", "ixo_realloc",    "ixo_dealloc",   "ixo_memcpy",    "ixo_memset",
    "ixo_panic", "ixo_fx_putLine", "ixo_fx_putInt", "ixo_fx_getInt",
};

constexpr const char* kSystemDirs[] = {
    "/lib/x86_64-linux-gnu",
    "/usr/lib/x86_64-linux-gnu",
    "/lib64",
    "/usr/lib64",
    "/lib",
    "/usr/lib",
    "/usr/local/lib",
};

struct DynamicInfo {
  std::string soname;
  std::vector<std::string> needed;
  std::vector<std::string> runpath;
  bool textrel = false;
  bool bind_now = false;
  std::set<std::string> defined;    // global and weak symbols it defines
  std::set<std::string> undefined;  // strong symbols it imports
  std::set<std::string> defined_functions;
};

struct ElfFile {
  int fd = -1;
  Elf* elf = nullptr;
  ~ElfFile() {
    if (elf) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

std::vector<std::string> split_path_list(const std::string& text, const fs::path& origin) {
  std::vector<std::string> dirs;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    std::string dir = text.substr(start, end - start);
    for (const char* token : {"$ORIGIN", "${ORIGIN}"}) {
      const std::size_t at = dir.find(token);
      if (at != std::string::npos) dir.replace(at, std::string(token).size(), origin.string());
    }
    if (!dir.empty()) dirs.push_back(dir);
    start = end + 1;
  }
  return dirs;
}

void read_symbols(Elf* elf, Elf_Scn* scn, const GElf_Shdr& shdr, DynamicInfo& info) {
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (data == nullptr || shdr.sh_entsize == 0) return;
  const std::size_t count = shdr.sh_size / shdr.sh_entsize;
  for (std::size_t i = 1; i < count; ++i) {
    GElf_Sym sym;
    if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
    const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
    if (name == nullptr || *name == '\0') continue;
    const int binding = GELF_ST_BIND(sym.st_info);
    if (sym.st_shndx == SHN_UNDEF) {
      // A weak import may stay unresolved by design (__gmon_start__ and the like).
      if (binding == STB_GLOBAL) info.undefined.insert(name);
    } else if (binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE) {
      info.defined.insert(name);
      if (GELF_ST_TYPE(sym.st_info) == STT_FUNC || GELF_ST_TYPE(sym.st_info) == STT_GNU_IFUNC) {
        info.defined_functions.insert(name);
      }
    }
  }
}

void read_dynamic(Elf* elf, Elf_Scn* scn, const GElf_Shdr& shdr, const fs::path& origin,
                  DynamicInfo& info) {
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (data == nullptr || shdr.sh_entsize == 0) return;
  const std::size_t count = shdr.sh_size / shdr.sh_entsize;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Dyn dyn;
    if (gelf_getdyn(data, static_cast<int>(i), &dyn) == nullptr) continue;
    auto text = [&] {
      const char* s = elf_strptr(elf, shdr.sh_link, dyn.d_un.d_val);
      return std::string(s ? s : "");
    };
    switch (dyn.d_tag) {
      case DT_SONAME:
        info.soname = text();
        break;
      case DT_NEEDED:
        info.needed.push_back(text());
        break;
      case DT_RUNPATH:
      case DT_RPATH:
        for (auto& dir : split_path_list(text(), origin)) info.runpath.push_back(dir);
        break;
      case DT_TEXTREL:
        info.textrel = true;
        break;
      case DT_BIND_NOW:
        info.bind_now = true;
        break;
      case DT_FLAGS:
        info.textrel = info.textrel || (dyn.d_un.d_val & DF_TEXTREL) != 0;
        info.bind_now = info.bind_now || (dyn.d_un.d_val & DF_BIND_NOW) != 0;
        break;
      case DT_FLAGS_1:
        info.bind_now = info.bind_now || (dyn.d_un.d_val & DF_1_NOW) != 0;
        break;
      default:
        break;
    }
  }
}

std::expected<DynamicInfo, std::string> read_elf(const fs::path& path) {
  if (elf_version(EV_CURRENT) == EV_NONE) return std::unexpected("libelf is out of date");
  ElfFile file;
  file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  }
  file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
  if (file.elf == nullptr || elf_kind(file.elf) != ELF_K_ELF) {
    return std::unexpected("not an ELF file");
  }
  GElf_Ehdr ehdr;
  if (gelf_getehdr(file.elf, &ehdr) == nullptr) return std::unexpected("no ELF header");
  if (gelf_getclass(file.elf) != ELFCLASS64 || ehdr.e_machine != EM_X86_64) {
    return std::unexpected("not an x86-64 ELF file");
  }
  if (ehdr.e_type != ET_DYN) return std::unexpected("not a shared object (link with -shared)");
  DynamicInfo info;
  bool has_dynamic = false;
  for (Elf_Scn* scn = elf_nextscn(file.elf, nullptr); scn; scn = elf_nextscn(file.elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) continue;
    if (shdr.sh_type == SHT_DYNSYM) read_symbols(file.elf, scn, shdr, info);
    if (shdr.sh_type == SHT_DYNAMIC) {
      read_dynamic(file.elf, scn, shdr, fs::absolute(path).parent_path(), info);
      has_dynamic = true;
    }
  }
  if (!has_dynamic) return std::unexpected("no dynamic section");
  return info;
}

// Only a regular file counts: a needed path naming a pipe or a device would
// hang or mislead the check that reads it.
std::optional<fs::path> find_library(const std::string& name,
                                     const std::vector<std::string>& dirs) {
  std::error_code ec;
  if (name.find('/') != std::string::npos) {
    if (fs::is_regular_file(name, ec)) return fs::path(name);
    return std::nullopt;
  }
  for (const std::string& dir : dirs) {
    if (fs::is_regular_file(fs::path(dir) / name, ec)) return fs::path(dir) / name;
  }
  return std::nullopt;
}

// Every symbol defined by the needed libraries and theirs, breadth first;
// the names of those not found go to `missing`. Each run has the module's
// folder as LD_LIBRARY_PATH, which the loader searches for every library at
// every level, before each one's own RUNPATH.
std::set<std::string> symbols_of_needed(const DynamicInfo& module, const fs::path& module_dir,
                                        std::vector<std::string>& missing) {
  const auto search_dirs = [&](const std::vector<std::string>& runpath) {
    std::vector<std::string> dirs = {module_dir.string()};
    dirs.insert(dirs.end(), runpath.begin(), runpath.end());
    return dirs;
  };
  std::set<std::string> symbols;
  std::set<std::string> seen;
  std::vector<std::pair<std::string, std::vector<std::string>>> queue;
  for (const std::string& name : module.needed)
    queue.emplace_back(name, search_dirs(module.runpath));
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const auto [name, dirs_before] = queue[i];
    if (!seen.insert(name).second) continue;
    std::vector<std::string> dirs = dirs_before;
    dirs.insert(dirs.end(), std::begin(kSystemDirs), std::end(kSystemDirs));
    auto path = find_library(name, dirs);
    if (!path) {
      missing.push_back(name);
      continue;
    }
    auto lib = read_elf(*path);
    if (!lib) continue;
    symbols.insert(lib->defined.begin(), lib->defined.end());
    for (const std::string& next : lib->needed) queue.emplace_back(next, search_dirs(lib->runpath));
  }
  return symbols;
}

std::string join(const std::vector<std::string>& names) {
  return names.empty() ? "none" : fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

std::expected<std::vector<Finding>, std::string> check_module(const fs::path& given) {
  std::error_code ec;
  const fs::path path = fs::is_directory(given, ec) ? given / "libapp.so" : given;
  auto info = read_elf(path);
  if (!info) return std::unexpected(info.error());
  std::vector<Finding> findings;

  for (const char* entry : kEntries) {
    if (!info->defined_functions.contains(entry)) {
      findings.push_back({Severity::Error, fmt::format("missing entry {}", entry),
                          "define it as an exported C function (include/ixo/host.h declares it)"});
    }
  }

  std::vector<std::string> missing_libraries;
  const std::set<std::string> provided =
      symbols_of_needed(*info, fs::absolute(path).parent_path(), missing_libraries);
  for (const std::string& name : missing_libraries) {
    findings.push_back({Severity::Error, fmt::format("needed library {} is not found", name),
                        "install it, or give the module a RUNPATH where it lies"});
  }
  const std::set<std::string> host(std::begin(kHostFunctions), std::end(kHostFunctions));
  bool imports_functions = false;
  for (const std::string& name : info->undefined) {
    if (host.contains(name)) {
      imports_functions = true;
      continue;
    }
    if (provided.contains(name)) {
      imports_functions = true;
      continue;
    }
    findings.push_back(
        {Severity::Error,
         fmt::format("imported symbol {} is defined neither by the host's nine functions nor by "
                     "the needed libraries ({})",
                     name, join(info->needed)),
         "define it in the module, or link the library that defines it"});
  }

  if (info->soname != "libapp.so") {
    findings.push_back({Severity::Warning,
                        info->soname.empty()
                            ? std::string("no soname")
                            : fmt::format("soname is {}, not libapp.so", info->soname),
                        "link with -Wl,-soname,libapp.so, the name the host needs"});
  }
  if (info->textrel) {
    findings.push_back({Severity::Warning,
                        "text relocations: the loader must write into the module's code",
                        "compile every object with -fPIC"});
  }
  if (!info->bind_now && imports_functions) {
    findings.push_back(
        {Severity::Warning,
         "lazy binding (no BIND_NOW): the first call of each host function binds inside the "
         "timed window, about 1 µs per function",
         "relink with -Wl,-z,now"});
  }
  return findings;
}

std::expected<void, std::string> check_host(const fs::path& path) {
  if (elf_version(EV_CURRENT) == EV_NONE) return {};
  ElfFile file;
  file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return {};
  file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
  // A script that starts the host (a wrapper) cannot be told apart: taken.
  if (file.elf == nullptr || elf_kind(file.elf) != ELF_K_ELF) return {};
  DynamicInfo info;
  for (Elf_Scn* scn = elf_nextscn(file.elf, nullptr); scn; scn = elf_nextscn(file.elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) != nullptr && shdr.sh_type == SHT_DYNSYM) {
      read_symbols(file.elf, scn, shdr, info);
    }
  }
  for (const char* name : kHostFunctions) {
    if (info.defined_functions.contains(name) || info.defined.contains(name)) return {};
  }
  return std::unexpected(
      fmt::format("{} is not ixo-host: it defines none of the host functions a module calls "
                  "({}, ...)",
                  path.string(), kHostFunctions[0]));
}

bool has_errors(const std::vector<Finding>& findings) {
  for (const Finding& f : findings) {
    if (f.severity == Severity::Error) return true;
  }
  return false;
}

std::string render_findings(const fs::path& path, const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings) {
    out += fmt::format("{}: {}: {}\n  fix: {}\n", path.string(),
                       f.severity == Severity::Error ? "error" : "warning", f.what, f.fix);
  }
  return out;
}

}  // namespace ixo::bench
