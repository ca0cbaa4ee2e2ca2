/*
 * Turns an uploaded Z21 app export into locomotives and wagons of the project. z21AppVersuchen
 * decides whether the upload belongs here, z21AppLesen unpacks the archive and lets z21AppDatei
 * read the vehicle and key tables, and then either a preview is answered or, when a selection came
 * along, the chosen vehicles are taken over. Every call reads the upload anew and the selection
 * names vehicles by their place in the list, so the same bytes must give the same order each time.
 * The central lock is held only while vehicles are compared with the project or written to it.
 */
#include "server/fahrzeugimport/z21app.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <set>
#include <limits>

#include "base/base64.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "project/zip_archiv.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/fahrzeugimport/itrain.h"
#include "server/projekt/lauf.h"
#include "sqliteleser/leser.h"

namespace talvor::server {
namespace {

// The kind is handed over by address, so k has to be one of the constants with static lifetime,
// not a temporary.
base::Error art(const base::ErrorKind& k) { return base::Error(k.name, &k); }

// A joined error: recognised as each part, its text the parts' texts one per line.
base::Error verbunden(const base::ErrorKind& k, const base::Error& e) {
  // z21AppMeldung picks the browser's sentence by the first part; the joined text with the
  // reader's detail is what z21AppVersuchen logs.
  return base::Error::wrap(std::string(k.name) + "\n" + e.message(), {art(k), e});
}

// Trailing slashes go first, so a folder entry keeps its own name: "export/bilder/" gives
// "bilder", "a/b.png" gives "b.png". An empty name, or one made of slashes alone, gives ".", so
// the result is never empty.
std::string basisName(std::string_view n) {
  while (!n.empty() && n.back() == '/') n.remove_suffix(1);
  if (n.empty()) return ".";
  const size_t p = n.rfind('/');
  return std::string(p == std::string_view::npos ? n : n.substr(p + 1));
}

// Trailing slashes are not trimmed here, so the folder entry "export/" counts as lying in
// "export", just like "export/Loco.sqlite". A name without a slash lies in ".".
std::string ordnerVon(std::string_view n) {
  const size_t p = n.rfind('/');
  return p == std::string_view::npos ? "." : std::string(n.substr(0, p));
}

struct z21Symbol {
  std::string_view bild, icon, name;
};
// The first column is compared with a lower-cased picture name, so a key with a capital letter
// would never match. The texts must stay literals or other static data, because z21AppTastenArt
// keeps the icon as a view into this table.
constexpr z21Symbol kZ21Symbole[] = {
    {"light", "lamp", "Licht"},
    {"light2", "lamp", "Licht"},
    {"back_light", "ruecklicht", "Rücklicht"},
    {"main_beam", "fernlicht", "Fernlicht"},
    {"main_beam2", "fernlicht", "Fernlicht"},
    {"sidelights", "parklicht", "Parklicht"},
    {"cabin_light", "deckenlicht", "Innenbeleuchtung"},
    {"cockpit_light_left", "fuehrerstandbeleuchtung", "Führerstandsbeleuchtung"},
    {"cockpit_light_right", "fuehrerstandbeleuchtung", "Führerstandsbeleuchtung"},
    {"cycle_light", "triebwerksbeleuchtung", "Triebwerksbeleuchtung"},
    {"firebox", "feuerbuechse", "Feuerbüchse"},
    {"main", "engine-sound", "Fahrgeräusch"},
    {"sound1", "zusatzgeraeusche", "Geräusch"},
    {"sound2", "zusatzgeraeusche", "Geräusch"},
    {"sound3", "zusatzgeraeusche", "Geräusch"},
    {"sound4", "zusatzgeraeusche", "Geräusch"},
    {"sound5", "zusatzgeraeusche", "Geräusch"},
    {"bugle", "horn", "Horn"},
    {"horn_high", "horn-hoch", "Horn hoch"},
    {"horn_low", "horn-tief", "Horn tief"},
    {"horn_two_sound", "doppelhorn", "Horn Zweiklang"},
    {"whistle_long", "whistle-long", "Pfeife lang"},
    {"whistle_short", "whistle-short", "Kurzpfiff"},
    {"bell", "glocke", "Glocke"},
    {"curve_sound", "kurvenquietschen", "Kurvengeräusch"},
    {"air_pump", "luftpumpe", "Luftpumpe"},
    {"scoop_coal_sound", "kohle-schaufeln", "Kohlen schaufeln"},
    {"door_open", "tuergeraeusch", "Türen öffnen"},
    {"door_close", "tuergeraeusch", "Türen schließen"},
    {"hump_funk", "betriebsfunk", "Rangierfunk"},
    {"louder", "lautstaerke-plus", "Lautstärke +"},
    {"quiter", "lautstaerke-minus", "Lautstärke -"},
    {"mute", "mutefade", "Stummschaltung"},
    {"hump_gear", "rangiergang", "Rangiergang"},
    {"sanden", "sanden", "Sanden"},
    {"steam", "dampf", "Rauchgenerator"},
    {"drain_mud", "abschlammen", "Abschlammen"},
    {"couple", "kuppeln", "Ankuppeln"},
    {"decouple", "kuppeln", "Entkuppeln"},
};

// The reader's own limit on values becomes the size error; whatever else it reports counts as a
// damaged database.
base::Error leserFehler(const base::Error& e) {
  return e.is(sqliteleser::ErrZuVieleWerte) ? verbunden(errZ21ZuGross, e)
                                            : verbunden(errZ21NichtLesbar, e);
}

// What a key's row decides but its number: the key in the form it is kept while rows are read.
struct z21AppTastenArt {
  std::string_view Icon;  // one of the fixed names, or empty
  std::string Name;
  bool Momentan = false;
  project::LocoFunction taste(int64_t nummer) &&;
};

// Picture names are matched trimmed and in lower case, and the key's own text goes before the
// table's name. (" ", "Light2", 0) gives icon "lamp", name "Licht", not momentary; ("Bimmel",
// "xyz", 1) is not in the table and gives "funktion", "Bimmel", momentary. An empty picture name
// or "empty" leaves the icon empty.
z21AppTastenArt z21AppTastenArtVon(std::string_view kurz, std::string_view bild, int64_t knopf) {
  const std::string schluessel = base::klein(base::trimSpace(bild));
  std::string_view icon, name;
  for (const z21Symbol& s : kZ21Symbole)
    if (s.bild == schluessel) {
      icon = s.icon;
      name = s.name;
      break;
    }
  z21AppTastenArt a;
  a.Icon = icon;
  if (icon.empty() && !schluessel.empty() && schluessel != "empty") a.Icon = "funktion";
  const std::string_view k = base::trimSpace(kurz);
  a.Name = std::string(k.empty() ? name : k);
  a.Momentan = knopf == 1 || knopf == 2;
  return a;
}

// Callable on an rvalue alone, because it moves the name out and leaves the object spent.
project::LocoFunction z21AppTastenArt::taste(int64_t nummer) && {
  project::LocoFunction f;
  f.F = nummer;
  f.Icon = std::string(Icon);
  f.Name = std::move(Name);
  f.Mode = Momentan ? "momentary" : "toggle";
  return f;
}

// z.Zahl hands back a plain integer without telling what the cell held, so a key number stored as
// text or NULL has to be caught here before it can pass as a real function number.
bool istZahlWert(const sqliteleser::Zeilenwerte& z, int spalte) {
  const sqliteleser::Wert* w = z.wert(spalte);
  return w && (std::holds_alternative<int64_t>(*w) || std::holds_alternative<double>(*w));
}

// Reads one table row by row, keeping what `nehmen` makes of at most `hoechstens` rows; the rows
// past that are only counted, so a table over the limit gives the same error as before it was
// read whole, and none builds a result larger than the limit.
template <class Spalten, class Nehmen>
base::Result<void> z21AppTabelle(const sqliteleser::DB& db, std::string_view name,
                                   size_t hoechstens, Spalten spalten, Nehmen nehmen) {
  size_t n = 0;
  base::Result<void> ok = db.Besuchen(
      name, spalten, [&](const sqliteleser::Zeilenwerte& z) -> base::Result<void> {
        if (++n <= hoechstens) nehmen(z);
        return {};
      });
  // A reader error goes before the row count. What `nehmen` has collected by then stays with the
  // caller, who has to drop it on failure, as fahrzeugeLesen does by returning.
  if (!ok) return base::fail(leserFehler(ok.error()));
  if (n > hoechstens) return base::fail(art(errZ21ZuGross));
  return {};
}

// The function keys by vehicle row, as they come: per vehicle by position, equal positions in
// table order, the first of each number kept; `doppelt` counts the others (of every vehicle id,
// whether a vehicle has it or not). Rows whose number is no numeric value, or none from 0 to
// 68, are left out.
struct z21AppTastenLeser {
  int vehicle = -1, position = -1, function = -1, shortcut = -1, bild = -1, knopf = -1;
  // Until the order is known a key is kept in this smaller form: 100,000 rows of a large file
  // would otherwise hold twice the memory of the keys at the end.
  struct Roh {
    int64_t position = 0;
    int64_t nummer = 0;
    z21AppTastenArt art;
  };
  std::map<int64_t, std::vector<Roh>> roh;

