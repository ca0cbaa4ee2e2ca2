/*
 * Reads tables out of a SQLite file image by letting the SQLite library work on a private
 * in-memory copy. Oeffnen checks the header by hand, sets up the connection, loads the copy, has
 * it checked and remembers the table list. Later reads go through abfrage, which holds the
 * connection's lock for a whole statement and restarts its step counter. Tabelle describes one
 * table, Besuchen streams its rows on top of that, and Zeilen collects what Besuchen delivers.
 * Copies of a DB share one connection, so they also share the lock.
 */
#include "sqliteleser/leser.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "base/split.h"
#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::sqliteleser {

namespace {

base::Error fehler(const std::string& text) { return base::Error("sqliteleser: " + text); }

// Reads n bytes at off as a big-endian number: the bytes 0x10 0x00 give 4096. Nothing is checked
// here, so the caller guarantees that off + n lies within d, and n may be at most 4 or the upper
// bytes are shifted out.
uint32_t be(std::string_view d, size_t off, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(d[off + i]);
  return v;
}

// Each statement may run this many virtual-machine steps, so a hostile file ends in an error
// instead of a long run; a plausible export needs far fewer.
constexpr int kFortschrittTakt = 1000;
// A file of 1,048,576 bytes gets 2,000,000 + 67,108,864 = 69,108,864 steps; the fixed part keeps
// very small files from running out during the check.
int64_t schrittBudget(size_t dateiLaenge) {
  return 2'000'000 + 64 * static_cast<int64_t>(dateiLaenge);
}

// Turns the SQL text of a column default into a value, trying quoted text, null, integer and float
// in that order. Anything else, such as CURRENT_TIMESTAMP, becomes NULL because expressions are
// not evaluated.
Wert literal(std::string_view t) {
  t = base::trimSpace(t);
  if (t.empty()) return std::monostate{};
  if (t.front() == '\'' && t.size() >= 2 && t.back() == '\'') {
    std::string s;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      s += t[i];
      // A doubled quote inside the text stands for one: the first is copied and the second
      // skipped, so 'it''s' yields it's.
      if (t[i] == '\'' && i + 2 < t.size() && t[i + 1] == '\'') ++i;
    }
    return s;
  }
  if (base::klein(t) == "null") return std::monostate{};
  // strtoll reports overflow only through errno, which it never resets itself. A number too large
  // for 64 bits, such as 9223372036854775808, thus fails the integer test and is read as a double
  // below.
  errno = 0;
  std::string s(t);
  char* ende = nullptr;
  const long long ganz = std::strtoll(s.c_str(), &ende, 10);
  if (ende == s.c_str() + s.size() && errno == 0) return static_cast<int64_t>(ganz);
  const double f = std::strtod(s.c_str(), &ende);
  if (ende == s.c_str() + s.size()) return f;
  return std::monostate{};
}

}  // namespace

// The state behind a DB. The progress handler keeps a raw pointer to this object, so it must stay
// at one address for as long as the connection is open; holding it in a shared_ptr ensures that.
struct DB::Verbindung {
  sqlite3* db = nullptr;
  int64_t budget = 0;
  int64_t verbraucht = 0;
  std::mutex mu;  // one statement at a time, for the step counter
  // Closing a null handle does nothing, so an open that failed needs no special case. Closing also
  // releases the file copy handed over in Oeffnen.
  ~Verbindung() { sqlite3_close_v2(db); }

  // SQLite calls this after about every kFortschrittTakt steps; a non-zero result aborts the
  // running statement with SQLITE_INTERRUPT. Counting goes in whole ticks, so a statement may
  // overrun its budget by part of one tick.
  static int fortschritt(void* p) {
    auto* v = static_cast<Verbindung*>(p);
    v->verbraucht += kFortschrittTakt;
    return v->verbraucht > v->budget ? 1 : 0;
  }

  std::string meldung() const { return sqlite3_errmsg(db); }
};

