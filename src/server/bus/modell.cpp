/*
 * Turns the booster data of a bus state into channel lists, compares an earlier list with a later
 * one, and builds notes, predictions and queries from them. boosterChannelsOf makes the list from
 * a state, and the comparisons then match its entries by module address. The free functions keep
 * nothing between calls; BoosterModell holds the readings, the feeds and an index derived from the
 * feeds. Its queries are given the time and pass over readings that are too old. The index is
 * built in feedsSetzen alone, so blockPowerKnownOff finds no feed before that has run.
 */
#include "server/bus/modell.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "base/strings.h"
#include "sirdal/dravobus/client.h"
#include "sirdal/melderadresse/melderadresse.h"

namespace talvor::server::bus {

namespace db = sirdal::dravobus;

namespace {

// Strips blanks, tabs and line ends from both sides. The result is a view into the caller's text
// and may be empty, which is why both loops test empty() before front() or back().
std::string_view ohneRand(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// 'a' or 'b' for exactly that letter in either case between blanks ("A1" names no output), else 0.
char kanalBuchstabe(std::string_view kanal) {
  kanal = ohneRand(kanal);
  if (kanal.size() != 1) return 0;
  const char c = kanal[0];
  if (c == 'a' || c == 'A') return 'a';
  if (c == 'b' || c == 'B') return 'b';
  return 0;
}

// The whole text must be a number: "12a" parses to 12 but leaves a rest and gives nothing. Empty
// and overflowing text fail through ec; from_chars takes a leading minus but neither a plus nor
// blanks.
std::optional<int64_t> dezimal(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The first entry wins when an address occurs twice. The pointer leads into the list and holds
// only while that list lives unchanged.
const BoosterKanal* nachAdresse(const std::vector<BoosterKanal>& l, int64_t addr) {
  for (const BoosterKanal& k : l)
    if (k.Addr == addr) return &k;
  return nullptr;
}

}  // namespace

// A type not named here feeds the main track with B too. That includes type 0, which
// hauptgleisWarEin uses for a module it cannot find.
bool speistHauptgleis(int64_t typ, bool kanalB) {
  if (!kanalB) return true;
  return typ != db::kTypBoosterMaxi && typ != db::kTypBoosterMaxiPlus && typ != 10;
}

std::vector<BoosterKanal> boosterChannelsOf(const db::State& st) {
  std::vector<BoosterKanal> out;
  for (const db::Module& m : st.Modules)
    if (m.Booster) out.push_back({m.Address, m.Booster->ChannelA, m.Booster->ChannelB});
  // The stable sort leaves modules that share an address in the state's order, so nachAdresse
  // finds the one listed first.
  std::stable_sort(out.begin(), out.end(),
                   [](const BoosterKanal& l, const BoosterKanal& r) { return l.Addr < r.Addr; });
  return out;
}

// Only 1 counts as on; an output in short circuit (2) does not.
bool irgendEin(const std::vector<BoosterKanal>& kanaele) {
  return std::any_of(kanaele.begin(), kanaele.end(),
                     [](const BoosterKanal& k) { return k.A == 1 || k.B == 1; });
}

// Stricter than irgendEin: a kTypBoosterMaxi module with A at 0 and B at 1 has an output on, yet
// does not make this true.
bool hauptgleisEin(const db::State& st) {
  for (const db::Module& m : st.Modules)
    if (m.Booster &&
        (m.Booster->ChannelA == 1 || (m.Booster->ChannelB == 1 && speistHauptgleis(m.Type, true))))
      return true;
  return false;
}

bool hauptgleisWarEin(const std::vector<BoosterKanal>& vorher, const db::State& neu) {
  for (const BoosterKanal& k : vorher) {
    // The list entries carry no module type, so it is looked up by address in the new state. It
    // matters for B alone; A at 1 decides without it.
    int64_t typ = 0;
    for (const db::Module& m : neu.Modules)
      if (m.Address == k.Addr) {
        typ = m.Type;
        break;
      }
    if (k.A == 1 || (k.B == 1 && speistHauptgleis(typ, true))) return true;
  }
  return false;
}

std::vector<std::string> boosterChannelDiff(const std::vector<BoosterKanal>& vorher,
                                            const std::vector<BoosterKanal>& neu) {
  std::vector<std::string> out;
  for (const BoosterKanal& n : neu) {
    const BoosterKanal* v = nachAdresse(vorher, n.Addr);
    // A module without an earlier entry has nothing to compare with and yields no line;
    // kurzschlussOhneVorgaenger covers its short circuits. A module that vanished from the new
    // list yields none either.
    if (v == nullptr) continue;
    if (v->A != n.A)
      out.push_back(base::sprintf("Booster %d Kanal A: %s → %s", n.Addr,
                                  db::BoosterChannelLabel(v->A), db::BoosterChannelLabel(n.A)));
    if (v->B != n.B)
      out.push_back(base::sprintf("Booster %d Kanal B: %s → %s", n.Addr,
                                  db::BoosterChannelLabel(v->B), db::BoosterChannelLabel(n.B)));
  }
  return out;
}

std::vector<BoosterKanal> neuImKurzschluss(const std::vector<BoosterKanal>& vorher,
                                           const std::vector<BoosterKanal>& neu) {
  std::vector<BoosterKanal> out;
  for (const BoosterKanal& n : neu) {
    const BoosterKanal* v = nachAdresse(vorher, n.Addr);
    // A missing earlier entry counts as not short-circuited. The 0 here means "not newly short",
    // not "off": {5, 2, 1} followed by {5, 2, 2} gives {5, 0, 2}.
    const int64_t a = n.A == 2 && (v == nullptr || v->A != 2) ? 2 : 0;
    const int64_t b = n.B == 2 && (v == nullptr || v->B != 2) ? 2 : 0;
    if (a != 0 || b != 0) out.push_back({n.Addr, a, b});
  }
  return out;
}

std::vector<std::string> kurzschlussOhneVorgaenger(const std::vector<BoosterKanal>& vorher,
                                                   const std::vector<BoosterKanal>& neuKurz) {
  std::vector<std::string> out;
  for (const BoosterKanal& k : neuKurz) {
    // Modules with an earlier entry are left out because boosterChannelDiff already has a line for
    // their change.
    if (nachAdresse(vorher, k.Addr) != nullptr) continue;
    if (k.A == 2) out.push_back(base::sprintf("Booster %d Kanal A: KURZSCHLUSS", k.Addr));
    if (k.B == 2) out.push_back(base::sprintf("Booster %d Kanal B: KURZSCHLUSS", k.Addr));
  }
  return out;
}

std::vector<std::string> boosterFeedModules(const Speisungen& feeds, const std::string& itf,
                                            int64_t addr, std::string_view kanal) {
  const char gesucht = kanalBuchstabe(kanal);
  std::vector<std::string> module;
  for (const auto& [key, f] : feeds) {
    // A feed without an interface matches the asked one whatever it is; the address and the output
    // must still agree.
    if (!f.Itf.empty() && f.Itf != itf) continue;
    if (f.Addr != addr) continue;
    // An unreadable output name matches nothing. Without the test for 0, two unreadable names
    // would compare equal.
    if (gesucht == 0 || kanalBuchstabe(f.Channel) != gesucht) continue;
    // The module is what follows the last bar of the key, so an interface name may contain bars
    // itself. The same module can appear under several interfaces, hence the duplicate check
    // below.
    const size_t strich = key.rfind('|');
    if (strich == std::string::npos) continue;
    std::string modul = key.substr(strich + 1);
    if (std::find(module.begin(), module.end(), modul) == module.end())
      module.push_back(std::move(modul));
  }
  std::stable_sort(module.begin(), module.end(), [](const std::string& l, const std::string& r) {
    const std::optional<int64_t> a = dezimal(l), b = dezimal(r);
    if (a && b) return *a < *b;
    return l < r;
  });
  // The prefix goes on after sorting, since dezimal has to read the bare number.
  for (std::string& m : module) m = "Modul " + m;
  return module;
}

std::vector<std::string> kurzschlussTexte(const std::vector<BoosterKanal>& neuKurz,
                                          const Speisungen& feeds, const std::string& itf) {
  std::vector<std::string> out;
  for (const BoosterKanal& k : neuKurz) {
    for (const char kanal : {'A', 'B'}) {
      // Only a 2 is reported, so the zeros that neuImKurzschluss writes for the other output are
      // skipped.
      if ((kanal == 'A' ? k.A : k.B) != 2) continue;
      std::string text = base::sprintf("Booster %d Kanal %c", k.Addr, kanal);
      const std::vector<std::string> module =
          boosterFeedModules(feeds, itf, k.Addr, kanal == 'A' ? "a" : "b");
      if (!module.empty()) text += " (versorgt " + base::join(module, ", ") + ")";
      out.push_back(std::move(text));
    }
  }
  return out;
}

// The order of the cases matters: a short circuit is named first, even when the power is off as
// well. Next comes power that is off while the known station flag still says on. What remains is
// an ordinary switching, with severity 1 if power is on and 2 if not.
KanalNotiz kanalNotiz(const std::string& itf, bool on, bool flagge, bool flaggeBekannt,
                      const std::vector<std::string>& aenderungen,
                      const std::vector<std::string>& kurzTexte) {
  const std::string liste = base::join(aenderungen, "; ");
  KanalNotiz n;
  n.log = base::sprintf("Booster-Kanäle %s: %s", itf, liste);
  if (!kurzTexte.empty()) {
    n.text = base::sprintf(
        "KURZSCHLUSS an %s — %s. Nur der abgeworfene Abschnitt ist stromlos, "
        "die übrigen Booster fahren weiter.",
        base::join(kurzTexte, ", "), liste);
    n.schwere = 3;
  } else if (!on && flaggeBekannt && flagge) {
    n.text = base::sprintf(
        "Fahrstrom AUS, obwohl der Sirdal NICHT abgeschaltet hat — %s. "
        "Not-Aus am Gerät oder Booster-Abwurf.",
        liste);
    n.schwere = 3;
  } else {
    n.text = "Booster geschaltet — " + liste + ".";
    n.schwere = on ? 1 : 2;
  }
  return n;
}

bool generationHoch(bool warAn, std::optional<base::Time> ansage, base::Time jetzt) {
  if (!warAn) return false;
  // An announcement 9 s old suppresses the rise, one exactly 10 s old no longer does.
  return !ansage || jetzt.sub(*ansage) >= kAnsageGilt;
}

Vorhersage nachKanalbefehl(const db::State* st, int64_t addr, int64_t a, int64_t b) {
  Vorhersage v{.irgendEin = a != 0 || b != 0};
  // Starting value for a module that the state does not list, or for no state at all: with the
  // type unknown, B is taken to feed the main track.
  bool befohlenSpeist = a == 1 || b == 1;
  bool andereSpeisen = false;
  if (st != nullptr)
    for (const db::Module& m : st->Modules) {
      if (!m.Booster) continue;
      // The command replaces this module's stored outputs, so they are not counted. With a = 0 and
      // b = 1 on a kTypBoosterMaxi module and no other output on, irgendEin is true and hauptgleis
      // false.
      if (m.Address == addr) {
        befohlenSpeist = a == 1 || (b == 1 && speistHauptgleis(m.Type, true));
        continue;
      }
      const int64_t ka = m.Booster->ChannelA, kb = m.Booster->ChannelB;
      if (ka == 1 || kb == 1) v.irgendEin = true;
      if (ka == 1 || (kb == 1 && speistHauptgleis(m.Type, true))) andereSpeisen = true;
    }
  v.hauptgleis = befohlenSpeist || andereSpeisen;
  return v;
}

db::State mitStatusEreignis(const db::State& st, std::span<const uint8_t> payload,
                            base::Time jetzt) {
  db::State neu = st;
  const size_t gruppen = payload.size() / 3;
  std::vector<uint8_t> antwort;
  antwort.reserve(1 + 3 * gruppen);
  // The event is rebuilt as a counted answer for ApplyBoosterStatus. The count is a single byte,
  // so at most 255 groups go in, and the copy below uses the capped count to keep both in step. A
  // payload of 8 bytes has 2 groups and gives 1 + 6 = 7 bytes.
  antwort.push_back(static_cast<uint8_t>(std::min<size_t>(gruppen, 255)));
  antwort.insert(antwort.end(), payload.begin(),
                 payload.begin() + static_cast<std::ptrdiff_t>(3 * antwort[0]));
  (void)db::ApplyBoosterStatus(neu.Modules, antwort);
  neu.Updated = jetzt;
  return neu;
}

std::string boosterKennung(const db::State& st) {
  std::string out = st.Error;
  for (const db::Module& m : st.Modules) {
    // -1 marks a module without booster data and keeps it apart from one whose outputs are off
    // (0).
    const int64_t a = m.Booster ? m.Booster->ChannelA : -1;
    const int64_t b = m.Booster ? m.Booster->ChannelB : -1;
    out += "|" + base::sprintf("%d/%s/%s/%v/%v/%s/%d/%d", m.Address, m.Kind, m.Name, m.Bootloader,
                               m.WaitingForAddress, m.Error, a, b);
  }
  return out;
}

// --- Queries ---

bool BoosterModell::frisch(const BoosterMessung& m, base::Time jetzt) const {
  // A reading exactly kFrisch old still counts.
  return jetzt.sub(m.At) <= kFrisch;
}

void BoosterModell::feedsSetzen(const Speisungen& feeds) {
  feeds_ = feeds;
  index_.clear();
  // A key the block query can build: the interface, "|", a module number in plain decimal.
  for (const auto& [key, f] : feeds_) {
    const size_t strich = key.rfind('|');
    if (strich == std::string::npos) continue;
    const std::string_view zahl = std::string_view(key).substr(strich + 1);
    const std::optional<int64_t> modul = dezimal(zahl);
    // Only the canonical spelling is indexed: "02" parses to 2, but 2 prints as "2", so the key is
    // skipped. Thus no two keys can claim the same index entry.
    if (!modul || *modul < 1 || std::to_string(*modul) != zahl) continue;
    index_.emplace(feedSchluessel{key.substr(0, strich), *modul}, f);
  }
}

bool BoosterModell::trackPowerKnownOff(const std::map<std::string, bool>& flaggen,
                                       base::Time jetzt) const {
  bool frischGesehen = false;
  for (const auto& [_, m] : power) {
    if (!frisch(m, jetzt)) continue;
    // One fresh reading with power on settles the answer, whatever the other interfaces say.
    if (m.On) return false;
    frischGesehen = true;
  }
  if (frischGesehen) return true;
  // No flags at all means nothing is known; none_of would be true for an empty map.
  if (flaggen.empty()) return false;
  return std::none_of(flaggen.begin(), flaggen.end(), [](const auto& f) { return f.second; });
}

// Stale readings are passed over, so a short circuit stops counting once its reading has aged out.
bool BoosterModell::kurzschlussAmWerk(base::Time jetzt) const {
  for (const auto& [_, m] : power) {
    if (!frisch(m, jetzt)) continue;
    for (const BoosterKanal& k : m.Channels)
      if (k.A == 2 || k.B == 2) return true;
  }
  return false;
}

bool BoosterModell::blockPowerKnownOff(const follower::BlockKarte& karte, const std::string& block,
                                       base::Time jetzt) const {
  if (index_.empty() || block.empty()) return false;
  auto bi = karte.find(block);
  if (bi == karte.end()) return false;
  bool aus = false;
  for (const follower::FollowerMelder& m : bi->second.Melders) {
    const std::optional<sirdal::melderadresse::Adresse> a = sirdal::melderadresse::Lies(m.Addr);
    if (!a || a->Modul < 1) continue;
    // feedSuche holds only a view of the interface; the transparent comparator lets find take it
    // without building a string key.
    auto fi = index_.find(feedSuche{m.Itf, a->Modul});
    if (fi == index_.end()) continue;
    const std::optional<int64_t> z =
        boosterChannelStateFor(fi->second.Itf, fi->second.Addr, fi->second.Channel, jetzt);
    if (!z) continue;
    // One feeding output that is on is enough to deny "off". Sensors without a feed or a fresh
    // reading are skipped, so true needs at least one output with a known state: states 0 and 1
    // give false, 0 alone gives true.
    if (*z == 1) return false;
    aus = true;
  }
  return aus;
}

std::optional<int64_t> BoosterModell::boosterChannelStateFor(const std::string& itf, int64_t addr,
                                                             std::string_view kanal,
                                                             base::Time jetzt) const {
  if (!itf.empty()) return boosterChannelIn(itf, addr, kanal, jetzt);
  // Interfaces are asked in map order, and the first that knows the output in a fresh reading
  // answers, even if that output is off.
  for (const auto& [id, _] : power)
    if (std::optional<int64_t> z = boosterChannelIn(id, addr, kanal, jetzt)) return z;
  return std::nullopt;
}

// Empty when the reading is missing or stale, the address is not listed or the output name is
// unreadable. An output that is off comes back as 0, so callers must test for a value and not for
// zero.
std::optional<int64_t> BoosterModell::boosterChannelIn(const std::string& itf, int64_t addr,
                                                       std::string_view kanal,
                                                       base::Time jetzt) const {
  auto it = power.find(itf);
  if (it == power.end() || !frisch(it->second, jetzt)) return std::nullopt;
  const BoosterKanal* k = nachAdresse(it->second.Channels, addr);
  if (k == nullptr) return std::nullopt;
  switch (kanalBuchstabe(kanal)) {
    case 'a':
      return k->A;
    case 'b':
      return k->B;
    default:
      return std::nullopt;
  }
}

// Empty means not known, which differs from a fresh reading that says off.
std::optional<bool> BoosterModell::boosterPowerFor(const std::string& itf, base::Time jetzt) const {
  auto it = power.find(itf);
  if (it == power.end() || !frisch(it->second, jetzt)) return std::nullopt;
  return it->second.On;
}

}  // namespace talvor::server::bus
