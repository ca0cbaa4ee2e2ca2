// The bridge part: the turntable list, moving a bridge and its two routes.
#include "server/buehne/buehne.h"

#include <algorithm>
#include <chrono>

#include "base/context.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "follower/drehscheibe.h"
#include "follower/einfahrt.h"
#include "gleisgeometrie/buehne.h"
#include "server/antwort.h"
#include "server/buehne/geraete.h"
#include "server/follower/follower.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace fo = talvor::follower;
namespace drv = sirdal::driver;
using namespace std::chrono_literals;

namespace {

constexpr size_t kStellenKoerper = 4096;
// Answers both a blank id and a position that is missing or out of range.
constexpr std::string_view kIdLage = "id + lage (0..99) erforderlich";
// One limit for a whole command: the on call, the pulse wait and the off call share these 5 s.
constexpr base::Duration kSendeFrist = 5s;
constexpr base::Duration kPulsDauer = 250ms;

// Lage is optional so that a missing position can be told from position 0, which is valid. A
// non-empty Aktion takes precedence, and Lage is then not looked at.
struct stellenAnfrage {
  std::string ID;
  std::optional<int64_t> Lage;
  std::string Aktion;
};
TALVOR_JSON_FIELDS(stellenAnfrage, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Lage, "lage"),
                   TALVOR_FIELD(Aktion, "aktion"));

// DauerS stays unset for a bridge that only the plan knows. For a bridge on the list it is filled
// in, with 0 when nothing had to move.
struct stellenAntwort {
  bool OK = true;
  int64_t Lage = 0;
  bool Gesteuert = false;
  std::optional<double> DauerS{};
};
TALVOR_JSON_FIELDS(stellenAntwort, TALVOR_FIELD(OK, "ok"), TALVOR_FIELD(Lage, "lage"),
                   TALVOR_FIELD(Gesteuert, "gesteuert"), TALVOR_FIELD(DauerS, "dauerS", json::kOmitEmpty));

// One target position of the command preview: either the texts of its commands or the reason they
// could not be worked out.
struct zeile {
  int64_t Lage = 0;
  json::List<std::string> Befehle{};
  std::string Fehler{};
};
TALVOR_JSON_FIELDS(zeile, TALVOR_FIELD(Lage, "lage"), TALVOR_FIELD(Befehle, "befehle", json::kOmitEmpty),
                   TALVOR_FIELD(Fehler, "fehler", json::kOmitEmpty));

struct aktionZeile {
  std::string Aktion;
  std::string Gruppe;
  std::string Befehl;
};
TALVOR_JSON_FIELDS(aktionZeile, TALVOR_FIELD(Aktion, "aktion"), TALVOR_FIELD(Gruppe, "gruppe"),
                   TALVOR_FIELD(Befehl, "befehl"));

// With Steuerung false only the id is filled in: the bridge is not on the list or has no control
// settings. Steuerung true with Fehler means the settings exist but cannot be used, and no rows
// follow.
struct befehleAntwort {
  std::string ID;
  bool Steuerung = false;
  std::string Fehler;
  json::List<zeile> Lagen;
  json::List<aktionZeile> Aktionen;
  bool OhneRueckmeldung = false;
};
TALVOR_JSON_FIELDS(befehleAntwort, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Steuerung, "steuerung"),
                   TALVOR_FIELD(Fehler, "fehler", json::kOmitEmpty),
                   TALVOR_FIELD(Lagen, "lagen", json::kOmitEmpty),
                   TALVOR_FIELD(Aktionen, "aktionen", json::kOmitEmpty),
                   TALVOR_FIELD(OhneRueckmeldung, "ohneRueckmeldung", json::kOmitEmpty));

// Keeps the fraction: 2500 ms becomes 2.5.
double sekunden(base::Duration d) { return std::chrono::duration<double>(d).count(); }

// The accessory protocols a station type can send.
bool kannErweitert(int64_t geraet) { return geraet == drv::kProduktOstrel; }

}  // namespace

Buehne::Buehne(Server& s) : mfxZufallsquelle(&base::randomBytes), s_(s) {}

// Tasks in the group capture this, so the group is stopped before the members they use are
// destroyed.
Buehne::~Buehne() { stop(); }

void Buehne::stop() { aufgaben_.stop(); }