namespace {

// The library's failure as the reader's error: "not a database" says the file is of another
// kind, anything else is damage.
base::Error bibFehler(DB::Verbindung& v, std::string_view tabelle, int rc) {
  std::string text = v.meldung();
  // An exhausted budget replaces the library's own text and is then reported in the damage form
  // below, with the budget named in the brackets.
  if (rc == SQLITE_INTERRUPT || v.verbraucht > v.budget) text = "Rechenbudget erschöpft";
  if (rc == SQLITE_NOTADB || text.find("not a database") != std::string::npos)
    return base::Error(base::sprintf("sqliteleser: keine SQLite-3-Datei (%s)", text),
                       ErrKeinSQLite3);
  if (tabelle.empty()) return fehler(base::sprintf("Datei beschädigt (%s)", text));
  return fehler(base::sprintf("Tabelle „%s“: Datei beschädigt (%s)", tabelle, text));
}

// One statement with its text parameters; `zeile` is called for every row and may stop the
// run with an error.
template <class F>
base::Result<void> abfrage(DB::Verbindung& v, std::string_view tabelle, const std::string& sql,
                           const std::vector<std::string>& parameter, F&& zeile) {
  // Held until the last row is done, the callbacks included. The mutex is not recursive, so a
  // callback that queried the same connection would block itself.
  std::lock_guard lock(v.mu);
  // The budget applies per statement; without this reset a long-lived DB would use it up over many
  // small reads.
  v.verbraucht = 0;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(v.db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return base::fail(bibFehler(v, tabelle, rc));
  }
  // SQLite counts parameters from 1, so parameter[0] fills ?1. SQLITE_TRANSIENT makes the library
  // take its own copy of the text.
  for (size_t i = 0; i < parameter.size(); ++i)
    sqlite3_bind_text(st, static_cast<int>(i + 1), parameter[i].data(),
                      static_cast<int>(parameter[i].size()), SQLITE_TRANSIENT);
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    // An error from the callback is passed on unchanged, without the wording for a damaged file.
    if (base::Result<void> ok = zeile(st); !ok) {
      sqlite3_finalize(st);
      return ok;
    }
  }
  if (rc != SQLITE_DONE) {
    // Built before the statement is finalized, while the connection's message still belongs to
    // this failure.
    base::Error e = bibFehler(v, tabelle, rc);
    sqlite3_finalize(st);
    return base::fail(e);
  }
  sqlite3_finalize(st);
  return {};
}

// The length is asked for after the text, since fetching the text may convert the value and change
// its size. Using it keeps NUL bytes inside the text; SQL NULL becomes "".
std::string spaltenText(sqlite3_stmt* st, int i) {
  const auto* p = sqlite3_column_text(st, i);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(st, i)))
           : std::string();
}

Wert spaltenWert(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(st, i);
    case SQLITE_TEXT:
      return spaltenText(st, i);
    case SQLITE_BLOB: {
      // A BLOB of length zero comes back as a null pointer, which must become an empty Bytes and
      // not a NULL value.
      const void* p = sqlite3_column_blob(st, i);
      const int n = sqlite3_column_bytes(st, i);
      return Bytes{p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n))
                     : std::string()};
    }
    default:
      return std::monostate{};
  }
}

// An identifier in double quotes by the library's own rule (quotes doubled).
std::string bezeichner(std::string_view name) {
  char* q = sqlite3_mprintf("\"%w\"", std::string(name).c_str());
  std::string s = q ? q : "\"\"";
  sqlite3_free(q);
  return s;
}

const Wert* finden(const Zeile& z, std::string_view spalte) {
  auto it = z.Werte.find(std::string(spalte));
  return it == z.Werte.end() ? nullptr : &it->second;
}

}  // namespace

