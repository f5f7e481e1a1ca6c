// Stack traces. A report may run with the heap corrupt, so nothing here
// allocates: libbacktrace maps its own memory, names are demangled through
// a callback into a buffer on the stack, and each line is composed in a
// fixed buffer and written whole. Frames are streamed as the unwinder
// finds them, so a stack of any depth needs no more room than a short one.
#include "runtime/trace.hpp"

#include <backtrace.h>
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/console.hpp"
#include "runtime/format.hpp"

// The demangler of the statically linked libstdc++: it hands the name out
// in pieces instead of building it on the heap. Returns 0 on success.
extern "C" int __gcclibcxx_demangle_callback(const char* mangled,
                                             void (*callback)(const char*, std::size_t, void*),
                                             void* opaque);

namespace ixo {
namespace {

// Frames listed in full; those below are only counted.
constexpr long kShownFrames = 64;
// The reporting functions always sit within this many frames of the top.
constexpr int kScannedFrames = 128;
// Calls kept for one address, inlined ones included; a deeper chain loses
// its middle, never the function the address belongs to.
constexpr int kMaxCallsPerFrame = 32;
// What the unwinder reports past the outermost frame.
constexpr std::uintptr_t kEndOfStack = ~std::uintptr_t{0};

// Prefix and suffix tests by length and bytes alone: string_view's own go
// through substr, whose range check survives at -O0 and would link
// libstdc++'s exception support, static initialiser included, into the host.
constexpr bool has_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::string_view(text.data(), prefix.size()) == prefix;
}
constexpr bool has_suffix(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         std::string_view(text.data() + text.size() - suffix.size(), suffix.size()) == suffix;
}

// Mangled-name prefixes of the functions through which code raises an
// error; the trace starts below the outermost of them.
constexpr std::string_view kReportingFunctions[] = {
    "_ZN3ixo11fatal_error",      "_ZN3ixo11fail_unwrap",      "_ZN3ixo6unwrap",
    "_ZN3ixo16unexpected_errno", "_ZN3ixo16error_from_errno",
};

// The C library's start-up code below main, which says nothing about a bug.
constexpr struct {
  std::string_view name;
  bool is_prefix;
} kStartupFunctions[] = {
    {"__libc_start_call_main", false},
    {"__libc_start_main", true},
    {"_start", false},
};

// Where the parts of a frame line begin, so the columns line up.
constexpr std::size_t kAddressColumn = 8;
constexpr std::size_t kObjectColumn = kAddressColumn + 20;
constexpr std::size_t kFunctionColumn = kObjectColumn + 22;

// One line of the trace, written whole; a line longer than the buffer goes
// out in parts. After a failed write nothing more is written.
class Line {
 public:
  explicit Line(Written& result) : result_(result) {}

  void append(std::string_view text) {
    while (!text.empty() && result_) {
      if (used_ == sizeof bytes_) flush();
      const std::size_t n = std::min(text.size(), sizeof bytes_ - used_);
      std::memcpy(bytes_ + used_, text.data(), n);
      used_ += n;
      column_ += n;
      text.remove_prefix(n);
    }
  }

  void append_decimal(std::uint64_t value) {
    char area[kDecimalArea];
    append(format_decimal(area, value));
  }

  void append_hex(std::uint64_t value, int min_digits) {
    char digits[16];
    int n = 0;
    do {
      digits[15 - n] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
      ++n;
    } while (value != 0 || n < min_digits);
    append("0x");
    append(std::string_view(digits + 16 - n, static_cast<std::size_t>(n)));
  }

  // At least one space, then up to the column.
  void pad_to(std::size_t column) {
    do append(" ");
    while (column_ < column && result_);
  }

  void end() {
    append("\n");
    flush();
    column_ = 0;
  }

 private:
  void flush() {
    if (result_ && used_ > 0) result_ = write_all(kStderr, std::string_view(bytes_, used_));
    used_ = 0;
  }

