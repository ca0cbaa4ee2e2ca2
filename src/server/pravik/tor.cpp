/*
 * Stands between a switch request for a node and the turnouts the track plan puts at that address.
 * An aspect is first turned into positions for those turnouts, then the fixed state and the lock
 * query decide, and the request is either refused with an error answer or passed on with its hits
 * and the locks that were overridden. Two bookkeeping routines take those same hits once the node
 * has been switched, one for the plain case and one for a forced switch. The tile functions put
 * the same questions ahead of time, for the aspect that would come next.
 */
#include "server/pravik/tor.h"

#include <algorithm>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "server/antwort.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/pravik/pravik.h"
#include "server/server.h"
#include "server/weichen/sperre.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

std::string festSatz(const std::string& name) {
  return name + " ist festgelegt — nicht schaltbar. Aufheben: Bearbeiten → Weiche → „Festgelegt“.";
}

// planLocked asserts that s.mu is held. The turnouts come back by value, so nothing in the result
// depends on the lock after the return.
std::map<int64_t, std::vector<pvPlanWeiche>> planWeichen(Server& s, const std::string& geraet)
    TALVOR_EXCLUDES(s.mu) {
  base::MutexLock lock(s.mu);
  return s.pravik().wache().planLocked(geraet).weichen;
}

// All or nothing: one turnout without a position for the aspect empties treffer and fills code and
// text. Hand turnouts are passed over, so a node that has no others gives an empty result without
// text, which pvKnotenTor lets through.
pvKnotenWeichen weichenAn(Server& s, const std::string& geraet, int64_t aspekt,
                          const std::vector<pvPlanWeiche>& plan) {
  pvKnotenWeichen aus;
  for (const pvPlanWeiche& w : plan) {
    if (w.Hand) continue;
    // Set before the position check, so that a fixed turnout is still reported when it, or one
    // after it, has no position for the aspect.
    if (w.Fest && aus.warnung.empty()) aus.warnung = festSatz(w.Name);
    std::vector<int64_t> lagen = s.weichen().pvLagenAusAspekt(w.ID, w.Lagen, w.Invert, aspekt);
    if (lagen.empty()) {
      aus.treffer.clear();
      aus.code = "turnout_article";
      aus.text = base::sprintf(
          "Zustand %d ist keine Lage von „%s“ — bitte über die Artikel-Karte oder das Gleisbild "
          "schalten.",
          aspekt, w.Name);
      return aus;
    }
    // Several positions can fit one aspect. The first is the default, and the full list goes along
    // so that the bookkeeping can keep a known position that fits as well.
    aus.treffer.push_back({w.ID, w.Name, lagen.front(), lagen, w});
  }
  (void)geraet;
  return aus;
}

std::vector<std::string> saetze(const std::vector<pvSperre>& sperren) {
  std::vector<std::string> aus;
  for (const pvSperre& p : sperren) aus.push_back(p.Satz);
  return aus;
}

// JSON body of a 409 refusal. message and sperreArt come from the first lock, saetze from all of
// them; pvKnotenTor compares those sentences, joined by newlines, with the grund of a forced
// request.
struct absage {
  bool ok = false;
  std::string code;
  std::string message;
  std::string sperreArt;
  json::List<std::string> saetze;
  bool erzwingbar = false;
};
TALVOR_JSON_FIELDS(absage, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(code, "code"),
                   TALVOR_FIELD(message, "message"), TALVOR_FIELD(sperreArt, "sperreArt"),
                   TALVOR_FIELD(saetze, "saetze"), TALVOR_FIELD(erzwingbar, "erzwingbar"));

// Turns a position into the accessory value: inverted, position 0 gives 1 and 1 gives 0. The plan
// sets Invert for two-position turnouts alone, so the result stays within 0 and 1.
int64_t wertFuer(const pvPlanWeiche& w, int64_t lage) { return w.Invert ? 1 - lage : lage; }

}  // namespace

