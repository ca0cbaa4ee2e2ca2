// The SQLite reader on files the command-line shell makes, and on damaged copies of them.
#include "sqliteleser/leser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "sqliteleser/sqlite_datei.h"

namespace talvor::sqliteleser {
namespace {

using talvor::testing::sqliteDatei;

// A successful open gives "", so comparing with an expected message fails too when a damaged file
// is accepted.
std::string fehlerText(const base::Result<DB>& r) { return r ? "" : r.error().message(); }

TEST(SqliteKopf, HeaderChecksBeforeTheLibrary) {
  const std::string gut = sqliteDatei("CREATE TABLE t(a); INSERT INTO t VALUES(1);");
  // The patches below reach up to byte 59 and one cut keeps 200 bytes; a failed shell run returns
  // an empty string and stops here.
  ASSERT_GE(gut.size(), 512u);

  // An SQLite header is 100 bytes long, so 99 bytes are refused before any field is read.
  auto kurz = Oeffnen(gut.substr(0, 99));
  ASSERT_FALSE(kurz);
  EXPECT_TRUE(kurz.error().is(ErrKeinSQLite3));
  EXPECT_EQ(kurz.error().message(), "keine SQLite-3-Datei");
  std::string v2 = gut;
  // The explicit length 16 keeps the closing NUL, which belongs to the 16-byte magic; the literal
  // alone would end before it.
  v2.replace(0, 16, std::string("SQLite format 2\0", 16));
  EXPECT_TRUE(!Oeffnen(v2) && Oeffnen(v2).error().is(ErrKeinSQLite3));

  // Each case overwrites big-endian header fields at byte offsets. Offset 16 holds the page size:
  // 0x03e8 is 1000, not a power of two, and 0x0001 stands for 65536, more than this file has. Page
  // size 512 with 0x30 = 48 reserved bytes at offset 20 leaves 464, below SQLite's minimum of 480.
  // Offset 56 holds the text encoding.
  struct Fall {
    std::vector<std::pair<size_t, std::string>> aenderungen;
    std::string meldung;
  };
  for (const Fall& f : std::vector<Fall>{
           {{{16, std::string("\x03\xe8", 2)}}, "sqliteleser: Seitengröße 1000 ungültig"},
           {{{16, std::string("\x00\x01", 2)}}, "sqliteleser: Datei kürzer als eine Seite"},
           {{{16, std::string("\x02\x00", 2)}, {20, "\x30"}},
            "sqliteleser: nutzbare Seitengröße 464 zu klein"},
           {{{56, std::string("\x00\x00\x00\x02", 4)}},
            "sqliteleser: Textkodierung 2 nicht unterstützt (nur UTF-8)"},
       }) {
    std::string d = gut;
    // Replacing as many bytes as are written keeps the file's length, so only the patched field
    // can cause the error.
    for (const auto& [off, bytes] : f.aenderungen) d.replace(off, bytes.size(), bytes);
    EXPECT_EQ(fehlerText(Oeffnen(d)), f.meldung);
  }
  // Here the header is whole and valid, but the page size it names is larger than the 200 bytes
  // present.
  EXPECT_EQ(fehlerText(Oeffnen(gut.substr(0, 200))), "sqliteleser: Datei kürzer als eine Seite");

  // Pages of 65536 bytes (field value 1) read.
  const std::string gross =
      sqliteDatei("PRAGMA page_size=65536; CREATE TABLE t(a); INSERT INTO t VALUES('x');");
  ASSERT_EQ(static_cast<uint8_t>(gross[16]), 0);
  ASSERT_EQ(static_cast<uint8_t>(gross[17]), 1);
  auto db = Oeffnen(gross);
  ASSERT_TRUE(db) << db.error().message();
  auto z = db->Zeilen("t");
  ASSERT_TRUE(z);
  EXPECT_EQ((*z)[0].Text("a"), "x");
}

TEST(SqliteZeilen, WalDefaultsRowidAndNames) {
  // The shell writes the log back into the database when it closes its last connection, so the one
  // file that sqliteDatei reads holds both rows although its header still says WAL.
  const std::string walDatei = sqliteDatei(
      "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES('w1'),('w2');");
  ASSERT_EQ(walDatei[18], 2);  // saved in WAL mode
  auto wal = Oeffnen(walDatei);
  ASSERT_TRUE(wal) << wal.error().message();
  auto wz = wal->Zeilen("t");
  ASSERT_TRUE(wz) << wz.error().message();
  ASSERT_EQ(wz->size(), 2u);
  EXPECT_EQ((*wz)[1].Text("a"), "w2");

  // The first row is stored before the three ALTER statements, so its record has no values for c,
  // f and n; they must come from the declared defaults. Inserting NULL into an INTEGER PRIMARY KEY
  // makes SQLite assign the rowid, here 1.
  auto db = Oeffnen(sqliteDatei(R"(
    CREATE TABLE Vehicles(id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO Vehicles VALUES(NULL, 'alt');
    ALTER TABLE Vehicles ADD COLUMN c DEFAULT 'x';
    ALTER TABLE Vehicles ADD COLUMN f DEFAULT -1.5e2;
    ALTER TABLE Vehicles ADD COLUMN n DEFAULT NULL;
    INSERT INTO Vehicles(id, name, c, f, n) VALUES(7, 'neu', 'y', 2, 3);
    CREATE TABLE k(id INTEGER, b TEXT, PRIMARY KEY(id));
    INSERT INTO k(b) VALUES('eins');
    CREATE TABLE w(a PRIMARY KEY, b) WITHOUT ROWID;
    CREATE VIRTUAL TABLE v USING fts5(a);
  )"));
  ASSERT_TRUE(db) << db.error().message();
  // Table names are found whatever their case, while the table description below keeps the
  // spelling of the CREATE statement.
  auto z = db->Zeilen("VEHICLES");
  ASSERT_TRUE(z) << z.error().message();
  ASSERT_EQ(z->size(), 2u);
  const Zeile& alt = (*z)[0];
  EXPECT_EQ(alt.Rowid, 1);
  EXPECT_EQ(alt.Zahl("id"), 1);
  EXPECT_EQ(alt.Text("c"), "x");
  EXPECT_EQ(alt.Kommazahl("f"), -150);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(alt.Werte.at("n")));
  EXPECT_EQ((*z)[1].Zahl("id"), 7);
  auto [kopf, da] = db->Tabelle("vehicles");
  EXPECT_TRUE(da);
  EXPECT_EQ(kopf.Name, "Vehicles");
  // The index of the column that stands for the rowid. SQLite stores NULL in the record for such a
  // column, so its value has to be taken from the rowid, as Zahl("id") above shows.
  EXPECT_EQ(kopf.RowidSpalte, 0);

  // A PRIMARY KEY written as a table constraint on one INTEGER column makes it a rowid alias as
  // well, so the row inserted without an id reads as 1.
  auto kz = db->Zeilen("k");
  ASSERT_TRUE(kz);
  EXPECT_EQ((*kz)[0].Zahl("id"), 1);

  // The messages quote the name as the caller wrote it: the virtual table was created as v but is
  // reported as V.
  EXPECT_EQ(db->Zeilen("X").error().message(), "sqliteleser: Tabelle „X“ fehlt");
  EXPECT_EQ(db->Zeilen("w").error().message(),
            "sqliteleser: Tabelle „w“ kann dieser Leser nicht lesen: WITHOUT ROWID");
  EXPECT_EQ(db->Zeilen("V").error().message(),
            "sqliteleser: Tabelle „V“ kann dieser Leser nicht lesen: virtuelle Tabelle");
}

TEST(SqliteZeilen, ValueLimitOnTheRowThatPassesIt) {
  std::string spalten, werte;
  // 1000 columns stay below SQLite's default limit of 2000. The recursive query yields 1001 rows:
  // after 1000 rows exactly 1,000,000 values are read, which is still allowed, and row 1001 passes
  // the limit. The whole call then fails; no partial rows come back.
  for (int i = 0; i < 1000; ++i) {
    spalten += (i ? ",c" : "c") + std::to_string(i);
    werte += i ? ",1" : "1";
  }
  const std::string sql = "CREATE TABLE t(" + spalten + ");" +
                          "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<"
                          "1001) INSERT INTO t SELECT " + werte + " FROM n;";
  auto db = Oeffnen(sqliteDatei(sql));
  ASSERT_TRUE(db) << db.error().message();
  auto z = db->Zeilen("t");
  ASSERT_FALSE(z);
  EXPECT_TRUE(z.error().is(ErrZuVieleWerte));
  EXPECT_EQ(z.error().message(),
            "sqliteleser: Tabelle „t“: mehr Werte (Zeilen × Spalten), als eine plausible Datei "
            "trägt (mehr als 1000000)");
}

TEST(SqliteZeilen, Accessors) {
  // The row is filled by hand, so the accessors are tested without a database. Numbers become text
  // without an exponent (1e5 gives "100000"), the text "3,7" gives the whole number 3, and 1e300,
  // which no int64_t can hold, gives 0. A missing column gives "" or 0 and no error, so a caller
  // cannot tell it from an empty one.
  Zeile z;
  z.Werte = {{"f", 0.1}, {"g", 1e5}, {"h", 1e300}, {"k", std::string("3,7")},
             {"b", Bytes{"ab"}}, {"i", int64_t{-4}}, {"e", 1e-4}};
  EXPECT_EQ(z.Text("f"), "0.1");
  EXPECT_EQ(z.Text("g"), "100000");
  EXPECT_EQ(z.Text("e"), "0.0001");
  EXPECT_EQ(z.Text("b"), "ab");
  EXPECT_EQ(z.Zahl("k"), 3);
  EXPECT_EQ(z.Zahl("h"), 0);
  EXPECT_EQ(z.Zahl("i"), -4);
  EXPECT_EQ(z.Kommazahl("b"), 0);
  EXPECT_EQ(z.Text("fehlt"), "");
  EXPECT_EQ(z.Zahl("fehlt"), 0);
}

// Damaged copies: an error or whole rows, never a crash, each within a bound.
TEST(SqliteBeschaedigt, ErrorOrWholeRowsInTime) {
  // Small pages and 400 rows force t's tree to grow beyond one page, and the 10000-byte blob in u
  // needs a chain of overflow pages. The damage below aims at both structures.
  std::string zeilen = "PRAGMA page_size=1024; CREATE TABLE t(a, b);";
  for (int i = 0; i < 400; ++i)
    zeilen += "INSERT INTO t VALUES(" + std::to_string(i) + ", '" + std::string(40, 'x') + "');";
  zeilen += "CREATE TABLE u(a); INSERT INTO u VALUES(randomblob(10000));";
  const std::string gut = sqliteDatei(zeilen);
  ASSERT_GT(gut.size(), 20000u);
  auto ok = Oeffnen(gut);
  ASSERT_TRUE(ok);
  auto [kopf, da] = ok->Tabelle("t");
  ASSERT_TRUE(da);
  // Page numbers count from 1, so page 2 starts at byte 1024.
  const size_t wurzel = static_cast<size_t>(kopf.Wurzel - 1) * 1024;
  ASSERT_EQ(gut[wurzel], '\x05');  // an interior page
  auto [ukopf, uda] = ok->Tabelle("u");
  ASSERT_TRUE(uda);

  std::vector<std::pair<std::string, std::string>> kopien;
  // The fixed seed gives the same 40 damaged copies in each run, so a failure can be repeated.
  std::mt19937 zufall(175);
  for (int n = 0; n < 40; ++n) {
    std::string d = gut;
    // The damage starts behind the 100-byte header; otherwise many copies would already fail the
    // header checks and never reach the page code.
    for (int k = 0; k < 30; ++k)
      d[100 + zufall() % (d.size() - 100)] = static_cast<char>(zufall());
    kopien.emplace_back("zufall", d);
  }
  std::string schleife = gut;
  const uint32_t w = static_cast<uint32_t>(kopf.Wurzel);
  // An interior page keeps its right-most child's number in bytes 8 to 11, high byte first. For
  // root 2 the shifts 24, 16, 8 and 0 write 0, 0, 0, 2, so the page names itself as its child.
  for (int i = 0; i < 4; ++i) schleife[wurzel + 8 + i] = static_cast<char>(w >> (24 - 8 * i));
  kopien.emplace_back("schleife", schleife);
  // The first overflow page of u's blob lies behind u's root; its next pointer names page 1.
  std::string ueberlauf = gut;
  // Without the usual minus one this is the start of the page after u's root: with root 5, byte
  // 5120 begins page 6.
  const size_t erste = static_cast<size_t>(ukopf.Wurzel) * 1024;
  ueberlauf.replace(erste, 4, std::string("\0\0\0\1", 4));
  kopien.emplace_back("ueberlauf", ueberlauf);
  // One page alone, half the file, and a file that lacks just its last byte.
  for (size_t n : {size_t{1024}, gut.size() / 2, gut.size() - 1})
    kopien.emplace_back("kurz", gut.substr(0, n));

  for (const auto& [art, d] : kopien) {
    const auto start = std::chrono::steady_clock::now();
    auto db = Oeffnen(d);
    if (db)
      for (const std::string& t : db->Tabellen()) {
        auto z = db->Zeilen(t);
        // Random damage may change values or lose rows, so only the shape is checked: a row of t
        // that is returned has both its columns.
        if (z && t == "t") {
          for (const Zeile& r : *z) EXPECT_EQ(r.Werte.size(), 2u);
        }
      }
    // The bound covers opening and reading all the tables; following the self-referencing page
    // without a check would never end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << art;
  }
  // The looped page is noticed as damage before a row is taken.
  EXPECT_TRUE(fehlerText(Oeffnen(schleife)).starts_with("sqliteleser: Datei beschädigt ("))
      << fehlerText(Oeffnen(schleife));
}

// A file cut short or grown, one whose header counts other pages, and one that the library's
// quick check finds damaged are refused when opened: no table of them gives a row.
TEST(SqliteBeschaedigt, RefusedBeforeARowIsTaken) {
  const std::string gut = sqliteDatei(
      "CREATE TABLE a(id INTEGER PRIMARY KEY, name TEXT); CREATE TABLE b(x);"
      "INSERT INTO a(name) VALUES('Erste'), ('Zweite'); INSERT INTO b VALUES(1);");
  // One page each for the schema, a and b. The sizes and page counts in the messages below rest on
  // this: 3 × 4096 = 12288, and one byte more gives 12289.
  ASSERT_EQ(gut.size(), 3u * 4096);
  ASSERT_TRUE(Oeffnen(gut));

  EXPECT_EQ(fehlerText(Oeffnen(gut + "x")),
            "sqliteleser: Datei beschädigt (12289 Byte sind keine ganze Zahl von Seiten zu 4096 "
            "Byte)");
  EXPECT_EQ(fehlerText(Oeffnen(gut.substr(0, gut.size() - 1))),
            "sqliteleser: Datei beschädigt (12287 Byte sind keine ganze Zahl von Seiten zu 4096 "
            "Byte)");
  // A whole extra page passes the size check, so only the page count in the header gives it away.
  EXPECT_EQ(fehlerText(Oeffnen(gut + std::string(4096, '\0'))),
            "sqliteleser: Datei beschädigt (der Kopf nennt 3 Seiten, die Datei hat 4)");
  std::string kopf = gut;
  // Bytes 28 to 31 hold the page count, high byte first; changing the last one turns 3 into 2.
  kopf[31] = 2;
  EXPECT_EQ(fehlerText(Oeffnen(kopf)),
            "sqliteleser: Datei beschädigt (der Kopf nennt 2 Seiten, die Datei hat 3)");

  // The second row's cell on a's page zeroed: the library would give it as row 0 with empty
  // columns, a row the file never held.
  std::string zelle = gut;
  const size_t seite = 4096;  // a's root is page 2
  // 0x0d marks a table leaf page. Its cell count lies in bytes 3 and 4, so the next check confirms
  // that both rows are on this page.
  ASSERT_EQ(zelle[seite], '\x0d');
  ASSERT_EQ(zelle[seite + 4], 2);
  // On a leaf page the cell pointers start at byte 8 with two bytes each, so the second is in
  // bytes 10 and 11 and counts from the start of the page.
  const size_t zweite = seite + (static_cast<uint8_t>(zelle[seite + 10]) << 8 |
                                 static_cast<uint8_t>(zelle[seite + 11]));
  // The zeroed cell reads as rowid 0. Cell 0 with rowid 1 then no longer comes before a larger
  // one, which is why the message names cell 0 and not the damaged cell.
  zelle.replace(zweite, 8, std::string(8, '\0'));
  EXPECT_TRUE(fehlerText(Oeffnen(zelle))
                  .starts_with("sqliteleser: Datei beschädigt (On tree page 2 cell 0: Rowid 1 "
                               "out of order"))
      << fehlerText(Oeffnen(zelle));
}

}  // namespace
}  // namespace talvor::sqliteleser