  // Has to run before the first zeile, which reads the cells by these column numbers.
  void kopf(const sqliteleser::Tabellenkopf& k) {
    vehicle = k.Spalte("vehicle_id");
    position = k.Spalte("position");
    function = k.Spalte("function");
    shortcut = k.Spalte("shortcut");
    bild = k.Spalte("image_name");
    knopf = k.Spalte("button_type");
  }
  void zeile(const sqliteleser::Zeilenwerte& z) {
    if (!istZahlWert(z, function)) return;
    const int64_t nr = z.Zahl(function);
    // This range also keeps the bitset<69> in fertig within bounds: its places are 0 to 68, and
    // test() throws beyond them.
    if (nr < 0 || nr > 68) return;
    roh[z.Zahl(vehicle)].push_back(
        {z.Zahl(position), nr, z21AppTastenArtVon(z.Text(shortcut), z.Text(bild), z.Zahl(knopf))});
  }
  // Sorts each vehicle's keys and drops repeated numbers. Keys F1 at position 2, F0 at position 1
  // and F1 at position 3 become F0, F1 with `doppelt` at 1. It uses up `roh`, so a second call
  // would give an empty map and set the count back to 0.
  std::map<int64_t, std::vector<project::LocoFunction>> fertig(int64_t& doppelt) {
    std::map<int64_t, std::vector<project::LocoFunction>> tasten;
    doppelt = 0;
    while (!roh.empty()) {
      // Taking the node out of the map frees one vehicle's raw keys before the next vehicle is
      // built, so the raw and the finished form of the whole table never lie in memory side by
      // side.
      auto knoten = roh.extract(roh.begin());
      auto& liste = knoten.mapped();
      std::stable_sort(liste.begin(), liste.end(),
                       [](const Roh& a, const Roh& b) { return a.position < b.position; });
      std::vector<project::LocoFunction> aus;
      aus.reserve(liste.size());
      std::bitset<69> gesehen;
      for (Roh& r : liste) {
        if (gesehen.test(static_cast<size_t>(r.nummer))) {
          ++doppelt;
          continue;
        }
        gesehen.set(static_cast<size_t>(r.nummer));
        aus.push_back(std::move(r.art).taste(r.nummer));
      }
      tasten.emplace(knoten.key(), std::move(aus));
    }
    return tasten;
  }
};

// A vehicle row: everything but its keys and picture, which come once all rows are in.
struct z21AppFahrzeugZeile {
  int64_t rowid = 0, position = 0;
  std::string bildName;
  z21AppFahrzeug f;
};

struct z21AppFahrzeugLeser {
  int name = -1, vollName = -1, adresse = -1, typ = -1, laenge = -1, decoder = -1, bild = -1,
      position = -1;
  std::vector<z21AppFahrzeugZeile> zeilen;

