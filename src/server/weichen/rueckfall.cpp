// The fall-back of used turnouts to their basic position: a turnout that a train or a
// reservation used returns by itself once it has been free for the set time. A turnout switched
// by hand or from outside forgets that it was used.

#include <cmath>

#include "base/format.h"
#include "base/strings.h"
#include "follower/halten.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/weichen/sperre.h"
#include "server/weichen/stelllauf.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace {

// Smallest gap between two full passes of rueckfallTakt; calls in between return at once. A
// turnout can therefore fall due up to one gap later than its set time.
constexpr base::Duration kRueckfallTakt = std::chrono::seconds(1);
constexpr double kRueckfallStandardS = 10;
constexpr double kRueckfallHoechstS = 600;

// The verdict on one turnout in one pass. rueckfallFrei gives three pairs: used and not free,
// neither (a train of unknown position is near), or free. Both flags are never set together.
struct freiUrteil {
  bool benutzt = false;
  bool frei = false;
};

// Asks in turn for a reservation under the key, an occupied sensor and a train body on the
// turnout; the first hit decides. It reads p only for its id and the sensor of its first position.
freiUrteil rueckfallFrei(const std::string& key, const follower::followerLauf& lauf,
                         const fahrstrasse::dispatcher* d, const MelderZustaende& melder,
                         const std::function<double(const std::string&)>& laenge,
                         const stellPosten& p) {
  if (d && d->resTurnout.count(key)) return {true, false};
  const follower::FollowerVia& null = p.lagen.front();
  if (!null.FbAddr.empty()) {
    auto belegtIn = [&](const std::map<std::string, bool>& bild) {
      auto it = bild.find(null.FbAddr);
      return it != bild.end() && it->second;
    };
    bool belegt = false;
    // A sensor with a named interface is looked up in that interface's picture alone. Without a
    // name, an occupied contact with this address on any interface counts. A missing picture or
    // contact reads as not occupied here.
    if (!null.FbItf.empty()) {
      if (auto it = melder.find(null.FbItf); it != melder.end()) belegt = belegtIn(it->second);
    } else {
      for (const auto& [itf, bild] : melder) belegt = belegt || belegtIn(bild);
    }
    if (belegt) return {true, false};
  }
  auto inFrage = [&](const follower::FollowerVia& v) {
    // A record with an id, or without a usable address, must match by id. Only a record with an
    // address and no id is compared by its wire key.
    if (!v.ID.empty() || v.Addr < 0) return v.ID == p.id;
    return follower::turnoutKey(v) == key;
  };
  const zugDarauf z = stellZugDarauf(lauf.topo, lauf.trainSt, laenge, inFrage);
  if (z.art == "zugkoerper") return {true, false};
  // An unknown train position is no proof of use, so it sets no mark, but it does restart the free
  // time.
  if (z.art == "zugUnbekannt") return {false, false};
  return {false, true};
}

}  // namespace

// Reads the waiting time in seconds and gives it in nanoseconds: 2.5 becomes 2500000000. A missing
// value, a non-number, zero, a negative number or NaN gives 10 s, and 900 is cut to 600 s.
base::Duration rueckfallZeit(const json::Value* wert) {
  double s = wert && wert->isNumber() ? wert->asNumber() : 0;
  if (!(s > 0)) s = kRueckfallStandardS;
  if (s > kRueckfallHoechstS) s = kRueckfallHoechstS;
  return std::chrono::nanoseconds(static_cast<int64_t>(std::trunc(s * 1e9)));
}

// Erases the whole entry, mark and free time together. The next pass creates an empty one, which
// is marked again if the turnout is still in use then.
void rueckfallVergessen(Server& s, const std::string& id) {
  if (id.empty()) return;
  rueckfallZustand& r = s.weichen().rueckfall;
  base::MutexLock lock(r.mu);
  if (r.weichen) r.weichen->erase(id);
}

