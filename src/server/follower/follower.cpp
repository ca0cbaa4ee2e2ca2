#include "server/follower/follower.h"

#include <cassert>
#include <tuple>

#include "base/crypto.h"
#include "base/format.h"
#include "base/select.h"
#include "project/kennung.h"
#include "server/antwort.h"
#include "server/automatik/automatik.h"
#include "server/eichfahrt/eichfahrt.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/entscheid.h"
#include "server/fahren/modus.h"
#include "server/fahren/richtung.h"
#include "server/fahrstrasse/abfahrt.h"
#include "server/fahrstrasse/fahrzeug.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/vorschau.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/auskunft.h"
#include "server/follower/engine.h"
#include "server/follower/plan.h"
#include "server/follower/railcom_wacht.h"
#include "server/follower/zug_http.h"
#include "server/kurven/bearbeiten.h"
#include "server/kurven/kurven.h"
#include "server/kurven/paket.h"
#include "server/messfahrt/messfahrt.h"
#include "server/signale/signale.h"
#include "server/simwelt/simwelt.h"
#include "server/weichen/weichen.h"
#include "server/zustand/oberflaeche.h"
#include "server/zustand/stream_mux.h"
#include "server/zustand/stroeme.h"
#include "webui/webdateien.h"

namespace talvor::server {

using follower::followerInput;

namespace {

// The hello carries its own "kind" among its members.
followerFrame halloFrame(json::Value::Object payload) {
  std::optional<json::Raw> h = glied(json::Value(std::move(payload)));
  if (!h) return nullptr;
  return std::make_shared<const std::string>("{\"follower\":" + h->text() + "}");
}

// One position event as its field table writes it, member by member: the positions push writes
// one per driving train every tick, and the table's walk makes two calls through pointers for
// each of its twenty members. The binding names every member, so a new one does not compile
// until it is written here too.
void ereignisIn(json::Encoder& e, const follower::FollowerEvent& ev) {
  const auto& [Train, Block, FromBlock, EntryEnd, Ts, Step, Dir, Orient, ForwardEnd, LearnedCurve,
               BlindVornCm, BlindHintenCm, Cm, CmLen, TailBlock, TailCm, TailCarryCm, CarryCm,
               CarryCap, ConnCm, CmS] = ev;
  // The members left out when empty: a text when not empty, a number when not 0, an optional
  // one when set.
  const auto text = [&e](std::string_view name, const std::string& v) {
    if (v.empty()) return;
    e.keyLiteral(name);
    e.string(v);
  };
  const auto zahl = [&e](std::string_view name, double v) {
    if (v == 0) return;
    e.keyLiteral(name);
    e.number(v);
  };
  const auto ganzWennDa = [&e](std::string_view name, const std::optional<int64_t>& v) {
    if (!v) return;
    e.keyLiteral(name);
    e.integer(*v);
  };
  const auto zahlWennDa = [&e](std::string_view name, const std::optional<double>& v) {
    if (!v) return;
    e.keyLiteral(name);
    e.number(*v);
  };
  e.beginObject();
  e.keyLiteral("\"train\":");
  e.string(Train);
  e.keyLiteral("\"block\":");
  e.string(Block);
  text("\"fromBlock\":", FromBlock);
  e.keyLiteral("\"entryEnd\":");
  e.integer(EntryEnd);
  e.keyLiteral("\"ts\":");
  e.integer(Ts);
  e.keyLiteral("\"step\":");
  e.integer(Step);
  e.keyLiteral("\"dir\":");
  e.integer(Dir);
  ganzWennDa("\"orient\":", Orient);
  ganzWennDa("\"forwardEnd\":", ForwardEnd);
  if (LearnedCurve) {
    e.keyLiteral("\"learnedCurve\":");
    encodeValue(e, *LearnedCurve);
  }
  zahlWennDa("\"blindVornCm\":", BlindVornCm);
  zahlWennDa("\"blindHintenCm\":", BlindHintenCm);
  zahlWennDa("\"cm\":", Cm);
  zahl("\"cmLen\":", CmLen);
  text("\"tailBlock\":", TailBlock);
  zahlWennDa("\"tailCm\":", TailCm);
  zahl("\"tailCarryCm\":", TailCarryCm);
  zahl("\"carryCm\":", CarryCm);
  zahl("\"carryCap\":", CarryCap);
  zahl("\"connCm\":", ConnCm);
  zahlWennDa("\"cmS\":", CmS);
  e.endObject();
}

// A tick's position events written as the list they are, from where they lie: they go out
// every tick while trains drive, and a json::List of them would copy every event first.
struct ereignisZeile {
  const std::vector<follower::FollowerEvent>& events;
};
void encodeValue(json::Encoder& e, const ereignisZeile& z) {
  e.beginArray();
  for (const follower::FollowerEvent& ev : z.events) ereignisIn(e, ev);
  e.endArray();
}

// The whole "pos" frame in one encoding: the members joined by followerFrameAus, in its byte
// order of their names, without copying the events' text into the frame once more.
struct posRahmen {
  const std::vector<follower::FollowerEvent>& events;
};
void encodeValue(json::Encoder& e, const posRahmen& r) {
  e.beginObject();
  e.keyLiteral("\"follower\":");
  e.beginObject();
  e.keyLiteral("\"events\":");
  encodeValue(e, ereignisZeile{r.events});
  e.keyLiteral("\"kind\":");
  e.string("pos");
  e.endObject();
  e.endObject();
}

}  // namespace

base::Chan<base::Unit> engineStopp::kanal() {
  std::call_once(anlegen_, [this] { k_ = base::Chan<base::Unit>::make(0); });
  return k_;
}

void engineStopp::schliessen() {
  base::Chan<base::Unit> k = kanal();
  std::call_once(schliessen_, [&] { k.close(); });
}

Follower::Follower(Server& s)
    : s_(s), followerIn_(base::Chan<followerInput>::make(follower::kFollowerInboxPlatz)) {
  eigeneNachbarn();
}

void Follower::eigeneNachbarn() {
  FollowerNachbarn& n = nachbarn;
  n.log = [this](const std::string& zeile) { s_.logf("%s", zeile); };
  n.zugImLog = [this](const std::string& zug) { return zugImLog(s_, zug); };
  n.blockImLog = [this](const std::string& block) { return blockImLog(s_, block); };
  n.karteServerTabellen = [this](const follower::FollowerTopo& topo, const std::string* json) {
    // The switching tables, end-position contacts, the dry-run world, the signal list and
    // faults, the crossings with their areas and the safety distance.
    gleisgeometrie::FahrKarte karte;
    if (json && !json::unmarshal(*json, karte)) karte = {};
    s_.weichen().weichenKarteUebernehmen(karte);
    s_.weichen().endlagenKarteSetzen(karte);
    s_.dispatchTab = dispatchTabellenAus(s_, karte);
    simWeltKarteGeben(topo);
    base::MutexLock lock(s_.mu);
    followerSafeDistCm_ = topo.Safety ? topo.Safety->DistCm : 0;
    // The signal part guards its list with this same central lock (checked at run time).
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s_.mu.assertHeld();
      s_.signale().karteUebernehmenLocked(topo.Signals);
      s_.signale().bueKarteUebernehmenLocked(topo.Bues);
    }();
  };
  n.simWeichen = [this] { return simWeichenAnsicht(); };
  n.richtungKippen = [this](const std::string& t, int64_t alt, int64_t neu, int64_t ende) {
    return richtungKippenMitZeile(s_, t, alt, neu, ende);
  };
  aufstellen.aufsetzEndeFuer = [this](const std::string& t, const std::string& b) {
    return aufsetzEndeFuer(s_, t, b);
  };
  aufstellen.richtungAufstellen = [this](const follower::followerPlaceMsg& m, int64_t alt) {
    richtungAufstellen(s_, m.Train, m.Block, m.ForwardEnd, alt);
  };
  aufstellen.endeTextAusKarte = [this](const std::string& b, int64_t e) {
    return endeTextAusKarte(s_, b, e);
  };
  takt.followerGoDecide = [](const zugZug& z, follower::heldRoute* route, follower::goOrder& o) {
    return followerGoDecide(z, route, o);
  };
  takt.fahrtSchreiben = [this](const project::Train& zug, const follower::followerTrainState* st,
                               int64_t alt, const goEntscheid& d, base::Time now) {
    server::fahrtSchreiben(fahrt, zug.ID, zug.Name, st, alt, d, now);
  };
  n.topoBlocksSetzen = [this](int32_t b) { followerTopoBlocks_.store(b); };
  n.followerBroadcastHello = [this] { followerBroadcastHello(); };
  n.routesPushSetzen = [this] { followerRoutesPush_.store(1); };
  n.followerAnswerWeicheFremd = [this](follower::followerLauf& lauf,
                                       const follower::weicheFremdMsg& m) {
    followerAnswerWeicheFremd(lauf, m);
  };
  n.followerTrainsForAddr = [this](int64_t a) { return followerTrainsForAddr(a); };
  n.rcNummernZurFahradresse = [this](int64_t a) {
    return s_.railcom().rcNummernZurFahradresse(a);
  };
  n.followerPlacedTrains = [this] { return followerPlacedTrains(); };
  n.followerPlacementSeedVoll = [this](const std::string& t) { return followerPlacementSeedVoll(t); };
  n.followerForwardEndAusNase = [this](const std::string& t, int64_t dir) {
    return followerForwardEndAusNase(t, dir);
  };
  n.persistTrainForwardEnd = [this](const std::string& t, int64_t end,
                                    const follower::FahrKarte& topo) {
    return persistTrainForwardEnd(t, end, topo);
  };
  n.followerTick = [this](follower::followerLauf& lauf, const follower::BlockBelegung& b,
                          const follower::MelderBelegung& m) { followerTick(lauf, b, m); };
  n.melderAnker = [this](follower::followerLauf& lauf, const std::string& itf,
                         const std::vector<std::string>& rises, base::Time now) {
    followerMelderAnchor(lauf, itf, rises, now);
  };
  // Picture step 10: block entry, then out of the stream's grace time the window-edge guard.
  n.blockBelegt = [this](follower::followerLauf& lauf, const std::string& block, bool gnade,
                         base::Time) {
    followerRising(lauf, block, "");
    if (!gnade)
      followerReissleineBlock(lauf, block, gebuchteStrassen ? gebuchteStrassen() : nullptr);
  };
  // Picture step 14: the turnout-sensor guard, out of grace with rises; step 15: the calibration
  // watch, also in grace; then the RailCom steps.
  n.nachAnker = [this](follower::followerLauf& lauf, const bildFolgen& folgen,
                       const FeedbackState& sicht, base::Time now) {
    if (!folgen.gnade && !folgen.rises.empty())
      followerReissleineVias(lauf, folgen.itf, folgen.rises,
                             gebuchteStrassen ? gebuchteStrassen() : nullptr, now);
    if (nachbarn.eichfahrtObserve &&
        (!folgen.neuBelegt.empty() || !folgen.neuFrei.empty() || !folgen.rises.empty()))
      nachbarn.eichfahrtObserve(folgen.neuBelegt, folgen.itf, folgen.rises, lauf.locoSt, now,
                                lauf.topo);
    // The RailCom steps see every picture, also in grace and without rises, and never the
    // readings of blocks with RailCom off.
    s_.railcom().rcBildPruefen(sicht, lauf, folgen.gnade, now);
  };
  // Picture steps 11 and 12: the witness re-check and the saved positions.
  n.nachBild = [this](follower::followerLauf& lauf, const bildFolgen&, const FeedbackState&,
                      base::Time) {
    witnessNachpruefung(lauf);
    followerReconcileSavedCm(lauf);
  };
  n.weltServerLeeren = [this] { weltTabellenLeeren(); };
  n.planReconcile = [this](follower::followerLauf& lauf, base::Time) { followerPlanReconcile(lauf); };
  n.topoBefundeMelden = [this](const follower::FollowerTopo& karte) { topoBefundeMelden(karte); };
  n.placeAnwenden = [this](follower::followerLauf& lauf, const follower::followerPlaceMsg& m) {
    followerPlaceAnwenden(lauf, m);
  };
}

