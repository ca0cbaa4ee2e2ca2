/*
 * Turns the bytes of an iTrain export into locomotive and wagon records. Zip input is first
 * reduced to one entry by extractTcdXML; xmlLesen then checks the raw text, parses it in place and
 * walks the tree, collecting vehicle elements and the function catalogue. Only after the walk does
 * it decode them through lokLesen and wagenLesen, which share teileLesen. Integers, speeds and
 * flags that do not read fail the whole import, whereas unusable lengths and unknown symbols fall
 * back to a default. Elements and attributes are matched by local name, so namespace prefixes do
 * not matter.
 */
#include "server/fahrzeugimport/itrain.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <utility>

#include "base/strings.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "project/zip_archiv.h"

namespace talvor::server {
namespace {

constexpr const char* kXmlFehler = "iTrain-Datei nicht lesbar (XML-Fehler)";
constexpr const char* kKeinXml =
    "Die Datei ist keine iTrain-Datei: ihr Inhalt ist kein XML. Bitte die Fahrzeugliste aus iTrain "
    "als XML-Datei exportieren.";

// Built once, on the first call. Keys have to be lower case, because itrainSymbolFuer lowers its
// input before it searches, and a dotted key needs an entry only where it differs from its parent:
// a longer symbol falls back to the nearest shorter key.
const std::map<std::string_view, itrainSymbol>& itrainSymbole() {
  static const std::map<std::string_view, itrainSymbol> t = {
    {"light", {"lamp", "Licht"}},
    {"light.main", {"lamp", "Spitzensignal"}},
    {"light.main.front", {"lichtvorne", "Licht vorn"}},
    {"light.main.rear", {"lichthinten", "Licht hinten"}},
    {"light.main.off", {"licht-aus", "Licht aus"}},
    {"light.main.off.front", {"lichtunterdrueckung-1", "Lichtunterdrückung Führerstand 1"}},
    {"light.main.off.rear", {"lichtunterdrueckung-2", "Lichtunterdrückung Führerstand 2"}},
    {"light.front", {"lichtvorne", "Licht vorn"}},
    {"light.rear", {"lichthinten", "Licht hinten"}},
    {"light.head", {"lichtvorne", "Spitzensignal"}},
    {"light.head.front", {"lichtvorne", "Licht vorn"}},
    {"light.head.rear", {"lichthinten", "Licht hinten"}},
    {"light.tail", {"ruecklicht", "Schlusssignal"}},
    {"light.interior", {"deckenlicht", "Innenraumbeleuchtung"}},
    {"light.cabin", {"fuehrerstandbeleuchtung", "Führerstandsbeleuchtung"}},
    {"light.cabin.front", {"cablight-front", "Führerstandsbeleuchtung vorn"}},
    {"light.cabin.rear", {"cablight-rear", "Führerstandsbeleuchtung hinten"}},
    {"light.destination", {"zugzielanzeige", "Zugzielanzeige"}},
    {"light.number", {"linienschild", "Zugnummer"}},
    {"light.firebox", {"feuerbuechse", "Feuerbüchse"}},
    {"light.driving.wheel", {"triebwerksbeleuchtung", "Triebwerksbeleuchtung"}},
    {"light.turn", {"blinklicht", "Blinker"}},
    {"light.flashing", {"blinklicht", "Blinklicht"}},
    {"light.flashing.yellow", {"warnlicht", "Warnlicht gelb"}},
    {"light.flashing.red", {"warnlicht", "Warnlicht rot"}},
    {"light.platform", {"stufenlicht", "Einstiegsbeleuchtung"}},
    {"light.shunt", {"rangierbeleuchtung", "Rangierlicht"}},
    {"light.engine", {"maschinenraumbeleuchtung", "Maschinenraumbeleuchtung"}},
    {"light.brake", {"bremslicht-tram", "Bremslicht"}},
    {"sound", {"zusatzgeraeusche", "Geräusch"}},
    {"sound.engine", {"engine-sound", "Fahrgeräusch"}},
    {"sound.horn", {"horn", "Horn"}},
    {"sound.whistle", {"pfeife", "Pfeife"}},
    {"sound.whistle.long", {"whistle-long", "Pfeife lang"}},
    {"sound.whistle.short", {"whistle-short", "Kurzpfiff"}},
    {"sound.steam.whistle", {"pfeife", "Dampfpfeife"}},
    {"sound.bell", {"glocke", "Glocke"}},
    {"sound.announce", {"schaffneransage", "Durchsage"}},
    {"sound.coupler", {"kuppeln", "Kupplungsgeräusch"}},
    {"sound.brake", {"bremsenqietschen", "Bremsenquietschen"}},
    {"sound.air", {"luftpumpe", "Luftpumpe"}},
    {"sound.pump", {"wasserpumpe", "Wasserpumpe"}},
    {"sound.coal", {"kohle-schaufeln", "Kohlen schaufeln"}},
    {"sound.fan", {"luefter", "Lüfter"}},
    {"sound.cylinder", {"zylinder-dampf", "Zylinderdampf"}},
    {"sound.generator", {"generator", "Generator"}},
    {"sound.door", {"tuergeraeusch", "Türen"}},
    {"sound.curve", {"kurvenquietschen", "Kurvengeräusch"}},
    {"sound.sand", {"sanden", "Sanden"}},
    {"sound.relay.steps", {"schaltstufen", "Schaltstufen"}},
    {"sound.steam.blow", {"ablassventil", "Dampf ablassen"}},
    {"sound.buffer", {"pufferstoss", "Pufferstoß"}},
    {"sound.track", {"schienenstoss", "Schienenstoß"}},
    {"sound.radio", {"betriebsfunk", "Betriebsfunk"}},
    {"sound.off", {"mutefade", "Stummschaltung"}},
    {"sound.grate.shake", {"schuettelrost", "Schüttelrost"}},
    {"sound.music", {"musik", "Musik"}},
    {"door", {"tuergeraeusch", "Türen"}},
    {"smoke", {"dampf", "Rauchgenerator"}},
    {"pantograph", {"pantograf", "Stromabnehmer"}},
    {"pantograph.front", {"pantograf-vorn", "Stromabnehmer vorn"}},
    {"pantograph.rear", {"pantograf-hinten", "Stromabnehmer hinten"}},
    {"slow", {"rangiergang", "Rangiergang"}},
    {"direct", {"abv", "ABV aus"}},
    {"decouple", {"kuppeln", "Entkuppeln"}},
    {"telex", {"kupplung", "Telex-Kupplung"}},
  };
  return t;
}

// Returns an owned string, so the result outlives the text it was cut from.
std::string trim(std::string_view s) { return std::string(base::trimSpace(s)); }

// A code point that XML 1.0 allows in a document (its production Char).
bool xmlZeichen(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// True when the text holds a character XML 1.0 forbids: written as it is (a control character,
// U+FFFE, U+FFFF) or as a character reference ("&#0;", "&#x1F;", a surrogate, past U+10FFFF),
// or a character reference that is not well formed. The parser would take "&#0;" and cut the
// text there, so this is looked at before it. In comments, CDATA sections and processing
// instructions "&#" is plain text, not a reference.
bool verboteneZeichen(std::string_view x) {
  // Looks at the raw bytes from i on. Below 0x20 only tab, line feed and carriage return pass; the
  // three-byte forms EF BF BE and EF BF BF are U+FFFE and U+FFFF in UTF-8. The length test keeps a
  // cut-off sequence at the end from being read past the text.
  auto roh = [&](size_t i) {
    const auto b = static_cast<uint8_t>(x[i]);
    if (b < 0x20) return b != 0x9 && b != 0xA && b != 0xD;
    return b == 0xEF && i + 2 < x.size() && static_cast<uint8_t>(x[i + 1]) == 0xBF &&
           (static_cast<uint8_t>(x[i + 2]) == 0xBE || static_cast<uint8_t>(x[i + 2]) == 0xBF);
  };
  // The opening and closing marks of the sections in which "&#" has no meaning.
  constexpr std::pair<std::string_view, std::string_view> kWoertlich[] = {
      {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
  size_t i = 0;
  while (i < x.size()) {
    if (roh(i)) return true;
    if (x[i] == '<') {
      bool woertlich = false;
      for (const auto& [auf, zu] : kWoertlich) {
        if (!x.substr(i).starts_with(auf)) continue;
        // The search starts after the opening mark so that the mark cannot serve as its own end:
        // "<!-->" does not close itself. A section without an end reaches to the end of the text.
        size_t ende = x.find(zu, i + auf.size());
        ende = ende == std::string_view::npos ? x.size() : ende + zu.size();
        // Raw forbidden characters count inside these sections too; only the references are
        // ignored there.
        for (size_t j = i; j < ende; ++j)
          if (roh(j)) return true;
        i = ende;
        woertlich = true;
        break;
      }
      if (!woertlich) ++i;
      continue;
    }
    if (x[i] != '&' || i + 1 >= x.size() || x[i + 1] != '#') {
      ++i;
      continue;
    }
    size_t j = i + 2;
    // Only a small x marks a hexadecimal reference. A capital X falls through to the digit loop,
    // where it is no digit and the text is refused.
    const bool hex = j < x.size() && x[j] == 'x';
    if (hex) ++j;
    uint32_t c = 0;
    size_t ziffern = 0;
    for (; j < x.size() && x[j] != ';'; ++j, ++ziffern) {
      const char z = x[j];
      int w = -1;
      if (z >= '0' && z <= '9') w = z - '0';
      else if (hex && z >= 'a' && z <= 'f') w = z - 'a' + 10;
      else if (hex && z >= 'A' && z <= 'F') w = z - 'A' + 10;
      if (w < 0) return true;
      // Capping at 0x110000, one past the last code point, keeps a long run of digits from
      // wrapping round to an allowed value. Once reached, the cap stays, and xmlZeichen refuses
      // it. For "&#x1F;" the value goes 1, then 1 * 16 + 15 = 31, which is refused as a control
      // character.
      c = std::min<uint32_t>(c * (hex ? 16 : 10) + static_cast<uint32_t>(w), 0x110000);
    }
    // Three cases fail here: no closing semicolon before the end of the text, no digits as in
    // "&#;", and a code point that is not allowed.
    if (j >= x.size() || ziffern == 0 || !xmlZeichen(c)) return true;
    i = j + 1;
  }
  return false;
}

// The element's name without its namespace prefix.
std::string_view lokal(const pugi::xml_node& n) {
  std::string_view name = n.name();
  const size_t p = name.rfind(':');
  return p == std::string_view::npos ? name : name.substr(p + 1);
}

// The type test keeps text, comment and document nodes out; a null node fails it as well, so
// callers may pass the result of a failed lookup.
bool heisst(const pugi::xml_node& n, std::string_view name) {
  return n.type() == pugi::node_element && lokal(n) == name;
}

// The first direct child of that name, or a null node. A null parent has no children and gives a
// null node too, which lets lookups be chained without checks in between.
pugi::xml_node kind(const pugi::xml_node& n, std::string_view name) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (heisst(c, name)) return c;
  return {};
}

// The direct children of that name in document order, empty for a null node. Deeper descendants
// are not searched.
std::vector<pugi::xml_node> kinder(const pugi::xml_node& n, std::string_view name) {
  std::vector<pugi::xml_node> v;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (heisst(c, name)) v.push_back(c);
  return v;
}

// An attribute by its local name; null when absent.
const char* attr(const pugi::xml_node& n, std::string_view name) {
  if (!n) return nullptr;
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    std::string_view an = a.name();
    const size_t p = an.rfind(':');
    if (p != std::string_view::npos) {
      // A namespace declaration such as xmlns:name="..." would otherwise be taken for an attribute
      // called "name".
      if (an.substr(0, p) == "xmlns") continue;
      an = an.substr(p + 1);
    }
    if (an == name) return a.value();
  }
  return nullptr;
}

// Absent and empty attributes give the same result here; code that has to tell them apart calls
// attr.
std::string attrText(const pugi::xml_node& n, std::string_view name) {
  const char* v = attr(n, name);
  return v ? v : "";
}

// The element's own character data (not that of its children).
std::string zeichen(const pugi::xml_node& n) {
  // The text can be split into several nodes by CDATA sections or child elements, so the pieces
  // are joined.
  std::string s;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
  return s;
}

// An integer attribute as a decoder of whole numbers reads it: absent leaves 0, blank is 0,
// anything but an optionally signed decimal number is an error.
bool ganz(const pugi::xml_node& n, std::string_view name, int64_t* out) {
  const char* v = attr(n, name);
  if (!v) return true;
  std::string_view s = base::trimSpace(v);
  if (s.empty()) {
    *out = 0;
    return true;
  }
  // std::from_chars accepts a minus sign but no plus sign, so the plus is taken off first.
  if (s.front() == '+') s.remove_prefix(1);
  int64_t x = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  // The end pointer must reach the end of the text, so "12a" and "1.5" are refused, as is a number
  // outside 64 bits. The target is untouched then.
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  *out = x;
  return true;
}

// Reads a number with a decimal point, whatever the locale. Blank text gives no value, so a caller
// that wants blank to mean 0 tests for it first, as dezimal does. The words "inf" and "nan" are
// accepted by std::from_chars, which is why itrainCm and zehntel test for finite values.
std::optional<double> zahl(std::string_view s) {
  s = base::trimSpace(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double x = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return x;
}

// The counterpart of ganz for fractions, with the same rules: absent leaves the target as it is,
// blank gives 0, and unreadable text returns false.
bool dezimal(const pugi::xml_node& n, std::string_view name, double* out) {
  const char* v = attr(n, name);
  if (!v) return true;
  if (base::trimSpace(v).empty()) {
    *out = 0;
    return true;
  }
  std::optional<double> x = zahl(v);
  if (!x) return false;
  *out = *x;
  return true;
}

// Absent leaves the target alone, but unlike with the numbers a present, blank value is an error.
// Only the listed spellings count, so "tRuE" is refused.
bool wahrheit(const pugi::xml_node& n, std::string_view name, bool* out) {
  const char* v = attr(n, name);
  if (!v) return true;
  const std::string_view s = base::trimSpace(v);
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    *out = true;
  } else if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

// Converts km/h to whole tenths, halves rounded away from zero: 80.25 becomes 802.5 and then 803.
// Infinite or undefined input gives 0.
int64_t zehntel(double kmh) {
  if (!std::isfinite(kmh)) return 0;
  const double x = std::round(kmh * 10);
  // Just below the largest 64-bit integer, about 9.22e18. Casting a double beyond that range is
  // undefined, so the value is clamped first.
  constexpr double grenze = 9.2e18;
  return static_cast<int64_t>(std::clamp(x, -grenze, grenze));
}

// What the file's central function list knows about one function name: its symbol and whether the
// key is momentary.
struct katalogEintrag {
  std::string Typ;
  bool Taster = false;
};
using itrainKatalog = std::map<std::string, katalogEintrag>;

// Indexes the catalogue by trimmed name, with case kept. Functions of a vehicle without an id of
// their own are looked up here by itrainFunktion.
itrainKatalog katalogLesen(const pugi::xml_node& n) {
  itrainKatalog k;
  for (const pugi::xml_node& f : kinder(n, "function")) {
    const std::string name = trim(attrText(f, "name"));
    // Nameless entries could not be looked up, and of entries with the same name the first one
    // counts.
    if (name.empty() || k.contains(name)) continue;
    katalogEintrag e;
    e.Typ = trim(zeichen(kind(f, "type")));
    for (const pugi::xml_node& o : kinder(kind(f, "options"), "option"))
      if (base::equalFold(base::trimSpace(zeichen(o)), "momentary")) e.Taster = true;
    k.emplace(name, std::move(e));
  }
  return k;
}

// One function key of a vehicle entry; false when a number does not read.
bool itrainFunktion(const pugi::xml_node& f, const itrainKatalog& k, project::LocoFunction* out) {
  int64_t nr = 0;
  if (!ganz(f, "nr", &nr)) return false;
  const std::string name = attrText(f, "name");
  const std::string id = attrText(f, "id");
  std::string symbol = id;
  std::string taster = attrText(f, "momentary");
  // The vehicle's own id has priority. Only when it is blank does the catalogue supply the symbol,
  // and then its momentary option also overrides the vehicle's attribute; a catalogue entry
  // without that option leaves the attribute in force.
  if (base::trimSpace(id).empty()) {
    auto it = k.find(trim(name));
    if (it != k.end()) {
      symbol = it->second.Typ;
      if (it->second.Taster) taster = "true";
    }
  }
  itrainSymbol s;
  // When the symbol is unknown, s keeps its empty fields, so its use below depends on this result.
  const bool bekannt = itrainSymbolFuer(symbol, &s);
  out->F = nr;
  // The name is chosen in falling order: description, then the function's name, then the German
  // name of a known symbol. It stays empty when none of them gives text.
  out->Name = trim(attrText(f, "description"));
  if (out->Name.empty()) out->Name = trim(name);
  if (out->Name.empty() && bekannt) out->Name = std::string(s.Name);
  out->Mode = base::equalFold(base::trimSpace(taster), "true") ? "momentary" : "toggle";
  // No symbol at all leaves the icon empty, while a symbol the table does not know gets the
  // general icon, so the two cases stay distinguishable.
  if (base::trimSpace(symbol).empty()) {
    out->Icon.clear();
  } else {
    out->Icon = bekannt ? std::string(s.Icon) : "funktion";
  }
  return true;
}

// Returns the front and rear overhang in centimetres. Two layouts are read: offset elements inside
// feedback, whose unit stands on feedback, and a single feedback-offset element carrying its own
// unit. The first takes precedence when both are present, and without either the result is 0 and
// 0.
std::pair<double, double> ueberhang(const pugi::xml_node& e) {
  const pugi::xml_node fb = kind(e, "feedback");
  const pugi::xml_node fo = kind(e, "feedback-offset");
  const std::vector<pugi::xml_node> offs = kinder(fb, "offset");
  if (!offs.empty() || !fo) {
    if (offs.empty()) return {0, 0};
    // The first offset is the fallback; one of type "occupancy" replaces it wherever it stands in
    // the list.
    pugi::xml_node o = offs.front();
    for (const pugi::xml_node& x : offs)
      if (base::equalFold(base::trimSpace(attrText(x, "type")), "occupancy")) {
        o = x;
        break;
      }
    const std::string unit = attrText(fb, "unit");
    return {itrainCm(attrText(o, "front"), unit), itrainCm(attrText(o, "rear"), unit)};
  }
  const std::string unit = attrText(fo, "unit");
  return {itrainCm(attrText(fo, "front"), unit), itrainCm(attrText(fo, "rear"), unit)};
}

// What locomotive and wagon entries share. False when a value does not decode.
struct fahrzeugTeile {
  // Filled by teileLesen and then moved into a Loco or Wagon. The raw type is kept because the two
  // kinds map it differently; lengths are already in centimetres and the protocol is already
  // mapped.
  std::string name, type, protocol;
  int64_t address = 0, steps = 0;
  double lengthCm = 0, front = 0, rear = 0;
  json::List<project::LocoFunction> functions;
  json::List<project::LocoCV> cvs;
};

// The name falls back from the attribute to the description element and then to ersatzName, so it
// ends up empty only if ersatzName is. Missing child elements are null nodes and leave the
// defaults, for example address 0; only values that are present but unreadable return false.
bool teileLesen(const pugi::xml_node& e, const itrainKatalog& k, std::string_view ersatzName,
                fahrzeugTeile* t) {
  t->name = trim(attrText(e, "name"));
  if (t->name.empty()) t->name = trim(zeichen(kind(e, "description")));
  if (t->name.empty()) t->name = std::string(ersatzName);
  t->type = attrText(e, "type");
  if (!ganz(kind(e, "interface"), "address", &t->address)) return false;
  const pugi::xml_node dec = kind(e, "decoder");
  t->protocol = mapITrainProtocol(attrText(dec, "protocol"));
  if (!ganz(dec, "steps", &t->steps)) return false;
  const pugi::xml_node len = kind(e, "length");
  t->lengthCm = itrainCm(zeichen(len), attrText(len, "unit"));
  std::tie(t->front, t->rear) = ueberhang(e);
  for (const pugi::xml_node& f : kinder(kind(e, "functions"), "function")) {
    project::LocoFunction fn;
    // One unreadable function number rejects the vehicle, and with it the import, instead of
    // dropping the key silently.
    if (!itrainFunktion(f, k, &fn)) return false;
    t->functions.push_back(std::move(fn));
  }
  for (const pugi::xml_node& p : kinder(kind(e, "configuration"), "parameter")) {
    project::LocoCV cv;
    if (!ganz(p, "nr", &cv.CV) || !ganz(p, "value", &cv.Value)) return false;
    t->cvs.push_back(cv);
  }
  return true;
}

// Fills a locomotive record. The record may be partly written when this returns false, so the
// caller has to discard it, as xmlLesen does.
bool lokLesen(const pugi::xml_node& e, const itrainKatalog& k, project::Loco* l) {
  fahrzeugTeile t;
  if (!teileLesen(e, k, "Lok", &t)) return false;
  // The delays are read only to check that they decode; their values are not stored.
  int64_t delay = 0;
  if (!ganz(kind(e, "acceleration"), "delay", &delay) ||
      !ganz(kind(e, "deceleration"), "delay", &delay))
    return false;
  l->Name = t.name;
  l->Type = mapITrainType(t.type);
  l->Address = t.address;
  l->Protocol = t.protocol;
  // Without a positive step count the project's default for the protocol is used.
  l->SpeedSteps = t.steps >= 1 ? t.steps : project::FahrstufenVorgabe(t.protocol);
  l->LengthCm = t.lengthCm;
  l->FrontOffset = t.front;
  l->RearOffset = t.rear;
  l->Functions = std::move(t.functions);
  // A locomotive always gets at least one key: F0 as a toggling light, without an icon.
  if (l->Functions.empty()) l->Functions.push_back({0, "Licht", "toggle", ""});
  l->CVs = std::move(t.cvs);
  // The speed curve: km/h of the file become tenths of km/h, at most 512 steps.
  const pugi::xml_node sc = kind(e, "speed-control");
  bool proRichtung = false;
  if (!wahrheit(sc, "direction-specific", &proRichtung)) return false;
  struct stufe {
    int64_t step = 0;
    double vor = 0, rueck = 0;
  };
  std::vector<stufe> stufen;
  int64_t n = 0;
  for (const pugi::xml_node& s : kinder(sc, "speed")) {
    stufe st;
    if (!ganz(s, "step", &st.step) || !dezimal(s, "forward", &st.vor) ||
        !dezimal(s, "backward", &st.rueck))
      return false;
    // The curve is as long as the highest usable step. Steps outside 1 to 512 do not lengthen it,
    // which also bounds the two vectors allocated below.
    if (st.step >= 1 && st.step <= 512) n = std::max(n, st.step);
    stufen.push_back(st);
  }
  if (n > 0) {
    std::vector<int64_t> vor(static_cast<size_t>(n), 0), rueck(static_cast<size_t>(n), 0);
    for (const stufe& st : stufen) {
      // Steps may come in any order and with gaps. Gaps stay 0 and a repeated step overwrites the
      // earlier one: step 1 at 10 km/h and step 3 at 30.5 km/h give 100, 0, 305.
      if (st.step < 1 || st.step > n) continue;
      vor[static_cast<size_t>(st.step - 1)] = zehntel(st.vor);
      rueck[static_cast<size_t>(st.step - 1)] = zehntel(st.rueck);
    }
    l->SpeedCurve.PerDirection = proRichtung;
    l->SpeedCurve.Forward = json::List<int64_t>(std::move(vor));
    // The backward values are kept only when the file declares the curve direction-specific.
    if (proRichtung) l->SpeedCurve.Reverse = json::List<int64_t>(std::move(rueck));
    l->SpeedCurve.Quelle = "import";
  }
  json::Value::Object o;
  o["importedFrom"] = "itrain";
  o["itrainZeitenBereinigt"] = true;
  l->Options = json::Value(std::move(o));
  return true;
}

// Like lokLesen, but a wagon may have no decoder: there is no substitute light key, and no speed
// curve is read.
bool wagenLesen(const pugi::xml_node& e, const itrainKatalog& k, project::Wagon* w) {
  fahrzeugTeile t;
  if (!teileLesen(e, k, "Wagen", &t)) return false;
  w->Name = t.name;
  w->Type = mapITrainWagonType(t.type);
  // An address below 1 counts as none and is stored as 0. The speed steps then become 0 as well,
  // even if the file states some.
  w->Address = t.address >= 1 ? t.address : 0;
  w->Protocol = t.protocol;
  w->SpeedSteps =
      w->Address > 0 ? (t.steps >= 1 ? t.steps : project::FahrstufenVorgabe(t.protocol)) : 0;
  w->LengthCm = t.lengthCm;
  w->FrontOffset = t.front;
  w->RearOffset = t.rear;
  w->Functions = std::move(t.functions);
  w->CVs = std::move(t.cvs);
  json::Value::Object o;
  o["importedFrom"] = "itrain";
  w->Options = json::Value(std::move(o));
  return true;
}

// The names of the entities a document type declaration declares.
std::vector<std::string> entitaeten(std::string_view dtd) {
  // Searches for the declarations textually, since the parser does not interpret them. The names
  // are copied, so the list does not depend on the text.
  std::vector<std::string> namen;
  size_t p = 0;
  while ((p = dtd.find("<!ENTITY", p)) != std::string_view::npos) {
    // Eight is the length of "<!ENTITY"; the name starts after the white space that follows.
    p += 8;
    while (p < dtd.size() && std::isspace(static_cast<unsigned char>(dtd[p]))) ++p;
    if (p < dtd.size() && dtd[p] == '%') {  // a parameter entity never appears in the content
      continue;
    }
    const size_t a = p;
    while (p < dtd.size() && !std::isspace(static_cast<unsigned char>(dtd[p]))) ++p;
    if (p > a) namen.emplace_back(dtd.substr(a, p - a));
  }
  return namen;
}

// True when the text holds a reference "&name;" to one of the names. One pass over the text,
// however many names a declaration brings; a name with a character that ends a reference's run
// (as only a broken declaration has) is searched for on its own.
bool verweistAuf(std::string_view x, const std::vector<std::string>& namen) {
  constexpr std::string_view kEnde = " \t\r\n<&;\"'";
  // Holds views into namen, so that list must outlive the scan.
  std::set<std::string_view> gesucht;
  for (const std::string& n : namen) {
    if (n.find_first_of(kEnde) == std::string::npos)
      gesucht.insert(n);
    else if (x.find("&" + n + ";") != std::string_view::npos)
      return true;
  }
  if (gesucht.empty()) return false;
  // For "x &a; y" the run after the ampersand ends at the semicolon and gives "a", which is looked
  // up. A run that ends at another character is no reference, and the search resumes one past this
  // ampersand so that a following one is not skipped.
  for (size_t p = x.find('&'); p != std::string_view::npos; p = x.find('&', p + 1)) {
    const size_t e = x.find_first_of(kEnde, p + 1);
    if (e != std::string_view::npos && x[e] == ';' && gesucht.contains(x.substr(p + 1, e - p - 1)))
      return true;
  }
  return false;
}

}  // namespace

// Looks for the longest known prefix by cutting the last dotted part after each miss:
// "light.main.front.left" is not in the table, "light.main.front" is. The loop ends because each
// round removes at least a dot. When nothing is found, out stays unchanged.
bool itrainSymbolFuer(std::string_view symbol, itrainSymbol* out) {
  std::string key = base::klein(base::trimSpace(symbol));
  const auto& t = itrainSymbole();
  while (true) {
    auto it = t.find(key);
    if (it != t.end()) {
      *out = it->second;
      return true;
    }
    const size_t p = key.rfind('.');
    if (p == std::string::npos) return false;
    key.resize(p);
  }
}

// Converts a length to centimetres with two decimals, where 0 means not known. A comma is read as
// a decimal point: "12,5" gives 12.5, "125" in mm gives 12.5 and "10" in inches gives 25.4.
// Unreadable text and unknown units give 0.
double itrainCm(std::string_view wert, std::string_view einheit) {
  std::string s = trim(wert);
  std::replace(s.begin(), s.end(), ',', '.');
  std::optional<double> x = zahl(s);
  if (!x || !std::isfinite(*x)) return 0;
  const std::string u = base::klein(base::trimSpace(einheit));
  double cm = *x;
  if (u.empty() || u == "cm") {
  } else if (u == "mm") {
    cm /= 10;
  } else if (u == "in" || u == "inch" || u == "inches") {
    cm *= 2.54;
  } else {
    return 0;
  }
  // The bound applies after the conversion, so 5000 mm passes as 500 cm while 5000 cm becomes 0.
  if (cm <= 0 || cm > 1000) return 0;
  return std::round(cm * 100) / 100;
}

// A blank protocol means "dcc". Variants collapse into their family by prefix, "dcc128" to "dcc"
// and "mm2" to "motorola"; a protocol not recognised is passed on in lower case instead of being
// replaced.
std::string mapITrainProtocol(std::string_view p) {
  const std::string s = base::klein(base::trimSpace(p));
  if (s.empty()) return "dcc";
  if (s == "mfx" || s == "m3") return "mfx";
  if (s.starts_with("dcc")) return "dcc";
  if (s.starts_with("mm") || s.find("motorola") != std::string::npos) return "motorola";
  return s;
}

// Blank stays blank, so an unstated type remains distinct from one that is stated but unknown,
// which becomes "other".
std::string mapITrainType(std::string_view t) {
  const std::string s = base::klein(base::trimSpace(t));
  if (s.empty() || s == "steam" || s == "diesel" || s == "electric" || s == "other") return s;
  return "other";
}

// Expects trimmed text: one to four letters a to z, the first of them from the listed set. The
// length and emptiness test has to come first, because front() needs a character.
bool uicGattung(std::string_view t) {
  if (t.empty() || t.size() > 4) return false;
  if (std::string_view("efghiklorstuz").find(t.front()) == std::string_view::npos) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Splits the lowered type at everything that is not a letter a to z and compares whole words, so
// "coach.dining" matches but "postal" does not match "post". An empty result means that no
// category fits.
std::string mapITrainWagonType(std::string_view t) {
  const std::string_view roh = base::trimSpace(t);
  const std::string s = base::klein(roh);
  std::vector<std::string> woerter;
  std::string w;
  for (char c : s) {
    if (c >= 'a' && c <= 'z') {
      w += c;
    } else if (!w.empty()) {
      woerter.push_back(std::move(w));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      w.clear();
    }
  }
  if (!w.empty()) woerter.push_back(std::move(w));
  auto eines = [&](std::initializer_list<std::string_view> l) {
    for (const std::string& x : woerter)
      for (std::string_view y : l)
        if (x == y) return true;
    return false;
  };
  // The order decides for mixed types: "control.coach" contains words of both lists and becomes a
  // control car.
  if (eines({"control", "cab", "driving"})) return "steuerwagen";
  if (eines({"coach", "post", "lounge", "dining", "luggage", "observation", "sleeping"}))
    return "personenwagen";
  if (uicGattung(roh)) return "gueterwagen";
  return "";
}

// Anything that does not begin with the zip mark "PK" is returned as a copy and judged later by
// xmlLesen. For an archive the result is the inflated entry, independent of the input bytes.
base::Result<std::string> extractTcdXML(std::string_view daten) {
  if (!daten.starts_with("PK")) return std::string(daten);
  base::Result<project::ZipLeser> z = project::ZipLeser::oeffnen(daten);
  if (!z) return base::fail("Archiv nicht lesbar");
  if (z->anzahl() == 0) return base::fail("leeres Archiv");
  // The first entry ending in .tcd, in any case, is chosen. Without one the first entry of the
  // archive is tried, and entries whose header cannot be read are passed over in the search.
  size_t wahl = 0;
  for (size_t i = 0; i < z->anzahl(); ++i) {
    base::Result<project::ZipLeser::Eintrag> e = z->eintrag(i);
    if (e && base::klein(e->name).ends_with(".tcd")) {
      wahl = i;
      break;
    }
  }
  // An entry that says it is larger is not inflated at all; one that lies about its size stops
  // one byte past the bound.
  if (base::Result<project::ZipLeser::Eintrag> e = z->eintrag(wahl);
      e && e->groesse > kTcdHoechstens)
    return base::fail(kTcdZuGross);
  base::Result<std::string> inhalt = z->lesen(wahl, kTcdHoechstens);
  if (!inhalt) return base::fail("Archiv-Inhalt nicht lesbar");
  if (inhalt->size() > kTcdHoechstens) return base::fail(kTcdZuGross);
  return std::move(*inhalt);
}

namespace {

// Reads the XML in its own buffer (the parser writes into it), so the document costs no copy of
// the text. Everything that needs the text as it came is looked at before.
base::Result<itrainKandidaten> xmlLesen(std::string& xml) {
  // This view and the textual checks below need the untouched text, so they have to come before
  // load_buffer_inplace, which overwrites the buffer.
  const std::string_view inhalt = base::trimSpace(xml);
  if (inhalt.empty()) return base::fail("keine Fahrzeuge in der Datei gefunden");
  // A text or another file that is no XML at all is not told it has an XML error.
  if (!inhalt.starts_with('<') && !inhalt.starts_with("\xEF\xBB\xBF"))
    return base::fail(kKeinXml);
  if (verboteneZeichen(xml)) return base::fail(kXmlFehler);
  // The document type declaration is never processed; a reference to an entity it declares
  // cannot be read. Its declarations are looked for in the whole text, which holds them all.
  if (verweistAuf(xml, entitaeten(xml))) return base::fail(kXmlFehler);
  pugi::xml_document doc;
  // Declaration and document type nodes are dropped by the parser's default options. The
  // declaration node is needed for the encoding check below.
  const unsigned optionen = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype;
  // The nodes point into this buffer, so xml must stay alive and unchanged while doc is in use.
  // The records returned own their strings.
  const pugi::xml_parse_result res =
      doc.load_buffer_inplace(xml.data(), xml.size(), optionen, pugi::encoding_utf8);
  if (!res) return base::fail(kXmlFehler);
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_declaration) continue;
    const pugi::xml_attribute enc = n.attribute("encoding");
    if (enc && !base::equalFoldASCII(base::trimSpace(enc.value()), "utf-8"))
      return base::fail(kXmlFehler);
  }

  std::vector<pugi::xml_node> loks, wagen;
  pugi::xml_node katalog;
  // Document order; an entry is decoded whole, so nothing inside it is looked at again.
  pugi::xml_node n = doc.first_child();
  // A depth-first walk without recursion, so deep nesting costs no stack. Vehicles count only at
  // control-items / locomotives / locomotive or control-items / wagons / wagon, at any depth of
  // the tree; elements of the same name elsewhere are merely walked through.
  while (n) {
    bool hinein = n.type() == pugi::node_element;
    if (hinein) {
      const pugi::xml_node p = n.parent();
      const pugi::xml_node gp = p ? p.parent() : pugi::xml_node();
      const bool unterItems = gp && heisst(gp, "control-items");
      if (heisst(n, "locomotive") && heisst(p, "locomotives") && unterItems) {
        loks.push_back(n);
        hinein = false;
      } else if (heisst(n, "wagon") && heisst(p, "wagons") && unterItems) {
        wagen.push_back(n);
        hinein = false;
      } else if (heisst(n, "functions") && heisst(p, "control-items")) {
        // If several catalogues are present, the last one in document order is used.
        katalog = n;
        hinein = false;
      }
    }
    // Checked during the walk, so an oversized file is refused at the first vehicle too many and
    // before anything is decoded.
    if (loks.size() + wagen.size() > kITrainFahrzeugeHoechstens) return base::fail(kITrainZuViele);
    if (hinein && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    // After climbing past the last siblings, n is null once the document itself has been left,
    // which ends the loop.
    if (n) n = n.next_sibling();
  }
  if (loks.empty() && wagen.empty()) return base::fail("keine Fahrzeuge in der Datei gefunden");
  // Decoding waits for the end of the walk because the catalogue may stand after the vehicles that
  // refer to it.
  const itrainKatalog k = katalog ? katalogLesen(katalog) : itrainKatalog{};
  itrainKandidaten out;
  for (const pugi::xml_node& e : loks) {
    project::Loco l;
    if (!lokLesen(e, k, &l)) return base::fail("iTrain-Lok nicht lesbar");
    out.locos.push_back(std::move(l));
  }
  for (const pugi::xml_node& e : wagen) {
    project::Wagon w;
    if (!wagenLesen(e, k, &w)) return base::fail("iTrain-Wagen nicht lesbar");
    out.wagons.push_back(std::move(w));
  }
  return out;
}

}  // namespace

// The caller's bytes stay untouched: extractTcdXML delivers a string of its own, which the parser
// may then overwrite.
base::Result<itrainKandidaten> parseITrain(std::string_view daten) {
  base::Result<std::string> xml = extractTcdXML(daten);
  if (!xml) return base::fail(xml.error());
  return xmlLesen(*xml);
}

// Plain XML is parsed directly in the parameter's buffer, which saves the copy parseITrain makes.
base::Result<itrainKandidaten> parseITrainUebernehmen(std::string daten) {
  if (!daten.starts_with("PK")) return xmlLesen(daten);
  base::Result<std::string> xml = extractTcdXML(daten);
  if (!xml) return base::fail(xml.error());
  // Swapping with an empty string releases the memory, which clear() need not do. The archive and
  // the parsed document are thus not held at the same time.
  std::string().swap(daten);  // the archive is read; only its entry is needed now
  return xmlLesen(*xml);
}

}  // namespace talvor::server
