/*
 * Carries a train's drive mode from the HTTP request to the engine, out to the follower feeds and
 * into the project. handleTrainAuto posts a message to the engine and waits a limited time, while
 * followerAnswerAuto changes the train's state, sends the event and replies. Sending the event
 * also notes the mode, and a background writer puts the noted modes into the project section.
 * fahrModusSaatPosten goes the other way and posts the stored modes to the engine. The project is
 * guarded by the central lock and the notes by fahrModus.mu, which the writer takes one after the
 * other, never nested.
 */
#include "server/fahren/modus.h"

#include <chrono>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/fahren/auftrag.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/projekt/lauf.h"
#include "server/treiber/hardware.h"

namespace talvor::server {

namespace {

struct autoAnfrage {
  std::string trainId;
  bool on = false;
  bool depart = false;
  std::string mode;
  // Optional, so that a request without the key stays distinct from one that names end 0.
  std::optional<int64_t> exitEnd;
};
TALVOR_JSON_FIELDS(autoAnfrage, TALVOR_FIELD(trainId, "trainId"), TALVOR_FIELD(on, "on"),
                   TALVOR_FIELD(depart, "depart"), TALVOR_FIELD(mode, "mode"),
                   TALVOR_FIELD(exitEnd, "exitEnd"));

using modusSektion = json::Map<std::string, json::Value>;

// The mode of a message: its own, or "auto" when switched on, else "manuell".
std::string wirksamerModus(const std::string& mode, bool on) {
  // A named mode outweighs the switch: "stellwerk" with on = false stays "stellwerk".
  if (!mode.empty()) return mode;
  return on ? "auto" : "manuell";
}

// Both modes count as on; they differ in who drives, since under "stellwerk" the train is driven
// with the regulator.
bool istAn(const std::string& mode) { return mode == "auto" || mode == "stellwerk"; }

// The stored modes of the file's trains as fresh states; empty without the section.
std::map<std::string, follower::autoState> saatAus(const project::File& f) {
  modusSektion sektion;
  base::Result<bool> da = f.ReadSection(kFahrModusSektion, sektion);
  // A read error and an absent section both end here, with no modes.
  if (!da || !*da) return {};
  std::map<std::string, follower::autoState> saat;
  for (const auto& [zug, wert] : sektion) {
    if (saat.size() >= kAutoZuegeHoechstens) break;
    // Skipped before the insertion below, so entries of unknown trains do not use up the limit.
    if (!project::zugMit(f, zug)) continue;
    // Only the mode is set and the rest keeps its defaults, so a stored "auto" does not set a
    // train off by itself. A value that is not a string reads as "manuell".
    saat[zug].Mode = fahrModusNormal(wert.isString() ? wert.asString() : std::string());
  }
  return saat;
}

}  // namespace

bool fahrModusBereinigen(project::File& f) {
  modusSektion sektion;
  base::Result<bool> da = f.ReadSection(kFahrModusSektion, sektion);
  if (!da || !*da) return false;
  const size_t weg =
      std::erase_if(sektion, [&f](const auto& e) { return !project::zugMit(f, e.first); });
  // The section is written back only when an entry was dropped; a failed write returns false, and
  // the caller then schedules no save.
  return weg > 0 && f.PutSection(kFahrModusSektion, sektion).has_value();
}

std::string fahrModusNormal(std::string_view wort) {
  if (wort == "auto" || wort == "stellwerk") return std::string(wort);
  if (wort == "strasse") return "stellwerk";
  // Unknown words end in the mode for which istAn is false, so a mistyped mode cannot switch the
  // automatic on.
  return "manuell";
}

dwellStand dwellFields(const follower::autoState* st, base::Time now) {
  // A dwell that ends exactly now counts as over, so the remaining time is never negative.
  if (st == nullptr || !st->On || !st->Departed || st->DwellTotalS <= 0 || !st->NextAt.after(now))
    return {};
  // With NextAt 2.5 s ahead of now this gives 2500 ms.
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(st->NextAt.sub(now));
  return dwellStand{rest.count(), st->DwellBhf, st->DwellTotalS};
}

void fahrSperreAntwort(http::ResponseWriter& w, const std::string& text) {
  writeJSONKodiert(w, 409,
                   geordnet()
                       .mit("ok", false)
                       .mit("gesperrt", true)
                       .mit("message", text)
                       .mit("reason", text)
                       .fertig());
}

Fahrmodi::Fahrmodi(Server& s) : s_(s) {}

Fahrmodi::~Fahrmodi() { schreiber_.stop(); }

// --- Engine task ---

void Fahrmodi::followerAnswerAuto(follower::followerLauf& lauf, follower::followerAutoMsg& m,
                                  const follower::BlockBelegung& bloecke,
                                  const follower::MelderBelegung& melder) {
  const base::Time now = s_.clock().now();
  // The request was checked against the project; the train may have gone since.
  bool bekannt = false;
  {
    // The lock covers only the lookup; the states in `lauf` belong to the engine task and need
    // none.
    base::ReadOnlyLock lock(s_.mu);
    bekannt = project::zugMit(s_.project, m.Train) != nullptr;
  }
  if (!bekannt) {
    *m.Abgelehnt = kZugUnbekannt;
    return antworten(lauf, m);
  }
  auto ablehnen = [&](const std::string& text) {
    *m.Abgelehnt = text;
    s_.logf("AUTO: %s — Abfahrt abgelehnt: %s", zugImLog(s_, m.Train), text);
    antworten(lauf, m);
  };
  // Only a train that would need a new record is refused; one that already has a record can change
  // its mode even when the limit is reached.
  if (lauf.autoSt.size() >= autoZuegeHoechstens && !lauf.autoSt.contains(m.Train)) {
    *m.Abgelehnt = base::sprintf("schon %d Züge mit Automatik-Zustand — kein weiterer",
                                 lauf.autoSt.size());
    s_.logf("AUTO: %s — Fahrmodus nicht angenommen: %s", zugImLog(s_, m.Train), *m.Abgelehnt);
    return antworten(lauf, m);
  }
  // 1.
  if (m.Depart && nachbarn.fahrSperreStandblockPruefen) {
    if (std::string text = nachbarn.fahrSperreStandblockPruefen(lauf, m.Train); !text.empty())
      return ablehnen(text);
  }
  // 2.–3.
  const std::string mode = wirksamerModus(m.Mode, m.On);
  std::shared_ptr<follower::pfeilAbfahrt> pfeil;
  if (nachbarn.pfeilAusNachricht) {
    // Looked up with find, because operator[] would leave a new record behind even when the arrow
    // is refused.
    auto alt = lauf.autoSt.find(m.Train);
    auto [p, absage] = nachbarn.pfeilAusNachricht(
        m, alt != lauf.autoSt.end() ? &alt->second : nullptr, lauf, bloecke, melder, now);
    if (!absage.empty()) return ablehnen(absage);
    pfeil = std::move(p);
  }
  // 4.
  if (m.Depart && s_.fahrauftraege().nachbarn.analogStoppLoesen)
    s_.fahrauftraege().nachbarn.analogStoppLoesen(m.Train);
  // 5.
  follower::autoState& st = lauf.autoSt[m.Train];
  st.Mode = mode;
  // Replaces the old arrow even when the message brought none; the pointer is then null.
  st.Pfeil = std::move(pfeil);
  st.On = istAn(mode);
  // The message carries the effective switch from here on: on = false with mode "stellwerk"
  // becomes true.
  m.On = st.On;
  // Ends a running dwell, since dwellFields reports one only while NextAt lies after now.
  st.NextAt = now;
  // 6.
  if (!st.On) {
    st.Departed = false;
    // What it waited for belongs to the automatic: a train driven by hand waits for nothing,
    // and the event below takes the reason off every page.
    wartenSetzen(st, "", {}, now);
    s_.logf("AUTO: %s aus der Automatik genommen.", zugImLog(s_, m.Train));
  } else if (m.Depart) {
    // The slot has the last word on whether the train counts as departed; it is given the state
    // from before this message.
    st.Departed = nachbarn.abfahrtMitTraktion ? nachbarn.abfahrtMitTraktion(m.Train, st.Departed)
                                              : true;
    if (s_.follower().nachbarn.wakeTrain) s_.follower().nachbarn.wakeTrain(m.Train);
    if (nachbarn.bedienerSchicktLos)
      nachbarn.bedienerSchicktLos(m.Train, &st, lauf.trainSt, {});
    else
      st.LetzteFahrt = false;
    s_.logf("AUTO: %s abgefahren — %s.", zugImLog(s_, m.Train),
            mode == "stellwerk" ? "Automatik stellt und sichert, gefahren wird mit dem Regler"
                                : "Automatik roamt (Ziele selbst gewählt)");
  } else {
    st.Departed = false;
    s_.logf("AUTO: %s armiert (%s) — wartet auf den Abfahr-Pfeil.", zugImLog(s_, m.Train), mode);
  }
  // 7.
  if (nachbarn.schildVergessen) nachbarn.schildVergessen(m.Train, st);
  // This event also notes the mode for the store. Refused messages never get here, so their mode
  // is neither sent nor stored.
  followerBroadcastAutoMode(m.Train, st.Mode, st.On, st.Departed, st.WaitWhy, dwellFields(&st, now));
  antworten(lauf, m);
}

void Fahrmodi::antworten(follower::followerLauf& lauf, follower::followerAutoMsg& m) {
  // A refusal text must be in `Abgelehnt` before this, because the waiting handler reads it as
  // soon as the reply arrives. The offer does not wait, so a handler that has given up cannot hold
  // up the engine.
  m.Reply.offer(true, base::Offer::reportFull);
  if (nachbarn.messfahrtNachAutoMsg) nachbarn.messfahrtNachAutoMsg(lauf, m.Train);
}

bool Fahrmodi::wartenSetzen(follower::autoState& st, const std::string& text,
                            const follower::warteUrsache& ursache, base::Time now) {
  const bool neu = text != st.WaitWhy;
  if (neu) {
    st.WaitWhy = text;
    // Set only when the text changes, so repeating the same reason keeps the time at which the
    // wait began.
    st.WaitSince = now;
  }
  // The cause is taken over even under an unchanged text, together with the text it belongs to.
  st.Ursache = ursache;
  st.UrsacheFuer = text;
  return neu;
}

void Fahrmodi::setAutoWait(const std::string& train, follower::autoState* st,
                           const std::string& text, base::Time now) {
  if (st == nullptr) return;
  setAutoWaitU(train, st, text,
               nachbarn.ursacheAusText && !text.empty() ? nachbarn.ursacheAusText(text)
                                                        : follower::warteUrsache{},
               now);
}

void Fahrmodi::setAutoWaitU(const std::string& train, follower::autoState* st,
                            const std::string& text, const follower::warteUrsache& ursache,
                            base::Time now) {
  if (st == nullptr) return;
  const bool neu = wartenSetzen(*st, text, ursache, now);
  // Called after the new text is in the state, and also when the text stayed the same, since the
  // sign may need renewing all the same.
  const bool selbst = nachbarn.schildNachziehen && nachbarn.schildNachziehen(train, *st);
  // Sends nothing more if the slot already pushed the event, or if the text is the old one;
  // otherwise each repeated reason would go to every feed.
  if (selbst || !neu) return;
  followerBroadcastAutoMode(train, st->Mode, st->On, st->Departed, text, dwellFields(st, now));
}

// --- The event and the store ---

void Fahrmodi::followerBroadcastAutoMode(const std::string& train, const std::string& mode,
                                         bool on, bool departed, const std::string& wait,
                                         const dwellStand& dwell) {
  followerGlieder g;
  auto setzen = [&g](const char* key, const auto& wert) {
    // A value that cannot be turned into JSON loses its key; the rest of the event still goes out.
    if (std::optional<json::Raw> r = glied(wert)) g[key] = std::move(*r);
  };
  setzen("train", train);
  setzen("on", on);
  setzen("departed", departed);
  setzen("wait", wait);
  if (nachbarn.schildFuerSendung) {
    const follower::warteUrsache u = nachbarn.schildFuerSendung(train, on, departed, wait);
    // An empty `Art` means there is no sign, and then none of the sign's keys is sent.
    if (!u.Art.empty()) {
      setzen("waitStufe", u.Stufe);
      setzen("waitArt", u.Art);
      setzen("waitSatz", u.Satz);
      if (!u.Wo.empty()) setzen("waitWo", u.Wo);
    }
  }
  if (!mode.empty()) {
    setzen("mode", mode);
    // Runs on every event with a mode, including those that only change a wait reason; the writer
    // skips modes that are already stored.
    fahrModusMerken(train, mode);
  }
  if (dwell.totalS > 0) {
    setzen("dwellRemainMs", dwell.restMs);
    setzen("dwellTotalS", dwell.totalS);
    setzen("bahnhof", dwell.bahnhof);
  }
  if (followerFrame f = followerFrameAus("auto", std::move(g))) s_.follower().hub().broadcast(f);
  followerRoutesGeaendert(s_);
}

void Fahrmodi::fahrModusMerken(const std::string& train, const std::string& mode) {
  if (train.empty() || mode.empty()) return;
  {
    base::MutexLock lock(fahrModus.mu);
    // One note per train: when a mode changes twice before the writer comes round, only the later
    // one is written.
    fahrModus.offen[train] = mode;
    if (fahrModus.laeuft) return;
    // Set under the lock before the task starts, so two notes at the same time cannot start two
    // writers.
    fahrModus.laeuft = true;
  }
  // Without a thread to give the notes stay pending: the next note tries again.
  if (!schreiber_.tryGo([this](base::Context) { fahrModusAblegen(); })) {
    base::MutexLock lock(fahrModus.mu);
    fahrModus.laeuft = false;
  }
}

void Fahrmodi::fahrModusAblegen() {
  for (;;) {
    std::map<std::string, std::string> offen;
    {
      base::MutexLock lock(fahrModus.mu);
      offen.swap(fahrModus.offen);
      if (offen.empty()) {
        // The check for emptiness and this reset share one lock. A note made earlier is in the
        // swapped map, and one made later finds the flag off and starts a new writer; none is left
        // lying between the two.
        fahrModus.laeuft = false;
        return;
      }
    }
    bool geaendert = false;
    {
      base::MutexLock lock(s_.mu);
      modusSektion sektion = modusSektion::makeEmpty();
      // An unreadable section is rewritten from what is known now.
      if (base::Result<bool> da = s_.project.ReadSection(kFahrModusSektion, sektion); !da)
        sektion = modusSektion::makeEmpty();
      for (const auto& [zug, mode] : offen) {
        // A train removed since its mode was noted gets no entry.
        if (!project::zugMit(s_.project, zug)) continue;
        auto it = sektion.find(zug);
        // An equal entry does not count as a change, so repeated events do not cause a save.
        if (it != sektion.end() && it->second.isString() && it->second.asString() == mode)
          continue;
        sektion[zug] = json::Value(mode);
        geaendert = true;
      }
      if (geaendert) {
        if (base::Result<void> r = s_.project.PutSection(kFahrModusSektion, sektion); !r) {
          geaendert = false;
          s_.logf("Fahrmodi: nicht im Projekt abgelegt: %v", r.error());
        }
      }
    }
    // Called after the central lock is released, as in fahrModusSaatPosten.
    if (geaendert && s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  }
}

void Fahrmodi::warten() { schreiber_.stop(); }

std::map<std::string, follower::autoState> Fahrmodi::fahrModusSaat() {
  base::ReadOnlyLock lock(s_.mu);
  return saatAus(s_.project);
}

void Fahrmodi::fahrModusSaatPosten(const std::string& grund) {
  follower::followerInput m;
  bool bereinigt = false;
  {
    // One lock over cleaning, seed and train ids, so that all three describe the same state of the
    // project.
    base::MutexLock lock(s_.mu);
    bereinigt = fahrModusBereinigen(s_.project);
    m.fahrModusSaat = saatAus(s_.project);
    // Makes the set present even for a project without trains; an empty set then says that no
    // train is left, unlike a message with no set.
    m.projektZuege.emplace();
    for (const project::Train& t : s_.project.Trains) m.projektZuege->insert(t.ID);
  }
  if (bereinigt && s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  if (!s_.follower().inbox().offer(std::move(m), base::Offer::reportFull))
    s_.logf("Fahrmodi: Einspielung nach %s nicht möglich (Kanal voll).", grund);
}

// --- The endpoint ---

void Fahrmodi::handleTrainAuto(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  if (!s_.dispatcherOn)
    return textAntwort(w, 403, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)");
  autoAnfrage a;
  if (!koerperLesen(w, r, a, kAutoKoerperHoechstens)) return;
  const std::string train(base::trimSpace(a.trainId));
  if (train.empty()) return textAntwort(w, 400, "trainId fehlt");
  if (a.exitEnd && *a.exitEnd != 0 && *a.exitEnd != 1)
    return textAntwort(w, 400, "exitEnd muss 0 oder 1 sein");
  bool bekannt = false;
  {
    base::ReadOnlyLock lock(s_.mu);
    bekannt = project::zugMit(s_.project, train) != nullptr;
  }
  if (!bekannt) return textAntwort(w, 404, kZugUnbekannt);
  // An empty mode must stay empty: fahrModusNormal would make it "manuell" and so outweigh on =
  // true, which should give "auto".
  const std::string mode = a.mode.empty() ? "" : fahrModusNormal(a.mode);
  follower::followerAutoMsg m{.Train = train, .On = a.on, .Depart = a.depart, .Mode = mode,
                              .Reply = base::Chan<bool>::make(1), .ExitEnd = a.exitEnd};
  // The channel and the refusal text are taken before the message is moved away; both are shared
  // with the engine, which fills them.
  const base::Chan<bool> antwort = m.Reply;
  const std::shared_ptr<std::string> abgelehnt = m.Abgelehnt;
  follower::followerInput in;
  in.autoMsg = std::move(m);
  if (!s_.follower().postenFrist(std::move(in)))
    return textAntwort(w, 503, "follower engine busy");
  bool beantwortet = false;
  // Only a received value counts as an answer. After the time limit the refusal text is not read,
  // because the engine may still be writing it.
  base::select(base::recvCase(antwort, [&](std::optional<bool> v) { beantwortet = v.has_value(); }),
               base::timeoutCase(s_.clock(), kFollowerAntwortFrist));
  // The train was there at the check above but gone when the engine looked, so the answer is the
  // same 404.
  if (beantwortet && *abgelehnt == kZugUnbekannt) return textAntwort(w, 404, kZugUnbekannt);
  if (beantwortet && !abgelehnt->empty()) return fahrSperreAntwort(w, *abgelehnt);
  const std::string wirksam = wirksamerModus(mode, a.on);
  // Without the engine's answer nobody knows whether the train left: the message is posted,
  // the departure is not claimed.
  const bool departed = a.depart && wirksam == "auto" && beantwortet;
  geordnet j;
  j.mit("ok", true)
      .mit("trainId", train)
      .mit("mode", wirksam)
      .mit("auto", wirksam == "auto")
      .mit("departed", departed);
  if (!beantwortet) j.mit("pending", true);
  writeJSONKodiert(w, 200, j.fertig());
}

}  // namespace talvor::server
