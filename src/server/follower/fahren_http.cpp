// The go and stop queries and their endpoints: a request posts its message into the engine's
// inbox and waits for the answer, each wait bounded by its time-out.
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/treiber/hardware.h"

namespace talvor::server {

using follower::followerDriveResult;
using follower::followerInput;

namespace {

// Posts the message, then waits for the answer; each wait at most `frist`.
std::pair<followerDriveResult, bool> fragen(base::Clock& uhr, const base::Chan<followerInput>& in,
                                            followerInput m,
                                            const base::Chan<followerDriveResult>& antwort,
                                            base::Duration frist) {
  // Set only by the send case, so false after the select means the time-out won and the message
  // never entered the inbox.
  bool genommen = false;
  base::select(base::sendCase(in, std::move(m), [&] { genommen = true; }),
               base::timeoutCase(uhr, frist));
  if (!genommen) return {{}, false};
  std::optional<followerDriveResult> r;
  // This wait starts with a fresh `frist`, so a caller can be held for up to twice that: with 2 s,
  // nearly 4 s. A time-out here differs from the one above, because the engine's inbox already has
  // the message and the order may still be carried out. An empty optional from the receive counts
  // as no answer too.
  base::select(base::recvCase(antwort, [&](std::optional<followerDriveResult> v) { r = std::move(v); }),
               base::timeoutCase(uhr, frist));
  if (!r) return {{}, false};
  return {std::move(*r), true};
}

// A decimal number; 0 (no speed given) for anything else.
double dezimalOderNull(std::string_view t) {
  double v = 0;
  auto [ende, fehler] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be consumed: "12.5" gives 12.5, while "12,5" stops at the comma and gives
  // 0. The finite check is needed because from_chars also accepts "inf" and "nan".
  if (fehler != std::errc() || ende != t.data() + t.size() || !std::isfinite(v)) return 0;
  return v;
}

// The result goes into the response unquoted through mitRoh, so it has to be valid JSON in every
// case; a missing Info and a failed marshal both become the literal null.
std::string infoRoh(const followerDriveResult& r) {
  if (!r.Info) return "null";
  return json::marshal(json::Value(*r.Info)).value_or("null");
}

}  // namespace

std::pair<followerDriveResult, bool> Follower::queryFollowerGo(const std::string& train,
                                                               bool bediener, double maxCmS) {
  follower::followerGoMsg m{.Train = train, .MaxCmS = maxCmS, .Bediener = bediener,
                            .Reply = base::Chan<followerDriveResult>::make(1)};
  // Taken before `m` is moved away below; it is the caller's handle on the channel the engine
  // answers into. The room for one lets a late answer be stored after the caller has given up.
  const base::Chan<followerDriveResult> antwort = m.Reply;
  followerInput in;
  // Only this member is filled, since the engine handles just the first filled one of a message.
  in.drive = std::move(m);
  return fragen(s_.clock(), followerIn_, std::move(in), antwort, kFollowerAntwortFrist);
}

std::pair<followerDriveResult, bool> Follower::queryFollowerStopTimeout(const std::string& train,
                                                                        bool all, bool soft,
                                                                        bool emergency,
                                                                        base::Duration frist,
                                                                        std::string grund) {
  follower::followerStopMsg m{.Train = train, .All = all, .Soft = soft, .Emergency = emergency,
                              .Grund = std::move(grund),
                              .Reply = base::Chan<followerDriveResult>::make(1)};
  const base::Chan<followerDriveResult> antwort = m.Reply;
  followerInput in;
  in.stop = std::move(m);
  return fragen(s_.clock(), followerIn_, std::move(in), antwort, frist);
}

// An order the engine refuses or defers is still a 200, with the outcome in ok, deferred and
// reason; 503 means only that no answer came in time.
void Follower::handleFollowerGo(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  if (!s_.dispatcherOn)
    return textAntwort(w, 403, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)");
  // Nothing is written here on false, so the check itself has to answer through `w`.
  if (!s_.hardware().requireHardwareOnline(w)) return;
  const http::Values q = r.query();
  const std::string train(base::trimSpace(q.get("train")));
  if (train.empty()) return textAntwort(w, 400, "Parameter train erforderlich");
  const double maxCmS = dezimalOderNull(base::trimSpace(q.get("maxCmS")));
  auto [res, beantwortet] = queryFollowerGo(train, true, maxCmS);
  if (!beantwortet) return textAntwort(w, 503, "Follower-Engine antwortet nicht");
  // Tested before OK, so a deferred departure whose OK is false is logged as deferred and not as
  // refused.
  if (res.Deferred) {
    s_.logf("Fahren V2: Abfahrt für %s AUFGESCHOBEN — %s", zugImLog(s_, train), res.Reason);
  } else if (!res.OK) {
    s_.logf("Fahren V2: Abfahrt für %s ABGELEHNT — %s", zugImLog(s_, train), res.Reason);
  }
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("train", train)
                       .mit("ok", res.OK)
                       .mit("deferred", res.Deferred)
                       .mit("reason", res.Reason)
                       .mitRoh("info", infoRoh(res))
                       .mit("gesperrt", res.Gesperrt)
                       .fertig());
}

// Unlike the go endpoint, a stop depends on neither the dispatcher switch nor the hardware being
// online.
void Follower::handleFollowerStop(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  const http::Values q = r.query();
  const std::string train(base::trimSpace(q.get("train")));
  if (train.empty()) return textAntwort(w, 400, "Parameter train erforderlich");
  // The slot may be empty. It runs before the stop is posted, so it takes effect even when the
  // engine then fails to answer.
  if (drehscheibeAblaufAbbrechen) drehscheibeAblaufAbbrechen(train);
  // "true" is taken as well: an operator who asks for an emergency stop must get one.
  const std::string notParam = q.get("emergency");
  const bool emergency = notParam == "1" || notParam == "true";
  auto [res, beantwortet] =
      queryFollowerStopTimeout(train, false, false, emergency, kFollowerAntwortFrist);
  if (!beantwortet) return textAntwort(w, 503, "Follower-Engine antwortet nicht");
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("train", train)
                       .mit("ok", res.OK)
                       .mit("deferred", res.Deferred)
                       .mit("reason", res.Reason)
                       .mitRoh("info", infoRoh(res))
                       .fertig());
}

}  // namespace talvor::server
