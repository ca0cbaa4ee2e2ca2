// The operator's booking and release endpoints and the posting helpers every caller uses to
// reach the engine with a booking, a release or a zig-zag plan.
//
// The engine books in its own task and never switches a turnout; the endpoint switches the
// window's turnouts here, in the request's task, after the engine has answered.
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/buehne/buehne.h"
#include "server/antwort.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/weichenbefehle.h"
#include "server/follower/follower.h"
#include "server/treiber/hardware.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

using follower::followerBookMsg;
using follower::followerBookResult;
using follower::followerInput;
using follower::FollowerVia;

namespace {


// The reported position against the one the route needs, for a turnout nobody switches.
std::string handLage(const std::map<std::string, int64_t>& lagen, const FollowerVia& v) {
  auto it = lagen.find(v.ID);
  // Without an id or a reported position there is nothing to compare, so the text asks the
  // operator to look.
  if (v.ID.empty() || it == lagen.end()) return "unbekannt — bitte prüfen und melden";
  if (it->second == v.Pos) return "richtig (gemeldet)";
  return base::sprintf(
      "liegt FALSCH (gemeldet: Stellung %d, Route braucht %d) — bitte umlegen und melden",
      it->second, v.Pos);
}

// A missing key yields an empty value instead of an error, so readers test the type before they
// use it.
json::Value infoWert(const followerBookResult& r, const char* key) {
  auto it = r.Info.find(key);
  return it == r.Info.end() ? json::Value() : it->second;
}

}  // namespace

// Posts the booking to the engine and waits for its reply. The first value tells only whether an
// answer came: a refusal is {true, result with OK false}, while a failed post or a time-out is
// {false, {}}. Callers must test both.
std::pair<bool, followerBookResult> Follower::queryFollowerBookMsg(followerBookMsg m) {
  // Room for one answer lets the engine reply even when the waiting side has already given up.
  auto antwort = base::Chan<followerBookResult>::make(1);
  m.Reply = antwort;
  followerInput in;
  in.book = std::move(m);
  if (!postenFrist(std::move(in))) return {false, {}};
  std::optional<followerBookResult> r;
  // On a time-out r stays empty, which is what the test below relies on.
  base::select(base::recvCase(antwort, [&](std::optional<followerBookResult> v) { r = std::move(v); }),
               base::timeoutCase(s_.clock(), kFollowerAntwortFrist));
  if (!r) return {false, {}};
  return {true, std::move(*r)};
}

std::pair<bool, followerBookResult> Follower::queryFollowerBook(const std::string& train,
                                                                const std::string& to, bool asIs,
                                                                bool rangier, bool bediener) {
  followerBookMsg m;
  m.Train = train;
  m.To = to;
  m.AsIs = asIs;
  m.Rangier = rangier;
  m.Bediener = bediener;
  // A booking by the operator counts as one with a named target. The engine keeps that mark in the
  // held route and uses it when it works out the platform halt.
  m.ZielBenannt = bediener;
  return queryFollowerBookMsg(std::move(m));
}

// Works like the booking query, but folds a failed post and a time-out into false. So false means
// that the engine released nothing or that it did not answer in time.
bool Follower::queryFollowerReleaseMsg(follower::followerReleaseMsg m) {
  auto antwort = base::Chan<bool>::make(1);
  m.Reply = antwort;
  followerInput in;
  in.release = std::move(m);
  if (!postenFrist(std::move(in))) return false;
  std::optional<bool> ja;
  base::select(base::recvCase(antwort, [&](std::optional<bool> v) { ja = v; }),
               base::timeoutCase(s_.clock(), kFollowerAntwortFrist));
  return ja.value_or(false);
}

// Leaves Ganz unset, so the engine goes through buchungFreigebenVoraus and not through
// releaseHeld.
bool Follower::queryFollowerRelease(const std::string& train) {
  follower::followerReleaseMsg m;
  m.Train = train;
  return queryFollowerReleaseMsg(std::move(m));
}

// With Ganz set the engine calls releaseHeld, which gives back the reservations and the record of
// the route.
bool Follower::queryFollowerReleaseGanz(const std::string& train) {
  follower::followerReleaseMsg m;
  m.Train = train;
  m.Ganz = true;
  return queryFollowerReleaseMsg(std::move(m));
}

// Reports the window's turnouts as set, together with the generation of the route they were set
// for. Does nothing when no receiver is hooked in.
void Follower::followerFensterBestaetigen(const std::string& train,
                                          const followerBookResult& result) {
  std::vector<FollowerVia> weichen;
  for (const follower::routeHop& h : result.Hops)
    weichen.insert(weichen.end(), h.Via.begin(), h.Via.end());
  // The index counts in the stored route, which begins with the lead-in, and matches the engine's
  // bookedTo. With 2 window hops and a lead-in of 1 it is 2 + 1 - 1 = 2, the third stored hop. An
  // empty window without lead-in gives -1.
  const auto hop = static_cast<int64_t>(result.Hops.size()) + result.Vorlauf - 1;
  if (buchung.stellBestaetigen) buchung.stellBestaetigen(train, hop, result.Gen, true, "", weichen);
}