  void kopf(const sqliteleser::Tabellenkopf& k) {
    name = k.Spalte("name");
    vollName = k.Spalte("full_name");
    adresse = k.Spalte("address");
    typ = k.Spalte("type");
    // The text has to match the column name in the database letter for letter, so its spelling
    // must stay.
    laenge = k.Spalte("model_buffer_lenght");
    decoder = k.Spalte("decoder_type");
    bild = k.Spalte("image_name");
    position = k.Spalte("position");
  }
  void zeile(const sqliteleser::Zeilenwerte& z) {
    z21AppFahrzeugZeile r;
    r.rowid = z.Rowid;
    r.position = z.Zahl(position);
    r.bildName = z.Text(bild);
    z21AppFahrzeug& f = r.f;
    f.Name = std::string(base::trimSpace(z.Text(name)));
    // The full name steps in only when the short one is blank. If both are blank the row is still
    // kept, and lok() or wagen() supplies a name.
    if (f.Name.empty()) f.Name = std::string(base::trimSpace(z.Text(vollName)));
    const int64_t a = z.Zahl(adresse);
    // An address outside 0 to 10239 becomes 0 and does not cost the vehicle its place in the
    // import; wagen() sets no speed steps for address 0.
    f.Adresse = a >= 0 && a <= 10239 ? a : 0;
    f.Typ = z.Zahl(typ);
    f.LaengeCm = z21AppLaengeCm(z.Text(laenge));
    f.Decoder = std::string(base::trimSpace(z.Text(decoder)));
    zeilen.push_back(std::move(r));
  }
};

json::Value importiertVon() {
  json::Value::Object o;
  o["importedFrom"] = "z21";
  return json::Value(std::move(o));
}

// The project's vehicles of one kind by name key and address, with their names as stored.
struct z21AppListe {
  importIndex ix;
  std::vector<std::string> name;
  // Both additions belong together: the number that ix.suchen returns is used as the position in
  // `name`.
  void dazu(const std::string& n, int64_t a) {
    ix.hinzu(n, a);
    name.push_back(n);
  }
};

struct z21AppBestand {
  z21AppListe loks, wagen;

