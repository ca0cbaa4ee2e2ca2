// The Z21-app export over real HTTP: an export built here (a zip archive with "Loco.sqlite" in a
// subfolder and its pictures), previewed and applied through the upload route; the pictures'
// conversion; the refusals that leave the project as it was.
#include "server/fahrzeugimport/z21app.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "project/container.h"
#include "project/zip_archiv.h"
#include "server/gleisplan/bild_aufbereiten.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/lok/eine_zentrale.h"
#include "sqliteleser/sqlite_datei.h"

namespace talvor::server {
namespace {

using talvor::testing::sqliteDatei;

// The boundary stands in the request header and in the body, and both must agree. It must not
// occur in the uploaded data, or the form would be split there.
constexpr std::string_view kGrenze = "z21grenze";

// Builds the multipart body by hand. Without auswahl the upload asks for a preview, and with it
// the import is applied. The line break after the file's bytes belongs to the next boundary, not
// to the file.
std::string formular(std::string_view datei, std::string_view dateiname,
                     std::optional<std::string_view> auswahl = {}) {
  std::string b = "--" + std::string(kGrenze) +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                  std::string(dateiname) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                  std::string(datei) + "\r\n";
  if (auswahl)
    b += "--" + std::string(kGrenze) +
         "\r\nContent-Disposition: form-data; name=\"auswahl\"\r\n\r\n" + std::string(*auswahl) +
         "\r\n";
  return b + "--" + std::string(kGrenze) + "--\r\n";
}

// A picture of one colour (premultiplied RGBA).
RGBABild flaeche(int w, int h, std::array<uint8_t, 4> farbe) {
  RGBABild b{w, h, {}};
  // The cast comes before the multiplication, so the byte count is computed in size_t and not in
  // int.
  b.pixel.reserve(static_cast<size_t>(w) * h * 4);
  for (int i = 0; i < w * h; ++i) b.pixel.insert(b.pixel.end(), farbe.begin(), farbe.end());
  return b;
}
// Uses EXPECT and an empty fallback, because googletest's ASSERT macros need a function that
// returns void.
std::string png(const RGBABild& b) {
  auto p = pngKodieren(b);
  EXPECT_TRUE(p);
  return p ? *p : "";
}

// The order of the tables matters: vehicles gets page 2 of the file and functions page 3, which
// the damage tests use. The column "function" has no type, so SQLite keeps '3' as text and 3 as a
// number, and the import can tell them apart.
constexpr std::string_view kSchema = R"(
  CREATE TABLE vehicles(id INTEGER PRIMARY KEY, name TEXT, full_name TEXT, address INTEGER,
    type INTEGER, model_buffer_lenght TEXT, decoder_type TEXT, image_name TEXT, position INTEGER);
  CREATE TABLE functions(id INTEGER PRIMARY KEY, vehicle_id INTEGER, function, shortcut TEXT,
    image_name TEXT, button_type INTEGER, position INTEGER);
)";

// With deflate off the entries are stored as they are, so the archive is at least as large as its
// content. The size-limit tests need that.
std::string zip(const std::vector<std::pair<std::string, std::string>>& eintraege,
                bool deflate = true) {
  auto z = project::ZipSchreiber::neu();
  EXPECT_TRUE(z);
  for (const auto& [n, b] : eintraege) EXPECT_TRUE(z->hinzufuegen(n, b, deflate, true));
  auto bytes = z->schliessen();
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : "";
}

// The export of the tests: six vehicles in position order
//   0 "Flach" (position 1, picture 720×360), 1 "Erste" (position 2, table order before 2),
//   2 "Zweite" (position 2, address −5, a transparent picture), 3 "BR 218" (address 0, type 1,
//   like the project's locomotive), 4 "Neu" and 5 "neu " (equal, address 12).
std::string export_() {
  // The first vehicle's keys cover the rules: number 0 twice, 69 above the range, '3' as text,
  // then symbols that are empty, unknown and known, the last also with a shortcut. Its picture
  // name exists only in another folder. The second vehicle's picture name carries a path of its
  // own.
  const std::string db = sqliteDatei(std::string(kSchema) + R"(
    INSERT INTO vehicles VALUES(1, 'Erste', '', 10240, 0, '215', 'D1', 'fehlt.png', 2);
    INSERT INTO vehicles VALUES(2, '', 'Zweite', -5, 2, '21,5 cm', '', 'a/b/durch.png', 2);
    INSERT INTO vehicles VALUES(3, 'Flach', '', 3, 0, '1.5 cm', '', 'flach.png', 1);
    INSERT INTO vehicles VALUES(4, 'BR 218', '', 0, 1, '12 ft', '', 'klein.png', 3);
    INSERT INTO vehicles VALUES(5, 'Neu', '', 12, 0, '', '', 'schmal.png', 4);
    INSERT INTO vehicles VALUES(6, 'neu ', '', 12, 0, '', '', 'riesig.png', 5);
    INSERT INTO functions VALUES(1, 1, 0, '', 'light', 0, 1);
    INSERT INTO functions VALUES(2, 1, 0, '', 'bell', 0, 2);
    INSERT INTO functions VALUES(3, 1, 69, '', 'light', 0, 3);
    INSERT INTO functions VALUES(4, 1, '3', '', 'light', 0, 4);
    INSERT INTO functions VALUES(5, 1, 1, '', 'empty', 1, 5);
    INSERT INTO functions VALUES(6, 1, 2, '', 'unbekannt', 2, 6);
    INSERT INTO functions VALUES(7, 1, 3, '', 'horn_low', 0, 7);
    INSERT INTO functions VALUES(8, 1, 4, 'Hupe', 'horn_low', 0, 8);
  )");
  // A valid picture of one pixel, padded with zeros to 17 MiB, so that only its size can be the
  // reason for leaving it out.
  std::string riesig = png(flaeche(1, 1, {0, 0, 0, 255}));
  riesig.resize(17 * 1024 * 1024, '\0');
  return zip({
      {"Export/Loco.sqlite", db},
      {"Export/flach.png", png(flaeche(720, 360, {200, 100, 50, 255}))},
      {"Export/durch.png", png(flaeche(40, 20, {0, 0, 0, 0}))},
      {"Export/klein.png", png(flaeche(300, 200, {10, 20, 30, 255}))},
      {"Export/schmal.png", png(flaeche(1000, 10, {0, 0, 255, 255}))},
      {"Export/riesig.png", riesig},
      {"Export/gross.png", png(flaeche(5000, 4000, {1, 1, 1, 255}))},
      {"Export/text.png", "kein Bild"},
      {"anderswo/fehlt.png", png(flaeche(4, 4, {1, 1, 1, 255}))},
  });
}

// Runs the server with one disabled station, since this import needs only the uploaded file. The
// project has a single locomotive, "BR 218" with address 3 and no picture, for the import to match
// and fill.
class Z21AppHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    projekt = [](project::File& f) {
      project::Loco a;
      a.ID = "l1";
      a.Name = "BR 218";
      a.Address = 3;
      f.Locos = {a};
    };
    project::Interface i = project::testing::itf("z", "Zentrale");
    i.Enabled = false;
    starten(i);
    // The path is read under the lock and kept, so that a test can load the saved project from
    // disk after an import.
    base::MutexLock lock(server->mu);
    pfad = server->projectPath;
  }
  // Writes the request by hand, as the body is binary multipart data. Content-Length is the body's
  // size in bytes, and "Connection: close" ends the connection after the reply.
  Antwort hochladen(std::string_view body) {
    std::string k = "POST /api/loco/import HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n"
                    "Content-Type: multipart/form-data; boundary=" +
                    std::string(kGrenze) + "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + std::string(body);
    return zerlegen(anfrage(http.adresse(), k));
  }
  size_t imLog(std::string_view text) {
    size_t n = 0;
    for (const std::string& z : server->logRing().zeilen()) n += z.find(text) != std::string::npos;
    return n;
  }
  std::vector<project::Loco> loks() {
    base::MutexLock lock(server->mu);
    return server->project.Locos;
  }
  std::string pfad;
};

