// The per-train turntable sequence: turn the bridge to the train, drive it on, turn the bridge
// to the target, drive it off; each leg a shunting booking through the follower engine.
#include <chrono>

#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "fahrstrasse/namen.h"
#include "follower/drehscheibe.h"
#include "server/ablauf/ablauf.h"
#include "server/antwort.h"
#include "server/betrieb/halt.h"
#include "server/buehne/buehne.h"
#include "server/fahren/auftrag.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace fo = talvor::follower;
using namespace std::chrono_literals;

namespace {

// Pause before the bridge turns with the train on it; left out when the bridge already lies right.
constexpr base::Duration kVorDrehen = 1500ms;
// Interval for asking whether a driven bridge is still moving.
constexpr base::Duration kBewegtTakt = 100ms;
// Interval for checking the reported position while someone sets the bridge by hand.
constexpr base::Duration kLageTakt = 500ms;
// Interval for asking the engine about the train during a leg.
constexpr base::Duration kWachTakt = 300ms;
// Longest time for one leg, counted from the accepted drive order. Each leg gets its own, and
// turning the bridge does not count towards it.
constexpr base::Duration kFahrtFrist = 240s;

}  // namespace

// Asks the engine by message and waits for the reply. The second value is false when the question
// could not be posted, the time ran out or the channel gave no value; the state is then empty and
// must not be used.
std::pair<fo::followerZugStand, bool> Buehne::queryFollowerZugStandBlock(const std::string& train,
                                                                        const std::string& block) {
  // Room for one reply lets the engine deliver without a waiting receiver, even when this side has
  // already timed out.
  auto antwort = base::Chan<fo::followerZugStand>::make(1);
  fo::followerInput in;
  in.zugStand = fo::followerZugStandQuery{.Train = train, .Block = block, .Reply = antwort};
  if (!s_.follower().postenFrist(std::move(in))) return {{}, false};
  std::optional<fo::followerZugStand> z;
  base::select(base::recvCase(antwort, [&](std::optional<fo::followerZugStand> v) { z = std::move(v); }),
               base::timeoutCase(s_.clock(), kFollowerAntwortFrist));
  if (!z) return {{}, false};
  return {std::move(*z), true};
}

// Returns true only when the full time passed; an abort of this sequence or the end of the tasks'
// context returns false at once. Each wait of a sequence goes through here, which is what makes it
// abortable.
bool Buehne::warten(const drehscheibeAblauf& a, base::Duration d) {
  const base::Context ctx = aufgaben_.context();
  const int i = base::select(base::recvCase(a.abbruch), base::recvCase(ctx.done()),
                             base::timeoutCase(s_.clock(), d));
  // Index 2 is the timeout, the third case above, so the order of the cases matters.
  return i == 2;
}

// Returns an empty text once the sequence is started, else the reason for refusing. The refusals
// all come before the first change, so a refused call leaves a running sequence of the same train
// alone.
std::string Buehne::drehscheibeAblaufStarten(const fo::FollowerDrehscheibe* d,
                                             const std::string& train, const std::string& ziel,
                                             const fo::followerZugStand& stand) {
  if (d == nullptr || d->Buehne.empty()) return "die Scheibe hat keinen Bühnen-Block";
  if (std::string grund = buehneOhneRueckmeldungGrund(d); !grund.empty()) return grund;
  if (stand.Auftrag) return "der Zug fährt gerade — erst anhalten";
  if (!stand.KopfAbsage.empty()) return stand.KopfAbsage;
  if (stand.ForwardEnd < 0)
    return "die Fahrtrichtung des Zuges ist nicht bekannt — Zug einmal neu aufstellen (die "
           "Aufstellung trägt die Richtung; nach einem Neustart ist sie weg)";
  // Refuses only on a definite answer that the bridge block is known and has no detector; a
  // question left unanswered does not block the start.
  if (auto [b, ok] = queryFollowerZugStandBlock(train, d->Buehne); ok && b.BlockBekannt && b.BlockMelder == 0)
    return "die Bühne von " + fo::drehscheibeLabel(d) +
           " hat keinen Melder — ohne ihn weiß der Sirdal nie, dass die Lok drauf steht";
  // A train already on the bridge needs no track of its own; any other must stand in a block that
  // abgangVon finds at this turntable.
  if (stand.BlockID != d->Buehne && fo::abgangVon(*d, stand.BlockID, -1).abgang < 0)
    return "der Zug steht an keinem Abgang von " + fo::drehscheibeLabel(d);
  if (const auto& loesen = s_.fahrauftraege().nachbarn.analogStoppLoesen) loesen(train);
  auto a = std::make_shared<drehscheibeAblauf>();
  a->ds = *d;
  a->train = train;
  a->ziel = ziel;
  std::shared_ptr<const drehscheibeAblauf> alt;
  {
    base::MutexLock lock(s_.mu);
    if (auto it = ablaeufe_.find(train); it != ablaeufe_.end()) alt = it->second;
    // The new sequence takes the train's place under the same hold that reads the old one, so
    // there is one entry per train. The old one is told to stop after the lock is released.
    ablaeufe_[train] = a;
  }
  if (alt) alt->abbrechen();
  // The task holds its own share of the sequence, so it stays valid after its map entry is
  // replaced or removed.
  aufgaben_.go([this, a = std::shared_ptr<const drehscheibeAblauf>(a)](base::Context) {
    drehscheibeAblaufLaufen(a);
  });
  return "";
}

