#include "server/follower/zug_http.h"

#include <optional>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/projekt/lauf.h"
#include "server/treiber/hardware.h"
#include "traktion/ziel.h"

namespace talvor::server {

namespace {

struct turnAnfrage {
  std::string trainId;
  std::optional<double> headW;
};
TALVOR_JSON_FIELDS(turnAnfrage, TALVOR_FIELD(trainId, "trainId"), TALVOR_FIELD(headW, "headW"));

struct homeAnfrage {
  std::string trainId;
  std::string blockId;
};
TALVOR_JSON_FIELDS(homeAnfrage, TALVOR_FIELD(trainId, "trainId"), TALVOR_FIELD(blockId, "blockId"));

struct richtungAnfrage {
  std::string trainId;
};
TALVOR_JSON_FIELDS(richtungAnfrage, TALVOR_FIELD(trainId, "trainId"));

void absage(http::ResponseWriter& w, const std::string& code) {
  writeJSONKodiert(w, 200, geordnet().mit("ok", false).mit("reason", code).fertig());
}

void mitPlatz(http::ResponseWriter& w, const project::TrainPlacement& p) {
  writeJSONKodiert(w, 200, geordnet().mit("ok", true).mit("placement", p).fertig());
}

// The first of the addresses whose last known step is above 0; an unknown step stands.
int64_t faehrtAdresse(Server& s, const std::vector<int64_t>& adressen) {
  for (int64_t a : adressen)
    if (s.lok().lastLocoSpeed(a) > 0) return a;
  return 0;
}

const char* richtungWort(const std::string& r) { return r == "forward" ? "vorwärts" : "rückwärts"; }

}  // namespace

zugGefunden resolveTrainLocked(Server& s,
                               const std::string& train) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  zugGefunden g;
  for (size_t i = 0; i < s.project.Trains.size(); ++i) {
    const project::Train& t = s.project.Trains[i];
    if (t.ID != train) continue;
    g.idx = i;
    g.ok = true;
    for (const project::TrainVehicle& v : t.Locos)
      for (const project::Loco& l : s.project.Locos)
        if (l.ID == v.ID) {
          if (l.Address > 0) g.adressen.push_back(l.Address);
          break;
        }
    break;
  }
  return g;
}

// The placement holds only values, so a copy shares nothing.
project::TrainPlacement placementKopie(const project::TrainPlacement& p) { return p; }

richtungPlan richtungWechselPlanen(Server& s,
                                   const std::string& train) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  richtungPlan plan;
  {
    base::MutexLock lock(s.mu);
    const zugGefunden g = resolveTrainLocked(s, train);
    if (!g.ok) {
      plan.absage = "zug-unbekannt";
      return plan;
    }
    if (int64_t a = faehrtAdresse(s, g.adressen); a > 0) {
      plan.absage = "zug-faehrt";
      plan.faehrtAdresse = a;
      return plan;
    }
    const project::Train& t = s.project.Trains[g.idx];
    if (!t.Placement || t.Placement->BlockID.empty()) {
      plan.absage = "nicht-aufgestellt";
      return plan;
    }
    plan.name = std::string(base::trimSpace(t.Name));
    if (plan.name.empty()) plan.name = "Zug ohne Namen";
    const std::string standard = s.lok().defaultDriveInterfaceIDLocked();
    std::set<std::string> schluessel;
    for (const project::TrainVehicle& v : t.Locos) {
      for (const project::Loco& l : s.project.Locos) {
        if (l.ID != v.ID || l.Address <= 0) continue;
        // Two entries on one decoder get one command.
        if (!schluessel
                 .insert(traktion::traktionSchluessel(l.Interface, l.Protocol, l.Address, standard))
                 .second)
          break;
        plan.loks.push_back(richtungLok{.id = l.ID,
                                        .itf = l.Interface.empty() ? standard : l.Interface,
                                        .proto = l.Protocol,
                                        .addr = l.Address,
                                        .rev = v.Rev});
        break;
      }
    }
  }
  if (plan.loks.empty()) {
    plan.absage = "keine-lok";
    return plan;
  }
  for (size_t i = 0; i < plan.loks.size(); ++i) {
    richtungLok& l = plan.loks[i];
    auto [dir, bekannt] = s.lok().lastLocoDirBekannt(l.addr);
    l.dir = dir == "reverse" ? 1 : -1;
    // A loco of unknown direction follows the lead loco.
    if (i > 0 && !bekannt) l.dir = l.rev == plan.loks[0].rev ? plan.loks[0].dir : -plan.loks[0].dir;
  }
  plan.richtung = plan.loks[0].dir == 1 ? "forward" : "reverse";
  return plan;
}

void richtungWechselLogbuch(Server& s, const std::string& name, const std::vector<richtungLok>&,
                            const std::string& richtung) {
  s.logbuch().logbuchAppendServer(
      "fahr", name,
      base::sprintf("Fahrtrichtung gewechselt: die Lok fährt jetzt %s. Der Zug bleibt, wie er "
                    "steht — nur die Ausfahrt wechselt auf das andere Ende.",
                    richtungWort(richtung)),
      1);
}

