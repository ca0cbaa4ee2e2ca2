/*
 * Runs the measuring run of a single locomotive from the start request to the adoption of its
 * measured rungs into the locomotive's speed curve. The request task only checks and posts a
 * message; the follower engine task answers it, creates the run in the train's automatic state and
 * steps it once per tick. Every end that adopts goes through one path, which reads the results
 * before it drops the run, while a discarded run adopts nothing. Two locks are used: the central
 * one for project data and a small one for the set of running trains. Where the train must be
 * halted as well, a task of its own posts the stop.
 */
#include "server/messfahrt/messfahrt.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "base/vorladen.h"
#include "kennlinie/messfahrt.h"
#include "kennlinie/vertrauen.h"
#include "project/kurven.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/betrieb/optionen.h"
#include "server/eichfahrt/eichfahrt.h"
#include "server/einmessen/einmessen.h"
#include "server/fahren/modus.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "server/follower/zug_http.h"
#include "server/kurven/kurven.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/messfahrt/einmessen.h"
#include "server/projekt/lauf.h"
#include "server/treiber/hardware.h"

namespace talvor::server {
namespace {

struct messfahrtAnfrage {
  std::string trainId;
  std::string action;
};
TALVOR_JSON_FIELDS(messfahrtAnfrage, TALVOR_FIELD(trainId, "trainId"),
                   TALVOR_FIELD(action, "action"));

double massstab(const follower::followerLauf& lauf) {
  return lauf.speedCfg && lauf.speedCfg->Nenner > 0 ? lauf.speedCfg->Nenner : 87;
}

// The run measures one locomotive, so a second one or a single wagon rules the train out.
bool soloLok(const project::Train& t) { return t.Locos.size() == 1 && t.Wagons.empty(); }

// The pointer leads into the project's own list, so it may be used only under the central lock.
// Null when the train has no locomotive or its first one is not in the project.
project::Loco* leitLokIn(project::File& f, const project::Train& t) {
  if (t.Locos.empty()) return nullptr;
  for (project::Loco& l : f.Locos)
    if (l.ID == t.Locos.front().ID) return &l;
  return nullptr;
}

std::string herkunft(const std::string& quelle) {
  if (quelle == "zug") return "über den Zug gelernt";
  if (quelle == "hand") return "Handeingabe";
  if (quelle == "import") return "Import";
  return "Herkunft unbekannt";
}

// A 0 in a curve list stands for a step without a value, so a list of zeros counts as having none.
bool hatWerte(const std::vector<int64_t>& l) {
  return std::any_of(l.begin(), l.end(), [](int64_t v) { return v > 0; });
}

}  // namespace

// Gives the text of an emergency stop when the passage just driven was faster than announced,
// empty otherwise. For example 60 cm in 1.2 s are 50 cm/s, which is over an announced 45. A
// missing or non-positive distance or time, or one above an hour, gives no verdict.
std::string einmessNotbremse(const follower::followerTrainState& st, const std::string& entered,
                             const std::string& label, double distCm, double dtS) {
  if (st.MessBlock.empty() || st.MessAnnCmS <= 0 || distCm <= 0 || dtS <= 0 || dtS > 3600)
    return "";
  // A disturbance stamped at this very block entry leaves the passage's time unsure.
  if (!st.MessStoerGrund.empty() && !st.AnchorTs.isZero() && st.MessStoerTs == st.AnchorTs)
    return "";
  // Only two passages are judged: the one through the measuring block, while the train's state
  // still names it, and the run-up that ends on entering it with a step armed.
  const bool aus = st.BlockID == st.MessBlock;
  const bool anlauf = entered == st.MessBlock && st.ArmStep > 0;
  if (!aus && !anlauf) return "";
  const double real = distCm / dtS;
  if (real <= st.MessAnnCmS) return "";
  return base::sprintf("Messfahrt-Notbremse: FS %d real %.1f cm/s über %.1f (%s)", st.MessStufe,
                       real, st.MessAnnCmS,
                       aus ? std::string("Ausfahrt aus dem Messblock") : "Anlauf vor " + label);
}

Messfahrten::Messfahrten(Server& s) : s_(s), einmessen_(std::make_unique<Einmessen>(s)) {}

// The halt tasks use this object and its server, so they are stopped before its members go.
Messfahrten::~Messfahrten() { halte_.stop(); }

void Messfahrten::stop() { halte_.stop(); }

// Hooks the runs into the neighbouring parts. The callbacks hold `this`, so this object must
// outlive the last call of each of them.
void Messfahrten::anschliessen() {
  s_.kurven().messfahrtAktivFor = [this](const std::string& train) {
    return messfahrtAktivFor(train);
  };
  s_.follower().messHaken.einmessNotbremse =
      [](follower::followerTrainState& st, const std::string& entered, const std::string& label,
         double dist, double dt) { return einmessNotbremse(st, entered, label, dist, dt); };
  FollowerNachbarn& n = s_.follower().nachbarn;
  n.followerAnswerMessfahrt = [this](follower::followerLauf& lauf,
                                     follower::followerMessfahrtMsg& m) {
    followerAnswerMessfahrt(lauf, m);
  };
  n.messfahrtVerwerfen = [this](const std::string& train, follower::autoState& a) {
    messfahrtVerwerfen(train, a);
  };
  n.messfahrtOhneFahrtBeenden = [this](follower::followerLauf& lauf, base::Time) {
    messfahrtOhneFahrtBeenden(lauf);
  };
  s_.fahrmodi().nachbarn.messfahrtNachAutoMsg = [this](follower::followerLauf& lauf,
                                                       const std::string& train) {
    messfahrtNachAutoMsg(lauf, train);
  };
  s_.automatik().betrieb().nachbarn.messfahrtEndeAusserhalb =
      [this](const std::string& train, follower::autoState& a, const std::string& text,
             double nenner) { messfahrtEndeAusserhalb(train, a, text, nenner); };
  s_.follower().takt.einmessTaktLocked =
      [this](const zugZug& z, follower::autoState* a, follower::heldRoute* route,
             follower::goOrder& o,
             const follower::followerLauf& lauf) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
        // The lock analysis does not follow the lock through the stored callback, so it is
        // switched off there and the lock is asserted at run time instead.
        s_.mu.assertHeld();
        return einmessTaktLocked(z, a, route, o, lauf);
      };
}

