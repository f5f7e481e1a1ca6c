// check/: the ELF check of a module, before it is measured or on its own;
// it knows nothing of the rest of the runner.
//
// Reads the dynamic segment and the symbol and string tables it points at,
// through the program headers as the loader itself does (never the section
// headers, which a stripped module may lack), so what is reported is what
// the loader will do. The
// needed libraries are found the way the loader finds them (RUNPATH, the
// module's folder, the system folders) and searched with their own needs.
#include "runner/check/elf_check.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <span>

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

// Files are opened with ELF_C_READ_MMAP: mapped, so the check touches the
// few pages it reads. ELF_C_READ copies the whole file in first, which for
// the host alone was 0.8 MB and 200 page faults at every start of the
// runner (1.5 ms of an 8 ms session of one run). A file cut short while
// mapped would fault the runner, as it would the host that maps it.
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

// The file as the loader sees it: its bytes at an offset, and at a virtual
// address through the PT_LOAD segment whose file part holds it. Every read
// is bounded by the file, so no crafted offset reads past it.
class Image {
 public:
  Image(std::span<const unsigned char> file, std::vector<GElf_Phdr> loads)
      : file_(file), loads_(std::move(loads)) {}

  std::optional<std::span<const unsigned char>> at_offset(std::uint64_t offset,
                                                          std::uint64_t size) const {
    if (offset > file_.size() || size > file_.size() - offset) return std::nullopt;
    return file_.subspan(offset, size);
  }

  // The bytes from `address` to the end of its segment's file part.
  std::optional<std::span<const unsigned char>> at_address(std::uint64_t address) const {
    for (const GElf_Phdr& load : loads_) {
      if (address < load.p_vaddr || address - load.p_vaddr >= load.p_filesz) continue;
      const std::uint64_t into = address - load.p_vaddr;
      if (load.p_offset > file_.size() || into >= file_.size() - load.p_offset) continue;
      const std::uint64_t start = load.p_offset + into;
      return file_.subspan(start, std::min(load.p_filesz - into, file_.size() - start));
    }
    return std::nullopt;
  }

 private:
  std::span<const unsigned char> file_;
  std::vector<GElf_Phdr> loads_;
};

template <typename T>
std::optional<T> read_at(std::span<const unsigned char> bytes, std::uint64_t index) {
  if (index >= bytes.size() / sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
  return value;
}

// A name in the dynamic string table, or "" where it would run past it.
std::string string_at(std::span<const unsigned char> strings, std::uint64_t offset) {
  if (offset >= strings.size()) return "";
  const auto* start = reinterpret_cast<const char*>(strings.data() + offset);
  const std::size_t left = strings.size() - offset;
  const void* end = std::memchr(start, '\0', left);
  return end == nullptr ? "" : std::string(start, static_cast<const char*>(end));
}

// The number of dynamic symbols, as the loader bounds them: DT_HASH says it
// (its chain count); DT_GNU_HASH only through its last chain, which ends at
// the highest symbol any bucket reaches.
std::uint64_t symbol_count(const Image& image, std::optional<std::uint64_t> hash,
                           std::optional<std::uint64_t> gnu_hash) {
  if (hash) {
    const auto table = image.at_address(*hash);
    if (!table) return 0;
    return read_at<std::uint32_t>(*table, 1).value_or(0);
  }
  if (!gnu_hash) return 0;
  const auto table = image.at_address(*gnu_hash);
  if (!table) return 0;
  const auto buckets = read_at<std::uint32_t>(*table, 0);
  const auto first = read_at<std::uint32_t>(*table, 1);
  const auto bloom_words = read_at<std::uint32_t>(*table, 2);
  if (!buckets || !first || !bloom_words) return 0;
  const std::uint64_t bucket_start = 4 + 2 * std::uint64_t{*bloom_words};
  std::uint32_t highest = 0;
  for (std::uint64_t b = 0; b < *buckets; ++b) {
    const auto bucket = read_at<std::uint32_t>(*table, bucket_start + b);
    if (!bucket) return 0;
    highest = std::max(highest, *bucket);
  }
  if (highest < *first) return *first;
  const std::uint64_t chain_start = bucket_start + *buckets;
  for (std::uint64_t symbol = highest;; ++symbol) {
    const auto link = read_at<std::uint32_t>(*table, chain_start + (symbol - *first));
    if (!link) return 0;
    if ((*link & 1) != 0) return symbol + 1;
  }
}

void add_symbol(const GElf_Sym& sym, const std::string& name, DynamicInfo& info) {
  if (name.empty()) return;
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

// The program headers the rest is read through: every PT_LOAD, for
// addresses, and the first PT_DYNAMIC, which is the one the loader uses.
struct Segments {
  std::vector<GElf_Phdr> loads;
  GElf_Phdr dynamic;
};

std::expected<Segments, std::string> find_segments(Elf* elf) {
  std::size_t count = 0;
  if (elf_getphdrnum(elf, &count) != 0) return std::unexpected("no program headers");
  std::vector<GElf_Phdr> loads;
  std::optional<GElf_Phdr> dynamic;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf, static_cast<int>(i), &phdr) == nullptr) continue;
    if (phdr.p_type == PT_LOAD) loads.push_back(phdr);
    if (phdr.p_type == PT_DYNAMIC && !dynamic) dynamic = phdr;
  }
  if (!dynamic) return std::unexpected("no dynamic segment (PT_DYNAMIC)");
  return Segments{std::move(loads), *dynamic};
}

