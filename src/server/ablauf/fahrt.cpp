// Routes from plans: the engine-side check and queueing of a route wish, its execution in the
// route sender task (book, switch, confirm, go), the via planning of the booking, the labels and
// lists of route targets, the refusal memory and the report-once log filter.
#include "ablauf/wunsch.h"
#include "base/format.h"
#include "base/split.h"
#include "base/text_trim.h"
#include "fahrstrasse/namen.h"
#include "fahrstrasse/route.h"
#include "server/ablauf/ablauf.h"
#include "server/ablauf/ueber.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahrstrasse/erklaerung.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/umweg.h"
#include "server/follower/follower.h"
#include "server/weichen/umstellfrage.h"

namespace talvor::server {

// An empty text removes the train's entry, so the map holds only refusals that still stand. Its
// own mutex lets the engine and the route sender task both write without the central lock.
void ablaufAbsagen::setzen(const std::string& zug, const std::string& text) {
  base::MutexLock lock(mu_);
  if (text.empty())
    text_.erase(zug);
  else
    text_.insert_or_assign(zug, text);
}

std::map<std::string, std::string> ablaufAbsagen::lesen() const {
  // Returns a copy, so the caller can walk it after the lock is gone.
  base::MutexLock lock(mu_);
  return text_;
}

// Logs a text only when the state under its key is new or differs from the last one. The states A,
// A, B, A give three lines, since only the latest state is kept.
void Ablauf::ablaufEinmalMelden(const std::string& key, const std::string& stand,
                                const std::string& text) {
  bool neu = false;
  {
    base::MutexLock lock(s_.mu);
    auto [it, frisch] = gemeldet_.try_emplace(key, stand);
    neu = frisch || it->second != stand;
    it->second = stand;
  }
  // Logged after the central lock has been released; the decision was taken under it.
  if (neu) s_.logf("%s", text);
}

// Gives the display name of a block or station. The station map is keyed by block, so a station is
// searched by its id; one that is not found shows the bare id.
std::string Ablauf::fahrzielLabel(const std::string& ziel, bool bahnhof) {
  if (!bahnhof) return blockLabel(s_, ziel);
  const std::shared_ptr<const stationMap> m = s_.bahnhoefe().stationsByBlock();
  if (m)
    for (const auto& [block, st] : *m)
      if (st && st->ID == ziel) return nameOder(st->Name, st->ID);
  return ziel;
}

ablaufObjektListe Ablauf::ablaufBahnhoefe() {
  ablaufObjektListe aus;
  // A station appears in the map once for each of its blocks; the set lets only the first through.
  std::set<std::string> gesehen;
  if (const std::shared_ptr<const stationMap> m = s_.bahnhoefe().stationsByBlock())
    for (const auto& [block, st] : *m) {
      if (!st || base::trimSpace(st->ID).empty() || st->Blocks.empty()) continue;
      if (!gesehen.insert(st->ID).second) continue;
      // The prefix keeps station ids apart from block ids once ablaufFahrziele joins both lists.
      aus.push_back({.ID = "bahnhof:" + st->ID, .Name = "🚉 " + nameOder(st->Name, st->ID)});
    }
  natSortieren(aus);
  return aus;
}

ablaufObjektListe Ablauf::ablaufFahrziele() {
  ablaufObjektListe aus = ablaufBahnhoefe();
  ablaufObjektListe bloecke = ablaufBloecke();
  aus.insert(aus.end(), std::make_move_iterator(bloecke.begin()),
             std::make_move_iterator(bloecke.end()));
  return aus;
}

// Runs in the engine task and only checks and queues; booking and switching follow in
// ablaufFahrtAusfuehren. Each refusal is both kept for the train and logged, filtered per wish, so
// a wish repeated every cycle does not fill the log.
void Ablauf::ablaufFahrstrasseSchreiben(const ablauf::Schreibwunsch& w, const ablaufTaktLage& l) {
  const std::string zug = ablauf::TeileBezeichner(w.Objekt).second;
  const std::vector<std::string> teile = base::split(w.Detail, ":");
  // Fields after the first: target, mode, the word "bahnhof" for a station, and vias joined by
  // commas. "x:b7:folgen::b3,b5" means block b7 by way of b3 and b5. Without train, target or mode
  // field the wish is dropped silently.
  if (zug.empty() || teile.size() < 3 || teile[1].empty()) return;
  ablaufFahrtCmd c;
  c.train = zug;
  c.ziel = teile[1];
  c.modus = teile[2];
  c.bahnhof = teile.size() > 3 && teile[3] == "bahnhof";
  if (teile.size() > 4 && !teile[4].empty()) c.ueber = base::split(teile[4], ",");
  c.anlass = base::sprintf("Ablauf „%s“ / %s", w.PlanName, w.Baustein);
  const std::string label = fahrzielLabel(c.ziel, c.bahnhof);
  // The train as the user named it; its id only where it has no name.
  std::string zugName = s_.follower().trainNameOf(zug);
  if (base::trimSpace(zugName).empty()) zugName = zug;
  const auto ablehnen = [&](const std::string& grund) {
    absagen.setzen(zug, grund);
    ablaufEinmalMelden(
        "fahrstrasse|" + w.Schluessel(), grund,
        base::sprintf("%s: %s → %s nicht gefahren — %s", c.anlass, zugName, label, grund));
  };
  if (!s_.dispatcherOn)
    return ablehnen("der Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)");
  bool online = false;
  {
    base::ReadOnlyLock lock(s_.mu);
    online = s_.hardwareOnline;
  }
  if (!online) return ablehnen("die Hardware ist offline");
  // The dispatcher and the orders belong to the engine task this runs in.
  if (const fahrstrasse::dispatcher* d = s_.dispatcher.get()) {
    auto h = d->held.find(zug);
    // A route whose train has already arrived does not block the next one.
    if (h != d->held.end() && h->second && !h->second->angekommen)
      return ablehnen("dieser Zug hält bereits eine Fahrstraße");
  }
  if (l.orders && l.orders->contains(zug))
    return ablehnen("dieser Zug fährt bereits unter Auftrag");
  // Only a hint, not a refusal: the route is still queued. The constant state under a key per
  // train keeps it from being repeated.
  if (l.autoSt)
    if (auto a = l.autoSt->find(zug);
        a != l.autoSt->end() && a->second.On && a->second.Mode == "auto")
      ablaufEinmalMelden(
          "automodus|" + zug, "auto",
          base::sprintf(
              "%s: %s steht auf Selbstfahrer „auto“ — der wählt sich eigene Ziele, sobald "
              "die Straße frei ist. Für Fahrten aus einem Ablauf den Modus auf "
              "„manuell“ oder „stellwerk“ stellen.",
              c.anlass, zugName));
  // Copied first because the command is moved into the queue on the next line, while the trace
  // still needs the mode.
  const std::string modus = c.modus;
  if (!fahrtEinreihen(std::move(c))) return ablehnen("die Fahr-Schlange ist voll");
  // Queued, so an earlier refusal no longer holds; the sender task may still enter a new one when
  // it carries the route out.
  absagen.setzen(zug, "");
  ablaufSpurWunsch(w, ablauf::ablaufFahrModusSatz(modus, label), true, s_.clock().now());
}

// Turns the queued command into a booking message, or gives a refusal text and no message.
std::pair<std::optional<follower::followerBookMsg>, std::string> Ablauf::ablaufBuchung(
    bool folgen, bool rangier, const ablaufFahrtCmd& c) {
  follower::followerBookMsg m;
  m.Train = c.train;
  m.AsIs = folgen;
  m.Folge = true;
  m.Runde = true;
  m.ZielBenannt = true;
  std::string ziel = c.ziel;
  bool bahnhof = c.bahnhof;
  if (!c.ueber.empty()) {
    if (rangier) return {std::nullopt, "Zwischenziele gibt es beim Rangieren nicht"};
    const std::shared_ptr<const stationMap> stationen = s_.bahnhoefe().stationsByBlock();
    // With vias, the target itself is worked out anew: the resulting stage brings its own via
    // list, target and station flag, and these replace the command's. The callback tells whether a
    // block belongs to a station.
    ablauf::Etappe e = ablauf::ablaufEtappe(c.ueber, c.ziel, c.bahnhof, [&](const std::string& b) {
      return stationen && stationen->contains(b);
    });
    m.Ueber = std::move(e.ueber);
    ziel = std::move(e.ziel);
    bahnhof = e.bahnhof;
  }
  // Exactly one of Bahnhof and To is filled, and ueberPlanen relies on that to choose its last
  // leg. The shunting flag is set only for a block target.
  if (bahnhof) {
    m.Bahnhof = ziel;
  } else {
    m.To = ziel;
    m.Rangier = rangier;
  }
  return {std::move(m), ""};
}

// Carries out one queued route in a fixed order: book, set the turnouts, confirm, then go. Up to a
// successful booking a refusal leaves nothing behind; after it, every failure must call freigeben,
// or the train would keep a route it never drives.
void Ablauf::ablaufFahrtAusfuehren(const ablaufFahrtCmd& c) {
  const std::string label = fahrzielLabel(c.ziel, c.bahnhof);
  const auto ablehnen = [&](const std::string& grund) {
    absagen.setzen(c.train, grund);
    s_.logf("%s: %s → %s nicht gefahren — %s", c.anlass, zugImLog(s_, c.train), label, grund);
  };
  const auto freigeben = [&] {
    follower::followerReleaseMsg m;
    m.Train = c.train;
    s_.follower().queryFollowerReleaseMsg(std::move(m));
  };
  if (nachbarn.analogAblaufSperre)
    if (std::string sperre = nachbarn.analogAblaufSperre(c.train, "", c.anlass); !sperre.empty())
      return ablehnen(sperre);
  auto [msg, absage] = ablaufBuchung(c.modus == "folgen", c.modus == "rangier", c);
  if (!msg) return ablehnen(absage);
  auto [beantwortet, r] = s_.follower().queryFollowerBookMsg(std::move(*msg));
  // No answer at all is told apart from an answer that declines, which brings its own reason.
  if (!beantwortet) return ablehnen("die Automatik hat nicht geantwortet");
  if (!r.OK) return ablehnen(r.Reason.empty() ? "kein Weg" : r.Reason);
  for (const follower::routeHop& h : r.Hops)
    for (const follower::FollowerVia& v : h.Via) {
      // Turnouts marked as hand-set or sprung are passed over; no command is sent for them.
      if (v.Hand || v.Spring) continue;
      // All turnouts are set before the go, so the train does not start towards one that failed.
      // The first failure ends the route; turnouts already moved stay as they are.
      if (base::Result<void> ok =
              weicheAutomatischStellen(s_, base::Context::background(), c.train, v);
          !ok) {
        freigeben();
        return ablehnen(
            base::sprintf("Weiche %s ließ sich nicht stellen (%s) — Buchung wieder "
                          "freigegeben",
                          fahrstrasse::turnoutLabel(v), ok.error().message()));
      }
    }
  s_.follower().followerFensterBestaetigen(c.train, r);
  // The list has one entry more than the number of reversals: three stops are logged as two.
  if (!r.Stopps.empty()) {
    (void)s_.follower().saegeKetteSetzen(c.train, r.Stopps);
    s_.logf("%s: %s fährt als Sägefahrt über %d Umkehrpunkt(e) nach %s.", c.anlass, c.train,
            static_cast<int64_t>(r.Stopps.size()) - 1, label);
  }
  auto [go, antwort] = s_.follower().queryFollowerGo(c.train, false, 0);
  // A deferred go and a train already running count as success too, so the booking must stay.
  if (antwort && (go.OK || go.Deferred || go.Laeuft)) {
    s_.logf("%s: %s fährt nach %s (%s).", c.anlass, zugImLog(s_, c.train), label, c.modus);
    return;
  }
  // Released before the refusal is recorded, whose text already says that the booking is free
  // again.
  freigeben();
  if (antwort) return ablehnen(go.Reason + " — Buchung wieder freigegeben");
  ablehnen("der Sirdal hat den Fahrbefehl nicht angenommen — Buchung wieder freigegeben");
}

// Plans a route through its vias leg by leg and joins the hops. On any failure only the error text
// is filled and the hops stay empty, so no partial way is returned.
ueberErgebnis ueberPlanen(Server& s, const fahrstrasse::dispatcher& d,
                          const follower::followerBookMsg& m, const follower::FahrKarte& karte,
                          const fahrstrasse::dispatchWorld& welt,
                          const fahrstrasse::routeRequest& req) {
  ueberErgebnis e;
  if (m.Rangier) {
    e.fehler = "Zwischenziele gibt es beim Rangieren nicht";
    return e;
  }
  // Working copy whose start moves on with each leg; the caller's request stays unchanged.
  fahrstrasse::routeRequest r = req;
  std::vector<follower::routeHop> hops;
  for (const std::string& via : m.Ueber) {
    // A via equal to the current start needs no leg. This covers the block the train stands in and
    // the same via named twice in a row.
    if (via == r.from) continue;
    fahrstrasse::routeRequest bis = r;
    bis.to = via;
    std::vector<follower::routeHop> stueck = fahrstrasse::findRoute(d, karte, welt, bis);
    if (stueck.empty()) {
      e.fehler = base::sprintf("kein Weg zum Zwischenziel %s — %s", blockLabel(s, via),
                               routeFailReason(s, d, karte, welt, bis));
      return e;
    }
    r.from = via;
    // A block has the ends 0 and 1. A train arriving at end 0 goes on through end 1, and the other
    // way round.
    r.forwardEnd = 1 - stueck.back().ToEnd;
    // The next leg leaves the via the way the train came in.
    r.noReverseStart = true;
    hops.insert(hops.end(), std::make_move_iterator(stueck.begin()),
                std::make_move_iterator(stueck.end()));
  }
  if (!m.Bahnhof.empty()) {
    auto [plan, grund] = zielbahnhofPlanen(s, d, m.Bahnhof, karte, welt, r);
    if (!plan) {
      e.fehler = std::move(grund);
      return e;
    }
    // Copied, not moved, because the plan is handed back as well. Its own hops cover only the last
    // leg, while the result's hops cover the whole way.
    hops.insert(hops.end(), plan->hops.begin(), plan->hops.end());
    e.hops = std::move(hops);
    e.plan = std::move(plan);
    return e;
  }
  // The last via is already the target, so the way is complete.
  if (m.To == r.from) {
    e.hops = std::move(hops);
    return e;
  }
  fahrstrasse::routeRequest bis = r;
  bis.to = m.To;
  std::vector<follower::routeHop> rest = fahrstrasse::findRoute(d, karte, welt, bis);
  if (rest.empty()) {
    e.fehler = base::sprintf("kein Weg vom Zwischenziel %s nach %s — %s", blockLabel(s, r.from),
                             blockLabel(s, m.To), routeFailReason(s, d, karte, welt, bis));
    return e;
  }
  hops.insert(hops.end(), std::make_move_iterator(rest.begin()),
              std::make_move_iterator(rest.end()));
  e.hops = std::move(hops);
  return e;
}

// Tells why a follow-on booking cannot use its target block because another train is there; an
// empty text means no objection. Station targets and the train's own starting block are not
// checked.
std::string folgeZielBesetzt(Server& s, const fahrstrasse::dispatcher& d,
                             const follower::followerBookMsg& m,
                             const fahrstrasse::dispatchWorld& welt, const std::string& von) {
  if (!m.Folge || m.To.empty() || !m.Bahnhof.empty() || m.To == von) return "";
  std::string wer;
  // The train whose body lies in the block is looked up first; the block assigned to each train is
  // searched only if that names nobody else.
  if (auto k = welt.blockKoerper.find(m.To); k != welt.blockKoerper.end() && k->second != m.Train)
    wer = k->second;
  for (auto it = welt.trainBlock.begin(); wer.empty() && it != welt.trainBlock.end(); ++it)
    if (it->second == m.To && it->first != m.Train) wer = it->first;
  if (!wer.empty()) {
    auto h = d.held.find(wer);
    // An occupant with a route that has not arrived yet and ends elsewhere is about to leave: a
    // train in b7 bound for b9 does not block a booking to b7.
    if (h != d.held.end() && h->second && !h->second->angekommen && h->second->endBlock() != m.To)
      return "";
    std::string name = s.follower().trainNameOf(wer);
    return base::sprintf("%s ist belegt — dort steht %s", blockLabel(s, m.To),
                         name.empty() ? wer : name);
  }
  // No other train is known there, but the block may still be reported occupied; the text then
  // names no train.
  auto b = welt.blockOccupied.find(m.To);
  if (b == welt.blockOccupied.end() || !b->second) return "";
  return base::sprintf("In %s steht ein anderer Zug", blockLabel(s, m.To));
}

}  // namespace talvor::server