pvKnotenWeichen pvKnotenWeicheAlle(Server& s, const std::string& geraet, int64_t adresse,
                                   int64_t aspekt) {
  std::map<int64_t, std::vector<pvPlanWeiche>> plan = planWeichen(s, geraet);
  auto it = plan.find(adresse);
  if (it == plan.end()) return {};
  return weichenAn(s, geraet, aspekt, it->second);
}

// Turnouts at one node move together, so the first hit's switching-time entry is copied to the
// others. If the first has none, theirs are erased: with hits A, B, C and an entry at B alone, no
// entry is left.
void pvStellzeitTeilen(Server& s, const std::vector<pvKnotenWeicheTreffer>& treffer) {
  if (treffer.size() < 2) return;
  stellBuch& b = s.weichen().stellzeit;
  base::MutexLock lock(b.mu);
  auto erster = b.weichen.find(treffer[0].id);
  for (size_t i = 1; i < treffer.size(); ++i) {
    if (erster != b.weichen.end()) {
      // Copied before the insert and looked up again after it, so the loop does not rely on
      // references or iterators surviving a change of the map.
      stellEintrag kopie = erster->second;
      b.weichen[treffer[i].id] = std::move(kopie);
      erster = b.weichen.find(treffer[0].id);
    } else {
      b.weichen.erase(treffer[i].id);
    }
  }
}

void pvKnotenWeicheGestellt(Server& s, const std::string& geraet, int64_t adresse,
                            const std::vector<pvKnotenWeicheTreffer>& treffer) {
  pvStellzeitTeilen(s, treffer);
  Weichen& w = s.weichen();
  for (const pvKnotenWeicheTreffer& t : treffer) {
    int64_t lage = t.lage;
    lageVorher vorher = w.weichenLageVorher(t.id);
    // A known position that also fits the aspect is kept instead of the default. With kand {1, 3}
    // and 3 known before, lage becomes 3 and not 1.
    if (vorher.bekannt && std::find(t.kand.begin(), t.kand.end(), vorher.pos) != t.kand.end())
      lage = vorher.pos;
    w.injectAccessory(geraet, "pv", t.name, adresse, wertFuer(t.w, lage));
    w.recordTurnoutPos(t.id, lage);
    if (w.nachbarn.rueckfallVergessen) w.nachbarn.rueckfallVergessen(t.id);
  }
}

// Collects what stands against the switch, and apart from that the turnouts that merely go back to
// their booked position. A fixed turnout is still queried, so it can appear twice, once as fixed
// and once with its lock.
pvSperrenErgebnis pvKnotenSperren(Server& s, const std::string& geraet, int64_t adresse,
                                  const std::vector<pvKnotenWeicheTreffer>& treffer) {
  pvSperrenErgebnis aus;
  const std::string key = base::sprintf("%s|%d|pv", geraet, adresse);
  std::vector<pvSperre> feste, andere;
  for (const pvKnotenWeicheTreffer& t : treffer) {
    if (t.w.Fest) feste.push_back({t.name, "festgelegt", festSatz(t.name), ""});
    auto [beantwortet, r] = weicheSperreFuerLage(s, t.id, key, t.lage);
    // One unanswered query discards everything gathered so far, because a partial list could be
    // mistaken for a free node.
    if (!beantwortet) return {};
    if (r.Gesperrt) {
      pvSperre p{t.name, "belegt", weicheSperreText(s, t.name, r), ""};
      if (r.Art == "zugkoerper") {
        p.Art = "zug";
      } else if (r.Art == "fahrstrasse") {
        p.Art = r.Zug == "stelllauf" ? "stelllauf" : "fahrstrasse";
      }
      if ((p.Art == "zug" || p.Art == "fahrstrasse") && !r.Zug.empty() && r.Zug != "*")
        p.Zug = s.follower().trainNameOf(r.Zug);
      andere.push_back(std::move(p));
    } else if (r.Zurueck) {
      aus.zurueck.push_back({t.name, r.Besitzer, r.GebuchtLage});
    }
  }
  // Fixed turnouts go first, since callers take the answer code, the message and the tile text
  // from element 0.
  aus.sperren = std::move(feste);
  aus.sperren.insert(aus.sperren.end(), andere.begin(), andere.end());
  aus.beantwortet = true;
  return aus;
}