// What the dynamic entries say, before any string is looked up: the string
// table may come after the entries that name strings in it.
struct DynamicTags {
  std::optional<std::uint64_t> strtab, strsz, symtab, syment, hash, gnu_hash;
  std::vector<std::pair<std::int64_t, std::uint64_t>> names;  // tag, string offset
  bool textrel = false;
  bool bind_now = false;
};

// Entries whose value is kept as it is; a repeated one counts as its last.
constexpr struct {
  std::int64_t tag;
  std::optional<std::uint64_t> DynamicTags::*field;
} kValueTags[] = {
    {DT_STRTAB, &DynamicTags::strtab}, {DT_STRSZ, &DynamicTags::strsz},
    {DT_SYMTAB, &DynamicTags::symtab}, {DT_SYMENT, &DynamicTags::syment},
    {DT_HASH, &DynamicTags::hash},     {DT_GNU_HASH, &DynamicTags::gnu_hash},
};

constexpr std::int64_t kNameTags[] = {DT_SONAME, DT_NEEDED, DT_RUNPATH, DT_RPATH};

// Entries that turn a flag on: by being there at all (bit 0), or by a bit
// of their value. Older linkers write the entry, newer ones the bit.
constexpr struct {
  std::int64_t tag;
  std::uint64_t bit;
  bool DynamicTags::*flag;
} kFlagTags[] = {
    {DT_TEXTREL, 0, &DynamicTags::textrel},         {DT_BIND_NOW, 0, &DynamicTags::bind_now},
    {DT_FLAGS, DF_TEXTREL, &DynamicTags::textrel},  {DT_FLAGS, DF_BIND_NOW, &DynamicTags::bind_now},
    {DT_FLAGS_1, DF_1_NOW, &DynamicTags::bind_now},
};

void note_entry(const Elf64_Dyn& dyn, DynamicTags& tags) {
  const std::uint64_t value = dyn.d_un.d_val;
  for (const auto& [tag, field] : kValueTags) {
    if (dyn.d_tag == tag) tags.*field = value;
  }
  if (std::ranges::find(kNameTags, dyn.d_tag) != std::end(kNameTags)) {
    tags.names.emplace_back(dyn.d_tag, value);
  }
  for (const auto& [tag, bit, flag] : kFlagTags) {
    if (dyn.d_tag == tag && (bit == 0 || (value & bit) != 0)) tags.*flag = true;
  }
}

// The entries up to DT_NULL, or to the end of the segment without one.
DynamicTags read_entries(std::span<const unsigned char> entries) {
  DynamicTags tags;
  for (std::uint64_t i = 0;; ++i) {
    const auto dyn = read_at<Elf64_Dyn>(entries, i);
    if (!dyn || dyn->d_tag == DT_NULL) break;
    note_entry(*dyn, tags);
  }
  return tags;
}

// The dynamic string table, cut to DT_STRSZ; empty where it is missing or
// lies outside the file, so every name in it reads as "".
std::span<const unsigned char> string_table(const Image& image, const DynamicTags& tags) {
  if (!tags.strtab) return {};
  const auto found = image.at_address(*tags.strtab);
  if (!found) return {};
  return found->first(std::min<std::uint64_t>(found->size(), tags.strsz.value_or(0)));
}

