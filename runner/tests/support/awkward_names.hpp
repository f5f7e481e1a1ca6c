// Names that a byte of theirs could cut, break or turn into a command in
// some output, each beside what every output must show of it, and a
// database holding runs under them (NUL included, which no folder name can
// hold but a label or a stored name can).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "runner/results/store.hpp"

namespace ixo::bench::test {

struct AwkwardName {
  std::string bytes;
  bool folder;           // whether a folder can be named so
  std::string terminal;  // as the terminal shows it
  std::string markdown;  // its code span in a table's cell
  std::string html;      // in an element or an attribute
  std::string csv;       // its cell
  std::string json;      // the string a JSON reader gets back
  std::string url;       // in a link, percent-encoded
};

inline const std::vector<AwkwardName>& awkward_names() {
  static const std::vector<AwkwardName> names = {
      {std::string("nul\0x", 5), false, "nul\\x00x", "`nul\\x00x`", "nul\\x00x",
       std::string("nul\0x", 5), std::string("nul\0x", 5), "nul%00x"},
      {"cr\rx", true, "cr\\x0dx", "`cr\\x0dx`", "cr\\x0dx", "\"cr\rx\"", "cr\rx", "cr%0Dx"},
      {"lf\nx", true, "lf\\x0ax", "`lf\\x0ax`", "lf\nx", "\"lf\nx\"", "lf\nx", "lf%0Ax"},
      {"esc\x1b]0;t\x07", true, "esc\\x1b]0;t\\x07", "`esc\\x1b]0;t\\x07`", "esc\\x1b]0;t\\x07",
       "esc\x1b]0;t\x07", "esc\x1b]0;t\x07", "esc%1B%5D0%3Bt%07"},
      {"bel\x07", true, "bel\\x07", "`bel\\x07`", "bel\\x07", "bel\x07", "bel\x07", "bel%07"},
      {"bad\xff\xfe", true, "bad\\xff\\xfe", "`bad\\xff\\xfe`", "bad\\xff\\xfe", "bad\xff\xfe",
       "bad\uFFFD\uFFFD", "bad%FF%FE"},
      {"q\"uote", true, "q\"uote", "`q\"uote`", "q&quot;uote", "\"q\"\"uote\"", "q\"uote",
       "q%22uote"},
      {"<lt>", true, "<lt>", "`<lt>`", "&lt;lt&gt;", "<lt>", "<lt>", "%3Clt%3E"},
      {"pi|pe", true, "pi|pe", "`pi\\|pe`", "pi|pe", "pi|pe", "pi|pe", "pi%7Cpe"},
      {"back\\x1b", true, "back\\\\x1b", "`back\\\\x1b`", "back\\\\x1b", "back\\x1b", "back\\x1b",
       "back%5Cx1b"},
  };
  return names;
}

// Bytes no output may hold raw, only escaped: the awkward names' control
// bytes and those that are not UTF-8. A line feed is left to each test.
inline constexpr char kRawBytes[] = {'\0', '\r', '\x1b', '\x07', '\xff', '\xfe'};

// The first byte of `text` that must not be there raw, or "" when none is.
inline std::string raw_byte_in(const std::string& text) {
  for (char c : kRawBytes) {
    if (text.find(c) != std::string::npos) {
      return "byte " + std::to_string(static_cast<unsigned char>(c));
    }
  }
  return "";
}

// A database where every awkward name is a machine's, a label's and a
// benchmark's at once: one session per name, measured on the machine of
// that name, of the benchmark of that name under the label of that name,
// `runs` runs of 2 ms each.
inline std::string fill_awkward_store(const std::filesystem::path& db, int runs = 5) {
  auto store = results::Store::open(db, results::OpenMode::CreateIfMissing);
  if (!store) return store.error().message;
  const results::TimePoint start{std::chrono::seconds{1'800'000'000}};
  int hour = 0;
  for (const AwkwardName& name : awkward_names()) {
    results::Session session;
    session.started = start + std::chrono::hours(hour++);
    session.command = "run";
    session.runner_version = "test";
    session.machine = name.bytes;
    session.environment.cpu_model = "Made-up CPU";
    session.environment.cpu_count = 4;
    std::vector<results::StoredRun> stored;
    for (int i = 0; i < runs; ++i) {
      results::StoredRun run;
      run.benchmark = name.bytes;
      run.label = name.bytes;
      run.module_sha256 = std::string(64, 'a');
      run.input_sha256 = std::string(64, 'c');
      run.time = session.started + std::chrono::seconds(i);
      run.run_index = i;
      run.ok = true;
      run.measured.runtime_ms = 2 + 0.01 * i;
      run.measured.exit_status = 0;
      run.measured.wall_ms = run.measured.runtime_ms + 1;
      run.measured.user_ms = run.measured.wall_ms;
      run.output_hash = std::string(16, '0');
      stored.push_back(run);
    }
    const auto id = store->begin_session(session);
    if (!id) return id.error().message;
    if (auto appended = store->append(*id, stored); !appended) return appended.error().message;
    if (auto marked = store->mark_complete(*id); !marked) return marked.error().message;
  }
  return "";
}

}  // namespace ixo::bench::test