Follower::~Follower() { stop(); }

void Follower::stroemeErgaenzen(Stroeme& stroeme, Oberflaeche& oberflaeche) {
  StreamQuellen& q = stroeme.quellen;
  q.followerAbo = [this] { return hub_.subscribe(); };
  q.followerHello = [this] {
    std::optional<json::Raw> h = glied(json::Value(followerHelloPayload()));
    return h ? *h : json::Raw();
  };
  q.followerSeqStand = [this] { return glied(json::Value(seq_.stand())); };
  oberflaeche.followerBroadcastHelloBeiAenderung = [this] { followerBroadcastHelloBeiAenderung(); };
}

void Follower::startFollowerEngine() {
  auto rufen = [](const std::function<void()>& f) {
    if (f) f();
  };
  rufen(nachbarn.loadBlockLockOverrides);
  rufen(nachbarn.loadAblaufPlaene);
  rufen(nachbarn.loadLocoFns);
  rufen(nachbarn.loadLocoDirs);
  rufen(nachbarn.backfillTrainOrient);
  rufen(nachbarn.eichRestoreOnStart);
  if (nachbarn.blockLockSnapshot) {
    std::map<std::string, bool> locks = nachbarn.blockLockSnapshot();
    if (!locks.empty()) {
      followerInput m;
      m.locks = std::move(locks);
      if (!followerIn_.offer(std::move(m), base::Offer::reportFull))
        s_.logf("Block-Sperren: Startup-Einspielung nicht möglich (Kanal voll).");
    }
  }
  for (const auto& sender : nachbarn.sender)
    if (sender) tasks_.go(sender);
  rufen(nachbarn.ablaufWerkNeuLaden);
  tasks_.go([this](base::Context ctx) { runFollowerEngine(ctx); });
}