// The reference points into v, so v must outlive it. The index is the position in the preview, the
// same number a selection sends as "i".
const json::Value& eintrag(const json::Value& v, size_t i) {
  return v.find("eintraege")->asArray().at(i);
}

TEST_F(Z21AppHttp, PreviewReadsTheExport) {
  Antwort a = hochladen(formular(export_(), "sammlung.z21"));
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value v = a.json();
  EXPECT_EQ(v.find("quelle")->asString(), "z21");
  EXPECT_EQ(v.find("count")->asNumber(), 6);
  EXPECT_EQ(v.find("doppelt")->asNumber(), 1);  // the second F0, not the text "3"
  std::vector<std::string> namen;
  for (const json::Value& e : v.find("eintraege")->asArray()) namen.push_back(e.find("name")->asString());
  // The vehicles are sorted by position. "Erste" and "Zweite" share position 2 and keep their
  // table order. The trailing blank of "neu " is removed.
  EXPECT_EQ(namen, (std::vector<std::string>{"Flach", "Erste", "Zweite", "BR 218", "Neu", "neu"}));

  const json::Value& erste = eintrag(v, 1);
  EXPECT_EQ(erste.find("addr")->asNumber(), 0);  // 10240
  // The text '215' has no unit and is taken as millimetres: 215 / 10 = 21.5 cm.
  EXPECT_EQ(erste.find("lengthCm")->asNumber(), 21.5);
  EXPECT_EQ(erste.find("fns")->asNumber(), 5);  // F0 F1 F2 F3 F4; 69 and the text row left out
  EXPECT_EQ(erste.find("protocol")->asString(), "dcc");
  EXPECT_EQ(erste.find("speedSteps")->asNumber(), 28);
  EXPECT_FALSE(erste.find("bild")->asBool());  // only the database's own folder counts
  // No counterpart in the project gives an explicit null, whereas an unusable length leaves its
  // field out altogether.
  EXPECT_TRUE(erste.find("vorhanden")->isNull());
  const json::Value& zweite = eintrag(v, 2);
  EXPECT_EQ(zweite.find("addr")->asNumber(), 0);  // −5
  // '21,5 cm' has a decimal comma, which is read like a point.
  EXPECT_EQ(zweite.find("lengthCm")->asNumber(), 21.5);
  EXPECT_TRUE(zweite.find("bild")->asBool());  // "a/b/durch.png" by its base name
  EXPECT_EQ(eintrag(v, 0).find("lengthCm"), nullptr);  // 1.5 cm
  EXPECT_EQ(eintrag(v, 3).find("lengthCm"), nullptr);  // 12 ft
  // The app's type 1 leads to the proposal of a wagon, while types 0 and 2 lead to a locomotive.
  EXPECT_EQ(eintrag(v, 3).find("vorschlag")->asString(), "wagen");
  EXPECT_EQ(eintrag(v, 2).find("vorschlag")->asString(), "lok");
  // The file gives address 0 and the project 3, so the match comes from the name. It reports a
  // locomotive, although the file's own type proposes a wagon.
  const json::Value* marke = eintrag(v, 3).find("vorhanden");
  ASSERT_TRUE(marke && marke->isObject());
  EXPECT_EQ(marke->find("stand")->asString(), "gleich");
  EXPECT_EQ(marke->find("art")->asString(), "lok");
  EXPECT_EQ(marke->find("name")->asString(), "BR 218");
  EXPECT_FALSE(eintrag(v, 5).find("bild")->asBool());  // 17 MiB
}

