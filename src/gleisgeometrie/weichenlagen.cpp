// Turnout positions, their bits, switching tables, extended commands and node aspects.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string_view>

#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/weichen.h"

namespace talvor::gleisgeometrie {

namespace {

struct DreiwegVorgabe {
  std::string_view Wert;
  int64_t Aspekt;
};
// The node aspects of a three-way turnout when nothing else is stored.
constexpr std::array<DreiwegVorgabe, 3> kDreiwegVorgaben = {{{"stamm", 0}, {"up", 1}, {"down", 2}}};

// The three-way defaults of the states in shape order; none when a state has none.
std::optional<std::vector<int64_t>> pvVorgabeDreiweg(const std::vector<Zustand>& zustaende) {
  std::vector<int64_t> out;
  for (const Zustand& z : zustaende) {
    auto it = std::find_if(kDreiwegVorgaben.begin(), kDreiwegVorgaben.end(),
                           [&](const DreiwegVorgabe& v) { return v.Wert == z.Wert; });
    if (it == kDreiwegVorgaben.end()) return std::nullopt;
    out.push_back(it->Aspekt);
  }
  return out;
}

const json::Value* roh(const Instanz& piece, std::string_view key) {
  return feld(piece.Rohes, key);
}

// Either flag rules out extended commands and the use of a second address on a two-state turnout.
bool handOderFeder(const Instanz& piece) {
  return istWahr(roh(piece, "handWeiche")) || istWahr(roh(piece, "federzunge"));
}

size_t zustandZahl(graph& g, const Instanz& piece) { return zustaendeVon(g, piece).size(); }

// The second address counts only when it is positive and differs from the first: 5 and 5 is one
// address, 5 and 6 are two. A missing first address still lets the second count;
// adressenVollstaendig then keeps the table entries empty.
bool zweiteAdresse(const Instanz& piece) {
  const json::Value* a = roh(piece, "swAddr");
  const json::Value* b = roh(piece, "swAddr2");
  if (b == nullptr || !b->isNumber() || !(b->asNumber() > 0)) return false;
  return a == nullptr || !a->isNumber() || a->asNumber() != b->asNumber();
}

// One missing or non-positive address makes the whole set unusable, so a turnout with two
// addresses is never switched halfway.
bool adressenVollstaendig(const std::vector<json::Value>& adressen) {
  if (adressen.empty()) return false;
  return std::all_of(adressen.begin(), adressen.end(),
                     [](const json::Value& a) { return !a.isNull() && zahl(&a) > 0; });
}

// The numbers that occur more than once, so {0, 1, 1} gives {1}.
std::set<int64_t> extDoppelt(const std::vector<int64_t>& aspekte) {
  std::set<int64_t> gesehen, doppelt;
  for (int64_t a : aspekte)
    if (!gesehen.insert(a).second) doppelt.insert(a);
  return doppelt;
}

// With gleich set, every address gets the position number itself as its bit, so position 1 on two
// addresses starts as {1, 1}. Otherwise the first route of the position picks the suggestion.
// Stored "lagenBits" are then laid over it bit by bit.
LagenBitsListe lagenBitsMit(graph& g, int anzahl, bool gleich, const Instanz& piece) {
  std::vector<Lage> lagen = Lagen(g, piece);
  const json::Value::Array& vorgabe = liste(roh(piece, "lagenBits"));
  LagenBitsListe out;
  for (size_t j = 0; j < lagen.size(); ++j) {
    int jj = static_cast<int>(j);
    std::vector<int> basis =
        gleich ? std::vector<int>(static_cast<size_t>(anzahl), jj)
               : bitsVorschlag(lagen[j].Wege.empty() ? "" : lagen[j].Wege.front(), jj, anzahl);
    const json::Value::Array& eigene = j < vorgabe.size() ? liste(&vorgabe[j]) : liste(nullptr);
    for (size_t k = 0; k < basis.size(); ++k) {
      // Only an exact 0 or 1 replaces the suggested bit; a gap, a text or a 2 leaves it as it is.
      if (k >= eigene.size() || !eigene[k].isNumber()) continue;
      if (eigene[k].asNumber() == 1) basis[k] = 1;
      if (eigene[k].asNumber() == 0) basis[k] = 0;
    }
    out.push_back(std::move(basis));
  }
  return out;
}

// A table with one entry per state in shape order, made from the state's position (-1: none).
template <class Eintrag>
Schaltung jeZustand(graph& g, const Instanz& piece, const Eintrag& eintrag) {
  Schaltung out;
  for (const Zustand& z : zustaendeVon(g, piece))
    out.push_back(eintrag(lageFuerWeg(g, z.Wert, piece)));
  return out;
}

// Each state gets at most one command, the first address with the aspect of its position.
// Positions sharing an aspect get none, since the number could not tell them apart: with {0, 1, 1}
// only position 0 can be switched.
Schaltung extSchaltung(graph& g, const Instanz& piece) {
  std::vector<int64_t> aspekte = extAspekte(g, piece);
  std::set<int64_t> doppelt = extDoppelt(aspekte);
  std::vector<json::Value> adressen = WeichenAdressen(g, piece);
  bool vollstaendig = adressenVollstaendig(adressen);
  return jeZustand(g, piece, [&](int p) {
    std::vector<Schaltbefehl> eintrag;
    if (vollstaendig && p >= 0 && static_cast<size_t>(p) < aspekte.size() &&
        !doppelt.contains(aspekte[p]))
      eintrag.push_back({zahl(&adressen.front()), aspekte[p], true});
    return eintrag;
  });
}

}  // namespace

std::vector<Zustand> zustaendeVon(graph& g, const Instanz& piece) {
  return g.bauform(piece)->Zustaende;
}

// Where the shape has its own positions, several states can share one, so a state index must go
// through lageFuerWeg before it is used on bits or aspects. Without them both indexes agree as
// long as the state values are distinct.
std::vector<Lage> Lagen(graph& g, const Instanz& piece) {
  std::shared_ptr<const Bauform> b = g.bauform(piece);
  if (!b->Lagen.empty()) return b->Lagen;
  std::vector<Lage> out;
  for (const Zustand& z : b->Zustaende) out.push_back({z.Label, {z.Wert}});
  return out;
}

int antriebe(graph& g, const Instanz& piece) { return Lagen(g, piece).size() <= 2 ? 1 : 2; }

int lageFuerWeg(graph& g, const std::string& weg, const Instanz& piece) {
  std::vector<Lage> lagen = Lagen(g, piece);
  for (size_t i = 0; i < lagen.size(); ++i)
    if (std::find(lagen[i].Wege.begin(), lagen[i].Wege.end(), weg) != lagen[i].Wege.end())
      return static_cast<int>(i);
  return -1;
}

// A missing protocol counts as "dcc". The interface must also be listed in g.erweitert as true; an
// unknown one means no extended commands.
bool extWirkt(graph& g, const Instanz& piece) {
  if (handOderFeder(piece)) return false;
  std::string proto = text(roh(piece, "swProto"));
  if (text(roh(piece, "dccModus")) != "ext" || !(proto.empty() || proto == "dcc")) return false;
  auto it = g.erweitert.find(text(roh(piece, "swInterfaceId")));
  return it != g.erweitert.end() && it->second;
}

// Three-way defaults follow the state names, so the order up, stamm, down gives 1, 0, 2. They
// apply only when there are as many states as positions; otherwise each position gets its own
// index.
std::vector<int64_t> extVorgabe(graph& g, const Instanz& piece) {
  size_t n = Lagen(g, piece).size();
  if (piece.Art == "dreiweg") {
    auto v = pvVorgabeDreiweg(zustaendeVon(g, piece));
    if (v && v->size() == n) return *v;
  }
  std::vector<int64_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<int64_t>(i));
  return out;
}