void Buehne::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/buehne/stellen",
             [this](http::ResponseWriter& w, http::Request& r) { handleBuehneStellen(w, r); });
  mux.handle("/api/buehne/befehle",
             [this](http::ResponseWriter& w, http::Request& r) { handleBuehneBefehle(w, r); });
}

// The slots capture this, so they must not be called once this object is gone. The two slots
// ending in Locked expect the caller to hold s_.mu; the others lead to methods that take it
// themselves and must be called without it.
void Buehne::anschliessen() {
  // Every hardware or interface change, and so entering the dry run, drops the jobs.
  s_.hardware().nachbarn.buehneAuftraegeVerwerfenLocked = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    // Static lock analysis is switched off for this lambda, so the caller's lock is asserted here
    // instead.
    s_.mu.assertHeld();
    buehneAuftraegeVerwerfenLocked();
  };
  // Every accessory state recorded: a 74861's bridges follow; the snapshot carries the requests.
  WeichenNachbarn& weichen = s_.weichen().nachbarn;
  weichen.buehneFremdGeschaltet = [this](const std::string& itf, const std::string& proto,
                                         int64_t adresse, int64_t wert, bool echo) {
    buehneFremdGeschaltet(itf, proto, adresse, wert, echo);
  };
  weichen.buehnenAngefordertLocked = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return buehnenAngefordertLocked();
  };
  // The stop endpoint cancels the train's sequence before it stops the train.
  s_.follower().drehscheibeAblaufAbbrechen = [this](const std::string& train) {
    drehscheibeAblaufAbbrechen(train);
  };
  // The turntable between the train's block and the target, for the booking and the preview.
  s_.follower().buchung.drehscheibeFuerFahrt = [this](const std::string& train,
                                                      const std::string& to) -> std::string {
    // The preview knows only the train, so its current block is looked up among the placed trains.
    // A train that is not placed gives an empty label, the same answer as a trip without a
    // turntable.
    for (const fo::followerCandidate& c : s_.follower().followerPlacedTrains())
      if (c.trainID == train) {
        std::optional<fo::FollowerDrehscheibe> d = drehscheibeFuerFahrt(c.block, to);
        return d ? fo::drehscheibeLabel(&*d) : "";
      }
    return "";
  };
}

// --- The turntable list ---

void Buehne::drehscheibenSetzenLocked(const std::vector<fo::FollowerDrehscheibe>& liste) {
  // Replaces the whole list. Jobs, moving times and requests are keyed by bridge id in maps of
  // their own and stay as they are.
  drehscheiben_ = fo::drehscheibenBrauchbar(liste);
}

// Returns a copy, so the caller can go on using the record after the lock is released and the list
// has been replaced.
std::optional<fo::FollowerDrehscheibe> Buehne::drehscheibeNach(const std::string& id) {
  base::MutexLock lock(s_.mu);
  for (const fo::FollowerDrehscheibe& d : drehscheiben_)
    if (d.ID == id) return d;
  return std::nullopt;
}

std::optional<fo::FollowerDrehscheibe> Buehne::drehscheibeFuerFahrt(const std::string& von,
                                                                    const std::string& nach) {
  base::MutexLock lock(s_.mu);
  for (const fo::FollowerDrehscheibe& d : drehscheiben_) {
    // An exit below 0 counts as "this block is not at the turntable". A trip matches from the
    // bridge to an exit, from an exit to the bridge, or from one exit to another; the first match
    // in list order wins.
    const int64_t a = fo::abgangVon(d, von, -1).abgang;
    const int64_t b = fo::abgangVon(d, nach, -1).abgang;
    if ((von == d.Buehne && b >= 0) || (a >= 0 && nach == d.Buehne) || (a >= 0 && b >= 0))
      return d;
  }
  return std::nullopt;
}

// A null record gives 0. Must be called without s_.mu, so movers read the position before they
// take the lock.
int64_t Buehne::drehscheibeLage(const fo::FollowerDrehscheibe* d) {
  if (d == nullptr) return 0;
  const std::map<std::string, int64_t> lagen = s_.weichen().turnoutPosSnapshot();
  auto it = lagen.find(d->ID);
  return it != lagen.end() ? it->second : d->Lage;
}

// --- Settings ---

const json::Value* Buehne::planInstanzLocked(const std::string& id) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // The result points into the plan, so callers finish reading it before they release the lock.
  s_.mu.assertHeld();
  return s_.weichen().planInstanzLocked(id);
}

