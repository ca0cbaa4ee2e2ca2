/*
 * Turns the station's contact reports and configuration answers into module numbers, a read plan,
 * a module list and events, without sending anything itself. Configuration packets are collected
 * until complete, then decoded into channel descriptions or the length of the S88 socket.
 * planeMelder sorts the bound module numbers by what the inventory found, and ohne and mitErstbild
 * return changed copies once refusals and first states are known. inventarListe then renders the
 * plan. The zaehlung inside the plan translates both ways between module channels and contacts, so
 * the plan and the reading of frames must use the same one.
 */
#include "sirdal/drivers/cs3/melder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "base/format.h"

namespace talvor::sirdal::drivers::cs3 {

namespace {

// 31 modules of 16 contacts: the highest contact on the station's socket or within one Link S88
// bus.
constexpr int kKontaktMax = 496;
constexpr int kModulVoll = 0xFFFF;

// Sorting has to come first, because std::unique removes only neighbouring duplicates: {3, 1, 3}
// becomes {1, 3}.
std::vector<int> geordnet(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::string_view getrimmt(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole trimmed text has to be a number: " 12.5 " gives 12.5, while "12V" gives nothing,
// because parsing stops before the end. std::from_chars ignores the locale, so the decimal
// separator is the point.
std::optional<double> zahl(std::string_view s) {
  s = getrimmt(s);
  if (s.empty()) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return d;
}

json::Map<std::string, json::Value> optionen(const std::string& model) {
  json::Map<std::string, json::Value> o = json::Map<std::string, json::Value>::makeEmpty();
  o["type"] = json::Value(0);
  o["generic"] = json::Value(true);
  o["model"] = json::Value(model);
  o["hasCurrent"] = json::Value(false);
  o["hasRailCom"] = json::Value(false);
  return o;
}

// Channels = 0 is what marks an entry as a placeholder; gleichGelesen skips such entries by that
// value, so a placeholder must not get channels.
driver::BusModule platzhalter(int nr, int bus, std::string name, const std::string& model) {
  return driver::BusModule{.ID = std::to_string(nr),
                           .Address = nr,
                           .Bus = bus,
                           .Name = std::move(name),
                           .Kind = "feedback",
                           .Channels = 0,
                           .Options = optionen(model)};
}

// The number alone does not settle the label: 1 to 31 belong to the socket only while it is read,
// and the old number (5001 for identifier 5) only when the plan has set alt. Everything else is
// labelled as a Link S88. Module 3 on the socket shows contacts 33–48, module 1101 shows
// 1001–1016.
driver::BusModule melderEintrag(const melderPlan& p, int m) {
  driver::BusModule e{.ID = std::to_string(m), .Address = m, .Kind = "feedback", .Channels = 16};
  std::string model;
  const bool gelesen = p.b.stand == 1;
  if (gelesen && m >= 1 && m <= 31) {
    e.Name = base::sprintf("Modul %d · Kontakte %d–%d", m, (m - 1) * 16 + 1, m * 16);
    e.Bus = 4;
    model = "CS3 plus";
  } else if (p.z.alt && gelesen && p.z.kenner != 0 && m == p.z.kenner * 1000 + 1) {
    e.Name = base::sprintf("Modul 1 · alte Nummer %d", m);
    e.Bus = 4;
    model = "CS3 plus";
  } else {
    // The contact range comes from melderKontakt, so the label agrees with what is queried. A
    // number it refuses gives zeros here instead of dereferencing an empty optional.
    const std::optional<melderStelle> erst = melderKontakt(m, 1);
    const std::optional<melderStelle> letzt = melderKontakt(m, 16);
    const int g = erst ? erst->kenner : 0;
    const int von = erst ? erst->kontakt : 0, bis = letzt ? letzt->kontakt : 0;
    const int bus = (m % 1000) / 100;
    e.Name = bus > 0 ? base::sprintf("Link S88 Gerät %d · Bus %d Modul %d (Kontakte %d–%d)", g, bus,
                                     m % 100, von, bis)
                     : base::sprintf("Link S88 Gerät %d · direkt (Kontakte %d–%d)", g, von, bis);
    e.Bus = bus;
    model = "Link S88";
  }
  e.Options = optionen(model);
  return e;
}

constexpr std::string_view kLinkBeispiel = "Gerät·1000 + Bus·100 + Modul, z. B. 1101.5";

// The order of the tests matters: a read socket with modules names its real upper limit, a read
// socket of length 0 asks for the length to be entered, an unreliable one gives the general range,
// and the rest mention the Link S88 alone. fremdKurz makes the same distinctions in short form.
std::string fremdHinweis(const buchse& b, const std::string& l) {
  const std::string kopf = "an der CS3 gibt es kein Melder-Modul " + l + " — ";
  const std::string link = base::sprintf("am Link S88 %s für Gerät 1, Kontakt 1005", kLinkBeispiel);
  if (b.stand == 1 && b.Laenge > 0)
    return kopf +
           base::sprintf(
               "an der S88-Buchse der Zentrale heißen die Melder 1.1 bis %d.16 "
               "(„Länge S88Bus“ steht in der CS3 auf %d), ",
               b.Laenge, b.Laenge) +
           link;
  if (b.stand == 1)
    return kopf +
           "an der S88-Buchse der Zentrale steht „Länge S88Bus“ in der CS3 auf 0 (dort die Zahl "
           "der Module eintragen, dann heißen die Melder 1.1, 1.2 …), " +
           link;
  if (b.stand == 2)
    return kopf +
           "an der S88-Buchse der Zentrale heißen die Melder Modul.Eingang (1.1 bis 31.16), " +
           link;
  return kopf + "an dieser CS3 meldet sich keine S88-Buchse; am Link S88 heißen die Melder " +
         std::string(kLinkBeispiel) + " für Gerät 1, Kontakt 1005";
}

std::string fremdKurz(const buchse& b) {
  const std::string link = "Link S88: " + std::string(kLinkBeispiel);
  if (b.stand == 1 && b.Laenge > 0)
    return base::sprintf("Buchse: Melder 1.1 bis %d.16 („Länge S88Bus“ steht auf %d) · ", b.Laenge,
                         b.Laenge) +
           link;
  if (b.stand == 1) return "Buchse: „Länge S88Bus“ steht in der CS3 auf 0 · " + link;
  if (b.stand == 2) return "Buchse: Modul.Eingang, 1.1 bis 31.16 · " + link;
  return link + " · keine S88-Buchse";
}

// Keeps texts short: {1, 2, 3, 4} ends after the third entry with ", …". The parameter is a plain
// function pointer, so a lambda passed here cannot capture anything.
std::string ersteDrei(const std::vector<int>& liste, std::string (*form)(int)) {
  std::string out;
  for (size_t i = 0; i < liste.size() && i < 3; ++i) out += (i ? ", " : "") + form(liste[i]);
  if (liste.size() > 3) out += ", …";
  return out;
}

}  // namespace

// --- measurement channels and configuration answers ---

double KanalBeschreibung::Wert(int roh) const {
  // Tauglich guarantees Null < RohEnde, so the division below cannot be by zero. With Start 0,
  // Ende 10, Null 100 and RohEnde 200, a raw 150 gives 0 + 10 · 50 / 100 = 5. Raw values outside
  // the range are extrapolated, not clamped.
  if (!Tauglich) return 0;
  return Start + (Ende - Start) * static_cast<double>(roh - Null) / (RohEnde - Null);
}

// Expects a 16-byte head followed by texts separated by zero bytes, in the order name, start, end,
// unit. On failure the returned description holds what was decoded so far, so callers have to look
// at the flag first.
std::pair<KanalBeschreibung, bool> ParseKanalBeschreibung(ByteView d) {
  KanalBeschreibung k;
  if (d.size() <= 16) return {k, false};
  k.Kanal = d[0];
  k.Null = be16(d, 6);
  k.RohEnde = be16(d, 14);
  std::vector<std::string_view> teile;
  const std::string_view rest = alsText(d.subspan(16));
  size_t at = 0;
  // The comparison includes the end on purpose: a text that ends in a zero byte still yields a
  // last empty piece, so an empty unit counts as the fourth text. Further zero bytes only add
  // empty pieces that nobody reads.
  while (at <= rest.size()) {
    const size_t null = rest.find('\0', at);
    const size_t bis = null == std::string_view::npos ? rest.size() : null;
    teile.push_back(rest.substr(at, bis - at));
    if (null == std::string_view::npos) break;
    at = null + 1;
  }
  if (teile.size() < 4) return {k, false};
  k.Name = std::string(teile[0]);
  k.Einheit = std::string(teile[3]);
  const std::optional<double> start = zahl(teile[1]), ende = zahl(teile[2]);
  if (start) k.Start = *start;
  if (ende) k.Ende = *ende;
  // Both limits must parse and both ranges must rise; Wert relies on this.
  k.Tauglich = start && ende && k.Null < k.RohEnde && k.Start < k.Ende;
  return {k, k.Tauglich};
}

void konfigSammler::reset() {
  pakete_.clear();
  ende_ = false;
  index_ = 0;
  anzahl_ = 0;
}

// Gives an answer at the frame that completes it, whether that is the end frame or a late data
// packet. Unrelated frames return early and leave the collected state untouched.
std::optional<KonfigAntwort> konfigSammler::nimm(const Frame& f, uint32_t uid) {
  if (f.Cmd != kCmdKonfig || !f.Response) return std::nullopt;
  if (f.Data.size() == 8) {
    // Data packets are not compared with uid, since only the end frame is checked for it. A
    // repeated packet number replaces the earlier packet instead of counting twice.
    pakete_[f.Hash] = f.Data;
  } else if (f.Data.size() == 6 && be32(f.Data, 0) == uid) {
    ende_ = true;
    index_ = f.Data[4];
    anzahl_ = f.Data[5];
  } else {
    return std::nullopt;
  }
  // Too few packets means waiting on. Too many can no longer become the announced count, so that
  // collection is thrown away below.
  if (!ende_ || pakete_.size() < anzahl_) return std::nullopt;
  KonfigAntwort a{.index = index_};
  const bool genau = pakete_.size() == anzahl_;
  // The map is ordered by packet number, so the bytes are joined correctly even when packets
  // arrived out of order.
  for (const auto& [nr, p] : pakete_) a.daten.insert(a.daten.end(), p.begin(), p.end());
  // Must follow the count check and the joining, because it empties pakete_; it runs for a
  // discarded answer too, so the next one starts fresh.
  reset();
  if (!genau) return std::nullopt;
  return a;
}

std::optional<KanalBeschreibung> beschreibungsSammler::nimm(const Frame& f, uint32_t uid) {
  std::optional<KonfigAntwort> a = s_.nimm(f, uid);
  if (!a) return std::nullopt;
  auto [k, ok] = ParseKanalBeschreibung(a->daten);
  // The channel number inside the description has to match the index in the end frame; otherwise
  // packets of another answer could pass as this channel.
  if (!ok || k.Kanal != a->index) return std::nullopt;
  return k;
}

std::optional<int> laengeS88(ByteView d, int kanal) {
  // Byte 0 has to repeat the channel and byte 1 has to be 2, the numeric form that konfigKanal
  // also reads from bytes 6 and 7.
  if (d.size() < 8 || d[0] != kanal || d[1] != 2) return std::nullopt;
  // Bytes 2–3 and 4–5 hold the limits, which must be exactly 0 and 31, and bytes 6–7 the value.
  // Together with the name this separates the length channel from other numeric channels.
  if (be16(d, 2) != 0 || be16(d, 4) != 31 || be16(d, 6) >= 32) return std::nullopt;
  std::string name;
  for (size_t i = 8; i < d.size() && d[i] != 0; ++i) name += static_cast<char>(std::toupper(d[i]));
  if (name.find("S88") == std::string::npos) return std::nullopt;
  return be16(d, 6);
}

// --- inventory ---

std::vector<int> linkS88::module() const {
  // Identifier 1 with Auswertung 0 and lengths {2, 0, 0} gives 1001, 1101, 1102. A module with an
  // error or with identifier 0 contributes nothing, as its numbers could not be mapped to
  // contacts.
  std::vector<int> out;
  if (!Fehler.empty() || Kenner == 0) return out;
  const int g = Kenner * 1000;
  if (Auswertung == 0) out.push_back(g + 1);
  // The cap of 31 keeps a larger configured length from producing numbers that melderKontakt
  // refuses.
  for (int bus = 1; bus <= 3; ++bus)
    for (int m = 1; m <= std::min(Laengen[bus - 1], 31); ++m) out.push_back(g + bus * 100 + m);
  return out;
}

std::vector<int> inventur::module() const {
  std::vector<int> out;
  if (b.stand == 1)
    for (int m = 1; m <= std::min(b.Laenge, 31); ++m) out.push_back(m);
  for (const linkS88& l : links)
    for (int m : l.module()) out.push_back(m);
  return out;
}

// Reports carry an identifier and a contact, so two devices with the same identifier cannot be
// told apart. A read socket is therefore lowered to stand 2 with a reason. Links with an error are
// skipped, because their identifier was not established.
buchse kennungEindeutig(buchse b, const std::vector<linkS88>& links) {
  if (b.stand != 1) return b;
  for (const linkS88& l : links) {
    if (!l.Fehler.empty() || l.Kenner != b.Kenner) continue;
    b.stand = 2;
    b.grund = base::sprintf("die Zentrale und ein Link S88 melden dieselbe Kennung %d", b.Kenner);
    return b;
  }
  return b;
}

// --- numbering ---

std::optional<melderStelle> melderKontakt(int m, int k) {
  // Covers the numbers from 1000 up; socket modules 1 to 31 are handled in zaehlung::stelle.
  // 1001.3 is contact 3 of identifier 1, and 2302.1 is contact 3000 + 1 · 16 + 1 = 3017 of
  // identifier 2.
  if (k < 1 || k > 16 || m < 1000) return std::nullopt;
  const int g = m / 1000, bus = (m % 1000) / 100, mod = m % 100;
  // The identifier has to fit 16 bits, or the casts below would wrap it onto a different device.
  if (g > 0xFFFF) return std::nullopt;
  if (bus == 0 && mod == 1) return melderStelle{static_cast<uint16_t>(g), static_cast<uint16_t>(k)};
  if (bus >= 1 && bus <= 3 && mod >= 1 && mod <= 31)
    return melderStelle{static_cast<uint16_t>(g),
                        static_cast<uint16_t>(bus * 1000 + (mod - 1) * 16 + k)};
  return std::nullopt;
}

// The inverse of melderKontakt. Contact 3017 of identifier 2 has bus 3 and d = 17, so m = 1 and
// the result is 2302.1. Contacts 17 to 999 belong to no bus and give nothing, as do 497 to 999
// within a bus block.
std::optional<melderPlatz> melderModul(int g, int c) {
  if (g == 0 || c == 0) return std::nullopt;
  if (c <= 16) return melderPlatz{g * 1000 + 1, c};
  const int bus = c / 1000, d = c % 1000;
  if (bus < 1 || bus > 3 || d < 1 || d > kKontaktMax) return std::nullopt;
  const int m = (d - 1) / 16;
  return melderPlatz{g * 1000 + bus * 100 + m + 1, d - m * 16};
}

std::optional<melderStelle> zaehlung::stelle(int m, int k) const {
  // While the socket is read, its modules count straight through under the station's identifier:
  // module 2, channel 3 is contact 19. In other states numbers below 1000 have no contact, because
  // melderKontakt refuses them.
  if (stand == 1 && m >= 1 && m <= 31) {
    if (k < 1 || k > 16) return std::nullopt;
    return melderStelle{kenner, static_cast<uint16_t>((m - 1) * 16 + k)};
  }
  return melderKontakt(m, k);
}

std::vector<melderPlatz> zaehlung::orte(int g, int c) const {
  // d is the module counted from zero and k its channel from 1: contact 19 gives d = 1 and k = 3.
  // Contact 0 passes through here and is rejected in the branches below.
  const int d = c >= 1 ? (c - 1) / 16 : 0;
  const int k = c - 16 * d;
  if (stand == 1 && g == kenner) {
    if (c == 0 || c > kKontaktMax) return {};
    // The first sixteen contacts have two names, module 1 and the old number identifier · 1000 +
    // 1. Both are returned and the caller picks those on its list. The socket's name comes first,
    // which stummFehler relies on.
    if (d == 0 && kenner != 0) return {{1, k}, {kenner * 1000 + 1, k}};
    return {{d + 1, k}};
  }
  // With stand 2 the identifier cannot decide, so the contact number has to. Contacts up to 16 of
  // a non-zero identifier are read as direct inputs of a Link S88, those above 496 as bus
  // contacts, and 101 to 164 get no place, since melderModul has none for them.
  if (stand != 2 || c == 0 || c > kKontaktMax || (c >= 101 && c <= 164) || (g != 0 && c <= 16)) {
    if (std::optional<melderPlatz> p = melderModul(g, c)) return {*p};
    return {};
  }
  // What remains could be the unreliable socket. It is placed only where the user has bound that
  // module, and otherwise dropped.
  if (gebunden.contains(d + 1)) return {{d + 1, k}};
  return {};
}

base::Error zaehlung::stummFehler(int g, int c) const {
  const std::vector<melderPlatz> o = orte(g, c);
  // A contact without a place is reported as 0.0, so that taking the front of an empty list is
  // avoided.
  const melderPlatz p = o.empty() ? melderPlatz{} : o.front();
  if (stand == 1 && p.modul >= 1 && p.modul <= 31)
    return base::Error(
        base::sprintf("CS3 plus, S88 an der Zentrale: Kontakt %d (Melder %d.%d) antwortet nicht", c,
                      p.modul, p.kanal));
  return base::Error(base::sprintf(
      "CS3 Gerät %d Kontakt %d (Melder %d.%d) antwortet nicht — gibt es diesen Kontakt am Link "
      "S88?",
      g, c, p.modul, p.kanal));
}

std::vector<int> vereinige(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> v = a;
  v.insert(v.end(), b.begin(), b.end());
  return geordnet(std::move(v));
}

std::pair<std::vector<int>, std::vector<int>> melderModuleFuer(const std::vector<int>& liste) {
  std::vector<int> gut, rest;
  // Testing channel 1 is enough: whether melderKontakt accepts a module does not depend on the
  // channel within 1 to 16.
  for (int m : liste) (melderKontakt(m, 1) ? gut : rest).push_back(m);
  return {geordnet(std::move(gut)), geordnet(std::move(rest))};
}

std::vector<int> melderModule(const std::vector<int>& liste) {
  return melderModuleFuer(liste).first;
}

std::string fremdNummern(const std::vector<int>& liste) {
  return ersteDrei(liste, [](int m) { return std::to_string(m); });
}

std::string buchseMelder(const std::vector<int>& liste) {
  return ersteDrei(liste, [](int m) { return base::sprintf("%d.1–%d.16", m, m); });
}

// --- plan and module list ---

melderPlan planeMelder(const std::vector<int64_t>& gebunden, const inventur& inv) {
  // Sorts each bound number into one of three lists: readable, foreign to this station, or on a
  // socket that was not reliably read. Modules found by the inventory are added to the readable
  // ones even when nothing is bound to them.
  melderPlan p{.z = {.stand = inv.b.stand, .kenner = inv.b.Kenner}, .b = inv.b, .inv = inv};
  std::vector<int> kandidaten;
  for (int64_t b64 : gebunden) {
    // Narrowing a 64-bit number directly could turn it into a valid module. Clamped, a value below
    // -1 becomes -1 and a huge one 1 << 30; melderKontakt refuses both, so they end up as foreign.
    const int b = static_cast<int>(std::clamp<int64_t>(b64, -1, 1 << 30));
    p.z.gebunden.insert(b);
    const int k = p.z.kenner;
    // Numbers under the station's own identifier must not fall through to the Link S88 rules. With
    // identifier 5 only 5001 is accepted, as the other name of module 1, and only if the socket
    // has a module; 5101 is foreign.
    if (p.b.stand == 1 && k != 0 && b >= 1000 && b / 1000 == k) {
      if (b == k * 1000 + 1 && p.b.Laenge > 0) {
        p.lesen.push_back(b);
        p.z.alt = true;
      } else {
        p.fremd.push_back(b);
      }
    } else if (b >= 1 && b <= 31 && p.b.stand == 1) {
      (b > p.b.Laenge ? p.fremd : p.lesen).push_back(b);
    } else if (b >= 1 && b <= 31 && p.b.stand == 2) {
      // Neither read nor called foreign: the module may well exist, so unsicher reports it
      // instead.
      p.buchseUnsicher.push_back(b);
    } else {
      // Also takes 1 to 31 when there is no socket; melderModuleFuer then refuses them and they
      // become foreign.
      kandidaten.push_back(b);
    }
  }
  auto [gut, rest] = melderModuleFuer(kandidaten);
  p.lesen = vereinige(vereinige(p.lesen, gut), inv.module());
  p.fremd = vereinige(p.fremd, rest);
  p.buchseUnsicher = geordnet(std::move(p.buchseUnsicher));
  return p;
}

melderPlan melderPlan::ohne(const std::vector<int>& abgesagt) const {
  // Moves refused modules from lesen to fremd, so they appear in the foreign hint; a number that
  // was not in lesen is ignored.
  if (abgesagt.empty()) return *this;
  melderPlan p = *this;
  const std::set<int> weg(abgesagt.begin(), abgesagt.end());
  std::vector<int> bleibt, raus;
  for (int m : lesen) (weg.contains(m) ? raus : bleibt).push_back(m);
  p.lesen = std::move(bleibt);
  p.fremd = vereinige(p.fremd, raus);
  // Once the old number itself is refused, its special label must go as well.
  if (p.z.alt && p.z.stand == 1 && weg.contains(p.z.kenner * 1000 + 1)) p.z.alt = false;
  return p;
}

melderPlan melderPlan::mitErstbild(const MelderStaende& staende) const {
  melderPlan p = *this;
  // Looks for a socket whose modules all report occupied although none of them is bound, which is
  // how an empty socket may look. Two modules at 0xFFFF set vollBelegt to 32. A single free
  // contact, a missing state word or one bound socket module leaves the plan unchanged.
  if (p.b.stand != 1) return p;
  for (int g : p.z.gebunden)
    if ((g >= 1 && g <= 31) || (p.z.kenner != 0 && g == p.z.kenner * 1000 + 1)) return p;
  int n = 0;
  for (int m : p.lesen) {
    if (m < 1 || m > 31) continue;
    auto it = staende.find(m);
    if (it == staende.end() || it->second != kModulVoll) return p;
    ++n;
  }
  p.vollBelegt = 16 * n;
  return p;
}

std::optional<base::Error> melderPlan::unsicher() const {
  // Silent when the inventory as a whole failed, and when no bound module depends on the socket.
  if (!inv.fehler.empty() || b.stand != 2 || buchseUnsicher.empty()) return std::nullopt;
  return base::Error(base::sprintf(
      "die S88-Buchse der CS3 ist nicht sicher gelesen: %s — an die Buchse gebunden sind die "
      "Melder %s; ohne sicheres Bild bleiben sie unbekannt statt frei",
      b.grund, buchseMelder(buchseUnsicher)));
}

std::vector<driver::BusModule> inventarListe(const melderPlan& p) {
  // Real modules come first, then placeholders for whatever could not be read or does not exist.
  // The placeholder numbers 0, 998, 999 and the multiples of 1000 are refused by melderKontakt, so
  // they cannot collide with a readable module.
  std::vector<driver::BusModule> out;
  for (int m : p.lesen) out.push_back(melderEintrag(p, m));
  if (!p.inv.fehler.empty())
    out.push_back(platzhalter(
        1000, 0, "Link S88 — Inventur nicht möglich (die CS3 hört trotzdem mit)",
        "Inventur nicht möglich: " + p.inv.fehler + " — hier stehen nur die gebundenen Melder"));
  for (size_t j = 0; j < p.inv.links.size(); ++j) {
    const linkS88& l = p.inv.links[j];
    if (l.Fehler.empty()) continue;
    // The number follows the position among all links, not the identifier, which may be unknown:
    // an unreadable second link is 2000 even when the first one is fine.
    out.push_back(platzhalter(static_cast<int>(j + 1) * 1000, 0,
                              base::sprintf("Link S88 %08X (SW %s)", l.UID, l.SW),
                              "Link S88 — Konfiguration nicht lesbar: " + l.Fehler));
  }
  // After a failed inventory the socket gets its own entry only if bound modules are affected;
  // otherwise the inventory placeholder already says enough.
  if (p.b.stand == 2 && (p.inv.fehler.empty() || !p.buchseUnsicher.empty()))
    out.push_back(platzhalter(
        999, 4, "Buchse nicht lesbar",
        p.b.grund + " — die Melder der Buchse werden nicht gefragt und hier nicht gezeigt"));
  if (p.vollBelegt > 0) {
    driver::BusModule h =
        platzhalter(998, 4, base::sprintf("Alle %d Kontakte belegt", p.vollBelegt),
                    "leer? „Länge S88Bus“ auf 0");
    h.Options["hinweis"] = json::Value(base::sprintf(
        "alle %d Kontakte der S88-Buchse melden belegt — steckt dort kein Modul, in der CS3 "
        "„Länge S88Bus“ auf 0 stellen",
        p.vollBelegt));
    out.push_back(std::move(h));
  }
  if (!p.fremd.empty()) {
    const std::string l = fremdNummern(p.fremd);
    driver::BusModule h =
        platzhalter(0, 0, "Melder-Modul " + l + " gibt es an der CS3 nicht", fremdKurz(p.b));
    h.Options["hinweis"] = json::Value(fremdHinweis(p.b, l));
    out.push_back(std::move(h));
  }
  return out;
}

std::vector<driver::FeedbackEvent> melderEreignisse(const std::string& quelle,
                                                    const MelderStaende* alt,
                                                    const MelderStaende& neu,
                                                    const std::vector<int>& module, base::Time um) {
  // Events follow the order of module, and states of modules outside it are ignored. Going from
  // 0x0001 to 0x0003 gives one event, channel 2 occupied.
  std::vector<driver::FeedbackEvent> out;
  const auto wort = [](const MelderStaende& s, int m) -> uint16_t {
    auto it = s.find(m);
    // A module without a word counts as entirely free, so one that was occupied in alt and is
    // absent from neu yields events to free.
    return it == s.end() ? 0 : it->second;
  };
  for (int m : module) {
    const uint16_t n = wort(neu, m);
    const uint16_t a = alt ? wort(*alt, m) : 0;
    for (int k = 1; k <= 16; ++k) {
      // Channel 1 is bit 0 and channel 16 bit 15, the same layout that staendeFalten writes.
      const uint16_t bit = static_cast<uint16_t>(1u << (k - 1));
      if (alt && (a & bit) == (n & bit)) continue;
      out.push_back(driver::FeedbackEvent{.SourceID = quelle,
                                          .ModuleID = std::to_string(m),
                                          .Channel = k,
                                          .Occupied = (n & bit) != 0,
                                          .At = um});
    }
  }
  return out;
}

bool gleichGelesen(const std::vector<driver::BusModule>& a,
                   const std::vector<driver::BusModule>& b) {
  const auto nummern = [](const std::vector<driver::BusModule>& l) {
    std::vector<int> v;
    for (const driver::BusModule& m : l)
      if (m.Channels > 0) v.push_back(static_cast<int>(m.Address));
    return geordnet(std::move(v));
  };
  return nummern(a) == nummern(b);
}

}  // namespace talvor::sirdal::drivers::cs3
