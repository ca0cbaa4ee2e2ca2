/*
 * Builds a simulated layout from a project and runs it on a periodic task, so a fake command
 * station has trains and sensors to talk to. The start picks the interface, computes the driving
 * map, fills in the station's defaults, loads the world with map, turnout positions and vehicles,
 * and only then launches the task. Each tick moves the world and passes on sensor changes as
 * differences from the previous tick. Drive, switch and power commands go straight to the same
 * world and show up in feedback only through a later tick.
 */
#include "fakes/anlage_welt/anlage_welt.h"

#include <algorithm>

#include "base/format.h"
#include "base/select.h"
#include "server/follower/follower.h"
#include "server/melder/melder.h"

namespace talvor::fakes {

namespace drv = sirdal::driver;
namespace fw = follower;

namespace {

// The tick loop falls back to a step of 0.1 s after a stall, which is this same period; change the
// two together.
constexpr base::Duration kTakt = std::chrono::milliseconds(100);

bool standardFuer(const project::Interface& i, std::string_view was) {
  return std::find(i.StandardFor.begin(), i.StandardFor.end(), was) != i.StandardFor.end();
}

// The station's view of the map: what names no interface and is the station's by standard
// gets its id, turnouts without a protocol are DCC.
void karteFuerStation(fw::FollowerTopo& t, const project::Interface& i) {
  const bool melder = standardFuer(i, "feedback");
  const bool weichen = standardFuer(i, "switch");
  const auto eigen = [&](std::string& itf, bool standard) {
    // Only an empty name is filled, so an element assigned to another interface keeps it and stays
    // outside this station's view.
    if (itf.empty() && standard) itf = i.ID;
  };
  for (fw::FollowerBlock& b : t.Blocks) {
    for (fw::FollowerMelder& m : b.Melders) eigen(m.Itf, melder);
    for (auto& ende : b.Ends)
      for (fw::FollowerHop& h : ende) {
        for (fw::FollowerVia& v : h.Via) {
          eigen(v.Itf, weichen);
          if (v.Proto.empty()) v.Proto = "dcc";
          // A turnout without a feedback address keeps its feedback interface empty, even where
          // the station is standard for feedback.
          if (!v.FbAddr.empty()) eigen(v.FbItf, melder);
        }
        for (fw::FollowerPiece& p : h.Pieces)
          if (!p.FbAddr.empty()) eigen(p.FbItf, melder);
      }
  }
  for (auto& [id, g] : t.Endlagen) eigen(g.Itf, melder);
}

// The map as the program computes it from the track plan; a project without a drawn block
// gives its stored section instead.
base::Result<fw::FollowerTopo> karteDesProjekts(const project::File& projekt) {
  // A missing, non-array or empty block list all lead to the stored section; a plan with blocks
  // that fails to compute is an error and does not fall back.
  const json::Value* bloecke = projekt.TrackPlan.Model.find("blocks");
  if (bloecke != nullptr && bloecke->isArray() && !bloecke->asArray().empty()) {
    server::karteErgebnis e = server::karteAusPlanVoll(projekt.TrackPlan.Model, {}, {},
                                                       server::melderZentralenAus(&projekt));
    if (e.fehler) return base::fail(base::errorf("Fahrkarte aus dem Plan: %w", *e.fehler));
    return std::move(e.karte);
  }
  server::simTopoAusProjekt karte = server::followerTopoFromProject(&projekt);
  if (karte.fehler) return base::fail(base::errorf("Fahrkarte unlesbar: %w", *karte.fehler));
  if (!karte.topo) return base::fail("das Projekt hat weder Gleisplan-Blöcke noch eine Fahrkarte");
  return std::move(*karte.topo);
}

}  // namespace

base::Result<std::unique_ptr<AnlageWelt>> AnlageWelt::starte(base::Clock& uhr,
                                                             const project::File& projekt,
                                                             const std::string& itf, int64_t module,
                                                             Melden melden) {
  const project::Interface* schnittstelle = nullptr;
  for (const project::Interface& i : projekt.Interfaces)
    if (i.ID == itf) schnittstelle = &i;
  if (schnittstelle == nullptr)
    return base::fail(base::errorf("Schnittstelle %q gibt es im Projekt nicht", itf));
  base::Result<fw::FollowerTopo> karte = karteDesProjekts(projekt);
  if (!karte) return base::fail(karte.error());
  karteFuerStation(*karte, *schnittstelle);

  std::unique_ptr<AnlageWelt> a(new AnlageWelt(uhr, projekt, itf, module, std::move(melden)));
  const std::map<std::string, int64_t> lagen(projekt.TurnoutPos.begin(), projekt.TurnoutPos.end());
  a->welt_->topoNachziehen(&*karte, &lagen);
  // Needs the map loaded first, because the vehicles are placed against the blocks the world
  // already holds.
  a->welt_->setVehicles(server::simVehiclesFromProject(projekt, a->welt_->bloecke(), nullptr));

  // The ticker starts here, so the tick grid is the start's instant.
  base::Ticker ticker = uhr.newTicker(kTakt);
  const base::Chan<base::Unit> stop = a->stopSignal_;
  AnlageWelt* p = a.get();
  // The task keeps a raw pointer to the layout. The object stays at its heap address when the
  // unique_ptr is moved, and the destructor stops the task before the members go.
  a->aufgaben_.go([p, ticker, stop, vorher = uhr.now()](base::Context ctx) mutable {
    for (bool weiter = true; weiter;) {
      base::select(base::recvCase(ticker.c(),
                                  [&](std::optional<base::Time> stempel) {
                                    if (!stempel) return;
                                    double dt =
                                        std::chrono::duration<double>(stempel->sub(vorher)).count();
                                    // A stalled task does not make the trains jump.
                                    if (dt > 1) dt = 0.1;
                                    // Moves on even when the step was cut: after a 3 s gap the
                                    // world advances 0.1 s and the rest is dropped, while a 0.5 s
                                    // gap counts in full.
                                    vorher = *stempel;
                                    p->takt(dt);
                                  }),
                   base::recvCase(stop, [&] { weiter = false; }),
                   base::recvCase(ctx.done(), [&] { weiter = false; }));
    }
    ticker.stop();
  });
  return a;
}

AnlageWelt::AnlageWelt(base::Clock& uhr, project::File projekt, std::string itf, int64_t module,
                       Melden melden)
    : projekt_(std::move(projekt)),
      itf_(std::move(itf)),
      module_(module),
      melden_(std::move(melden)),
      welt_(std::make_shared<server::simWorld>(uhr)) {}

AnlageWelt::~AnlageWelt() { stop(); }

void AnlageWelt::stop() {
  // An explicit stop is followed by another from the destructor, so closing has to tolerate a
  // second call.
  stopSignal_.closeOnce();
  aufgaben_.stop();
}

void AnlageWelt::takt(double dt) {
  welt_->tick(dt);
  std::set<std::pair<int64_t, int64_t>> belegt;
  for (const drv::FeedbackEvent& e : welt_->Occupancy(itf_)) {
    // Text that does not start with a number parses to 0 and is dropped by the lower bound on the
    // module.
    const int64_t modul = std::strtoll(e.ModuleID.c_str(), nullptr, 10);
    if (e.SourceID == itf_ && modul >= 1 && modul <= module_ && e.Channel >= 1 && e.Channel <= 8)
      belegt.emplace(modul, e.Channel);
  }
  // Clearings go out before new occupations. With 1.3 and 1.4 reported before and 1.4 and 2.1
  // occupied now, 1.3 is cleared, then 2.1 is set, and 1.4 causes no call.
  for (const auto& [modul, kontakt] : gemeldet_)
    if (!belegt.contains({modul, kontakt})) melden_(modul, kontakt, false);
  for (const auto& [modul, kontakt] : belegt)
    if (!gemeldet_.contains({modul, kontakt})) melden_(modul, kontakt, true);
  gemeldet_ = std::move(belegt);
}

// An unknown train ID and a train that yields no vehicle give the same refusal text. The learned
// curve comes from the first loco alone and stays null if there is none.
std::optional<std::string> AnlageWelt::aufgleisen(const std::string& trainID,
                                                  const std::string& block, int64_t nase,
                                                  std::optional<double> frontCm) {
  for (const project::Train& t : projekt_.Trains) {
    if (t.ID != trainID) continue;
    std::shared_ptr<const project::TrainLearnedCurve> curve;
    if (!t.Locos.empty())
      if (auto it = projekt_.Eingelernt.find(t.Locos.front().ID);
          it != projekt_.Eingelernt.end() && it->second)
        curve = std::make_shared<const project::TrainLearnedCurve>(*it->second);
    std::optional<server::simVehicle> v =
        server::simVehicleForTrain(t, curve, projekt_.Locos, projekt_.Wagons, nullptr);
    if (!v) break;
    return welt_->aufgleisen(std::move(*v), block, nase, frontCm);
  }
  return "Zug " + trainID + " hat kein Fahrzeug";
}

void AnlageWelt::fahren(drv::LocoCommand c) { welt_->Drive(itf_, std::move(c)); }

// Wire 4 with output 1 switched on becomes address 5 with state 1.
void AnlageWelt::schalten(int64_t draht, int ausgang, bool an) {
  if (!an) return;
  welt_->Switch(itf_,
                drv::AccessoryCommand{
                    .Address = draht + 1, .Protocol = "dcc", .State = ausgang, .Active = true});
}

void AnlageWelt::strom(bool an) { welt_->Power(itf_, an); }

}  // namespace talvor::fakes
