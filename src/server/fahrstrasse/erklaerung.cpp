/*
 * Turns a route search that found nothing into one German sentence for the operator, and a refused
 * booking into a cause to wait for. The explanation goes from the particular to the general: start
 * and target, turnouts as they lie, the target itself, the ways out of the start block, the ways
 * into the target, and last the way an almost empty layout would offer. The first check that finds
 * something ends the explanation, so the order of the checks decides what the operator reads. An
 * empty text from a helper means it has nothing to say and the next check follows. The live
 * dispatcher is only read; where bookings have to be left out, a copy is searched.
 */
#include "server/fahrstrasse/erklaerung.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "fahrstrasse/namen.h"
#include "fahrstrasse/regeln.h"
#include "fahrstrasse/route.h"
#include "fahrstrasse/suche.h"
#include "fahrstrasse/tor.h"
#include "fahrstrasse/ursache.h"
#include "fahrstrasse/zufahrt.h"
#include "follower/halten.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace fs = fahrstrasse;
using follower::FollowerBlock;
using follower::FollowerHop;
using follower::FollowerVia;

// Looks the block up in the server's current station map, which is lent to the call as a bare
// pointer and not kept.
std::string stationClosedWhyFor(Server& s, const std::string& block, const std::string& gattung,
                                const std::string& blockText) {
  if (block.empty()) return "";
  return stationClosedWhyIn(s.bahnhoefe().stationsByBlock().get(), block, gattung, blockText);
}

// Empty covers several cases: no block given, no station map, a block that belongs to no station,
// or a station with no objection. Callers treat them alike as not closed.
std::string stationClosedWhyIn(const automatik::stationMap* stationen, const std::string& block,
                               const std::string& gattung, const std::string& blockText) {
  if (block.empty() || !stationen) return "";
  auto it = stationen->find(block);
  if (it == stationen->end() || !it->second) return "";
  return automatik::stationClosedWhy(*it->second, block, gattung, blockText);
}

// Gives a reason only if each block that leads into the target is closed by its station. With
// feeders A and B both closed the result is the sentence for A, the first in map order; if B is
// open the result is empty.
std::string stationRingClosedWhy(Server& s, const follower::FahrKarte& karte,
                                 const std::function<std::string(const std::string&)>& name,
                                 const fs::routeRequest& req) {
  std::string erster;
  bool zubringer = false;
  for (const auto& [id, b] : karte) {
    // A block is a feeder if a hop from any of its ends leads to the target.
    const bool hinein = std::any_of(b.Ends.begin(), b.Ends.end(), [&req](const auto& ende) {
      return std::any_of(ende.begin(), ende.end(),
                         [&req](const FollowerHop& h) { return h.Block == req.to; });
    });
    if (!hinein) continue;
    zubringer = true;
    std::string warum = stationClosedWhyFor(s, id, req.gattung, name(id));
    // One open feeder is enough: the stations are then not what keeps the train out.
    if (warum.empty()) return "";
    if (erster.empty()) erster = std::move(warum);
  }
  // Without a feeder there is nothing the stations could have closed, so the text stays empty and
  // the caller words that case itself.
  return zubringer ? erster : "";
}

// The fallback is written to open a sentence, so it fits only where the train is the subject.
std::string trainOrTrain(Server& s, const std::string& train) {
  std::string n = s.follower().trainNameOf(train);
  return n.empty() ? "Der Zug" : n;
}

// The name is looked up under the read lock, and the sentence is built after the lock is gone.
std::string auskunftZielText(Server& s, const std::string& blockText, const follower::torGrund& g) {
  std::string zentrale;
  if (!g.Zentrale.empty()) {
    base::ReadOnlyLock lock(s.mu);
    zentrale = zentraleNameAuskunftLocked(s, g.Zentrale);
  }
  return fs::auskunftSatz(zentrale, blockText, g).Text;
}