// The stored list counts as a whole or not at all: {0, 1, 200} falls back to the defaults.
// Duplicates are accepted here and handled by extDoppelt.
std::vector<int64_t> extAspekte(graph& g, const Instanz& piece) {
  size_t n = Lagen(g, piece).size();
  const json::Value* v = roh(piece, "lagenAspekte");
  if (v != nullptr && v->isArray() && v->asArray().size() == n) {
    std::vector<int64_t> out;
    for (const json::Value& e : v->asArray()) {
      // Leaving the loop early keeps the list shorter than n, which makes the size check below
      // reject it.
      if (!e.isNumber()) break;
      double x = e.asNumber();
      if (x != std::trunc(x) || x < 0 || x > 127) break;
      out.push_back(static_cast<int64_t>(x));
    }
    if (out.size() == n) return out;
  }
  return extVorgabe(g, piece);
}

// The index i is a state, not a position. Incomplete addresses give false, because the missing
// command then has another cause than a shared aspect.
bool extLageDoppelt(graph& g, int i, const Instanz& piece) {
  if (!extWirkt(g, piece) || !adressenVollstaendig(WeichenAdressen(g, piece))) return false;
  const std::vector<Zustand> zustaende = zustaendeVon(g, piece);
  if (i < 0 || static_cast<size_t>(i) >= zustaende.size()) return false;
  int p = lageFuerWeg(g, zustaende[i].Wert, piece);
  std::vector<int64_t> aspekte = extAspekte(g, piece);
  if (p < 0 || static_cast<size_t>(p) >= aspekte.size()) return false;
  return extDoppelt(aspekte).contains(aspekte[p]);
}