void pvSperreAbsage(http::ResponseWriter& w, std::string_view code,
                    const std::vector<pvSperre>& sperren, bool erzwingbar) {
  absage a;
  a.code = std::string(code);
  if (!sperren.empty()) a.message = sperren[0].Satz, a.sperreArt = sperren[0].Art;
  a.saetze = saetze(sperren);
  a.saetze.setNotNull();
  a.erzwingbar = erzwingbar;
  writeJSON(w, a, 409);
}

// The order of the checks decides the answer: no matching position, then no reply from the lock
// query, then a lock that cannot be forced, then ordinary locks, then a changed reason. The
// overridden locks are handed back in sperren for the later bookkeeping.
pvTorErgebnis pvKnotenTor(Server& s, http::ResponseWriter& w, const std::string& geraet,
                          int64_t adresse, int64_t zustand, bool erzwingen,
                          const std::string& grund) {
  pvKnotenWeichen alle = pvKnotenWeicheAlle(s, geraet, adresse, zustand);
  if (!alle.text.empty()) {
    if (!alle.warnung.empty()) {
      writeJSONError(w, 409, "turnout_fixed", alle.warnung);
    } else {
      writeJSONError(w, 409, alle.code, alle.text);
    }
    return {};
  }
  pvTorErgebnis aus;
  aus.treffer = std::move(alle.treffer);
  if (aus.treffer.empty()) {
    aus.durch = true;
    return aus;
  }
  pvSperrenErgebnis sp = pvKnotenSperren(s, geraet, adresse, aus.treffer);
  if (!sp.beantwortet) {
    textAntwort(w, 503, "Follower-Engine antwortet nicht — Weiche nicht geschaltet");
    return {};
  }
  // A lock of this kind is refused before erzwingen is looked at, and the answer says it cannot be
  // forced.
  for (const pvSperre& p : sp.sperren)
    if (p.Art == "stelllauf") {
      s.logf("Schaltbefehl abgelehnt: %s", p.Satz);
      pvSperreAbsage(w, "turnout_locked", {p}, false);
      return {};
    }
  if (!sp.sperren.empty() && !erzwingen) {
    s.logf("Schaltbefehl abgelehnt: %s", sp.sperren[0].Satz);
    pvSperreAbsage(w, sp.sperren[0].Art == "festgelegt" ? "turnout_fixed" : "turnout_locked",
                   sp.sperren, true);
    return {};
  }
  // Forcing holds for the locks the user was shown. If the joined sentences differ from grund, the
  // new list goes back for another confirmation; an empty grund skips the comparison.
  if (!sp.sperren.empty() && !grund.empty() && grund != base::join(saetze(sp.sperren), "\n")) {
    s.logf("Zwingen abgelehnt — die Sperre hat sich seit der Rückfrage geändert: %s",
           sp.sperren[0].Satz);
    pvSperreAbsage(w, "turnout_lock_changed", sp.sperren, true);
    return {};
  }
  for (const pvZurueck& z : sp.zurueck)
    s.logf("%s: von Hand in die gebuchte Lage %d gestellt (Fahrstraße von %s).", z.name, z.lage,
           s.follower().trainNameOf(z.besitzer));
  aus.sperren = std::move(sp.sperren);
  aus.durch = true;
  return aus;
}

