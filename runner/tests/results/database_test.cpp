// Tests of telling a server's connection string from a file, and of the
// masked form every message and report shows of it.
#include "runner/results/database.hpp"

#include <gtest/gtest.h>

namespace ixo::results {
namespace {

TEST(DatabaseName, MasksEveryPasswordAndNothingElse) {
  const struct {
    const char* given;
    const char* shown;
  } kCases[] = {
      {"results.db", "results.db"},
      {"postgresql:///results", "postgresql:///results"},
      {"postgresql://ixo@db.example/results", "postgresql://ixo@db.example/results"},
      {"postgresql://ixo:secret@db.example:5432/results",
       "postgresql://ixo:***@db.example:5432/results"},
      {"postgres://ixo:s%40cr%2Ft@/results?host=%2Ftmp%2Fpg",
       "postgres://ixo:***@/results?host=%2Ftmp%2Fpg"},
      // Left unencoded, / and @ in a password are still all covered.
      {"postgresql://ixo:se/cr@et@host/results", "postgresql://ixo:***@host/results"},
      {"postgresql://host/results?user=ixo&password=secret&sslmode=require",
       "postgresql://host/results?user=ixo&password=***&sslmode=require"},
      {"postgresql://ixo:one@host/results?password=two",
       "postgresql://ixo:***@host/results?password=***"},
      {"host=db password=secret dbname=results", "host=db password=*** dbname=results"},
      // Keyword strings as libpq reads them: spaces around =, quoted values
      // with escaped quotes and spaces, the password anywhere.
      {"dbname=results user=bench password=hunter2", "dbname=results user=bench password=***"},
      {"password = 'a b\\'c' host=/tmp", "password = '***' host=/tmp"},
      {"host=/run/pg password=p\\ q dbname=r", "host=/run/pg password=*** dbname=r"},
      {"  password=x", "  password=***"},
      {"dbname=results user=bench", "dbname=results user=bench"},
      {"postgresql://h/db?user=u&password=s3&x=y&password=again",
       "postgresql://h/db?user=u&password=***&x=y&password=***"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(database_name(c.given), c.shown) << c.given;
  }
  // Servers are what libpq reads as a connection; any other text is a file,
  // "=" in its name or not.
  const struct {
    const char* given;
    bool server;
  } kKinds[] = {
      {"postgresql://host/db", true},
      {"postgres://host/db", true},
      {"dbname=results user=bench password=secret", true},
      {"host = /tmp dbname = r", true},
      {"service=ci", true},
      {"results.db", false},
      {"./postgresql://x", false},
      {"runs=1.db", false},      // no keyword of libpq's
      {"out/host=a.db", false},  // nor is "out/host"
      {"dbname='unterminated", false},
  };
  for (const auto& k : kKinds) EXPECT_EQ(is_postgres_url(k.given), k.server) << k.given;
}

// A message of libpq's may quote the password, as given or decoded.
TEST(DatabaseName, MessagesLoseThePasswordInEitherForm) {
  const struct {
    const char* connection;
    const char* message;
    const char* shown;
  } kCases[] = {
      {"host=/x password='top secret'", "could not connect: password top secret refused",
       "could not connect: password *** refused"},
      {"postgresql://u:s%40cret@h/db", "password s@cret and s%40cret", "password *** and ***"},
      {"dbname=r", "no password here", "no password here"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(masked_message(c.message, c.connection), c.shown) << c.connection;
  }
}

TEST(DatabaseName, Utf8IsToldFromOtherBytes) {
  const struct {
    std::string_view bytes;
    bool utf8;
  } kCases[] = {
      {"fib", true},
      {"caf\xc3\xa9", true},
      {"\xf0\x9f\x8e\x89", true},
      {"caf\xe9", false},
      {"\xc3", false},
      {"\xc0\xaf", false},          // overlong /
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
  };
  for (const auto& c : kCases) EXPECT_EQ(is_utf8(c.bytes), c.utf8) << c.bytes;
}

}  // namespace
}  // namespace ixo::results
