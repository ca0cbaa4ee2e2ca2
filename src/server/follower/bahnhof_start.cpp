// The start of operation in one station: every automatic train standing in its blocks is sent
// off, one after the other in the engine task; a shadow station goes back to work.
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/betrieb/halt.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/follower/bahnhof_http.h"
#include "server/follower/follower.h"
#include "server/treiber/hardware.h"

namespace talvor::server {

namespace {

// The request body; the id is trimmed by the handler before use.
struct startAnfrage {
  std::string id;
};
TALVOR_JSON_FIELDS(startAnfrage, TALVOR_FIELD(id, "id"));

// How long the handler waits for the engine's result after its message was accepted.
constexpr base::Duration kBahnhofStartAntwort = std::chrono::seconds(5);

// Copied out of the project, because the trains are started after the lock is released.
struct kandidat {
  std::string id;
  std::string name;
};

}  // namespace

// The general driving lock comes before the station's own mode, so its text wins when both apply.
// The text is used both for the log line and for the HTTP refusal.
std::string bahnhofStartGesperrtLocked(Server& s, const automatik::followerStation& station)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  if (std::string alle = s.betriebshalt().fahrSperreAlleLocked(); !alle.empty()) return alle;
  if (station.Mode == "stop")
    return "Der Bahnhof steht auf Stop — erst „Fahrt“ oder „Durchfahrt“ wählen";
  if (station.Mode == "sperren")
    return "Der Bahnhof steht auf Sperre — erst „Fahrt“ oder „Durchfahrt“ wählen";
  return "";
}

// Works in two steps: under the central lock it finds the station and sorts its trains into counts
// and candidates, then it starts the candidates without holding the lock. Each path out offers
// exactly one result on the reply.
void followerAnswerBahnhofStart(
    Server& s, follower::followerLauf& lauf, follower::followerBahnhofStartMsg& m,
    const follower::BlockBelegung& bloecke,
    const follower::MelderBelegung& melder) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  follower::bahnhofStartErgebnis e;
  std::vector<kandidat> kandidaten;
  std::string prefix = "▶";
  {
    base::MutexLock lock(s.mu);
    // This shared pointer keeps the map alive; `station` points into it and is used only within
    // this scope.
    const std::shared_ptr<const automatik::stationMap> tafel =
        s.bahnhoefe().stationsByBlockLocked();
    const automatik::followerStation* station = nullptr;
    // The map is keyed by block, so a station can appear several times and the first hit is
    // enough.
    for (const auto& [block, st] : *tafel)
      if (st && st->ID == m.Bahnhof) {
        station = st.get();
        break;
      }
    if (station == nullptr) {
      // Bekannt is left unset here, and the handler turns that into a 404.
      m.Reply.offer(std::move(e), base::Offer::reportFull);
      return;
    }
    e.Bekannt = true;
    e.Bahnhof = station->Name;
    if (!station->Name.empty()) prefix = "▶ " + station->Name + ":";
    e.Gesperrt = bahnhofStartGesperrtLocked(s, *station);
    if (e.Gesperrt.empty()) {
      for (const project::Train& t : s.project.Trains) {
        if (!t.Placement || t.Placement->BlockID.empty() || t.Locos.empty()) continue;
        // The engine's block goes before the stored placement; the placement counts only while the
        // engine has no block for the train.
        std::string block = t.Placement->BlockID;
        if (auto st = lauf.trainSt.find(t.ID);
            st != lauf.trainSt.end() && !st->second.BlockID.empty())
          block = st->second.BlockID;
        if (!station->Blocks.contains(block)) continue;
        auto a = lauf.autoSt.find(t.ID);
        // The first matching case counts, so each train is counted once: a parked train that is
        // not in automatic mode goes to OhneA, not to Schlafen.
        if (a == lauf.autoSt.end() || a->second.Mode != "auto") {
          ++e.OhneA;
        } else if (t.Placement->ParkedAt != 0) {
          // A parked train is counted but not woken by the station start.
          ++e.Schlafen;
        } else if (a->second.Departed || lauf.orders.contains(t.ID)) {
          ++e.Unterwegs;
        } else {
          kandidaten.push_back({t.ID, t.Name});
        }
      }
      // Reached only when the station is not refused, and also when no train is a candidate.
      if (station->Schatten)
        e.Arbeitet = s.automatik().betrieb().sbhBetriebAufnehmenLocked(station);
    }
  }
  if (!e.Gesperrt.empty()) {
    s.logf("%s Betrieb nicht aufgenommen — %s.", prefix, e.Gesperrt);
    m.Reply.offer(std::move(e), base::Offer::reportFull);
    return;
  }
  for (const kandidat& k : kandidaten) {
    follower::followerAutoMsg a;
    a.Train = k.id;
    a.Mode = "auto";
    a.Depart = true;
    // Nobody receives from this channel; its room for one lets an answer be left there without a
    // reader. The outcome is read from Abgelehnt, where an empty text means started.
    a.Reply = base::Chan<bool>::make(1);
    s.fahrmodi().followerAnswerAuto(lauf, a, bloecke, melder);
    if (!a.Abgelehnt->empty()) {
      e.Abgelehnt.push_back({k.name, *a.Abgelehnt});
    } else {
      e.Gestartet.push_back(k.name);
    }
  }
  // Refused trains do not appear in this line; they go back with their reasons in the reply.
  s.logf(
      "%s Betrieb aufgenommen — %d Zug/Züge fahren ab, %d schlafen weiter, %d ohne Automatik, "
      "%d schon unterwegs.",
      prefix, static_cast<int64_t>(e.Gestartet.size()), e.Schlafen, e.OhneA, e.Unterwegs);
  m.Reply.offer(std::move(e), base::Offer::reportFull);
}