// Only signals the abort. The sequence notices at its next wait and removes its own entry; a train
// without a sequence is ignored.
void Buehne::drehscheibeAblaufAbbrechen(const std::string& train) {
  std::shared_ptr<const drehscheibeAblauf> a;
  {
    base::MutexLock lock(s_.mu);
    if (auto it = ablaeufe_.find(train); it != ablaeufe_.end()) a = it->second;
  }
  if (a) a->abbrechen();
}

// Hands the entries to the caller and empties the map without aborting them. The caller must hold
// s_.mu, and a sequence that ends later simply finds no entry to remove.
std::vector<std::shared_ptr<const drehscheibeAblauf>> Buehne::ablaeufeAbnehmenLocked() {
  std::vector<std::shared_ptr<const drehscheibeAblauf>> aus;
  for (auto& [_, a] : ablaeufe_) aus.push_back(std::move(a));
  ablaeufe_.clear();
  return aus;
}

// Runs as a task of its own and reports only through the log. A train beside the bridge takes both
// halves, on and off; one already standing on it starts with the second.
void Buehne::drehscheibeAblaufLaufen(const std::shared_ptr<const drehscheibeAblauf>& ap) {
  const drehscheibeAblauf& a = *ap;
  const fo::FollowerDrehscheibe& d = a.ds;
  const std::string label = fo::drehscheibeLabel(&d);
  std::string name(base::trimSpace(s_.follower().trainNameOf(a.train)));
  const std::string tag = base::sprintf("%s (%s)", label, name.empty() ? a.train : name);
  auto beenden = [&](const std::string& grund) {
    s_.logf("%s: Ablauf beendet — %s", tag, grund);
  };
  // Removes the entry on every way out. The pointer comparison matters: if a newer sequence has
  // taken over the train, its entry must stay. The destructor takes s_.mu, so no return here may
  // happen with that lock held.
  struct austragen {
    Buehne& b;
    const std::shared_ptr<const drehscheibeAblauf>& a;
    ~austragen() {
      base::MutexLock lock(b.s_.mu);
      if (auto it = b.ablaeufe_.find(a->train); it != b.ablaeufe_.end() && it->second == a)
        b.ablaeufe_.erase(it);
    }
  } raus{*this, ap};

  // Asks again instead of using the state from the start, since the train may have changed in
  // between.
  auto [stand, ok] = queryFollowerZugStandBlock(a.train, "");
  if (!ok || !stand.Bekannt) return beenden("die Automatik kennt den Zug nicht");
  if (stand.BlockID != d.Buehne) {
    const int64_t n = fo::abgangVon(d, stand.BlockID, -1).abgang;
    const int64_t p0 = drehscheibeLage(&d);
    // Turns only if neither bridge end faces the train's track in the present position.
    if (fo::endeAmAbgang(d, p0, n) < 0) {
      const fo::naechsteLage p = fo::naechsteLageFuer(d, n, p0);
      if (!p.gefunden) return beenden("kein Bühnenende kommt an das Gleis, auf dem der Zug steht");
      if (std::string r = drehscheibeDrehen(a, p.lage, n); !r.empty()) return beenden(r);
    }
    if (std::string r = drehscheibeFahrt(a, d.Buehne, tag); !r.empty()) return beenden(r);
    if (a.ziel == d.Buehne) return s_.logf("%s: steht auf der Bühne.", tag);
    // The state from before the leg is stale: block and forward end must now be those on the
    // bridge, as the second half computes with them.
    std::tie(stand, ok) = queryFollowerZugStandBlock(a.train, "");
    if (!ok || stand.BlockID != d.Buehne) return beenden("der Zug ist nicht auf der Bühne angekommen");
  }
  // Exactly 0 or 1 is needed, because the other end is computed below as 1 - ForwardEnd.
  if (stand.ForwardEnd != 0 && stand.ForwardEnd != 1)
    return beenden("die Fahrtrichtung auf der Bühne ist nicht bekannt");
  const int64_t m = fo::abgangVon(d, a.ziel, -1).abgang;
  if (m < 0) return beenden("das Ziel liegt an keinem Abgang von " + label);
  const int64_t p0 = drehscheibeLage(&d);
  // Tries first to bring the forward end to the target, then the other end. With ForwardEnd 0, end
  // 0 is asked first and end 1 only if that gives a negative position.
  int64_t p = fo::lageFuerEnde(d, stand.ForwardEnd, m, p0);
  if (p < 0) p = fo::lageFuerEnde(d, 1 - stand.ForwardEnd, m, p0);
  if (p < 0) return beenden("kein Bühnenende kommt an das Ziel");
  if (p != p0 && !warten(a, kVorDrehen)) return beenden("abgebrochen");
  if (std::string r = drehscheibeDrehen(a, p, m); !r.empty()) return beenden(r);
  if (std::string r = drehscheibeFahrt(a, a.ziel, tag); !r.empty()) return beenden(r);
  s_.logf("%s: angekommen in %s.", tag, blockLabel(s_, a.ziel));
}