void add_names(const DynamicTags& tags, std::span<const unsigned char> strings,
               const fs::path& origin, DynamicInfo& info) {
  for (const auto& [tag, offset] : tags.names) {
    const std::string text = string_at(strings, offset);
    if (tag == DT_SONAME) info.soname = text;
    if (tag == DT_NEEDED) info.needed.push_back(text);
    if (tag == DT_RUNPATH || tag == DT_RPATH) {
      for (auto& dir : split_path_list(text, origin)) info.runpath.push_back(dir);
    }
  }
}

// Symbol 0 is the null symbol. A table of entries of another size than
// Elf64_Sym is not one this check can read, so it reads none.
void add_symbols(const Image& image, const DynamicTags& tags,
                 std::span<const unsigned char> strings, DynamicInfo& info) {
  if (!tags.symtab || tags.syment.value_or(sizeof(Elf64_Sym)) != sizeof(Elf64_Sym)) return;
  const auto symbols = image.at_address(*tags.symtab);
  if (!symbols) return;
  const std::uint64_t count = symbol_count(image, tags.hash, tags.gnu_hash);
  for (std::uint64_t i = 1; i < count; ++i) {
    const auto sym = read_at<Elf64_Sym>(*symbols, i);
    if (!sym) break;
    add_symbol(*sym, string_at(strings, sym->st_name), info);
  }
}

// The dynamic segment's entries and the symbol and string tables they
// point at, read as the loader reads them: through the program headers,
// which a module stripped of its section headers still has.
std::expected<DynamicInfo, std::string> read_dynamic(Elf* elf, const fs::path& origin) {
  auto segments = find_segments(elf);
  if (!segments) return std::unexpected(segments.error());
  std::size_t size = 0;
  const char* raw = elf_rawfile(elf, &size);
  if (raw == nullptr) return std::unexpected("unreadable ELF file");
  const Image image(std::span(reinterpret_cast<const unsigned char*>(raw), size),
                    std::move(segments->loads));
  const auto entries = image.at_offset(segments->dynamic.p_offset, segments->dynamic.p_filesz);
  if (!entries) return std::unexpected("the dynamic segment lies past the end of the file");

  const DynamicTags tags = read_entries(*entries);
  const auto strings = string_table(image, tags);
  DynamicInfo info;
  info.textrel = tags.textrel;
  info.bind_now = tags.bind_now;
  add_names(tags, strings, origin, info);
  add_symbols(image, tags, strings, info);
  return info;
}

std::expected<DynamicInfo, std::string> read_elf(const fs::path& path) {
  if (elf_version(EV_CURRENT) == EV_NONE) return std::unexpected("libelf is out of date");
  ElfFile file;
  file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  }
  file.elf = elf_begin(file.fd, ELF_C_READ_MMAP, nullptr);
  if (file.elf == nullptr || elf_kind(file.elf) != ELF_K_ELF) {
    return std::unexpected("not an ELF file");
  }
  GElf_Ehdr ehdr;
  if (gelf_getehdr(file.elf, &ehdr) == nullptr) return std::unexpected("no ELF header");
  if (gelf_getclass(file.elf) != ELFCLASS64 || ehdr.e_machine != EM_X86_64 ||
      ehdr.e_ident[EI_DATA] != ELFDATA2LSB) {
    return std::unexpected("not an x86-64 ELF file");
  }
  if (ehdr.e_type != ET_DYN) return std::unexpected("not a shared object (link with -shared)");
  return read_dynamic(file.elf, fs::absolute(path).parent_path());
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
  file.elf = elf_begin(file.fd, ELF_C_READ_MMAP, nullptr);
  // A script that starts the host (a wrapper) cannot be told apart: taken.
  if (file.elf == nullptr || elf_kind(file.elf) != ELF_K_ELF) return {};
  GElf_Ehdr ehdr;
  DynamicInfo info;
  if (gelf_getehdr(file.elf, &ehdr) != nullptr && gelf_getclass(file.elf) == ELFCLASS64 &&
      ehdr.e_ident[EI_DATA] == ELFDATA2LSB) {
    if (auto read = read_dynamic(file.elf, fs::absolute(path).parent_path())) {
      info = std::move(*read);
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