void rueckfallTakt(Server& s, follower::followerLauf& lauf, base::Time now) {
  rueckfallZustand& r = s.weichen().rueckfall;
  if (!r.letzter.isZero() && now.sub(r.letzter) < kRueckfallTakt) return;
  r.letzter = now;
  bool an = false;
  bool betrieb = false;
  bool sim = false;
  int64_t rev = 0;
  base::Duration zeit{};
  std::map<std::string, int64_t> lagen;
  {
    // Everything needed from the project is copied under this one read lock, so that settings,
    // revision and positions belong together and the rest of the pass runs without s.mu.
    base::ReadOnlyLock lock(s.mu);
    const json::Value& model = s.project.TrackPlan.Model;
    const json::Value* settings = model.isObject() ? model.find("settings") : nullptr;
    const bool mitSettings = settings && settings->isObject();
    const json::Value* schalter = mitSettings ? settings->find("weichenRueckfall") : nullptr;
    an = schalter && schalter->isBool() && schalter->asBool();
    zeit = rueckfallZeit(mitSettings ? settings->find("weichenRueckfallS") : nullptr);
    betrieb = s.hardwareOnline || s.simOn;
    sim = s.simOn;
    rev = s.project.TrackPlan.Revision;
    if (an && betrieb) lagen.insert(s.project.TurnoutPos.begin(), s.project.TurnoutPos.end());
  }
  if (!an || !betrieb) {
    base::MutexLock lock(r.mu);
    // Switching the function off or leaving operation drops all marks. After a restart only new
    // use counts.
    r.weichen.reset();
    return;
  }
  const uint64_t plan = s.projektLauf().projektNummer();
  // The list of turnouts is rebuilt only when the project, the plan revision or the simulation
  // state has changed; otherwise the passes share it.
  if (!r.gebaut || r.plan != plan || r.planRev != rev || r.sim != sim) {
    r.posten = neuerStellLauf(s, false, "grund", "").first->posten;
    r.plan = plan;
    r.planRev = rev;
    r.sim = sim;
    r.gebaut = true;
  }
  const bool laeuft = s.weichen().stellLaeufe.laeuft(kLaufGrundRueckfall);
  const MelderZustaende melder = follower::melderEntscheidung(lauf, follower::kMelderHalt, now);
  std::map<std::string, double> laengen;
  // Each train's length is fetched at most once per pass, although the check runs for every
  // turnout.
  auto laenge = [&s, &laengen](const std::string& zug) {
    auto [it, neu] = laengen.try_emplace(zug, 0.0);
    if (neu) it->second = s.follower().trainLenCm(zug);
    return it->second;
  };
  // Each turnout's wire key as the map has it (its first place in the map), found in one walk
  // instead of one per item.
  std::map<std::string, std::string> kartenKey;
  for (const auto& [bid, b] : lauf.topo)
    for (const auto& ende : b.Ends)
      for (const follower::FollowerHop& hop : ende)
        for (const follower::FollowerVia& v : hop.Via)
          if (!v.ID.empty()) kartenKey.try_emplace(v.ID, follower::turnoutKey(v));
  std::vector<std::string> faellig;
  {
    base::MutexLock lock(r.mu);
    if (!r.weichen) r.weichen = std::make_unique<std::map<std::string, rueckfallStand>>();
    for (const stellPosten& p : r.posten) {
      auto k = kartenKey.find(p.id);
      // The key from the map goes first; a turnout that the map lacks falls back to the key of its
      // own item.
      const std::string& key = k != kartenKey.end() && !k->second.empty() ? k->second : p.key;
      rueckfallStand& st = (*r.weichen)[p.id];
      const freiUrteil u = rueckfallFrei(key, lauf, s.dispatcher.get(), melder, laenge, p);
      if (u.benutzt) st.benutzt = true;
      if (!u.frei) {
        // Each interruption starts the wait anew: with 10 s set, free at 100, occupied at 108 and
        // free again at 112 means due at 122.
        st.freiSeit = {};
        continue;
      }
      if (!st.benutzt) continue;
      auto l = lagen.find(p.id);
      if (l != lagen.end() && l->second == p.grund) {
        // Already in its basic position, so the mark is dropped without a command. A turnout whose
        // position is not recorded goes on and will be switched.
        st = {};
        continue;
      }
      if (st.freiSeit.isZero()) {
        st.freiSeit = now;
      } else if (now.sub(st.freiSeit) >= zeit && !laeuft) {
        faellig.push_back(p.id);
        // The mark goes as soon as the turnout is handed over. Only new use brings it back,
        // whatever the run achieves.
        st = {};
      }
    }
  }
  if (!faellig.empty()) rueckfallStellen(s, faellig);
}

void rueckfallStellen(Server& s, const std::vector<std::string>& ids) {
  if (!s.weichen().stellLaeufe.beginnen(kLaufGrundRueckfall, {}, s.clock().now())) return;
  std::shared_ptr<stellLauf> lauf = neuerStellLauf(s, false, "grund", "").first;
  const std::set<std::string> faellig(ids.begin(), ids.end());
  // The run is built for the whole basic position and then cut down to the due turnouts.
  std::erase_if(lauf->posten, [&](const stellPosten& p) { return !faellig.count(p.id); });
  s.weichen().aufgabeStarten([&s, lauf](base::Context ctx) {
    lauf->ctx = ctx;
    bool sauber = false;
    // The destructor reports the end of the run however the task leaves its body. It holds a
    // reference to sauber and so sees the final value, which stays false unless laufen returned
    // without an abort.
    struct ende {
      Server& s;
      bool& sauber;
      ~ende() { s.weichen().stellLaeufe.ende(kLaufGrundRueckfall, sauber, s.clock().now()); }
    } e{s, sauber};
    const stellErgebnis erg = lauf->laufen();
    rueckfallBericht(s, erg);
    sauber = erg.abbruch.empty();
  });
}

// An abort takes precedence over switching errors, which are recognised by their word in the
// joined short texts. A run without either gets only the plain log line.
void rueckfallBericht(Server& s, const stellErgebnis& e) {
  const std::string detail = e.kurz.empty() ? "" : " (" + base::join(e.kurz, "; ") + ")";
  if (!e.abbruch.empty())
    s.logbuch().logbuchAppendServerMehr(
        "stell", "Weichen",
        base::sprintf("Rückfall in Grundstellung abgebrochen — %s%s", e.abbruch, detail), 2,
        e.mehr);
  else if (detail.find("Schaltfehler") != std::string::npos)
    s.logbuch().logbuchAppendServerMehr(
        "stell", "Weichen", base::sprintf("Rückfall in Grundstellung mit Fehlern%s", detail), 2,
        e.mehr);
  s.logf("Rückfall in Grundstellung: %d gestellt, %d übersprungen%s", e.gestellt, e.uebersprungen,
         detail);
}

}  // namespace talvor::server