void Follower::stop() {
  // Nothing may work on a server that is going away: the engine ends at its stop signal, the
  // senders with the group's context.
  followerStop_.schliessen();
  tasks_.stop();
}

void Follower::runFollowerEngine(const base::Context& ctx) {
  FollowerEngine engine(s_.clock(), nachbarn);
  auskunftStarten(s_, engine.lauf());
  base::Ticker takt = s_.clock().newTicker(kFollowerTakt);
  auto rufen = [](const base::Slot<void()>& f) {
    if (f) f();
  };
  rufen(nachbarn.taktGestartet);
  // Every way out of the loop silences the watches until the next start.
  struct beendet {
    const base::Slot<void()>& f;
    ~beendet() {
      if (f) f();
    }
  } ende{nachbarn.taktBeendet};
  const base::Chan<base::Unit> stopp = followerStop_.kanal();
  engineLaeuft_.store(true);
  bool weiter = true;
  while (weiter) {
    rufen(nachbarn.postfachZu);
    // The grace times and the availability map go to the dispatcher again, so a world reset
    // never leaves it unlinked.
    engine.dispatcherVerbinden();
    base::select(base::recvCase(followerIn_,
                                [&](std::optional<followerInput> m) {
                                  if (!m) {
                                    weiter = false;
                                    return;
                                  }
                                  rufen(nachbarn.postAb);
                                  engine.nachricht(std::move(*m));
                                }),
                 base::recvCase(stopp, [&] { weiter = false; }),
                 base::recvCase(ctx.done(), [&] { weiter = false; }),
                 base::recvCase(takt.c(), [&](std::optional<base::Time> t) {
                   if (t) engine.schritt(*t);
                 }));
  }
  engineLaeuft_.store(false);
  takt.stop();
}