  char bytes_[512];
  std::size_t used_ = 0;
  std::size_t column_ = 0;
  Written& result_;
};

void ignore_error(void*, const char*, int) {}

// Made on first use, never at start. Threaded, since the unexpected-errno
// diagnostic of one thread may run beside the report of another. Guarded by
// pthread_once rather than a function-local static, whose guard would bring
// the C++ exception runtime, with a static initialiser, into the host.
pthread_once_t g_state_once = PTHREAD_ONCE_INIT;
backtrace_state* g_state = nullptr;

backtrace_state* shared_state() {
  pthread_once(&g_state_once,
               [] { g_state = backtrace_create_state(nullptr, 1, ignore_error, nullptr); });
  return g_state;
}

struct DemangledName {
  char bytes[1024];
  std::size_t used;
  bool too_long;
};

void collect_demangled(const char* piece, std::size_t length, void* opaque) {
  auto* name = static_cast<DemangledName*>(opaque);
  if (length > sizeof name->bytes - name->used) {
    name->too_long = true;
    return;
  }
  std::memcpy(name->bytes + name->used, piece, length);
  name->used += length;
}

// GCC's local alias of a global function is that same function under a
// second name: the function's own name is the one to show.
constexpr std::string_view kLocalAlias = ".localalias";

// Only mangled names go to the demangler: it reads any other text as a type
// and would turn a C function named "i" into "int". Its stack use grows with
// the name, so a name too long to fit demangled anyway stays as it is.
void append_function(Line& line, const char* name) {
  if (name == nullptr) {
    line.append("??");
    return;
  }
  std::string_view symbol(name);
  if (has_suffix(symbol, kLocalAlias)) symbol.remove_suffix(kLocalAlias.size());
  if (has_prefix(symbol, "_Z") && symbol.size() < sizeof(DemangledName::bytes)) {
    char mangled[sizeof(DemangledName::bytes)];
    std::memcpy(mangled, symbol.data(), symbol.size());
    mangled[symbol.size()] = '\0';
    DemangledName demangled{};
    if (__gcclibcxx_demangle_callback(mangled, collect_demangled, &demangled) == 0 &&
        !demangled.too_long) {
      line.append(std::string_view(demangled.bytes, demangled.used));
      return;
    }
  }
  line.append(symbol);
}

// The object's file name and the address's offset in it, as `addr2line -e`
// takes them even without debug information.
void append_object(Line& line, std::uintptr_t pc) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(pc), &info) == 0 || info.dli_fname == nullptr) {
    line.append("??");
    return;
  }
  std::string_view path(info.dli_fname);
  path.remove_prefix(path.rfind('/') + 1);
  line.append(path.empty() ? "??" : path);
  line.append("+");
  line.append_hex(pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase), 1);
}

// One address's calls, innermost first: the inlined ones, then the function
// the address belongs to.
struct Call {
  const char* function;
  const char* file;
  int line;
};
struct Calls {
  Call calls[kMaxCallsPerFrame];
  int count;
};

int collect_call(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto* chain = static_cast<Calls*>(data);
  chain->calls[std::min(chain->count, kMaxCallsPerFrame - 1)] = {function, file, line};
  chain->count = std::min(chain->count + 1, kMaxCallsPerFrame);
  return 0;
}

void collect_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
  *static_cast<const char**>(data) = name;
}

// Files, lines and inlined calls from the debug information. The function
// the address belongs to is named by the symbol table where it can be: debug
// information names a function of internal linkage without its namespace or
// parameters. Last come the dynamic symbols the loader knows.
Calls calls_at(backtrace_state* state, std::uintptr_t pc) {
  Calls chain{};
  backtrace_pcinfo(state, pc, collect_call, ignore_error, &chain);
  if (chain.count == 0) chain.calls[chain.count++] = {nullptr, nullptr, 0};
  Call& outermost = chain.calls[chain.count - 1];
  const char* symbol = nullptr;
  backtrace_syminfo(state, pc, collect_symbol, ignore_error, &symbol);
  if (symbol != nullptr) outermost.function = symbol;
  Dl_info info;
  if (outermost.function == nullptr && dladdr(reinterpret_cast<void*>(pc), &info) != 0) {
    outermost.function = info.dli_sname;
  }
  return chain;
}

bool is_reporting(const char* function) {
  if (function == nullptr) return false;
  return std::ranges::any_of(kReportingFunctions, [function](std::string_view prefix) {
    return has_prefix(function, prefix);
  });
}

bool is_startup(const Calls& chain) {
  const char* function = chain.calls[chain.count - 1].function;
  if (function == nullptr) return false;
  const std::string_view name(function);
  return std::ranges::any_of(kStartupFunctions, [name](const auto& startup) {
    return startup.is_prefix ? has_prefix(name, startup.name) : name == startup.name;
  });
}

// The first frame shown and how many of its inlined calls are left out.
struct Start {
  int frame;
  int hidden_calls;
};