namespace {

// A turnout in the sentences of the relaxed route: its name as stored, else its id.
std::string weichenText(const FollowerVia& v) {
  return !v.Name.empty() ? v.Name : "Weiche " + v.ID;
}

// A train that enters at one end leaves at the other: entered at 0, the way on is end 1. The block
// is a dead end if that end does not exist or has no hops. The range test comes first because the
// index is used right after it.
bool stumpfgleis(const FollowerBlock& b, int64_t toEnd) {
  const int64_t weiter = 1 - toEnd;
  return weiter < 0 || weiter >= static_cast<int64_t>(b.Ends.size()) ||
         b.Ends[static_cast<size_t>(weiter)].empty();
}

// Step 15: the first place on the way an empty layout would take where the real one blocks.
std::string entspanntKlemmt(Server& s, const fs::dispatcher& d, const follower::FahrKarte& karte,
                            const fs::dispatchWorld& w, const fs::routeRequest& req,
                            const std::function<std::string(const std::string&)>& name) {
  // The route is searched in the relaxed world, but each hop is then tested against the real one.
  // If the relaxed search finds nothing either, the loop does not run and the result is empty.
  const std::vector<follower::routeHop> hops =
      fs::findRoute(d, karte, fs::entspannteWelt(w, req.trainID), req);
  const std::string ziel = name(req.to);
  // Distance covered before the hop, counted as in the booking's own gate check: the first hop is
  // tested at 0, the second at the length of the first block.
  double cm = 0;
  for (size_t i = 0; i < hops.size(); ++i) {
    const follower::routeHop& h = hops[i];
    auto b = karte.find(h.Block);
    if (b == karte.end()) continue;
    // The signal is asked before the gate, so where both refuse, the operator reads about the
    // signal.
    if (d.regeln && d.regeln->signalVorHop) {
      auto [zu, grund] =
          d.regeln->signalVorHop(karte, req.from, hops, static_cast<int64_t>(i), req.rangier, w);
      if (zu)
        return base::sprintf("%s ist nicht erreichbar: %s.", ziel,
                             d.regeln->signalSperreSatz ? d.regeln->signalSperreSatz(grund)
                                                        : grund.Block + ": " + grund.Code);
    }
    const FollowerHop kh = fs::kartenHopAus(h);
    if (const fs::torAntwort t = d.hopFreeOnRouteGrund(h.Block, cm, req, kh, w); !t.frei) {
      const std::string& code = t.grund.Code;
      // The three turnout codes get sentences of their own because the operator has to act on
      // them. If no matching turnout turns up in the hop, control falls through to the general
      // wording below.
      if (code == "weiche-falsche-lage") {
        if (auto falsch = fs::weichenZuStellen({h}, w); !falsch.empty())
          return base::sprintf(
              "%s ist nicht erreichbar: %s liegt falsch — das ist eine "
              "Hand-/Federweiche, die musst du selbst umlegen.",
              ziel, base::join(falsch, " und "));
      }
      if (code == "weiche-ohne-befehl") {
        std::vector<std::string> ohne;
        // Stays true only if each turnout without a command also has AspektDoppelt set; a single
        // other one switches the wording.
        bool doppelt = true;
        for (const FollowerVia& v : h.Via) {
          if (!v.OhneBefehl) continue;
          ohne.push_back(weichenText(v));
          doppelt = doppelt && v.AspektDoppelt;
        }
        if (!ohne.empty()) return ohneBefehlZiel(ziel, ohne, doppelt);
      }
      if (code == "weiche-festgelegt") {
        std::vector<std::string> fest;
        for (const FollowerVia& v : h.Via)
          if (v.Fest && *v.Fest != v.Pos) fest.push_back(weichenText(v));
        if (!fest.empty())
          return base::sprintf(
              "%s ist nicht erreichbar: %s ist festgelegt — den Weg über die "
              "andere Lage gibt es nicht (Bearbeiten → Weiche → Festgelegt "
              "aufheben).",
              ziel, base::join(fest, " und "));
      }
      // The train that causes it, by its name.
      std::string worte = fs::hopFailWords(code);
      // The train's own id and the entry "*" are left out; for another train without a stored name
      // the id is shown.
      if (!t.grund.Wer.empty() && t.grund.Wer != "*" && t.grund.Wer != req.trainID) {
        std::string wer = s.follower().trainNameOf(t.grund.Wer);
        worte += " (" + (wer.empty() ? t.grund.Wer : wer) + ")";
      }
      const bool imZiel = h.Block == req.to;
      // A request with folge is told that the block will not clear by itself. Otherwise the
      // sentence promises that the train goes on once the way is free, so the two endings must not
      // be mixed up.
      if (req.folge && imZiel)
        return base::sprintf("%s ist gerade nicht erreichbar: %s — das löst sich nicht von selbst.",
                             ziel, worte);
      if (req.folge)
        return base::sprintf(
            "der Weg nach %s führt über %s — und dort klemmt es: %s — das löst "
            "sich nicht von selbst.",
            ziel, name(h.Block), worte);
      if (imZiel)
        return base::sprintf(
            "%s ist gerade nicht erreichbar: %s. Sobald das frei ist, fährt er "
            "von selbst weiter.",
            ziel, worte);
      return base::sprintf(
          "der Weg nach %s führt über %s — und dort klemmt es: %s. Sobald das "
          "frei ist, fährt er von selbst weiter.",
          ziel, name(h.Block), worte);
    }
    // Asked only after the gate has let the hop pass: this is a rule for the train in this block,
    // not a matter of present traffic.
    if (!fs::blockPassWhy(b->second, h.ToEnd, req).first)
      return base::sprintf("der Weg nach %s führt über %s, und dorthin darf dieser Zug nicht: %s",
                           ziel, name(h.Block), fs::passDenyWords(b->second, h.ToEnd, req));
    cm += b->second.CmLen;
  }
  return "";
}

// Where the way an empty layout would take, without the other trains' bookings, crosses a
// turnout or block that another train stands on (its tail, say) or still has booked: that
// train by its name, the turnout or block by its.
std::string fremderZugAufDemWeg(Server& s, const fs::dispatcher& d,
                                const follower::FahrKarte& karte, const fs::dispatchWorld& w,
                                const fs::routeRequest& req,
                                const std::function<std::string(const std::string&)>& name) {
  const auto zugName = [&s](const std::string& zug) {
    std::string n = s.follower().trainNameOf(zug);
    return n.empty() ? zug : n;
  };
  // The train's own body is no obstacle to itself and counts as empty, as does a key with no
  // entry.
  const auto fremd = [&req](const std::map<std::string, std::string>& koerper,
                            const std::string& key) -> std::string {
    auto it = koerper.find(key);
    return it == koerper.end() || it->second == req.trainID ? "" : it->second;
  };
  // Same rule for bookings: only a reservation with another owner is returned.
  const auto gebucht = [&req](const std::map<std::string, fs::resEntry>& res,
                              const std::string& key) -> std::string {
    auto it = res.find(key);
    return it == res.end() || it->second.owner == req.trainID ? "" : it->second.owner;
  };
  const auto satz = [&](const std::string& was, const std::string& zug) {
    return base::sprintf(
        "von %s aus ist %s gerade nicht erreichbar — %s; sobald %s weiterfährt, "
        "ist der Weg frei",
        name(req.from), name(req.to), was, zugName(zug));
  };
  // The search needs a dispatcher without the other trains' reservations and held routes, while
  // the lookups below still need them. So the copy is thinned out and d stays whole; the train's
  // own entries remain in both.
  fs::dispatcher ohne = d;
  std::erase_if(ohne.resBlock, [&req](const auto& e) { return e.second.owner != req.trainID; });
  std::erase_if(ohne.resTurnout, [&req](const auto& e) { return e.second.owner != req.trainID; });
  std::erase_if(ohne.held, [&req](const auto& e) { return e.first != req.trainID; });
  for (const follower::routeHop& h :
       fs::findRoute(ohne, karte, fs::entspannteWelt(w, req.trainID), req)) {
    // Turnouts come before the block of the same hop, and a train standing there comes before a
    // mere booking, so the sentence names the nearest and most tangible obstacle first.
    for (const FollowerVia& v : h.Via) {
      const std::string key = follower::turnoutKey(v);
      if (std::string zug = fremd(w.turnoutKoerper, key); !zug.empty())
        return satz(base::sprintf("auf %s steht noch %s", weichenText(v), zugName(zug)), zug);
      if (std::string zug = gebucht(d.resTurnout, key); !zug.empty()) {
        // The addition tells the operator that the booking is held by the tail of that train.
        // Without the rule hooked in it is simply left out.
        const bool heck =
            d.regeln && d.regeln->heckHaeltWeiche && d.regeln->heckHaeltWeiche(d, zug, key);
        return satz(base::sprintf("%s ist noch für %s gebucht%s", weichenText(v), zugName(zug),
                                  heck ? " (das Heck steht darauf)" : ""),
                    zug);
      }
    }
    // A way that touches the start block again must not report that block as the obstacle.
    if (h.Block == req.from) continue;
    if (std::string zug = fremd(w.blockKoerper, h.Block); !zug.empty())
      return satz(base::sprintf("in %s steht noch %s", name(h.Block), zugName(zug)), zug);
    if (std::string zug = gebucht(d.resBlock, h.Block); !zug.empty())
      return satz(base::sprintf("%s ist noch für %s gebucht", name(h.Block), zugName(zug)), zug);
  }
  return "";
}

// An occupied turnout of a refusal by its name; the first one on the way out of the train's
// nose, which no other train holds, most likely carries the train's own head.
std::string weicheVorDemZug(Server& s, const fs::routeRequest& req, const FollowerHop& h,
                            const follower::torGrund& g) {
  // Other refusals get no addition, and neither does one that names no turnout.
  if (g.Weiche.empty() || (g.Code != "turnout-occupied" && g.Code != "turnout-locked-occupied"))
    return "";
  // The guess about the train's own nose needs the first turnout of the hop, no known body on it
  // and no train named as the cause. The id decides where the refusal has one; the name is only
  // the fallback.
  const bool vorn = !h.Via.empty() && !g.Koerper && g.Wer.empty() &&
                    (g.WeicheID.empty() ? h.Via.front().Name == g.Weiche
                                        : h.Via.front().ID == g.WeicheID);
  if (!vorn) return " (" + g.Weiche + ")";
  return base::sprintf(" (%s, direkt vor %s — vermutlich steht seine Spitze darauf)", g.Weiche,
                       trainOrTrain(s, req.trainID));
}

// The refusal that says to turn, when the train turned would get its route; else empty.
std::string wendenHilft(Server& s, const fs::dispatcher& d, const follower::FahrKarte& karte,
                        const fs::dispatchWorld& w, const fs::routeRequest& req,
                        const std::string& von, const std::string& ziel) {
  // A request with cab set is not tied to its nose, so turning would not help. The forward end
  // must be 0 or 1, because only then is 1 minus it the other end.
  if (req.cab || (req.forwardEnd != 0 && req.forwardEnd != 1)) return "";
  fs::routeRequest gewendet = req;
  gewendet.forwardEnd = 1 - req.forwardEnd;
  // Searched with the real world and the real bookings, so the advice to turn is given only if the
  // turned train would find a route right now.
  if (fs::findRoute(d, karte, w, gewendet).empty()) return "";
  return base::sprintf(
      "%s steht in %s falsch herum: der Weg nach %s liegt hinter dem Zug — erst ⟳ wenden, "
      "dann geht die Fahrt",
      trainOrTrain(s, req.trainID), von, ziel);
}

}  // namespace