namespace {

// Every loco of the plan gets a stop carrying its new running direction, the engine told of the
// hand first. The failed send's error text; empty when every loco took its command.
std::string richtungSenden(Server& s, const base::Context& ctx, const std::string& train,
                           const richtungPlan& plan) {
  for (const richtungLok& l : plan.loks) {
    if (s.lok().nachbarn.traktionHandMeldung)
      s.lok().nachbarn.traktionHandMeldung(l.itf, l.proto, l.addr);
    driveCmd c;
    c.trainID = train;
    c.locoID = l.id;
    c.step = 0;
    c.dir = l.dir;
    c.einzeln = true;
    if (base::Result<void> e = s.lok().traktionSenden(ctx, c); !e) {
      s.logf("Fahrtrichtungswechsel %s: Befehl an Adresse %d fehlgeschlagen: %v", plan.name, l.addr,
             e.error().message());
      return e.error().message();
    }
  }
  return "";
}

// The turn of a train without a loco the program drives: the picture and the engine only, as
// nothing can run against them.
void bildWenden(project::TrainPlacement& p, const project::Train& t, int64_t& gedrehtesEnde,
                std::optional<int64_t>& nase) {
  if (p.ForwardEnd && (*p.ForwardEnd == 0 || *p.ForwardEnd == 1)) {
    p.ForwardEnd = 1 - *p.ForwardEnd;
    gedrehtesEnde = *p.ForwardEnd;
  }
  if (p.Orient && (*p.Orient == 0 || *p.Orient == 1)) {
    p.Orient = 1 - *p.Orient;
  } else if (gedrehtesEnde >= 0) {
    p.Orient = gedrehtesEnde;
  } else {
    p.Orient.reset();
  }
  if (!p.Orient) {
    p.Orient = p.Dir > 0 ? 1 : 0;
    nase = p.Orient;
  }
  if (!p.ForwardEnd || (*p.ForwardEnd != 0 && *p.ForwardEnd != 1)) {
    // The exit end lies at the nose, or behind it when the lead loco runs mounted reversed.
    const bool rev = !t.Locos.empty() && t.Locos.front().Rev;
    p.ForwardEnd = rev ? 1 - *p.Orient : *p.Orient;
  }
}

}  // namespace

// A train with locos the program drives is turned the way the world can follow: the locos get
// the opposite running direction, so the train leaves over the other end of its block, and the
// exit end moves with the station's echo of that direction, as for every direction change. The
// nose stays where the vehicles really point; where it disagreed with the exit end, it is set
// to agree first. Only a train without such a loco is turned in the picture alone.
void handleTrainTurn(Server& s, http::ResponseWriter& w,
                     http::Request& r) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  turnAnfrage a;
  if (!koerperLesen(w, r, a, kZugKoerperHoechstens)) return;
  const std::string train(base::trimSpace(a.trainId));
  std::string block;
  project::TrainPlacement kopie;
  int64_t gedrehtesEnde = -1;
  std::optional<int64_t> nase;
  int64_t faehrt = 0;
  bool fahrend = false;
  {
    base::MutexLock lock(s.mu);
    const zugGefunden g = resolveTrainLocked(s, train);
    if (!g.ok) return absage(w, "zug-unbekannt");
    faehrt = faehrtAdresse(s, g.adressen);
    const project::Train& t = s.project.Trains[g.idx];
    if (faehrt == 0 && (!t.Placement || t.Placement->BlockID.empty()))
      return absage(w, "nicht-aufgestellt");
    fahrend = !g.adressen.empty();
  }
  if (faehrt > 0) {
    s.logf("Wende abgelehnt: %s fährt (Adresse %d) — Wende nur im Stand.", zugImLog(s, train),
           faehrt);
    return absage(w, "zug-faehrt");
  }
  if (fahrend && !s.hardware().requireHardwareOnline(w)) return;
  richtungPlan plan;
  if (fahrend) {
    plan = richtungWechselPlanen(s, train);
    if (!plan.absage.empty()) return absage(w, plan.absage);
  }
  {
    base::MutexLock lock(s.mu);
    const zugGefunden g = resolveTrainLocked(s, train);
    if (!g.ok) return absage(w, "zug-unbekannt");
    project::Train& t = s.project.Trains[g.idx];
    if (!t.Placement || t.Placement->BlockID.empty()) return absage(w, "nicht-aufgestellt");
    project::TrainPlacement& p = *t.Placement;
    if (p.Dir == 0) p.Dir = 1;
    p.Dir = -p.Dir;
    p.Push = false;
    p.FromBlock.clear();
    const bool endeBekannt = p.ForwardEnd && (*p.ForwardEnd == 0 || *p.ForwardEnd == 1);
    if (fahrend && endeBekannt) {
      // The nose that fits the exit end at the lead loco's present direction (its new one
      // is the opposite of the plan's).
      const bool rev = !t.Locos.empty() && t.Locos.front().Rev;
      const bool rueckwaerts = plan.loks.front().dir > 0;
      p.Orient = rev == rueckwaerts ? *p.ForwardEnd : 1 - *p.ForwardEnd;
    } else {
      if (fahrend) {
        // Without a known exit end the echo has nothing to flip: the picture turns here.
        s.logf("Wende: %s hat kein bekanntes Ausfahrt-Ende — das Bild wird mitgedreht.",
               nameMitId(t.Name, train));
      }
      bildWenden(p, t, gedrehtesEnde, nase);
    }
    if (a.headW) p.HeadW = a.headW;
    block = p.BlockID;
    kopie = placementKopie(p);
  }
  if (nase)
    s.logf(
        "Wende: %s hatte keine bekannte Nase — jetzt festgelegt (Nase Ende %d, aus der "
        "Anzeige-Achse).",
        zugImLog(s, train), *nase);
  if (!fahrend) {
    follower::followerInput m;
    m.place = follower::followerPlaceMsg{
        .Train = train, .Block = block, .ForwardEnd = gedrehtesEnde, .PosCm = kopie.PosCm};
    if (!s.follower().inbox().offer(std::move(m), base::Offer::reportFull))
      s.logf("Wende: Engine-Übernahme nicht einreihbar (Kanal voll) — nächster Melder korrigiert.");
  }
  if (s.projektLauf().scheduleFollowerSave) s.projektLauf().scheduleFollowerSave();
  s.follower().followerBroadcastPlacement(train, kopie);
  if (s.follower().aufstellen.simAufstellungSpiegeln)
    s.follower().aufstellen.simAufstellungSpiegeln(train, block, kopie.Orient, kopie.PosCm);
  if (fahrend) {
    if (std::string fehler = richtungSenden(s, r.context(), train, plan); !fehler.empty())
      return textAntwort(w, 504, fehler);
    richtungWechselLogbuch(s, plan.name, plan.loks, plan.richtung);
  }
  s.logf("Wende: %s in %s gedreht (gilt für alle Fenster).", zugImLog(s, train),
         blockImLog(s, block));
  mitPlatz(w, kopie);
}