// Below the outermost reporting call among the top frames; without one,
// below the trace's own frame.
Start find_start(backtrace_state* state, const std::uintptr_t* pcs, int count) {
  Start start{1, 0};
  for (int frame = 0; frame < count; ++frame) {
    const Calls chain = calls_at(state, pcs[frame]);
    for (int call = 0; call < chain.count; ++call) {
      if (!is_reporting(chain.calls[call].function)) continue;
      start = call + 1 < chain.count ? Start{frame, call + 1} : Start{frame + 1, 0};
    }
  }
  return start;
}

// Takes return addresses innermost first, folds runs of the same frame,
// drops the start-up frames and writes at most kShownFrames of them.
class Trace {
 public:
  explicit Trace(backtrace_state* state) : state_(state) {}

  // Nonzero stops the unwinder.
  int take(std::uintptr_t pc) {
    if (started_) {
      add(pc, 0);
    } else {
      scanned_[scanned_count_++] = pc;
      if (scanned_count_ == kScannedFrames) start();
    }
    return result_ ? 0 : 1;
  }

  Written finish() {
    if (!started_) start();
    write_run();
    if (result_ && omitted_ > 0) {
      Line line(result_);
      line.append("... ");
      line.append_decimal(static_cast<std::uint64_t>(omitted_));
      line.append(omitted_ == 1 ? " more frame omitted" : " more frames omitted");
      line.end();
    }
    return result_;
  }

 private:
  // The top frames are held back until it is known where the trace starts.
  void start() {
    started_ = true;
    const Start first = find_start(state_, scanned_, scanned_count_);
    for (int frame = first.frame; frame < scanned_count_; ++frame) {
      add(scanned_[frame], frame == first.frame ? first.hidden_calls : 0);
    }
  }

  void add(std::uintptr_t pc, int hidden_calls) {
    if (pc == kEndOfStack || !result_) return;
    if (run_length_ > 0 && pc == run_pc_ && hidden_calls == run_hidden_calls_) {
      ++run_length_;
      return;
    }
    write_run();
    run_pc_ = pc;
    run_hidden_calls_ = hidden_calls;
    run_length_ = 1;
  }

  void write_run() {
    if (run_length_ == 0) return;
    const Calls chain = calls_at(state_, run_pc_);
    if (!is_startup(chain)) {
      if (shown_ < kShownFrames) {
        write_frame(chain);
        ++shown_;
      } else {
        omitted_ += run_length_;
      }
      number_ += run_length_;
    }
    run_length_ = 0;
  }

  void write_frame(const Calls& chain) {
    Line line(result_);
    line.append("#");
    line.append_decimal(static_cast<std::uint64_t>(number_));
    line.pad_to(kAddressColumn);
    line.append_hex(run_pc_, 16);
    line.pad_to(kObjectColumn);
    append_object(line, run_pc_);
    const int first_call = std::min(run_hidden_calls_, chain.count - 1);
    for (int call = first_call; call < chain.count; ++call) {
      line.pad_to(kFunctionColumn);
      if (call > first_call) line.append("inlined into ");
      append_call(line, chain.calls[call]);
      line.end();
    }
    if (run_length_ > 1) {
      line.pad_to(kFunctionColumn);
      line.append("repeated ");
      line.append_decimal(static_cast<std::uint64_t>(run_length_));
      line.append(" times, frames #");
      line.append_decimal(static_cast<std::uint64_t>(number_));
      line.append(" to #");
      line.append_decimal(static_cast<std::uint64_t>(number_ + run_length_ - 1));
      line.end();
    }
  }

  static void append_call(Line& line, const Call& call) {
    append_function(line, call.function);
    if (call.file == nullptr) return;
    line.append(" at ");
    line.append(call.file);
    line.append(":");
    line.append_decimal(static_cast<std::uint64_t>(call.line));
  }

  backtrace_state* state_;
  Written result_;
  std::uintptr_t scanned_[kScannedFrames];
  int scanned_count_ = 0;
  bool started_ = false;
  std::uintptr_t run_pc_ = 0;
  int run_hidden_calls_ = 0;
  long run_length_ = 0;
  long number_ = 0;
  long shown_ = 0;
  long omitted_ = 0;
};

}  // namespace

Written write_stack_trace() {
  backtrace_state* state = shared_state();
  // The state is the only memory the trace maps for itself.
  if (state == nullptr) return std::unexpected(Error::OutOfMemory);
  Written result = print(kStderr, "stack trace (most recent call first):\n");
  if (!result) return result;
  Trace trace(state);
  backtrace_simple(
      state, 0, [](void* data, std::uintptr_t pc) { return static_cast<Trace*>(data)->take(pc); },
      ignore_error, &trace);
  return trace.finish();
}

}  // namespace ixo