// --- Registry ---

void Messfahrten::messfahrtMerken(const std::string& train, bool an) {
  // A lock of its own lets other tasks ask for a running train without the central lock. It is
  // also taken while the central lock is held, so the central lock must not be requested under it.
  base::MutexLock lock(messfahrtMu);
  if (an)
    zuege_.insert(train);
  else
    zuege_.erase(train);
}

bool Messfahrten::messfahrtAktivFor(const std::string& train) {
  if (train.empty()) return false;
  base::MutexLock lock(messfahrtMu);
  return zuege_.contains(train);
}

// --- Request task ---

std::string Messfahrten::messfahrtStartPruefung(const std::string& train) {
  // These checks spare the engine a hopeless request, but the state can change before the message
  // arrives. The engine therefore checks the placement and the train again, and the tick ends a
  // run whose train is no longer a lone locomotive.
  if (s_.eichfahrt().eichActiveFor(train)) return "eichfahrt-laeuft";
  std::vector<int64_t> adressen;
  {
    base::MutexLock lock(s_.mu);
    if (s_.simOn && !betriebOptionsLocked(s_).SimExakt) return "trockenbetrieb-einfach";
    const zugGefunden g = resolveTrainLocked(s_, train);
    if (!g.ok) return "zug-unbekannt";
    const project::Train& t = s_.project.Trains[g.idx];
    if (!soloLok(t)) return "nur-solo-lok";
    if (!t.Placement || t.Placement->BlockID.empty()) return "nicht-aufgestellt";
    const project::Loco* lok = leitLokIn(s_.project, t);
    if (lok == nullptr || lok->Address <= 0) return "keine-lok";
    // A curve of this source is not replaced when a run ends either, so a run would have nothing
    // to hand over.
    if (lok->SpeedCurve.Quelle == "tachrin") return "tachrin-kennlinie";
    // The addresses are copied out so that the speeds below are read after the central lock is
    // released.
    adressen = g.adressen;
  }
  for (int64_t a : adressen)
    if (s_.lok().lastLocoSpeed(a) > 0) return "zug-faehrt";
  return "";
}

