// Block entry from rising edges and the re-check of witness suspicions, in the engine task.
//
// The engine's maps come in through the run state; the project is read and written under the
// central lock, which the advance holds only for the placement, the transit measurement and the
// curve copy. Log lines, logbook entries, the save request and the anchor push all happen after
// it is released. A refusal is told once per target block (PhantomInto).
#include <algorithm>

#include "base/format.h"
#include "base/text_trim.h"
#include "base/vorladen.h"
#include "follower/einfahrt.h"
#include "kennlinie/fenster.h"
#include "project/kurven.h"
#include "project/lokindex.h"
#include "server/buehne/buehne.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

using follower::followerCandidate;
using follower::followerLauf;
using follower::followerTrainState;

namespace {

constexpr base::Duration kVerdachtFrist = std::chrono::seconds(60);
// A train just stopped at its block's end may still put its nose over the edge: its decoder
// ramp, or a position model a little short, or the rise arriving after the step-0 echo.
constexpr base::Duration kAuslaufFrist = std::chrono::seconds(2);
constexpr double kAuslaufRestCm = 15;

// Whether a train whose locomotive stands at step 0 can still be the one entering over its
// forward end: the step fell to 0 only just (its last change; zero when it never ran since
// first seen), or the model still rolls it out, and it stands at that end.
bool rolltNochAus(const followerTrainState& st, const follower::FollowerBlock& b, base::Time now) {
  const bool eben = !st.StepTs.isZero() && now.sub(st.StepTs) <= kAuslaufFrist;
  if (!(eben || st.EffStep > 0)) return false;
  if (!(b.CmLen > 0)) return true;
  if (st.ForwardEnd != 0 && st.ForwardEnd != 1) return false;
  const double rest = st.ForwardEnd == 1 ? b.CmLen - st.PosCm : st.PosCm;
  return rest <= kAuslaufRestCm;
}

struct einfahrtTreffer {
  followerCandidate kandidat;
  follower::FollowerHop hop;
  int64_t ende = 0;
  follower::followerLoco lok;
};

}  // namespace

bool elektrischerTyp(std::string_view typ) {
  typ = base::trimSpace(typ);
  return typ == "electric" || typ == "kleinelok" || typ == "krokodil" || typ == "railcar";
}

std::vector<followerCandidate> Follower::followerPlacedTrains() {
  std::vector<followerCandidate> r;
  followerPlacedTrainsIn(r);
  return r;
}

bool Follower::followerPlacedTrainsIn(std::vector<followerCandidate>& r, bool mitLoks,
                                      std::vector<size_t>* neueBloecke) {
  base::ReadOnlyLock lock(s_.mu);
  // Found while writing over the last entries, so that a caller keeping what it made of them
  // needs no second list to compare with. `sonstGleich`: all but the blocks stayed, so a
  // caller may change the entries of the new blocks alone.
  bool gleich = true;
  bool sonstGleich = true;
  if (neueBloecke) neueBloecke->clear();
  // Asked each moment of the dispatch world: the index keeps its storage.
  thread_local project::LokIndex loks;
  if (mitLoks) loks.neu(s_.project.Locos);
  size_t n = 0;
  // The trains' records are large and cold since the last moment: the fields read below are
  // loaded a few trains ahead, so that the loads overlap instead of each waiting for its own.
  const std::vector<project::Train>& zuege = s_.project.Trains;
  const auto vorladen = [](const project::Train& v) {
    base::bereichVorladen(&v.ID, sizeof v.ID);
    base::bereichVorladen(&v.Gattung, sizeof v.Gattung);
    base::bereichVorladen(&v.LenCm, sizeof v.LenCm);
    base::bereichVorladen(&v.Wendezug, sizeof v.Wendezug);
    base::bereichVorladen(&v.Locos, sizeof v.Locos);
    base::bereichVorladen(&v.Placement, sizeof v.Placement);
  };
  // Far enough ahead for a load to arrive while the trains between are written: each train's
  // fields lie on eight lines of its record.
  constexpr size_t kVoraus = 8;
  for (size_t i = 0; i < kVoraus && i < zuege.size(); ++i) vorladen(zuege[i]);
  for (size_t i = 0; i < zuege.size(); ++i) {
    if (i + kVoraus < zuege.size()) vorladen(zuege[i + kVoraus]);
    const project::Train& t = zuege[i];
    if (!t.Placement || t.Placement->BlockID.empty() || t.Locos.empty()) continue;
    // Written over the last call's entry, whose strings keep their room.
    if (n == r.size()) {
      r.emplace_back();
      gleich = sonstGleich = false;
    }
    followerCandidate& c = r[n++];
    const bool zugWieVorher =
        sonstGleich && c.trainID == t.ID && c.cab == t.Wendezug && c.lenCm == t.LenCm;
    const bool blockWieVorher = zugWieVorher && c.block == t.Placement->BlockID;
    // Every other field is written below; these two only with the locomotives.
    c.addr = 0;
    c.elok = false;
    if (!zugWieVorher) {
      sonstGleich = false;
      c.trainID = t.ID;
    }
    if (!blockWieVorher) {
      gleich = false;
      c.block = t.Placement->BlockID;
      if (zugWieVorher && neueBloecke) neueBloecke->push_back(n - 1);
    }
    c.gattung = t.Gattung;
    c.cab = t.Wendezug;
    c.lenCm = t.LenCm;
    const std::optional<int64_t>& fe = t.Placement->ForwardEnd;
    c.fwd = fe && (*fe == 0 || *fe == 1) ? *fe : -1;
    c.hasCm = t.Placement->PosCm.has_value();
    c.posCm = t.Placement->PosCm.value_or(0);
    if (!mitLoks) continue;
    for (const project::TrainVehicle& v : t.Locos) {
      const project::Loco* l = loks.mit(v.ID);
      if (!l) continue;
      if (&v == &t.Locos.front()) c.addr = l->Address;
      if (elektrischerTyp(l->Type)) c.elok = true;
    }
  }
  if (n != r.size()) gleich = sonstGleich = false;
  if (neueBloecke && !sonstGleich) neueBloecke->clear();
  r.resize(n);
  return gleich;
}

