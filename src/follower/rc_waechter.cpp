/*
 * Watches which RailCom addresses newly appear on the channels of one interface and turns those
 * that fit no expectation into conflicts, some of which stop a train. A feedback state is first
 * compared with the caller's `seen` memory, so a reading that repeats the last one ends there. The
 * first new address outside the grace period builds a `pruefung`, whose tables then serve the rest
 * of that state. It judges an address twice: against the places its own train may be, and against
 * the routes booked by other trains. Besides the returned list, a call can change `seen`, the
 * orders in `lage` and whatever the stop callback does.
 */
#include "follower/rc_waechter.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <optional>
#include <string_view>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "follower/railcom.h"

namespace talvor::follower {

using namespace std::chrono_literals;

// Kind travels as "kindDetail". Block is left out when empty, as it is for a sensor without a
// block.
TALVOR_JSON_FIELDS(rcConflict, TALVOR_FIELD(Train, "train"), TALVOR_FIELD(Addr, "addr"),
                   TALVOR_FIELD(Melder, "melder"), TALVOR_FIELD(Block, "block", json::kOmitEmpty),
                   TALVOR_FIELD(Kind, "kindDetail"), TALVOR_FIELD(Reason, "reason"),
                   TALVOR_FIELD(Stopped, "stopped", json::kOmitEmpty));

// Builds two tables with different reach: bloeckeVon knows just the sensors listed by blocks,
// while imPlan also takes those of turnouts and track pieces. A key in imPlan but not in
// bloeckeVon is therefore planned yet belongs to no block, which is how eigenerZug tells a gap in
// the plan from a sensor outside any block.
rcGuardKarte rcGuardKarteAus(const FahrKarte& topo) {
  rcGuardKarte k;
  for (const auto& [id, b] : topo) {
    for (const FollowerMelder& m : b.Melders) {
      const std::string key = rcSchluessel(m.Itf, m.Addr);
      k.bloeckeVon[key].push_back(id);
      k.imPlan.insert(key);
    }
    for (const auto& ende : b.Ends)
      for (const FollowerHop& h : ende) {
        for (const FollowerVia& v : h.Via)
          if (!v.FbAddr.empty()) k.imPlan.insert(rcSchluessel(v.FbItf, v.FbAddr));
        for (const FollowerPiece& p : h.Pieces)
          if (!p.FbAddr.empty()) k.imPlan.insert(rcSchluessel(p.FbItf, p.FbAddr));
      }
  }
  return k;
}

namespace {

// The booked-route tables of one train with a held route.
struct gebucht {
  // Blocks from the head hop up to the booked end, the head's own block included.
  std::set<std::string> bloecke;
  // Sensors of pieces and reserved turnouts on hops beyond the head; the head hop's own are left
  // out.
  std::set<std::string> melder;
  std::map<std::string, std::vector<std::string>> weichenNamen;  // booked ahead
  // Sensors of the turnouts reserved for this train over the whole route, hops behind the head
  // included. They show that a train has its own business on a shared sensor.
  std::set<std::string> eigeneMelder;
  std::map<std::string, std::vector<std::string>> eigeneNamen;
};

// Appends a name once and keeps the order of first appearance, so a turnout met on several hops is
// named once in a text.
void einmal(std::vector<std::string>& liste, const std::string& name) {
  if (name.empty()) return;
  for (const std::string& n : liste)
    if (n == name) return;
  liste.push_back(name);
}

// Under the key, else under its blind key.
const std::vector<std::string>* namenUnter(const std::map<std::string, std::vector<std::string>>& m,
                                           const std::string& key) {
  // An entry can exist with an empty list, because the callers create it with operator[] before
  // `einmal` drops an empty name. Such an entry counts as missing, and the blind key gets its
  // turn.
  if (auto it = m.find(key); it != m.end() && !it->second.empty()) return &it->second;
  if (auto it = m.find(rcBlindKey(key)); it != m.end() && !it->second.empty()) return &it->second;
  return nullptr;
}

// Judges the new addresses of one feedback state. It keeps references to the snapshot, the
// situation and the callback, so all three must outlive it. The booked tables are made once in the
// constructor, and later addresses of the same state are judged by them even after a stop has been
// issued.
class pruefung {
 public:
  pruefung(const rcSchnappschuss& snap, rcLage& lage, const rcStopp& stopp)
      : snap_(snap), lage_(lage), stopp_(stopp) {
    tabellen();
  }

