// SQLite files for tests, made by the command-line shell from SQL text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace talvor::testing {

// The bytes of a database built by `sqlite3` from the statements; empty on failure.
inline std::string sqliteDatei(const std::string& sql) {
  char ordner[] = "/tmp/sqlite-fixtureXXXXXX";
  if (!mkdtemp(ordner)) return {};
  const std::string d = ordner;
  {
    std::ofstream f(d + "/a.sql");
    f << sql;
  }
  const std::string befehl = "sqlite3 " + d + "/a.db < " + d + "/a.sql";
  const int rc = std::system(befehl.c_str());
  EXPECT_EQ(rc, 0) << sql.substr(0, 200);
  std::ifstream in(d + "/a.db", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::remove((d + "/a.db").c_str());
  std::remove((d + "/a.sql").c_str());
  rmdir(ordner);
  return s.str();
}

}  // namespace talvor::testing