// While a dry-run world exists it takes the new map with the stored turnout positions, under the
// central lock as the map's other server tables.
void Follower::simWeltKarteGeben(const follower::FollowerTopo& topo) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::MutexLock lock(s_.mu);
  simTopoNachziehenLocked(s_, topo);
}

json::Value Follower::simWeichenAnsicht() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::MutexLock lock(s_.mu);
  return simWeichenDumpLocked(s_);
}

// The turnout part guards its tables with the same central lock, which the analysis cannot
// equate through its own server reference; checked at run time instead.
void Follower::weltTabellenLeeren() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.dispatchTab.reset();
  base::MutexLock lock(s_.mu);
  s_.signale().weltLeerenLocked();
  s_.weichen().weichenWartenLeerenLocked();
  followerSafeDistCm_ = 0;
}

bool Follower::followerActive() {
  if (followerTopoBlocks_.load() <= 0) return false;
  base::MutexLock lock(s_.mu);
  return s_.hardwareOnline;
}

std::string Follower::trainNameOf(const std::string& id) {
  if (id == "stelllauf") return "Weichen-Stelllauf";
  base::ReadOnlyLock lock(s_.mu);
  for (const project::Train& t : s_.project.Trains)
    if (t.ID == id) return t.Name;
  return "";
}

