// The dry run's virtual module bus: boosters from the track plan, their channel commands, the
// tick that keeps their readings fresh, and the world's track power that follows them.
#include <mutex>
#include <set>

#include "base/chan.h"
#include "base/select.h"
#include "base/task_group.h"
#include "server/bus/bus.h"
#include "server/bus/modell.h"
#include "server/sim/plan.h"
#include "server/sim/sim.h"
#include "server/simwelt/simwelt.h"

namespace talvor::server {

namespace db = sirdal::dravobus;

namespace {

// Pause between two refreshes in simBoosterTaktStarten; each tick records the states again even
// when no channel has changed.
constexpr base::Duration kBoosterTakt = std::chrono::seconds(2);

// Pairs the text in a plan module's "type" with the bus module type. The match is exact, and
// simBoosterAusPlan drops modules whose text is not listed here.
struct planTyp {
  std::string_view plan;
  int64_t modul;
};
constexpr planTyp kPlanTypen[] = {
    {"booster", db::kTypBooster},
    {"boostermaxi", db::kTypBoosterMaxi},
    {"boostermaxip", db::kTypBoosterMaxiPlus},
};

// Channel B feeds the main track on most types; where it does not, it starts off.
int64_t kanalBAn(int64_t typ) { return bus::speistHauptgleis(typ, true) ? 1 : 0; }

}  // namespace

// Takes the fixed properties from the type's definition; an empty name falls back to the
// definition's name. Channel A starts on, channel B as kanalBAn decides for the type.
db::Module simBoosterModul(int64_t typ, int64_t adresse, const std::string& name) {
  const db::Definition d = db::DefinitionFor(static_cast<int>(typ));
  db::Module m;
  m.Address = adresse;
  m.Type = typ;
  m.TypeName = d.Name;
  m.Kind = d.Kind;
  m.Name = name.empty() ? d.Name : name;
  m.Capabilities = json::List<std::string>(d.Capabilities);
  m.BoosterConfigurable = d.BoosterConfigurable;
  m.Booster =
      db::BoosterData{.ChannelA = 1, .ChannelB = kanalBAn(typ), .MaxCurrentA = d.MaxCurrentA};
  return m;
}

// Skips unusable entries silently instead of failing. Numeric addresses lose their fraction, so
// 2.7 becomes 2, while 0.5 becomes 0 and is dropped.
std::vector<db::Module> simBoosterAusPlan(const project::File& p) {
  std::vector<db::Module> out;
  const json::Value* module = p.TrackPlan.Model.find("modules");
  if (!module || !module->isArray()) return out;
  std::set<int64_t> belegt;
  for (const json::Value& e : module->asArray()) {
    if (!e.isObject()) continue;
    const json::Value* typ = e.find("type");
    if (!typ || !typ->isString()) continue;
    const planTyp* t = nullptr;
    for (const planTyp& k : kPlanTypen)
      if (k.plan == typ->asString()) t = &k;
    if (!t) continue;
    const json::Value* a = e.find("addr");
    const int64_t adresse = a && a->isNumber() ? static_cast<int64_t>(a->asNumber()) : 0;
    // The first module with an address wins; a second one at address 3 is left out. The type was
    // checked before, so a module of an unknown type does not occupy its address.
    if (adresse <= 0 || !belegt.insert(adresse).second) continue;
    const json::Value* n = e.find("name");
    out.push_back(simBoosterModul(t->modul, adresse, n && n->isString() ? n->asString() : ""));
  }
  return out;
}

// The map holds at most one entry, keyed by the interface that serves "drive". Without such an
// interface it stays empty, even with mitVorgabe; that flag only adds a single booster at address
// 1 when the plan yields none.
std::map<std::string, std::shared_ptr<const db::State>> simBusInventar(const project::File& p,
                                                                       bool mitVorgabe) {
  std::map<std::string, std::shared_ptr<const db::State>> out;
  const std::string fahr = simplan::simGeraetFuer(p.Interfaces, "drive");
  if (fahr.empty()) return out;
  std::vector<db::Module> booster = simBoosterAusPlan(p);
  if (booster.empty()) {
    if (!mitVorgabe) return out;
    booster.push_back(simBoosterModul(db::kTypBooster, 1, "Sim-Booster"));
  }
  auto st = std::make_shared<db::State>();
  st->InterfaceID = fahr;
  st->Modules = json::List<db::Module>(std::move(booster));
  out[fahr] = std::move(st);
  return out;
}

// Sets both channels on the boosters at the command's address and returns the resulting state. The
// token is held to the end, so a caller that already holds simBoosterReihe would wait for itself
// forever.
base::Result<db::State> simBoosterSchalten(Server& s, const std::string& itf,
                                           const db::ChannelCommand& c) {
  // One command after the other: each acts on what the previous one left.
  simMarke reihe(s.simBoosterReihe);
  Bus::StatePtr alt;
  {
    // The central lock covers only the fetch of the pointer. It must be free again below, because
    // simWeltStromNachfuehren takes it itself.
    base::MutexLock lock(s.mu);
    alt = s.bus().busStateLocked(itf);
  }
  if (!alt) return base::fail("kein virtueller Dravo-Bus an dieser Schnittstelle");
  // The change goes into a copy, since others may hold the state behind alt; they keep seeing the
  // old one until the new pointer is handed over.
  db::State neu = *alt;
  bool getroffen = false;
  for (db::Module& m : neu.Modules) {
    if (!m.Booster || m.Address != c.Address) continue;
    m.Booster->ChannelA = c.ChannelA;
    m.Booster->ChannelB = c.ChannelB;
    getroffen = true;
  }
  if (!getroffen) return base::fail(base::sprintf("Booster-Modul %d nicht gefunden", c.Address));
  s.bus().recordBoosterState(itf, neu);
  s.bus().boosterStandUebernehmen(itf, std::make_shared<const db::State>(neu));
  // Comes last because it asks the bus about track power, which should already reflect the new
  // state.
  simWeltStromNachfuehren(s);
  return neu;
}

// Collects the commands under the lock, then sends them one by one without it, as
// simBoosterSchalten takes both token and lock. Switching on leaves channel B off where kanalBAn
// says so. The first failure ends the run, and boosters switched before it stay switched.
base::Result<db::State> simBoosterAlleSchalten(Server& s, const std::string& itf, bool an) {
  std::vector<db::ChannelCommand> befehle;
  {
    base::MutexLock lock(s.mu);
    if (Bus::StatePtr st = s.bus().busStateLocked(itf))
      for (const db::Module& m : st->Modules)
        if (m.Booster)
          befehle.push_back({.Address = m.Address,
                             .ChannelA = an ? 1 : 0,
                             .ChannelB = an ? kanalBAn(m.Type) : 0});
  }
  if (befehle.empty()) return base::fail("keine virtuellen Booster an dieser Schnittstelle");
  // Only a starting value; befehle is not empty here, so the loop replaces it.
  base::Result<db::State> letzter = base::fail("");
  for (const db::ChannelCommand& c : befehle) {
    letzter = simBoosterSchalten(s, itf, c);
    if (!letzter) return letzter;
  }
  return letzter;
}

// Power counts as on unless the bus knows it to be off. The shared pointer keeps the world alive
// after the lock is released, so Power runs outside it.
void simWeltStromNachfuehren(Server& s) {
  std::shared_ptr<simWorld> welt;
  bool aus = false;
  {
    base::MutexLock lock(s.mu);
    welt = s.simWorld;
    aus = s.bus().trackPowerKnownOffLocked();
  }
  if (welt) welt->Power("", !aus);
}

void simBoosterMessungAuffrischen(Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // The states are shared and never changed, so copying the map copies them deeply enough.
  // The bus part names the central lock through its own server reference.
  std::map<std::string, Bus::StatePtr> kopie;
  {
    base::MutexLock lock(s.mu);
    kopie = s.bus().dravoBusStates;
  }
  for (const auto& [itf, st] : kopie)
    if (st) s.bus().recordBoosterState(itf, *st);
  simWeltStromNachfuehren(s);
}

// The task keeps a reference to s, so the server must outlive it. The returned function ends the
// ticks first and then calls weltStop, if there is one.
std::function<void()> simBoosterTaktStarten(Server& s, std::function<void()> weltStop) {
  auto ende = base::Chan<base::Unit>::make(0);
  auto gruppe = std::make_shared<base::TaskGroup>();
  gruppe->go([&s, ende](base::Context ctx) {
    base::Ticker takt = s.clock().newTicker(kBoosterTakt);
    for (bool weiter = true; weiter;) {
      base::select(base::recvCase(takt.c(), [&] { simBoosterMessungAuffrischen(s); }),
                   base::recvCase(ende, [&] { weiter = false; }),
                   base::recvCase(ctx.done(), [&] { weiter = false; }));
    }
    takt.stop();
  });
  // A once_flag can be neither copied nor moved, but std::function needs a copyable callable.
  // Behind the shared pointer all copies use the same flag, so repeated stops do nothing.
  auto einmal = std::make_shared<std::once_flag>();
  return [gruppe, ende, einmal, weltStop = std::move(weltStop)]() mutable {
    std::call_once(*einmal, [&] {
      ende.close();
      gruppe->stop();
      if (weltStop) weltStop();
    });
  };
}

}  // namespace talvor::server