  // Judges address `a`, newly read on sensor `k`. `belegt` is the ready wording of the occupancy,
  // and `alt` says that the occupancy is not fresh. Conflicts are appended to `out`, those of the
  // own train before those of other trains.
  void neu(int64_t a, const std::string& k, const std::string& belegt, bool alt,
           std::vector<rcConflict>& out) {
    std::vector<std::string> bloecke;
    const auto& bloeckeVon = karte_->bloeckeVon;
    if (auto it = bloeckeVon.find(k); it != bloeckeVon.end()) bloecke = it->second;
    // Blocks found under the blind key go behind the exact ones. `fremd` takes the first booked
    // block in this order, so an exact match wins.
    if (const std::string b = rcBlindKey(k); b != k)
      if (auto it = bloeckeVon.find(b); it != bloeckeVon.end())
        bloecke.insert(bloecke.end(), it->second.begin(), it->second.end());
    eigenerZug(a, k, bloecke, out);
    fremd(a, k, bloecke, belegt, alt, out);
  }

 private:
  // Uses the tables the snapshot brings and computes the ones it lacks, then collects the booked
  // tables for the trains with a held route.
  void tabellen() {
    if (!snap_.koerperMelder)
      eigenKoerper_ = zugkoerperMelder(lage_.topo, lage_.trainSt, snap_.laengen, snap_.lagen);
    if (!snap_.koerperRand)
      eigenRand_ =
          zugkoerperMelderRand(lage_.topo, lage_.trainSt, snap_.laengen, snap_.lagen, kRcRandCm);
    // These pointers may aim at members of this very object, so a copied or moved `pruefung` would
    // point into the old one. The caller constructs it in place for that reason to hold.
    koerper_ = snap_.koerperMelder ? &*snap_.koerperMelder : &eigenKoerper_;
    rand_ = snap_.koerperRand ? &*snap_.koerperRand : &eigenRand_;
    if (snap_.karte) {
      // A map brought along must match the present topology exactly; builds with assertions active
      // compare it in full.
      assert(*snap_.karte == rcGuardKarteAus(lage_.topo));
    } else {
      eigeneKarte_ = rcGuardKarteAus(lage_.topo);
    }
    karte_ = snap_.karte ? snap_.karte.get() : &eigeneKarte_;
    if (lage_.held == nullptr) return;
    for (const auto& [train, route] : *lage_.held) {
      if (!route) continue;
      gebucht& g = gebucht_[train];
      const int64_t n = static_cast<int64_t>(route->hops.size());
      int64_t h = route->headHop;
      // The stored head hop is trusted just while it names the block the train stands in.
      // Otherwise the hop is looked up by block, and -1 remains when the block is not on the
      // route, so that no hop counts as behind the head.
      if (auto st = lage_.trainSt.find(train);
          st != lage_.trainSt.end() && !st->second.BlockID.empty())
        if (h < 0 || h >= n || route->hops[static_cast<size_t>(h)].Block != st->second.BlockID)
          h = std::max<int64_t>(route->hopIndex(st->second.BlockID), -1);
      const int64_t bis = std::min(route->bookedTo, n - 1);
      // Runs over hops that are booked and not yet released. With five hops, releasedTo 0, head 2
      // and bookedTo 3 it visits 1 to 3: hop 1 is skipped as passed, hop 2 gives its block alone,
      // hop 3 gives its block and its sensors.
      for (int64_t i = std::max<int64_t>(0, route->releasedTo + 1); i <= bis; ++i) {
        if (i < h) continue;
        const routeHop& hop = route->hops[static_cast<size_t>(i)];
        g.bloecke.insert(hop.Block);
        if (i == h) continue;
        for (const FollowerPiece& p : hop.Pieces)
          if (!p.FbAddr.empty()) g.melder.insert(rcSchluessel(p.FbItf, p.FbAddr));
        for (const FollowerVia& v : hop.Via) {
          // A turnout's sensor counts as booked only while the reservation table names this train;
          // the pieces above need no such entry.
          if (v.FbAddr.empty() || !reserviert(v, train)) continue;
          const std::string key = rcSchluessel(v.FbItf, v.FbAddr);
          g.melder.insert(key);
          einmal(g.weichenNamen[key], v.Name);
        }
      }
      // This second pass ignores head and booking limits, since a train may still hold turnouts it
      // has already run over.
      for (const routeHop& hop : route->hops)
        for (const FollowerVia& v : hop.Via) {
          if (v.FbAddr.empty() || !reserviert(v, train)) continue;
          const std::string key = rcSchluessel(v.FbItf, v.FbAddr);
          g.eigeneMelder.insert(key);
          einmal(g.eigeneNamen[key], v.Name);
        }
    }
  }