TEST_F(Z21AppHttp, KeysOfTheAppTable) {
  struct Fall {
    std::string bild, kurz;
    int64_t knopf;
    project::LocoFunction erwartet;
  };
  // Button type 0 gives a toggle, and 1, 2 and 3 give momentary. An empty symbol or "empty" leaves
  // the icon blank, while an unknown one gives "funktion" without a name. A shortcut takes
  // precedence over the symbol's name, and both texts are trimmed.
  for (const Fall& f : std::vector<Fall>{
           {"empty", "", 0, {1, "", "toggle", ""}},
           {"", "", 1, {1, "", "momentary", ""}},
           {"Unbekannt", "", 2, {1, "", "momentary", "funktion"}},
           {"horn_low", "", 0, {1, "Horn tief", "toggle", "horn-tief"}},
           {" Horn_Low ", " Hupe ", 3, {1, "Hupe", "toggle", "horn-tief"}},
       }) {
    const project::LocoFunction t = z21AppTaste(1, f.kurz, f.bild, f.knopf);
    EXPECT_EQ(t.Name, f.erwartet.Name) << f.bild;
    EXPECT_EQ(t.Mode, f.erwartet.Mode) << f.bild;
    EXPECT_EQ(t.Icon, f.erwartet.Icon) << f.bild;
  }
  // Lengths are returned in centimetres, with 0 for anything unusable. "2 in" is 2 × 2.54 = 5.08,
  // "1.5 cm" is too short to be plausible, and "3 m m" is no unit. The comparison is exact, so
  // rounding errors would show.
  for (const auto& [text, cm] : std::vector<std::pair<std::string, double>>{
           {"215", 21.5}, {"21,5 cm", 21.5}, {" 21.5CM ", 21.5}, {"1.5 cm", 0}, {"12 ft", 0},
           {"2 in", 5.08}, {"", 0}, {"-3", 0}, {"3 m m", 0}})
    EXPECT_EQ(z21AppLaengeCm(text), cm) << text;
}

