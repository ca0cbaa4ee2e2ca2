#include "server/fahrstrasse/heck.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <set>

#include "base/format.h"
#include "base/gcc_restrict.h"
#include "base/knoten.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/heck.h"
#include "fahrstrasse/namen.h"
#include "kennlinie/fahrkurve.h"
#include "project/lokindex.h"
#include "project/zug.h"
#include "server/fahrstrasse/buchen.h"
#include "server/fahrstrasse/fenster.h"
#include "server/fahrstrasse/fenster_server.h"
#include "server/fahrstrasse/freigabe.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/vorlauf.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "server/weichen/weichen.h"
#include "verfolgung/modell.h"

namespace talvor::server {

using follower::FollowerVia;
using follower::heldRoute;

namespace {

std::string zugName(const project::Train& z) { return z.Name.empty() ? z.ID : z.Name; }

// The tick's dispatch snapshot for the tail release, made once per tick on first use and kept
// from tick to tick: its maps are refilled in place. The release reads only the contacts and
// the occupancy and bodies of turnouts and pieces; the occupancy, trains, positions and block
// bodies only booking reads join when a hand-driven route books (`voll`).
struct heckSchnappschuss {
  bool da = false;
  bool voll = false;
  base::Time at;
  const follower::followerLauf* lauf = nullptr;
  fahrstrasse::dispatchWorld w;
};

const fahrstrasse::dispatchWorld& schnappschuss(Server& s, heckSchnappschuss& c, const heckTakt& h,
                                                base::Time now, bool voll) {
  fahrstrasse::dispatchWorld& w = c.w;
  const bool mitWelt = h.welt && *h.welt;
  if (!(c.da && c.at == now && c.lauf == h.lauf)) {
    c.da = true;
    c.voll = false;
    c.at = now;
    c.lauf = h.lauf;
    const follower::FahrKarte& topo = h.lauf->topo;
    w.karte = &topo;
    w.jetzt = now;
    const follower::KartenKontakte* kontakte = h.lauf->kontakte.get();
    w.turnoutOccupied = fahrstrasse::turnoutOccFromTopo(topo, *h.melder, kontakte);
    w.pieceOccupied = fahrstrasse::pieceOccFromTopo(topo, *h.melder, kontakte);
    w.melderKontakte = fahrstrasse::melderKontakteAusTopo(topo, *h.melder, kontakte);
    w.safeDistCm = 0;
    w.turnoutKoerper.clear();
    w.blockOccupied.clear();
    w.trainBlock.clear();
    w.turnoutPos.clear();
    w.blockKoerper.clear();
    if (mitWelt) {
      const pruefWelt& p = (*h.welt)(false);
      w.safeDistCm = p.safeDistCm;
      base::angleichen(w.turnoutKoerper, p.turnoutKoerper);
      for (const auto& [k, belegt] : p.turnoutOccupied)
        if (belegt) w.turnoutOccupied[k] = true;
    }
    w.turnoutOhneBild.clear();
    const fahrstrasse::dispatcher* d = s.dispatcher.get();
    const fahrstrasse::regelSlots& r = s.follower().nachbarn.regeln;
    if (r.turnoutOhneBildKarte)
      w.turnoutOhneBild =
          r.turnoutOhneBildKarte(topo, *h.melder, d ? d->melderFrisch : nullptr, now, true);
  }
  if (voll && !c.voll) {
    c.voll = true;
    // The check world's parts are taken once per tick, the block part from the tick's
    // occupancy, which the tick does not change: this is what it was when the rest of the
    // snapshot was taken.
    if (mitWelt) {
      const pruefWelt& p = (*h.welt)(true);
      base::angleichen(w.blockOccupied, p.blockOccupied);
      base::angleichen(w.trainBlock, p.trainBlock);
      base::angleichen(w.turnoutPos, p.turnoutPos);
      base::angleichen(w.blockKoerper, p.blockKoerper);
    }
  }
  return w;
}

fahrstrasse::heckLage lageFuer(Server& s, const zugZug& z, const heckTakt& h,
                               const fahrstrasse::dispatchWorld* snap) {
  fahrstrasse::heckLage l;
  l.d = s.dispatcher.get();
  l.train = z.train->ID;
  l.lenCm = z.train->LenCm;
  l.st = z.st;
  l.bloecke = &h.lauf->topo;
  l.belegt = h.bloecke;
  l.snap = snap;
  l.safety = h.lauf->safety.value_or(follower::FollowerSafety{});
  l.now = z.now;
  l.federZurueck = [&s](const FollowerVia& v) { federSpringBack(s, v); };
  return l;
}

// The pass and the cut-off of what it released; true when hops were released.
bool freigeben(Server& s, const fahrstrasse::heckLage& l, heldRoute& route) {
  const bool los = fahrstrasse::maybeReleaseTail(l, &route);
  route.trimReleased();
  fahrstrasse::markenPruefen(route);
  if (los) followerRoutesGeaendert(s);
  return los;
}

const std::string& zugId(const project::Train* z) { return z->ID; }

// A body's mark: the train, or "*" once a second train reaches the same key.
TALVOR_GCC_RESTRICT_FEHLALARM_BEGIN
void marke(base::Knotenlager<follower::KoerperMarken>& lager, follower::KoerperMarken& marken,
           const std::string& key, const std::string& train) {
  if (auto it = marken.find(key); it == marken.end())
    lager.setzen(marken, key, train);
  else if (it->second != train)
    it->second = "*";
}
TALVOR_GCC_RESTRICT_FEHLALARM_END

}  // namespace

pruefWelt& pruefWeltVorrat::fuellen(const pruefWeltQuellen& q) {
  weichenFuellen(q);
  return bloeckeFuellen();
}

pruefWelt& pruefWeltVorrat::weichenFuellen(const pruefWeltQuellen& q) {
  pruefWelt& w = w_;
  q_ = q;
  bloeckeDa_ = false;
  const follower::followerLauf& lauf = *q.lauf;
  // At the last pass's stand the world holds these positions already: neither walked nor loaded.
  const bool lagenNeu = q.lagenStand == 0 || q.lagenStand != lagenStand_;
  // The nodes the pass walks start loading while the trains are put in order.
  size_t v = 0;
  vorlauf_[v++].vorladen(w.trainBlock);
  if (lagenNeu) {
    vorlauf_[v].vorladen(*q.lagen);
    vorlauf_[v + 1].vorladen(w.turnoutPos);
  }
  v += 2;
  vorlauf_[v++].vorladen(lauf.trainSt);
  assert(v == kVorlaufWeichen);
  // The trains by id, and of equal ids in project order, so the last one's entry stays as when
  // they are entered one after the other.
  const auto vor = [](const project::Train* a, const project::Train* b) {
    const int c = a->ID.compare(b->ID);
    return c != 0 ? c < 0 : a < b;
  };
  // Over the same list the last pass's order holds every train once; the order is strict, so
  // while it still sorts them it is the one a new sort would give.
  if (zuegeVon_ != q.zuege->data() || zuege_.size() != q.zuege->size() ||
      !std::is_sorted(zuege_.begin(), zuege_.end(), vor)) {
    zuege_.clear();
    for (const project::Train& z : *q.zuege) zuege_.push_back(&z);
    std::sort(zuege_.begin(), zuege_.end(), vor);
    zuegeVon_ = q.zuege->data();
  }
#ifndef NDEBUG
  {
    std::vector<const project::Train*> frisch;
    for (const project::Train& z : *q.zuege) frisch.push_back(&z);
    std::sort(frisch.begin(), frisch.end(), vor);
    assert(frisch == zuege_);
  }
#endif
  // The trains' blocks now: the pass may move a train before the block part is asked for.
  base::angleichenDurch(
      w.trainBlock, zuege_, zugId,
      [](const project::Train* z) { return z->Placement && !z->Placement->BlockID.empty(); },
      [](const project::Train* z) -> const std::string& { return z->Placement->BlockID; });
  // The lengths as a list made from the trains just read, not a kept map whose nodes, cold
  // since the last pass, the fill and the bodies' walk would each go through: of equal ids the
  // last train with a length gives it, as in a map entered one by one.
  laengen_.clear();
  for (const project::Train* z : zuege_) follower::laengeAnhaengen(laengen_, z->ID, z->LenCm);
#ifndef NDEBUG
  {
    follower::ZugLaengen frisch;
    for (const project::Train& z : *q.zuege)
      if (z.LenCm > 0) frisch[z.ID] = z.LenCm;
    assert(follower::gleicheLaengen(laengen_, frisch));
  }
#endif
  if (lagenNeu) base::angleichen(w.turnoutPos, *q.lagen);
  lagenStand_ = q.lagenStand;
  assert(w.turnoutPos == *q.lagen);
  w.safeDistCm = lauf.safety ? lauf.safety->DistCm : 0;
  // The marks as zugkoerperHalten sets them, in the last pass's nodes; the blocks' marks wait
  // in their order for the block part.
  belegtLager_.einlagern(w.turnoutOccupied);
  koerperLager_.einlagern(w.blockKoerper);
  koerperLager_.einlagern(w.turnoutKoerper);
  blockMarken_.leeren();
  follower::zugkoerperMarken(
      lauf.topo, lauf.trainSt, laengen_, w.turnoutPos,
      [this](const std::string& key, const std::string& train) {
        marke(koerperLager_, w_.turnoutKoerper, key, train);
        belegtLager_.setzen(w_.turnoutOccupied, key, true);
      },
      [this](const std::string& block, const std::string& train) {
        blockMarken_.anhaengen(block, train);
      });
  return w;
}

pruefWelt& pruefWeltVorrat::bloeckeFuellen() {
  pruefWelt& w = w_;
  if (bloeckeDa_) return w;
  bloeckeDa_ = true;
  size_t v = kVorlaufWeichen;
  vorlauf_[v++].vorladen(*q_.bloecke);
  vorlauf_[v++].vorladen(w.blockOccupied);
  assert(v == vorlauf_.size());
  // Bodies below add to the sensors' occupancy; the next pass starts from the sensors again.
  base::angleichenWenn(w.blockOccupied, *q_.bloecke, [](bool belegt) { return belegt; });
  for (size_t i = 0; i < blockMarken_.zahl; ++i) {
    const auto& [block, train] = blockMarken_.marken[i];
    w.blockOccupied[block] = true;
    marke(koerperLager_, w.blockKoerper, block, train);
  }
  return w;
}

void weichenAbstaendeEintragen(follower::FollowerTopo& karte,
                               const gleisgeometrie::FahrKarte& ex) {
  if (karte.Blocks.size() != ex.Blocks.size()) return;
  for (size_t i = 0; i < karte.Blocks.size(); ++i) {
    follower::FollowerBlock& b = karte.Blocks[i];
    const gleisgeometrie::KartenBlock& e = ex.Blocks[i];
    if (b.ID != e.ID) continue;
    for (size_t j = 0; j < 2 && j < b.Ends.size() && j < e.Ends.size(); ++j)
      for (size_t k = 0; k < b.Ends[j].size() && k < e.Ends[j].size(); ++k) {
        follower::FollowerHop& hop = b.Ends[j][k];
        const gleisgeometrie::KartenHop& eh = e.Ends[j][k];
        if (hop.Block != eh.Block) continue;
        for (FollowerVia& v : hop.Via)
          if (auto it = eh.HeckAbstaende.find(v.ID); it != eh.HeckAbstaende.end() && it->second > 0)
            v.HeckAbstandCm = it->second;
      }
  }
}

void karteNachDemLesen(follower::FollowerTopo& karte, const gleisgeometrie::FahrKarte& ex) {
  // The crossings were entered just before, from the plan's crossing pieces.
  weichenAbstaendeEintragen(karte, ex);
}

void federSpringBack(Server& s, const FollowerVia& via) {
  // Called from the tick with the central lock held; the window's spring-back does the work.
  federSpringBack(s.dispatcher.get(), fensterNachbarnVon(s), via);
}

bool kopfImPlanLocked(Server& s, const std::string& train, heldRoute& route) {
  const int64_t n = static_cast<int64_t>(route.hops.size());
  if (route.headHop < n) return false;
  s.logf("Fahren V2: %s — Kopf-Zeiger %d lag hinter dem Straßen-Ende (%d Hop(s)); auf den letzten "
         "Hop gesetzt.",
         train, route.headHop, n);
  route.headHop = n - 1;
  fahrstrasse::markenPruefen(route);
  followerRoutesGeaendert(s);
  return true;
}

void heckFreigabeImStandLocked(Server& s, const zugZug& z, heldRoute& route, const heckTakt& h,
                               const fahrstrasse::dispatchWorld* snap) {
  fahrstrasse::dispatcher* d = s.dispatcher.get();
  if (!d || !z.train || !z.st || !(z.train->LenCm > 0)) return;
  if (route.headHop < 0 || route.headHop >= static_cast<int64_t>(route.hops.size())) return;
  if (z.st->BlockID != route.hops[static_cast<size_t>(route.headHop)].Block) return;
  s.mu.assertHeld();
  const auto name = [&s](const std::string& b) {
    s.mu.assertHeld();
    return blockLabelLocked(s, b);
  };
  const std::vector<fahrstrasse::heckTeil> vorher =
      fahrstrasse::heckGehalten(*d, z.train->ID, route, name);
  freigeben(s, lageFuer(s, z, h, snap), route);
  const std::vector<fahrstrasse::heckTeil> nachher =
      fahrstrasse::heckGehalten(*d, z.train->ID, route, name);
  std::set<std::string> bleibt;
  for (const fahrstrasse::heckTeil& t : nachher) bleibt.insert(t.key);
  std::string frei;
  for (const fahrstrasse::heckTeil& t : vorher)
    if (!bleibt.contains(t.key)) frei += (frei.empty() ? "" : ", ") + t.name;
  if (!frei.empty())
    s.logf("Fahren V2: %s steht in %s — das Heck hat %s geräumt, freigegeben.", zugName(*z.train),
           blockLabelLocked(s, z.st->BlockID), frei);
}

namespace {

// The tick hands its own run state in; the tail steps only read it, the hand route's arrival
// and expiry write the train's automatic state.
follower::followerLauf& laufVon(const heckTakt& h) {
  return const_cast<follower::followerLauf&>(*h.lauf);
}

follower::autoState* autoVon(const heckTakt& h, const std::string& train) {
  auto& st = laufVon(h).autoSt;
  auto a = st.find(train);
  return a == st.end() ? nullptr : &a->second;
}

void handFreigeben(Server& s, const std::string& train, base::Time now) {
  releaseHeldAusser(*s.dispatcher, train, {}, now);
  followerRoutesGeaendert(s);
}

void handAnkunft(Server& s, const zugZug& z, const heckTakt& h, const heldRoute* route) {
  if (s.follower().takt.followerAnkunftLocked)
    s.follower().takt.followerAnkunftLocked(z, laufVon(h), route);
}

int64_t vorausHops(const project::File& f, const project::Train& zug) {
  for (const project::Gattung& g : f.Gattungen)
    if (!zug.Gattung.empty() && g.Key == zug.Gattung && g.Lookahead > 0) return g.Lookahead;
  return 1;
}

}  // namespace

void handRouteTick(Server& s, const zugZug& z, heldRoute& route, const heckTakt& h,
                   const fahrstrasse::dispatchWorld& w) {
  s.mu.assertHeld();
  fahrstrasse::dispatcher* d = s.dispatcher.get();
  if (!d || !z.train || !z.st || route.hops.empty()) return;
  follower::followerTrainState& st = *z.st;
  kopfImPlanLocked(s, z.train->ID, route);
  const int64_t h0 = route.headHop;
  if (h0 < 0 || route.hops[static_cast<size_t>(h0)].Block != st.BlockID) {
    if (!(h0 < 0 && st.BlockID == route.from)) route.advanceHead(st.BlockID);
    if (route.headHop != h0 && route.headHop >= 0) route.enteredAt[route.headHop] = z.now;
  }
  const fensterNachbarn n = fensterNachbarnVon(s);
  const fensterZug zug{z.train->ID, z.train->Name, z.train->Zuglast, z.train->LenCm,
                       0,           z.kurve,       z.rampeMs};
  const follower::FollowerSafety* safety = h.lauf->safety ? &*h.lauf->safety : nullptr;
  const double v = kennlinie::rohCmSForStep(z.kurve, std::llround(st.EffStep));
  // A slowly driven train still books its braking distance ahead.
  maybeExtendBooking(d, n, zug, st, &route, h.lauf->topo, safety, vorausHops(s.project, *z.train),
                     std::max(12.0, v), w);
  federFensterAndruecken(d, n, &route);
  freigeben(s, lageFuer(s, z, h, &w), route);
  // The hold before a turnout ahead switched from outside, as for a train with a drive order.
  // The turnouts' and the follower's parts name the same lock through their own server
  // reference.
  [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    const Weichen::lageGleichGehalten gleich = s.weichen().lageGleichHaltenLocked();
    s.follower().fremdFensterLocked(z.train->ID, z.train->Name, &route, z.now, gleich.gleich);
  }();
  st.CarryConnCm = follower::connCmToNextConfirmedCm(&route, st.BlockID);
  st.CarryCap = verfolgung::carryCapCm(h.lauf->topo, &route, st.BlockID);
}

bool handRouteAlign(Server& s, const zugZug& z, heldRoute& route, const heckTakt& h) {
  s.mu.assertHeld();
  if (!z.train || !z.st || route.angekommen || z.lok.Step > 0 || z.st->ForwardEnd < 0 ||
      z.st->BlockID == route.endBlock())
    return false;
  // An armed automatic train is turned by its own dispatch; a second command here would turn
  // it twice.
  if (h.lauf)
    if (auto a = h.lauf->autoSt.find(z.train->ID);
        a != h.lauf->autoSt.end() && a->second.On && a->second.Mode == "auto")
      return false;
  const fahrstrasse::endeWahl aus = fahrstrasse::routeExitEnd(h.lauf->topo, &route, z.st->BlockID);
  if (!aus.ok || aus.ende == z.st->ForwardEnd || z.train->Locos.empty()) return false;
  const std::string& lokId = z.train->Locos.front().ID;
  const project::Loco* lok =
      z.loks ? z.loks->mit(lokId) : project::LokIndex(s.project.Locos).mit(lokId);
  if (!lok || lok->Address <= 0 || z.lok.Dir == 0 || z.lok.Step != 0) return false;
  const std::string name = zugName(*z.train);
  if (!route.nasenWendeAm.isZero()) {
    if (route.nasenWendeGewarnt || z.now.sub(route.nasenWendeAm) <= std::chrono::seconds(3))
      return false;
    route.nasenWendeGewarnt = true;
    s.logf(
        "Fahren V2: %s — im Stand gedreht, aber das Ausfahrt-Ende in %s ist nicht mitgekippt; "
        "kein zweiter Versuch.",
        z.train->ID, z.st->BlockID);
    s.logbuch().logbuchAnhaengenLocked(
        "fahr", name,
        "Die Lok wurde gedreht, aber Dravo-Talvor sieht die neue Fahrtrichtung nicht — die "
        "Fahrstraße führt weiter über das Heck. Bitte den Zug mit ⟳ drehen oder neu aufstellen. "
        "Tragen mehrere Loks dieselbe Adresse?",
        2, {});
    return false;
  }
  const tickNachbarn& t = s.follower().takt;
  driveCmd c;
  c.trainID = z.train->ID;
  c.locoID = lokId;
  c.step = 0;
  c.dir = -z.lok.Dir;
  c.reason = "Fahrstraßen-Modus: Nase auf die gebuchte Straße drehen";
  if (!t.enqueueDriveCmd || !t.enqueueDriveCmd(c)) return false;
  route.nasenWendeAm = z.now;
  s.logf(
      "Fahren V2: %s — gebuchte Straße verlässt %s über das Heck; Zug im Stand gedreht "
      "(Fahrstraßen-Modus).",
      z.train->ID, z.st->BlockID);
  s.logbuch().logbuchAnhaengenLocked(
      "fahr", name,
      "Die Fahrstraße führt nach hinten — der Zug wurde im Stand gedreht. Du fährst jetzt "
      "VORWÄRTS auf die Straße.",
      1, {});
  return true;
}

bool handRouteDone(Server& s, const zugZug& z, heldRoute& route, const heckTakt& h,
                   const fahrstrasse::dispatchWorld* snap) {
  s.mu.assertHeld();
  fahrstrasse::dispatcher* d = s.dispatcher.get();
  if (!d || !z.train || !z.st || route.hops.empty()) return false;
  const follower::FollowerSafety sicher = h.lauf->safety.value_or(follower::FollowerSafety{});
  const follower::FahrKarte& topo = h.lauf->topo;
  const std::string train = z.train->ID;
  const double len = z.train->LenCm;
  const std::string ende = route.hops.back().Block;
  if (route.angekommen && z.lok.Step == 0 && z.st->BlockID != ende &&
      fahrstrasse::zugHatStrasseVerlassen(topo, len, z.st, &route, s.project.TurnoutPos, sicher)) {
    handFreigeben(s, train, z.now);
    s.logf("Fahren V2: %s steht nicht mehr auf seiner Fahrstraße (Ende %s) — freigegeben.",
           nameMitId(zugName(*z.train), train), nameMitId(blockLabelLocked(s, ende), ende));
    return true;
  }
  const int64_t letzter = static_cast<int64_t>(route.hops.size()) - 1;
  if (z.st->BlockID != route.endBlock() || route.headHop != letzter) return false;
  const bool vorher = route.angekommen;
  route.angekommen = true;
  follower::autoState* a = autoVon(h, train);
  if (a) a->ZielBenannt = route.zielBenannt;
  const std::string block = z.st->BlockID;
  const std::string name = zugName(*z.train);
  if (fahrstrasse::heckStehtUeber(len, z.st, &route, topo, sicher) || (vorher && !(len > 0))) {
    if (!vorher) {
      s.logf(
          "Fahren V2: %s steht am Straßen-Ende (%s) — Heck steht noch im Verbindungsweg, die "
          "Fahrstraße bleibt gebucht.",
          nameMitId(name, train), nameMitId(blockLabelLocked(s, block), block));
      s.logbuch().logbuchAnhaengenLocked(
          "fahr", name,
          "am Ziel angekommen — das Heck steht noch über den Weichen, die Fahrstraße bleibt "
          "gebucht",
          1, {});
      handAnkunft(s, z, h, &route);
    }
    heckFreigabeImStandLocked(s, z, route, h, snap);
    return true;
  }
  handFreigeben(s, train, z.now);
  if (vorher) {
    s.logf("Fahren V2: %s — Heck hat den Verbindungsweg verlassen, Fahrstraße freigegeben.",
           nameMitId(name, train));
    return true;
  }
  const std::string zusatz = a && a->Mode == "auto" ? "" : " (von Hand gefahren)";
  s.logf("Fahren V2: %s steht am Straßen-Ende (%s)%s — Fahrstraße freigegeben.",
         nameMitId(name, train), nameMitId(blockLabelLocked(s, block), block), zusatz);
  s.logbuch().logbuchAnhaengenLocked(
      "fahr", name, "am Ziel angekommen" + zusatz + " — Fahrstraße freigegeben", 1, {});
  handAnkunft(s, z, h, nullptr);
  return true;
}

bool handRouteExpire(Server& s, const zugZug& z, heldRoute& route, const heckTakt& h) {
  s.mu.assertHeld();
  fahrstrasse::dispatcher* d = s.dispatcher.get();
  if (!z.train || !z.st) return false;
  follower::autoState* a = autoVon(h, z.train->ID);
  if (!a || a->Mode != "stellwerk" || route.angekommen || !d || z.lok.Step > 0) return false;
  if (!nochNichtAngetreten(&route, z.st->BlockID) || route.since.isZero()) return false;
  const double sek = std::chrono::duration<double>(z.now.sub(route.since)).count();
  if (sek < 120) return false;
  const std::string train = z.train->ID;
  const std::string ziel = blockLabelLocked(s, route.endBlock());
  buchungZuruecknehmen(*d, train, z.st, z.now);
  a->Departed = false;
  a->NextAt = z.now.add(std::chrono::seconds(4));
  followerRoutesGeaendert(s);
  if (s.follower().followerBroadcastAutoMode)
    s.follower().followerBroadcastAutoMode(train, a->Mode, a->On, a->Departed, a->WaitWhy);
  s.logf("STELLWERK: %s — Straße nach %s seit %.0f s nicht angetreten; freigegeben und entwaffnet.",
         train, ziel, sek);
  s.logbuch().logbuchAnhaengenLocked(
      "fahr", zugName(*z.train),
      base::sprintf("Die gelegte Fahrstraße nach %s wurde nicht angetreten und ist nach %.0f "
                    "Sekunden wieder freigegeben — sie hätte sonst die Blöcke für alle anderen "
                    "gehalten. Abfahr-Pfeil drücken, dann wird eine neue gelegt.",
                    ziel, 120.0),
      2, {});
  return true;
}

void ankunftStrasseLocked(Server& s, const zugZug& z, const follower::followerLauf& lauf) {
  fahrstrasse::dispatcher* d = s.dispatcher.get();
  if (!d || !z.train) return;
  auto it = d->held.find(z.train->ID);
  if (it == d->held.end() || !it->second) return;
  heldRoute& route = *it->second;
  const follower::FollowerSafety sicher = lauf.safety.value_or(follower::FollowerSafety{});
  if (fahrstrasse::heckStehtUeber(z.train->LenCm, z.st, &route, lauf.topo, sicher)) {
    route.angekommen = true;
    s.logf("Fahren V2: %s — Heck steht noch im Verbindungsweg, die Fahrstraße bleibt gebucht "
           "(sichert die Weichen, bis er weiterfährt).",
           zugName(*z.train));
  } else {
    releaseHeld(*d, z.train->ID, z.now);
    s.logf("Fahren V2: %s — ganz im Block, Fahrstraße freigegeben.", zugName(*z.train));
  }
  followerRoutesGeaendert(s);
}

void strassenOhneZugMelden(Server& s) {
  fahrstrasse::dispatcher* d = s.dispatcher.get();
  if (!d || (d->held.empty() && d->ohneZugGemeldet.empty())) return;
  // The routes whose train the project no longer has, found under the lock without a copy of
  // the train ids: nearly always none.
  std::vector<const std::string*> ohneZug;
  {
    base::ReadOnlyLock lock(s.mu);
    const std::vector<project::Train>& liste = s.project.Trains;
    // Searched through an index the engine's thread keeps, made only when a search is due.
    thread_local project::ZugIndex zuege;
    bool indexGilt = false;
    const auto suchen = [&](const std::string& id) {
      if (!indexGilt) zuege.neu(liste);
      indexGilt = true;
      return zuege.mit(id);
    };
    const auto imProjekt = [&](const std::string& id) { return suchen(id) != nullptr; };
    for (auto it = d->ohneZugGemeldet.begin(); it != d->ohneZugGemeldet.end();) {
      auto h = d->held.find(it->first);
      const bool weg =
          h == d->held.end() || !h->second || h->second->gen != it->second || imProjekt(it->first);
      it = weg ? d->ohneZugGemeldet.erase(it) : std::next(it);
    }
    // Every held route's train each tick: first at the list place where it was found last, by
    // the route's place among the held ones. A train with the route's id there proves that
    // the project has it, so the search is left for the routes whose train moved or left.
    thread_local std::vector<size_t> plaetze;
    plaetze.resize(d->held.size(), liste.size());
    size_t k = 0;
    for (const auto& [train, route] : d->held) {
      size_t& platz = plaetze[k++];
      if (!route) continue;
      bool da = platz < liste.size() && liste[platz].ID == train;
      if (!da)
        if (const project::Train* t = suchen(train)) {
          platz = static_cast<size_t>(t - liste.data());
          da = true;
        }
      assert(da == std::any_of(liste.begin(), liste.end(),
                               [&](const project::Train& t) { return t.ID == train; }));
      if (!da) ohneZug.push_back(&train);
    }
  }
  for (const std::string* z : ohneZug) {
    const std::string& train = *z;
    const std::shared_ptr<follower::heldRoute>& route = d->held.at(train);
    if (auto g = d->ohneZugGemeldet.find(train);
        g != d->ohneZugGemeldet.end() && g->second == route->gen)
      continue;
    d->ohneZugGemeldet[train] = route->gen;
    std::string weg = route->from;
    for (const follower::routeHop& hop : route->hops) weg += " → " + hop.Block;
    const std::string name = route->zugName.empty() ? train : route->zugName;
    const std::string satz = base::sprintf(
        "Fahrstraße von „%s“ (%s) hat keinen Zug mehr im Projekt — vorher nachsehen, ob der Zug "
        "noch auf den Weichen steht, dann von Hand freigeben.",
        name, weg);
    s.logf("%s", satz);
    s.logbuch().logbuchAppendServer("warn", name, satz, 2);
  }
}

void heckSlotsSetzen(Server& s) {
  tickNachbarn& t = s.follower().takt;
  if (!t.heldRoute)
    t.heldRoute = [&s](const std::string& train) -> follower::heldRoute* {
      fahrstrasse::dispatcher* d = s.dispatcher.get();
      if (!d) return nullptr;
      auto it = d->held.find(train);
      return it == d->held.end() ? nullptr : it->second.get();
    };
  t.kopfImPlanLocked = [&s](const zugZug& z, heldRoute& route) {
    kopfImPlanLocked(s, z.train->ID, route);
  };
  t.heckNachBuchung = [&s, cache = std::make_shared<heckSchnappschuss>()](
                          const zugZug& z, heldRoute& route, const heckTakt& h) {
    if (!s.dispatcher) return;
    const fahrstrasse::dispatchWorld& snap = schnappschuss(s, *cache, h, z.now, false);
    fahrstrasse::heckLage l = lageFuer(s, z, h, &snap);
    // The train's kept lookups of its route's blocks spare the map's for the hops the pass reads.
    if (z.routeBloecke) {
      z.routeBloecke->fuellenGemerkt(*l.bloecke, route);
      l.hopB = z.routeBloecke;
    }
    freigeben(s, l, route);
  };
  t.ankunftStrasseLocked = [&s](const zugZug& z, const follower::followerLauf& lauf) {
    ankunftStrasseLocked(s, z, lauf);
  };
  t.heckImStand = [&s, cache = std::make_shared<heckSchnappschuss>()](
                      const zugZug& z, heldRoute& route, const heckTakt& h) {
    // Only the dispatcher's own route of the train is driven by hand.
    bool hand = false;
    if (const fahrstrasse::dispatcher* d = s.dispatcher.get(); d && z.train)
      if (auto it = d->held.find(z.train->ID); it != d->held.end())
        hand = it->second.get() == &route;
    if (!hand) {
      if (z.lok.Step > 0) return;
      if (fahrstrasse::kopfImStandNachziehen(&route, z.st, z.rampeMs, z.now)) {
        fahrstrasse::markenPruefen(route);
        followerRoutesGeaendert(s);
      }
      const fahrstrasse::dispatchWorld* snap =
          route.headHop >= 0 ? &schnappschuss(s, *cache, h, z.now, false) : nullptr;
      return heckFreigabeImStandLocked(s, z, route, h, snap);
    }
    if (z.lok.Step > 0)
      return handRouteTick(s, z, route, h, schnappschuss(s, *cache, h, z.now, true));
    handRouteAlign(s, z, route, h);
    if (fahrstrasse::kopfImStandNachziehen(&route, z.st, z.rampeMs, z.now)) {
      fahrstrasse::markenPruefen(route);
      followerRoutesGeaendert(s);
    }
    const fahrstrasse::dispatchWorld* snap =
        route.headHop >= 0 ? &schnappschuss(s, *cache, h, z.now, false) : nullptr;
    if (handRouteDone(s, z, route, h, snap) || handRouteExpire(s, z, route, h)) return;
    heckFreigabeImStandLocked(s, z, route, h, snap);
  };
  FollowerNachbarn& n = s.follower().nachbarn;
  n.strassenOhneZugMelden = [&s](follower::followerLauf&, base::Time) { strassenOhneZugMelden(s); };
  n.heckAbstaendeAuffrischen = [&s](const follower::FahrKarte& karte) {
    fahrstrasse::heckAbstaendeAuffrischen(s.dispatcher.get(), karte);
  };
}

}  // namespace talvor::server