void Messfahrten::handleMessfahrt(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  messfahrtAnfrage a;
  if (!koerperLesen(w, r, a, kMessfahrtKoerperHoechstens)) return;
  const std::string train(base::trimSpace(a.trainId));
  if (train.empty()) return textAntwort(w, 400, "trainId fehlt");
  std::string action(base::trimSpace(a.action));
  // The action is compared in lower case and without outer spaces, so " Start " is taken as start.
  std::transform(action.begin(), action.end(), action.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (action != "start" && action != "stop")
    return textAntwort(w, 400, "action muss start oder stop sein");
  const bool start = action == "start";
  // The hardware, the dispatcher and the train are checked for a start only: a stop must get
  // through even when one of them would refuse.
  if (start) {
    if (!s_.hardware().requireHardwareOnline(w)) return;
    if (!s_.dispatcherOn)
      return textAntwort(w, 403, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)");
    // A refusal is a regular answer with status 200, ok false and the reason as a short key.
    if (std::string grund = messfahrtStartPruefung(train); !grund.empty())
      return writeJSONKodiert(w, 200,
                              geordnet()
                                  .mit("ok", false)
                                  .mit("trainId", train)
                                  .mit("start", true)
                                  .mit("reason", grund)
                                  .fertig());
  }
  // Room for one answer lets the engine leave its reply even when nobody waits for it any more.
  follower::followerMessfahrtMsg m{
      .Train = train, .Start = start, .Reply = base::Chan<follower::messfahrtReply>::make(1)};
  // Taken before `m` is moved into the input; the engine answers on the same channel.
  const base::Chan<follower::messfahrtReply> antwort = m.Reply;
  follower::followerInput in;
  in.messfahrt = std::move(m);
  if (!s_.follower().postenFrist(std::move(in))) return textAntwort(w, 503, "follower engine busy");
  std::optional<follower::messfahrtReply> r2;
  base::select(base::recvCase(
                   antwort, [&](std::optional<follower::messfahrtReply> v) { r2 = std::move(v); }),
               base::timeoutCase(s_.clock(), kFollowerAntwortFrist));
  // The message is already posted at this point, so the engine may still carry it out after this
  // answer. A repeated start is harmless, as it then finds the run going.
  if (!r2) return textAntwort(w, 503, "follower engine busy");
  geordnet j;
  j.mit("ok", r2->OK).mit("trainId", train).mit("start", start);
  if (!r2->Grund.empty()) j.mit("reason", r2->Grund);
  if (!r2->Leiter.empty())
    j.mit("leiter", json::List<int64_t>(r2->Leiter.begin(), r2->Leiter.end()));
  writeJSONKodiert(w, 200, j.fertig());
}

// --- Engine task ---

void Messfahrten::followerAnswerMessfahrt(follower::followerLauf& lauf,
                                          follower::followerMessfahrtMsg& m) {
  follower::messfahrtReply r;
  // Moves the reply out, so it is called once on each path and directly followed by the return.
  auto antworten = [&] { m.Reply.offer(std::move(r), base::Offer::reportFull); };
  auto vorhanden = lauf.autoSt.find(m.Train);
  follower::autoState* alt = vorhanden != lauf.autoSt.end() ? &vorhanden->second : nullptr;
  if (!m.Start) {
    if (alt && alt->Messfahrt) {
      // The operator's stop adopts what was measured so far and, through the last argument, also
      // switches the automatic off and halts the train.
      beendenMitUebernahme(m.Train, *alt, "abgebrochen (Bediener)", massstab(lauf), true);
      r.OK = true;
    } else {
      r.Grund = "keine-messfahrt";
    }
    return antworten();
  }
  // A second start leaves the running one as it is and only reports its rungs; beginning anew
  // would clear the passes already measured.
  if (alt && alt->Messfahrt) {
    r.OK = true;
    r.Grund = "laeuft";
    r.Leiter = alt->Messfahrt->Leiter;
    return antworten();
  }
  auto ts = lauf.trainSt.find(m.Train);
  if (ts == lauf.trainSt.end() || ts->second.BlockID.empty()) {
    r.Grund = "nicht-aufgestellt";
    return antworten();
  }
  // The neighbour's check is optional; where none is connected, nothing is refused here.
  if (const auto& sperre = s_.fahrmodi().nachbarn.fahrSperreStandblockPruefen; sperre) {
    if (std::string text = sperre(lauf, m.Train); !text.empty()) {
      r.Grund = "standblock: " + text;
      return antworten();
    }
  }
  const base::Time now = s_.clock().now();
  const double nenner = massstab(lauf);
  // Built aside first: a refusal below returns before the train's automatic state is touched.
  follower::messfahrtState lauf1;
  std::string name;
  {
    base::MutexLock lock(s_.mu);
    const project::Train* t = project::zugMit(s_.project, m.Train);
    if (t == nullptr) {
      r.Grund = "zug-unbekannt";
      return antworten();
    }
    name = t->Name;
    project::Loco* lok = leitLokIn(s_.project, *t);
    lauf1 = kennlinie::neuerMessfahrtState(kennlinie::fahrstufenMaxOder(lok, 126), now, nenner);
    // Only the run's own passes count for its rungs.
    if (lok != nullptr) {
      // The old passes go under the central lock, since the curve belongs to the project and has
      // other readers, and the change is announced right after.
      kennlinie::messfahrtBelegeRaeumen(project::LokKurve(&s_.project, lok->ID), lauf1.Leiter);
      project::KurvenGeaendert(s_.project);
    }
  }
  // Creates the entry for a train that had no automatic state yet; from here on the start is no
  // longer refused.
  follower::autoState& a = lauf.autoSt[m.Train];
  a.Messfahrt = std::make_shared<follower::messfahrtState>(std::move(lauf1));
  // Marked together with setting the run; each place that resets the run takes the mark away
  // again, so the set and the states agree.
  messfahrtMerken(m.Train, true);
  a.Mode = "auto";
  if (!a.Departed && s_.fahrmodi().nachbarn.abfahrtMitTraktion)
    (void)s_.fahrmodi().nachbarn.abfahrtMitTraktion(m.Train, false);
  // Set only after the departure call above, which is made just for a train that had not departed
  // yet.
  a.Departed = true;
  a.On = true;
  a.HomeRun = false;
  // The run starts without a plan of earlier automatic driving: list empty, index 0, no loop.
  a.Plan.clear();
  a.PlanIdx = 0;
  a.PlanLoop = false;
  a.Rangier = false;
  a.Pfeil.reset();
  if (s_.follower().nachbarn.wakeTrain) s_.follower().nachbarn.wakeTrain(m.Train);
  a.NextAt = now;
  s_.fahrmodi().setAutoWait(m.Train, &a, "", now);
  if (s_.fahrmodi().nachbarn.schildVergessen) s_.fahrmodi().nachbarn.schildVergessen(m.Train, a);
  s_.fahrmodi().followerBroadcastAutoMode(m.Train, "auto", true, true, a.WaitWhy,
                                          dwellFields(&a, now));
  followerRoutesGeaendert(s_);
  // Read from the stored run, because `lauf1` has been moved from.
  const std::string leiter = kennlinie::leiterText(*a.Messfahrt);
  s_.logf(
      "MESSFAHRT: %s gestartet — Leiter FS %s (%d Stufen); Deckel Anlagen-Tempo, Bahnhöfe werden "
      "durchfahren.",
      m.Train, leiter, a.Messfahrt->Leiter.size());
  s_.logbuch().logbuchAppendServer(
      "einmess", name,
      "Messfahrt gestartet — Leiter FS " + leiter +
          ". Bahnhöfe werden durchfahren, Block- und Bahnhofs-Tempi zählen nicht, das "
          "Anlagen-Tempo bleibt die Grenze. Anhalten jederzeit — gemessene Stufen werden "
          "übernommen, Phase B macht weiter.",
      1);
  r.OK = true;
  r.Leiter = a.Messfahrt->Leiter;
  antworten();
}

// Finds the train's kept entry without a map search in most ticks: `gemerkt_` holds, per place in
// the project's train list, a pointer to the entry and what it was valid for. On return `ort` is
// that place, or null for a train outside the list, and `naechster` a following train's entry or
// null. The reference holds only while the map keeps its entries.
Messfahrten::einmessZug& Messfahrten::zugEintrag(const project::Train& train, zugGemerkt*& ort,
                                                 einmessZug*& naechster) {
  // A train outside the project's list (none in the tick) is looked up every time.
  ort = nullptr;
  naechster = nullptr;
  const auto& zuege = s_.project.Trains;
  // Compared as integers, because ordering pointers that may not belong to the same array has no
  // defined result.
  const auto adr = reinterpret_cast<uintptr_t>(&train);
  const auto anfang = reinterpret_cast<uintptr_t>(zuege.data());
  size_t platz = 0;
  if (!zuege.empty() && adr >= anfang && adr < anfang + zuege.size() * sizeof(project::Train)) {
    platz = static_cast<size_t>(&train - zuege.data());
    // When the number of trains changes, places may come to stand for other trains; the comparison
    // of the ID below catches that, as it does a mere change of order.
    if (gemerkt_.size() != zuege.size()) gemerkt_.resize(zuege.size());
    ort = &gemerkt_[platz];
  }
  // The pointer is used only while the map's entries are unchanged and the place still belongs to
  // this train. Otherwise the entry is searched by ID and noted anew.
  if (ort == nullptr || ort->eintrag == nullptr || ort->stand != bilder_.gefuegeStand() ||
      ort->schluessel != train.ID) {
    auto zi = bilder_.find(train.ID);
    if (zi == bilder_.end()) {
      // A full map is emptied as a whole, which costs the other trains one new computation each.
      // The insertion that follows draws a new number, so no pointer noted before passes the
      // check.
      if (bilder_.size() >= kEinmessBilderHoechstens) bilder_.clear();
      zi = bilder_.try_emplace(train.ID).first;
    }
    if (ort == nullptr) return zi->second;
    ort->eintrag = &zi->second;
    // After the insertion, which draws a new number.
    ort->stand = bilder_.gefuegeStand();
    ort->schluessel = train.ID;
  }
  assert(bilder_.find(train.ID) != bilder_.end() &&
         ort->eintrag == &bilder_.find(train.ID)->second);
  // The next train's entry, cold since the last tick, loads while this train's turn goes on:
  // its step reads nearly all of it, and the curve's fields the picture compares, its order's
  // drive and key, the blocks its wanted drive was checked in. Only a hint: what was dropped
  // meanwhile is loaded for nothing.
  for (size_t i = platz + 1; i < gemerkt_.size() && i <= platz + 4; ++i)
    if (const zugGemerkt& n = gemerkt_[i]; n.eintrag != nullptr) {
      // The entry is still where it was while the map's entries are the same.
      if (n.stand == bilder_.gefuegeStand()) naechster = n.eintrag;
      base::bereichInL2Vorladen(n.eintrag, sizeof *n.eintrag);
      base::bereichInL2Vorladen(n.kurve, sizeof(project::TrainLearnedCurve));
      base::bereichInL2Vorladen(n.fahrt, sizeof(follower::einmessFahrt));
      base::bereichInL2Vorladen(n.mitschrieb, 1);
      // Of the blocks, what the checks read: the name, length, sensors and exclusion flag.
      for (const follower::FollowerBlock* b : n.gelesen.bloecke)
        if (b != nullptr) {
          base::bereichInL2Vorladen(&b->Name, 1);
          base::bereichInL2Vorladen(&b->CmLen, 1);
          base::bereichInL2Vorladen(&b->Melders, 1);
          base::bereichInL2Vorladen(&b->NoMeasure, 1);
        }
      // And the places that train's own look-ahead reads, cold as well: each would wait for
      // its load at the start of its turn.
      if (const size_t weiter = std::min<size_t>(4, gemerkt_.size() - i - 1); weiter > 0)
        base::bereichVorladen(&gemerkt_[i + 1], weiter * sizeof(zugGemerkt));
      // One train ahead is enough: only the nearest noted place among the next four is loaded.
      break;
    }
  return *ort->eintrag;
}

// The tick's measuring step of one train: gathers what the step reads, runs it on the train's kept
// picture, notes addresses for the next tick's preloading, and then ends the learning or the run
// if due. Null without a train or its state. The result lies in the kept picture and holds until
// that train's next step.
const kennlinie::einmessStand* Messfahrten::einmessTaktLocked(const zugZug& z,
                                                              follower::autoState* a,
                                                              follower::heldRoute* route,
                                                              follower::goOrder& o,
                                                              const follower::followerLauf& lauf) {
  if (z.train == nullptr || z.st == nullptr) return nullptr;
  einmessTakt t;
  // Without the tick's shared data the defaults stay: no halt mode, no stations, no map.
  if (z.ft != nullptr) {
    t.haltModus = z.ft->haltModus;
    t.bahnhoefe = z.ft->bahnhoefe.get();
    t.simEinfach = z.ft->simFrei;
    t.stromlos = z.ft->stromlos ? &*z.ft->stromlos : nullptr;
    t.karte = z.ft->karte;
  }
  t.bloecke = z.bloecke;
  t.zuletztBelegt = &lauf.blockLastOcc;
  t.now = z.now;
  zugGemerkt* g = nullptr;
  // Stays null unless the noted entry is proven to be still in place, because it is really used
  // below and not just preloaded.
  einmessZug* naechster = nullptr;
  einmessZug& zug = zugEintrag(*z.train, g, naechster);
  t.belegtStand = lauf.blockOcc.stand();
  t.gesehen = &zug.gesehen;
  // The engine clears the times only with its map of blocks.
  t.weltStand = lauf.topo.gefuegeStand();
  t.fenster = &z.messFenster;
  // Answers kept of another map are dropped; they are kept of the run's map only, which the
  // entry then holds.
  auskunftHops& ak = zug.auskunft;
  // Since the entry keeps the map alive, another map cannot turn up at the same address, and
  // comparing the pointers is enough.
  if (ak.karte.get() != t.karte) {
    ak.karte = t.karte != nullptr && lauf.karte.get() == t.karte ? lauf.karte : nullptr;
    ak.hops.clear();
  }
  if (ak.karte != nullptr) t.auskunft = &ak;
  t.routeBloecke = z.routeBloecke;
  // Lives on the stack for this step only; its content is copied into the train's place below.
  einmessGelesen gelesen;
  t.gelesen = &gelesen;
  // The curve the train's turn looked up, as no step of the turn before this one sets a curve;
  // the turn holds it const for its readers, this step writes it under the central lock.
  project::TrainLearnedCurve* const c = z.kurve != nullptr
                                            ? const_cast<project::TrainLearnedCurve*>(z.kurve)
                                            : project::ZugKurve(&s_.project, *z.train);
  assert(c == project::ZugKurve(&s_.project, *z.train));
  // Read in place from the train's picture, which nothing changes before its next step: a copy
  // of the state's lists in every turn costs more.
  const uint64_t rechnungen = zug.bild.rechnungen();
  const kennlinie::einmessStand& stand =
      einmessTickLocked(s_, *z.train, *z.st, route, o, lauf.topo, z.speed,
                        lauf.safety ? &*lauf.safety : nullptr, t, zug.bild, c);
  z.einmessBild = &zug.bild;
  // A curve that learnt since the last tick is mostly one of many: the trains entering a block
  // in the same tick. Then the next train's picture, which would be computed anew from cold
  // storage, starts loading now.
  if (naechster != nullptr && zug.bild.rechnungen() != rechnungen) naechster->bild.vorladen();
  // A train outside the project's list has no place to note anything in.
  if (g != nullptr) {
    g->kurve = c;
    g->fahrt = o.Mess.get();
    g->mitschrieb = o.MessMitschrieb.data();
    g->gelesen = gelesen;
  }
  // A curve measured through switches its learning off.
  if (o.MessFertig && c != nullptr && c->Einlernen.value_or(true)) {
    // An unset flag counts as learning on. Once it is false the condition above fails, so the log
    // lines and the save come once and not in every tick.
    c->Einlernen = false;
    project::KurvenGeaendert(s_.project);
    s_.logf(
        "EINLERNEN ABGESCHLOSSEN: %s — alle Stufen gemessen (Einmess-Stand fertig), ab jetzt "
        "normaler Betrieb mit normalem Weiterlernen.",
        z.train->Name);
    s_.logbuch().logbuchAnhaengenLocked(
        "einmess", z.train->Name,
        "fertig — alle Stufen gemessen, das Einlernen geht von selbst aus", 1, {});
    if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  }
  // Comes after the step, so passes that the step changed, and an order it finished, are already
  // seen here.
  if (a != nullptr && a->Messfahrt) messfahrtTickEndeLocked(*z.train, *a, &o, massstab(lauf));
  return &stand;
}

// Ends the run from inside the tick. The rung lines are written first, as the run no longer exists
// after an end, and a finished run counts as finished even if the train was changed in the same
// tick. Without an order the direction is taken as forward.
void Messfahrten::messfahrtTickEndeLocked(const project::Train& train, follower::autoState& a,
                                          const follower::goOrder* o, double nenner) {
  if (!a.Messfahrt) return;
  messfahrtLogbuchLocked(train, *a.Messfahrt, o == nullptr || o->Dir >= 0, nenner);
  if (a.Messfahrt->Fertig) return beendenMitUebernahmeLocked(train.ID, a, "fertig", nenner, true);
  if (!soloLok(train))
    return beendenMitUebernahmeLocked(
        train.ID, a, "abgebrochen (Zug geändert — keine Solo-Lok mehr)", nenner, true);
  // The automatic is already off or in another mode here, so it is not switched off again and no
  // halt is sent.
  if (!a.On || a.Mode != "auto" || !a.Departed)
    return beendenMitUebernahmeLocked(train.ID, a, "abgebrochen (Automatik aus)", nenner, false);
}

// Covers the trains that have no order, whose runs the measuring step does not reach. A run whose
// automatic is still on and departed is only between two orders and goes on. Ending a run leaves
// its entry in the map, so the loop may continue.
void Messfahrten::messfahrtOhneFahrtBeenden(follower::followerLauf& lauf) {
  for (auto& [train, a] : lauf.autoSt) {
    if (!a.Messfahrt || lauf.orders.contains(train)) continue;
    if (a.On && a.Mode == "auto" && a.Departed) continue;
    messfahrtEndeAusserhalb(train, a, "abgebrochen (angehalten)", massstab(lauf));
  }
}

// Called after a change of the automatic mode: ends the run at once when the new state no longer
// carries it, without touching the mode just set.
void Messfahrten::messfahrtNachAutoMsg(follower::followerLauf& lauf, const std::string& train) {
  auto it = lauf.autoSt.find(train);
  if (it == lauf.autoSt.end() || !it->second.Messfahrt) return;
  const follower::autoState& a = it->second;
  if (a.On && a.Mode == "auto" && a.Departed) return;
  messfahrtEndeAusserhalb(train, it->second, "abgebrochen (Automatik umgestellt)", massstab(lauf));
}

// For callers that do not hold the central lock, which is taken on the way.
void Messfahrten::messfahrtEndeAusserhalb(const std::string& train, follower::autoState& a,
                                          const std::string& text, double nenner) {
  if (!a.Messfahrt) return;
  beendenMitUebernahme(train, a, text, nenner, false);
}

// Drops the run without adopting anything and without the central lock; the train's automatic
// state otherwise stays as it is.
void Messfahrten::messfahrtVerwerfen(const std::string& train, follower::autoState& a) {
  if (!a.Messfahrt) return;
  a.Messfahrt.reset();
  messfahrtMerken(train, false);
  s_.logf("MESSFAHRT: %s — verworfen (Weltwechsel), nichts übernommen.", train);
}

void Messfahrten::beendenMitUebernahme(const std::string& train, follower::autoState& a,
                                       const std::string& text, double nenner, bool autoStoppen) {
  base::MutexLock lock(s_.mu);
  beendenMitUebernahmeLocked(train, a, text, nenner, autoStoppen);
}

// The adoption must come first, because it reads the rungs from the run that the second call
// drops. If the train has left the project, nothing is adopted and its ID stands in for the name.
void Messfahrten::beendenMitUebernahmeLocked(const std::string& train, follower::autoState& a,
                                             const std::string& text, double nenner,
                                             bool autoStoppen) {
  if (!a.Messfahrt) return;
  const project::Train* t = project::zugMit(s_.project, train);
  std::pair<int64_t, std::string> u{0, "nichts übernommen"};
  if (t != nullptr) u = messfahrtUebernehmenLocked(t, a.Messfahrt.get(), nenner);
  messfahrtBeendenLocked(train, t != nullptr ? t->Name : train, a, text, u.first, u.second,
                         autoStoppen);
}

// --- Central lock held ---

void Messfahrten::messfahrtLogbuchLocked(const project::Train& train, follower::messfahrtState& st,
                                         bool forward, double nenner) {
  const project::TrainLearnedCurve* curve = project::ZugKurve(&s_.project, train);
  for (const std::string& zeile : kennlinie::messfahrtRungZeilen(st, curve, forward, nenner))
    s_.logbuch().logbuchAnhaengenLocked("einmess", train.Name, zeile, 1, {});
}

void Messfahrten::messfahrtBeendenLocked(const std::string& train, const std::string& name,
                                         follower::autoState& a, const std::string& text,
                                         int64_t uebernommen, const std::string& uebernahme,
                                         bool autoStoppen) {
  if (!a.Messfahrt) return;
  // Collected in the order of the rungs before the run is dropped, for the message further down.
  std::vector<int64_t> gestrichen;
  for (int64_t r : a.Messfahrt->Leiter)
    if (auto g = a.Messfahrt->Gestrichen.find(r); g != a.Messfahrt->Gestrichen.end() && g->second)
      gestrichen.push_back(r);
  a.Messfahrt.reset();
  messfahrtMerken(train, false);
  // Only an end that stops the train itself changes the automatic; for the others it was already
  // changed elsewhere.
  if (autoStoppen) {
    a.On = false;
    a.Departed = false;
    const base::Time now = s_.clock().now();
    s_.fahrmodi().setAutoWait(train, &a, "", now);
    s_.fahrmodi().followerBroadcastAutoMode(train, a.Mode, false, false, "", {});
  }
  followerRoutesGeaendert(s_);
  std::string msg = "Messfahrt " + text + " — " + uebernahme;
  if (!gestrichen.empty()) {
    msg += "; über der Grenze gestrichen: FS ";
    for (size_t i = 0; i < gestrichen.size(); ++i)
      msg += (i ? ", " : "") + std::to_string(gestrichen[i]);
  }
  if (uebernommen > 0) msg += ". Phase B (Mitmessen im Betrieb) führt die Kennlinie ab jetzt nach.";
  s_.logf("MESSFAHRT: %s — %s", train, msg);
  s_.logbuch().logbuchAnhaengenLocked("einmess", name, msg, 1, {});
  // Comes last, when the run is gone and the automatic is off, so the halt meets a finished state.
  if (autoStoppen) haltSenden(train);
}

// Writes the measured rungs into the locomotive's curve and returns their number and a text for
// the logbook. Each return with 0 leaves the curve as it was and gives the reason in the text.
std::pair<int64_t, std::string> Messfahrten::messfahrtUebernehmenLocked(
    const project::Train* train, const follower::messfahrtState* st, double nenner) {
  if (train == nullptr || st == nullptr) return {0, "keine Messwerte"};
  const project::TrainLearnedCurve* curve = project::ZugKurve(&s_.project, *train);
  if (curve == nullptr) return {0, "keine Messwerte"};
  // The dry run keeps its measured passes in the train's learned curve, but they must not reach
  // the locomotive's own.
  if (s_.simOn)
    return {0,
            "Trockenbetrieb — die Kennlinie der Lok bleibt unangetastet (gemessen wurde eine "
            "virtuelle Lok)"};
  project::Loco* lok = leitLokIn(s_.project, *train);
  if (lok == nullptr) return {0, "keine Lok am Zug"};
  if (lok->SpeedCurve.Quelle == "tachrin")
    return {0, "die Tachrin-Kennlinie der Lok bleibt (Messgerät schlägt Messfahrt)"};
  if (nenner <= 0) nenner = 87;
  const int64_t n = kennlinie::fahrstufenMaxOder(lok, 126);
  int64_t zahl = 0;
  // Lists one direction with step r at index r - 1 and 0 for steps without a value. The result is
  // empty when nothing was measured that way. A rung measured in both directions adds two to
  // `zahl`.
  auto richtung = [&](bool fwd) {
    std::vector<int64_t> liste(static_cast<size_t>(n), 0);
    int64_t hier = 0;
    for (int64_t r : st->Leiter) {
      if (r < 1 || r > n) continue;
      const kennlinie::BelegPaar p = kennlinie::messfahrtGesetzt(curve, r, fwd);
      if (!p.gefunden || p.cmS <= 0) continue;
      // The curve holds tenths of km/h at the prototype's scale: 20 cm/s at 87 give 20 * 0.036 *
      // 87 * 10 = 626.4, stored as 626.
      const auto wert = static_cast<int64_t>(std::round(p.cmS * 0.036 * nenner * 10));
      liste[static_cast<size_t>(r - 1)] = wert;
      if (wert > 0) ++hier;
    }
    zahl += hier;
    if (hier == 0) liste.clear();
    return liste;
  };
  const std::vector<int64_t> vor = richtung(true);
  const std::vector<int64_t> rueck = richtung(false);
  if (zahl == 0) return {0, "keine Stufe gemessen"};
  project::LocoSpeedCurve& k = lok->SpeedCurve;
  std::string ersetzt;
  // Values of another source are dropped as a whole, in both directions, so that they do not mix
  // with measured ones. A curve from an earlier run stays and is merged with the new rungs.
  if (k.Quelle != "messfahrt" && (hatWerte(k.Forward) || hatWerte(k.Reverse))) {
    // The source is put into the text before the reset below clears it.
    ersetzt = base::sprintf(" — die bisherige Kennlinie (%s) ist ersetzt", herkunft(k.Quelle));
    k = project::LocoSpeedCurve{};
  }
  // Merged into a separate result first, as the old curve is an input and is overwritten only
  // afterwards.
  const kennlinie::einmessMerge neu = kennlinie::einmessKurveMergen(k, vor, rueck);
  k.PerDirection = neu.perDirection;
  k.Forward.assign(neu.forward.begin(), neu.forward.end());
  k.Reverse.assign(neu.reverse.begin(), neu.reverse.end());
  k.Quelle = "messfahrt";
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  return {zahl, base::sprintf("%d Stufe(n) in die Kennlinie von „%s“ übernommen%s", zahl,
                              std::string(base::trimSpace(lok->Name)), ersetzt)};
}

// Posts the stop from a task of its own: the caller can be the engine task with the central lock
// held, and waiting there for the engine's answer would wait for itself.
void Messfahrten::haltSenden(const std::string& train) {
  // The name is captured by value, because the task may run after the caller's string is gone.
  auto laufen = [this, train](base::Context) {
    follower::followerStopMsg m{.Train = train,
                                .Reply = base::Chan<follower::followerDriveResult>::make(1)};
    const base::Chan<follower::followerDriveResult> antwort = m.Reply;
    follower::followerInput in;
    in.stop = std::move(m);
    // True only as long as the message got into the mailbox and an answer came in time; a closed
    // channel or the timeout turns it false.
    bool angekommen = s_.follower().postenFrist(std::move(in));
    // The answer is waited for a bounded time only: an engine that stopped answering must not
    // keep this task (and the server's stop) waiting.
    if (angekommen)
      base::select(
          base::recvCase(
              antwort,
              [&](std::optional<follower::followerDriveResult> v) { angekommen = v.has_value(); }),
          base::timeoutCase(s_.clock(), kFollowerAntwortFrist, [&] { angekommen = false; }));
    if (!angekommen)
      s_.logf(
          "MESSFAHRT: %s — Halt kam nicht ins Postfach (Engine voll); die Automatik ist aus, der "
          "Auftrag endet am Straßenende.",
          train);
  };
  // If the task cannot be started, nothing was posted, and the same line is logged.
  if (!halte_.tryGo(laufen))
    s_.logf(
        "MESSFAHRT: %s — Halt kam nicht ins Postfach (Engine voll); die Automatik ist aus, der "
        "Auftrag endet am Straßenende.",
        train);
}

}  // namespace talvor::server