void Follower::registerFollowerRoutes(http::ServeMux& mux) {
  // In this order; the paths of areas still to come take their places between these.
  auto route = [&](const char* pfad, void (Follower::*h)(http::ResponseWriter&, http::Request&)) {
    mux.handle(pfad, [this, h](http::ResponseWriter& w, http::Request& r) { (this->*h)(w, r); });
  };
  route("/api/follower/topology", &Follower::handleFollowerTopology);
  mux.handle("/api/melder/zentralen", [this](http::ResponseWriter& w, http::Request& r) {
    handleMelderZentralen(s_, w, r);
  });
  route("/api/follower/stream", &Follower::handleFollowerStream);
  route("/api/follower/place", &Follower::handleFollowerPlace);
  route("/api/follower/go", &Follower::handleFollowerGo);
  route("/api/follower/stop", &Follower::handleFollowerStop);
  route("/api/follower/book", &Follower::handleFollowerBook);
  route("/api/follower/release", &Follower::handleFollowerRelease);
  s_.railcom().registerRoutes(mux);
  mux.handle("/api/follower/abfahrt",
             [this](http::ResponseWriter& w, http::Request& r) { handleFollowerDepart(s_, w, r); });
  mux.handle("/api/follower/curve/reset", [this](http::ResponseWriter& w, http::Request& r) {
    handleFollowerCurveReset(s_, w, r);
  });
  mux.handle("/api/follower/curve/step", [this](http::ResponseWriter& w, http::Request& r) {
    handleFollowerCurveStep(s_, w, r);
  });
  mux.handle("/api/follower/curve/remeasure", [this](http::ResponseWriter& w, http::Request& r) {
    handleFollowerCurveRemeasure(s_, w, r);
  });
  mux.handle("/api/follower/route",
             [this](http::ResponseWriter& w, http::Request& r) { handleFollowerRoute(s_, w, r); });
  mux.handle("/api/follower/setroute", [this](http::ResponseWriter& w, http::Request& r) {
    handleFollowerSetRoute(s_, w, r);
  });
  route("/api/follower/routes", &Follower::handleFollowerRoutes);
  route("/api/follower/debug", &Follower::handleFollowerDebug);
  mux.handle("/api/follower/platz", [this](http::ResponseWriter& w, http::Request& r) {
    s_.automatik().handleFollowerPlatz(w, r);
  });
  mux.handle("/api/dispatch/plan",
             [this](http::ResponseWriter& w, http::Request& r) { handleDispatchPlan(s_, w, r); });
  mux.handle("/api/follower/fahrtenschreiber", [this](http::ResponseWriter& w, http::Request& r) {
    handleFahrtenschreiber(fahrt, w, r);
  });
  mux.handle("/api/follower/curvelog", [this](http::ResponseWriter& w, http::Request& r) {
    s_.kurven().handleCurveLog(w, r);
  });
  mux.handle("/api/follower/curves",
             [this](http::ResponseWriter& w, http::Request& r) { handleTrainCurves(s_, w, r); });
  mux.handle("/api/follower/drive", [](http::ResponseWriter& w, http::Request&) {
    textAntwort(w, 410,
                "V1 (/api/follower/drive) ist stillgelegt — der neue Weg: erst POST "
                "/api/follower/book (Fahrstraße buchen), dann POST /api/follower/go (abfahren), "
                "POST /api/follower/stop (halt).");
  });
  mux.handle("/api/block/lock", [this](http::ResponseWriter& w, http::Request& r) {
    s_.fahrauftraege().handleBlockLock(w, r);
  });
  mux.handle("/api/block/fzg",
             [this](http::ResponseWriter& w, http::Request& r) { handleBlockFzg(s_, w, r); });
  mux.handle("/api/train/wege",
             [this](http::ResponseWriter& w, http::Request& r) { handleTrainWege(s_, w, r); });
  mux.handle("/api/train/turn",
             [this](http::ResponseWriter& w, http::Request& r) { handleTrainTurn(s_, w, r); });
  mux.handle("/api/train/richtung",
             [this](http::ResponseWriter& w, http::Request& r) { handleTrainRichtung(s_, w, r); });
  mux.handle("/api/train/home",
             [this](http::ResponseWriter& w, http::Request& r) { handleTrainHome(s_, w, r); });
  route("/api/train/placement", &Follower::handleTrainPlacement);
  mux.handle("/api/eichfahrt", [this](http::ResponseWriter& w, http::Request& r) {
    s_.eichfahrt().handleEichfahrt(w, r);
  });
  mux.handle("/api/messfahrt", [this](http::ResponseWriter& w, http::Request& r) {
    s_.messfahrten().handleMessfahrt(w, r);
  });
  mux.handle("/api/train/auto", [this](http::ResponseWriter& w, http::Request& r) {
    s_.fahrmodi().handleTrainAuto(w, r);
  });
  mux.handle("/api/train/einlernen",
             [this](http::ResponseWriter& w, http::Request& r) { handleTrainEinlernen(s_, w, r); });
  mux.handle("/api/train/bremsvorhalt", [](http::ResponseWriter& w, http::Request&) {
    textAntwort(w, 410,
                "Der Brems-Vorhalt ist ersetzt: „Halt nachgemessen“ stellt jetzt die "
                "Brems-Korrektur der Lok (/api/loco/haltkorrektur). Bitte das Fenster neu laden.");
  });
  mux.handle("/api/train/traktion", [this](http::ResponseWriter& w, http::Request& r) {
    s_.lok().handleTrainTraktion(w, r);
  });
}

std::string followerLokSichtText(const std::map<int64_t, follower::lokSicht>& sicht,
                                 int64_t adresse, base::Time now) {
  if (adresse == 0) return "";
  auto it = sicht.find(adresse);
  if (it == sicht.end() || it->second.At.isZero())
    return base::sprintf(" · für Adresse %d kam in diesem Lauf NIE ein Lok-Stand an", adresse);
  const double s = std::chrono::duration<double>(now.sub(it->second.At)).count();
  return base::sprintf(" · letzter Lok-Stand vor %.1f s von %s", s,
                       it->second.Von.empty() ? std::string("unbekannter Quelle") : it->second.Von);
}