TEST_F(Z21AppHttp, ApplyFillsCreatesAndConvertsPictures) {
  // Flach as a wagon; BR 218 as a wagon (fills the locomotive); the two equal ones new.
  const std::string auswahl =
      R"([{"i":0,"art":"wagen"},{"i":2,"art":"lok"},{"i":3,"art":"wagen","aktion":"nachtragen"},)"
      R"({"i":4,"art":"lok"},{"i":5,"art":"lok"},{"i":4,"art":"wagen"},{"i":99,"art":"lok"}])";
  Antwort a = hochladen(formular(export_(), "sammlung.z21", auswahl));
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value v = a.json();
  EXPECT_EQ(v.find("loks")->asNumber(), 2);  // Zweite, Neu
  EXPECT_EQ(v.find("wagen")->asNumber(), 1);
  EXPECT_EQ(v.find("nachgetragen")->asNumber(), 1);  // BR 218 took the picture
  // Matching also covers vehicles created earlier in the same request, otherwise two equal entries
  // of one file would both be created.
  EXPECT_EQ(v.find("unveraendert")->asNumber(), 1);  // "neu " met the "Neu" just created
  EXPECT_EQ(imLog("Z21-Import: 2 Lok(s) und 1 Wagen angelegt, 1 Fahrzeug(e) nachgetragen"), 1u);

  // Loading from disk shows that the import saved the project and did not only change it in
  // memory.
  base::Result<project::File> f = project::Load(pfad);
  ASSERT_TRUE(f) << f.error().message();
  // The locomotive already there comes first, then "Zweite" and "Neu" in the order of the file.
  // The picture checks below rely on these indexes.
  ASSERT_EQ(f->Locos.size(), 3u);
  EXPECT_EQ(f->Locos[0].ID, "l1");
  ASSERT_FALSE(f->Locos[0].Image.empty());
  EXPECT_EQ(f->Locos[2].Name, "Neu");
  EXPECT_EQ(f->Locos[2].Functions.size(), 1u);  // the default light
  ASSERT_EQ(f->Wagons.size(), 1u);
  EXPECT_EQ(f->Wagons[0].Name, "Flach");
  EXPECT_EQ(f->Wagons[0].Options.find("importedFrom")->asString(), "z21");

  // Takes the data address apart, decodes the JPEG and returns its pixels, or an empty picture if
  // a step fails. The value return rules out ASSERT in here.
  auto masse = [](const std::string& url) {
    EXPECT_TRUE(url.starts_with("data:image/jpeg;base64,")) << url.substr(0, 40);
    auto jpeg = base::base64StdDecode(url.substr(std::string("data:image/jpeg;base64,").size()));
    EXPECT_TRUE(jpeg);
    auto bild = bildDekodieren(jpeg ? *jpeg : "");
    EXPECT_TRUE(bild);
    return bild ? *bild : RGBABild{};
  };
  const RGBABild flach = masse(f->Wagons[0].Image);
  // A picture wider than 360 is scaled to that width: 720 × 360 is halved to 360 × 180.
  EXPECT_EQ(flach.breite, 360);
  EXPECT_EQ(flach.hoehe, 180);
  const RGBABild durch = masse(f->Locos[1].Image);
  EXPECT_EQ(durch.breite, 40);
  // JPEG has no transparency, so the picture is laid on white first. The limit is 250 and not 255
  // because the compression is lossy.
  EXPECT_GE(durch.pixel[0], 250);  // transparent came out white
  const RGBABild klein = masse(f->Locos[0].Image);
  // Narrower than 360, so the picture keeps its size and is not enlarged.
  EXPECT_EQ(klein.breite, 300);
  EXPECT_EQ(klein.hoehe, 200);
  const RGBABild schmal = masse(f->Locos[2].Image);
  EXPECT_EQ(schmal.breite, 360);
  // 10 × 360 / 1000 = 3.6, rounded to 4.
  EXPECT_EQ(schmal.hoehe, 4);
}