// Returns an empty text once the bridge lies at `lage`, at once if it already does. Otherwise it
// drives the bridge or waits for someone to set it by hand.
std::string Buehne::drehscheibeDrehen(const drehscheibeAblauf& a, int64_t lage, int64_t abgang) {
  const fo::FollowerDrehscheibe& d = a.ds;
  if (lage == drehscheibeLage(&d)) return "";
  const std::string name(base::trimSpace(s_.follower().trainNameOf(a.train)));
  const buehneFahrt f = buehneFahren(d, lage, "Ablauf " + name);
  if (!f.fehler.empty()) return f.fehler;
  const std::string label = fo::drehscheibeLabel(&d);
  if (f.gesteuert) {
    // Waits out the stated duration first and only then asks about movement, so a bridge that
    // needs longer is still waited for.
    if (!warten(a, f.dauer)) return "abgebrochen, während die Bühne fuhr";
    while (buehneBewegtSich(d.ID))
      if (!warten(a, kBewegtTakt)) return "abgebrochen, während die Bühne fuhr";
    return "";
  }
  // The log counts from one: `abgang` 0 appears as Abgang 1.
  s_.logf("%s: bitte die Bühne auf Abgang %d stellen und die Lage im Gleisbild melden — der "
          "Ablauf wartet.",
          label, abgang + 1);
  // Has no deadline; only the reported position or an abort ends it.
  while (drehscheibeLage(&d) != lage)
    if (!warten(a, kLageTakt)) return "abgebrochen, während auf die Bühnenlage gewartet wurde";
  s_.logf("%s: steht auf Abgang %d.", label, abgang + 1);
  return "";
}

