/*
 * Decides whether a turnout may be thrown by hand and words the refusal if not. A manual command
 * enters at `weicheSperreAntwort`, which posts a query into the engine's inbox and waits on a
 * reply channel. In the engine, `followerAnswerWeicheSperre` gathers run state, positions and
 * reservations into a `weicheSperreEingang`, and `weicheSperreBerechnen` turns that into one
 * record. The record's `Art` picks the sentence the operator reads, so a new lock kind needs its
 * own branch in `weicheSperreText`. Both ends work only after `weicheSperreAnschliessen` has
 * hooked them in.
 */
#include "server/weichen/sperre.h"

#include <memory>
#include <set>

#include "base/select.h"
#include "base/text_trim.h"
#include "fahrstrasse/namen.h"
#include "server/antwort.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/weichen/umstellfrage.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace {

// `weicheSperreText` compares against the finished words, such as "zurueck-belegt"; a changed
// prefix alone would drop those locks to the general sentence at its end.
constexpr const char* kZurueckPraefix = "zurueck-";

// The bodies of all trains on the turnout with that key; with `nurMitMelder` only a turnout
// with its own sensor is held.
std::set<std::string> koerperAuf(const weicheSperreEingang& e, const std::string& key,
                                 bool nurMitMelder) {
  if (!e.karte || !e.trainSt) return {};
  return follower::fremdUnterZuegen(*e.karte, *e.trainSt, e.laengen, e.lagen, key, nurMitMelder);
}

// Expects at least one train, which both callers check. One train is named by its id; two or more
// become "*", which `weicheSperreText` words as an unnamed train.
void koerperSperre(weicheSperre& r, const std::set<std::string>& zuege) {
  r.Gesperrt = true;
  r.Art = "zugkoerper";
  r.Zug = zuege.size() == 1 ? *zuege.begin() : "*";
}

// Dereferences `e.karte` unchecked, so callers test it first. Without sensor data an empty table
// is used, and a key missing from the result counts as not occupied.
bool eigenerMelderBelegt(const weicheSperreEingang& e, const std::string& key) {
  static const MelderZustaende kStill;
  const std::map<std::string, bool> occ =
      fahrstrasse::turnoutOccFromTopo(*e.karte, e.melder ? *e.melder : kStill);
  auto it = occ.find(key);
  return it != occ.end() && it->second;
}

void melderSperre(weicheSperre& r, const std::string& art, const follower::FollowerVia& v,
                  const weicheSperreEingang& e) {
  static const MelderZustaende kStill;
  r.Gesperrt = true;
  r.Art = art;
  r.Kontakt = v.FbAddr;
  r.KontaktAn = fahrstrasse::melderMeldende(v.FbItf, v.FbAddr, e.melder ? *e.melder : kStill);
}

}  // namespace

std::pair<std::string, const follower::FollowerVia*> weicheInTopoMitKey(
    const follower::FahrKarte& karte, const std::string& id) {
  const follower::FollowerVia* v = weicheInTopo(karte, id);
  if (!v) return {"", nullptr};
  return {follower::turnoutKey(*v), v};
}

// Three checks in order: own sensor occupied, own sensor giving no information, a train's body on
// the turnout. Unlike the general check, the first one does not ask for `LockOccupied`, so a
// sensor that normally does not lock still stops a switch back.
weicheSperre zurueckSperre(weicheSperre r, const std::string& key, const follower::FollowerVia* via,
                           const weicheSperreEingang& e) {
  if (!e.karte) return r;
  if (eigenerMelderBelegt(e, key)) {
    r.Gesperrt = true;
    r.Art = std::string(kZurueckPraefix) + "belegt";
    // `art` refers to `r.Art` itself here, so the assignment inside leaves the text as it is and
    // the call only adds the contact.
    if (via) melderSperre(r, r.Art, *via, e);
    return r;
  }
  if (via && !via->FbAddr.empty()) {
    static const MelderZustaende kStill;
    const melderStand m = stellMelderStand(e.melder ? *e.melder : kStill, e.gnade, e.lebt,
                                           via->FbItf, via->FbAddr, e.now);
    // Silence is not taken as free: a sensor whose state is not known refuses the switch back. A
    // turnout without a sensor address never gets here and relies on the body check alone.
    if (!m.bekannt) {
      r.Gesperrt = true;
      r.Art = std::string(kZurueckPraefix) + "ohne-auskunft";
      return r;
    }
  }
  // `false` also counts bodies on turnouts without a sensor, which the general check below leaves
  // out.
  if (const std::set<std::string> z = koerperAuf(e, key, false); !z.empty()) koerperSperre(r, z);
  return r;
}

