// A process that appends batches to a results database, for the tests that
// need more than one writer or a writer killed part-way:
//   store_writer DB BENCHMARK BATCHES ROWS_PER_BATCH
// Prints "committed N" on standard output after batch N is committed;
// exits 2 when the database is refused, 1 when an append fails.
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runner/results/store.hpp"

namespace {

void say(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

long number(const char* text) {
  long value = 0;
  std::from_chars(text, text + std::string_view(text).size(), value);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ixo::results;
  if (argc != 5) {
    say(2, "usage: store_writer DB BENCHMARK BATCHES ROWS_PER_BATCH\n");
    return 2;
  }
  const std::string benchmark = argv[2];
  const long batches = number(argv[3]);
  const long rows = number(argv[4]);

  auto store = Store::open(argv[1], OpenMode::CreateIfMissing);
  if (!store) {
    say(2, store.error().message + "\n");
    return 2;
  }
  Session session;
  session.started = std::chrono::system_clock::now();
  session.command = "run";
  session.runner_version = "test";
  session.environment.cpu_model = "test cpu";
  session.environment.cpu_count = 1;
  const auto session_id = store->begin_session(session);
  if (!session_id) {
    say(2, session_id.error().message + "\n");
    return 1;
  }

  std::vector<StoredRun> batch(static_cast<std::size_t>(rows));
  for (long b = 0; b < batches; ++b) {
    for (long r = 0; r < rows; ++r) {
      StoredRun& run = batch[static_cast<std::size_t>(r)];
      run.benchmark = benchmark;
      run.label = "writer";
      run.module_sha256 = std::string(64, 'a');
      run.input_sha256 = std::string(64, 'b');
      run.time = std::chrono::system_clock::now();
      run.run_index = b * rows + r;
      run.ok = true;
      run.measured.runtime_ms = 1.0 + static_cast<double>(r) / 1000;
      run.measured.wall_ms = 2.5;
      run.measured.overhead_ms = 1.5;
      run.output_hash = std::to_string(b);
    }
    if (auto appended = store->append(*session_id, batch); !appended) {
      say(2, appended.error().message + "\n");
      return 1;
    }
    say(1, "committed " + std::to_string(b) + "\n");
  }
  return 0;
}
