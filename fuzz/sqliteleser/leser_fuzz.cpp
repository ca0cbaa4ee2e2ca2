// Opens arbitrary bytes as a SQLite file and reads every table: an error or whole rows, each
// row with one value per declared column; the same bytes give the same answer twice. A reader
// never guesses rows: when it gives the rows of any table, the library's full integrity check of
// the same bytes, on a connection of its own, finds no damage of the tables (a complaint only
// about an index, which the reader never uses, does not count).
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sqliteleser/leser.h"

namespace {

// The complaints of the library's integrity check of the bytes; empty when it finds none.
std::vector<std::string> pruefung(std::string_view bytes) {
  std::vector<std::string> klagen;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    return {"keine Verbindung"};
  }
  auto* puffer = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size()));
  std::memcpy(puffer, bytes.data(), bytes.size());
  puffer[18] = puffer[19] = 1;
  sqlite3_deserialize(db, "main", puffer, static_cast<sqlite3_int64>(bytes.size()),
                      static_cast<sqlite3_int64>(bytes.size()),
                      SQLITE_DESERIALIZE_READONLY | SQLITE_DESERIALIZE_FREEONCLOSE);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check(1000)", -1, &st, nullptr) == SQLITE_OK) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      // One complaint a line; the line naming the database is none.
      std::string s = t ? t : "";
      for (size_t a = 0; a <= s.size();) {
        size_t e = s.find('\n', a);
        if (e == std::string::npos) e = s.size();
        std::string z = s.substr(a, e - a);
        if (!z.empty() && z != "ok" && !z.starts_with("*** in database")) klagen.push_back(z);
        a = e + 1;
      }
    }
    if (rc != SQLITE_DONE) klagen.push_back(sqlite3_errmsg(db));
  } else {
    klagen.push_back(sqlite3_errmsg(db));
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  return klagen;
}

bool nurIndex(const std::string& klage) {
  for (const char* m : {"missing from index", "wrong # of entries in index",
                        "non-unique entry in index", "NULL value in"})
    if (klage.find(m) != std::string::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::sqliteleser;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto db = Oeffnen(bytes);
  if (!db) {
    if (db.error().message().empty()) std::abort();
    return 0;
  }
  bool zeilen = false;
  for (const auto& name : db->Tabellen()) {
    auto [kopf, da] = db->Tabelle(name);
    if (!da) std::abort();
    auto a = db->Zeilen(name);
    auto b = db->Zeilen(name);
    if (a.has_value() != b.has_value()) std::abort();
    if (!a) continue;
    zeilen = zeilen || !a->empty();
    if (a->size() != b->size()) std::abort();
    for (size_t i = 0; i < a->size(); ++i) {
      const Zeile& x = (*a)[i];
      const Zeile& y = (*b)[i];
      if (x.Werte.size() > kopf.Spalten.size() || x.Rowid != y.Rowid) std::abort();
      for (const std::string& s : kopf.Spalten)
        if (x.Text(s) != y.Text(s)) std::abort();
    }
  }
  if (zeilen) {
    const std::vector<std::string> klagen = pruefung(bytes);
    for (const std::string& k : klagen)
      if (!nurIndex(k)) {
        for (const std::string& j : klagen)
          std::fprintf(stderr, "Zeilen aus einer beschädigten Datei: %s\n", j.c_str());
        std::abort();
      }
  }
  return 0;
}