void Follower::handleFollowerDebug(http::ResponseWriter& w, http::Request&) {
  auto antwort = base::Chan<json::Value>::make(1);
  followerInput m;
  m.debug = antwort;
  if (!postenFrist(std::move(m))) return textAntwort(w, 503, "follower engine busy");
  std::optional<json::Value> dump;
  base::select(base::recvCase(antwort, [&](std::optional<json::Value> v) { dump = std::move(v); }),
               base::timeoutCase(s_.clock(), kFollowerAntwortFrist));
  if (!dump) return textAntwort(w, 503, "timeout");
  writeJSON(w, *dump);
}

void Follower::handleFollowerStream(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  themaKopf(w, r);
  const base::Chan<followerFrame> abo = hub_.subscribe();
  Abmeldung abmelden([this, abo] { hub_.unsubscribe(abo); });
  auto schreiben = [](http::ResponseWriter& w, const followerFrame& f) {
    if (!f) return;
    sseFrame(w, "follower", *f);
    w.flush();
  };
  schreiben(w, halloFrame(followerHelloPayload()));
  s_.stroeme().themaBedienen<followerFrame>(w, r, kFollowerStreamPing, abo, schreiben,
                                            std::move(abmelden));
}

json::Value::Object Follower::followerHelloPayload() {
  json::Value::Object h;
  h["kind"] = "hello";
  h["topoBlocks"] = static_cast<int64_t>(followerTopoBlocks_.load());
  h["leader"] = followerActive();
  h["seq"] = seq_.stand();
  if (nachbarn.blockLockSnapshot)
    if (std::map<std::string, bool> locks = nachbarn.blockLockSnapshot(); !locks.empty()) {
      json::Value::Object l;
      for (const auto& [b, v] : locks) l[b] = v;
      h["locks"] = std::move(l);
    }
  if (nachbarn.portalHelloBlock) h["portal"] = nachbarn.portalHelloBlock();
  if (std::shared_ptr<const json::Value> a = ohneAuskunft.load()) {
    h["ohneAuskunft"] = *a;
  } else {
    h["ohneAuskunft"] = ohneAuskunftLeer();
  }
  h["sprache"] = s_.oberflaeche().sprache().Lesen().gilt;
  {
    base::MutexLock lock(s_.mu);
    h["projekt"] = project::projektKennungFuer(&s_.project, s_.projectPath);
  }
  // The automation's live values and switches: with the automation.
  // A browser reloads when the web files of the program changed.
  if (std::string sig = webui::Signatur(); !sig.empty()) h["webSig"] = std::move(sig);
  json::Value::Object platz;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Train& t : s_.project.Trains) {
      if (!t.Placement || t.Placement->BlockID.empty()) continue;
      project::TrainPlacement kopie = *t.Placement;
      kopie.Push = follower::placementPushFuer(&t, &kopie);
      json::Value v;
      if (base::Result<std::string> text = json::marshal(kopie); text && json::unmarshal(*text, v))
        platz[t.ID] = std::move(v);
    }
  }
  if (!platz.empty()) h["placements"] = std::move(platz);
  // The latch, while one is set; its release travels as the "allhalt" push.
  {
    base::MutexLock lock(s_.mu);
    if (std::string a = nachbarn.allHaltModeLocked ? nachbarn.allHaltModeLocked() : ""; !a.empty())
      h["allHalt"] = std::move(a);
  }
  if (nachbarn.ablaufHallo) nachbarn.ablaufHallo(h);
  const follower::betriebStand b = betriebsstandLesen();
  h["betrieb"] = json::Value::Object{
      {"heim", b.Heim}, {"fahren", b.Fahren},
      {"ruht", json::Value::Array(b.Ruht.begin(), b.Ruht.end())}};
  if (std::optional<json::Value::Object> routes = routesStandLesen())
    for (auto& [k, v] : *routes)
      if (k != "kind") h[k] = std::move(v);
  return h;
}

void Follower::followerBroadcastHello() {
  if (followerFrame f = halloFrame(followerHelloPayload())) hub_.broadcast(std::move(f));
}

