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
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(database_name(c.given), c.shown) << c.given;
  }
  EXPECT_TRUE(is_postgres_url("postgresql://host/db"));
  EXPECT_TRUE(is_postgres_url("postgres://host/db"));
  EXPECT_FALSE(is_postgres_url("results.db"));
  EXPECT_FALSE(is_postgres_url("./postgresql://x"));
}

}  // namespace
}  // namespace ixo::results