std::string kommaText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  // Negative zero compares equal to zero, so only signbit can tell the two apart.
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  const base::fmtdetail::Digits d = base::fmtdetail::shortestDigits(std::fabs(x), 64);
  std::string s = x < 0 ? "-" : "";
  const int n = static_cast<int>(d.d.size());
  // dp is the position of the decimal point relative to the digits. Digits "5" with dp -1 give
  // 0.05, "12" with dp 4 give 1200, and "125" with dp 2 give 12.5.
  if (d.dp <= 0) {
    s += "0." + std::string(static_cast<size_t>(-d.dp), '0') + d.d;
  } else if (d.dp >= n) {
    s += d.d + std::string(static_cast<size_t>(d.dp - n), '0');
  } else {
    s += d.d.substr(0, static_cast<size_t>(d.dp)) + "." + d.d.substr(static_cast<size_t>(d.dp));
  }
  return s;
}

// A BLOB's bytes are returned as they are, without a check that they form valid text.
std::string wertText(const Wert* w) {
  if (!w) return "";
  if (const auto* i = std::get_if<int64_t>(w)) return std::to_string(*i);
  if (const auto* f = std::get_if<double>(w)) return kommaText(*f);
  if (const auto* b = std::get_if<Bytes>(w)) return b->b;
  if (const auto* t = std::get_if<std::string>(w)) return *t;
  return "";
}

// Text may use a decimal comma: " 12,5 " is read as 12.5. The whole text has to be a number, so
// "12 km" gives 0, and so does "1.234,5", which turns into "1.234.5". A BLOB gives 0 as well.
double wertKommazahl(const Wert* w) {
  if (!w) return 0;
  if (const auto* i = std::get_if<int64_t>(w)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<double>(w)) return *f;
  if (const auto* t = std::get_if<std::string>(w)) {
    std::string s(base::trimSpace(*t));
    for (char& c : s)
      if (c == ',') c = '.';
    if (s.empty()) return 0;
    char* ende = nullptr;
    const double f = std::strtod(s.c_str(), &ende);
    // Only a whole decimal text counts: no hexadecimal floats, no "inf" words of the C library.
    const bool dezimal = s.find_first_not_of("0123456789+-.eE") == std::string::npos;
    return ende == s.c_str() + s.size() && dezimal ? f : 0;
  }
  return 0;
}

// Integers are returned directly because a detour through double would lose digits beyond 2^53.
// Other values are cut toward zero: "3,9" gives 3 and "-3,9" gives -3.
int64_t wertZahl(const Wert* w) {
  if (w)
    if (const auto* i = std::get_if<int64_t>(w)) return *i;
  const double f = wertKommazahl(w);
  constexpr double grenze = 9223372036854775808.0;  // 2^63
  // Converting a double outside the int64_t range is undefined behaviour, so such values,
  // infinities included, become 0 before the cast. Both bounds are exclusive, so a float of
  // exactly -2^63 also gives 0.
  if (std::isnan(f) || !(f > -grenze && f < grenze)) return 0;
  return static_cast<int64_t>(std::trunc(f));
}

std::string Zeile::Text(std::string_view spalte) const { return wertText(finden(*this, spalte)); }
double Zeile::Kommazahl(std::string_view spalte) const {
  return wertKommazahl(finden(*this, spalte));
}
int64_t Zeile::Zahl(std::string_view spalte) const { return wertZahl(finden(*this, spalte)); }

int Tabellenkopf::Spalte(std::string_view name) const {
  for (size_t i = 0; i < Spalten.size(); ++i)
    if (Spalten[i] == name) return static_cast<int>(i);
  return -1;
}

