// Every errno row of the write, read, clock, mmap and munmap tables, injected
// by the interposer at every write or read position of one short scripted
// run (fixture scripted_run): each prompt, each byte of a line and its
// newline, the digits and the newline of each integer, each byte read, both
// clock reads, the result page's mapping and unmapping, the three pieces of
// the runtime line and the three of the module's crash report. Each position
// is one test case, so ctest spreads them; each case runs its table's rows.
// Then, with one byte accepted per write, a failure at every byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_host.hpp"

namespace ixo::test {
namespace {

const std::string kPrompt = "Please enter an integer\n";
const std::string kInput = "12\n7\n";

// Two fixed clock readings 12.345678901 s apart give a known runtime line.
const std::string kFixedClock = "IXO_FAKE_CLOCK_NS=0,12345678901";
const std::vector<std::string> kRuntimePieces = {"runtime: ", "12345.679", "ms\n"};
const std::vector<std::string> kCrashPieces = {"Application crashed with message\n\n    ",
                                               "out of fuel", "\n\nShutting down\n"};

struct Record {
  long value;
  int is_error;
};
const Record kError = {0, 1};

// The pieces the script writes to standard output, one write call each.
std::vector<std::string> stdout_pieces(Record first, Record second) {
  return {kPrompt, kPrompt,
          "h",     "i",
          "\n",    std::to_string(first.value),
          "\n",    std::to_string(first.is_error),
          "\n",    std::to_string(second.value),
          "\n",    std::to_string(second.is_error),
          "\n"};
}

std::string joined(const std::vector<std::string>& pieces, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count && i < pieces.size(); ++i) text += pieces[i];
  return text;
}

std::string joined(const std::vector<std::string>& pieces) { return joined(pieces, pieces.size()); }

const std::vector<std::string> kFullOut = stdout_pieces({12, 0}, {7, 0});

enum class Kind {
  Retried,   // EINTR: the same call again, and the run as if nothing happened
  Named,     // the row's error
  RuledOut,  // "reached unreachable code"
  Unlisted,  // the unexpected-errno diagnostic, then the row's error
};

struct ErrnoRow {
  int value;
  Kind kind;
  const char* error;  // the name a fatal report shows, where one follows
};

const std::vector<ErrnoRow> kWriteRows = {
    {EINTR, Kind::Retried, ""},
    {EPERM, Kind::Named, "AccessDenied"},
    {EIO, Kind::Named, "InputOutput"},
    {EBADF, Kind::Named, "NotOpenForWriting"},
    {EAGAIN, Kind::Named, "WouldBlock"},
    {EFBIG, Kind::Named, "FileTooBig"},
    {ENOSPC, Kind::Named, "NoSpaceLeft"},
    {EPIPE, Kind::Named, "BrokenPipe"},
    {ECONNRESET, Kind::Named, "ConnectionResetByPeer"},
    {EDQUOT, Kind::Named, "DiskQuota"},
    {EFAULT, Kind::RuledOut, ""},
    {EINVAL, Kind::RuledOut, ""},
    {EDESTADDRREQ, Kind::RuledOut, ""},
    {ENOMEM, Kind::Unlisted, "Unexpected"},
};

// Every named read error becomes the error record; none is fatal.
const std::vector<ErrnoRow> kReadRows = {
    {EINTR, Kind::Retried, ""},    {EIO, Kind::Named, ""},       {EBADF, Kind::Named, ""},
    {EAGAIN, Kind::Named, ""},     {ENOMEM, Kind::Named, ""},    {EISDIR, Kind::Named, ""},
    {ECONNRESET, Kind::Named, ""}, {ENOBUFS, Kind::Named, ""},   {ETIMEDOUT, Kind::Named, ""},
    {EFAULT, Kind::RuledOut, ""},  {EINVAL, Kind::RuledOut, ""}, {EPERM, Kind::Unlisted, ""},
};

const std::vector<ErrnoRow> kClockRows = {
    {EINVAL, Kind::Named, "UnsupportedClock"},
    {EFAULT, Kind::RuledOut, ""},
    {EPERM, Kind::Unlisted, "Unexpected"},
};

const std::vector<ErrnoRow> kMapRows = {
    {EPERM, Kind::Named, "OutOfMemory"},  {EAGAIN, Kind::Named, "OutOfMemory"},
    {ENOMEM, Kind::Named, "OutOfMemory"}, {EACCES, Kind::Named, "OutOfMemory"},
    {ENODEV, Kind::Named, "OutOfMemory"}, {ETXTBSY, Kind::Named, "OutOfMemory"},
    {EBADF, Kind::RuledOut, ""},          {EINVAL, Kind::RuledOut, ""},
    {EOVERFLOW, Kind::RuledOut, ""},      {EIO, Kind::Unlisted, "OutOfMemory"},
};

// Every failed unmapping is ruled out, whatever its errno.
const std::vector<ErrnoRow> kUnmapRows = {
    {EINVAL, Kind::RuledOut, ""},
    {ENOMEM, Kind::RuledOut, ""},
    {EPERM, Kind::RuledOut, ""},
};

enum class Call { Stdout, Stderr, Read, Clock, Map, Unmap };

struct Position {
  const char* label;
  Call call;
  int at;  // the n-th call of its kind; writes counted on their descriptor
  bool panic_script;
};

// Names the case by its position in ctest's listing.
void PrintTo(const Position& position, std::ostream* os) { *os << position.label; }

const Position kPositions[] = {
    {"Stdout01FirstPrompt", Call::Stdout, 1, false},
    {"Stdout02SecondPrompt", Call::Stdout, 2, false},
    {"Stdout03LineFirstByte", Call::Stdout, 3, false},
    {"Stdout04LineLastByte", Call::Stdout, 4, false},
    {"Stdout05LineNewline", Call::Stdout, 5, false},
    {"Stdout06IntDigits", Call::Stdout, 6, false},
    {"Stdout07IntNewline", Call::Stdout, 7, false},
    {"Stdout08OneDigitInt", Call::Stdout, 8, false},
    {"Stdout09IntNewline", Call::Stdout, 9, false},
    {"Stdout10IntDigit", Call::Stdout, 10, false},
    {"Stdout11IntNewline", Call::Stdout, 11, false},
    {"Stdout12LastIntDigit", Call::Stdout, 12, false},
    {"Stdout13LastNewline", Call::Stdout, 13, false},
    {"Stderr1RuntimeText", Call::Stderr, 1, false},
    {"Stderr2RuntimeFigure", Call::Stderr, 2, false},
    {"Stderr3RuntimeUnit", Call::Stderr, 3, false},
    {"Stderr1CrashHead", Call::Stderr, 1, true},
    {"Stderr2CrashText", Call::Stderr, 2, true},
    {"Stderr3CrashTail", Call::Stderr, 3, true},
    {"Read1FirstDigit", Call::Read, 1, false},
    {"Read2SecondDigit", Call::Read, 2, false},
    {"Read3FirstNewline", Call::Read, 3, false},
    {"Read4SecondLineDigit", Call::Read, 4, false},
    {"Read5SecondNewline", Call::Read, 5, false},
    {"Clock1BeforeBuild", Call::Clock, 1, false},
    {"Clock2AfterEffect", Call::Clock, 2, false},
    {"MapResultPage", Call::Map, 1, false},
    {"UnmapResultPage", Call::Unmap, 1, false},
};

// The two records when the n-th read fails and yields the error record: the
// bytes read before it are gone, the rest is read by the next call.
Record read_records(int at, int which) {
  const Record rows[5][2] = {
      {kError, {12, 0}},                     // nothing consumed; the second call reads "12"
      {kError, {2, 0}},                      // "1" consumed; the second call reads "2"
      {kError, kError},                      // "12" consumed; the second call reads the empty line
      {{12, 0}, kError}, {{12, 0}, kError},  // "7" consumed; the newline is never read
  };
  return rows[at - 1][which];
}

const std::vector<ErrnoRow>& rows_for(Call call) {
  switch (call) {
    case Call::Stdout:
    case Call::Stderr:
      return kWriteRows;
    case Call::Read:
      return kReadRows;
    case Call::Clock:
      return kClockRows;
    case Call::Map:
      return kMapRows;
    case Call::Unmap:
      return kUnmapRows;
  }
  return kWriteRows;
}

// The interposer's settings that fail exactly that one call.
std::vector<std::string> fault_env(const Position& position, int errno_value) {
  const char* names[] = {"WRITE", "WRITE", "READ", "CLOCK", "MMAP", "MUNMAP"};
  const std::string fn = names[static_cast<int>(position.call)];
  std::vector<std::string> env = {"IXO_FAKE_" + fn + "_ERRNO=" + std::to_string(errno_value),
                                  "IXO_FAKE_" + fn + "_AT=" + std::to_string(position.at)};
  if (position.call == Call::Stdout) env.push_back("IXO_FAKE_WRITE_FD=1");
  if (position.call == Call::Stderr) env.push_back("IXO_FAKE_WRITE_FD=2");
  return env;
}

// Where the n-th call of that kind stands in the interposer's log.
std::size_t index_of_call(const RunResult& run, Call call, int at) {
  const char* prefixes[] = {"write 1 ",       "write 2 ", "read 0 ",
                            "clock_gettime ", "mmap ",    "munmap "};
  int seen = 0;
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    if (run.calls[i].starts_with(prefixes[static_cast<int>(call)]) && ++seen == at) return i;
  }
  return run.calls.size();
}