// An id without a plan instance gives default settings; callers test gesteuert before they use the
// rest.
steuerungGelesen Buehne::buehneSteuerungLocked(const std::string& id) {
  const json::Value* inst = planInstanzLocked(id);
  if (inst == nullptr) return {};
  steuerungGelesen st = buehneSteuerungAus(*inst);
  // A 74861 bridge takes its settings from a device entry in the project. It is resolved at each
  // read, so a changed device applies from the next move on.
  if (st.gesteuert && st.s.Decoder == kVorlageM74861) st.s = buehneGeraetAufloesen(s_.project, st.s);
  return st;
}

// --- Moving ---

bool Buehne::auftragGiltLocked(const std::string& id, uint64_t auftrag) {
  // Job numbers start at 1, so 0 stands for no job; it is also what auftraege_[id] yields after
  // the jobs were dropped. Example: a follow-up holds 7, a newer move takes 8, and the follow-up
  // no longer matches.
  auto it = auftraege_.find(id);
  return auftrag != 0 && it != auftraege_.end() && it->second == auftrag;
}

void Buehne::buehneAuftraegeVerwerfenLocked() {
  // Emptying the map is enough to stop waiting follow-ups, since they find no entry for their
  // bridge. The counter is not reset, so an old number cannot match a later job.
  auftraege_.clear();
  // A Turn that will not be sent leaves the position unknown.
  bool ersetzt = false;
  for (auto& [id, a] : angefordert_)
    if (a.TurnFolgt) {
      const base::Civil z = base::civil(s_.clock().now().local());
      // Position −1 means unknown, and the time says since when, such as 08:05:09. Clearing
      // TurnFolgt keeps a second drop from stamping the entry again.
      a = {-1, "turn", 0, false, base::sprintf("%02d:%02d:%02d", z.hour, z.minute, z.second)};
      ersetzt = true;
    }
  // Runs as a task because s_.mu is held here. One call covers all the entries replaced above.
  if (ersetzt) aufgaben_.go([this](base::Context) { s_.weichen().accessoryNachfunken(); });
}

// The new end replaces the old one, even when it is earlier.
void Buehne::buehneBewegungSetzen(const std::string& id, base::Duration dauer) {
  base::MutexLock lock(s_.mu);
  buehneBewegtBis_[id] = s_.clock().now().add(dauer);
}

bool Buehne::buehneBewegtSich(const std::string& id) {
  base::MutexLock lock(s_.mu);
  auto it = buehneBewegtBis_.find(id);
  // Entries that have run out stay in the map, so the time decides: at the exact end the bridge
  // already counts as standing.
  return it != buehneBewegtBis_.end() && s_.clock().now().before(it->second);
}

std::string Buehne::buehneAblaufZug(const std::string& id) {
  base::MutexLock lock(s_.mu);
  // The sequences are keyed by train, so finding one by its bridge takes a search.
  for (const auto& [zug, a] : ablaeufe_)
    if (a->ds.ID == id) return zug;
  return "";
}

// Positions count from 0 but are shown from 1: position 0 is logged as 1. An Art that is neither
// transfer nor segment table gets the turntable wording.
void Buehne::buehneLogFahrt(const fo::FollowerDrehscheibe& d, int64_t ziel, const std::string& text,
                            base::Duration dauer) {
  const std::string label = fo::drehscheibeLabel(&d);
  const double s = sekunden(dauer);
  if (d.Art == fo::kArtSchiebe)
    s_.logf("%s: fährt auf Gleis %d (%s, etwa %.0f s).", label, ziel + 1, text, s);
  else if (d.Art == fo::kArtSegment)
    s_.logf("%s: schwenkt auf Gleis %d (%s, etwa %.0f s).", label, ziel + 1, text, s);
  else
    s_.logf("%s: dreht, Bühnenhaus an Abgang %d (%s, etwa %.0f s).", label, ziel + 1, text, s);
}