base::Result<DB> Oeffnen(std::string_view daten) {
  // The SQLite header is 100 bytes long, so this length test also keeps every fixed offset read
  // below within the data. The 16 compared bytes include the closing NUL.
  if (daten.size() < 100 || std::memcmp(daten.data(), "SQLite format 3\0", 16) != 0)
    return base::fail(std::string(ErrKeinSQLite3.name), &ErrKeinSQLite3);
  int64_t seite = be(daten, 16, 2);
  // The field has two bytes and cannot hold 65536, so the format writes 1 for it.
  if (seite == 1) seite = 65536;
  // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, while 1000 & 999 is 992
  // and is refused.
  if (seite < 512 || (seite & (seite - 1)) != 0)
    return base::fail(fehler(base::sprintf("Seitengröße %d ungültig", seite)));
  // Byte 20 counts the bytes reserved at the end of each page; with 512-byte pages at most 32 may
  // be reserved, leaving 480.
  const int64_t nutzbar = seite - static_cast<uint8_t>(daten[20]);
  if (nutzbar < 480)
    return base::fail(fehler(base::sprintf("nutzbare Seitengröße %d zu klein", nutzbar)));
  // 1 means UTF-8, and 0 occurs in a database whose encoding has not been set yet; the UTF-16
  // values are turned away.
  const uint32_t kodierung = be(daten, 56, 4);
  if (kodierung != 0 && kodierung != 1)
    return base::fail(
        fehler(base::sprintf("Textkodierung %d nicht unterstützt (nur UTF-8)", kodierung)));
  const int64_t seiten = static_cast<int64_t>(daten.size()) / seite;
  // Tested before the remainder, so that a file shorter than one page gets its own message.
  if (seiten == 0) return base::fail(fehler("Datei kürzer als eine Seite"));
  // A file cut short or grown, or one whose header counts other pages than it has, is damaged:
  // the library would read what is there and guess the rest.
  if (static_cast<int64_t>(daten.size()) % seite != 0)
    return base::fail(fehler(base::sprintf(
        "Datei beschädigt (%d Byte sind keine ganze Zahl von Seiten zu %d Byte)",
        static_cast<int64_t>(daten.size()), seite)));
  if (const int64_t imKopf = be(daten, 28, 4); imKopf != seiten)
    return base::fail(fehler(base::sprintf(
        "Datei beschädigt (der Kopf nennt %d Seiten, die Datei hat %d)", imKopf, seiten)));

  // Owned from the start, so each early return below closes the connection through the destructor.
  auto v = std::make_shared<DB::Verbindung>();
  if (sqlite3_open_v2(":memory:", &v->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
      SQLITE_OK)
    return base::fail(fehler("SQLite-Verbindung nicht zu öffnen"));
  sqlite3* db = v->db;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kLaengeHoechstens);
  sqlite3_limit(db, SQLITE_LIMIT_COLUMN, kSpaltenHoechstens);
  // Connection settings, made before the file is attached so no statement reads its schema first.
  for (const char* p : {"PRAGMA cell_size_check=ON", "PRAGMA query_only=ON",
                        "PRAGMA trusted_schema=OFF"})
    if (sqlite3_exec(db, p, nullptr, nullptr, nullptr) != SQLITE_OK)
      return base::fail(fehler(base::sprintf("SQLite-Einstellung fehlgeschlagen (%s)", v->meldung())));
  v->budget = schrittBudget(daten.size());
  // The raw pointer stays valid because the connection is closed in the destructor of the very
  // object it points to.
  sqlite3_progress_handler(db, kFortschrittTakt, &DB::Verbindung::fortschritt, v.get());

  // The buffer must come from SQLite's allocator: SQLITE_DESERIALIZE_FREEONCLOSE passes ownership
  // to the library, which frees it on close and also when sqlite3_deserialize fails. It must
  // therefore not be freed here.
  auto* puffer = static_cast<unsigned char*>(sqlite3_malloc64(daten.size()));
  if (!puffer) return base::fail(fehler("kein Speicher für die Datei"));
  std::memcpy(puffer, daten.data(), daten.size());
  // A file saved in WAL mode names version 2 here; from memory only the rollback form opens,
  // and no log is ever read anyway.
  puffer[18] = 1;
  puffer[19] = 1;
  if (sqlite3_deserialize(db, "main", puffer, static_cast<sqlite3_int64>(daten.size()),
                          static_cast<sqlite3_int64>(daten.size()),
                          SQLITE_DESERIALIZE_READONLY | SQLITE_DESERIALIZE_FREEONCLOSE) !=
      SQLITE_OK)
    return base::fail(bibFehler(*v, "", SQLITE_ERROR));

  // The library's quick check walks every page of every tree before a row is taken: a damaged
  // page would otherwise come back as rows the file never held, or as a table emptier than it is.
  std::vector<std::string> klagen;
  // Damage can show up in two ways, as a failing statement or as result rows other than "ok", so
  // both are examined. At most 5 complaints are requested.
  base::Result<void> geprueft =
      abfrage(*v, "", "PRAGMA quick_check(5)", {}, [&](sqlite3_stmt* st) -> base::Result<void> {
        if (std::string k = spaltenText(st, 0); k != "ok") klagen.push_back(std::move(k));
        return {};
      });
  if (!geprueft) return base::fail(geprueft.error());
  if (!klagen.empty()) {
    std::string text;
    // One result row may hold several lines; heading lines are dropped and the rest joined with ";
    // " into a single message.
    for (const std::string& k : klagen)
      for (const std::string& z : base::split(k, "\n"))
        if (!z.empty() && !z.starts_with("*** in database"))
          text += (text.empty() ? "" : "; ") + z;
    return base::fail(fehler(base::sprintf("Datei beschädigt (%s)", text)));
  }

  DB d;
  d.v_ = v;
  // Views and indexes are left out. A virtual table has root page 0, which Tabelle uses to
  // recognise it.
  base::Result<void> ok =
      abfrage(*v, "", "SELECT name, rootpage FROM sqlite_schema WHERE type = 'table'", {},
              [&](sqlite3_stmt* st) -> base::Result<void> {
                d.schema_.push_back({spaltenText(st, 0), sqlite3_column_int64(st, 1)});
                return {};
              });
  if (!ok) return base::fail(ok.error());
  return d;
}

