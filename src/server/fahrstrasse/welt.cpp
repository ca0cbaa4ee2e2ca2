/*
 * Collects what the dispatch world needs from the other areas of the server and plugs the server's
 * checks into the dispatcher's rule slots. dispatchTabellenAus turns the turnout snapshots into
 * one unchangeable set of tables; weltQuellenIn and two of the rules read the set found in
 * s.dispatchTab at the moment they run, so a new map needs no new rules. A world is either built
 * at once by followerWorldFor or bound by weltenJetzt, which reads its sources through a callback.
 */
#include "server/fahrstrasse/welt.h"

#include <cmath>
#include <utility>

#include "fahrstrasse/einspur.h"
#include "fahrstrasse/fremd.h"
#include "fahrstrasse/heck.h"
#include "server/automatik/automatik.h"
#include "server/fahrstrasse/fahrzeug.h"
#include "server/follower/follower.h"
#include "server/server.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace gg = gleisgeometrie;

namespace {

// Keeps the order and number of the hop's passages, and the result owns its entries.
std::vector<gg::ViaEintrag> viasAus(const follower::FollowerHop& hop) {
  std::vector<gg::ViaEintrag> out;
  out.reserve(hop.Via.size());
  for (const follower::FollowerVia& v : hop.Via) out.push_back(viaEintragAus(v));
  return out;
}

fahrstrasse::torGrund grundAus(const mitlaeuferBefund& b) {
  fahrstrasse::torGrund g;
  g.Code = b.Code;
  g.Block = b.Block;
  g.Weiche = b.Weiche;
  g.WeicheID = b.WeicheID;
  g.AspektDoppelt = b.AspektDoppelt;
  g.Wer = b.Wer;
  return g;
}

}  // namespace

// Together with viaEintragAus this carries the same twenty fields both ways. A field added to only
// one of the two would silently fall back to its default on the way through the other form.
follower::FollowerVia followerViaAus(const gg::ViaEintrag& v) {
  follower::FollowerVia f;
  f.ID = v.ID;
  f.Itf = v.Itf;
  f.Addr = v.Addr;
  f.Proto = v.Proto;
  f.Pos = v.Pos;
  f.Invert = v.Invert;
  f.NPos = v.NPos;
  f.Diverging = v.Diverging;
  f.SlowKmh = v.SlowKmh;
  f.MaxKmh = v.MaxKmh;
  f.LockOccupied = v.LockOccupied;
  f.Hand = v.Hand;
  f.Spring = v.Spring;
  f.OhneBefehl = v.OhneBefehl;
  f.AspektDoppelt = v.AspektDoppelt;
  f.Fest = v.Fest;
  f.Name = v.Name;
  f.FbItf = v.FbItf;
  f.FbAddr = v.FbAddr;
  f.UmlaufS = v.UmlaufS;
  return f;
}

// The counterpart of followerViaAus; the assignments stand in another order, but the set of fields
// must stay the same.
gg::ViaEintrag viaEintragAus(const follower::FollowerVia& v) {
  gg::ViaEintrag e;
  e.ID = v.ID;
  e.Itf = v.Itf;
  e.Addr = v.Addr;
  e.Proto = v.Proto;
  e.Pos = v.Pos;
  e.Invert = v.Invert;
  e.NPos = v.NPos;
  e.Diverging = v.Diverging;
  e.SlowKmh = v.SlowKmh;
  e.MaxKmh = v.MaxKmh;
  e.LockOccupied = v.LockOccupied;
  e.Name = v.Name;
  e.Hand = v.Hand;
  e.Spring = v.Spring;
  e.Fest = v.Fest;
  e.FbAddr = v.FbAddr;
  e.FbItf = v.FbItf;
  e.OhneBefehl = v.OhneBefehl;
  e.AspektDoppelt = v.AspektDoppelt;
  e.UmlaufS = v.UmlaufS;
  return e;
}