namespace {

// A plan holding only this raw piece; the piece is its only one or there is none.
Plan einzelPlan(const json::Value& roh) {
  json::Value::Object m;
  m["insts"] = json::Value::Array{roh};
  return PlanLesen(json::Value(std::move(m)), StandardParameter());
}

}  // namespace

bool LageAspektDoppelt(const json::Value& roh, const std::map<std::string, bool>& erweitert,
                       int i) {
  Plan plan = einzelPlan(roh);
  if (plan.Instanzen.size() != 1) return false;
  graph g(plan);
  // Has to come before the check, which looks up the piece's interface in this set.
  g.ErweitertSetzen(erweitert);
  return extLageDoppelt(g, i, plan.Instanzen.front());
}

bool zweiMitTabelle(graph& g, const Instanz& piece) {
  if (handOderFeder(piece)) return false;
  return extWirkt(g, piece) || zweiteAdresse(piece);
}

// The order of the checks matters: an extended command carries the whole position on one address,
// even with more than two positions, so it is asked first. More than two positions then need two
// addresses whether or not the second is filled in; two states use a second one only when
// zweiteAdresse accepts it.
int adressZahl(graph& g, const Instanz& piece) {
  if (extWirkt(g, piece)) return 1;
  if (Lagen(g, piece).size() > 2) return 2;
  if (zustandZahl(g, piece) == 2 && !handOderFeder(piece) && zweiteAdresse(piece)) return 2;
  return 1;
}

std::vector<json::Value> WeichenAdressen(graph& g, const Instanz& piece) {
  auto wert = [&](std::string_view key) {
    const json::Value* v = roh(piece, key);
    if (v == nullptr || (v->isString() && v->asString().empty())) return json::Value();
    return *v;
  };
  std::vector<json::Value> out{wert("swAddr")};
  if (adressZahl(g, piece) == 2) out.push_back(wert("swAddr2"));
  return out;
}

// With two drives, "AC" gives {1, 1}, "AD" {1, 0}, "BC" {0, 1} and "BD" {0, 0}; "stamm" gives {0,
// 0}, "up" {1, 0} and "down" {0, 1}. Any other route takes the position number in binary, highest
// bit first, so position 2 on two drives is {1, 0}.
std::vector<int> bitsVorschlag(const std::string& weg, int j, int anzahl) {
  if (anzahl == 2 && weg.size() == 2 && (weg[0] == 'A' || weg[0] == 'B') &&
      (weg[1] == 'C' || weg[1] == 'D'))
    return {weg[0] == 'A' ? 1 : 0, weg[1] == 'C' ? 1 : 0};
  if (anzahl == 2 && (weg == "stamm" || weg == "up" || weg == "down"))
    return {weg == "up" ? 1 : 0, weg == "down" ? 1 : 0};
  std::vector<int> out;
  // The limit on k avoids shifting an int by its full width or more, which is undefined.
  for (int k = anzahl - 1; k >= 0; --k) out.push_back(k < 31 ? (j >> k) & 1 : 0);
  return out;
}

// Sized by the number of drives and without "swInvert"; the bits that are really sent come from
// tabellenBits, which goes by the number of addresses.
LagenBitsListe LagenBits(graph& g, const Instanz& piece) {
  return lagenBitsMit(g, antriebe(g, piece), false, piece);
}

LagenBitsListe tabellenBits(graph& g, const Instanz& piece) {
  int anzahl = adressZahl(g, piece);
  bool zwei = zustandZahl(g, piece) == 2;
  LagenBitsListe bits = lagenBitsMit(g, anzahl, zwei && anzahl == 2, piece);
  // Inversion comes after the stored bits and so flips those too: {1, 0} becomes {0, 1}. It
  // applies to two states only.
  if (zwei && istWahr(roh(piece, "swInvert")))
    for (std::vector<int>& b : bits)
      for (int& x : b) x = 1 - x;
  return bits;
}

// Under "pv" the aspects of PvAspekte take the place of the table. A two-state turnout with a
// single address and no extended command needs none either.
bool TabelleNoetig(graph& g, const Instanz& piece) {
  if (text(roh(piece, "swProto")) == "pv") return false;
  size_t n = zustandZahl(g, piece);
  if (n > 2) return true;
  return n == 2 && zweiMitTabelle(g, piece);
}