void Follower::followerBroadcastHelloBeiAenderung() {
  json::Value::Object voll = followerHelloPayload();
  json::Value::Object vergleich = voll;
  // These travel in pushes of their own.
  for (const char* eigen : {"seq", "placements", "locks", "ohneAuskunft", "betrieb", "allHalt",
                            "ablaufLive", "ablaufSpur"})
    vergleich.erase(eigen);
  if (std::optional<json::Value::Object> routes = routesStandLesen())
    for (const auto& [k, v] : *routes)
      if (k != "kind") vergleich.erase(k);
  std::optional<json::Raw> bytes = glied(json::Value(std::move(vergleich)));
  if (!bytes) return;
  const base::Sha256Digest d = base::sha256(bytes->text());
  std::string kennung = base::hexLower(std::span<const uint8_t>(d.data(), 8));
  {
    base::MutexLock lock(s_.mu);
    if (std::exchange(helloKennung_, kennung) == kennung) return;
  }
  if (followerFrame f = halloFrame(std::move(voll))) hub_.broadcast(std::move(f));
}

void Follower::senden(std::string_view kind, followerGlieder glieder) {
  if (followerFrame f = followerFrameAus(kind, std::move(glieder))) hub_.broadcast(std::move(f));
}

void Follower::followerBroadcastPos(const std::vector<follower::FollowerEvent>& events) {
  if (events.empty()) return;
  // Every tick sends one of about the same length: grown from empty, the text would be
  // reallocated several times each tick. Only the engine's thread sends it.
  static thread_local size_t laenge = 0;
  base::Result<std::string> text = json::marshal(posRahmen{events}, laenge + laenge / 4);
  if (!text) return;
  laenge = text->size();
  followerFrame f = std::make_shared<const std::string>(std::move(*text));
#ifndef NDEBUG
  {
    // The events as their field table writes them.
    std::optional<json::Raw> e = glied(json::List<follower::FollowerEvent>(events));
    assert(e);
    followerGlieder glieder;
    glieder.emplace("events", std::move(*e));
    const followerFrame einzeln = followerFrameAus("pos", std::move(glieder));
    assert(einzeln && *einzeln == *f);
  }
#endif
  hub_.broadcast(std::move(f));
}

void Follower::followerBroadcastAnchor(const follower::FollowerEvent& event) {
  if (std::optional<json::Raw> e = glied(json::List<follower::FollowerEvent>{event}))
    senden("anchor", {{"events", std::move(*e)}});
}

void Follower::followerBroadcastLock(const std::string& block, bool locked) {
  seq_.blocklock.fetch_add(1);
  std::optional<json::Raw> b = glied(block);
  std::optional<json::Raw> l = glied(locked);
  if (b && l) senden("blocklock", {{"block", std::move(*b)}, {"locked", std::move(*l)}});
}

namespace {

// A table keyed by text as json::Map writes it, straight from the table: wrapped in a Map it
// would be copied with every text of every record first.
template <class V>
void tafelIn(json::Encoder& e, const std::map<std::string, V>& m) {
  e.beginObject();
  for (const auto& [k, v] : m) {
    e.key(k);
    encodeValue(e, v);
  }
  e.endObject();
}

// Whether a frame writes both cab records alike: the members it writes are equal (every
// number among them is left out at zero, so equal numbers are written alike). The binding names
// every member, so a new one does not compile until it is sorted in here.
bool gleichGeschrieben(const follower::FahrreglerBegriff& a, const follower::FahrreglerBegriff& b) {
  const auto geschrieben = [](const follower::FahrreglerBegriff& f) {
    const auto& [Train, Block, End, Haupt, Vor, Grund, SignalID, SignalName, Kmh, StreckeKmh,
                 HaltCm, SignalCm, DwellMs, DwellTotalS, Bahnhof, Grenze, Uhr] = f;
    // The distances travel in their own push.
    (void)HaltCm, (void)SignalCm;
    return std::tie(Train, Block, End, Haupt, Vor, Grund, SignalID, SignalName, Kmh, StreckeKmh,
                    DwellMs, DwellTotalS, Bahnhof, Grenze, Uhr);
  };
  return geschrieben(a) == geschrieben(b);
}

// The cab records' table, each record's text kept from the last frame while it writes the same:
// when a few trains enter their next blocks, the others' records stand. Kept per thread, so
// whichever calls has its own. False when a record cannot be written; then nothing is.
bool fahrbegriffIn(json::Encoder& e, const std::map<int64_t, follower::FahrreglerBegriff>& m) {
  struct geschriebenerBegriff {
    follower::FahrreglerBegriff f;
    std::string text;
  };
  thread_local std::map<int64_t, geschriebenerBegriff> merk;
  auto k = merk.begin();
  for (const auto& [adresse, f] : m) {
    while (k != merk.end() && k->first < adresse) k = merk.erase(k);
    if (k == merk.end() || k->first != adresse) k = merk.try_emplace(k, adresse);
    geschriebenerBegriff& g = k->second;
    if (g.text.empty() || !gleichGeschrieben(g.f, f)) {
      base::Result<std::string> t = json::marshal(f);
      if (!t) {
        merk.erase(k);
        return false;
      }
      g.f = f;
      g.text = std::move(*t);
    }
    assert(json::marshal(f) && g.text == *json::marshal(f));
    ++k;
  }
  merk.erase(k, merk.end());
  follower::nachAdresseIn(e, merk, [](json::Encoder& enc, const geschriebenerBegriff& g) {
    enc.encoded(g.text);
  });
  return true;
}

}  // namespace