// The checks run as reservation, own sensor, train body, and the first lock found stays, because
// the later ones run only while `r.Gesperrt` is false. That order therefore also decides which
// reason the operator reads.
weicheSperre weicheSperreBerechnen(const follower::followerWeicheSperreQuery& q,
                                   const weicheSperreEingang& e) {
  static const follower::FahrKarte kLeer;
  const follower::FahrKarte& karte = e.karte ? *e.karte : kLeer;
  auto [key, via] = weicheInTopoMitKey(karte, q.ID);
  // The map's key wins over the one in the query. When the query's key is used, `via` is null, so
  // the sensor check drops out while reservation and body are still looked up.
  if (key.empty()) key = q.Key;
  weicheSperre r;
  if (e.d) {
    if (auto it = e.d->resTurnout.find(key); it != e.d->resTurnout.end()) {
      r.Gesperrt = true;
      r.Art = "fahrstrasse";
      r.Zug = it->second.owner;
      r.Pos = it->second.pos;
      // A hold by a switching run is no booking: it stays a lock even when the wanted position
      // equals the held one.
      if (it->second.owner != fahrstrasse::kStelllaufZug) {
        r.Gebucht = true;
        r.GebuchtLage = it->second.pos;
        r.Besitzer = it->second.owner;
        // A query without a position never matches. Without `lagenGleich`, a turnout booked at 1
        // and asked for 1 becomes a switch back, while asked for 0 it stays locked as
        // "fahrstrasse".
        const bool gleich = q.Lage && (e.lagenGleich ? e.lagenGleich(q.ID, *q.Lage, r.GebuchtLage)
                                                     : *q.Lage == r.GebuchtLage);
        if (gleich) {
          // Starting from a fresh record clears the lock, its kind, train and position set above;
          // only the booking details carry over, and the checks below start unlocked.
          weicheSperre zurueck;
          zurueck.Gebucht = true;
          zurueck.GebuchtLage = r.GebuchtLage;
          zurueck.Besitzer = r.Besitzer;
          zurueck.Zurueck = true;
          r = std::move(zurueck);
        }
      }
    }
  }
  if (!r.Gesperrt && via && via->LockOccupied && e.karte && eigenerMelderBelegt(e, key))
    melderSperre(r, "belegt", *via, e);
  if (!r.Gesperrt && e.trainSt && !e.trainSt->empty())
    if (const std::set<std::string> z = koerperAuf(e, key, true); !z.empty()) koerperSperre(r, z);
  if (r.Zurueck && !r.Gesperrt) r = zurueckSperre(std::move(r), key, via, e);
  return r;
}

void followerAnswerWeicheSperre(Server& s, const follower::followerLauf& lauf,
                                follower::followerWeicheSperreQuery& q) {
  weicheSperreEingang e;
  e.karte = &lauf.topo;
  e.trainSt = &lauf.trainSt;
  e.melder = &lauf.melderOcc.basis();
  e.gnade = &lauf.rcGrace;
  e.lebt = [&s](const std::string& itf) { return umstellMelderLebt(s, itf); };
  e.now = s.clock().now();
  e.d = s.dispatcher.get();
  // Only positive lengths are entered; a train without one is simply absent from `laengen`.
  for (const auto& [id, st] : lauf.trainSt)
    if (const double l = s.follower().trainLenCm(id); l > 0) e.laengen[id] = l;
  e.lagen = s.weichen().turnoutPosSnapshot();
  e.lagenGleich = s.weichen().lageGleichFn();
  q.Reply.offer(std::make_shared<const weicheSperre>(weicheSperreBerechnen(q, e)),
                base::Offer::reportFull);
}

