/*
 * Compares linked vehicles with fetched copies of their database entries and turns the differences
 * into rows, without fetching or storing anything itself. lokAbgleichZeilen finds the entry by id,
 * splits the differences into plain takeovers and disputed values, and passes both lists through
 * lokDiffsPutzen, which drops the blanks that helpers return for "no difference". Function keys
 * are compared both ways: lokFkeyDiffs towards the project, lokFkeyHinaufFelder towards the
 * database, with lokFkeyAnlegen reusing the latter for a new entry. lokNeuZeilen lists the entries
 * neither linked nor suggested. Lengths are centimetres in the project and millimetres in the
 * database.
 */
#include "server/lokdb/zeilen.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/decoder/symbole.h"

namespace talvor::server {

// The last three members are left out when empty, so a reader has to take a missing "fahrt" or
// "aus" as false and a missing "wert" as no value to write.
TALVOR_JSON_FIELDS(lokFeldDiff, TALVOR_FIELD(Feld, "feld"), TALVOR_FIELD(Label, "label"),
                   TALVOR_FIELD(Lokal, "lokal"), TALVOR_FIELD(Datenbank, "datenbank"),
                   TALVOR_FIELD(Wert, "wert", json::kOmitEmpty), TALVOR_FIELD(Fahrt, "fahrt", json::kOmitEmpty),
                   TALVOR_FIELD(Aus, "aus", json::kOmitEmpty));

// Both difference lists are written even when empty; only "nichtGesehen" disappears when it is
// false.
TALVOR_JSON_FIELDS(lokAbgleichZeile, TALVOR_FIELD(LocoID, "locoId"), TALVOR_FIELD(LocoName, "locoName"),
                   TALVOR_FIELD(LokID, "lokId"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Uebernehmen, "uebernehmen"), TALVOR_FIELD(Strittig, "strittig"),
                   TALVOR_FIELD(NichtGesehen, "nichtGesehen", json::kOmitEmpty));

// The keys from "class" to "type" are spelled like the field names in the differences below, mixed
// styles such as "lengthCm" and "front_offset" included. Renaming one here alone would split the
// two vocabularies.
TALVOR_JSON_FIELDS(lokNeuZeile, TALVOR_FIELD(LokID, "lokId"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Class, "class", json::kOmitEmpty), TALVOR_FIELD(Number, "number", json::kOmitEmpty),
                   TALVOR_FIELD(Address, "address", json::kOmitEmpty),
                   TALVOR_FIELD(Protocol, "protocol", json::kOmitEmpty),
                   TALVOR_FIELD(SpeedSteps, "speedSteps", json::kOmitEmpty),
                   TALVOR_FIELD(ImageID, "imageId", json::kOmitEmpty),
                   TALVOR_FIELD(RailCom, "railcom", json::kOmitEmpty),
                   TALVOR_FIELD(Decoder, "decoder", json::kOmitEmpty),
                   TALVOR_FIELD(Description, "description", json::kOmitEmpty),
                   TALVOR_FIELD(LengthCm, "lengthCm", json::kOmitEmpty),
                   TALVOR_FIELD(FrontOffset, "front_offset", json::kOmitEmpty),
                   TALVOR_FIELD(RearOffset, "rear_offset", json::kOmitEmpty),
                   TALVOR_FIELD(AccelS, "accelS", json::kOmitEmpty), TALVOR_FIELD(DecelS, "decelS", json::kOmitEmpty),
                   TALVOR_FIELD(Type, "type", json::kOmitEmpty), TALVOR_FIELD(Owner, "owner", json::kOmitEmpty),
                   TALVOR_FIELD(Konflikt, "konflikt", json::kOmitEmpty));

namespace {

// Encodes one value as JSON for the Wert of a difference, so text, whole numbers and measures
// share one member type.
template <class T>
json::Raw roh(const T& v) {
  return json::Raw(*json::marshal(v));
}

std::string trim(std::string_view s) { return std::string(base::trimSpace(s)); }
std::string zahlOderStrich(int64_t v) { return v == 0 ? "—" : std::to_string(v); }

// Fills the members in their declared order, so reordering lokFeldDiff would silently swap texts
// here. Aus starts as false; lokDiffsPutzen sets it later from the vehicle.
lokFeldDiff diff(std::string feld, std::string label, std::string lokal, std::string db, json::Raw wert,
                 bool fahrt = false) {
  return {std::move(feld), std::move(label), std::move(lokal), std::move(db), std::move(wert), fahrt, false};
}

constexpr std::string_view kPunkt = " · ";
std::string tastendText(bool moment) { return moment ? "tastend" : "rastend"; }
std::string inZeichen(std::string_view s) { return "„" + std::string(s) + "“"; }

}  // namespace

std::string cmTxt(double cm) { return cm <= 0 ? "—" : kurzZahl(cm) + " cm"; }
// Takes millimetres and shows both units, so 125 appears as 125 mm with 12.5 cm in brackets. Zero
// and negative values count as not given.
std::string mmTxt(double mm) { return mm <= 0 ? "—" : kurzZahl(mm) + " mm (" + kurzZahl(mm / 10) + " cm)"; }
std::string sekTxt(double s) { return s <= 0 ? "—" : kurzZahl(s) + " s"; }

// Known modes are matched without regard to case or surrounding blanks; an unknown one is shown
// trimmed but otherwise as it was stored.
std::string lokRcTxt(std::string_view rc) {
  const std::string t = trim(rc);
  const std::string k = base::klein(t);
  if (k.empty()) return "—";
  if (k == "off") return "aus";
  if (k == "normal") return "normal";
  if (k == "inverse") return "invertiert";
  if (k == "no_direction") return "ohne Richtung";
  return t;
}

// Compares centimetres with millimetres and gives the database value in centimetres as the one to
// write. With 254 mm against 25.0 cm, db is 25.4 and the gap of 0.4 is reported; against 25.42 cm
// the gap of 0.02 stays below half a millimetre and is ignored. A blank result, recognisable by
// its empty Feld, means no difference.
lokFeldDiff lokMassDiff(std::string_view feld, std::string_view label, double cm, double mm) {
  // Written as a negated comparison so that NaN, like zero and negative values, counts as not
  // given.
  if (!(mm > 0)) return {};
  const double db = mm / 10;
  if (!(std::fabs(cm - db) >= 0.05)) return {};
  return diff(std::string(feld), std::string(label), cmTxt(cm), cmTxt(db), roh(db));
}

// Both sides are seconds here, so nothing is converted. A gap under 0.005 s is ignored, as between
// 3 and 3.004, and a reported difference is marked as driving data.
lokFeldDiff lokZeitDiff(std::string_view feld, std::string_view label, double lokal, double db) {
  if (!(db > 0)) return {};
  if (!(std::fabs(lokal - db) >= 0.005)) return {};
  return diff(std::string(feld), std::string(label), sekTxt(lokal), sekTxt(db), roh(db), true);
}

std::vector<lokFeldDiff> lokDiffsPutzen(std::vector<lokFeldDiff> diffs, const lokdbFahrzeug& f) {
  std::set<std::string> aus(f.dbAus().begin(), f.dbAus().end());
  // For a locomotive the two names stand for the same setting: switching off either one switches
  // off both. Without this, a "type" difference would miss an entry stored as "lokTyp".
  if (f.Lok && (aus.contains("type") || aus.contains("lokTyp"))) {
    aus.insert("type");
    aus.insert("lokTyp");
  }
  std::vector<lokFeldDiff> o;
  for (lokFeldDiff& d : diffs) {
    // Drops the blanks from lokMassDiff and lokZeitDiff, which callers append unchecked. A
    // switched-off field stays in the list and is only marked.
    if (d.Feld.empty()) continue;
    d.Aus = aus.contains(d.Feld);
    o.push_back(std::move(d));
  }
  return o;
}

std::vector<lokAbgleichZeile> lokAbgleichZeilen(const std::vector<lokdbFahrzeug>& fahrzeuge,
                                                const std::vector<lokDbEintrag>& eintraege,
                                                const lokFkeyKarte& fkeys) {
  std::unordered_map<int64_t, const lokDbEintrag*> index;
  index.reserve(eintraege.size());
  // Keeps pointers into eintraege, which must stay unchanged while the index is in use. If an id
  // occurs twice, the later entry wins.
  for (const lokDbEintrag& e : eintraege) index[e.ID] = &e;
  std::vector<lokAbgleichZeile> zeilen;
  for (const lokdbFahrzeug& f : fahrzeuge) {
    if (f.LokID == 0) continue;
    lokAbgleichZeile z{.LocoID = f.ID, .LocoName = f.Name, .LokID = f.LokID};
    auto it = index.find(f.LokID);
    // A linked vehicle whose entry is not among the fetched ones still gets a row, flagged and
    // with empty lists, so that it does not vanish from the comparison or look fully matched.
    if (it == index.end()) {
      z.NichtGesehen = true;
      zeilen.push_back(std::move(z));
      continue;
    }
    const lokDbEintrag& e = *it->second;
    z.Name = e.Name;
    std::vector<lokFeldDiff> ueb, str;
    // An empty database value is treated as unknown, here and in the comparisons below, and never
    // proposes clearing a local one.
    const std::string series = trim(e.Series);
    if (!series.empty() && series != trim(f.Class))
      ueb.push_back(diff("class", "Baureihe", trim(f.Class), series, roh(series)));
    const std::string number = trim(e.Number);
    if (!number.empty() && number != trim(f.Number))
      ueb.push_back(diff("number", "Betriebsnummer", trim(f.Number), number, roh(number)));
    // Both sides go through the same canonical form before comparing, and that form is also the
    // value to write. Otherwise a mere difference in notation would return as a new row.
    const std::string beschr = kanonLangtext(e.Description.text);
    if (!beschr.empty() && beschr != kanonLangtext(f.Description))
      ueb.push_back(diff("description", "Beschreibung", kanonLangtext(f.Description), beschr, roh(beschr)));
    if (istWagenKategorie(e.CategoryID) && e.CategoryID != f.Kategorie)
      ueb.push_back(diff("type", "Bauart", std::string(lokKategorieText(f.Kategorie)),
                         std::string(lokKategorieText(e.CategoryID)),
                         roh(std::string(wagenBauartFuer(e.CategoryID)))));
    // A missing local type is merely filled in and goes to the takeovers, while a type already set
    // that disagrees is a dispute for the user.
    if (f.Lok && lokTypDiff(f.Lok->Type, e.CategoryID)) {
      lokFeldDiff d = diff("type", "Bauart", std::string(lokTypText(f.Lok->Type)),
                           std::string(lokKategorieText(e.CategoryID)),
                           roh(std::string(lokBauartFuer(e.CategoryID))));
      (base::trimSpace(f.Lok->Type).empty() ? ueb : str).push_back(std::move(d));
    }
    if (e.ImageID > 0 && e.ImageID != f.ImageID)
      ueb.push_back(diff("imageId", "Bild", zahlOderStrich(f.ImageID), std::to_string(e.ImageID), roh(e.ImageID)));
    ueb.push_back(lokMassDiff("lengthCm", "Länge", f.LengthCm, e.Length));
    ueb.push_back(lokMassDiff("front_offset", "Überhang vorn", f.FrontOffset, e.FrontOffset));
    ueb.push_back(lokMassDiff("rear_offset", "Überhang hinten", f.RearOffset, e.RearOffset));
    // From here on the driving data go to the disputed list with Fahrt set, whereas the takeovers
    // above carry no such mark.
    const std::string name = trim(e.Name);
    if (!name.empty() && name != trim(f.Name)) str.push_back(diff("name", "Name", trim(f.Name), name, roh(name), true));
    if (e.Address > 0 && e.Address != f.Address)
      str.push_back(
          diff("address", "Adresse", zahlOderStrich(f.Address), std::to_string(e.Address), roh(e.Address), true));
    const std::string prot = trim(e.Protocol);
    // Case is ignored and the value to write is lowercased, so "DCC" against "dcc" gives no
    // difference.
    if (!prot.empty() && !base::equalFold(prot, trim(f.Protocol)))
      str.push_back(diff("protocol", "Protokoll", trim(f.Protocol), prot, roh(base::klein(prot)), true));
    if (e.ThrottleMode > 0 && e.ThrottleMode != f.SpeedSteps)
      str.push_back(diff("speedSteps", "Fahrstufen", zahlOderStrich(f.SpeedSteps), std::to_string(e.ThrottleMode),
                         roh(e.ThrottleMode), true));
    if (f.Lok) {
      const std::string rc = trim(e.RailCom);
      if (!rc.empty() && !base::equalFold(rc, trim(f.RailCom)))
        str.push_back(diff("railcom", "RailCom", lokRcTxt(f.RailCom), lokRcTxt(rc), roh(base::klein(rc)), true));
      str.push_back(lokZeitDiff("accelS", "Beschleunigung", f.AccelS, e.Acceleration));
      str.push_back(lokZeitDiff("decelS", "Bremszeit", f.DecelS, e.Deceleration));
      const std::string dec = trim(e.Decoder.text);
      if (!dec.empty() && dec != trim(f.Decoder)) ueb.push_back(diff("decoder", "Decoder", trim(f.Decoder), dec, roh(dec)));
    }
    // An id missing from the map has no fetched keys; geholt then becomes false and lokFkeyDiffs
    // reports nothing. An entry fetched with an empty key list yields no differences either.
    auto k = fkeys.find(f.LokID);
    for (lokFeldDiff& d : lokFkeyDiffs(k == fkeys.end() ? std::vector<lokFkey>{} : k->second, k != fkeys.end(), f))
      ueb.push_back(std::move(d));
    z.Uebernehmen = json::List<lokFeldDiff>(lokDiffsPutzen(std::move(ueb), f));
    z.Strittig = json::List<lokFeldDiff>(lokDiffsPutzen(std::move(str), f));
    zeilen.push_back(std::move(z));
  }
  return zeilen;
}

// Counts rows, not fields: a vehicle with five differences counts once. Differences marked Aus
// count too, while rows flagged NichtGesehen have empty lists and do not.
int lokOffeneZeilen(const std::vector<lokAbgleichZeile>& zeilen) {
  return static_cast<int>(std::count_if(zeilen.begin(), zeilen.end(), [](const lokAbgleichZeile& z) {
    return !z.Uebernehmen.empty() || !z.Strittig.empty();
  }));
}

int lokOffeneRunter(const std::vector<lokdbFahrzeug>& fahrzeuge, const std::vector<lokDbEintrag>& eintraege,
                    const lokFkeyKarte& fkeys) {
  return lokOffeneZeilen(lokAbgleichZeilen(fahrzeuge, eintraege, fkeys));
}

// Function keys.

std::vector<int64_t> lokFkeyIDs(const std::vector<lokdbFahrzeug>& fahrzeuge) {
  // The set merges vehicles linked to the same entry and returns the ids in ascending order.
  std::set<int64_t> ids;
  for (const lokdbFahrzeug& f : fahrzeuge)
    if (f.LokID > 0) ids.insert(f.LokID);
  return {ids.begin(), ids.end()};
}

// The key's own symbol number takes precedence; the mapped one steps in when it is below 1, so 0
// with a mapped 12 gives 12.
int64_t fkeySymbolNr(const lokFkey& k) { return k.Dravo >= 1 ? k.Dravo : k.MappedDravo; }

namespace {
// The icon of a symbol number and whether one of the two tables knows it.
std::pair<std::string, bool> symbolBild(int64_t nr) {
  // Three outcomes matter to callers: no number gives an empty icon, a number found in either
  // table gives its icon with true, and an unknown number gives the general icon with false, so
  // that it cannot displace a chosen picture.
  if (nr <= 0) return {"", false};
  if (std::optional<dravoSymbol> s = funktionsSymbol(nr); s && !s->Icon.empty()) return {std::string(s->Icon), true};
  if (std::string_view z = symbolIconZusatz(nr); !z.empty()) return {std::string(z), true};
  return {"funktion", false};
}
}  // namespace

std::string fkeyDbBild(const lokFkey& k) { return symbolBild(fkeySymbolNr(k)).first; }

// Zero is the answer for an empty icon. An icon the lookup does not know falls back to
// kSymbolAllgemein instead, so a key with a picture still carries a symbol to the database.
int64_t bildSymbolNr(std::string_view icon) {
  if (icon.empty()) return 0;
  const int64_t nr = symbolNummerFuerIcon(icon);
  return nr == 0 ? kSymbolAllgemein : nr;
}

std::string fkey::bildText(std::string_view icon) {
  if (icon.empty()) return "kein Bild";
  for (const dravoSymbolZeile& z : funktionsSymbole())
    if (z.icon == icon) return std::string(z.name);
  return std::string(icon);
}

// The name comes first, then the picture's name, and the mode always follows. A key with neither
// name nor picture shows just "rastend" or "tastend".
std::string fkeyLokalText(const project::LocoFunction& f) {
  std::string name = trim(f.Name);
  if (name.empty() && !f.Icon.empty()) name = fkey::bildText(f.Icon);
  const std::string modus = tastendText(fkeyTastend(f.Mode));
  return name.empty() ? modus : name + std::string(kPunkt) + modus;
}

std::string fkeyDbText(const lokFkey& k) {
  std::vector<std::string> teile;
  if (std::string n = anzeigeName(k); !n.empty()) teile.push_back(std::move(n));
  else if (std::string b = fkeyDbBild(k); !b.empty()) teile.push_back(std::move(b));
  // Pulse may be unset, which differs from 0: unset adds no text, while 0 is shown as "rastend".
  if (k.Pulse) teile.push_back(tastendText(*k.Pulse != 0));
  return teile.empty() ? "—" : base::join(teile, kPunkt);
}

std::vector<lokFeldDiff> lokFkeyDiffs(const std::vector<lokFkey>& keys, bool geholt, const lokdbFahrzeug& f) {
  std::vector<lokFeldDiff> aus;
  if (!geholt) return aus;
  std::map<int64_t, const project::LocoFunction*> lokal;
  // Looks up local keys by number through pointers into the vehicle's list; for a repeated number
  // the last one counts.
  for (const project::LocoFunction& fn : f.funktionen()) lokal[fn.F] = &fn;
  std::vector<lokFkey> sortiert = keys;
  std::stable_sort(sortiert.begin(), sortiert.end(), [](const lokFkey& a, const lokFkey& b) { return a.Nr < b.Nr; });
  for (const lokFkey& k : sortiert) {
    if (k.Nr < 0) continue;
    const auto [icon, bekannt] = symbolBild(fkeySymbolNr(k));
    const std::string anzeige = anzeigeName(k);
    // Collects the change to write. It always names the key and otherwise holds just the parts
    // that differ, so the remaining local settings are not part of the change.
    geordnet wert;
    wert.mit("f", k.Nr);
    const std::string feld = "fkey:" + std::to_string(k.Nr);
    const std::string label = "Taste F" + std::to_string(k.Nr);
    auto it = lokal.find(k.Nr);
    if (it != lokal.end()) {
      const project::LocoFunction& fn = *it->second;
      std::vector<std::string> l, d;
      bool etwas = false;
      // An empty local picture accepts any icon, even the general one. A picture already set is
      // replaced only by a symbol found in the tables that is not "funktion".
      if (!icon.empty() && icon != fn.Icon && (fn.Icon.empty() || (bekannt && icon != "funktion"))) {
        wert.mit("icon", icon);
        l.push_back(fkey::bildText(fn.Icon));
        d.push_back(fkey::bildText(icon));
        etwas = true;
      }
      const std::string dbName = trim(k.Name);
      const std::string lokName = trim(fn.Name);
      if (!dbName.empty() && dbName != lokName) {
        wert.mit("name", dbName);
        l.push_back(lokName.empty() ? "ohne Namen" : inZeichen(lokName));
        d.push_back(inZeichen(dbName));
        etwas = true;
      } else if (dbName.empty() && lokName.empty() && !anzeige.empty()) {
        wert.mit("name", anzeige);
        l.push_back("ohne Namen");
        d.push_back(inZeichen(anzeige));
        etwas = true;
      }
      // The mode is compared only when the database states one. For F3 with Pulse 1 and a latching
      // local key of equal name and picture, the change holds f = 3 and mode = "moment", shown as
      // "rastend" against "tastend".
      if (k.Pulse) {
        const bool dbMoment = *k.Pulse != 0;
        const bool lokMoment = fkeyTastend(fn.Mode);
        if (dbMoment != lokMoment) {
          wert.mit("mode", std::string(dbMoment ? "moment" : "toggle"));
          l.push_back(tastendText(lokMoment));
          d.push_back(tastendText(dbMoment));
          etwas = true;
        }
      }
      if (!etwas) continue;
      aus.push_back(diff(feld, label, base::join(l, kPunkt), base::join(d, kPunkt), json::Raw(wert.fertig())));
      continue;
    }
    // The key does not exist locally. It is proposed whole, unless the database knows neither
    // picture, name nor mode for it.
    if (icon.empty() && anzeige.empty() && !k.Pulse) continue;
    if (!icon.empty()) wert.mit("icon", icon);
    if (!anzeige.empty()) wert.mit("name", anzeige);
    if (k.Pulse) wert.mit("mode", std::string(*k.Pulse != 0 ? "moment" : "toggle"));
    aus.push_back(diff(feld, label, "—", fkeyDbText(k), json::Raw(wert.fertig())));
  }
  return aus;
}

std::vector<lokHinaufFeld> lokFkeyHinaufFelder(const std::vector<lokFkey>& keys, bool geholt,
                                               const lokdbFahrzeug& f) {
  std::vector<lokHinaufFeld> aus;
  // Without fetched keys the database side is unknown, and going on would turn the local keys into
  // inserts even where they already exist there.
  if (!geholt) return aus;
  std::map<int64_t, const lokFkey*> db;
  for (const lokFkey& k : keys) db[k.Nr] = &k;
  std::vector<project::LocoFunction> fns(f.funktionen().begin(), f.funktionen().end());
  std::stable_sort(fns.begin(), fns.end(), [](const auto& a, const auto& b) { return a.F < b.F; });
  for (const project::LocoFunction& fn : fns) {
    // Only F0 to F68 are uploaded; other numbers are skipped without a message.
    if (fn.F < 0 || fn.F > 68) continue;
    const int64_t sym = bildSymbolNr(fn.Icon);
    const bool moment = fkeyTastend(fn.Mode);
    geordnet daten;
    daten.mit("fkey_nr", fn.F);
    bool etwas = false;
    lokHinaufFeld feld{.Feld = "fkey:" + std::to_string(fn.F), .Label = "Taste F" + std::to_string(fn.F), .Typ = "fkey"};
    auto it = db.find(fn.F);
    if (it != db.end()) {
      const lokFkey& k = *it->second;
      feld.Aktion = "update";
      std::vector<std::string> s, d;
      // Holds the symbol the key will have after the upload, the old one unless the next step
      // replaces it, because fkeyNameHinauf has to judge the name against that symbol.
      int64_t nameSym = fkeySymbolNr(k);
      // Comparing the numbers alone is not enough: two numbers can lead to the same picture, and
      // then nothing visible would change.
      if (sym >= 1 && sym != fkeySymbolNr(k) && fkeyDbBild(k) != fn.Icon) {
        daten.mit("dravo", sym);
        nameSym = sym;
        s.push_back(fkey::bildText(fn.Icon));
        d.push_back(fkey::bildText(fkeyDbBild(k)));
        etwas = true;
      }
      // An unset Pulse counts as latching here. A local momentary key then sends 1, while a
      // latching one sends nothing; with Pulse 1 stored, a latching key sends 0.
      if ((!k.Pulse && moment) || (k.Pulse && (*k.Pulse != 0) != moment)) {
        daten.mit("pulse", int64_t{moment ? 1 : 0});
        s.push_back(tastendText(moment));
        d.push_back(k.Pulse ? tastendText(*k.Pulse != 0) : "nichts hinterlegt");
        etwas = true;
      }
      const std::string dbName = trim(k.Name);
      if (std::string n = fkeyNameHinauf(fn.Name, nameSym, dbName); !n.empty()) {
        daten.mit("name", n);
        s.push_back(inZeichen(n));
        d.push_back(dbName.empty() ? "ohne Namen" : inZeichen(dbName));
        etwas = true;
      }
      feld.Sirdal = base::join(s, kPunkt);
      feld.Datenbank = base::join(d, kPunkt);
    } else {
      // The key is new to the database, so only what departs from the defaults is sent. A latching
      // key with no picture and no usable name leaves etwas false and is skipped below.
      feld.Aktion = "insert";
      if (sym > 0) {
        daten.mit("dravo", sym);
        etwas = true;
      }
      if (moment) {
        daten.mit("pulse", int64_t{1});
        etwas = true;
      }
      if (std::string n = fkeyNameHinauf(fn.Name, sym, ""); !n.empty()) {
        daten.mit("name", n);
        etwas = true;
      }
      feld.Sirdal = fkeyLokalText(fn);
      feld.Datenbank = "die Taste gibt es dort noch nicht";
    }
    if (!etwas) continue;
    feld.Daten = json::Raw(daten.fertig());
    aus.push_back(std::move(feld));
  }
  return aus;
}

std::vector<json::Raw> lokFkeyAnlegen(const lokdbFahrzeug& f) {
  std::vector<json::Raw> aus;
  // An empty key list together with geholt = true makes each usable local key an insert, which is
  // what a newly created entry needs.
  for (lokHinaufFeld& h : lokFkeyHinaufFelder({}, true, f)) aus.push_back(std::move(h.Daten));
  return aus;
}

std::vector<lokNeuZeile> lokNeuZeilen(const std::vector<lokdbFahrzeug>& fahrzeuge,
                                      const std::vector<lokDbEintrag>& eintraege,
                                      const std::vector<lokVorschlag>& vorschlaege) {
  // Entries already linked, and those offered as a pairing suggestion, are not new and must not be
  // listed a second time.
  std::set<int64_t> vergeben;
  for (const lokdbFahrzeug& f : fahrzeuge)
    if (f.LokID != 0) vergeben.insert(f.LokID);
  for (const lokVorschlag& v : vorschlaege) vergeben.insert(v.LokID);
  std::map<int64_t, std::string> namen;
  for (const lokdbFahrzeug& f : fahrzeuge) {
    if (f.Address <= 0) continue;
    // The first vehicle with a name keeps the address; later ones on the same address do not
    // replace it in the conflict text.
    std::string& n = namen[f.Address];
    if (n.empty()) n = f.Name;
  }
  std::vector<lokNeuZeile> aus;
  for (const lokDbEintrag& e : eintraege) {
    if (vergeben.contains(e.ID)) continue;
    lokNeuZeile z{.LokID = e.ID,
                  .Name = trim(e.Name),
                  .Class = trim(e.Series),
                  .Number = trim(e.Number),
                  .Address = e.Address,
                  .Protocol = base::klein(trim(e.Protocol)),
                  .SpeedSteps = e.ThrottleMode,
                  .ImageID = e.ImageID,
                  .RailCom = base::klein(trim(e.RailCom)),
                  .Decoder = trim(e.Decoder.text),
                  .Description = kanonLangtext(e.Description.text),
                  .LengthCm = e.Length / 10,
                  .FrontOffset = e.FrontOffset / 10,
                  .RearOffset = e.RearOffset / 10,
                  .AccelS = e.Acceleration,
                  .DecelS = e.Deceleration,
                  .Type = std::string(wagenBauartFuer(e.CategoryID)),
                  .Owner = trim(e.Owner)};
    if (z.Name.empty()) z.Name = "Lok #" + std::to_string(e.ID);
    // A shared address is only noted in the row; the entry is still offered. Address 0 means none
    // and cannot conflict.
    if (e.Address > 0)
      if (auto it = namen.find(e.Address); it != namen.end() && !it->second.empty())
        z.Konflikt = "Adresse " + std::to_string(e.Address) + " fährt hier schon als „" + it->second + "“";
    aus.push_back(std::move(z));
  }
  return aus;
}

}  // namespace talvor::server
