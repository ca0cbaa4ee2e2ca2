// Moving a hand-placed train up into the next block at creep speed, so its sensors confirm the
// placement: a route booked with the turnouts as they lie, then a drive order with a low cap.
// Every decision about the layout is the engine's, asked through its inbox.
#include "server/follower/vorruecken.h"

#include <optional>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "gleisgeometrie/karte.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/follower.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace {

// Answers a POST that names a train by passing through a chain of checks, each of which can end
// the request with a reason. The train's block and forward end are copied out of the project, the
// engine is asked whether that block is occupied, and the neighbours beyond that end are tried
// until one can be booked. The drive order follows last, because it relies on that booking.
// Project and topology are read under the server's lock, which is released again before the engine
// is asked.
struct vorrueckenAnfrage {
  std::string train;
};
TALVOR_JSON_FIELDS(vorrueckenAnfrage, TALVOR_FIELD(train, "train"));

// Copy of what the later steps need, so they hold no pointer into the project once the lock is
// gone. The block and nase count only when ok is true.
struct vorrueckenZug {
  std::string block;
  int64_t nase = -1;
  std::string name;
  bool ok = false;
};

vorrueckenZug vorrueckenStart(Server& s,
                              const std::string& train) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::ReadOnlyLock lock(s.mu);
  vorrueckenZug z;
  const project::Train* t = project::zugMit(s.project, train);
  if (t == nullptr) return z;
  z.name = t->Name;
  // The forward end later serves as an index into the block's ends, so a missing or negative one
  // stops here, as does a train without locos.
  if (!t->Placement || t->Placement->BlockID.empty() || t->Locos.empty() ||
      !t->Placement->ForwardEnd || *t->Placement->ForwardEnd < 0)
    return z;
  z.block = t->Placement->BlockID;
  z.nase = *t->Placement->ForwardEnd;
  z.ok = true;
  return z;
}

// Whether the engine sees the block occupied; nothing when it did not answer in time.
std::optional<bool> blockMeldetBelegt(Server& s, const std::string& block) {
  // Room for one answer, so a reply that arrives after the timeout does not need a waiting
  // receiver.
  auto antwort = base::Chan<bool>::make(1);
  follower::followerInput in;
  in.belegt = follower::followerBelegtQuery{.Block = block, .Reply = antwort};
  if (!s.follower().postenFrist(std::move(in))) return std::nullopt;
  std::optional<bool> belegt;
  // On a timeout belegt stays empty, which the caller must keep apart from false: no answer does
  // not mean a free block.
  base::select(base::recvCase(antwort, [&](std::optional<bool> v) { belegt = v; }),
               base::timeoutCase(s.clock(), kFollowerAntwortFrist));
  return belegt;
}

}  // namespace

// Lists the blocks reached from one end, in topology order. With ends [[A],[B, C]], ende 1 gives B
// and C, while ende 2 is out of range and gives an empty list. Missing or malformed topology also
// gives an empty list.
std::vector<std::string> vorrueckenNachbarn(Server& s, const std::string& block,
                                            int64_t ende) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  std::string text;
  {
    // Only the text is copied under the lock; parsing happens after it is released.
    base::ReadOnlyLock lock(s.mu);
    text = s.followerTopoJSON;
  }
  json::Value karte;
  if (text.empty() || !json::unmarshal(text, karte)) return {};
  const json::Value* bloecke = karte.find("blocks");
  if (bloecke == nullptr || !bloecke->isArray()) return {};
  for (const json::Value& b : bloecke->asArray()) {
    const json::Value* id = b.find("id");
    if (id == nullptr || !id->isString() || id->asString() != block) continue;
    const json::Value* enden = b.find("ends");
    if (enden == nullptr || !enden->isArray() || ende < 0 ||
        static_cast<size_t>(ende) >= enden->asArray().size())
      return {};
    const json::Value& hops = enden->asArray()[static_cast<size_t>(ende)];
    std::vector<std::string> r;
    if (!hops.isArray()) return r;
    for (const json::Value& h : hops.asArray())
      if (const json::Value* n = h.find("block"); n != nullptr && n->isString())
        r.push_back(n->asString());
    return r;
  }
  return {};
}