// Books one leg, sets its turnouts, gives the drive order and watches until arrival. An empty text
// means the train stands in `ziel`. Each refusal between booking and accepted order releases the
// booking first, so the track is not left reserved.
std::string Buehne::drehscheibeFahrt(const drehscheibeAblauf& a, const std::string& ziel,
                                     const std::string& tag) {
  if (const auto& sperre = s_.ablauf().nachbarn.analogAblaufSperre)
    if (std::string t = sperre(a.train, "", tag); !t.empty()) return t;
  const std::string zielName = blockLabel(s_, ziel);
  fo::followerBookMsg m;
  m.Train = a.train;
  m.To = ziel;
  m.Rangier = true;
  // True only for the leg to the final target, not for the one onto the bridge on the way there.
  m.ZielBenannt = ziel == a.ziel;
  auto [beantwortet, res] = s_.follower().queryFollowerBookMsg(std::move(m));
  if (!beantwortet) return "die Automatik hat nicht geantwortet";
  if (!res.OK)
    return res.Reason.empty() ? "kein Weg nach " + zielName
                              : "Fahrt nach " + zielName + " nicht gebucht — " + res.Reason;
  const auto& stellen = s_.weichen().nachbarn.weicheAutomatischStellen;
  for (const fo::routeHop& h : res.Hops)
    for (const fo::FollowerVia& v : h.Via) {
      // Turnouts marked Hand or Spring are skipped; for the rest a missing setter counts as a
      // failure, so the train does not start over an unset one.
      if (v.Hand || v.Spring) continue;
      base::Result<void> ok = stellen ? stellen(base::Context::background(), a.train, v)
                                      : base::Result<void>(base::fail("nicht umgestellt"));
      if (!ok) {
        (void)s_.follower().queryFollowerRelease(a.train);
        return base::sprintf("Weiche %s ließ sich nicht stellen (%s) — Buchung wieder freigegeben",
                             fahrstrasse::turnoutLabel(v), ok.error().message());
      }
    }
  s_.follower().followerFensterBestaetigen(a.train, res);
  auto [go, goOk] = s_.follower().queryFollowerGo(a.train, false, 0);
  if (!goOk) {
    (void)s_.follower().queryFollowerRelease(a.train);
    return "der Sirdal hat den Fahrbefehl nicht angenommen — Buchung wieder freigegeben";
  }
  // Deferred and Laeuft count as accepted although OK is not set; the watch below then waits for
  // the train.
  if (!go.OK && !go.Deferred && !go.Laeuft) {
    (void)s_.follower().queryFollowerRelease(a.train);
    return go.Reason + " — Buchung wieder freigegeben";
  }
  s_.logf("%s: fährt nach %s.", tag, zielName);
  const base::Time frist = s_.clock().now().add(kFahrtFrist);
  // Separates a train that has not started from one whose order ended early. Without it, the first
  // look at a deferred order would be taken for a cancelled run.
  bool gefahren = false;
  for (;;) {
    if (!s_.clock().now().before(frist)) return "die Fahrt nach " + zielName + " ist nicht zu Ende gekommen";
    if (!warten(a, kWachTakt)) return "abgebrochen";
    auto [stand, ok] = queryFollowerZugStandBlock(a.train, "");
    // A missed answer is no verdict; the next round asks again until the deadline.
    if (!ok) continue;
    if (stand.Auftrag) {
      gefahren = true;
      continue;
    }
    // Arrival counts only once the order is gone. An order seen earlier and now gone, with the
    // train in another block, means the leg was cancelled; never seen, it is still awaited.
    if (stand.BlockID == ziel) return "";
    if (gefahren) return "die Fahrt nach " + zielName + " wurde abgebrochen";
  }
}

// Returns false, with nothing written, when the engine does not know the train or no turntable
// fits the trip; the caller must then answer. True means the answer is out, for a refusal too.
bool Buehne::drehscheibeBuchung(http::ResponseWriter& w, const std::string& train,
                                const std::string& to) {
  auto [stand, ok] = queryFollowerZugStandBlock(train, "");
  if (!ok || !stand.Bekannt) return false;
  std::optional<fo::FollowerDrehscheibe> d = drehscheibeFuerFahrt(stand.BlockID, to);
  if (!d) return false;
  const std::string label = fo::drehscheibeLabel(&*d);
  std::string sperre;
  {
    base::MutexLock lock(s_.mu);
    // The static lock analysis does not follow the lock into the lambda, so it is switched off
    // there and assertHeld checks at run time instead.
    sperre = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s_.mu.assertHeld();
      return s_.betriebshalt().fahrSperreAlleLocked();
    }();
  }
  // Refusals also go out with status 200; `booked` tells them apart, `reason` is added only to a
  // refusal and `gesperrt` only when a driving block caused it.
  auto antwort = [&](bool gebucht, const std::string& grund, bool gesperrt) {
    geordnet o;
    o.mit("train", train).mit("to", to).mit("booked", gebucht);
    if (!gebucht) o.mit("reason", grund);
    if (gesperrt) o.mit("gesperrt", true);
    o.mit("drehscheibe", label);
    writeJSONKodiert(w, 200, o.fertig());
  };
  if (!sperre.empty()) {
    antwort(false, sperre, true);
    return true;
  }
  const std::string absage = drehscheibeAblaufStarten(&*d, train, to, stand);
  if (!absage.empty()) {
    s_.logf("%s: %s → %s nicht angenommen — %s", label, train, blockLabel(s_, to), absage);
    antwort(false, absage, false);
    return true;
  }
  // Booked here means the sequence has started; what becomes of it later appears only in the log.
  antwort(true, "", false);
  return true;
}

}  // namespace talvor::server