  // Without a reservation table no turnout counts as reserved, and the turnout sensors drop out of
  // both tables.
  bool reserviert(const FollowerVia& v, const std::string& train) const {
    if (lage_.weicheVon == nullptr) return false;
    auto it = lage_.weicheVon->find(turnoutKey(v));
    return it != lage_.weicheVon->end() && it->second == train;
  }

  std::string adressText(int64_t a) const {
    if (auto it = snap_.lokName.find(a); it != snap_.lokName.end())
      return base::sprintf("%d (%s)", a, it->second);
    return base::sprintf("%d", a);
  }
  // The fallback shows the part after the '|'. For a key without one, npos + 1 wraps to 0 and the
  // whole key is shown.
  std::string melderText(const std::string& k) const {
    return snap_.melderText ? snap_.melderText(k) : "Melder " + k.substr(k.find('|') + 1);
  }
  std::string weichenText(const std::string& train, const std::string& k) const {
    if (auto g = gebucht_.find(train); g != gebucht_.end())
      if (const std::vector<std::string>* n = namenUnter(g->second.weichenNamen, k))
        return "Weiche " + base::join(*n, "/") + " (" + melderText(k) + ")";
    return melderText(k);
  }
  // Falls back to the id when the block is unknown or its name is blank after trimming.
  std::string blockName(const std::string& id) const {
    if (auto it = lage_.topo.find(id); it != lage_.topo.end()) {
      std::string n(base::trimSpace(it->second.Name));
      if (!n.empty()) return n;
    }
    return id;
  }
  void blockMelder(const std::string& id, std::set<std::string>& out) const {
    auto it = lage_.topo.find(id);
    if (it == lage_.topo.end()) return;
    for (const FollowerMelder& m : it->second.Melders) out.insert(rcSchluessel(m.Itf, m.Addr));
  }
  static std::string text(const std::map<std::string, std::string>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
  }