// Returns the booked neighbour with an empty reason, or an empty name with the reason. The first
// neighbour the engine accepts wins, so the order of the list decides.
std::pair<std::string, std::string> vorrueckenZiel(Server& s, const std::string& train,
                                                   const std::string& block, int64_t ende) {
  const std::vector<std::string> nachbarn = vorrueckenNachbarn(s, block, ende);
  if (nachbarn.empty()) return {"", "vorwärts gibt es keinen Nachbarblock"};
  std::string notizen;
  for (const std::string& n : nachbarn) {
    auto [beantwortet, res] = s.follower().queryFollowerBook(train, n, true, false, false);
    // Silence ends the search at once instead of moving on to the next neighbour.
    if (!beantwortet) return {"", "die Automatik hat nicht geantwortet"};
    if (res.OK) {
      // The hops are copied into the map's own type, leaving res whole for the confirmation below.
      std::vector<gleisgeometrie::KartenHop> hops;
      for (const follower::routeHop& h : res.Hops) {
        gleisgeometrie::KartenHop kh;
        kh.Block = h.Block;
        kh.ToEnd = h.ToEnd;
        kh.ConnCm = h.ConnCm;
        for (const follower::FollowerVia& v : h.Via) kh.Via.push_back(viaEintragAus(v));
        hops.push_back(std::move(kh));
      }
      s.weichen().zwillingeInDieWahrheit(hops);
      s.follower().followerFensterBestaetigen(train, res);
      return {n, ""};
    }
    // Refusals add up to one line, such as "B: kein Weg · C: " followed by the engine's reason for
    // C.
    if (!notizen.empty()) notizen += " · ";
    notizen += blockLabel(s, n) + ": " + (res.Reason.empty() ? "kein Weg" : res.Reason);
  }
  return {"", notizen};
}

std::pair<std::string, bool> vorrueckenFahren(Server& s, const std::string& train) {
  auto [res, beantwortet] = s.follower().queryFollowerGo(train, false, kVorrueckenCmS);
  if (!beantwortet) return {"die Automatik hat nicht geantwortet", false};
  // A deferred start counts as success, so the booking is kept.
  if (res.OK || res.Deferred) return {"", true};
  // The engine refused the order, so the route booked beforehand is released; otherwise it would
  // stay reserved for a train that is not going.
  follower::followerReleaseMsg m;
  m.Train = train;
  s.follower().queryFollowerReleaseMsg(std::move(m));
  return {res.Reason, false};
}

void handleFollowerVorruecken(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  vorrueckenAnfrage a;
  const base::Result<void> koerper = koerperLesen(r, a, kVorrueckenKoerper);
  // Tested before the general failure below, so an oversized body is not answered with the 400
  // text.
  if (koerperZuGross(w, koerper)) return;
  if (!koerper || base::trimSpace(a.train).empty())
    return textAntwort(w, 400, "erwarte {\"train\":\"…\"}");
  const std::string train = a.train;
  // Refusals on the layout's side go out as status 200 with ok false and a reason; the 400 is kept
  // for an unusable body.
  auto absage = [&w](const std::string& grund) {
    writeJSONKodiert(w, 200, geordnet().mit("ok", false).mit("reason", grund).fertig());
  };
  const vorrueckenZug z = vorrueckenStart(s, train);
  if (!z.ok) return absage("kein aufgestellter Zug mit bekannter Nase");
  const std::string label = blockLabel(s, z.block);
  const std::optional<bool> belegt = blockMeldetBelegt(s, z.block);
  if (!belegt) {
    s.logf(
        "VORRÜCKEN: %s — die Belegung von %s konnte nicht beantwortet werden. Nichts "
        "unternommen.",
        z.name, label);
    return absage("zur Belegung von " + label + " kam keine Auskunft");
  }
  if (*belegt) {
    const std::string grund =
        label + " meldet belegt — die Aufstellung ist damit bestätigt, es gibt nichts vorzurücken";
    s.logf("VORRÜCKEN: %s — %s.", z.name, grund);
    return absage(grund);
  }
  // From here on a route may be booked; the refusals above leave before any booking is asked for.
  auto [ziel, grund] = vorrueckenZiel(s, train, z.block, z.nase);
  if (ziel.empty()) {
    s.logf(
        "VORRÜCKEN: %s — kein Nachbarblock erreichbar, wie die Weichen liegen (%s). Nichts "
        "unternommen.",
        z.name, grund);
    return absage(grund);
  }
  s.logf(
      "VORRÜCKEN: %s soll bis %s vorruecken — vorwaerts aus %s, wie die Weichen liegen, im "
      "Schleichtempo (%.0f cm/s).",
      z.name, blockLabel(s, ziel), label, kVorrueckenCmS);
  auto [fehler, gestartet] = vorrueckenFahren(s, train);
  if (!gestartet) {
    s.logf("VORRÜCKEN: %s — %s", z.name, fehler);
    return absage(fehler);
  }
  writeJSONKodiert(w, 200, geordnet().mit("ok", true).mit("train", train).mit("to", ziel).fertig());
}

}  // namespace talvor::server