base::Result<void> Buehne::buehneBefehlSenden(const std::shared_ptr<drv::AccessoryController>& ctl,
                                              const drv::Device& dev, const buehneBefehl& b) {
  // The deadline hangs on the task group's context, so stopping the part also cuts short a command
  // sent from a request.
  base::WithCancel frist = base::withTimeout(aufgaben_.context(), kSendeFrist, s_.clock());
  // Releases the deadline on every return path below.
  struct abbrechen {
    base::CancelFunc& c;
    ~abbrechen() { c(); }
  } ende{frist.cancel};
  // An extended command is one message carrying an aspect: no pulse, no off call, and no accessory
  // state recorded.
  if (b.Extended)
    return ctl->SetAccessory(frist.ctx, dev,
                             {.Address = b.Adresse, .Protocol = "dcc", .State = b.Aspekt,
                              .Active = false, .Extended = true});
  drv::AccessoryCommand c{.Address = b.Adresse, .Protocol = b.Proto, .State = b.Wire, .Active = true};
  // When the on call fails, the error goes back at once: no off call is made and no state is
  // recorded.
  if (base::Result<void> ein = ctl->SetAccessory(frist.ctx, dev, c); !ein) return ein;
  s_.clock().sleepCtx(frist.ctx, kPulsDauer);
  c.Active = false;
  // The on call has already gone through, so a failed off is only logged and the command still
  // counts as sent.
  if (base::Result<void> aus = ctl->SetAccessory(frist.ctx, dev, c); !aus)
    s_.logf("Bühne: Puls-Aus an Adresse %d fehlgeschlagen: %v", b.Adresse, aus.error());
  s_.weichen().accessoryMerken(dev.ID, b.Proto, "", b.Adresse, b.Wire);
  return {};
}

// The result has three meanings: gesteuert false means nothing was sent or recorded, a filled
// fehler means the move was refused or failed, and otherwise dauer tells how long it takes. The
// lock is taken only for short reads and writes, not across the driver call.
buehneFahrt Buehne::buehneFahren(const fo::FollowerDrehscheibe& d, int64_t ziel,
                                 const std::string& quelle) {
  const int64_t c = drehscheibeLage(&d);
  bool sim = false;
  steuerungGelesen st;
  {
    base::MutexLock lock(s_.mu);
    sim = s_.simOn;
    st = buehneSteuerungLocked(d.ID);
  }
  // Comes before the simulation branch, because this kind of bridge handles the dry run itself and
  // is told through sim.
  if (st.gesteuert && st.s.Decoder == kVorlageM74861)
    return buehneFahrenOhneRueckmeldung(d, ziel, quelle, sim, st.s);
  // Takes a new job number, which makes waiting follow-ups of an earlier move void. The moving
  // time is set before the position is recorded, so whoever sees the new position already finds
  // the bridge moving.
  auto aufnehmen = [&](base::Duration bewegt) {
    {
      base::MutexLock lock(s_.mu);
      buehneBewegtBis_[d.ID] = s_.clock().now().add(bewegt);
      auftraege_[d.ID] = ++naechsterAuftrag_;
    }
    s_.weichen().recordTurnoutPos(d.ID, ziel);
  };
  // Stands before the gesteuert test, so a bridge without control settings moves in the simulation
  // too. Example: 3 steps at 2 s each count as moving for 6 s.
  if (sim) {
    const base::Duration dauer = buehneSchrittZeit(d) * fo::drehschritte(d, c, ziel);
    if (ziel != c) buehneLogFahrt(d, ziel, "Simulation", dauer);
    aufnehmen(dauer);
    return {.dauer = dauer, .gesteuert = true};
  }
  if (!st.gesteuert) return {};
  if (!s_.hardware().hardwareIsOnline())
    return {.fehler = "die Anlage ist aus — die Bühne bleibt, wo sie ist", .gesteuert = true};
  std::optional<project::Interface> itf = s_.treiber().interfaceByRoleOrID("switch", st.s.Itf);
  if (!itf) return {.fehler = "die Zentrale der Bühne ist nicht erreichbar", .gesteuert = true};
  base::Result<buehneBefehlsListe> liste = buehneBefehle(d, c, ziel, st.s);
  if (!liste) return {.fehler = liste.error().message(), .gesteuert = true};
  // With nothing to send, no new job is taken, so the follow-ups of a move still under way stay
  // valid.
  if (liste->befehle.empty()) return {.gesteuert = true};
  if (st.s.Decoder == "dccext" && !kannErweitert(itf->DeviceID))
    return {.fehler = "diese Zentrale kann keine DCC-Extended-Befehle senden (nur der Ostrel)",
            .gesteuert = true};
  const drv::Device dev = deviceFromInterface(*itf);
  std::shared_ptr<drv::AccessoryController> ctl = drv::MatchAccessory(s_.treiber().registry().get(), dev);
  if (!ctl) return {.fehler = "die Zentrale kann kein Zubehör schalten", .gesteuert = true};
  // The first command is sent here and not in the task, so its failure reaches the caller while
  // position, job and moving time are still the old ones.
  if (base::Result<void> ok = buehneBefehlSenden(ctl, dev, liste->befehle[0]); !ok)
    return {.fehler = "nicht gestellt — " + ok.error().message(), .gesteuert = true};
  buehneLogFahrt(d, ziel, quelle + " · " + befehlText(liste->befehle[0]), liste->dauer);
  // The bridge counts as moving for 1 s longer than the time reported: 12 s in the answer, 13 s
  // here.
  aufnehmen(liste->dauer + 1s);
  if (liste->befehle.size() > 1) {
    uint64_t auftrag = 0;
    {
      base::MutexLock lock(s_.mu);
      auftrag = auftraege_[d.ID];
    }
    // The task outlives this call, so it gets copies instead of the reference d. The command list
    // is moved out; after this only liste->dauer may be read.
    aufgaben_.go([this, id = d.ID, label = fo::drehscheibeLabel(&d), auftrag, ctl, dev,
                  befehle = std::move(liste->befehle)](base::Context ctx) mutable {
      folgeBefehle(std::move(ctx), std::move(id), std::move(label), auftrag, std::move(ctl),
                   std::move(dev), std::move(befehle));
    });
  }
  return {.dauer = liste->dauer, .gesteuert = true};
}

