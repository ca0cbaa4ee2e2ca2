// Reading the rows of tables from a SQLite 3 database file held whole in memory, for the
// vehicle import. Read only: the bytes are copied once into a buffer of the SQLite library and
// opened there read-only, on a connection that trusts nothing in the file (defensive mode, no
// extensions, untrusted schema, cell size checks, query-only, length and column limits and a
// step budget that grows with the file's size). The header fields that decide whether the file
// is one at all are checked here before the library sees the bytes.
//
// Every failure is an error value with a German message; a read never returns partial rows
// (a visit that fails midway has shown some rows: its caller discards what it built of them).
// Callers that must tell a file of another kind or an implausibly large table from damage test
// for ErrKeinSQLite3 and ErrZuVieleWerte. A DB may be read from several tasks at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace talvor::sqliteleser {

inline constexpr base::ErrorKind ErrKeinSQLite3{"keine SQLite-3-Datei"};
inline constexpr base::ErrorKind ErrZuVieleWerte{
    "mehr Werte (Zeilen × Spalten), als eine plausible Datei trägt"};

inline constexpr int64_t kWerteHoechstens = 1'000'000;
inline constexpr int kSpaltenHoechstens = 2000;
inline constexpr int kLaengeHoechstens = 64 * 1024 * 1024;

// A byte string (SQL BLOB), kept apart from text.
struct Bytes {
  std::string b;
  bool operator==(const Bytes&) const = default;
};
// NULL, integer, float, text or byte string.
using Wert = std::variant<std::monostate, int64_t, double, std::string, Bytes>;

// A value read as text, integer or float; nullptr (a missing column) and NULL give "", 0 and 0.
std::string wertText(const Wert* w);
int64_t wertZahl(const Wert* w);
double wertKommazahl(const Wert* w);

struct Zeile {
  int64_t Rowid = 0;
  std::map<std::string, Wert> Werte;

  // A missing column and NULL give "", 0 and 0.
  std::string Text(std::string_view spalte) const;
  int64_t Zahl(std::string_view spalte) const;
  double Kommazahl(std::string_view spalte) const;
};

// A row as it is read, its values in the order of the table's columns; valid only during the
// visit. Columns are named by their index in the header (Tabellenkopf::Spalte).
struct Zeilenwerte {
  int64_t Rowid = 0;
  std::vector<Wert> Werte;

  // A negative index (a column the table lacks) and NULL give nullptr or "", 0 and 0.
  const Wert* wert(int spalte) const {
    return spalte >= 0 && static_cast<size_t>(spalte) < Werte.size()
               ? &Werte[static_cast<size_t>(spalte)]
               : nullptr;
  }
  std::string Text(int spalte) const { return wertText(wert(spalte)); }
  int64_t Zahl(int spalte) const { return wertZahl(wert(spalte)); }
  double Kommazahl(int spalte) const { return wertKommazahl(wert(spalte)); }
};

struct Tabellenkopf {
  std::string Name;
  std::vector<std::string> Spalten;
  int64_t Wurzel = 0;
  int RowidSpalte = -1;
  std::vector<Wert> Vorgaben;
  std::string Grund;  // why the table cannot be read; empty when it can

  // The index of the column named exactly so, -1 without one.
  int Spalte(std::string_view name) const;
};

class DB {
 public:
  // The first table whose name equals `name` without regard to case.
  std::pair<Tabellenkopf, bool> Tabelle(std::string_view name) const;
  // All rows in rowid order.
  base::Result<std::vector<Zeile>> Zeilen(std::string_view name) const;
  // Every row in rowid order, one at a time and without keeping it: `kopf` sees the header
  // once before the first row (to look up the columns), `zeile` each row and may end the read
  // with its error (it must not read this DB itself). Errors and limits as for Zeilen.
  base::Result<void> Besuchen(
      std::string_view name, const std::function<void(const Tabellenkopf&)>& kopf,
      const std::function<base::Result<void>(const Zeilenwerte&)>& zeile) const;
  // The table names in schema order.
  std::vector<std::string> Tabellen() const;

  struct Verbindung;

 private:
  friend base::Result<DB> Oeffnen(std::string_view daten);
  struct Eintrag {
    std::string name;
    int64_t wurzel = 0;
  };
  std::shared_ptr<Verbindung> v_;
  std::vector<Eintrag> schema_;
};

base::Result<DB> Oeffnen(std::string_view daten);

// The shortest decimal text that reads back as the same double, never in exponent form.
std::string kommaText(double x);

}  // namespace talvor::sqliteleser