// Hands the stops of a zig-zag run to the engine as a shunting plan. An empty result means the
// chain was taken; any other text is the sentence for the operator.
std::string Follower::saegeKetteSetzen(const std::string& train,
                                       const std::vector<std::string>& stopps) {
  follower::followerPlanMsg m;
  m.Train = train;
  m.Stops = stopps;
  m.Rangier = true;
  m.AusBuchung = true;
  auto antwort = base::Chan<bool>::make(1);
  m.Reply = antwort;
  // The message is moved away below, so the shared refusal text must be picked up here. It is read
  // only after an answer has arrived.
  const std::shared_ptr<std::string> abgelehnt = m.Abgelehnt;
  followerInput in;
  in.plan = std::move(m);
  // Both time-outs answer with their sentence: an empty text would count as taken although
  // the engine never had the chain.
  if (!postenFrist(std::move(in))) {
    const std::string satz = base::sprintf(
        "AUTO: %s — Sägefahrt: die Engine nahm die Etappen-Kette nicht an; der Zug hält am "
        "ersten Umkehrpunkt.",
        zugImLog(s_, train));
    s_.logf("%s", satz);
    return satz;
  }
  // What counts is that an answer came, not whether it was true or false; the verdict itself is in
  // the shared text.
  bool beantwortet = false;
  base::select(base::recvCase(antwort, [&](std::optional<bool> v) { beantwortet = v.has_value(); }),
               base::timeoutCase(s_.clock(), kFollowerAntwortFrist));
  if (!beantwortet) {
    const std::string satz = base::sprintf(
        "AUTO: %s — Sägefahrt: keine Bestätigung für die Etappen-Kette; am Umkehrpunkt "
        "nachsehen.",
        zugImLog(s_, train));
    s_.logf("%s", satz);
    return satz;
  }
  return *abgelehnt;
}