void Follower::followerRising(followerLauf& lauf, const std::string& block,
                              const std::string& nachpruefZug) {
  std::vector<followerCandidate> kandidaten = followerPlacedTrains();
  std::optional<follower::WeichenLagen> lagen;
  follower::LageGleich gleich;
  auto lagenHolen = [&] {
    if (lagen) return;
    lagen = s_.weichen().turnoutPosSnapshot();
    gleich = s_.weichen().lageGleichFn();
  };

  // 1. The candidates that can have entered the block.
  std::vector<einfahrtTreffer> treffer;
  for (const followerCandidate& c : kandidaten) {
    if (c.block == block) continue;
    auto st = lauf.trainSt.find(c.trainID);
    if (st == lauf.trainSt.end() || st->second.BlockID != c.block) {
      followerTrainState neu;
      neu.BlockID = c.block;
      neu.ForwardEnd = c.fwd;
      if (c.fwd == 0 || c.fwd == 1)
        s_.logf(
            "Follower: %s in %s — Vorwärts-Ende %d aus der gespeicherten Aufstellung "
            "übernommen (R1).",
            zugImLog(s_, c.trainID), blockImLog(s_, c.block), c.fwd);
      if (c.hasCm) {
        neu.PosCm = c.posCm;
        neu.CmFromSave = true;
      }
      st = lauf.trainSt.insert_or_assign(c.trainID, std::move(neu)).first;
    }
    auto lok = lauf.locoSt.find(c.addr);
    const bool faehrt = lok != lauf.locoSt.end() && lok->second.Step > 0;
    auto b = lauf.topo.find(c.block);
    // Without a dispatcher no block is reserved, so a standing train enters only on a re-check
    // or while it still rolls out at its forward end.
    if (!faehrt && c.trainID != nachpruefZug &&
        !(lok != lauf.locoSt.end() && b != lauf.topo.end() &&
          rolltNochAus(st->second, b->second, s_.clock().now())))
      continue;
    if (b == lauf.topo.end()) continue;
    lagenHolen();
    std::optional<follower::hopTreffer> hop =
        follower::followerMatchHopLage(b->second, st->second.ForwardEnd, block, *lagen, gleich);
    if (!hop) {
      // A hop across a turntable is no hop of the block: the booked route holds it.
      std::optional<follower::drehscheibenHop> dreh =
          s_.buehne().drehscheibeHeldHop(c.trainID, c.block, block);
      if (dreh)
        treffer.push_back({c, std::move(dreh->hop), dreh->ende,
                           lok != lauf.locoSt.end() ? lok->second : follower::followerLoco{}});
      continue;
    }
    treffer.push_back({c, *hop->hop, hop->ende,
                       lok != lauf.locoSt.end() ? lok->second : follower::followerLoco{}});
  }

  // 3. One candidate. Without a dispatcher there is no reservation to decide between several.
  if (treffer.empty()) return;
  if (treffer.size() > 1) {
    s_.logf("Follower: Flanke %s mehrdeutig (%d fahrende Nachbarn) — kein Move.",
            blockImLog(s_, block), static_cast<int64_t>(treffer.size()));
    return;
  }
  const einfahrtTreffer& m = treffer.front();
  const std::string& zug = m.kandidat.trainID;
  followerTrainState& st = lauf.trainSt[zug];
  const std::string alt = st.BlockID;
  const base::Time now = s_.clock().now();

  // 4. The checks; a refusal already told for this block stays silent.
  // Logs "Follower: Vorruecken A→B ABGELEHNT — <grund>. <name> bleibt stehen." and the
  // logbook entry, once per target block.
  auto ablehnen = [&](const std::string& grund, const std::string& buchText) {
    if (st.PhantomInto == block) return;
    st.PhantomInto = block;
    const std::string name = trainNameOf(zug);
    s_.logf("Follower: Vorruecken %s→%s ABGELEHNT — %s. %s bleibt stehen.", blockImLog(s_, alt),
            blockImLog(s_, block), grund, nameMitId(name, zug));
    s_.logbuch().logbuchAppendServer("warn", name, buchText, 2);
  };
  lagenHolen();
  if (std::string fremd = follower::fremderZugIn(block, zug, kandidaten, lauf.trainSt, lauf.topo,
                                                 *lagen);
      !fremd.empty()) {
    if (st.PhantomInto == block) return;
    st.PhantomInto = block;
    const std::string von = blockImLog(s_, alt);
    const std::string nach = blockImLog(s_, block);
    s_.logf(
        "Follower: Vorruecken %s→%s ABGELEHNT — in %s steht laut Sirdal noch %s; die "
        "Meldung gehoert zu ihm. %s bleibt in %s.",
        von, nach, nach, fremd == "*" ? std::string("mehr als ein Zug") : zugImLog(s_, fremd),
        zugImLog(s_, zug), von);
    return;
  }
  {
    const follower::WeichenLagen frisch = s_.weichen().turnoutPosSnapshot();
    const std::string text =
        follower::hopLageWiderspruchMit(frisch, s_.weichen().lageGleichFn(), m.hop);
    if (!text.empty()) {
      // Without a dispatcher no train has a booked route, so the logbook always hears of it.
      const std::string name = blockLabel(s_, block);
      ablehnen(text, base::sprintf("%s meldet sich belegt, aber dorthin führt gerade kein Weg: "
                                   "%s. Der Zug wird NICHT nach %s vorgerückt.",
                                   name, text, name));
      return;
    }
  }
  if (const std::string text = follower::hopWitnessRefusal(
          st.BlockID, st.AnchorTs, lauf.blockOcc, lauf.blockLastOcc, lauf.melderRise, m.hop, now);
      !text.empty()) {
    if (!st.WitnessVerdacht || st.WitnessVerdacht->Into != block)
      st.WitnessVerdacht = follower::witnessVerdacht{block, now};
    const std::string name = blockLabel(s_, block);
    ablehnen(text, base::sprintf("%s meldet sich belegt, aber %s. Der Zug wird NICHT nach %s "
                                 "vorgerückt — das sieht nach einem flatternden Belegtmelder aus.",
                                 name, text, name));
    return;
  }

  // 5. The advance.
  st.PhantomInto.clear();
  st.WitnessVerdacht.reset();
  const int64_t toEnd = m.hop.ToEnd;
  auto ziel = lauf.topo.find(block);
  double v = 0;
  std::optional<project::TrainLearnedCurve> kurve;
  {
    base::MutexLock lock(s_.mu);
    project::Train* t = zugMit(s_.project, zug);
    if (!t) return;
    // The transit measurement of the block just left reads the state as it still is (old
    // block, old anchor, armed step).
    if (auto links = lauf.topo.find(alt); links != lauf.topo.end())
      transitMessungLocked(*t, st, links->second, &m.hop, m.ende, block, m.lok, now,
                           zug == nachpruefZug);
    if (!t->Placement) t->Placement = project::TrainPlacement{};
    project::TrainPlacement& p = *t->Placement;
    const bool leitRev = !t->Locos.empty() && t->Locos.front().Rev;
    const bool push = leitRev != (m.lok.Dir < 0);
    const follower::zugAusdehnung a = zugAusdehnungLocked(zug, push);
    const double d = a.bekannt ? a.blindVornCm : 0;
    if (ziel != lauf.topo.end()) {
      const double len = ziel->second.CmLen;
      v = std::clamp(toEnd == 0 ? d : len - d, 0.0, std::max(len, 0.0));
    }
    p.BlockID = block;
    p.HeadW.reset();
    p.FromBlock = alt;
    p.Push = push;
    p.PosCm = v;
    p.ForwardEnd = 1 - toEnd;
    p.Dir = toEnd == 0 ? 1 : -1;
    p.Orient = push ? toEnd : 1 - toEnd;
    if (!t->Locos.empty())
      if (const project::TrainLearnedCurve* k = project::LokKurve(&s_.project, t->Locos.front().ID)) {
        kurve.emplace();
        kurve->CmPerS = k->CmPerS;
        kurve->Samples = k->Samples;
        kurve->Hops = k->Hops;
      }
  }
  if (ziel != lauf.topo.end() && ziel->second.RcDir == "off") {
    st.RcUnsureFrom = block;
    st.RcPol = 1 - st.RcPol;
    st.RcPolSeit = block;
    st.RcLoopSeen = true;
  }
  st.RcLogBlock.clear();
  st.BlockID = block;
  st.ForwardEnd = 1 - toEnd;
  st.AnchorTs = now;
  st.ArmBlock = block;
  st.ArmStep = m.lok.Step;
  st.ArmDir = m.lok.Dir;
  st.ArmDirty = false;
  st.MessStoerGrund.clear();
  st.MessStoerTs = {};
  if (st.MessBlock != block) {
    st.MessStufe = 0;
    st.MessAnnCmS = 0;
  }
  st.PosCm = v;
  ++st.AnkerNr;
  st.PosCmTs = now;
  st.CmFromSave = false;
  st.CmSaved = false;
  st.CarryCm = 0;
  st.SegCm = v;
  st.SegTs = now;
  st.SegStep = m.lok.Step;
  st.SegDirty = false;
  if (zug == nachpruefZug)
    kennlinie::messFensterStoeren(&st, "Vorrücken nachgeholt (Zeugen-Nachprüfung) — Einfahrtzeit unsicher",
                                  now);
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();

  follower::FollowerEvent ev;
  ev.Train = zug;
  ev.Block = block;
  ev.FromBlock = alt;
  ev.EntryEnd = toEnd;
  ev.Ts = now.unixMilli();
  ev.Step = m.lok.Step;
  ev.Dir = m.lok.Dir;
  ev.ForwardEnd = 1 - toEnd;
  ev.Orient = zugRueckwaertsVon(zug, m.lok.Dir < 0) ? toEnd : 1 - toEnd;
  ev.LearnedCurve = std::move(kurve);
  vorlaufStempeln(ev, *ev.ForwardEnd != *ev.Orient);
  followerBroadcastAnchor(ev);
}