  // All sensors on which the train's own loco may be read: placement block, tracked block, body
  // with margin, the block it came from and the complete held route, booked or not. The set is
  // made at the first question and cached; the returned reference stays valid because map nodes do
  // not move. A missing train gives an empty block id, which adds nothing unless the topology
  // holds such an id.
  const std::set<std::string>& erwartet(const std::string& t) {
    if (auto it = erwartet_.find(t); it != erwartet_.end()) return it->second;
    std::set<std::string>& e = erwartet_[t];
    blockMelder(text(snap_.platzBlock, t), e);
    if (auto st = lage_.trainSt.find(t); st != lage_.trainSt.end())
      blockMelder(st->second.BlockID, e);
    if (auto r = rand_->find(t); r != rand_->end()) e.insert(r->second.begin(), r->second.end());
    blockMelder(text(snap_.platzVon, t), e);
    if (lage_.held != nullptr)
      if (auto h = lage_.held->find(t); h != lage_.held->end() && h->second) {
        blockMelder(h->second->from, e);
        for (const routeHop& hop : h->second->hops) {
          blockMelder(hop.Block, e);
          for (const FollowerVia& v : hop.Via)
            if (!v.FbAddr.empty()) e.insert(rcSchluessel(v.FbItf, v.FbAddr));
          for (const FollowerPiece& p : hop.Pieces)
            if (!p.FbAddr.empty()) e.insert(rcSchluessel(p.FbItf, p.FbAddr));
        }
      }
    return e;
  }

  // Checks an address against its own train. Nothing is reported when the number belongs to no
  // train, the train has no order, or the sensor is among the expected ones.
  void eigenerZug(int64_t a, const std::string& k, const std::vector<std::string>& bloecke,
                  std::vector<rcConflict>& out) {
    auto z = snap_.zugVon.find(a);
    if (z == snap_.zugVon.end()) return;
    const std::string& t = z->second;
    auto order = lage_.orders.find(t);
    if (order == lage_.orders.end()) return;
    if (rcHat(erwartet(t), k)) return;
    const std::string b = rcBlindKey(k);
    // A sensor absent from the plan under both keys says nothing about the train's position, so
    // the conflict is reported without a stop.
    if (!karte_->imPlan.contains(k) && (b == k || !karte_->imPlan.contains(b))) {
      const std::string mt = melderText(k);
      out.push_back(rcConflict{
          .Train = t,
          .Addr = a,
          .Melder = k,
          .Block = "",
          .Kind = "planluecke",
          .Reason = base::sprintf(
              "Lok %s funkt auf %s — dieser Melder ist im Gleisplan NIRGENDS zugeordnet (kein "
              "Block, keine Weiche, kein Verbindungsgleis). Das ist keine Falschfahrt: der "
              "Sirdal kann daraus nicht schließen, wo der Zug steht, und hält ihn deshalb NICHT "
              "an. Abschnitt eintragen oder Melder auflegen.",
              adressText(a), mt)});
      // The gap is noted in the order, and LastProgressAt moves to now, so the reading counts as a
      // sign of progress although the place is unknown.
      order->second.RcLuecke = mt;
      order->second.RcLueckeAt = lage_.now;
      order->second.LastProgressAt = lage_.now;
      return;
    }
    std::vector<std::string> namen;
    for (const std::string& id : bloecke) namen.push_back(blockName(id));
    // For blocks A and B the suffix reads „A“, „B“ in brackets; a turnout's sensor without a block
    // gets none.
    const std::string suffix = namen.empty() ? "" : " („" + base::join(namen, "“, „") + "“)";
    // A length of 0 stands for an unknown one; entries of 0 or less are treated the same way.
    double len = 0;
    if (auto l = snap_.laengen.find(t); l != snap_.laengen.end() && l->second > 0) len = l->second;
    auto st = lage_.trainSt.find(t);
    const followerTrainState* zustand = st == lage_.trainSt.end() ? nullptr : &st->second;
    rcConflict c{.Train = t,
                 .Addr = a,
                 .Melder = k,
                 .Block = base::join(bloecke, "+"),
                 .Kind = "",
                 .Reason = "",
                 .Stopped = false};
    // The stop depends on whether the train could have got there at all. A reachable sensor means
    // a wrong route and stops the train; an unreachable one is taken as a misreading and is only
    // reported.
    if (rcErreichbar(lage_.topo, zustand, lage_.melderOcc, k, len)) {
      c.Kind = "falschfahrt";
      c.Reason = base::sprintf("Lok %s funkt unerwartet auf %s%s — Falschfahrt/Weiche prüfen",
                               adressText(a), melderText(k), suffix);
      // The reason must be complete before this call, as the callback receives it. Stopped keeps
      // the callback's answer.
      c.Stopped = stopp_(t, c.Reason);
    } else {
      c.Kind = "unerreichbar";
      c.Reason = base::sprintf(
          "Lok %s funkt auf %s%s — dort kann der Zug nicht sein (freier Melder dazwischen oder "
          "zu weit weg). Sieht nach einer RailCom-Fehllesung aus (Kanal 2); KEIN Stopp. Häuft "
          "sich das an derselben Stelle, lohnt ein Blick auf Melder und Decoder.",
          adressText(a), melderText(k), suffix);
    }
    out.push_back(std::move(c));
  }

