// A hand on the throttle of a consist locomotive: the followers of a lead driven by hand get
// the matching command at once, the train logic drops what it queued for every train the
// locomotive belongs to, an automatic order led by it lets go, and a train that has it as a
// follower is stopped without fighting the hand.
#include <algorithm>

#include "base/clock.h"
#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "project/zug.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "traktion/befunde.h"

namespace talvor::server {

namespace {

// A hand halt that does not reach a follower is tried again after this pause, three times in
// all; a drive step once.
constexpr base::Duration kHandWiederholPause = std::chrono::milliseconds(300);
constexpr int kHandHaltVersuche = 3;
// How long a hand waits for the engine to take it in before its command goes out all the same.
constexpr base::Duration kHandEngineFrist = std::chrono::milliseconds(500);

bool enthaelt(const std::vector<std::string>& liste, const std::string& id) {
  return std::find(liste.begin(), liste.end(), id) != liste.end();
}

// Every throttle command looks through every train, under the central lock: one walk over the
// locomotives finds the ids on the wire (the address compared before any key is built), and
// only a train with one of them gets its members resolved.
std::vector<std::string_view> lokIDsAmDraht(const project::File& p, int64_t adresse,
                                            const std::string& key, std::string_view standard) {
  std::vector<std::string_view> ids;
  for (const project::Loco& l : p.Locos)
    if (l.Address == adresse &&
        traktion::traktionSchluessel(l.Interface, l.Protocol, l.Address, standard) == key)
      ids.push_back(l.ID);
  return ids;
}

// Whether the train names one of these locomotives (with `nurFuehrung` as its lead).
bool mitLokAus(const project::Train& t, const std::vector<std::string_view>& ids,
               bool nurFuehrung) {
  for (size_t i = 0; i < t.Locos.size() && (i == 0 || !nurFuehrung); ++i)
    if (std::find(ids.begin(), ids.end(), t.Locos[i].ID) != ids.end()) return true;
  return false;
}

}  // namespace

follower::followerHandMsg Lok::traktionHandMeldung(const std::string& itf, const std::string& proto,
                                                   int64_t adresse,
                                                   std::vector<std::string>* betroffenAus) {
  follower::followerHandMsg m{.Address = adresse,
                              .InterfaceID = itf,
                              .Protocol = proto,
                              .Ermittelt = true,
                              .Fuehrung = {},
                              .Mitlaeufer = {}};
  std::vector<std::string> betroffen;
  {
    base::MutexLock lock(s_.mu);
    const std::string standard = defaultDriveInterfaceIDLocked();
    const std::string key = traktionSchluessel(itf, proto, adresse, standard);
    const std::vector<std::string_view> ids = lokIDsAmDraht(s_.project, adresse, key, standard);
    for (const project::Train& t : s_.project.Trains) {
      if (!mitLokAus(t, ids, false)) continue;
      const traktion::traktionLokListe l = traktion::traktionLoks(&s_.project, &t, standard);
      if (std::none_of(l.loks.begin(), l.loks.end(),
                       [&](const traktion::traktionMitglied& x) { return x.key == key; }))
        continue;
      betroffen.push_back(t.ID);
      if (!l.fuehrungDa) continue;
      if (l.loks.front().key == key) m.Fuehrung.push_back(t.ID);
      for (const traktion::traktionMitglied& x : traktion::traktionMitlaeufer(l.loks)) {
        if (x.key != key) continue;
        m.Mitlaeufer.push_back(t.ID);
        break;
      }
    }
  }
  // Whatever the train logic queued for these trains is obsolete now.
  for (const std::string& zug : betroffen) traktionGenHoch(zug);
  if (betroffenAus) *betroffenAus = std::move(betroffen);
  return m;
}

void Lok::traktionHandMelden(const std::string& itf, const std::string& proto, int64_t adresse) {
  std::vector<std::string> zuege;
  follower::followerInput in;
  in.hand = traktionHandMeldung(itf, proto, adresse, &zuege);
  if (zuege.empty()) {
    (void)s_.follower().inbox().offer(std::move(in), base::Offer::reportFull);
    return;
  }
  // Until the engine has read the message it still drives these trains with the raised
  // generation: their steps would reach the wire after the hand's.
  const base::Chan<base::Unit> angekommen = base::Chan<base::Unit>::make(1);
  in.hand->Reply = angekommen;
  if (!s_.follower().inbox().offer(std::move(in), base::Offer::reportFull)) return;
  // The operator's time bounds the wait, also where a simulated clock stands still.
  base::select(base::recvCase(angekommen, [](std::optional<base::Unit>) {}),
               base::timeoutCase(base::realClock(), kHandEngineFrist));
  for (const std::string& zug : zuege) traktionGenHoch(zug);
}

LokNachbarn::handErgebnis Lok::traktionHand(const std::string& itf, const std::string& proto,
                                            int64_t adresse, int64_t speed,
                                            const std::string& richtung, bool nothalt) {
  const int64_t dir = richtung == "reverse" ? -1 : 1;
  const bool halt = speed == 0 || nothalt;
  const int64_t step = halt ? 0 : speed;
  struct gefuehrt {
    std::string id;
    std::string name;
    traktionZiel fuehrung;
  };
  std::vector<gefuehrt> zuege;
  {
    base::MutexLock lock(s_.mu);
    const std::string standard = defaultDriveInterfaceIDLocked();
    const std::string key = traktionSchluessel(itf, proto, adresse, standard);
    const std::vector<std::string_view> ids = lokIDsAmDraht(s_.project, adresse, key, standard);
    for (const project::Train& t : s_.project.Trains) {
      if (!mitLokAus(t, ids, true)) continue;
      const traktion::traktionLokListe l = traktion::traktionLoks(&s_.project, &t, standard);
      if (!l.fuehrungDa || l.loks.size() < 2 || l.loks.front().key != key) continue;
      zuege.push_back({t.ID, t.Name, l.loks.front()});
    }
  }
  LokNachbarn::handErgebnis aus;
  aus.fuehrt = !zuege.empty();
  for (const gefuehrt& z : zuege) {
    const int64_t vorher = traktionVorher(z.id, z.fuehrung.key);
    // Step 0 forgets the lead's wire.
    traktionMerken(z.id, step, dir, z.fuehrung);
    driveCmd c;
    c.trainID = z.id;
    c.locoID = z.fuehrung.locoID;
    c.step = step;
    c.dir = dir;
    c.emergency = nothalt;
    c.nurMitlaeufer = true;
    c.gen = traktionGen(z.id);
    base::Result<void> r;
    for (int i = 0; i < (halt ? kHandHaltVersuche : 1); ++i) {
      if (i > 0) s_.clock().sleep(kHandWiederholPause);
      r = traktionSenden(base::Context::background(), c);
      if (r) break;
    }
    if (r) continue;
    const std::string text = r.error().message();
    aus.fehler += (aus.fehler.empty() ? "" : "; ") + text;
    if (halt || step < vorher) {
      s_.logbuch().logbuchAppendServer("fahr", z.name, "Handregler: " + text, 3);
      aus.halt = true;
    } else {
      s_.logf("Mehrfachtraktion: %s — Handregler: %v", z.name, r.error());
    }
  }
  return aus;
}

bool Lok::handTrifftFuehrung(const std::string& zug, const follower::followerHandMsg& m) {
  if (m.Ermittelt) return enthaelt(m.Fuehrung, zug);
  base::MutexLock lock(s_.mu);
  const project::Train* t = project::zugMit(s_.project, zug);
  if (t == nullptr) return false;
  const std::string standard = defaultDriveInterfaceIDLocked();
  const traktion::traktionLokListe l = traktion::traktionLoks(&s_.project, t, standard);
  return !l.loks.empty() &&
         l.loks.front().key == traktionSchluessel(m.InterfaceID, m.Protocol, m.Address, standard);
}

void Lok::traktionHandMitlaeufer(follower::followerLauf& lauf, const follower::followerHandMsg& m) {
  for (auto& [zug, auftrag] : lauf.orders) {
    if (m.Ermittelt && !enthaelt(m.Mitlaeufer, zug)) continue;
    std::string zugName;
    std::optional<traktionZiel> lok;
    {
      base::MutexLock lock(s_.mu);
      const std::string standard = defaultDriveInterfaceIDLocked();
      const std::string key = traktionSchluessel(m.InterfaceID, m.Protocol, m.Address, standard);
      if (const project::Train* t = project::zugMit(s_.project, zug)) {
        zugName = traktion::traktionZugAnzeige(*t);
        const traktion::traktionLokListe l = traktion::traktionLoks(&s_.project, t, standard);
        if (l.fuehrungDa)
          for (const traktion::traktionMitglied& x : traktion::traktionMitlaeufer(l.loks))
            if (x.key == key) lok = x;
      } else {
        zugName = "Zug ohne Namen";
      }
      if (!lok && m.Ermittelt)
        lok = traktionZiel{.name = base::sprintf("Lok Adresse %d", m.Address), .key = key};
    }
    if (!lok) continue;
    // The train's halt leaves the hand-driven locomotive alone.
    auftrag.StopWanted = true;
    auftrag.StopOhne = lok->key;
    if (auto a = lauf.autoSt.find(zug); a != lauf.autoSt.end() && a->second.Departed) {
      a->second.Departed = false;
      // It stands for the hand now, not for what it waited for before.
      if (a->second.On)
        a->second.WaitWhy = base::sprintf(
            "Hand an „%s“ — Automatik angehalten; aus und wieder an schickt den Zug weiter",
            lok->name);
      if (s_.follower().followerBroadcastAutoMode)
        s_.follower().followerBroadcastAutoMode(zug, a->second.Mode, a->second.On, false,
                                                a->second.WaitWhy);
    }
    s_.logbuch().logbuchAppendServer(
        "fahr", zugName,
        base::sprintf("Hand an „%s“ — Automatik für „%s“ angehalten.", lok->name, zugName), 2);
  }
}

void Lok::traktionFremdeHandLocked(const project::Train& zug, int64_t dir) {
  const traktion::traktionLokListe l =
      traktion::traktionLoks(&s_.project, &zug, defaultDriveInterfaceIDLocked());
  if (!l.fuehrungDa || l.loks.size() < 2) return;
  traktionGenHoch(zug.ID);
  driveCmd c;
  c.trainID = zug.ID;
  c.locoID = l.loks.front().locoID;
  c.step = 0;
  c.dir = dir;
  c.reason = "fremder Regler an der Führungslok";
  c.nurMitlaeufer = true;
  const bool eingereiht = nachbarn.enqueueDriveCmd && nachbarn.enqueueDriveCmd(c);
  const std::string zugName = traktion::traktionZugAnzeige(zug);
  const std::string& lok = l.loks.front().name;
  if (eingereiht) {
    s_.logbuch().logbuchAnhaengenLocked(
        "fahr", zugName,
        base::sprintf("Fremder Regler an „%s“ — Mitläufer angehalten, Automatik für „%s“ "
                      "losgelassen.",
                      lok, zugName),
        2, {});
    return;
  }
  // The followers run on: the operator has to know, not read that they were stopped.
  s_.logbuch().logbuchAnhaengenLocked(
      "fahr", zugName,
      base::sprintf("Fremder Regler an „%s“ — der Halt der Mitläufer kam nicht in den Sender, "
                    "bitte ALLE HALT.",
                    lok),
      3, {});
  s_.logf(
      "🛑 Mehrfachtraktion: %s — fremder Regler an „%s“, der Halt der Mitläufer kam nicht "
      "in "
      "den Sender.",
      zugName, lok);
}

}  // namespace talvor::server