// The log line of the failed call where its arguments are known.
std::string failed_call(const Position& position) {
  const auto piece = [&](const std::vector<std::string>& pieces) {
    return pieces[static_cast<std::size_t>(position.at - 1)].size();
  };
  switch (position.call) {
    case Call::Stdout:
      return "write 1 " + std::to_string(piece(kFullOut)) + " -1";
    case Call::Stderr:
      return "write 2 " +
             std::to_string(piece(position.panic_script ? kCrashPieces : kRuntimePieces)) + " -1";
    case Call::Read:
      return "read 0 1 -1";
    case Call::Clock:
      return "clock_gettime 1 -1";
    case Call::Map:
      return "mmap 0 4096 -1";
    case Call::Unmap:
      break;
  }
  return " 4096 -1";
}

// What the design names for one fault: the exact standard output, what
// standard error holds before the outcome, then either a fatal report with
// that message or the rest of a run that went on.
struct Outcome {
  std::string out;
  std::string err_before;
  int diagnostic = 0;   // "unexpected errno: N" and a trace come next
  std::string panic;    // the fatal message; empty for a run that goes on
  std::string err_end;  // how standard error ends when the run goes on
};

Outcome expected(const Position& position, const ErrnoRow& row) {
  const std::vector<std::string>& err_pieces =
      position.panic_script ? kCrashPieces : kRuntimePieces;
  Outcome outcome;
  outcome.out = joined(kFullOut);
  outcome.err_end = joined(err_pieces);
  if (row.kind == Kind::Retried) return outcome;
  if (row.kind == Kind::Unlisted) outcome.diagnostic = row.value;
  const std::string message = row.kind == Kind::RuledOut
                                  ? std::string("reached unreachable code")
                                  : std::string("attempt to unwrap error: ") + row.error;
  const std::size_t before = static_cast<std::size_t>(position.at - 1);
  switch (position.call) {
    case Call::Stdout:
      outcome.out = joined(kFullOut, before);
      outcome.panic = message;
      break;
    case Call::Stderr:
      outcome.err_before = joined(err_pieces, before);
      outcome.panic = message;
      break;
    case Call::Read: {
      if (row.kind == Kind::RuledOut) {
        outcome.out = position.at <= 3 ? kPrompt : kPrompt + kPrompt;
        outcome.panic = message;
        break;
      }
      outcome.out =
          joined(stdout_pieces(read_records(position.at, 0), read_records(position.at, 1)));
      break;
    }
    case Call::Clock:
      // The first read comes before the module runs, the second after.
      outcome.out = position.at == 1 ? "" : joined(kFullOut);
      outcome.panic = message;
      break;
    case Call::Map:
      outcome.out = "";
      outcome.panic = message;
      break;
    case Call::Unmap:
      outcome.panic = message;
      break;
  }
  return outcome;
}