  bool traegt(const std::string& t, int64_t a) const {
    auto n = snap_.nummernVon.find(t);
    if (n == snap_.nummernVon.end()) return false;
    for (int64_t x : n->second)
      if (x == a) return true;
    return false;
  }

  // Checks an address against the booked route of each train other than its own, so one reading
  // can give several conflicts. The chain of kinds below is ordered: the first that applies wins,
  // and the cases that speak for a harmless reading come before the one that stops.
  void fremd(int64_t a, const std::string& k, const std::vector<std::string>& bloecke,
             const std::string& belegt, bool alt, std::vector<rcConflict>& out) {
    const bool doppelt = snap_.doppelt.contains(a);
    auto eigen = snap_.zugVon.find(a);
    for (const auto& [t2, g] : gebucht_) {
      if (eigen != snap_.zugVon.end() && eigen->second == t2) continue;
      const bool doppelFlag = doppelt && traegt(t2, a);
      std::string b;
      for (const std::string& id : bloecke)
        if (g.bloecke.contains(id)) {
          b = id;
          break;
        }
      if (b.empty() && !rcHat(g.melder, k)) continue;
      const std::string wo = !b.empty() ? "in „" + blockName(b) + "“ (gebuchter Block)"
                                        : "auf " + weichenText(t2, k) + " der gebuchten Straße";
      std::string nachbar;
      // A neighbour is looked for only when the hit came from a sensor and not from a booked
      // block. If the number has one known train, that train alone is asked; a number carried by
      // several locos takes the first other train bearing it whose reserved turnouts report on
      // this sensor.
      if (b.empty()) {
        if (eigen != snap_.zugVon.end()) {
          if (auto g3 = gebucht_.find(eigen->second);
              g3 != gebucht_.end() && rcHat(g3->second.eigeneMelder, k))
            nachbar = eigen->second;
        } else if (doppelt) {
          for (const auto& [t3, g3] : gebucht_)
            if (t3 != t2 && traegt(t3, a) && rcHat(g3.eigeneMelder, k)) {
              nachbar = t3;
              break;
            }
        }
      }
      // The train itself carries this doubled number and the occupancy is fresh, which fits its
      // own loco arriving. Without a neighbour to explain it, nothing is reported.
      if (doppelFlag && !alt && nachbar.empty()) continue;
      rcConflict c{.Train = t2,
                   .Addr = a,
                   .Melder = k,
                   .Block = b,
                   .Kind = "",
                   .Reason = "",
                   .Stopped = false};
      if (!snap_.bekannt.contains(a)) {
        c.Kind = "unbekannt";
        c.Reason = base::sprintf(
            "Unbekannte Adresse %d neu %s (%s) — KEIN Stopp: diese Adresse gibt es im Projekt "
            "nicht (weder Lok noch Wagen). RailCom-Kanal 1 liest regelmäßig Adressen, die es "
            "nicht gibt; ein Fahrzeug, das der Plan nicht kennt, kann auch nicht fahren",
            a, wo, belegt);
      } else if (auto kp = koerper_->find(t2); kp != koerper_->end() && rcHat(kp->second, k)) {
        c.Kind = "unterm_zug";
        c.Reason = base::sprintf(
            "Adresse %s neu %s (%s) — KEIN Stopp: dieser Melder liegt unter dem Zug selbst, dort "
            "ist kein Platz für ein fremdes Fahrzeug",
            adressText(a), wo, belegt);
      } else if (!nachbar.empty()) {
        std::string name = text(snap_.zugName, nachbar);
        if (name.empty()) name = nachbar;
        std::string weiche = "seine eigene Weiche";
        // `at` finds its entry here, since `nachbar` is set only to trains that are keys of
        // `gebucht_`.
        if (const std::vector<std::string>* n = namenUnter(gebucht_.at(nachbar).eigeneNamen, k))
          weiche = "Weiche " + base::join(*n, "/");
        c.Kind = "nachbar";
        c.Reason = base::sprintf(
            "Lok %s neu auf %s (%s) — KEIN Stopp: der Zug „%s“ fährt dort über %s seine eigene "
            "Fahrstraße; der Melder bedient ein Weichenfeld (meine Weiche dort: %s), die "
            "Weichen selbst sind getrennt reserviert",
            adressText(a), melderText(k), belegt, name, weiche, weichenText(t2, k));
      } else if (doppelFlag) {
        c.Kind = "doppelnummer";
        c.Reason = base::sprintf(
            "Nummer %s neu %s (%s) — KEIN Stopp: Doppelnummer, diese RailCom-Nummer tragen "
            "mehrere Loks, darunter eine dieses Zuges; ob es die eigene Lok oder ein Hindernis "
            "ist, lässt sich nicht unterscheiden (Adresse oder Senderadresse ändern)",
            adressText(a), wo, belegt);
      } else if (alt) {
        c.Kind = "eindringling";
        c.Reason = base::sprintf("Fremde Lok %s neu %s (%s) — Hindernis voraus", adressText(a), wo,
                                 belegt);
        // Of the kinds in this chain, this is the one that asks for a stop: a known foreign loco
        // on an occupancy that is not fresh.
        c.Stopped = stopp_(t2, c.Reason);
      } else {
        c.Kind = "ankunft";
        c.Reason = base::sprintf(
            "Fremde Lok %s neu %s (%s) — KEIN Stopp: die Belegtmeldung kam praktisch zeitgleich, "
            "das ist die Ankunft des Zuges selbst und damit eine Fehllesung von RailCom-Kanal 1",
            adressText(a), wo, belegt);
      }
      out.push_back(std::move(c));
    }
  }

