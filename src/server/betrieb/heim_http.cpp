// ALL GO and the home run: the operator's routes post one message each to the follower engine
// and pass its answer on; the automatic operation does the work.
#include <optional>

#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/betrieb/halt.h"
#include "server/follower/follower.h"
#include "server/treiber/hardware.h"

namespace talvor::server {

namespace heim_intern {

// The success answer to ALL GO. It keeps ok at its default of true; a refusal goes out as absage
// instead.
struct losAntwort {
  bool ok = true;
  json::List<std::string> started = json::List<std::string>::makeEmpty();
  int64_t ohneHeimat = 0;
  int64_t nichtDaheim = 0;
};
TALVOR_JSON_DECLARE(losAntwort);
struct heimAntwort {
  bool ok = true;
  bool on = true;
  json::List<std::string> unterwegs = json::List<std::string>::makeEmpty();
  json::List<std::string> schonDa = json::List<std::string>::makeEmpty();
  int64_t ohneHeimat = 0;
  json::List<std::string> bisBahnhof = json::List<std::string>::makeEmpty();
  json::List<std::string> bleibenStehen = json::List<std::string>::makeEmpty();
  int64_t ruhen = 0;
};
TALVOR_JSON_DECLARE(heimAntwort);
// A refusal that belongs to normal operation: it goes out through writeJSON with ok false and a
// reason, not as an error status, so a client has to look at ok and not only at the HTTP status.
struct absage {
  bool ok = false;
  std::string reason;
};
TALVOR_JSON_DECLARE(absage);

TALVOR_JSON_FIELDS(losAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(started, "started"),
                   TALVOR_FIELD(ohneHeimat, "ohneHeimat"),
                   TALVOR_FIELD(nichtDaheim, "nichtDaheim"));
TALVOR_JSON_FIELDS(heimAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(on, "on"),
                   TALVOR_FIELD(unterwegs, "unterwegs"), TALVOR_FIELD(schonDa, "schonDa"),
                   TALVOR_FIELD(ohneHeimat, "ohneHeimat"), TALVOR_FIELD(bisBahnhof, "bisBahnhof"),
                   TALVOR_FIELD(bleibenStehen, "bleibenStehen"), TALVOR_FIELD(ruhen, "ruhen"));
TALVOR_JSON_FIELDS(absage, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(reason, "reason"));

}  // namespace heim_intern

using namespace heim_intern;

namespace {

// The limit in bytes handed to r.body; a larger request body is turned away before it is parsed.
constexpr size_t kHeimKoerper = 65536;
constexpr std::string_view kStumm = "Follower-Engine antwortet nicht";

// Hands the message over within 2 s and waits 2 s more for the reply.
template <class T>
std::optional<T> engineFragen(Server& s, follower::followerInput in, const base::Chan<T>& antwort) {
  // An empty result covers both a message that could not be posted and a reply that did not come
  // in time. In the second case the engine already holds the message and may still act on it, so
  // the 503 that follows does not prove that nothing moved.
  if (!s.follower().postenFrist(std::move(in))) return std::nullopt;
  std::optional<T> r;
  // Whichever case is ready first ends the wait; on the timeout r is left untouched and stays
  // empty.
  base::select(base::recvCase(antwort, [&](std::optional<T> v) { r = std::move(v); }),
               base::timeoutCase(s.clock(), kFollowerAntwortFrist));
  return r;
}

// Takes the vector by value so that callers can move the engine's result in and no string is
// copied.
json::List<std::string> liste(std::vector<std::string> v) {
  json::List<std::string> l = json::List<std::string>::makeEmpty();
  for (std::string& t : v) l.push_back(std::move(t));
  return l;
}

}  // namespace

// Takes the central lock just for this one look, so the answer is a snapshot: a halt can be
// latched right after it returns. The lambda switches off the static lock analysis because the
// Locked method checks the lock at run time.
bool Betriebshalt::allHaltGesetzt() {
  base::MutexLock lock(s_.mu);
  return [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS { return allHaltGesetztLocked(); }();
}

void Betriebshalt::handleAllGo(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  if (!s_.dispatcherOn)
    return textAntwort(w, 403, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)");
  if (allHaltGesetzt())
    return writeJSON(w, absage{.reason = "ALLE HALT ist aktiv — erst lösen, dann losfahren"});
  // Returns without writing anything, because the check gets w to answer the request itself.
  if (!s_.hardware().requireHardwareOnline(w)) return;
  // With room for one reply, the engine can put its answer down even when this handler has stopped
  // waiting.
  follower::followerAllGoMsg m{.Reply = base::Chan<follower::followerAllGoResult>::make(1)};
  // Keeps a handle on the reply channel before m is moved into the input; m must not be read after
  // that.
  const base::Chan<follower::followerAllGoResult> antwort = m.Reply;
  follower::followerInput in;
  in.allGo = std::move(m);
  std::optional<follower::followerAllGoResult> e = engineFragen(s_, std::move(in), antwort);
  if (!e) return textAntwort(w, 503, kStumm);
  // Logs before the answer is built, since liste empties Gestartet by moving it and the count
  // would be lost.
  s_.logf(
      "ALLE GO: %d Zug/Züge auf ihrem Heimatgleis fahren los (%d ohne Heimatgleis, %d stehen "
      "woanders).",
      static_cast<int64_t>(e->Gestartet.size()), e->OhneHeimat, e->NichtDaheim);
  writeJSON(w, losAntwort{.started = liste(std::move(e->Gestartet)),
                          .ohneHeimat = e->OhneHeimat,
                          .nichtDaheim = e->NichtDaheim});
}

void Betriebshalt::handleHomeRun(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  if (!s_.dispatcherOn)
    return textAntwort(w, 403, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)");
  // A garbled cancel must not send every train home: only an empty body means "start".
  bool an = true;
  {
    base::Result<std::string> body = r.body(kHeimKoerper);
    const std::string_view falsch = "erwarte {\"on\": true|false}";
    // Has to come before the general body check, which would otherwise answer an oversized body
    // with the plain 400.
    if (koerperZuGross(w, body)) return;
    if (!body) return textAntwort(w, 400, falsch);
    if (!base::trimSpace(*body).empty()) {
      json::Value v;
      if (!json::unmarshal(*body, v) || !v.isObject()) return textAntwort(w, 400, falsch);
      // A missing "on" leaves an at true, so {} starts the run like an empty body, {"on": false}
      // cancels it and {"on": 0} gets a 400.
      if (const json::Value* on = v.find("on")) {
        if (!on->isBool()) return textAntwort(w, 400, falsch);
        an = on->asBool();
      }
    }
  }
  // Only a start needs a released latch and online hardware; a cancel goes through to the engine
  // even during an all-halt.
  if (an) {
    if (allHaltGesetzt())
      return writeJSON(w, absage{.reason = "ALLE HALT ist aktiv — erst lösen, dann heimfahren"});
    if (!s_.hardware().requireHardwareOnline(w)) return;
  }
  follower::followerHomeRunMsg m{.On = an,
                                 .Reply = base::Chan<follower::followerHomeRunResult>::make(1)};
  const base::Chan<follower::followerHomeRunResult> antwort = m.Reply;
  follower::followerInput in;
  in.homeRun = std::move(m);
  std::optional<follower::followerHomeRunResult> e = engineFragen(s_, std::move(in), antwort);
  if (!e) return textAntwort(w, 503, kStumm);
  writeJSON(w, heimAntwort{.on = an,
                           .unterwegs = liste(std::move(e->Unterwegs)),
                           .schonDa = liste(std::move(e->SchonDa)),
                           .ohneHeimat = e->OhneHeimat,
                           .bisBahnhof = liste(std::move(e->BisBahnhof)),
                           .bleibenStehen = liste(std::move(e->BleibenStehen)),
                           .ruhen = e->Ruhen});
}

}  // namespace talvor::server