void handleBahnhofStart(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s.dispatcherOn)
    return textAntwort(w, 403, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)");
  startAnfrage a;
  const base::Result<void> koerper = koerperLesen(r, a, kBahnhofStartHoechstens);
  if (koerperZuGross(w, koerper)) return;
  if (!koerper || base::trimSpace(a.id).empty())
    return textAntwort(w, 400, "erwarte {\"id\":\"…\"}");
  if (!s.hardware().requireHardwareOnline(w)) return;
  follower::followerBahnhofStartMsg m{.Bahnhof = std::string(base::trimSpace(a.id)),
                                      .Reply = base::Chan<follower::bahnhofStartErgebnis>::make(1)};
  // Keeps a handle on the reply channel, since `m` is moved into the engine's input next.
  const base::Chan<follower::bahnhofStartErgebnis> antwort = m.Reply;
  follower::followerInput in;
  in.bahnhofStart = std::move(m);
  if (!s.follower().postenFrist(std::move(in)))
    return textAntwort(w, 503, "Follower-Engine antwortet nicht");
  std::optional<follower::bahnhofStartErgebnis> e;
  // On a timeout `e` stays empty and the 503 follows. The posted message is not withdrawn, so that
  // answer does not say that no train was started.
  base::select(
      base::recvCase(antwort,
                     [&](std::optional<follower::bahnhofStartErgebnis> v) { e = std::move(v); }),
      base::timeoutCase(s.clock(), kBahnhofStartAntwort));
  if (!e) return textAntwort(w, 503, "Follower-Engine antwortet nicht");
  // An unknown station is tested first, because the other fields are filled only for a known one.
  if (!e->Bekannt) return textAntwort(w, 404, "Diesen Bahnhof kennt der Sirdal nicht.");
  if (!e->Gesperrt.empty()) return fahrSperreAntwort(w, e->Gesperrt);
  json::Value::Array abgelehnt;
  for (const follower::bahnhofStartAbsage& x : e->Abgelehnt)
    abgelehnt.emplace_back(json::Value::Object{{"zug", x.Zug}, {"grund", x.Grund}});
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("ok", true)
                       .mit("bahnhof", e->Bahnhof)
                       .mit("gestartet", json::List<std::string>(e->Gestartet))
                       .mit("abgelehnt", json::Value(std::move(abgelehnt)))
                       .mit("schlafen", e->Schlafen)
                       .mit("ohneA", e->OhneA)
                       .mit("unterwegs", e->Unterwegs)
                       .mit("arbeitet", e->Arbeitet)
                       .fertig());
}

}  // namespace talvor::server