TEST_F(Z21AppHttp, RefusalsChangeNothing) {
  const std::vector<project::Loco> vorher = loks();
  // Without "Loco.sqlite" the file goes on to the other formats, unless it is too large.
  std::string zufall(5 * 1024 * 1024, 'x');
  for (size_t i = 0; i < zufall.size(); ++i) zufall[i] = static_cast<char>((i * 2654435761u) >> 13);
  // Stored without compression, so the upload really has about 5 MiB here and about 40 MiB below.
  const std::string ohne = zip({{"Export/irgendwas.bin", zufall}}, false);
  Antwort a = hochladen(formular(ohne, "sammlung.z21"));
  EXPECT_EQ(a.status, 400);
  // Still refused, but not for its size: the file was passed on to the other formats, and none of
  // them accepted it.
  EXPECT_EQ(a.body.find("Datei zu groß"), std::string::npos) << a.body;
  std::string gross = zufall;
  gross.resize(40 * 1024 * 1024, 'y');
  const std::string ohneGross = zip({{"Export/irgendwas.bin", gross}}, false);
  a = hochladen(formular(ohneGross, "sammlung.z21"));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Datei zu groß oder ungültig\n");
  // A complete export followed by 31 MiB of zeros: the database inside does not lift the size
  // limit.
  a = hochladen(formular(export_() + std::string(31 * 1024 * 1024, '\0'), "sammlung.zip"));
  EXPECT_EQ(a.body, "Datei zu groß oder ungültig\n");

  std::vector<std::pair<std::string, std::string>> viele;
  // 10001 empty entries make a small file, so the refusal comes from their number.
  for (int i = 0; i < 10001; ++i) viele.emplace_back("e" + std::to_string(i), "");
  a = hochladen(formular(zip(viele), "sammlung.z21"));
  EXPECT_EQ(a.body, "Datei zu groß oder ungültig\n");

  // A damaged database: its vehicle table's page overwritten.
  std::string db = sqliteDatei(std::string(kSchema) + "INSERT INTO vehicles(name) VALUES('x');");
  // Page 2 begins at byte 4096. The filler 0x0d is SQLite's mark for a table leaf page, so the
  // page type still looks right, but the cell count reads 0x0d0d = 3341 and the cell pointers make
  // no sense.
  db.replace(4096, 4096, std::string(4096, '\x0d'));
  a = hochladen(formular(zip({{"Loco.sqlite", db}}), "a.z21"));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Z21-Datei nicht lesbar: die Fahrzeug-Datenbank ist beschädigt.\n");
  // The client gets only the plain sentence, while the log adds the reader's technical cause after
  // the dash.
  EXPECT_EQ(imLog("Z21-Import: Datei nicht lesbar (Z21-Datei nicht lesbar: die Fahrzeug-Datenbank "
                  "ist beschädigt. — sqliteleser: "),
            1u);

  // The recursion adds a row as long as x is below 5001, so the last one is 5001: one vehicle more
  // than the limit of 5000.
  const std::string viel = sqliteDatei(
      std::string(kSchema) +
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<5001) "
      "INSERT INTO vehicles(name) SELECT 'v' || x FROM n;");
  a = hochladen(formular(zip({{"Loco.sqlite", viel}}), "a.z21"));
  EXPECT_EQ(a.body,
            "Z21-Datei zu groß oder nicht plausibel: mehr als 5000 Fahrzeuge oder 100 000 "
            "Tasten.\n");

  // A sound database without rows is refused with a text of its own, so the user can tell it from
  // a damaged one.
  a = hochladen(formular(zip({{"Loco.sqlite", sqliteDatei(std::string(kSchema))}}), "a.z21"));
  EXPECT_EQ(a.body, "keine Fahrzeuge in der Datei gefunden\n");

  {
    // Applying needs a project file to save to. The block ends the lock before the upload, and
    // loks() takes the same mutex afterwards.
    base::MutexLock lock(server->mu);
    server->projectPath.clear();
  }
  a = hochladen(formular(export_(), "sammlung.z21", R"([{"i":0,"art":"lok"}])"));
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "Kein Projekt geladen.\n");
  EXPECT_EQ(loks().size(), vorher.size());
}