// Both forms come from the same snapshots, so the wire checks and the world cannot disagree about
// a turnout. Without a switching topology weichenTab is an empty map, not null; without node
// tables weichenPvTab stays null.
std::shared_ptr<const dispatchTabellen> dispatchTabellenAus(Server& s, const gg::FahrKarte& karte) {
  auto t = std::make_shared<dispatchTabellen>();
  t->weichenTopo = s.weichen().weichenTopoSnapshot();
  t->weichenPv = s.weichen().weichenPvTopoSnapshot();
  t->partner = std::make_shared<const DrahtPartnerKarte>(s.weichen().drahtPartnerFuer(karte));
  auto tab = std::make_shared<fahrstrasse::WeichenTabellen>();
  if (t->weichenTopo)
    for (const auto& [id, lagen] : *t->weichenTopo) {
      // Creates the entry even for a turnout without positions, so it stays known in the world's
      // table.
      auto& ziel = (*tab)[id];
      for (const auto& befehle : lagen) {
        // One list per position, also when it has no commands, because the index is the position:
        // no commands for 0 and two for 1 give lists of length 0 and 2. Skipping the empty one
        // would move position 1 to index 0.
        auto& l = ziel.emplace_back();
        // The address is rounded, not cut off: 11.9999 becomes 12, where a plain cast would give
        // 11.
        for (const gg::Schaltbefehl& b : befehle)
          l.push_back({.Addr = static_cast<int64_t>(std::llround(b.A)), .Wert = b.W, .Ext = b.X});
      }
    }
  t->weichenTab = std::move(tab);
  if (t->weichenPv) t->weichenPvTab = std::make_shared<const fahrstrasse::PvTabellen>(*t->weichenPv);
  auto partner = std::make_shared<fahrstrasse::DrahtPartnerKarte>();
  // The keys stay as they are; only the passage inside each partner changes its form. The partner
  // table was made above, so it is not null here.
  for (const auto& [key, liste] : *t->partner)
    for (const drahtPartner& p : liste) (*partner)[key].push_back({followerViaAus(p.via), p.werte});
  t->drahtPartner = std::move(partner);
  return t;
}

// Refills `q` in place. The placed trains and the turnout positions are passed in with what `q`
// already holds, so their owners can tell whether anything changed; the remaining fields set here
// are simply overwritten.
void weltQuellenIn(Server& s, const follower::KartenKontakte* kontakte,
                   fahrstrasse::weltQuellen& q) {
  q.platzWieVorher = s.follower().followerPlacedTrainsIn(q.platziert, !q.nurWelten, &q.neueBloecke);
  // Cleared first, because a kept `q` would otherwise go on using the tables of an earlier map
  // after s.dispatchTab was reset.
  q.weichenTab = nullptr;
  q.weichenPvTab = nullptr;
  q.drahtPartner = nullptr;
  if (s.dispatchTab) {
    q.weichenTab = s.dispatchTab->weichenTab;
    q.weichenPvTab = s.dispatchTab->weichenPvTab;
    q.drahtPartner = s.dispatchTab->drahtPartner;
  }
  // Not copied when the kept world holds the positions of this stand already.
  q.turnoutPosStand = s.weichen().turnoutPosSnapshotIn(q.turnoutPos, q.lagenDa);
  q.safeDistCm = s.follower().safeDistCmSnapshot();
  q.jetzt = s.clock().now();
  q.kontakte = kontakte;
  q.zentraleGehalten = false;
}

// Starts from fresh sources, so there is nothing kept from an earlier moment to compare with.
fahrstrasse::weltQuellen weltQuellenJetzt(Server& s, const follower::KartenKontakte* kontakte) {
  fahrstrasse::weltQuellen q;
  weltQuellenIn(s, kontakte, q);
  return q;
}

// The callback holds the server by reference and the contact list as a bare pointer, and it may
// run only after this function has returned. Both must therefore live until `welten` is bound anew
// or no longer used.
void weltenJetzt(Server& s, fahrstrasse::weltFuerAlle& welten, const follower::FahrKarte& karte,
                 const follower::ZugStaende& trainSt, const follower::BlockBelegung& blockOcc,
                 const follower::MelderBelegung& melderOcc,
                 const follower::KartenKontakte* kontakte, uint64_t blockStand, bool nurWelten,
                 bool nurLesend, const base::StandKarte<follower::BlockBelegung>* blockKarte) {
  welten.neu(
      s.dispatcher.get(), karte, trainSt, blockOcc, melderOcc,
      [&s, kontakte](fahrstrasse::weltQuellen& q) { weltQuellenIn(s, kontakte, q); }, blockStand,
      nurWelten, nurLesend, blockKarte);
}

// Unlike weltenJetzt this reads the sources during the call, so the result matches the moment of
// the call.
fahrstrasse::weltErgebnis followerWorldFor(
    Server& s, const std::string& trainID, const follower::FahrKarte& karte,
    const follower::ZugStaende& trainSt, const follower::BlockBelegung& blockOcc,
    const follower::MelderBelegung& melderOcc,
    std::shared_ptr<const std::map<std::string, bool>> raeumtBald,
    std::map<std::string, bool> geduldAus, const follower::KartenKontakte* kontakte) {
  return fahrstrasse::dispatchWeltBauen(s.dispatcher.get(), trainID, karte, trainSt, blockOcc,
                                        melderOcc, std::move(raeumtBald), std::move(geduldAus),
                                        weltQuellenJetzt(s, kontakte));
}