// Books first, then commands the window's turnouts in route order, then confirms the window, and
// last hands over the zig-zag chain. A refusal or a failed turnout is still status 200 with booked
// false; 503 is kept for an engine that gave no answer.
void Follower::handleFollowerBook(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  if (!s_.dispatcherOn)
    return textAntwort(w, 403, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)");
  if (!s_.hardware().requireHardwareOnline(w)) return;
  const http::Values q = r.query();
  const std::string train(base::trimSpace(q.get("train")));
  const std::string to(base::trimSpace(q.get("to")));
  if (train.empty() || to.empty()) return textAntwort(w, 400, "Parameter train + to erforderlich");
  // A trip across a turntable is the turntable sequence's.
  if (s_.buehne().drehscheibeBuchung(w, train, to)) return;
  const bool asIs = q.get("asis") == "1";
  const bool rangier = q.get("rangier") == "1";
  // The last argument marks the operator's booking. The engine then checks the drive lock and, if
  // the ordinary search finds nothing, also searches across gaps in the sensor information.
  auto [beantwortet, res] = queryFollowerBook(train, to, asIs, rangier, true);
  if (!beantwortet) return textAntwort(w, 503, "Follower-Engine antwortet nicht");
  if (!res.OK) {
    // The log names the train and the block as the pages do; the id follows where it differs.
    s_.logf("B1.6.3: Buchung %s → %s ABGELEHNT — %s", zugImLog(s_, train), blockImLog(s_, to),
            res.Reason);
    return writeJSONKodiert(w, 200,
                            geordnet()
                                .mit("train", train)
                                .mit("to", to)
                                .mit("booked", false)
                                .mit("reason", res.Reason)
                                .mit("gesperrt", res.Gesperrt)
                                .fertig());
  }

  // Taken once before the first command, so the texts for hand and spring turnouts show what was
  // reported up to then.
  const std::map<std::string, int64_t> lagen = s_.weichen().turnoutPosSnapshot();
  std::vector<FollowerVia> alle;
  for (const follower::routeHop& h : res.Hops) alle.insert(alle.end(), h.Via.begin(), h.Via.end());
  // The list covers the whole window, hand and spring turnouts included, and is passed on before
  // anything is commanded.
  if (buchung.umlaufVormerken) buchung.umlaufVormerken(train, alle);
  // The destructor reports the end on each way out from here on, also on the early return after a
  // failed turnout. It holds only references, so it must not outlive the train name and the
  // handler's object.
  struct fertig {
    buchungNachbarn& b;
    const std::string& train;
    ~fertig() {
      if (b.umlaufFertig) b.umlaufFertig(train);
    }
  } umlaufEnde{buchung, train};

  std::vector<std::string> gestellt;
  std::vector<std::string> uebergangen;
  for (const follower::routeHop& h : res.Hops) {
    for (const FollowerVia& v : h.Via) {
      // These turnouts get no command. They are listed with their reported position, and a wrong
      // position does not stop the booking.
      if (v.Hand || v.Spring) {
        uebergangen.push_back(geordnet()
                                  .mit("block", h.Block)
                                  .mit("label", turnoutLabel(v))
                                  .mit("displayAddr", turnoutDisplayAddr(v))
                                  .mit("kind", std::string(v.Spring ? "Federzunge" : "Handweiche"))
                                  .mit("lage", handLage(lagen, v))
                                  .fertig());
        continue;
      }
      // A missing hook becomes an ordinary error and so takes the same way out as a failed
      // command.
      base::Result<void> ok =
          buchung.weicheAutomatischStellen
              ? buchung.weicheAutomatischStellen(r.context(), train, v)
              : base::Result<void>(std::unexpected(base::Error(
                    "Weichen einer Fahrstraße können noch nicht automatisch gestellt werden")));
      // Called before the result is looked at, so failed commands are reported here as well.
      if (buchung.umlaufGesendet) buchung.umlaufGesendet(train, v);
      if (!ok) {
        // One failed turnout gives the booking up. Turnouts already commanded in this loop are not
        // set back here.
        queryFollowerRelease(train);
        return writeJSONKodiert(
            w, 200,
            geordnet()
                .mit("train", train)
                .mit("to", to)
                .mit("booked", false)
                .mit("error", ok.error().message())
                .mitRoh("failedAt",
                        geordnet().mit("block", h.Block).mit("addr", v.Addr).fertig())
                .mit("note", std::string("Buchung wieder freigegeben"))
                .fertig());
      }
      gestellt.push_back(geordnet()
                             .mit("block", h.Block)
                             .mit("label", turnoutLabel(v))
                             .mit("displayAddr", turnoutDisplayAddr(v))
                             .fertig());
    }
  }
  // Reached only when no command in the window failed, since a failure returns above.
  followerFensterBestaetigen(train, res);
  // The engine puts the hops beyond the window here: a route of 5 hops with a window of 2 gives 3.
  const json::Value geplant = infoWert(res, "planned");
  const json::Value ende = infoWert(res, "end");
  s_.logf(
      "B1.6.3/B2: Fahrstraße GEBUCHT — %s → %s (Start-Fenster %d Hop(s), plus %v geplant bis %v; "
      "%d Weiche(n) gestellt, %d Hand/Feder). Keine Lok bewegt.",
      train, to, static_cast<int64_t>(res.Hops.size()),
      geplant.isNumber() ? base::sprintf("%v", geplant.asNumber()) : std::string("0"),
      ende.isString() ? ende.asString() : std::string(), static_cast<int64_t>(gestellt.size()),
      static_cast<int64_t>(uebergangen.size()));
  // The chain comes after the booking stands. If it is refused, the route stays booked and the
  // answer carries the sentence beside booked true.
  std::string saegeAbgelehnt;
  if (!res.Stopps.empty()) saegeAbgelehnt = saegeKetteSetzen(train, res.Stopps);
  geordnet a;
  a.mit("train", train)
      .mit("to", to)
      .mit("booked", true)
      .mit("end", ende)
      .mit("blocks", infoWert(res, "blocks"))
      .mitRoh("switched", rohListe(gestellt))
      .mitRoh("skipped", rohListe(uebergangen));
  // The answer holds either the refusal or the stops, and neither of them for a route without
  // zig-zag.
  if (!saegeAbgelehnt.empty()) {
    a.mit("saegeAbgelehnt", saegeAbgelehnt);
  } else if (!res.Stopps.empty()) {
    a.mit("saege", json::List<std::string>(res.Stopps.begin(), res.Stopps.end()));
  }
  writeJSONKodiert(w, 200, a.fertig());
}

// Releases as the operator and without Ganz. The answer is status 200 even if nothing was
// released, so the page has to read the released field.
void Follower::handleFollowerRelease(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  const std::string train(base::trimSpace(r.query().get("train")));
  if (train.empty()) return textAntwort(w, 400, "Parameter train erforderlich");
  follower::followerReleaseMsg m;
  m.Train = train;
  m.Bediener = true;
  const bool ja = queryFollowerReleaseMsg(std::move(m));
  writeJSONKodiert(w, 200, geordnet().mit("train", train).mit("released", ja).fertig());
}

}  // namespace talvor::server