// Damage that the library would read as rows the file never held, or past the file's end: the
// import refuses it with the damaged-file text before a vehicle is taken.
TEST_F(Z21AppHttp, DamagedDatabaseGivesNoVehicles) {
  const std::string gut = sqliteDatei(std::string(kSchema) +
                                      "INSERT INTO vehicles(name, address, position) VALUES"
                                      "('Erste', 3, 1), ('Zweite', 4, 2);"
                                      "INSERT INTO functions VALUES(1, 1, 0, '', 'light', 0, 1);");
  // Three pages: the schema, vehicles and functions. The byte offsets below hold only for this
  // layout, so it is checked first.
  ASSERT_EQ(gut.size(), 3u * 4096);
  // The undamaged file must be accepted, otherwise the refusals below would prove nothing about
  // the damage.
  Antwort a = hochladen(formular(zip({{"Loco.sqlite", gut}}), "a.z21"));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json().find("count")->asNumber(), 2);

  // The second vehicle's cell zeroed (the library gave it as row 0 without a name, which the
  // preview offered as a locomotive "Lok" at no address); the file grown by a byte, cut by one,
  // or grown by a page its header does not count.
  std::string zelle = gut;
  ASSERT_EQ(zelle[4096], '\x0d');  // vehicles' root is page 2
  // The cell count is a big-endian number in bytes 3 and 4 of the page, so its low byte is 2 for
  // the two vehicles.
  ASSERT_EQ(zelle[4096 + 4], 2);
  // A leaf page has a header of 8 bytes, followed by cell pointers of 2 bytes each. The second
  // pointer therefore sits at bytes 10 and 11, high byte first. The casts keep a byte of 0x80 or
  // more from becoming negative where char is signed.
  const size_t zweite = 4096 + (static_cast<uint8_t>(zelle[4096 + 10]) << 8 |
                                static_cast<uint8_t>(zelle[4096 + 11]));
  // The cell begins with its payload length and row number, so zeros there describe an empty row
  // 0.
  zelle.replace(zweite, 8, std::string(8, '\0'));
  // Taken before the loop, so that the check at the end counts only what the four damaged files
  // add.
  const size_t vorher = imLog("Z21-Import: Datei nicht lesbar (");
  for (const std::string& db : {zelle, gut + "x", gut.substr(0, gut.size() - 1),
                                gut + std::string(4096, '\0')}) {
    a = hochladen(formular(zip({{"Loco.sqlite", db}}), "a.z21"));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "Z21-Datei nicht lesbar: die Fahrzeug-Datenbank ist beschädigt.\n");
  }
  EXPECT_EQ(imLog("Z21-Import: Datei nicht lesbar (Z21-Datei nicht lesbar: die Fahrzeug-Datenbank "
                  "ist beschädigt. — sqliteleser: Datei beschädigt ("),
            vorher + 4);
}