  // Looks for the best match in a fixed order: same name as locomotive, same name as wagon, then
  // same address as locomotive, same address as wagon. Two names come in because a nameless
  // vehicle is called "Lok" as one kind and "Wagen" as the other. The index is given only for
  // "gleich"; an address match is a hint for the user and returns -1, so nothing is merged on the
  // strength of an address.
  std::pair<std::optional<ecosVorhanden>, int64_t> vorhanden(const std::string& lokName,
                                                             const std::string& wagenName,
                                                             int64_t adresse) const {
    auto [lg, la] = loks.ix.suchen(lokName, adresse);
    auto [wg, wa] = wagen.ix.suchen(wagenName, adresse);
    auto n = [](const z21AppListe& l, int64_t i) { return l.name[static_cast<size_t>(i)]; };
    if (lg >= 0) return {ecosVorhanden{"lok", "gleich", n(loks, lg)}, lg};
    if (wg >= 0) return {ecosVorhanden{"wagen", "gleich", n(wagen, wg)}, wg};
    if (la >= 0) return {ecosVorhanden{"lok", "adresse", n(loks, la)}, -1};
    if (wa >= 0) return {ecosVorhanden{"wagen", "adresse", n(wagen, wa)}, -1};
    return {std::nullopt, -1};
  }
};

// The caller holds s.mu. Vehicles go in by list order, because z21AppUebernehmen passes the
// numbers found on as indices into the project's lists; they hold only until the lock is released.
z21AppBestand z21AppBestandLocked(const project::File& p) {
  z21AppBestand b;
  for (const project::Loco& l : p.Locos) b.loks.dazu(l.Name, l.Address);
  for (const project::Wagon& w : p.Wagons) b.wagen.dazu(w.Name, w.Address);
  return b;
}

struct z21AppWahl {
  int64_t I = 0;
  std::string Art;
  std::string Aktion;
};
TALVOR_JSON_FIELDS(z21AppWahl, TALVOR_FIELD(I, "i"), TALVOR_FIELD(Art, "art"),
                   TALVOR_FIELD(Aktion, "aktion"));

}  // namespace

json::Value vorhandenJSON(const std::optional<ecosVorhanden>& v) {
  if (!v) return json::Value();
  json::Value::Object o;
  o["art"] = v->Art;
  o["stand"] = v->Stand;
  o["name"] = v->Name;
  return json::Value(std::move(o));
}

// Searches backwards for the archive's end record, which is 22 bytes long and may be followed by a
// comment of up to 65,535 bytes; hence the window of 65,557 bytes. The count is stored low byte
// first, so the bytes 0x10 0x27 give 10,000.
int64_t zipEintraege(std::string_view d) {
  if (d.size() < 22) return -1;
  const size_t start = d.size() - 22;
  const size_t ende = d.size() > 65557 ? d.size() - 65557 : 0;
  // The decrement sits in the condition so that `ende` itself is still tested and p cannot wrap
  // below 0. With exactly 22 bytes the body runs once, at p = 0.
  for (size_t p = start + 1; p-- > ende;) {
    if (d.compare(p, 4, "PK\x05\x06") != 0) continue;
    const int64_t n = static_cast<uint8_t>(d[p + 10]) | (static_cast<uint8_t>(d[p + 11]) << 8);
    // 0xFFFF says that the real count stands in the ZIP64 records, and a ZIP64 locator would lie
    // in the 20 bytes before this record. Either way the largest integer makes the caller refuse
    // the archive.
    if (n == 0xFFFF || (p >= 20 && d.compare(p - 20, 4, "PK\x06\x07") == 0))
      return std::numeric_limits<int64_t>::max();
    return n;
  }
  return -1;
}

// The end record merely states a count, so the central directory signatures are counted in the raw
// bytes as well. A signature that turns up by chance inside packed data counts too, so this number
// can come out too high but not too low. A missing end record (-1) is no reason to refuse here;
// opening the archive decides that.
bool zuVieleEintraege(std::string_view d) {
  if (zipEintraege(d) > kZipEintraegeHoechstens) return true;
  int64_t n = 0;
  for (size_t p = d.find("PK\x01\x02"); p != std::string_view::npos; p = d.find("PK\x01\x02", p + 1))
    if (++n > kZipEintraegeHoechstens) return true;
  return false;
}

// The limit is applied three times: to the declared size before unpacking, as the bound for
// reading, and to the bytes received, since a declared size need not be true. Too large and
// unreadable stay separate kinds, because the user is shown a different sentence for each.
base::Result<std::string> zipLesen(const project::ZipLeser& zip, size_t i, uint64_t grenze) {
  base::Result<project::ZipLeser::Eintrag> e = zip.eintrag(i);
  if (!e) return base::fail(verbunden(errZ21NichtLesbar, e.error()));
  if (e->groesse > grenze) return base::fail(art(errDateiZuGross));
  base::Result<std::string> b = zip.lesen(i, grenze);
  if (!b) return base::fail(verbunden(errZ21NichtLesbar, b.error()));
  if (b->size() > grenze) return base::fail(art(errDateiZuGross));
  return b;
}

// Accepts digits, an optional fraction after a point or comma, optional blanks and a unit of
// letters. "187,5" is split into "187,5" and no unit, which is taken as mm; "18.7 cm" into "18.7"
// and "cm". "-5", "12." and "20 cm2" give 0, which stands for no length.
double z21AppLaengeCm(std::string_view text) {
  const std::string t = base::klein(base::trimSpace(text));
  size_t i = 0;
  auto ziffern = [&] {
    const size_t a = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > a;
  };
  if (!ziffern()) return 0;
  if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
    ++i;
    if (!ziffern()) return 0;
  }
  const std::string zahl = t.substr(0, i);
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' ||
                          t[i] == '\f' || t[i] == '\v'))
    ++i;
  const std::string einheit = t.substr(i);
  if (!std::all_of(einheit.begin(), einheit.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return 0;
  const double cm = itrainCm(zahl, einheit.empty() ? "mm" : einheit);
  // Lengths under 2 cm are dropped as well, so callers see either 0 or at least 2.
  return cm < 2 ? 0 : cm;
}

project::LocoFunction z21AppTaste(int64_t nummer, std::string_view kurz, std::string_view bild,
                                  int64_t knopf) {
  return z21AppTastenArtVon(kurz, bild, knopf).taste(nummer);
}

// Also used by the preview, so that it shows the same defaults as the import applies. A vehicle
// without keys gets a single F0 "Licht" here, while wagen() leaves the list empty.
project::Loco z21AppFahrzeug::lok(const std::string& b) const {
  project::Loco l;
  l.Name = Name.empty() ? "Lok" : Name;
  l.Image = b;
  l.LengthCm = LaengeCm;
  l.Address = Adresse;
  l.Protocol = "dcc";
  l.SpeedSteps = project::FahrstufenVorgabe("dcc");
  l.Decoder = Decoder;
  l.Functions = Tasten.empty() ? json::List<project::LocoFunction>({{0, "Licht", "toggle", ""}})
                               : json::List<project::LocoFunction>(Tasten);
  l.CVs = json::List<project::LocoCV>::makeEmpty();
  l.Options = importiertVon();
  return l;
}

project::Wagon z21AppFahrzeug::wagen(const std::string& b) const {
  project::Wagon w;
  w.Name = Name.empty() ? "Wagen" : Name;
  w.Image = b;
  w.Address = Adresse;
  w.LengthCm = LaengeCm;
  w.Protocol = "dcc";
  // A wagon without an address has no decoder to drive, so its speed steps stay 0.
  w.SpeedSteps = Adresse > 0 ? project::FahrstufenVorgabe("dcc") : 0;
  w.Functions = json::List<project::LocoFunction>(Tasten);
  w.CVs = json::List<project::LocoCV>::makeEmpty();
  w.Options = importiertVon();
  return w;
}

// Gives the base name under which `dateien` holds the picture, or "" when it is missing or fails
// the check. Verdicts are kept in bildOk, because several vehicles may share one picture and each
// check unpacks part of an entry.
std::string z21AppDatei::bildPfad(std::string_view imageName) {
  const std::string n = basisName(base::trimSpace(imageName));
  if (auto it = bildOk.find(n); it != bildOk.end()) return it->second ? n : "";
  auto d = dateien.find(n);
  if (d == dateien.end() || !zip) return "";
  const bool ok = z21AppBildPruefen(*zip, d->second);
  bildOk[n] = ok;
  return ok ? n : "";
}

// Needs `zip` and `dateien` filled beforehand, because bildPfad looks the pictures up in them.
// Both tables are read completely before vehicles are put together: a vehicle's keys are found by
// its row id.
base::Result<void> z21AppDatei::fahrzeugeLesen(std::string sqlite) {
  base::Result<sqliteleser::DB> db = sqliteleser::Oeffnen(sqlite);
  // The library holds its own copy of the database.
  std::string().swap(sqlite);
  if (!db) return base::fail(verbunden(errZ21NichtLesbar, db.error()));
  z21AppFahrzeugLeser fl;
  base::Result<void> ok = z21AppTabelle(
      *db, "vehicles", kZ21FahrzeugeHoechstens,
      [&](const sqliteleser::Tabellenkopf& k) { fl.kopf(k); },
      [&](const sqliteleser::Zeilenwerte& z) { fl.zeile(z); });
  if (!ok) return ok;
  z21AppTastenLeser tl;
  ok = z21AppTabelle(
      *db, "functions", kZ21TastenHoechstens,
      [&](const sqliteleser::Tabellenkopf& k) { tl.kopf(k); },
      [&](const sqliteleser::Zeilenwerte& z) { tl.zeile(z); });
  if (!ok) return ok;
  std::map<int64_t, std::vector<project::LocoFunction>> tasten = tl.fertig(Doppelt);
  // A plain error without one of the import's kinds, so z21AppMeldung passes this sentence on as
  // it stands.
  if (fl.zeilen.empty()) return base::fail("keine Fahrzeuge in der Datei gefunden");
  // By position, equal positions in table order.
  std::stable_sort(fl.zeilen.begin(), fl.zeilen.end(),
                   [](const auto& a, const auto& b) { return a.position < b.position; });
  Fahrzeuge.reserve(fl.zeilen.size());
  for (z21AppFahrzeugZeile& z : fl.zeilen) {
    z.f.bild = bildPfad(z.bildName);
    // Row ids are unique within the table, so no two vehicles ask for the same list and it can be
    // moved out.
    if (auto t = tasten.find(z.rowid); t != tasten.end()) z.f.Tasten = std::move(t->second);
    Fahrzeuge.push_back(std::move(z.f));
  }
  return {};
}

// Goes from cheap to costly checks: signature, entry count in the raw bytes, opening, entry count
// again as the library sees it. errKeineZ21AppDatei means "not ours" and lets the upload go back
// to the route; the other errors end the import.
base::Result<z21AppDatei> z21AppLesen(std::string_view daten) {
  if (daten.size() < 4 || !daten.starts_with("PK\x03\x04")) return base::fail(art(errKeineZ21AppDatei));
  if (zuVieleEintraege(daten)) return base::fail(art(errDateiZuGross));
  // libzip reads entries by index and never by their names, so names that would lead out of a
  // folder are harmless here: only base names are used.
  base::Result<project::ZipLeser> zip = project::ZipLeser::oeffnen(daten);
  if (!zip) return base::fail(art(errKeineZ21AppDatei));
  if (static_cast<int64_t>(zip->anzahl()) > kZipEintraegeHoechstens)
    return base::fail(art(errDateiZuGross));
  z21AppDatei d;
  d.zip = std::make_shared<project::ZipLeser>(std::move(*zip));
  std::vector<std::string> namen;
  std::optional<size_t> dbIndex;
  for (size_t i = 0; i < d.zip->anzahl(); ++i) {
    auto e = d.zip->eintrag(i);
    // An unreadable entry still adds an empty name, so that positions in `namen` stay equal to the
    // archive's entry indices.
    namen.push_back(e ? e->name : std::string());
    // The first match in any folder wins, whatever its upper or lower case, so an export packed
    // inside a folder is found too.
    if (!dbIndex && base::equalFold(basisName(namen.back()), "Loco.sqlite")) dbIndex = i;
  }
  if (!dbIndex) return base::fail(art(errKeineZ21AppDatei));
  base::Result<std::string> sqlite = zipLesen(*d.zip, *dbIndex, kLocoSqliteHoechstens);
  if (!sqlite) return base::fail(sqlite.error());
  const std::string ordner = ordnerVon(namen[*dbIndex]);
  // Only neighbours of the database count as pictures: beside "export/Loco.sqlite", "export/a.png"
  // is taken and "alt/a.png" is not. If a base name occurs twice in that folder, the later entry
  // stands.
  for (size_t i = 0; i < namen.size(); ++i)
    if (ordnerVon(namen[i]) == ordner) d.dateien[basisName(namen[i])] = i;
  if (base::Result<void> ok = d.fahrzeugeLesen(std::move(*sqlite)); !ok)
    return base::fail(ok.error());
  return d;
}

// A known kind gives its fixed sentence alone, without the detail joined to it; an error without
// such a kind shows its own message.
std::string z21AppMeldung(const base::Error& e) {
  for (const base::ErrorKind* k : {&errZ21NichtLesbar, &errDateiZuGross, &errZ21ZuGross})
    if (e.is(*k)) return k->name;
  return e.message();
}

std::string z21AppLogText(std::string_view text) {
  std::string aus;
  while (!text.empty()) {
    // The pair is taken together before single characters are looked at, so "a\r\nb" becomes "a —
    // b" with one dash instead of two.
    if (text.starts_with("\r\n")) {
      aus += " — ";
      text.remove_prefix(2);
      continue;
    }
    const base::DecodedRune r = base::decodeRune(text);
    if (r.rune == '\n' || r.rune == '\r') {
      aus += " — ";
    } else if (base::istSteuerzeichen(r.rune)) {
      base::appendRune(aus, base::kRuneError);
    } else {
      aus.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  return aus;
}

// Runs before any decoding and judges by declared size and header alone. Folder entries, which
// z21AppLesen also puts into `dateien`, are turned away by their trailing slash.
bool z21AppBildPruefen(const project::ZipLeser& zip, size_t i) {
  auto e = zip.eintrag(i);
  if (!e || e->groesse > kZ21BildHoechstens || e->name.ends_with("/")) return false;
  // The picture's header: size and format lie in its first bytes (a JPEG's behind its
  // metadata segments, which stay well inside this).
  base::Result<std::string> kopf = zip.lesen(i, 262144);
  if (!kopf) return false;
  int b = 0, h = 0;
  if (!bildMasse(*kopf, &b, &h)) return false;
  // Multiplied in 64 bits, since two large ints could overflow. 4000 × 4000 gives exactly
  // 16,000,000 and passes; 4001 × 4000 does not.
  return b > 0 && h > 0 && static_cast<int64_t>(b) * h <= kZ21BildPunkte;
}

RGBABild flaechenMittel(const RGBABild& bild, int seite) {
  const int w = bild.breite, h = bild.hoehe;
  RGBABild flach{w, h, std::vector<uint8_t>(bild.pixel.size())};
  for (size_t i = 0; i + 3 < bild.pixel.size(); i += 4) {
    // Premultiplied colour over opaque white.
    const uint8_t a = bild.pixel[i + 3];
    // With premultiplied colour, adding 255 - a lays the pixel over white: a red value of 128 at
    // alpha 128 becomes 255, and its green of 0 becomes 127. The cap stops a colour value larger
    // than its alpha from wrapping round in the byte.
    for (size_t c = 0; c < 3; ++c)
      flach.pixel[i + c] = static_cast<uint8_t>(std::min(255, bild.pixel[i + c] + 255 - a));
    flach.pixel[i + 3] = 255;
  }
  if (w <= seite && h <= seite) return flach;
  // The longer side becomes `seite`: 1440 × 720 at 360 gives 360 × 180. A very flat picture such
  // as 4000 × 2 would round to a height of 0, so each side is kept at 1 or more.
  const double faktor = static_cast<double>(seite) / std::max(w, h);
  const int nw = std::max(1, static_cast<int>(std::round(w * faktor)));
  const int nh = std::max(1, static_cast<int>(std::round(h * faktor)));
  if (nw == w && nh == h) return flach;
  return bildBoxMittel(flach, nw, nh);
}

base::Result<std::string> z21AppBild(const project::ZipLeser& zip, size_t i) {
  // Checked again here, although bildPfad did so, because the pixel limit must hold before
  // bildDekodieren allocates the full picture.
  if (!z21AppBildPruefen(zip, i)) return base::fail("Bild nicht lesbar");
  base::Result<std::string> bytes = zipLesen(zip, i, kZ21BildHoechstens);
  if (!bytes) return base::fail(bytes.error());
  base::Result<RGBABild> bild = bildDekodieren(*bytes);
  if (!bild) return base::fail(bild.error());
  base::Result<std::string> jpeg = jpegKodieren(flaechenMittel(*bild, kZ21BildSeite), 85);
  if (!jpeg) return base::fail(jpeg.error());
  return "data:image/jpeg;base64," + base::base64Std(*jpeg);
}

namespace {

// Changes nothing in the project. The entries are built under the lock, and the answer is written
// after it is released, so a slow browser cannot hold up other users of the lock.
void z21AppVorschau(Server& s, http::ResponseWriter& w, const z21AppDatei& d)
    TALVOR_EXCLUDES(s.mu) {
  json::Value::Array eintraege;
  bool geladen = false;
  {
    base::MutexLock lock(s.mu);
    geladen = !s.projectPath.empty();
    if (geladen) {
      const z21AppBestand b = z21AppBestandLocked(s.project);
      for (size_t i = 0; i < d.Fahrzeuge.size(); ++i) {
        const z21AppFahrzeug& f = d.Fahrzeuge[i];
        const project::Loco l = f.lok("");
        json::Value::Object e;
        // The browser sends this number back as "i" in its selection, and z21AppUebernehmen uses
        // it as the index into Fahrzeuge.
        e["i"] = static_cast<double>(i);
        e["name"] = l.Name;
        e["addr"] = static_cast<double>(l.Address);
        e["protocol"] = l.Protocol;
        e["speedSteps"] = static_cast<double>(l.SpeedSteps);
        if (l.LengthCm != 0) e["lengthCm"] = l.LengthCm;
        e["fns"] = static_cast<double>(f.Tasten.size());
        e["bild"] = !f.bild.empty();
        e["vorschlag"] = f.Typ == 0 || f.Typ == 2 ? "lok" : "wagen";
        e["vorhanden"] = vorhandenJSON(b.vorhanden(l.Name, f.wagen("").Name, l.Address).first);
        eintraege.emplace_back(std::move(e));
      }
    }
  }
  if (!geladen) return textAntwort(w, 409, "Kein Projekt geladen.");
  json::Value::Object a;
  a["quelle"] = "z21";
  a["count"] = static_cast<double>(eintraege.size());
  a["eintraege"] = json::Value(std::move(eintraege));
  a["doppelt"] = static_cast<double>(d.Doppelt);
  writeJSON(w, json::Value(std::move(a)));
}

// Works in three stages: candidates with their pictures without the lock, matching and writing
// under it, then saving, notifying and answering without it again.
void z21AppUebernehmen(Server& s, Fahrzeugimport& fi, http::ResponseWriter& w,
                       const z21AppDatei& d, const std::string& auswahl)
    TALVOR_EXCLUDES(s.mu) {
  json::List<z21AppWahl> wahl;
  if (!json::unmarshal(auswahl, wahl)) return textAntwort(w, 400, "Auswahl nicht lesbar");
  // Both forms are prepared, because which one is used depends on what the project holds, and that
  // is known only under the lock.
  struct Kandidat {
    z21AppWahl wahl;
    project::Loco lok;
    project::Wagon wagen;
  };
  std::vector<Kandidat> kandidaten;
  std::set<int64_t> genommen;
  std::map<std::string, std::string> bilder;  // picture name → data URL, "" when it failed
  for (const z21AppWahl& e : wahl) {
    if (e.I < 0 || e.I >= static_cast<int64_t>(d.Fahrzeuge.size())) continue;
    // The first choice for a vehicle counts; a repeated index is skipped, as is one outside the
    // list.
    if (!genommen.insert(e.I).second) continue;
    const z21AppFahrzeug& f = d.Fahrzeuge[static_cast<size_t>(e.I)];
    std::string bild;
    if (!f.bild.empty()) {
      auto it = bilder.find(f.bild);
      if (it == bilder.end()) {
        auto eintrag = d.dateien.find(f.bild);
        base::Result<std::string> b = eintrag != d.dateien.end() && d.zip
                                          ? z21AppBild(*d.zip, eintrag->second)
                                          : base::Result<std::string>(base::fail("kein Bild"));
        // A failed conversion is remembered as "", so a shared bad picture is tried once and its
        // vehicles are imported without one.
        it = bilder.emplace(f.bild, b ? *b : std::string()).first;
      }
      bild = it->second;
    }
    kandidaten.push_back({e, f.lok(bild), f.wagen(bild)});
  }
  importBilanz bilanz;
  const base::Time jetzt = s.clock().now();
  bool geladen = false;
  // Called on the spot, so that the early return leaves only the locked part and the lock is gone
  // before anything is answered.
  [&] {
    base::MutexLock lock(s.mu);
    geladen = !s.projectPath.empty();
    if (!geladen) return;
    z21AppBestand b = z21AppBestandLocked(s.project);
    for (Kandidat& k : kandidaten) {
      // `b` grows along with the loop, so a second selected vehicle of the same name finds the one
      // before it.
      auto [marke, index] = b.vorhanden(k.lok.Name, k.wagen.Name, k.lok.Address);
      if (marke && marke->Stand == "gleich") {
        // The kind of the project vehicle found decides, not the selection.
        if (marke->Art == "wagen")
          importWagenBeiLocked(s.project, index, k.wahl.Aktion, bilanz, jetzt, std::move(k.wagen));
        else
          importLokBeiLocked(s.project, index, k.wahl.Aktion, bilanz, jetzt, std::move(k.lok));
      } else if (k.wahl.Art == "wagen") {
        // Has to come before the call below, which moves the vehicle away together with its name.
        b.wagen.dazu(k.wagen.Name, k.wagen.Address);
        importWagenBeiLocked(s.project, -1, k.wahl.Aktion, bilanz, jetzt, std::move(k.wagen));
      } else {
        b.loks.dazu(k.lok.Name, k.lok.Address);
        importLokBeiLocked(s.project, -1, k.wahl.Aktion, bilanz, jetzt, std::move(k.lok));
      }
    }
    if (fi.importVermerkenLocked) fi.importVermerkenLocked(bilanz, jetzt);
    if (bilanz.laengen) project::ZugLaengenAbleiten(&s.project);
  }();
  if (!geladen) return textAntwort(w, 409, "Kein Projekt geladen.");
  // An import that neither added nor filled in anything causes no save and no notification.
  if (bilanz.loks + bilanz.wagen + bilanz.nachgetragen > 0) {
    s.projektLauf().FlushFollowerSaveNow();
    fi.fahrzeugeSammelRufen(bilanz.zurufe);
  }
  s.logf("Z21-Import: %d Lok(s) und %d Wagen angelegt, %d Fahrzeug(e) nachgetragen (%d "
         "Felder), %d ohne Lücke.",
         bilanz.loks, bilanz.wagen, bilanz.nachgetragen, bilanz.felder, bilanz.unveraendert);
  writeJSONKodiert(w, 200, importAntwortJSON(bilanz));
}

// Only the last path part is looked at: "Anlage.Z21" fits, "ordner.z21/datei" and "z21" do not.
bool endetAufZ21(std::string_view name) {
  const size_t schraeg = name.rfind('/');
  const std::string_view basis =
      schraeg == std::string_view::npos ? name : name.substr(schraeg + 1);
  const size_t punkt = basis.rfind('.');
  return punkt != std::string_view::npos && base::equalFold(basis.substr(punkt), ".z21");
}

}  // namespace

// False means nothing has been written to w and the route may try other formats; after true the
// answer is complete.
bool z21AppVersuchen(Server& s, Fahrzeugimport& fi, http::ResponseWriter& w,
                     const std::string& auswahl, const std::string& daten,
                     const std::string& dateiname) {
  const bool gross = static_cast<int64_t>(daten.size()) > kZ21UploadOhneEndung;
  // Above the general upload size only a name ending in .z21 gets as far as being read.
  if (gross && !endetAufZ21(dateiname)) {
    textAntwort(w, 400, errDateiZuGross.name);
    return true;
  }
  base::Result<z21AppDatei> d = z21AppLesen(daten);
  if (!d && d.error().is(errKeineZ21AppDatei)) {
    // A large upload got this far through its name alone, so it is refused as too large here and
    // not handed on to the other formats.
    if (!gross) return false;
    textAntwort(w, 400, errDateiZuGross.name);
    return true;
  }
  if (!d) {
    s.logf("Z21-Import: Datei nicht lesbar (%s).", z21AppLogText(d.error().message()));
    textAntwort(w, 400, z21AppMeldung(d.error()));
    return true;
  }
  if (!auswahl.empty())
    z21AppUebernehmen(s, fi, w, *d, auswahl);
  else
    z21AppVorschau(s, w, *d);
  return true;
}

}  // namespace talvor::server