// Meant to be called after the search has failed. It does not repeat that search first, so a
// request that does have a route would still get some sentence from the checks below.
std::string routeFailReason(Server& s, const fs::dispatcher& d, const follower::FahrKarte& karte,
                            const fs::dispatchWorld& w, const fs::routeRequest& req) {
  const std::function<std::string(const std::string&)> name = [&s](const std::string& b) {
    return blockLabel(s, b);
  };
  // Start and target may be equal only for a round trip. This must be settled first, since the
  // later checks would find the train's own block as its target.
  if (req.from == req.to) {
    if (req.runde)
      return base::sprintf(
          "von %s aus führt keine Runde zurück — kein Weg verlässt den Block und "
          "kommt wieder hinein",
          name(req.from));
    return "Start und Ziel sind derselbe Block";
  }
  auto startIt = karte.find(req.from);
  if (startIt == karte.end())
    return base::sprintf("der Startblock %s steht nicht in der Fahr-Landkarte", name(req.from));
  auto zielIt = karte.find(req.to);
  if (zielIt == karte.end())
    return base::sprintf("der Zielblock %s steht nicht in der Fahr-Landkarte", name(req.to));
  const FollowerBlock& start = startIt->second;
  const FollowerBlock& zielBlock = zielIt->second;
  const std::string ziel = name(req.to);

  if (req.asIs) {
    // The same request is tried with turnouts allowed to move. If that fails too, the positions
    // are not the cause, and the call explains the freer request; asIs is now false, so it
    // recurses only once.
    fs::routeRequest gestellt = req;
    gestellt.asIs = false;
    const std::vector<follower::routeHop> hops = fs::findRoute(d, karte, w, gestellt);
    if (hops.empty()) return routeFailReason(s, d, karte, w, gestellt);
    if (auto falsch = fs::weichenZuStellen(hops, w); !falsch.empty())
      return base::sprintf(
          "wie die Weichen liegen, führt kein Weg nach %s — dafür müsste %s "
          "gestellt werden",
          ziel, base::join(falsch, " und "));
    // A route exists and no turnout on it is known to lie wrong, so what remains is one whose
    // position is unknown.
    return base::sprintf(
        "wie die Weichen liegen, führt kein Weg nach %s — auf dem Weg liegt eine "
        "Weiche, deren Stellung nicht bekannt ist",
        ziel);
  }
  // Lasting obstacles at the target, a closed station or a lock, come before passing ones such as
  // silent sensors or another train.
  if (std::string bhf = stationClosedWhyFor(s, req.to, req.gattung, ziel); !bhf.empty()) return bhf;
  if (zielBlock.Locked) return base::sprintf("%s ist gesperrt 🔒", ziel);
  // Only a world with sensor information can say that the target's sensors are silent.
  if (w.auskunft && d.regeln && d.regeln->auskunftTor) {
    // The hop carries only the target block and no turnouts, because only the block is in question
    // here.
    FollowerHop h;
    h.Block = req.to;
    if (auto g = d.regeln->auskunftTor(d, req.trainID, h, w)) return auskunftZielText(s, ziel, *g);
  }
  if (auto it = w.blockOccupied.find(req.to); it != w.blockOccupied.end() && it->second)
    return base::sprintf("%s ist belegt", ziel);
  // Finds a train that is recorded in the target although the block does not report itself
  // occupied. The asking train is skipped.
  for (const auto& [zug, block] : w.trainBlock) {
    if (zug == req.trainID || block != req.to) continue;
    std::string n = s.follower().trainNameOf(zug);
    return base::sprintf("in %s steht %s", ziel, n.empty() ? "ein anderer Zug" : n);
  }

  const std::vector<int64_t> enden = fs::departEnds(start, req);
  // Counts the hops at the ends the train may leave by, and those at the other ends. With end 0
  // holding 2 hops and only the empty end 1 allowed, raus is 0 and hinten is 2: the train faces a
  // buffer stop. If both are 0, no track leads out at all.
  size_t raus = 0, hinten = 0;
  for (int64_t i = 0; i < static_cast<int64_t>(start.Ends.size()); ++i)
    (fs::containsInt(enden, i) ? raus : hinten) += start.Ends[static_cast<size_t>(i)].size();
  if (raus == 0) {
    if (hinten > 0)
      return base::sprintf(
          "%s steht mit der Nase am Prellbock — die einzige Ausfahrt aus %s liegt "
          "HINTER dem Zug. Gefahren wird nur vorwärts aus der Nase heraus: mit ⟳ "
          "drehen oder von Hand herausfahren.",
          trainOrTrain(s, req.trainID), name(req.from));
    return base::sprintf("%s hat keine Nachbarn — von hier führt kein Gleis weg", name(req.from));
  }

  std::vector<std::string> gruende;
  // Counts the ways out with no objection. A single one is enough to look for the cause further
  // along and to drop the collected reasons.
  int64_t brauchbar = 0;
  for (int64_t ende : enden) {
    // A closed exit signal rules out the whole end, so one reason stands for all its hops and they
    // are not tested singly.
    if (d.regeln && d.regeln->signalSperreAusfahrt) {
      auto [text, zu] = d.regeln->signalSperreAusfahrt(req.from, ende, req.rangier, w);
      if (zu) {
        gruende.push_back(std::move(text));
        continue;
      }
    }
    for (const FollowerHop& h : start.Ends[static_cast<size_t>(ende)]) {
      auto n = karte.find(h.Block);
      if (n == karte.end()) {
        // The raw id is shown because the map has no such block.
        gruende.push_back(base::sprintf("→ %s: unbekannter Block", h.Block));
        continue;
      }
      const std::string nn = name(h.Block);
      // Tested at distance 0, as the first hop of a booking is. Each hop gives at most one reason,
      // from the first test it fails: gate, station, passing rule, way on.
      if (const fs::torAntwort t = d.hopFreeOnRouteGrund(h.Block, 0, req, h, w); !t.frei) {
        // The train that causes it, by its name.
        std::string wer;
        if (!t.grund.Wer.empty() && t.grund.Wer != req.trainID) {
          wer = s.follower().trainNameOf(t.grund.Wer);
          wer = " (" + (wer.empty() ? t.grund.Wer : wer) + ")";
        }
        gruende.push_back(base::sprintf("→ %s: %s%s%s", nn, fs::hopFailWords(t.grund.Code), wer,
                                        weicheVorDemZug(s, req, h, t.grund)));
      } else if (std::string bhf = stationClosedWhyFor(s, h.Block, req.gattung, nn); !bhf.empty()) {
        gruende.push_back(base::sprintf("→ %s: %s", nn, bhf));
      } else if (!fs::blockPassWhy(n->second, h.ToEnd, req).first) {
        gruende.push_back(
            base::sprintf("→ %s: %s", nn, fs::passDenyWords(n->second, h.ToEnd, req)));
      } else if (h.Block != req.to && d.regeln && d.regeln->ausfahrtOffen &&
                 !d.regeln->ausfahrtOffen(h.Block, h.ToEnd, karte, req)) {
        gruende.push_back(
            stumpfgleis(n->second, h.ToEnd)
                ? base::sprintf("→ %s: Stumpfgleis — ohne Steuerwagen keine Durchfahrt", nn)
                : base::sprintf("→ %s: dort geht es für diesen Zug nicht weiter "
                                "(Einbahn/Gattung)",
                                nn));
      } else {
        ++brauchbar;
      }
    }
  }
  // The way is there, but behind the train: turned, the same booking goes. That comes before
  // what blocks the way ahead, which a turn leaves behind.
  if (std::string wenden = wendenHilft(s, d, karte, w, req, name(req.from), ziel); !wenden.empty())
    return wenden;
  // Several hops can lead to the same neighbour and fail alike; their texts are then merged into
  // one.
  if (brauchbar == 0)
    return "kein Abfahrweg aus " + name(req.from) + ": " +
           base::join(fs::dedupeStrings(gruende), " · ");

  if (d.regeln && d.regeln->saegeDurchfahrblockGrund)
    if (std::string saege = d.regeln->saegeDurchfahrblockGrund(karte, name, w, req); !saege.empty())
      return saege;
  const std::vector<std::string> quellen = fs::zielQuellen(karte, req);
  if (quellen.empty()) {
    // Closed stations around the target explain the missing access better than the track plan
    // does, so they are asked first.
    if (std::string ring = stationRingClosedWhy(s, karte, name, req); !ring.empty())
      return base::sprintf("%s ist nicht erreichbar: %s", ziel, ring);
    return base::sprintf("%s hat keine Zufahrt — kein Gleis führt dorthin", ziel);
  }
  // Up to three sources are all named and the explanation ends here. From four on it goes on to
  // the obstacles along the way.
  if (quellen.size() <= 3) {
    std::vector<std::string> namen;
    for (const std::string& q : quellen) namen.push_back(name(q));
    return base::sprintf(
        "%s ist NUR aus %s erreichbar — von %s aus führt kein Weg dorthin. Das "
        "ist eine Eigenschaft des Gleisplans (Einbahn/Gattung/⚡), nicht dieser "
        "Fahrt.",
        ziel, base::join(namen, " oder "), name(req.from));
  }
  // This search still respects the other trains' bookings and may therefore find no way at all.
  // The next one drops those bookings and can then name the train that holds them, so the two
  // belong in this order.
  if (std::string klemmt = entspanntKlemmt(s, d, karte, w, req, name); !klemmt.empty())
    return klemmt;
  if (std::string fremd = fremderZugAufDemWeg(s, d, karte, w, req, name); !fremd.empty())
    return fremd;
  // Last resort, when no check could name a place: it states only what the checks above have
  // shown.
  return base::sprintf(
      "von %s aus ist %s gerade nicht erreichbar — die Abfahrt wäre frei und %s "
      "grundsätzlich anfahrbar, aber dazwischen ist kein durchgehender Weg frei",
      name(req.from), ziel, ziel);
}

// Prefers the structured reason of the refusal and falls back to its text only if there is no
// code.
follower::warteUrsache buchUrsache(Server& s,
                                   const std::map<std::string, follower::goOrder>& orders,
                                   const follower::followerBookResult& r,
                                   const fs::dispatchWorld& w) {
  if (!r.Grund.Code.empty()) {
    // Kept in a local variable because the naming helper gets its address and it has to live
    // through the call below.
    const fs::bahnhofKarte bahnhoefe = bahnhofKarteAus(s.bahnhoefe().stationsByBlock());
    fs::zielVerworfen z;
    z.Block = r.Grund.Block;
    z.Grund = r.Grund;
    return fs::ursacheAusVerworfen(namenFrei(s, &bahnhoefe, &w.trainBlock, &orders), z);
  }
  // Reading the cause out of the sentence is left to a hook. Without it the result is an empty
  // cause.
  const auto& ausText = s.fahrmodi().nachbarn.ursacheAusText;
  return ausText ? ausText(r.Reason) : follower::warteUrsache{};
}

}  // namespace talvor::server