// Starts at index 1, since buehneFahren has already sent command 0. Each command waits for the
// pause stored in the one before it, and a stopped task group ends the wait without a log line.
void Buehne::folgeBefehle(base::Context ctx, std::string id, std::string label, uint64_t auftrag,
                          std::shared_ptr<drv::AccessoryController> ctl, drv::Device dev,
                          std::vector<buehneBefehl> befehle) {
  for (size_t i = 1; i < befehle.size(); ++i) {
    if (!s_.clock().sleepCtx(ctx, befehle[i - 1].Danach)) return;
    const std::string text = befehlText(befehle[i]);
    bool gilt = false;
    {
      // Checked after the pause, because a newer move or a drop can arrive during it. The lock is
      // released again before the driver call.
      base::MutexLock lock(s_.mu);
      gilt = auftragGiltLocked(id, auftrag);
    }
    if (!gilt) {
      s_.logf("%s: %s nicht mehr gesendet — inzwischen kam ein neuer Befehl, oder die Anlage "
              "wurde getrennt.",
              label, text);
      return;
    }
    // One failure ends the rest of the list. The position recorded at the start of the move is not
    // taken back, hence the request to check.
    if (base::Result<void> ok = buehneBefehlSenden(ctl, dev, befehle[i]); !ok) {
      s_.logf("%s: %s nicht gesendet — %v. Die Lage im Gleisbild stimmt dann nicht mehr; bitte "
              "prüfen.",
              label, text, ok.error());
      return;
    }
    s_.logf("%s: %s.", label, text);
  }
}

void Buehne::buehneLageStellen(http::ResponseWriter& w, const fo::FollowerDrehscheibe& d,
                               int64_t lage) {
  // The reduced position is used for the move, the record and the answer, so the client may get
  // back a different number than it sent.
  const int64_t ziel = buehneLageNormiert(d, lage);
  const std::string label = fo::drehscheibeLabel(&d);
  // A running train sequence owns the bridge, and a move by hand would turn it away from the track
  // the train needs.
  if (const std::string zug = buehneAblaufZug(d.ID); !zug.empty())
    return writeJSONError(
        w, 409, "buehne_im_ablauf",
        base::sprintf("%s fährt gerade %s — von Hand erst, wenn der Ablauf fertig ist", label,
                      s_.follower().trainNameOf(zug)));
  const buehneFahrt f = buehneFahren(d, ziel, "von Hand");
  if (!f.fehler.empty()) return writeJSONError(w, 409, "buehne_nicht_gestellt", label + ": " + f.fehler);
  // For a bridge without control settings buehneFahren returns before it records anything, so the
  // position set by hand is stored here.
  if (!f.gesteuert) s_.weichen().recordTurnoutPos(d.ID, ziel);
  writeJSON(w, stellenAntwort{.Lage = ziel, .Gesteuert = f.gesteuert, .DauerS = sekunden(f.dauer)});
}

// --- Routes ---

