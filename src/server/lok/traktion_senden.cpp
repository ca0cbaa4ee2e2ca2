// Consist sends: one drive command of the train logic becomes a send to the lead, to every
// follower with its own matched step and, for a halt, to every member and every locomotive the
// train's commands set moving. Drive steps go one after the other in the caller's task; halts
// go in parallel, one task per station, so a consist spread over several stations halts in the
// time of the slowest, not the sum. A follower that does not take a braking step is tried again
// in the background.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/follower/takt.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/analog.h"
#include "traktion/mitglieder.h"

namespace talvor::server {

namespace drv = sirdal::driver;

std::string traktionFehler::text() const {
  std::string aus;
  for (const std::string& t : texte) aus += (aus.empty() ? "" : "; ") + t;
  return aus;
}

void traktionSammler::dazu(const base::Error& err, const traktionSendung& s) {
  std::string text;
  if (s.mitlaeufer) {
    text = base::sprintf("Mitläufer-Lok „%s“: %v", s.ziel.name, err);
  } else if (s.fuehrung) {
    text = err.message();
  } else {
    text = base::sprintf("Lok „%s“: %v", s.ziel.name, err);
  }
  base::MutexLock lock(mu_);
  f_.texte.push_back(std::move(text));
  f_.itfs.push_back(s.ziel.itf);
  f_.ziele.push_back(s.ziel);
  f_.errs.push_back(err);
}

void traktionSammler::planung(std::string text) {
  base::MutexLock lock(mu_);
  f_.texte.push_back(std::move(text));
  f_.itfs.push_back("-");
}

bool traktionSammler::leer() const {
  base::MutexLock lock(mu_);
  return f_.texte.empty();
}

base::Result<void> traktionSammler::ergebnis() const {
  base::MutexLock lock(mu_);
  if (f_.texte.empty()) return {};
  return base::fail(base::Error::withDetail(f_.text(), f_, &kTraktionFehler));
}

void Lok::engineAufgabe(std::function<void(base::Context)> fn) {
  if (nachbarn.engineAufgabe) return nachbarn.engineAufgabe(std::move(fn));
  aufgaben_.go(std::move(fn));
}

base::Result<void> Lok::traktionSenden(const base::Context& ctx, const driveCmd& c) {
  if (c.step > 0 && c.gen < traktionGen(c.trainID)) {
    s_.logf("Fahren: veralteter Fahrbefehl für %s verworfen (Stufe %d, eingereiht vor einem Halt).",
            traktionZugName(c.trainID), c.step);
    return {};
  }
  if (c.step > 0 && !c.trainID.empty() && nachbarn.analogVorFahrt) {
    // The analog handling has told the follower engine to stop the train already.
    if (!nachbarn.analogVorFahrt(c).empty())
      return base::fail(drv::AnalogAbsage{.Grund = "unterbrochen_neu"}.Error());
  }
  auto [sendungen, planFehler] = traktionPlan(c);
  traktionSammler fehler;
  if (!planFehler.empty()) fehler.planung(std::move(planFehler));
  if (c.step != 0) {
    traktionFahrtSenden(ctx, c.trainID, c.gen, sendungen, fehler);
  } else {
    traktionHaltSenden(ctx, c.trainID, sendungen, c.emergency, fehler);
  }
  return fehler.ergebnis();
}

std::pair<std::vector<traktionSendung>, std::string> Lok::traktionPlan(const driveCmd& c) {
  std::vector<traktionSendung> aus;
  std::set<std::string> geplant;
  auto dazu = [&](traktionSendung s) {
    if (s.ziel.key.empty() || s.ziel.key == c.ohne || !geplant.insert(s.ziel.key).second) return;
    aus.push_back(std::move(s));
  };
  std::string planFehler;
  // The lead is decided after the lock: whether its station is the simulator is the registry's
  // to say, which is not asked under the central lock.
  std::optional<traktionZiel> fuehrung;
  std::optional<project::Interface> fuehrungItf;
  std::shared_ptr<drv::Registry> reg;
  std::vector<traktion::traktionBefehl> mitlaeufer;
  std::vector<traktionZiel> mitglieder;
  {
    base::MutexLock lock(s_.mu);
    const std::string standard = defaultDriveInterfaceIDLocked();
    const project::Loco* lok = nullptr;
    for (const project::Loco& l : s_.project.Locos) {
      if (l.ID == c.locoID) {
        lok = &l;
        break;
      }
    }
    const project::Train* zug = nullptr;
    if (!c.trainID.empty()) {
      for (const project::Train& t : s_.project.Trains) {
        if (t.ID == c.trainID) {
          zug = &t;
          break;
        }
      }
    }
    if (lok == nullptr) {
      const std::string name =
          zug && !base::trimSpace(zug->Name).empty() ? zug->Name : "Zug ohne Namen";
      planFehler = base::sprintf(
          "die Lok dieses Befehls gibt es im Projekt nicht mehr (%s) — sie bekam keinen Befehl",
          name);
    } else if (c.nurMitlaeufer) {
      geplant.insert(traktionZielVon(*lok, standard).key);
    } else {
      fuehrung = traktionZielVon(*lok, standard);
      if (fuehrung->addr <= 0 && c.step == 0) {
        fuehrungItf = fahrInterfaceLocked(lok->Interface);
        reg = s_.drivers;
      }
    }
    if (zug != nullptr && !c.einzeln) {
      mitlaeufer = traktion::traktionAuffaechern(&s_.project, zug, standard, c.locoID, c.step,
                                                 c.dir);
      if (c.step == 0) {
        for (const traktion::traktionMitglied& m :
             traktion::traktionLoks(&s_.project, zug, standard).loks)
          mitglieder.push_back(m);
      }
    }
  }
  if (fuehrung) {
    // A halt to address 0 would reach every locomotive of a real station.
    bool senden = true;
    if (fuehrung->addr <= 0 && c.step == 0) {
      senden = fuehrungItf &&
               lokTreiber(reg.get(), deviceFromInterface(*fuehrungItf)).second == "sim";
    }
    if (senden) dazu({*fuehrung, c.step, c.dir, true, false});
  }
  for (const traktion::traktionBefehl& b : mitlaeufer) dazu({b, b.step, b.dir, false, true});
  if (c.einzeln || c.step != 0) return {std::move(aus), std::move(planFehler)};

  const bool mehrere = mitglieder.size() > 1;
  for (const traktionZiel& m : mitglieder) {
    if (m.addr <= 0) continue;
    dazu({m, 0, lastLocoDir(m.addr) == "reverse" ? -1 : 1, false, mehrere});
  }
  for (const traktionGemerkt& g : traktionGemerkte(c.trainID)) {
    traktionZiel z = g.ziel;
    if (!g.zentrale.empty()) z.itf = g.zentrale;
    // The deleted locomotive is still reached through what its last command left.
    if (!planFehler.empty() && g.ziel.locoID == c.locoID) planFehler.clear();
    dazu({std::move(z), 0, g.dir, false, false});
  }
  return {std::move(aus), std::move(planFehler)};
}

void Lok::traktionFahrtSenden(const base::Context& ctx, const std::string& zug, uint64_t gen,
                              const std::vector<traktionSendung>& sendungen,
                              traktionSammler& fehler) {
  // Checked under each wire's lock: a hand raises the generation before it writes the wire, so
  // the train's step goes out either before the hand's or not at all.
  const auto gilt = [&](uint64_t) { return traktionGen(zug) <= gen; };
  bool verworfen = false;
  for (const traktionSendung& s : sendungen) {
    const int64_t vorher = traktionVorher(zug, s.ziel.key);
    traktionDrahtErgebnis e = traktionDrahtSenden(ctx, s.step, s.dir, false, gilt, s.ziel);
    if (!e.versucht && e.fehler) {
      verworfen = true;
      continue;
    }
    if (e.fehler) {
      traktionMerken(zug, s.step, s.dir, s.ziel);
      continue;
    }
    const base::Error err = e.fehler.error();
    if (!s.fuehrung && s.step < vorher) {
      // A follower that keeps its speed while the lead brakes pushes or pulls the train.
      traktionGenHoch(zug);
      const uint64_t neu = traktionGen(zug);
      // The brake of the other locomotives still goes out.
      gen = neu;
      engineAufgabe([this, zug, nr = e.nr, neu, err, s](base::Context aufgabe) {
        traktionBremsenWiederholen(aufgabe, zug, nr, neu, err, s);
      });
    }
    fehler.dazu(err, s);
  }
  if (verworfen)
    s_.logf(
        "Fahren: Fahrbefehl für %s nicht an jede Lok gesendet — inzwischen hat ein "
        "Handregler oder ein Halt übernommen.",
        traktionZugName(zug));
}

void Lok::traktionHaltSenden(const base::Context& ctx, const std::string& zug,
                             const std::vector<traktionSendung>& sendungen, bool nothalt,
                             traktionSammler& fehler) {
  (void)zug;
  std::vector<std::pair<std::string, std::vector<traktionSendung>>> gruppen;
  for (const traktionSendung& s : sendungen) {
    const std::string station(traktion::traktionZentraleVon(s.ziel.key));
    auto it = std::find_if(gruppen.begin(), gruppen.end(),
                           [&](const auto& g) { return g.first == station; });
    if (it == gruppen.end()) {
      gruppen.push_back({station, {}});
      it = std::prev(gruppen.end());
    }
    it->second.push_back(s);
  }
  if (gruppen.empty()) return;
  auto fertig = base::Chan<base::Unit>::make(gruppen.size());
  base::TaskGroup aufgaben;
  for (auto& [_, gruppe] : gruppen) {
    aufgaben.go([this, &ctx, &fehler, nothalt, fertig, gruppe = std::move(gruppe)](base::Context) {
      for (const traktionSendung& s : gruppe) {
        traktionDrahtErgebnis e = traktionDrahtSenden(ctx, 0, s.dir, nothalt, nullptr, s.ziel);
        if (e.fehler) {
          traktionMerken("", 0, s.dir, s.ziel);
        } else {
          fehler.dazu(e.fehler.error(), s);
        }
      }
      fertig.offer(base::Unit{}, base::Offer::reportFull);
    });
  }
  for (size_t i = 0; i < gruppen.size(); ++i) fertig.recv();
  aufgaben.stop();
}

void Lok::traktionBremsenWiederholen(const base::Context& ctx, const std::string& zug,
                                     uint64_t nr, uint64_t gen, const base::Error& err,
                                     const traktionSendung& s) {
  uint64_t zuletzt = nr;
  base::Error letzter = err;
  // A newer command on the wire, a halt of the train or a hard all-halt has taken over.
  auto waechter = [&](uint64_t jetzt) {
    return jetzt == zuletzt && traktionGen(zug) == gen && !traktionAlleHaltHart();
  };
  for (int versuch = 0; versuch < 2; ++versuch) {
    if (!s_.clock().sleepCtx(ctx, kBremsWiederholPause)) return;
    traktionDrahtErgebnis e = traktionDrahtSenden(ctx, s.step, s.dir, false, waechter, s.ziel);
    if (!e.versucht && e.fehler) return;
    zuletzt = e.nr;
    if (e.fehler) {
      traktionMerken(zug, s.step, s.dir, s.ziel);
      return;
    }
    letzter = e.fehler.error();
  }
  traktionZugAnhalten(zug, s.ziel.name, letzter);
}

bool Lok::traktionAlleHaltHart() {
  base::MutexLock lock(s_.mu);
  const std::string modus = nachbarn.allHaltModeLocked ? nachbarn.allHaltModeLocked() : "";
  return modus == "fast" || modus == "nothalt";
}

int64_t Lok::traktionDeckeln(const std::string& zug, const std::string& lok, int64_t step,
                             int64_t dir) {
  if (step <= 0 || zug.empty()) return step;
  base::MutexLock lock(s_.mu);
  const std::string standard = defaultDriveInterfaceIDLocked();
  for (const project::Train& t : s_.project.Trains) {
    if (t.ID != zug || t.Locos.empty() || t.Locos.front().ID != lok) continue;
    const traktion::traktionDeckelErgebnis d =
        traktion::traktionDeckelStufe(&s_.project, &t, standard, dir);
    if (d.stufe > 0 && d.stufe < step) return d.stufe;
  }
  return step;
}

}  // namespace talvor::server