// The count is read from the record at the archive's end. Without such a record the result is -1.
TEST(Z21AppZip, EntryCountFromTheEndRecord) {
  const std::string z = zip({{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(zipEintraege(z), 2);
  EXPECT_EQ(zipEintraege("PK\x03\x04 kein Ende"), -1);
  std::string voll = z;
  const size_t ende = voll.rfind("PK\x05\x06");
  // Bytes 10 and 11 of the end record hold the total number of entries. 0xffff there means that
  // the real number is in a ZIP64 record, so the count is reported as the largest possible value
  // and the archive is refused.
  voll[ende + 10] = '\xff';
  voll[ende + 11] = '\xff';
  EXPECT_EQ(zipEintraege(voll), std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(zuVieleEintraege(voll));
  std::string z64 = z;
  // The ZIP64 locator is 20 bytes long, a signature of 4 and 16 more, and stands directly before
  // the end record. Its presence alone gives the largest value, even though the ordinary count
  // still says 2.
  z64.insert(z64.rfind("PK\x05\x06"), std::string("PK\x06\x07") + std::string(16, '\0'));
  EXPECT_EQ(zipEintraege(z64), std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(zuVieleEintraege(z));
}

TEST(Z21AppZip, UnsafeEntryNamesAreStillRead) {
  const std::string db = sqliteDatei(std::string(kSchema) +
                                     "INSERT INTO vehicles(name, image_name) VALUES('x', 'p.png');");
  // The entry names serve to find the database and the pictures in its folder, so "../" or a
  // leading slash does not stop the reading. The database and its picture share the folder
  // "../../etc/".
  auto d = z21AppLesen(zip({{"../../etc/Loco.sqlite", db},
                            {"../../etc/p.png", png(flaeche(2, 2, {1, 1, 1, 255}))},
                            {"/p.png", "kein Bild"}}));
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_EQ(d->Fahrzeuge.size(), 1u);
  EXPECT_EQ(d->Fahrzeuge[0].bild, "p.png");  // the one beside the database
}

// The keys of several vehicles interleaved in table order, in tables that lack columns: each
// vehicle's keys by position (equal positions in table order), the first of a number kept, the
// others counted, also those of a vehicle the file does not have.
TEST(Z21AppZip, KeysOfInterleavedVehicles) {
  // Vehicle "C" and its key refer to each other as number 3 and text '3', which must still match.
  // The missing button type column must lead to toggle.
  const std::string db = sqliteDatei(R"(
    CREATE TABLE vehicles(id INTEGER PRIMARY KEY, name TEXT, address INTEGER, position);
    CREATE TABLE functions(id INTEGER PRIMARY KEY, vehicle_id, function, shortcut TEXT,
      position);
    INSERT INTO vehicles VALUES(1, 'A', 1, 2), (2, 'B', 2, 1), (3, 'C', 3, '2');
    INSERT INTO functions VALUES
      (1, 2, 5, 'b5', 3), (2, 1, 0, 'a0', 2), (3, 2, 1, 'b1', 1), (4, 1, 0, 'a0 zuerst', 1),
      (5, 2, 5, 'b5 später', 3), (6, 9, 1, 'x', 1), (7, 9, 1, 'y', 1), (8, '3', 2, 'c2', 0),
      (9, 1, 3, 'a3', 1), (10, 3, 70, 'zu hoch', 0), (11, 3, '4', 'Text', 0);
  )");
  auto d = z21AppLesen(zip({{"Loco.sqlite", db}}));
  ASSERT_TRUE(d) << d.error().message();
  // The three are rows 2, 5 and 7: the later F0 of vehicle 1, the second F5 of vehicle 2, and the
  // repeated number of the absent vehicle 9. Number 70 and the text '4' are left out without being
  // counted.
  EXPECT_EQ(d->Doppelt, 3);
  std::vector<std::string> ist;
  for (const z21AppFahrzeug& f : d->Fahrzeuge) {
    std::string t = f.Name + ":";
    for (const project::LocoFunction& k : f.Tasten)
      t += " F" + std::to_string(k.F) + " " + k.Name + " " + k.Mode + ";";
    ist.push_back(t);
  }
  // "a0 zuerst" has the higher row number but the lower position, so it is the F0 that stays. The
  // two F5 share position 3, where table order decides for "b5".
  EXPECT_EQ(ist, (std::vector<std::string>{"B: F1 b1 toggle; F5 b5 toggle;",
                                           "A: F0 a0 zuerst toggle; F3 a3 toggle;",
                                           "C: F2 c2 toggle;"}));
}

TEST(Z21AppLog, ControlCharactersOfTheFileNeverReachTheLog) {
  // A line break, also as the pair \r\n, becomes one dash. Other control characters, here escape
  // and tab, become U+FFFD. The expected text is split before the last "d", because the compiler
  // would read it as another hexadecimal digit of \xbd.
  EXPECT_EQ(z21AppLogText("a\nb\r\nc\x1b[31m\td"), "a — b — c\xef\xbf\xbd[31m\xef\xbf\xbd" "d");
}

TEST(Z21AppBilder, AreaAverageOnWhite) {
  RGBABild b = flaeche(720, 360, {0, 0, 0, 255});
  // Every second column white: each 2 × 2 box has two white pixels → (510 + 2) / 4 = 128.
  for (int y = 0; y < 360; ++y)
    for (int x = 1; x < 720; x += 2)
      std::fill_n(b.pixel.begin() + (y * 720 + x) * 4, 3, 255);
  // 720 to 360 makes each target pixel the average of a 2 × 2 box, and the added 2 rounds the
  // division by 4.
  const RGBABild k = flaechenMittel(b, 360);
  EXPECT_EQ(k.breite, 360);
  EXPECT_EQ(k.pixel[0], 128);
  EXPECT_EQ(k.pixel[3], 255);
  // A picture narrower than 360 is not scaled but still laid on white: 0 + (255 − 128) = 127.
  const RGBABild halb = flaechenMittel(flaeche(2, 2, {0, 0, 0, 128}), 360);
  EXPECT_EQ(halb.pixel[0], 127);  // half-transparent black over white
}

}  // namespace
}  // namespace talvor::server