std::vector<std::string> DB::Tabellen() const {
  std::vector<std::string> namen;
  for (const Eintrag& e : schema_) namen.push_back(e.name);
  return namen;
}

// The bool says whether the name exists, not whether the table is readable. A table that exists
// but cannot be read, or whose description fails, comes back with true and a reason in Grund, so
// callers must test both.
std::pair<Tabellenkopf, bool> DB::Tabelle(std::string_view name) const {
  for (const Eintrag& e : schema_) {
    if (!base::equalFold(e.name, name)) continue;
    Tabellenkopf k;
    k.Name = e.name;
    k.Wurzel = e.wurzel;
    // A virtual table has no pages: reading it would run its module's code.
    if (e.wurzel < 1) {
      k.Grund = "virtuelle Tabelle";
      return {k, true};
    }
    bool ohneRowid = false;
    base::Result<void> ok = abfrage(
        *v_, e.name, "SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1",
        {e.name}, [&](sqlite3_stmt* st) -> base::Result<void> {
          ohneRowid = sqlite3_column_int64(st, 0) != 0;
          return {};
        });
    if (!ok) {
      k.Grund = ok.error().message();
      return {k, true};
    }
    int schluessel = 0, schluesselSpalte = -1;
    std::vector<std::string> typen;
    ok = abfrage(*v_, e.name, "SELECT name, type, dflt_value, pk FROM pragma_table_info(?1)",
                 {e.name}, [&](sqlite3_stmt* st) -> base::Result<void> {
                   k.Spalten.push_back(spaltenText(st, 0));
                   std::string typ(base::trimSpace(spaltenText(st, 1)));
                   // SQLite ignores case in type names, so "integer" has to match the comparison
                   // with "INTEGER" below.
                   for (char& c : typ) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                   typen.push_back(std::move(typ));
                   k.Vorgaben.push_back(sqlite3_column_type(st, 2) == SQLITE_NULL
                                            ? Wert{}
                                            : literal(spaltenText(st, 2)));
                   // pk is the column's 1-based place in the primary key and 0 outside it, so this
                   // counts the key columns. A composite key ends with a count above 1 and gets no
                   // RowidSpalte.
                   if (sqlite3_column_int64(st, 3) > 0) {
                     ++schluessel;
                     schluesselSpalte = static_cast<int>(k.Spalten.size()) - 1;
                   }
                   return {};
                 });
    if (!ok) {
      k.Grund = ok.error().message();
      return {k, true};
    }
    if (ohneRowid) {
      k.Grund = "WITHOUT ROWID";
    } else if (schluessel == 1 && typen[static_cast<size_t>(schluesselSpalte)] == "INTEGER") {
      // Only a single key column declared exactly INTEGER is another name for the rowid; a key
      // declared INT is an ordinary column.
      k.RowidSpalte = schluesselSpalte;
    }
    if (k.Grund.empty() && k.Spalten.empty()) k.Grund = "ohne Spaltenliste";
    return {k, true};
  }
  return {Tabellenkopf{}, false};
}

