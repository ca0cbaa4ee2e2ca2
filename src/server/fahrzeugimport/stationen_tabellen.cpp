/*
 * Turns the entries of a CS3 or ECoS locomotive list into the project's own locomotives, wagons
 * and function keys. For the CS3, a code runs through cs3Code and the symbol map to an icon and a
 * name, which cs3Funktion makes into a key; both the import and the later filling-in of keys use
 * that path, so they agree. For the ECoS, ecosKandidat is the gate: preview, locomotive import and
 * wagon import all start from the candidate it builds or refuses. The suggestions for vehicle kind
 * and wagon type are guesses from keywords and picture numbers. Apart from the symbol map, which
 * is built once and then only read, no state is kept here; functions that take a project object
 * change just that object, and locking is up to the caller.
 */
#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "server/decoder/lokvorgaben.h"
#include "server/decoder/symbole.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/fahrzeugimport/stationen.h"

namespace talvor::server {
namespace {

// Groups the codes that share an icon. The icon views point to string literals, so cs3Symbol can
// keep them for the life of the program.
struct cs3Gruppe {
  std::string_view icon;
  std::initializer_list<int64_t> codes;
};
// If a code stood in two rows, the later row would win, because the map is filled in this order.
const cs3Gruppe kCS3Codes[] = {
    {"lamp", {1, 281, 282}}, {"deckenlicht", {2, 32}}, {"ruecklicht", {3}}, {"fernlicht", {4}},
    {"tischlicht1", {33}}, {"tischlicht2", {34}}, {"tischlicht3", {35}},
    {"cablight-front", {41}}, {"cablight-rear", {42}}, {"fernlicht-hinten", {86}},
    {"fernlicht-vorn", {87}}, {"stufenlicht", {110}}, {"partylicht", {119, 128}},
    {"warnlicht", {212}}, {"zusatzgeraeusche", {5, 45, 109, 219, 296}},
    {"horn", {10, 104, 250, 251}}, {"pfeife", {11, 252, 253}}, {"whistle-long", {12}},
    {"glocke", {13, 248, 249}}, {"bremsenqietschen", {20}}, {"schaltstufen", {21, 135}},
    {"engine-sound", {23, 24, 133, 162}}, {"schaffneransage", {25, 122, 137, 205}},
    {"kohle-schaufeln", {26}}, {"tuergeraeusch", {27, 28, 145, 146, 147}},
    {"heating", {36, 170, 203}}, {"musik", {39}}, {"kuppeln", {43}}, {"pufferstoss", {44}},
    {"zylinder-dampf", {49}}, {"kompressor", {91}}, {"ablassventil", {92, 159}},
    {"betriebsfunk", {103}}, {"generator", {108}}, {"wasserpumpe", {111}},
    {"tanken", {115, 154, 226, 228}}, {"luftpumpe", {116}}, {"sanden", {136}},
    {"feuerbuechse", {171}}, {"luefter", {19, 29, 30, 89, 273, 274}},
    {"pantograf", {6, 101, 161}}, {"dampf", {7}}, {"rangiergang", {8}}, {"kupplung", {9}},
    {"abv", {18}}, {"autocoupler-rear", {82}}, {"autocoupler-front", {83}},
    {"pantograf-hinten", {84}}, {"pantograf-vorn", {85}},
    {"zugzielanzeige", {37, 38, 40, 172}}, {"kranhaken-heben-senken", {46, 256}},
    {"kranarm-heben-senken", {93}}, {"kran-magnet", {99}}, {"kran-drehen", {254, 255}},
};

// Names that replace the one derived from the icon, code by code: 23 becomes "Fahrgeräusch", while
// 24, with the same icon, keeps the derived name. Each code here must also stand in kCS3Codes, or
// the map would gain an entry without an icon.
const std::pair<int64_t, std::string_view> kCS3Namen[] = {
    {5, "Geräusch"}, {45, "Geräusch"}, {109, "Geräusch"}, {219, "Geräusch"},
    {296, "Geräusch"}, {23, "Fahrgeräusch"}, {133, "Fahrgeräusch"}, {162, "Fahrgeräusch"},
    {25, "Bahnhofsansage"}, {39, "Musik"}, {108, "Generator"}, {6, "Pantograf"},
    {101, "Pantograf"}, {161, "Pantograf"}, {93, "Kranarm heben/senken"},
    {254, "Kran drehen"}, {255, "Kran drehen"},
};

// Several numbers may share an icon, as 40 and 45 do. Keep the rows ascending: ecosFnIconNummern
// hands them out in this order.
constexpr std::pair<int64_t, std::string_view> kECoSIcons[] = {
    {3, "lamp"}, {4, "deckenlicht"}, {5, "aussenlicht"}, {6, "engine-sound"},
    {7, "zusatzgeraeusche"}, {8, "schaffneransage"}, {9, "rangiergang"}, {10, "abv"},
    {11, "kupplung"}, {12, "dampf"}, {13, "pantograf"}, {14, "fernlicht"}, {15, "glocke"},
    {16, "horn"}, {17, "whistle-long"}, {18, "tuergeraeusch"}, {19, "luefter"},
    {20, "kohle-schaufeln"}, {22, "linienschild"}, {23, "bremsenqietschen"}, {24, "kran-lr"},
    {25, "kranhaken-heben-senken"}, {26, "triebwerksbeleuchtung"}, {27, "kran-drehen"},
    {28, "zylinder-dampf"}, {29, "betriebsfunk"}, {30, "kuppeln"}, {31, "schienenstoss"},
    {32, "diesel-fahrstufe-auf"}, {33, "diesel-fahrstufe-ab"}, {34, "pfeife"},
    {35, "pufferstoss"}, {38, "kurvenquietschen"}, {39, "turnout-sound"},
    {40, "auslassventil"}, {41, "oelbrenner"}, {42, "stoker"}, {43, "dynamic-brake"},
    {44, "kompressor"}, {45, "auslassventil"}, {46, "hand-brake"}, {47, "luftpumpe"},
    {48, "wasserpumpe"}, {50, "ditch-light"}, {51, "mars-light"}, {54, "warnlicht"},
    {55, "feuerbuechse"}, {57, "sanden"}, {58, "ablassventil"}, {59, "bremsen-anlegen"},
    {60, "rangierbeleuchtung"}, {62, "injektor"}, {63, "hilfsdiesel"}, {65, "doppler"},
    {66, "whistle-short"}, {68, "heating"}, {69, "generator"}, {74, "sifa"},
    {76, "heavy-load"}, {77, "coast-operation"}, {78, "lichthinten"}, {79, "lichtvorne"},
    {80, "fernlicht-hinten"}, {81, "fernlicht-vorn"}, {84, "tischlicht1"},
    {86, "stufenlicht"}, {87, "cablight-rear"}, {88, "cablight-front"},
    {89, "pantograf-hinten"}, {90, "pantograf-vorn"}, {93, "autocoupler-rear"},
    {94, "autocoupler-front"}, {95, "kran-links"}, {96, "kran-rechts"}, {97, "kran-auf"},
    {98, "kran-ab"}, {101, "mutefade"}, {106, "doppelhorn"}, {107, "partylicht"},
    {114, "kran-magnet"}, {124, "tanken"},
};

// Picture numbers that ecosVorschlag takes as a sign of a wagon. They count only for pictures of
// the kind "internal".
constexpr int64_t kWagenBilder[] = {54, 55, 59, 60, 61, 311, 312};

std::map<int64_t, cs3Symbol> cs3SymboleBauen() {
  std::map<int64_t, cs3Symbol> t;
  for (const cs3Gruppe& g : kCS3Codes) {
    // The program's name for the icon: its lowest-numbered row (the rows are ascending).
    std::string name;
    // If no row carries the icon, the name stays empty, and cs3Funktion later falls back to the
    // key number.
    for (const dravoSymbolZeile& z : funktionsSymbole())
      if (z.icon == g.icon) {
        name = std::string(z.name);
        break;
      }
    for (int64_t c : g.codes) t[c] = cs3Symbol{g.icon, name};
  }
  // Must run after the groups: the loop above assigns whole entries and would overwrite these
  // names.
  for (const auto& [c, n] : kCS3Namen) t[c].Name = std::string(n);
  return t;
}

// Typ2 takes precedence, but only if the table knows it. Typ 1 with Typ2 10 gives 10; Typ 2 with
// an unlisted Typ2 of 999 falls back to 2. Without a known code the result is empty, so callers
// may use at() on the map.
std::optional<int64_t> cs3Code(int64_t typ, int64_t typ2) {
  const auto& t = cs3Symbole();
  if (typ2 > 0 && t.contains(typ2)) return typ2;
  if (typ > 0 && t.contains(typ)) return typ;
  return std::nullopt;
}

// Only ASCII letters, digits and the underscore count. The bytes of an umlaut do not, so a word
// ends next to one.
bool wortzeichen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// `wort` as a whole word of the lower-cased text (\b on both sides).
bool ganzesWort(std::string_view text, std::string_view wort) {
  // A hit inside a longer word does not end the search. In "scar car" the hit at 1 fails because
  // of the "s" before it, and the one at 5 succeeds.
  for (size_t p = text.find(wort); p != std::string_view::npos; p = text.find(wort, p + 1)) {
    const bool links = p == 0 || !wortzeichen(text[p - 1]);
    const size_t e = p + wort.size();
    const bool rechts = e == text.size() || !wortzeichen(text[e]);
    if (links && rechts) return true;
  }
  return false;
}

// Finds parts of words too. The comparison is exact, so the text must be lower-cased and the
// search words written in lower case.
bool enthaeltEins(std::string_view text, std::initializer_list<std::string_view> woerter) {
  return std::any_of(woerter.begin(), woerter.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

}  // namespace

const std::map<int64_t, cs3Symbol>& cs3Symbole() {
  // Built on the first call; the language makes this initialisation safe across threads. The
  // builder must not call cs3Symbole itself, since that would re-enter the unfinished
  // initialisation.
  static const std::map<int64_t, cs3Symbol> t = cs3SymboleBauen();
  return t;
}

std::string_view ecosFnIcon(int64_t nr) {
  for (const auto& [n, icon] : kECoSIcons)
    if (n == nr) return icon;
  return "funktion";
}

std::vector<int64_t> ecosFnIconNummern() {
  std::vector<int64_t> n;
  for (const auto& e : kECoSIcons) n.push_back(e.first);
  return n;
}

// An empty result means that the code is unknown or its icon has no name.
std::string cs3FnName(int64_t typ, int64_t typ2) {
  const std::optional<int64_t> c = cs3Code(typ, typ2);
  return c ? cs3Symbole().at(*c).Name : std::string();
}

project::LocoFunction cs3Funktion(int64_t nr, int64_t typ, int64_t typ2, bool moment) {
  const std::optional<int64_t> c = cs3Code(typ, typ2);
  project::LocoFunction f;
  f.F = nr;
  f.Icon = c ? std::string(cs3Symbole().at(*c).Icon) : "funktion";
  f.Name = cs3FnName(typ, typ2);
  // Every key gets a name: number 3 without a usable code becomes "F3" with the icon "funktion".
  // cs3GenerischerName recognises exactly this form later.
  if (f.Name.empty()) f.Name = base::sprintf("F%d", nr);
  f.Mode = moment ? "momentary" : "toggle";
  return f;
}

// The number must fit the key: "F3" is generic on key 3 but counts as a chosen name on key 4.
bool cs3GenerischerName(std::string_view name, int64_t nr) {
  const std::string_view n = base::trimSpace(name);
  return n.empty() || n == base::sprintf("F%d", nr);
}

// Both conditions are needed before name, icon and mode may be replaced: a generic name, and an
// icon that is empty, generic or already the station's. Anything else is treated as the user's
// choice.
bool cs3TasteUnberuehrt(const project::LocoFunction& alt, const project::LocoFunction& neu) {
  return cs3GenerischerName(alt.Name, alt.F) &&
         (alt.Icon.empty() || alt.Icon == "funktion" || alt.Icon == neu.Icon);
}

// Returns the number of keys added or changed; the merge uses it for its count and to decide
// whether a notice is due. Keys that the station does not list are left alone.
int cs3FunktionenNachtragen(project::Loco& lok,
                            const std::vector<sirdal::drivers::cs3::LokFn>& fns) {
  int n = 0;
  for (const sirdal::drivers::cs3::LokFn& fn : fns) {
    // Keys without any code are not added, the same rule as in cs3ImportLoco.
    if (fn.Typ <= 0 && fn.Typ2 <= 0) continue;
    const project::LocoFunction neu = cs3Funktion(fn.Nr, fn.Typ, fn.Typ2, fn.Moment);
    auto it = std::find_if(lok.Functions.begin(), lok.Functions.end(),
                           [&](const project::LocoFunction& f) { return f.F == neu.F; });
    if (it == lok.Functions.end()) {
      lok.Functions.push_back(neu);
      lok.Functions.setNotNull();
      ++n;
      continue;
    }
    if (cs3TasteUnberuehrt(*it, neu)) {
      // A momentary key stays momentary whatever the station says; only another mode takes over
      // the station's.
      const std::string modus = it->Mode == "momentary" ? "momentary" : neu.Mode;
      // If the station has no better icon either, an empty one stays empty. Writing "funktion"
      // there would count as a change without any gain.
      const std::string icon =
          neu.Icon == "funktion" && (it->Icon.empty() || it->Icon == "funktion") ? it->Icon
                                                                                 : neu.Icon;
      // An equal result is not counted, so importing an unchanged list again causes no notice for
      // this key.
      if (neu.Name == it->Name && icon == it->Icon && modus == it->Mode) continue;
      it->Name = neu.Name;
      it->Icon = icon;
      it->Mode = modus;
      ++n;
    } else if ((it->Icon.empty() || it->Icon == "funktion") && neu.Icon != "funktion") {
      it->Icon = neu.Icon;
      ++n;
    }
  }
  return n;
}

// Also used by the mfx refresh, which writes exactly these keys over the stored ones, so import
// and refresh cannot drift apart.
json::Value::Object cs3MfxOptionen(const sirdal::drivers::cs3::Lok& l) {
  json::Value::Object o;
  o["mfxAcc"] = static_cast<double>(l.AV);
  o["mfxDec"] = static_cast<double>(l.BV);
  o["mfxVmax"] = static_cast<double>(l.Vmax);
  o["mfxVmin"] = static_cast<double>(l.Vmin);
  o["mfxVolume"] = static_cast<double>(l.Volume);
  o["mfxTacho"] = static_cast<double>(l.TachoMax);
  return o;
}

project::Loco cs3ImportLoco(const std::string& itf, const sirdal::drivers::cs3::Lok& l) {
  project::Loco k;
  if (l.Typ == "mfx") {
    k.Protocol = "mfx";
    // An mfx locomotive is addressed by its SID, and by Addr only if it has none. The refresh
    // relies on this when it compares the SID with the stored address.
    k.Address = l.SID >= 1 ? l.SID : l.Addr;
  } else {
    // Any type that is neither "mfx" nor starts with "mm" is taken as DCC.
    k.Protocol = l.Typ.starts_with("mm") ? "motorola" : "dcc";
    k.Address = l.Addr;
  }
  k.SpeedSteps = project::FahrstufenVorgabe(k.Protocol);
  k.ID = newScanLocoID();
  k.Name = l.Name;
  k.Interface = itf;
  if (k.Protocol == "mfx") {
    // A UID of 0 is left out, so the merge does not treat two locomotives without a UID as the
    // same one.
    if (l.MfxUID != 0) k.DecoderUID = base::sprintf("0x%08X", l.MfxUID);
    k.Options = json::Value(cs3MfxOptionen(l));
  }
  for (const sirdal::drivers::cs3::LokFn& f : l.Fns)
    if (f.Typ > 0 || f.Typ2 > 0) k.Functions.push_back(cs3Funktion(f.Nr, f.Typ, f.Typ2, f.Moment));
  return k;
}

// Refuses entries with a blank name, a protocol without a counterpart, or an address out of range.
// Each call draws a new id, so two calls for the same entry give different ids.
std::optional<project::Loco> ecosKandidat(const std::string& itf,
                                          const sirdal::drivers::ecos::Lok& l) {
  const std::string_view name = base::trimSpace(l.Name);
  if (name.empty()) return std::nullopt;
  const sirdal::drivers::ecos::SirdalProto p = sirdal::drivers::ecos::SirdalProtokoll(l.Protokoll);
  if (!p.ok) return std::nullopt;
  project::Loco k;
  if (p.protokoll == "mfx") {
    // For mfx the address comes from the object id combined with the base bits, so Addr is not
    // checked in this case.
    k.Address = l.ObjektID | sirdal::drivers::ecos::kMfxBasis;
  } else {
    // Applies to every protocol but mfx: 1 and 10239 are accepted, 0 and 10240 are not.
    if (l.Addr < 1 || l.Addr > 10239) return std::nullopt;
    k.Address = l.Addr;
  }
  // At most 120 characters (code points).
  size_t bytes = 0;
  // Advancing by whole characters keeps the cut from splitting a UTF-8 sequence: 120 two-byte
  // umlauts fit and take 240 bytes.
  for (int n = 0; n < 120 && bytes < name.size(); ++n)
    bytes += base::decodeRune(name.substr(bytes)).size;
  k.Name = std::string(name.substr(0, bytes));
  k.ID = newScanLocoID();
  k.Interface = itf;
  k.Protocol = p.protokoll;
  k.SpeedSteps = p.stufen;
  // Unlike the CS3 import, this takes every function, even one without a known icon: icon number 3
  // gives "lamp", 21 gives "funktion". The name is always the key number.
  for (const sirdal::drivers::ecos::LokFn& f : l.Fns)
    k.Functions.push_back({f.Nr, base::sprintf("F%d", f.Nr), f.Moment ? "momentary" : "toggle",
                           std::string(ecosFnIcon(f.Icon))});
  return k;
}

// The type and the picture decide before the name does, so an entry of type MISC is suggested as a
// wagon even if its name says "Triebwagen".
std::string ecosVorschlag(const sirdal::drivers::ecos::Lok& l) {
  if (base::equalFold(base::trimSpace(l.Bauart), "MISC")) return "wagen";
  if (l.BildArt == "internal" &&
      std::find(std::begin(kWagenBilder), std::end(kWagenBilder), l.BildNr) != std::end(kWagenBilder))
    return "wagen";
  const std::string n = base::klein(l.Name);
  const bool wagen = enthaeltEins(n, {"wagen", "coach", "personen", "güter", "gueter", "kessel",
                                      "steuerw"}) ||
                     ganzesWort(n, "wg") || ganzesWort(n, "car");
  // Needed because "triebwagen" contains "wagen": "Triebwagen 628" stays a locomotive,
  // "Speisewagen" becomes a wagon. "wg" and "car" must stand alone, so "cargo" does not match.
  const bool triebwagen = enthaeltEins(n, {"triebwagen", "motorwagen"});
  return wagen && !triebwagen ? "wagen" : "lok";
}

// The first group that matches wins, so the order matters: "Reinigungswagen Coach" gives "dienst",
// not "personenwagen". A name without any keyword gives an empty type.
std::string ecosWagenBauart(std::string_view name) {
  const std::string n = base::klein(name);
  if (enthaeltEins(n, {"steuerw"})) return "steuerwagen";
  if (enthaeltEins(n, {"kranwagen", "dienstwagen", "bahndienst", "messwagen", "sauger",
                       "schienenreinig", "reinigungswagen"}))
    return "dienst";
  if (enthaeltEins(n, {"güterw", "gueterw", "kesselwagen", "kühlwagen", "kuehlwagen",
                       "containerwagen", "rungenwagen", "flachwagen", "schüttgutwagen",
                       "schuettgutwagen", "selbstentladewagen", "freight"}))
    return "gueterwagen";
  if (enthaeltEins(n, {"personenw", "reisezugw", "speisewagen", "schlafwagen", "liegewagen",
                       "gepäckwagen", "gepaeckwagen", "postwagen", "coach", "passenger"}))
    return "personenwagen";
  return "";
}

// Goes through ecosKandidat, so a wagon meets the same conditions and gets the same shortened name
// as a locomotive. Only the id is drawn anew, with the wagon prefix.
std::optional<project::Wagon> ecosImportWagon(const std::string& itf, const std::string& bild,
                                              const sirdal::drivers::ecos::Lok& l) {
  std::optional<project::Loco> k = ecosKandidat(itf, l);
  if (!k) return std::nullopt;
  project::Wagon w;
  w.ID = lokSyncNeueID("wagon-");
  w.Type = ecosWagenBauart(k->Name);
  w.Name = k->Name;
  w.Address = k->Address;
  w.Protocol = k->Protocol;
  w.SpeedSteps = k->SpeedSteps;
  w.Interface = itf;
  w.Functions = k->Functions;
  // Functions, CVs and options are set to empty values rather than null, so a wagon without
  // functions still has a list.
  w.Functions.setNotNull();
  w.CVs = json::List<project::LocoCV>::makeEmpty();
  w.Options = json::Value(json::Value::Object{});
  if (!bild.empty()) {
    w.Image = bild;
    w.ImageLocked = true;
  }
  return w;
}

}  // namespace talvor::server