void Follower::followerBroadcastSignale(
    const std::map<std::string, signale::SignalStand>& signale,
    const std::map<int64_t, follower::FahrreglerBegriff>& fahrbegriff) {
  seq_.signale.fetch_add(1);
  json::Value bue = nachbarn.bueAnzeigeKopie ? nachbarn.bueAnzeigeKopie() : json::Value();
  if (!bue.isObject()) bue = json::Value::Object{};
  // The whole frame in one text, its members in the byte order of their names as
  // followerFrameAus joins them: sent whenever an aspect changes, so every train's next block
  // brings one, and the members' texts are not copied into the frame once more. A length hint
  // only: kept per thread, whichever calls.
  thread_local size_t platz = 0;
  json::Encoder e;
  e.reserve(platz);
  e.beginObject();
  e.keyLiteral("\"follower\":");
  e.beginObject();
  e.keyLiteral("\"bue\":");
  encodeValue(e, bue);
  e.keyLiteral("\"fahrbegriff\":");
  if (!fahrbegriffIn(e, fahrbegriff)) return;
  e.keyLiteral("\"kind\":");
  e.string("signale");
  e.keyLiteral("\"signale\":");
  tafelIn(e, signale);
  e.endObject();
  e.endObject();
  base::Result<std::string> text = std::move(e).finish();
  if (!text) return;
  platz = text->size();
  followerFrame f = std::make_shared<const std::string>(std::move(*text));
#ifndef NDEBUG
  {
    // The members as they are written one by one and joined.
    std::optional<json::Raw> sg = glied(json::Map<std::string, signale::SignalStand>(signale));
    std::optional<json::Raw> fb =
        glied(json::Map<int64_t, follower::FahrreglerBegriff>(fahrbegriff));
    std::optional<json::Raw> b = glied(bue);
    assert(sg && fb && b);
    const followerFrame einzeln = followerFrameAus(
        "signale",
        {{"signale", std::move(*sg)}, {"fahrbegriff", std::move(*fb)}, {"bue", std::move(*b)}});
    assert(einzeln && *einzeln == *f);
  }
#endif
  hub_.broadcast(std::move(f));
}

void Follower::followerBroadcastTurnout(const std::string& id, int64_t pos) {
  if (id.empty()) return;
  seq_.turnout.fetch_add(1);
  std::optional<json::Raw> i = glied(id);
  std::optional<json::Raw> p = glied(pos);
  if (i && p) senden("turnout", {{"id", std::move(*i)}, {"pos", std::move(*p)}});
}

void Follower::followerBroadcastEndlagen(json::Raw stand) {
  senden("endlagen", {{"stand", std::move(stand)}});
}

void Follower::followerBroadcastOhneAuskunft(const json::Value& anzeige) {
  seq_.blocklock.fetch_add(1);
  if (std::optional<json::Raw> a = glied(anzeige))
    senden("blocklock", {{"ohneAuskunft", std::move(*a)}});
}

void Follower::followerBroadcastAllHalt(const std::string& mode) {
  if (std::optional<json::Raw> m = glied(mode)) senden("allhalt", {{"mode", std::move(*m)}});
}

void Follower::followerBroadcastBooster(json::Raw dravoBuses, bool fahrstromAus) {
  seq_.booster.fetch_add(1);
  if (std::optional<json::Raw> aus = glied(fahrstromAus))
    senden("booster", {{"dravoBuses", std::move(dravoBuses)}, {"fahrstromAus", std::move(*aus)}});
}

void Follower::followerBroadcastBetrieb(int64_t heim, int64_t fahren,
                                        const std::vector<std::string>& ruht) {
  std::optional<json::Raw> h = glied(heim);
  std::optional<json::Raw> f = glied(fahren);
  // Never null: a browser reads "ruht" as a list.
  std::optional<json::Raw> r = glied(json::List<std::string>(ruht));
  if (h && f && r)
    senden("betrieb",
           {{"heim", std::move(*h)}, {"fahren", std::move(*f)}, {"ruht", std::move(*r)}});
}

}  // namespace talvor::server