  const rcSchnappschuss& snap_;
  rcLage& lage_;
  const rcStopp& stopp_;
  // Filled only when the snapshot brings no such table; the pointers below are what the checks
  // read.
  std::map<std::string, std::set<std::string>> eigenKoerper_;
  std::map<std::string, std::set<std::string>> eigenRand_;
  const std::map<std::string, std::set<std::string>>* koerper_ = nullptr;
  const std::map<std::string, std::set<std::string>>* rand_ = nullptr;
  rcGuardKarte eigeneKarte_;
  const rcGuardKarte* karte_ = nullptr;
  // One entry for each train with a held route that is not null.
  std::map<std::string, gebucht> gebucht_;
  std::map<std::string, std::set<std::string>> erwartet_;
};

}  // namespace

// Splits "12.3" into 12 and 3. "12.0" fails for its channel, and "12.03" fails because it does not
// survive being written again. That round trip ensures that the pair stands for exactly the
// address text the guard would build from it.
std::optional<std::pair<int64_t, int64_t>> rcKanalAus(std::string_view addr) {
  const size_t punkt = addr.find('.');
  if (punkt == std::string_view::npos) return std::nullopt;
  int64_t modul = 0;
  int64_t kanal = 0;
  const char* a = addr.data();
  const auto m = std::from_chars(a, a + punkt, modul);
  const auto k = std::from_chars(a + punkt + 1, a + addr.size(), kanal);
  if (m.ec != std::errc() || m.ptr != a + punkt || k.ec != std::errc() ||
      k.ptr != a + addr.size() || kanal <= 0)
    return std::nullopt;
  if (std::to_string(modul) + "." + std::to_string(kanal) != addr) return std::nullopt;
  return std::pair{modul, kanal};
}

namespace {

// Whether the positive numbers read are exactly the set.
bool gleicheNummern(const std::set<int64_t>& menge, std::span<const int64_t> gelesen) {
  // Counts a number at its first place in the reading, so repeats do not matter and no second set
  // is needed. With the set {3, 7}, the reading 7, 0, 3, 7 gives two distinct numbers and matches;
  // 7, 7 gives one and does not.
  size_t verschieden = 0;
  for (size_t i = 0; i < gelesen.size(); ++i) {
    const int64_t n = gelesen[i];
    if (n <= 0) continue;
    if (!menge.contains(n)) return false;
    if (std::find(gelesen.begin(), gelesen.begin() + static_cast<std::ptrdiff_t>(i), n) ==
        gelesen.begin() + static_cast<std::ptrdiff_t>(i))
      ++verschieden;
  }
  return verschieden == menge.size();
}

}  // namespace

// Wraps the channels in views and passes them on. The views borrow the number lists of `kanaele`,
// which stay alive for the call.
std::vector<rcConflict> rcGuardPruefen(const rcSchnappschuss& snap, rcLage& lage,
                                       const std::string& itf, const std::vector<rcKanal>& kanaele,
                                       bool grace, std::map<std::string, std::set<int64_t>>& seen,
                                       const rcStopp& stopp) {
  std::vector<rcKanalSicht> sichten;
  sichten.reserve(kanaele.size());
  for (const rcKanal& c : kanaele)
    sichten.push_back(rcKanalSicht{c.Module, c.Channel, c.Occupied, c.RailCom});
  return rcGuardPruefenAus(snap, lage, itf, sichten, grace, seen, stopp);
}

// Reports addresses that a channel did not read in its previous state and brings `seen` up to
// date. With `grace` set it only learns. On an empty topology it returns at once and leaves the
// memory as it was.
std::vector<rcConflict> rcGuardPruefenAus(const rcSchnappschuss& snap, rcLage& lage,
                                          const std::string& itf,
                                          std::span<const rcKanalSicht> kanaele, bool grace,
                                          std::map<std::string, std::set<int64_t>>& seen,
                                          const rcStopp& stopp) {
  std::vector<rcConflict> out;
  if (lage.topo.empty()) return out;
  // A channel that reads nothing only clears what it read before. The memory keeps channels with
  // a reading alone, so those are the few to clear; the others cost neither a key nor a search.
  const std::string praefix = itf + "|";
  // The remembered channels of this interface as number pairs, with their places in `seen`. They
  // need their own sorting because `seen` orders by text, where "10.1" comes before "2.1", while
  // the binary searches below compare numbers.
  std::vector<std::pair<std::pair<int64_t, int64_t>, decltype(seen.begin())>> vorher;
  // The map is sorted by key, so the entries with this prefix lie side by side from here on.
  const auto erster = seen.lower_bound(praefix);
  size_t anzahl = 0;
  for (auto it = erster; it != seen.end() && std::string_view(it->first).starts_with(praefix); ++it)
    ++anzahl;
  vorher.reserve(anzahl);
  for (auto it = erster; it != seen.end() && std::string_view(it->first).starts_with(praefix); ++it)
    if (auto k = rcKanalAus(std::string_view(it->first).substr(praefix.size())))
      vorher.emplace_back(*k, it);
  std::sort(vorher.begin(), vorher.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Made at the first new address, since its tables are costly and most of the work above ends
  // without one.
  std::optional<pruefung> p;
  for (const rcKanalSicht& c : kanaele) {
    if (c.Channel <= 0) continue;
    if (std::none_of(c.RailCom.begin(), c.RailCom.end(), [](int64_t n) { return n > 0; })) {
      const std::pair<int64_t, int64_t> k{c.Module, c.Channel};
      auto v = std::lower_bound(vorher.begin(), vorher.end(), k,
                                [](const auto& e, const auto& x) { return e.first < x; });
      // Two channels of one key in one state: the first already cleared it.
      if (v != vorher.end() && v->first == k && v->second != seen.end()) {
        // Erasing from a map invalidates just this iterator, so the others in `vorher` remain
        // usable. The end iterator then marks the entry as cleared.
        seen.erase(v->second);
        v->second = seen.end();
      }
      continue;
    }
    const std::string addr = std::to_string(c.Module) + "." + std::to_string(c.Channel);
    const std::string k = rcSchluessel(itf, addr);
    // The occupancy's wording is needed only for an address not seen before.
    std::optional<std::string> belegt;
    // Set by `belegtText` as a side effect, so it is meaningful only after that call. It stays
    // false without an occupancy.
    bool alt = false;
    const auto belegtText = [&]() -> const std::string& {
      if (belegt) return *belegt;
      belegt = "ohne Belegtmeldung";
      if (!c.Occupied) return *belegt;
      std::optional<base::Time> flanke;
      if (auto i = lage.melderRise.find(itf); i != lage.melderRise.end())
        if (auto r = i->second.find(addr); r != i->second.end()) flanke = r->second;
      if (flanke) {
        const base::Duration seit = lage.now.sub(*flanke);
        belegt =
            base::sprintf("Melder seit %.1f s belegt", static_cast<double>(seit.count()) / 1e9);
        // The duration is counted in nanoseconds. An occupancy of 0.5 s or more counts as old, one
        // of 0.4 s as the train just arriving.
        alt = seit >= 500ms;
      } else {
        belegt = "Melder war schon belegt, bevor der Feed lief";
        // No rising edge is on record, so the occupancy is taken to be older than any limit.
        alt = true;
      }
      return *belegt;
    };
    auto [gi, neuerEintrag] = seen.try_emplace(k);
    if (neuerEintrag) {
      // A later channel of the same key that reads nothing clears this one, too.
      const std::pair<int64_t, int64_t> kk{c.Module, c.Channel};
      auto v = std::lower_bound(vorher.begin(), vorher.end(), kk,
                                [](const auto& e, const auto& x) { return e.first < x; });
      // The channel may already be listed, for instance when an earlier channel of this key
      // cleared it in the same state; its end marker is then replaced. A new pair goes in at the
      // position found, which keeps the list sorted.
      if (v != vorher.end() && v->first == kk)
        v->second = gi;
      else
        vorher.emplace(v, kk, gi);
    }
    std::set<int64_t>& gesehen = gi->second;
    // A channel that reads what it read before finds no new address and leaves the memory as
    // it is.
    if (gleicheNummern(gesehen, c.RailCom)) continue;
    std::set<int64_t> jetzt;
    for (int64_t n : c.RailCom)
      if (n > 0) jetzt.insert(n);
    // During grace the addresses still enter the memory below, so they do not show up as new once
    // grace is over.
    if (!grace) {
      for (int64_t a : jetzt) {
        if (gesehen.contains(a)) continue;
        // Must run before `alt` is passed on, because it decides that value.
        const std::string& text = belegtText();
        if (!p) p.emplace(snap, lage, stopp);
        p->neu(a, k, text, alt, out);
      }
    }
    // The memory is replaced and not merged: an address that vanishes from the channel is
    // forgotten and counts as new when it returns. {3, 7} followed by 7 leaves {7}, and a later 3
    // is judged again.
    gesehen = std::move(jetzt);
  }
  return out;
}

}  // namespace talvor::follower