// The closures keep a reference to the server, so the slots must not be used after it is gone.
// Functions whose signature already fits the slot are assigned directly; the lambdas adapt
// arguments or add the server.
void dispatchRegelnSetzen(Server& s, fahrstrasse::regelSlots& r) {
  r.vorgemerktVon = [](const fahrstrasse::dispatcher& d, const std::string& train,
                       const follower::FollowerHop& hop, const fahrstrasse::dispatchWorld& w) {
    return fahrstrasse::vorgemerktVon(&d, train, hop, w);
  };
  r.kettenPlanDurch = fahrstrasse::kettenPlanDurch;
  // A train without rules of its own gets a default-made set, so the caller need not handle a
  // missing one.
  r.fzgRegelnFor = [&s](const std::string& train) {
    return fzgRegelnFor(s, train).value_or(fahrstrasse::fzgRegeln{});
  };
  r.fremdOderEndlageSatz = fahrstrasse::fremdOderEndlageSatz;
  automatikRegelnSetzen(r);
  r.eigenesHeckEintragen = fahrstrasse::eigenesHeckEintragen;
  r.heckHaeltWeiche = [](const fahrstrasse::dispatcher& d, const std::string& holder,
                         const std::string& key) { return d.heckHaeltWeiche(holder, key); };
  r.hopDrahtWiderspruch = [&s](const fahrstrasse::dispatcher&, const std::string&,
                               const follower::FollowerHop& hop,
                               const fahrstrasse::dispatchWorld&) -> std::optional<fahrstrasse::torGrund> {
    // Fetched anew at each call. With no tables this rule raises no objection, and a hop with
    // fewer than two turnouts cannot contradict itself, so it leaves before converting anything.
    const dispatchTabellen* t = s.dispatchTab.get();
    if (!t || hop.Via.size() < 2) return std::nullopt;
    std::optional<drahtKonflikt> k =
        hopDrahtWiderspruch(viasAus(hop), t->weichenTopo.get(), t->weichenPv.get());
    if (!k) return std::nullopt;
    fahrstrasse::torGrund g;
    g.Code = "weiche-adresse-doppelt";
    g.Block = hop.Block;
    // The turnout reported is the second of the conflicting pair, by name, or by ID when it has no
    // name.
    g.Weiche = k->B.Name.empty() ? k->B.ID : k->B.Name;
    g.WeicheID = k->B.ID;
    g.AspektDoppelt = k->B.AspektDoppelt;
    return g;
  };
  r.mitlaeuferGrund = [&s](const fahrstrasse::dispatcher& d, const std::string& train,
                           const follower::FollowerHop& hop,
                           const fahrstrasse::dispatchWorld& w) -> std::optional<fahrstrasse::torGrund> {
    const dispatchTabellen* t = s.dispatchTab.get();
    // Only layouts with shared wires pay for the partner check's own world.
    if (!t || !t->partner || t->partner->empty() || hop.Via.empty()) return std::nullopt;
    // Borrows its tables as bare pointers from `t`; that holds because this world lives only for
    // the one check.
    mitlaeuferWelt mw;
    mw.weichenTab = t->weichenTopo.get();
    mw.weichenPvTab = t->weichenPv.get();
    mw.drahtPartner = t->partner.get();
    mw.turnoutOccupied = w.turnoutOccupied;
    mw.turnoutKoerper = w.turnoutKoerper;
    mw.turnoutPos = w.turnoutPos;
    // Reservations come from the dispatcher, not from `w`, and only the owner of each is carried
    // over.
    for (const auto& [key, e] : d.resTurnout) mw.resTurnout[key] = e.owner;
    gg::KartenHop kh;
    kh.Block = hop.Block;
    kh.ToEnd = hop.ToEnd;
    kh.ConnCm = hop.ConnCm;
    for (gg::ViaEintrag& v : viasAus(hop)) kh.Via.push_back(std::move(v));
    std::optional<mitlaeuferBefund> b = server::mitlaeuferGrund(train, kh, mw);
    if (!b) return std::nullopt;
    return grundAus(*b);
  };
}

}  // namespace talvor::server
