/*
 * Answers route queries over HTTP without booking anything and, on a second endpoint, switches the
 * turnouts of the route found. Both handlers hand their query to the follower through
 * queryFollowerRoute and wait a limited time for the reply, which routeVorschau works out on the
 * other side once vorschauAnschliessen has hooked it in. The result comes back as hops, a reason
 * for finding none, or hops with a bar on them. Turnout commands are then sent from the handler
 * itself, hop by hop.
 */
#include "server/buehne/buehne.h"
#include "server/fahrstrasse/vorschau.h"

#include <vector>

#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "fahrstrasse/namen.h"
#include "fahrstrasse/route.h"
#include "server/antwort.h"
#include "server/fahren/stromlos.h"
#include "server/fahrstrasse/erklaerung.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/follower.h"
#include "server/treiber/hardware.h"

namespace talvor::server {

using follower::followerRouteResult;

// Tries the cases in a fixed order: a turntable move, a normal search, a way barred by
// stromlosSperrWeg, and last the reason for failure. Hops together with Sperre mean that a way
// exists but is barred; Reason is filled only when there are no hops.
follower::followerRouteResult routeVorschau(Server& s, const fahrstrasse::dispatcher* d,
                                            const follower::followerLauf& lauf,
                                            const follower::followerRouteQuery& q) {
  followerRouteResult r;
  if (!d) {
    r.Reason = "dispatcher-nil";
    return r;
  }
  // The world also yields the request with the train's own data; target and options of the query
  // are added to it below.
  fahrstrasse::weltErgebnis we =
      followerWorldFor(s, q.Train, lauf.topo, lauf.trainSt, lauf.blockOcc, lauf.melderOcc, nullptr,
                       {}, lauf.kontakte.get());
  if (!we.placed) {
    r.Reason = we.code.empty() ? "train-not-placed" : we.code;
    return r;
  }
  fahrstrasse::dispatchWorld& w = we.welt;
  fahrstrasse::routeRequest& req = we.req;
  req.to = q.To;
  req.asIs = q.AsIs;
  // Checked before the shunting option sets cab, so a strict shunting query is still refused while
  // the forward end is unknown and the request had no cab of its own.
  if (q.Strict && req.forwardEnd < 0 && !req.cab) {
    r.Reason = kNichtGeeicht;
    return r;
  }
  if (q.Rangier) {
    // Shunting searches as if with a cab and takes the saw buffer from the follower's setting.
    req.rangier = true;
    req.cab = true;
    req.kopfPufferCm = s.follower().saegePuffer();
  }
  // A trip onto or off a turntable bridge is the table's own move.
  if (const buchungNachbarn& b = s.follower().buchung; b.drehscheibeFuerFahrt) {
    if (std::string label = b.drehscheibeFuerFahrt(q.Train, q.To); !label.empty()) {
      // The move is a single hop straight to the target, without a route search, and carries no
      // turnouts.
      r.Hops = std::vector<follower::routeHop>{follower::routeHop{.Block = q.To}};
      r.Drehscheibe = std::move(label);
      r.Sperre = fahrSperreWeg(s, lauf.topo, {req.from, q.To});
      // A bridge that reports no position is crossed by no route at all.
      std::optional<follower::FollowerDrehscheibe> dreh =
          s.buehne().drehscheibeFuerFahrt(req.from, q.To);
      // This reason replaces a bar found on the way, since the result holds one text only.
      if (std::string grund = s.buehne().buehneOhneRueckmeldungGrund(dreh ? &*dreh : nullptr);
          !grund.empty())
        r.Sperre = std::move(grund);
      return r;
    }
  }
  std::vector<follower::routeHop> hops = fahrstrasse::findRoute(*d, lauf.topo, w, req);
  if (!hops.empty()) {
    // The start block is checked too, although it is not among the hops.
    std::vector<std::string> bloecke{req.from};
    for (const follower::routeHop& h : hops) bloecke.push_back(h.Block);
    r.Sperre = fahrSperreWeg(s, lauf.topo, bloecke);
    r.Hops = std::move(hops);
    return r;
  }
  // Reached only when the search found nothing. The hops of the barred way are returned with its
  // text, so the caller can show where it would run.
  if (sperrWeg sw = stromlosSperrWeg(s, d, lauf.topo, w, req); !sw.text.empty()) {
    r.Hops = std::move(sw.hops);
    r.Sperre = std::move(sw.text);
    return r;
  }
  r.Reason = routeFailReason(s, *d, lauf.topo, w, req);
  return r;
}

// The bool tells whether an answer came at all: false when the query could not be posted or the
// time ran out, true with empty hops when the follower found no route.
std::pair<bool, followerRouteResult> queryFollowerRoute(Server& s, const std::string& train,
                                                        const std::string& to, bool strict,
                                                        bool asIs, bool rangier) {
  // Room for one reply, so an answer that comes after the time limit still has a place and the
  // engine need not wait for a reader.
  auto antwort = base::Chan<followerRouteResult>::make(1);
  follower::followerInput in;
  in.route = follower::followerRouteQuery{.Train = train,
                                          .To = to,
                                          .Strict = strict,
                                          .AsIs = asIs,
                                          .Rangier = rangier,
                                          .Reply = antwort};
  if (!s.follower().postenFrist(std::move(in))) return {false, {}};
  std::optional<followerRouteResult> res;
  base::select(base::recvCase(antwort, [&](std::optional<followerRouteResult> v) { res = v; }),
               base::timeoutCase(s.clock(), kFollowerAntwortFrist));
  if (!res) return {false, {}};
  return {true, std::move(*res)};
}

// A route hop on the wire.
struct hopDraht {
  std::string Block;
  int64_t ToEnd = 0;
  double ConnCm = 0;
  json::List<follower::FollowerVia> Via;
  json::List<follower::FollowerPiece> Pieces;
  bool Kopf = false;
  // Unset is left out on the wire, which keeps it apart from end 0.
  std::optional<int64_t> VonEnde;
};
TALVOR_JSON_DECLARE(hopDraht);
// Block and toEnd are sent in every hop, because end 0 is a real value; the other fields drop out
// when empty, zero or false.
TALVOR_JSON_FIELDS(hopDraht, TALVOR_FIELD(Block, "block"), TALVOR_FIELD(ToEnd, "toEnd"),
                   TALVOR_FIELD(ConnCm, "connCm", json::kOmitEmpty),
                   TALVOR_FIELD(Via, "via", json::kOmitEmpty),
                   TALVOR_FIELD(Pieces, "pieces", json::kOmitEmpty),
                   TALVOR_FIELD(Kopf, "kopf", json::kOmitEmpty),
                   TALVOR_FIELD(VonEnde, "vonEnde", json::kOmitEmpty));

namespace {

json::List<hopDraht> hopsDraht(const std::vector<follower::routeHop>& hops) {
  json::List<hopDraht> l{std::vector<hopDraht>{}};
  for (const follower::routeHop& h : hops)
    l.push_back(hopDraht{.Block = h.Block,
                         .ToEnd = h.ToEnd,
                         .ConnCm = h.ConnCm,
                         .Via = json::List<follower::FollowerVia>(h.Via),
                         .Pieces = json::List<follower::FollowerPiece>(h.Pieces),
                         .Kopf = h.Kopf,
                         .VonEnde = h.VonEnde});
  return l;
}

// Unset hops give an empty list. The start block is not added, so the list begins with the first
// hop.
std::vector<std::string> blockIDs(const followerRouteResult& r) {
  std::vector<std::string> ids;
  if (r.Hops)
    for (const follower::routeHop& h : *r.Hops) ids.push_back(h.Block);
  return ids;
}

}  // namespace

// A route not found is a normal answer with status 200 and a reason; 400 stands for missing
// parameters and 503 for a follower that did not reply.
void handleFollowerRoute(Server& s, http::ResponseWriter& w, http::Request& r) {
  const http::Values q = r.query();
  const std::string train(base::trimSpace(q.get("train")));
  const std::string to(base::trimSpace(q.get("to")));
  if (train.empty() || to.empty()) return textAntwort(w, 400, "Parameter train + to erforderlich");
  auto [beantwortet, res] = queryFollowerRoute(s, train, to, q.get("strict") == "1",
                                               q.get("asis") == "1", q.get("rangier") == "1");
  if (!beantwortet) return textAntwort(w, 503, "Follower-Engine antwortet nicht");
  // A barred route counts as found as well, so a reader must also look at the sperre field.
  const bool found = res.Hops && !res.Hops->empty();
  geordnet a;
  a.mit("train", train)
      .mit("to", to)
      .mit("found", found)
      .mit("reason", res.Reason)
      .mit("blocks", json::List<std::string>(blockIDs(res)));
  // The route field is present either way, as a list or as null, while drehscheibe and sperre
  // appear only with a text.
  if (found)
    a.mit("route", hopsDraht(*res.Hops));
  else
    a.mitRoh("route", "null");
  if (!res.Drehscheibe.empty()) a.mit("drehscheibe", res.Drehscheibe);
  if (!res.Sperre.empty()) a.mit("sperre", res.Sperre);
  writeJSONKodiert(w, 200, a.fertig());
}

// Searches anew and then switches turnout by turnout, waiting for the result of each command
// before the next. It reserves nothing in the dispatcher itself.
void handleFollowerSetRoute(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  if (!s.dispatcherOn)
    return textAntwort(w, 403, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)");
  // The check gets the response writer to answer with, so nothing more is written here when it
  // fails.
  if (!s.hardware().requireHardwareOnline(w)) return;
  const http::Values q = r.query();
  const std::string train(base::trimSpace(q.get("train")));
  const std::string to(base::trimSpace(q.get("to")));
  if (train.empty() || to.empty()) return textAntwort(w, 400, "Parameter train + to erforderlich");
  // Strict, so a train with neither a known forward end nor a cab gets a reason instead of a
  // route; the existing turnout positions and shunting are not asked for.
  auto [beantwortet, res] = queryFollowerRoute(s, train, to, true, false, false);
  if (!beantwortet) return textAntwort(w, 503, "Follower-Engine antwortet nicht");
  if (!res.Hops || res.Hops->empty())
    return writeJSONKodiert(w, 200,
                            geordnet()
                                .mit("train", train)
                                .mit("to", to)
                                .mit("found", false)
                                .mit("reason", res.Reason)
                                .fertig());

  buchungNachbarn& b = s.follower().buchung;
  std::vector<follower::FollowerVia> alle;
  // All turnouts are gathered before the first command, so umlaufVormerken gets the whole set at
  // once, including those by hand or spring that are skipped later.
  for (const follower::routeHop& h : *res.Hops) alle.insert(alle.end(), h.Via.begin(), h.Via.end());
  if (b.umlaufVormerken) b.umlaufVormerken(train, alle);
  // The destructor reports the end on each way out from here on, the failure in the loop included.
  // It holds references, so it must stay in this scope with train and the hooks.
  struct fertig {
    buchungNachbarn& b;
    const std::string& train;
    ~fertig() {
      if (b.umlaufFertig) b.umlaufFertig(train);
    }
  } umlaufEnde{b, train};

  std::vector<std::string> gestellt;
  std::vector<std::string> uebergangen;
  for (const follower::routeHop& h : *res.Hops) {
    for (const follower::FollowerVia& v : h.Via) {
      // These get no command and are listed as skipped; the route goes on past them. With both
      // flags set, the spring wording wins.
      if (v.Hand || v.Spring) {
        uebergangen.push_back(geordnet()
                                  .mit("block", h.Block)
                                  .mit("label", fahrstrasse::turnoutLabel(v))
                                  .mit("displayAddr", fahrstrasse::turnoutDisplayAddr(v))
                                  .mit("addr", v.Addr)
                                  .mit("kind", std::string(v.Spring ? "Federzunge" : "Handweiche"))
                                  .fertig());
        continue;
      }
      // Without the hook the first turnout that needs a command ends the request with an error; a
      // route with only hand or spring turnouts still succeeds.
      base::Result<void> ok =
          b.weicheAutomatischStellen
              ? b.weicheAutomatischStellen(r.context(), train, v)
              : base::Result<void>(std::unexpected(base::Error(
                    "Weichen einer Fahrstraße können noch nicht automatisch gestellt werden")));
      // Called before the result is looked at, so a failed command is reported as sent too.
      if (b.umlaufGesendet) b.umlaufGesendet(train, v);
      // The first failure ends the run and nothing is switched back: if the third of five turnouts
      // fails, switched lists the first two, failedAt names the third and the last two get no
      // command. The status stays 200 with ok false.
      if (!ok)
        return writeJSONKodiert(
            w, 200,
            geordnet()
                .mit("train", train)
                .mit("to", to)
                .mit("ok", false)
                .mit("error", ok.error().message())
                .mitRoh("failedAt", geordnet().mit("block", h.Block).mit("addr", v.Addr).fertig())
                .mitRoh("switched", rohListe(gestellt))
                .mitRoh("skipped", rohListe(uebergangen))
                .fertig());
      // Entered only after success. The list gives the position twice, as the route means it and
      // as it goes out: with Invert set, pos 1 becomes wire 0.
      gestellt.push_back(geordnet()
                             .mit("block", h.Block)
                             .mit("label", fahrstrasse::turnoutLabel(v))
                             .mit("displayAddr", fahrstrasse::turnoutDisplayAddr(v))
                             .mit("itf", v.Itf)
                             .mit("addr", v.Addr)
                             .mit("proto", v.Proto)
                             .mit("pos", v.Pos)
                             .mit("wire", v.Invert ? 1 - v.Pos : v.Pos)
                             .fertig());
    }
  }
  s.logf(
      "B1.6.2: Fahrstraße für %s → %s gestellt (%d Weiche(n) geschaltet, %d "
      "Hand-/Federweiche(n) übersprungen).",
      train, to, static_cast<int64_t>(gestellt.size()), static_cast<int64_t>(uebergangen.size()));
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("train", train)
                       .mit("to", to)
                       .mit("ok", true)
                       .mit("blocks", json::List<std::string>(blockIDs(res)))
                       .mitRoh("switched", rohListe(gestellt))
                       .mitRoh("skipped", rohListe(uebergangen))
                       .fertig());
}

// The hook keeps a reference to the server, which must outlive it.
void vorschauAnschliessen(Server& s) {
  s.follower().nachbarn.followerAnswerRoute = [&s](follower::followerLauf& lauf,
                                                   follower::followerRouteQuery& q) {
    // The dispatcher is read anew for each query, so one that is absent gives the reason
    // dispatcher-nil instead of a stale pointer.
    q.Reply.offer(routeVorschau(s, s.dispatcher.get(), lauf, q), base::Offer::reportFull);
  };
}

}  // namespace talvor::server