void Follower::witnessNachpruefung(followerLauf& lauf) {
  const base::Time now = s_.clock().now();
  std::vector<std::string> zuege;
  for (const auto& [id, st] : lauf.trainSt)
    if (st.WitnessVerdacht) zuege.push_back(id);
  for (const std::string& zug : zuege) {
    auto it = lauf.trainSt.find(zug);
    if (it == lauf.trainSt.end() || !it->second.WitnessVerdacht) continue;
    followerTrainState& st = it->second;
    const follower::witnessVerdacht v = *st.WitnessVerdacht;
    if (st.BlockID == v.Into) {
      st.WitnessVerdacht.reset();
      continue;
    }
    if (now.sub(v.Ab) > kVerdachtFrist) {
      s_.logf(
          "Follower: Zeugen-Verdacht %s→%s verfallen (keine neue Beweislage) — Zug prüfen "
          "oder neu aufstellen.",
          blockImLog(s_, st.BlockID), blockImLog(s_, v.Into));
      st.WitnessVerdacht.reset();
      continue;
    }
    auto belegt = lauf.blockOcc.find(v.Into);
    if (belegt == lauf.blockOcc.end() || !belegt->second) {
      st.WitnessVerdacht.reset();
      continue;
    }
    const std::string alt = st.BlockID;
    followerRising(lauf, v.Into, zug);
    // The entry may have replaced the state (a placement changed by hand).
    auto nach = lauf.trainSt.find(zug);
    if (nach == lauf.trainSt.end() || nach->second.BlockID != v.Into) continue;
    nach->second.WitnessVerdacht.reset();
    const std::string name = trainNameOf(zug);
    s_.logf(
        "Follower: Vorrücken %s→%s NACHGEHOLT — die Beweislage hat gedreht (Zeuge meldete "
        "verspätet oder %s wurde frei). %s fährt weiter.",
        blockImLog(s_, alt), blockImLog(s_, v.Into), blockImLog(s_, alt), nameMitId(name, zug));
    s_.logbuch().logbuchAppendServer(
        "warn", name,
        base::sprintf("Vorrücken nach %s nachgeholt: der Weichen-Zeuge hatte verspätet ausgelöst "
                      "(oder der alte Block wurde frei) — bitte den Melder an dieser Weiche im "
                      "Blick behalten.",
                      v.Into),
        1);
  }
}

}  // namespace talvor::server