// Counterpart of pvKnotenWeicheGestellt for a forced switch: each overridden lock is logged first,
// then the positions are taken over like ones set from outside, with all candidates. The accessory
// value follows the position that call settles on, not t.lage.
void pvErzwungenGestellt(Server& s, const std::string& geraet, int64_t adresse, int64_t zustand,
                         const std::vector<pvKnotenWeicheTreffer>& treffer,
                         const std::vector<pvSperre>& sperren) {
  for (const pvSperre& p : sperren) {
    s.logf("%s von Hand im PV-Bus-Editor erzwungen — %s", p.weiche, p.Satz);
    s.logbuch().logbuchAppendServer("stell", p.weiche,
                                    "von Hand im PV-Bus-Editor erzwungen — " + p.Satz,
                                    p.Art == "festgelegt" ? 2 : 3);
  }
  pvStellzeitTeilen(s, treffer);
  Weichen& w = s.weichen();
  for (const pvKnotenWeicheTreffer& t : treffer) {
    WeichenNachbarn::fremdeLage m;
    m.turnoutId = t.id;
    m.name = t.name;
    m.kandidaten = t.kand;
    m.detail = base::sprintf("Aspekt %d", zustand);
    m.fest = t.w.Fest;
    WeichenNachbarn::fremdeLageErgebnis e = w.fremdeLageUebernehmen(m);
    w.injectAccessory(geraet, "pv", t.name, adresse, wertFuer(t.w, e.pos));
    if (w.nachbarn.rueckfallVergessen) w.nachbarn.rueckfallVergessen(t.id);
  }
}

std::vector<pvKnotenKachel> pvKachelnMitSperre(Server& s, const std::string& geraet,
                                               const std::vector<drv::PravikNode>& nodes) {
  std::map<int64_t, std::vector<pvPlanWeiche>> plan = planWeichen(s, geraet);
  std::vector<pvKnotenKachel> aus;
  bool stumm = false;
  for (const drv::PravikNode& n : nodes) {
    pvKnotenKachel k{n, "", ""};
    auto it = plan.find(n.Address);
    if (!stumm && it != plan.end() && !it->second.empty()) {
      // Without a usable aspect count two aspects are assumed. The double modulo keeps the result
      // in range for a negative State too: State 3 of 4 aspects gives 0, and State -4 with modulo
      // 2 gives 1.
      int64_t modulo = n.Aspects > 0 ? n.Aspects : 2;
      int64_t naechster = ((n.State + 1) % modulo + modulo) % modulo;
      pvKnotenWeichen alle = weichenAn(s, geraet, naechster, it->second);
      if (alle.text.empty()) {
        pvSperrenErgebnis sp = pvKnotenSperren(s, geraet, n.Address, alle.treffer);
        if (!sp.beantwortet) {
          // After one unanswered query the remaining tiles are built without asking, so the
          // waiting time does not add up over all nodes.
          stumm = true;
        } else if (!sp.sperren.empty()) {
          k.Sperre = sp.sperren[0].Satz;
          k.SperreArt = sp.sperren[0].Art;
        }
      } else if (!alle.warnung.empty()) {
        k.Sperre = alle.warnung;
        k.SperreArt = "festgelegt";
      }
    }
    aus.push_back(std::move(k));
  }
  return aus;
}

json::Value pvKachelnJSON(const std::vector<pvKnotenKachel>& kacheln) {
  json::Value::Array aus;
  for (const pvKnotenKachel& k : kacheln) {
    json::Value v;
    // Going through text yields a generic object that can take the two extra keys beside the
    // node's own. If that fails, the tile still carries the lock fields.
    std::string text = json::marshal(k.knoten).value_or("{}");
    if (!json::unmarshal(text, v) || !v.isObject()) v = json::Value(json::Value::Object{});
    v["sperre"] = k.Sperre;
    v["sperreArt"] = k.SperreArt;
    aus.push_back(std::move(v));
  }
  return json::Value(std::move(aus));
}

}  // namespace talvor::server