void handleTrainHome(Server& s, http::ResponseWriter& w,
                     http::Request& r) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  homeAnfrage a;
  if (!koerperLesen(w, r, a, kZugKoerperHoechstens)) return;
  const std::string train(base::trimSpace(a.trainId));
  const std::string block(base::trimSpace(a.blockId));
  project::TrainPlacement kopie;
  {
    base::MutexLock lock(s.mu);
    const zugGefunden g = resolveTrainLocked(s, train);
    if (!g.ok) return absage(w, "zug-unbekannt");
    project::Train& t = s.project.Trains[g.idx];
    if (!t.Placement) t.Placement.emplace();
    t.Placement->HomeBlockID = block;
    kopie = placementKopie(*t.Placement);
  }
  if (s.projektLauf().scheduleFollowerSave) s.projektLauf().scheduleFollowerSave();
  s.follower().followerBroadcastPlacement(train, kopie);
  if (block.empty()) {
    s.logf("Heimat: %s — Heimatgleis gelöscht (gilt für alle Fenster).", zugImLog(s, train));
  } else {
    s.logf("Heimat: %s → %s gemerkt (gilt für alle Fenster, überlebt Reload).",
           zugImLog(s, train), blockImLog(s, block));
  }
  mitPlatz(w, kopie);
}

void handleTrainRichtung(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s.hardware().requireHardwareOnline(w)) return;
  richtungAnfrage a;
  if (!koerperLesen(w, r, a, kZugKoerperHoechstens)) return;
  const std::string train(base::trimSpace(a.trainId));
  const richtungPlan plan = richtungWechselPlanen(s, train);
  if (!plan.absage.empty()) {
    if (plan.absage == "zug-faehrt")
      s.logf("Fahrtrichtungswechsel abgelehnt: %s fährt (Adresse %d) — nur im Stand.",
             zugImLog(s, train), plan.faehrtAdresse);
    return absage(w, plan.absage);
  }
  if (std::string fehler = richtungSenden(s, r.context(), train, plan); !fehler.empty())
    return textAntwort(w, 504, fehler);
  s.logf(
      "Fahrtrichtung gewechselt: %s → %s (Ausfahrt-Ende kippt mit dem Richtungs-Echo, die "
      "Nase bleibt).",
      plan.name, richtungWort(plan.richtung));
  richtungWechselLogbuch(s, plan.name, plan.loks, plan.richtung);
  writeJSONKodiert(
      w, 200,
      geordnet().mit("ok", true).mit("trainId", train).mit("direction", plan.richtung).fertig());
}

}  // namespace talvor::server