void Buehne::handleBuehneStellen(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  stellenAnfrage q;
  if (!koerperLesen(w, r, q, kStellenKoerper)) return;
  if (base::trimSpace(q.ID).empty()) return textAntwort(w, 400, kIdLage);
  // Comes before the position check, so a request with an action needs no lage.
  if (!q.Aktion.empty()) return handleBuehneAktion(w, q.ID, q.Aktion);
  if (!q.Lage || *q.Lage < 0 || *q.Lage > 99) return textAntwort(w, 400, kIdLage);
  if (std::optional<fo::FollowerDrehscheibe> d = drehscheibeNach(q.ID))
    return buehneLageStellen(w, *d, *q.Lage);
  // Without feedback a stored position would claim something nobody knows, so this kind is refused
  // instead of taking the fallback below.
  if (buehneOhneRueckmeldung(q.ID))
    return writeJSONError(w, 409, "buehne_nicht_gestellt",
                          "Die Karte kennt diese Drehscheibe noch nicht — bitte den Gleisplan "
                          "speichern.");
  // A bridge the map does not know yet keeps the position the user set; an id that is no
  // bridge of the plan (a turnout, say) must not have its stored position overwritten.
  bool istBuehne = false;
  {
    // The instance points into the plan, so its type is read before the lock is released.
    base::MutexLock lock(s_.mu);
    if (const json::Value* inst = planInstanzLocked(q.ID)) {
      const json::Value* typ = inst->find("type");
      istBuehne = typ && typ->isString() && gleisgeometrie::IstBuehne(typ->asString());
    }
  }
  if (!istBuehne)
    return writeJSONError(w, 409, "buehne_nicht_gestellt",
                          base::sprintf("%s ist keine Bühne im Gleisplan — nichts gespeichert", q.ID));
  // Stored as sent, since without a record there is no Raster to reduce it by.
  s_.weichen().recordTurnoutPos(q.ID, *q.Lage);
  writeJSON(w, stellenAntwort{.Lage = *q.Lage, .Gesteuert = false});
}

void Buehne::handleBuehneBefehle(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  befehleAntwort a;
  a.ID = std::string(base::trimSpace(r.query().get("id")));
  std::optional<fo::FollowerDrehscheibe> d = drehscheibeNach(a.ID);
  steuerungGelesen st;
  if (d) {
    base::MutexLock lock(s_.mu);
    st = buehneSteuerungLocked(a.ID);
  }
  if (!d || !st.gesteuert) return writeJSON(w, a);
  a.Steuerung = true;
  // The settings were found but are faulty, so the reason goes out in place of command rows.
  if (!st.s.Fehler.empty()) {
    a.Fehler = st.s.Fehler;
    return writeJSON(w, a);
  }
  const int64_t r_ = d->Raster;
  a.Lagen = json::List<zeile>{};
  // The preview needs a start for each target, so it takes the next position as if the bridge came
  // from there. With Raster 24, target 5 starts from 6. A turntable wraps, so target 23 starts
  // from 0; the other kinds stop at the end.
  for (int64_t k = 0; k < r_; ++k) {
    int64_t von = d->Art.empty() ? (k + 1) % r_ : std::min(k + 1, r_ - 1);
    // Reached at the last position of a table that does not wrap: for k = 23 of 24 the line above
    // gives 23 again, so the start becomes 22. With a single position the start stays equal to the
    // target.
    if (von == k) von = d->Art.empty() ? (k - 1 + r_) % r_ : std::max<int64_t>(k - 1, 0);
    zeile z{.Lage = k};
    base::Result<buehneBefehlsListe> l = buehneBefehle(*d, von, k, st.s);
    // An error belongs to its row only; the remaining positions are still worked out.
    if (!l) {
      z.Fehler = l.error().message();
    } else {
      for (const buehneBefehl& b : l->befehle) z.Befehle.push_back(befehlText(b));
    }
    a.Lagen.push_back(std::move(z));
  }
  // A 74861 also has keys that name no position, so their commands are listed separately, built
  // from the same resolved settings.
  if (st.s.Decoder == kVorlageM74861) {
    for (const buehneAktion& t : m74861Aktionen())
      a.Aktionen.push_back({t.Aktion, t.Gruppe, befehlText(buehneAktionBefehl(t, st.s))});
    a.OhneRueckmeldung = true;
  }
  writeJSON(w, a);
}

}  // namespace talvor::server