base::Result<void> DB::Besuchen(
    std::string_view name, const std::function<void(const Tabellenkopf&)>& kopf,
    const std::function<base::Result<void>(const Zeilenwerte&)>& zeile) const {
  auto [k, gefunden] = Tabelle(name);
  if (!gefunden) return base::fail(fehler(base::sprintf("Tabelle „%s“ fehlt", name)));
  if (!k.Grund.empty())
    return base::fail(fehler(
        base::sprintf("Tabelle „%s“ kann dieser Leser nicht lesen: %s", name, k.Grund)));
  // The rowid is result column 0, which is why the table's columns are read from i + 1. For a
  // table t with a and b this builds SELECT _rowid_, "a", "b" FROM "t" ORDER BY _rowid_. The names
  // come from the file, so each is quoted.
  std::string sql = "SELECT _rowid_";
  for (const std::string& s : k.Spalten) sql += ", " + bezeichner(s);
  sql += " FROM " + bezeichner(k.Name) + " ORDER BY _rowid_";
  const int64_t spalten = static_cast<int64_t>(k.Spalten.size());
  // Runs before abfrage takes the lock, and also when the query afterwards fails or finds no rows.
  kopf(k);
  int64_t gelesen = 0;
  Zeilenwerte z;  // one row's buffer for the whole visit
  return abfrage(*v_, name, sql, {}, [&](sqlite3_stmt* st) -> base::Result<void> {
    // Checked before the row is read: with 3 columns, row 333,333 reaches 999,999 values and
    // passes, while row 333,334 would reach 1,000,002 and ends the visit.
    if ((gelesen + 1) * spalten > kWerteHoechstens) {
      base::Error grund(std::string(ErrZuVieleWerte.name), ErrZuVieleWerte);
      return base::fail(base::errorf("sqliteleser: Tabelle „%s“: %w (mehr als %d)",
                                     std::string(name), grund, kWerteHoechstens));
    }
    ++gelesen;
    z.Rowid = sqlite3_column_int64(st, 0);
    z.Werte.clear();
    for (int64_t i = 0; i < spalten; ++i)
      z.Werte.push_back(spaltenWert(st, static_cast<int>(i + 1)));
    return zeile(z);
  });
}

base::Result<std::vector<Zeile>> DB::Zeilen(std::string_view name) const {
  std::vector<std::string> spalten;
  std::vector<Zeile> zeilen;
  base::Result<void> ok = Besuchen(
      name, [&](const Tabellenkopf& k) { spalten = k.Spalten; },
      [&](const Zeilenwerte& w) -> base::Result<void> {
        Zeile z;
        z.Rowid = w.Rowid;
        // The visit reuses its row buffer, so the values are copied into a map of their own.
        for (size_t i = 0; i < spalten.size(); ++i) z.Werte.emplace(spalten[i], w.Werte[i]);
        zeilen.push_back(std::move(z));
        return {};
      });
  if (!ok) return base::fail(ok.error());
  return zeilen;
}

}  // namespace talvor::sqliteleser