class FaultAt : public testing::TestWithParam<Position> {};

TEST_P(FaultAt, EveryErrnoRowEndsAsTheDesignSays) {
  const Position& position = GetParam();
  for (const ErrnoRow& row : rows_for(position.call)) {
    SCOPED_TRACE("errno " + std::to_string(row.value));
    RunOptions options;
    options.module = "scripted_run";
    options.input = kInput;
    options.interpose = true;
    options.env = fault_env(position, row.value);
    options.env.push_back(kFixedClock);
    if (position.panic_script) options.env.push_back("SCRIPT_PANIC=1");
    const RunResult run = run_host(options);
    const Outcome want = expected(position, row);

    // The fault landed on the call it was meant for.
    const std::size_t failed_index = index_of_call(run, position.call, position.at);
    ASSERT_LT(failed_index, run.calls.size());
    EXPECT_TRUE(run.calls[failed_index].ends_with(failed_call(position)))
        << run.calls[failed_index];
    if (row.kind == Kind::Retried) {
      // The same call again, with the same arguments, and it succeeds.
      const std::size_t again = index_of_call(run, position.call, position.at + 1);
      ASSERT_LT(again, run.calls.size());
      const std::string& failed = run.calls[failed_index];
      const std::string arguments = failed.substr(0, failed.rfind(' ') + 1);
      EXPECT_TRUE(run.calls[again].starts_with(arguments)) << run.calls[again];
      EXPECT_FALSE(run.calls[again].ends_with(" -1")) << run.calls[again];
    }

    EXPECT_EQ(run.out, want.out);
    std::string err = run.err;
    ASSERT_TRUE(err.starts_with(want.err_before)) << err;
    err.erase(0, want.err_before.size());
    if (want.diagnostic != 0) {
      const std::string line = "unexpected errno: " + std::to_string(want.diagnostic) + "\n";
      ASSERT_TRUE(err.starts_with(line)) << run.err;
      // A trace follows the diagnostic before whatever comes next.
      const std::size_t next = want.panic.empty() ? err.size() - want.err_end.size()
                                                  : err.find(panic_line(run.pid, want.panic));
      ASSERT_NE(next, std::string::npos) << run.err;
      EXPECT_GT(next, line.size()) << run.err;
      err.erase(0, next);
    }
    if (want.panic.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(err, want.err_end);
      continue;
    }
    EXPECT_EQ(run.signal, SIGABRT) << run.err;
    EXPECT_TRUE(err.starts_with(panic_line(run.pid, want.panic))) << run.err;
    EXPECT_EQ(run.err.find("runtime: ", want.err_before.size()), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Shutting down", want.err_before.size()), std::string::npos) << run.err;
    // Nothing reaches standard output after the failed call.
    for (std::size_t i = failed_index + 1; i < run.calls.size(); ++i) {
      EXPECT_FALSE(run.calls[i].starts_with("write 1 ")) << run.calls[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Positions, FaultAt, testing::ValuesIn(kPositions),
                         [](const testing::TestParamInfo<Position>& info) {
                           return std::string(info.param.label);
                         });

// With every write accepting one byte, a piece takes one call per byte, and
// the run's writes are its standard output's bytes, then its standard
// error's. Every write from the n-th on fails, the report's first piece too,
// so the run ends at once: exactly the bytes before the n-th stay written, in
// the middle of a piece too, and nothing after appears.
TEST(FaultAtEveryByte, ShortWritesFailingMidPieceKeepWhatWasWritten) {
  for (const bool panic_script : {false, true}) {
    const std::string out = joined(kFullOut);
    const std::string err = joined(panic_script ? kCrashPieces : kRuntimePieces);
    for (std::size_t at = 1; at <= out.size() + err.size(); ++at) {
      SCOPED_TRACE(std::string(panic_script ? "crash report" : "runtime line") + ", byte " +
                   std::to_string(at));
      RunOptions options;
      options.module = "scripted_run";
      options.input = kInput;
      options.interpose = true;
      options.env = {kFixedClock, "IXO_FAKE_WRITE_MAX=1", "IXO_FAKE_WRITE_AT=" + std::to_string(at),
                     "IXO_FAKE_WRITE_TIMES=0", "IXO_FAKE_WRITE_ERRNO=" + std::to_string(EIO)};
      if (panic_script) options.env.push_back("SCRIPT_PANIC=1");
      const RunResult run = run_host(options);
      EXPECT_EQ(run.signal, SIGABRT);
      EXPECT_EQ(run.out, out.substr(0, at - 1));
      EXPECT_EQ(run.err, at > out.size() ? err.substr(0, at - 1 - out.size()) : "");
    }
  }
}

}  // namespace
}  // namespace ixo::test