// No value means that no table is needed; a table with an empty entry means that this state cannot
// be switched. ViaEintragFuer depends on the difference.
std::optional<Schaltung> LagenSchaltung(graph& g, const Instanz& piece) {
  if (!TabelleNoetig(g, piece)) return std::nullopt;
  if (extWirkt(g, piece)) return extSchaltung(g, piece);
  LagenBitsListe bits = tabellenBits(g, piece);
  std::vector<json::Value> adressen = WeichenAdressen(g, piece);
  bool vollstaendig = adressenVollstaendig(adressen);
  return jeZustand(g, piece, [&](int p) {
    std::vector<Schaltbefehl> eintrag;
    if (vollstaendig && p >= 0 && static_cast<size_t>(p) < bits.size() && !bits[p].empty()) {
      // Addresses and bits are paired by index: 5 and 6 with {1, 0} send 1 to 5 and 0 to 6.
      // Ordering follows only after the pairing, so it changes the sequence and never the values.
      for (size_t i = 0; i < adressen.size(); ++i)
        eintrag.push_back({zahl(&adressen[i]), i < bits[p].size() && bits[p][i] == 1 ? 1 : 0});
      eintrag = folgeOrdnen(p, std::move(eintrag), piece);
    }
    return eintrag;
  });
}

// A 1 stored in "lagenFolge" for position j sends the last address first; anything else keeps the
// address order.
std::vector<Schaltbefehl> folgeOrdnen(int j, std::vector<Schaltbefehl> befehle,
                                      const Instanz& piece) {
  const json::Value::Array& folge = liste(roh(piece, "lagenFolge"));
  if (j >= 0 && static_cast<size_t>(j) < folge.size() && folge[j].isNumber() &&
      folge[j].asNumber() == 1)
    std::reverse(befehle.begin(), befehle.end());
  return befehle;
}

std::optional<std::vector<int64_t>> pvGespeichert(const json::Value* v, size_t n) {
  if (v == nullptr || !v->isArray() || v->asArray().size() != n || n <= 1) return std::nullopt;
  std::vector<int64_t> out;
  std::vector<bool> da(n, false);
  for (const json::Value& e : v->asArray()) {
    if (!e.isNumber()) return std::nullopt;
    double x = e.asNumber();
    // The range is checked before the cast, since converting a negative double to size_t is
    // undefined.
    if (x != std::trunc(x) || x < 0 || x > static_cast<double>(n - 1)) return std::nullopt;
    size_t i = static_cast<size_t>(x);
    // n values within range and without a repeat must be a permutation, so no further check for
    // gaps is needed: {0, 2, 1} passes, {0, 1, 1} stops here.
    if (da[i]) return std::nullopt;
    da[i] = true;
    out.push_back(static_cast<int64_t>(i));
  }
  return out;
}

// The result has one aspect per state, not per position. For "ekw", and for "dkw" with as many
// positions as states, only a valid stored list counts; "dreiweg" also has defaults. Other pieces
// get aspects only when several states share positions.
std::optional<std::vector<int64_t>> PvAspekte(graph& g, const Instanz& piece) {
  if (text(roh(piece, "swProto")) != "pv") return std::nullopt;
  const std::vector<Zustand> zustaende = zustaendeVon(g, piece);
  size_t n = Lagen(g, piece).size();
  if (piece.Art == "ekw" || (piece.Art == "dkw" && n == zustaende.size()))
    return pvGespeichert(roh(piece, "pvAspekte"), zustaende.size());
  if (piece.Art == "dreiweg") {
    if (auto s = pvGespeichert(roh(piece, "pvAspekte"), zustaende.size())) return s;
    return pvVorgabeDreiweg(zustaende);
  }
  if (n > 1 && n < zustaende.size()) {
    bool invert = istWahr(roh(piece, "swInvert"));
    std::vector<int64_t> out;
    for (const Zustand& z : zustaende) {
      int p = lageFuerWeg(g, z.Wert, piece);
      // With two positions, inversion swaps 0 and 1; a state without a position keeps its -1.
      out.push_back(invert && p != -1 ? 1 - p : p);
    }
    return out;
  }
  return std::nullopt;
}

std::optional<std::vector<int64_t>> PvAspekteFuerWeiche(const json::Value& roh) {
  Plan plan = einzelPlan(roh);
  if (plan.Instanzen.size() != 1) return std::nullopt;
  // The set of extended interfaces is not needed here, as PvAspekte never asks extWirkt.
  graph g(plan);
  return PvAspekte(g, plan.Instanzen.front());
}

// Only a stored boolean true counts, unlike the looser istWahr elsewhere. Waiting needs two
// addresses, so an extended command never waits.
bool AntriebWarten(graph& g, const Instanz& piece) {
  const json::Value* v = roh(piece, "antriebWarten");
  return v != nullptr && v->isBool() && v->asBool() && TabelleNoetig(g, piece) &&
         adressZahl(g, piece) == 2;
}

}  // namespace talvor::gleisgeometrie