std::pair<bool, weicheSperre> weicheSperreFrage(Server& s, follower::followerWeicheSperreQuery q) {
  // Room for one value lets the engine leave its answer without a receiver standing ready, even if
  // this function has already timed out.
  auto antwort = base::Chan<std::shared_ptr<const weicheSperre>>::make(1);
  q.Reply = antwort;
  follower::followerInput in;
  in.weicheSperre = std::move(q);
  bool genommen = false;
  base::select(base::sendCase(s.follower().inbox(), std::move(in), [&] { genommen = true; }),
               base::timeoutCase(s.clock(), kWeicheSperreFrist));
  if (!genommen) return {false, {}};
  std::shared_ptr<const weicheSperre> r;
  base::select(base::recvCase(antwort,
                              [&](std::optional<std::shared_ptr<const weicheSperre>> v) {
                                if (v) r = *v;
                              }),
               base::timeoutCase(s.clock(), kWeicheSperreFrist));
  if (!r) return {false, {}};
  return {true, *r};
}

std::pair<bool, weicheSperre> weicheSperreFuerLage(Server& s, const std::string& id,
                                                   const std::string& key, int64_t lage) {
  follower::followerWeicheSperreQuery q{.ID = id, .Key = key};
  // A negative position leaves `Lage` empty, so such a query can never count as a switch back.
  if (lage >= 0) q.Lage = lage;
  return weicheSperreFrage(s, std::move(q));
}

std::string weicheSperreText(Server& s, const std::string& name, const weicheSperre& r) {
  const std::string zug =
      r.Zug.empty() || r.Zug == "*" ? std::string() : s.follower().trainNameOf(r.Zug);
  if (r.Art == "fahrstrasse") {
    // Tested before the train name, since this owner marks a switching run and must not be worded
    // as a train's route.
    if (r.Zug == fahrstrasse::kStelllaufZug)
      return name + " wird gerade vom Weichen-Stelllauf gestellt — gleich wieder schaltbar.";
    if (!zug.empty()) return name + " ist durch die Fahrstraße von " + zug + " gesperrt.";
    return name + " ist durch eine gebuchte Fahrstraße gesperrt.";
  }
  if (r.Art == "zugkoerper") {
    if (!zug.empty()) return name + " liegt unter " + zug + " — nicht schaltbar.";
    return name + " liegt unter einem Zug — nicht schaltbar.";
  }
  if (r.Art == "belegt" || r.Art == "zurueck-belegt") return sperreMeldetText(s, name, r);
  if (r.Art == "zurueck-ohne-auskunft")
    return name +
           ": ihr Melder gibt gerade keine Auskunft — zurück in die gebuchte Lage erst, "
           "wenn er wieder meldet.";
  return name + " ist gesperrt.";
}

bool weicheSperreAntwort(Server& s, http::ResponseWriter& w, const std::string& id,
                         const std::string& name, const std::string& key, int64_t lage,
                         bool loggen) {
  const auto [beantwortet, r] = weicheSperreFuerLage(s, id, key, lage);
  // No answer counts as refused: returning true tells the caller that the response is written and
  // nothing may be switched.
  if (!beantwortet) {
    textAntwort(w, 503, "Follower-Engine antwortet nicht — Weiche nicht geschaltet");
    return true;
  }
  std::string anzeige(base::trimSpace(name));
  if (anzeige.empty()) anzeige = "Die Weiche";
  if (!r.Gesperrt) {
    if (r.Zurueck && loggen)
      s.logf("%s: von Hand in die gebuchte Lage %d gestellt (Fahrstraße von %s).", anzeige,
             r.GebuchtLage, s.follower().trainNameOf(r.Besitzer));
    return false;
  }
  const std::string satz = weicheSperreText(s, anzeige, r);
  s.logf("Schaltbefehl abgelehnt: %s", satz);
  writeJSONError(w, 409, "turnout_locked", satz);
  return true;
}

void weicheSperreAnschliessen(Server& s) {
  // Both handlers hold `s` by reference, so the server must outlive them.
  s.follower().nachbarn.followerAnswerWeicheSperre = [&s](follower::followerLauf& lauf,
                                                          follower::followerWeicheSperreQuery& q) {
    followerAnswerWeicheSperre(s, lauf, q);
  };
  s.weichen().nachbarn.weicheSperreAntwort = [&s](http::ResponseWriter& w, const std::string& id,
                                                  const std::string& name, const std::string& key,
                                                  int64_t lage, bool loggen) {
    return weicheSperreAntwort(s, w, id, name, key, lage, loggen);
  };
}

}  // namespace talvor::server
