// Bridges without position feedback (the 74861 decoder): requests instead of stored positions,
// jobs that a delayed Turn checks, bridge locks, sending with an echo record, named keys, and
// switchings of the decoder's addresses from outside.
#include <algorithm>
#include <chrono>
#include <thread>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "follower/drehscheibe.h"
#include "server/antwort.h"
#include "server/buehne/buehne.h"
#include "server/buehne/geraete.h"
#include "server/simwelt/simwelt.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace fo = talvor::follower;
namespace drv = sirdal::driver;
using namespace std::chrono_literals;

// Lage is written without the omit flag because 0 is a real position, the first exit, and -1 means
// unknown; a reader must be able to tell both from a missing value.
TALVOR_JSON_FIELDS(BuehneAnforderung, TALVOR_FIELD(Lage, "lage"),
                   TALVOR_FIELD(Aktion, "aktion", json::kOmitEmpty),
                   TALVOR_FIELD(Gleis, "gleis", json::kOmitEmpty),
                   TALVOR_FIELD(TurnFolgt, "turnFolgt", json::kOmitEmpty),
                   TALVOR_FIELD(Um, "um", json::kOmitEmpty));

namespace {

// How long a sent command waits for its echo; a matching event after that counts as switched from
// outside.
constexpr base::Duration kEchoFrist = 10s;
// How long the worker for outside switchings tries to get a bridge lock before it gives up and
// marks the position unknown.
constexpr base::Duration kSchlossVersuch = 2s;
// Upper bound of the queue of outside switchings; further ones are dropped with a log entry.
constexpr size_t kFremdHoechstens = 256;

// Sending and receiving must build the same key, for example "z1#226#1" for interface z1, address
// 226 and wire value 1.
std::string echoSchluessel(std::string_view itf, int64_t adresse, int64_t wire) {
  return base::sprintf("%s#%d#%d", itf, adresse, wire);
}

// The reply to a named key. Lage is the requested position after the key, -1 when it is unknown.
struct aktionAntwort {
  bool OK = true;
  std::string Aktion;
  int64_t Lage = -1;
  std::string Befehl;
};
TALVOR_JSON_FIELDS(aktionAntwort, TALVOR_FIELD(OK, "ok"), TALVOR_FIELD(Aktion, "aktion"),
                   TALVOR_FIELD(Lage, "lage"), TALVOR_FIELD(Befehl, "befehl"));

// The plan instances' ids (as plan ids read) whose settings are valid for the 74861.
template <class F>
void m74861Bruecken(const project::File& p, F&& fn) {
  const json::Value& model = p.TrackPlan.Model;
  const json::Value* insts = model.isObject() ? model.find("insts") : nullptr;
  if (!insts || !insts->isArray()) return;
  for (const json::Value& inst : insts->asArray()) {
    if (!inst.isObject()) continue;
    const steuerungGelesen st = buehneSteuerungAus(inst);
    if (!st.gesteuert || st.s.Decoder != kVorlageM74861) continue;
    const json::Value* k = inst.find("id");
    // Instances without a readable id are skipped. The callback runs in plan order, and an id that
    // occurs twice in the plan is reported twice.
    if (std::optional<std::string> id = k ? planKennung(*k) : std::nullopt) fn(*id, st.s);
  }
}

}  // namespace

// Replaces the bridge's request with the new one, stamped with the local time. A lage of -1
// records that the position is unknown. It takes s_.mu itself, so the caller must not hold it.
void Buehne::buehneAnfordern(const std::string& id, int64_t lage, const std::string& aktion,
                             int64_t gleis, bool turnFolgt) {
  const base::Time jetzt = s_.clock().now().local();
  const base::Civil z = base::civil(jetzt);
  const std::string um = base::sprintf("%02d:%02d:%02d", z.hour, z.minute, z.second);
  std::shared_ptr<simWorld> welt;
  {
    base::MutexLock lock(s_.mu);
    angefordert_[id] = {lage, aktion, gleis, turnFolgt, um};
    // The shared pointer keeps the simulated world alive after the lock is released, so LageSetzen
    // runs without s_.mu. An unknown position is not passed on to it.
    if (s_.simOn) welt = s_.simWorld;
  }
  if (welt && lage >= 0) welt->LageSetzen(id, lage);
  s_.weichen().accessoryNachfunken();
}

// Gives -1 both for a bridge without a request and for one whose position is unknown; callers
// treat the two alike.
int64_t Buehne::buehneAngefordertLage(const std::string& id) {
  base::MutexLock lock(s_.mu);
  auto it = angefordert_.find(id);
  return it != angefordert_.end() ? it->second.Lage : -1;
}

// Lists only requests whose bridge is still a 74861 bridge of the plan, so a leftover entry does
// not show before the clean-up runs. With no requests, or if marshalling fails, the result is an
// empty object.
json::Raw Buehne::buehnenAngefordertLocked() {
  json::Map<std::string, BuehneAnforderung> aus = json::Map<std::string, BuehneAnforderung>::makeEmpty();
  if (!angefordert_.empty())
    m74861Bruecken(s_.project, [&](const std::string& id, const buehneSteuerung&)
                                   TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      if (auto it = angefordert_.find(id); it != angefordert_.end()) aus[id] = it->second;
    });
  base::Result<std::string> j = json::marshal(aus);
  return json::Raw(j ? *j : "{}");
}

// Gives the bridge a new job number and thereby outdates the one a waiting Turn carries. The
// counter is shared by all bridges, so a number is not handed out twice.
uint64_t Buehne::buehneNeuerAuftrag(const std::string& id) {
  base::MutexLock lock(s_.mu);
  return auftraege_[id] = ++naechsterAuftrag_;
}

bool Buehne::buehneAuftragGilt(const std::string& id, uint64_t auftrag) {
  base::MutexLock lock(s_.mu);
  return auftragGiltLocked(id, auftrag);
}

void Buehne::buehneAngefordertLeerenLocked() { angefordert_.clear(); }

// Removes what the changed plan no longer supports: requests need a 74861 bridge, while job
// numbers need only a bridge that is still controlled.
void Buehne::buehneAngefordertAufraeumenLocked() {
  if (angefordert_.empty() && auftraege_.empty()) return;
  std::set<std::string> gueltig;
  m74861Bruecken(s_.project,
                 [&](const std::string& id, const buehneSteuerung&) { gueltig.insert(id); });
  std::erase_if(angefordert_, [&](const auto& e) { return !gueltig.contains(e.first); });
  // The follow-ups of bridges with other templates check the same jobs: theirs stay.
  for (auto it = auftraege_.begin(); it != auftraege_.end();) {
    const json::Value* inst = gueltig.contains(it->first) ? nullptr : planInstanzLocked(it->first);
    const bool bleibt = gueltig.contains(it->first) || (inst && buehneSteuerungAus(*inst).gesteuert);
    it = bleibt ? std::next(it) : auftraege_.erase(it);
  }
}

// Creates the bridge's lock on first use and returns it unlocked. Lock it only after s_.mu has
// been released: code holding a bridge lock takes s_.mu, for example in buehneAnfordern, so the
// reverse order could deadlock.
std::shared_ptr<std::timed_mutex> Buehne::buehneSchloss(const std::string& id) {
  base::MutexLock lock(s_.mu);
  std::shared_ptr<std::timed_mutex>& m = schloesser_[id];
  if (!m) m = std::make_shared<std::timed_mutex>();
  return m;
}

std::vector<std::string> Buehne::buehnenAnGeraetLocked(const std::string& geraet) {
  std::vector<std::string> ids;
  m74861Bruecken(s_.project, [&](const std::string& id, const buehneSteuerung& st) {
    if (st.Geraet == geraet) ids.push_back(id);
  });
  return ids;
}

// Locks all bridges of a device and returns the function that releases them. That function must be
// called exactly once, on the same thread, because a timed_mutex may only be unlocked by the
// thread that locked it.
std::function<void()> Buehne::buehnenSperren(const std::string& geraet) {
  std::vector<std::string> ids;
  {
    base::MutexLock lock(s_.mu);
    ids = buehnenAnGeraetLocked(geraet);
  }
  // One fixed order keeps two callers with overlapping bridges from waiting for each other.
  // Duplicates must go, since locking the same mutex twice on one thread is not allowed.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::shared_ptr<std::timed_mutex>> gesperrt;
  for (const std::string& id : ids) {
    std::shared_ptr<std::timed_mutex> m = buehneSchloss(id);
    m->lock();
    gesperrt.push_back(std::move(m));
  }
  return [gesperrt = std::move(gesperrt)] {
    for (auto it = gesperrt.rbegin(); it != gesperrt.rend(); ++it) (*it)->unlock();
  };
}

// Marks every bridge of the device as unknown. The new job number comes first, so that a Turn
// still waiting no longer counts as current. No bridge lock is taken here.
void Buehne::buehnenDesGeraetsUnbekannt(const std::string& geraet, const std::string& aktion) {
  std::vector<std::string> ids;
  {
    base::MutexLock lock(s_.mu);
    ids = buehnenAnGeraetLocked(geraet);
  }
  for (const std::string& id : ids) {
    (void)buehneNeuerAuftrag(id);
    s_.weichen().turnoutPosVergessen(id);
    buehneAnfordern(id, -1, aktion, 0, false);
  }
}

// Resolves the control to a station that can switch accessories. When fehler is empty, the
// controller and device are usable; otherwise nothing may be sent and the text gives the reason.
// The checks go from the settings through the online state to the driver.
buehneZentraleErgebnis Buehne::buehneZentrale(const buehneSteuerung& st) {
  if (base::trimSpace(st.Itf).empty() || st.Adresse <= 0)
    return {.fehler = "die Bühne hat keine aufgelöste Zentrale oder Basis — es wird nichts gesendet"};
  if (!s_.hardware().hardwareIsOnline())
    return {.fehler = "die Anlage ist aus — die Bühne bleibt, wo sie ist"};
  std::optional<project::Interface> itf = s_.treiber().interfaceByRoleOrID("switch", st.Itf);
  if (!itf) return {.fehler = "die Zentrale der Bühne ist nicht erreichbar"};
  const drv::Device dev = deviceFromInterface(*itf);
  std::shared_ptr<drv::AccessoryController> ctl = drv::MatchAccessory(s_.treiber().registry().get(), dev);
  if (!ctl) return {.fehler = "die Zentrale kann kein Zubehör schalten"};
  return {std::move(ctl), dev, ""};
}

// The echo record is written only after a successful send, so a failed command does not swallow a
// later outside switching. Sending the same command again renews its time.
base::Result<void> Buehne::buehneM74861Senden(const std::shared_ptr<drv::AccessoryController>& ctl,
                                              const drv::Device& dev, const buehneBefehl& b) {
  if (base::Result<void> ok = buehneBefehlSenden(ctl, dev, b); !ok) return ok;
  base::MutexLock lock(s_.mu);
  eigenGesendet_[echoSchluessel(dev.ID, b.Adresse, b.Wire)] = s_.clock().now();
  return {};
}

// Sends the first command of the drive at once and leaves a needed Turn to a later task. The
// refusals before the send leave job number and request untouched, so an earlier drive still
// waiting for its Turn goes on.
buehneFahrt Buehne::buehneFahrenOhneRueckmeldung(const fo::FollowerDrehscheibe& d, int64_t ziel,
                                                 const std::string& quelle, bool sim,
                                                 const buehneSteuerung& st) {
  if (!st.Fehler.empty()) return {.fehler = st.Fehler, .gesteuert = true};
  const int64_t von = buehneAngefordertLage(d.ID);
  base::Result<buehneBefehlsListe> liste = buehneBefehleM74861(d, von, ziel, st);
  if (!liste) return {.fehler = liste.error().message(), .gesteuert = true};
  const int64_t lage = buehneLageNormiert(d, ziel);
  // The decoder's track, counted from 0, is the position within half a turn: with 30 positions,
  // position 20 gives 20 % 15 = 5, shown as track 6. The lower bound of 1 avoids a division by
  // zero.
  const int64_t c = lage % std::max<int64_t>(d.Raster / 2, 1);
  const std::string label = fo::drehscheibeLabel(&d);
  std::shared_ptr<std::timed_mutex> schloss = buehneSchloss(d.ID);
  std::unique_lock<std::timed_mutex> halten(*schloss);
  // In the simulation the request goes straight to the final position, with no Turn to follow, and
  // nothing reaches the station.
  if (sim) {
    (void)buehneNeuerAuftrag(d.ID);
    s_.logf("%s: Bühnenhaus an Abgang %d angefordert — in der Simulation, nichts gesendet (%s).",
            label, lage + 1, quelle);
    s_.weichen().turnoutPosVergessen(d.ID);
    buehneAnfordern(d.ID, lage, "gleis", c + 1, false);
    return {.dauer = liste->dauer, .gesteuert = true};
  }
  buehneZentraleErgebnis z = buehneZentrale(st);
  if (!z.fehler.empty()) return {.fehler = z.fehler, .gesteuert = true};
  // Relies on a successful command list holding at least one command.
  const buehneBefehl& erster = liste->befehle.front();
  base::Result<void> gesendet = buehneM74861Senden(z.ctl, z.dev, erster);
  // The bridge lock is still held, so an older Turn cannot slip in between the command and its new
  // number; once it gets the lock it finds its job outdated.
  const uint64_t auftrag = buehneNeuerAuftrag(d.ID);
  s_.weichen().turnoutPosVergessen(d.ID);
  if (!gesendet) {
    // After a failed send the requested position is no longer known, so -1 replaces the old one.
    buehneAnfordern(d.ID, -1, "gleis", 0, false);
    return {.fehler = "nicht gestellt — " + gesendet.error().message(), .gesteuert = true};
  }
  s_.logf("%s: Bühnenhaus an Abgang %d angefordert — %s, ohne Rückmeldung (%s, etwa %.0f s).",
          label, lage + 1, befehlText(erster), quelle,
          std::chrono::duration<double>(liste->dauer).count());
  const bool turn = liste->befehle.size() > 1;
  // Until the Turn has gone out, the request shows the track's first position: for target 20 of 30
  // that is position 5 with turnFolgt set. The follow-up task then moves it to 5 + 15 = 20.
  buehneAnfordern(d.ID, c, "gleis", c + 1, turn);
  if (turn) buehneTurnNachsenden(d, auftrag, c, erster.Danach, st);
  return {.dauer = liste->dauer, .gesteuert = true};
}

// Sends the Turn after the pause in a task of its own. The turntable and the settings are captured
// by value because the task outlives the call.
void Buehne::buehneTurnNachsenden(const fo::FollowerDrehscheibe& d, uint64_t auftrag, int64_t gleis,
                                  base::Duration pause, const buehneSteuerung& st) {
  aufgaben_.go([this, d, auftrag, gleis, pause, st](base::Context ctx) {
    const std::string label = fo::drehscheibeLabel(&d);
    // The pause comes before the bridge lock, so a new command can get in meanwhile and outdate
    // this job. A cancelled context ends the task without sending.
    if (!s_.clock().sleepCtx(ctx, pause)) return;
    std::shared_ptr<std::timed_mutex> schloss = buehneSchloss(d.ID);
    std::unique_lock<std::timed_mutex> halten(*schloss);
    const buehneAktion& taste = *m74861Aktion("turn");
    if (!buehneAuftragGilt(d.ID, auftrag)) {
      s_.logf("%s: %s nicht mehr gesendet — inzwischen kam ein neuer Befehl, oder die Anlage "
              "wurde getrennt.",
              label, befehlText(buehneAktionBefehl(taste, st)));
      return;
    }
    // The settings are read again because the device may have been changed during the pause. If
    // station, base or protocol differ, the first command went to another target, and a Turn would
    // not complete that drive.
    steuerungGelesen neu;
    {
      base::MutexLock lock(s_.mu);
      neu = buehneSteuerungLocked(d.ID);
    }
    if (!neu.s.Fehler.empty() || neu.s.Itf != st.Itf || neu.s.Adresse != st.Adresse ||
        neu.s.Proto != st.Proto) {
      s_.logf("%s: Turn nicht gesendet — das Gerät hat inzwischen eine andere Zentrale oder "
              "Basis; die Lage ist unbekannt.",
              label);
      buehneAnfordern(d.ID, -1, "turn", 0, false);
      return;
    }
    const buehneBefehl b = buehneAktionBefehl(taste, neu.s);
    buehneZentraleErgebnis z = buehneZentrale(neu.s);
    base::Result<void> ok = z.fehler.empty() ? buehneM74861Senden(z.ctl, z.dev, b)
                                             : base::Result<void>(base::fail(z.fehler));
    if (!ok) {
      s_.logf("%s: %s nicht gesendet — %v. Die Lage im Gleisbild stimmt dann nicht mehr; bitte "
              "prüfen.",
              label, befehlText(b), ok.error());
      buehneAnfordern(d.ID, -1, "turn", 0, false);
      return;
    }
    s_.logf("%s: %s.", label, befehlText(b));
    // The job is checked once more after sending: buehnenDesGeraetsUnbekannt can issue a new
    // number without the bridge lock, and its unknown position must not be overwritten.
    if (buehneAuftragGilt(d.ID, auftrag))
      buehneAnfordern(d.ID, buehneLageNormiert(d, gleis + d.Raster / 2), "turn", gleis + 1, false);
  });
}

// Handles a named key pressed by hand. It validates bridge, key and settings before taking the
// bridge lock, then sends unless the simulation runs, and finally updates the request.
void Buehne::handleBuehneAktion(http::ResponseWriter& w, const std::string& id,
                                const std::string& aktion) {
  std::optional<fo::FollowerDrehscheibe> d = drehscheibeNach(id);
  steuerungGelesen st;
  bool sim = false;
  if (d) {
    base::MutexLock lock(s_.mu);
    st = buehneSteuerungLocked(id);
  }
  if (!d || !st.gesteuert || st.s.Decoder != kVorlageM74861)
    return writeJSONError(w, 409, "buehne_ohne_tasten",
                          "Benannte Tasten hat nur eine Drehscheibe mit Märklin-74861-Gerät.");
  const buehneAktion* taste = m74861Aktion(base::trimSpace(aktion));
  // Set-up keys are refused here just like unknown ones.
  if (!taste || taste->Gruppe == "einrichten")
    return writeJSONError(w, 400, "buehne_aktion_unbekannt",
                          "Diese Taste kennt die Märklin 74861 nicht (Einrichten geht über System → "
                          "Zubehör → mfx-Artikel).");
  const std::string label = fo::drehscheibeLabel(&*d);
  if (!st.s.Fehler.empty())
    return writeJSONError(w, 409, "buehne_nicht_gestellt",
                          base::sprintf("%s: Taste nicht gesendet — %s", label, st.s.Fehler));
  const buehneBefehl b = buehneAktionBefehl(*taste, st.s);
  {
    base::MutexLock lock(s_.mu);
    sim = s_.simOn;
  }
  std::shared_ptr<std::timed_mutex> schloss = buehneSchloss(id);
  std::unique_lock<std::timed_mutex> halten(*schloss);
  // Only keys with a position rule change the request; the others are sent and leave position and
  // job number as they are.
  const bool mitRegel = !taste->lage.empty();
  if (!sim) {
    buehneZentraleErgebnis z = buehneZentrale(st.s);
    std::string fehler = z.fehler;
    if (fehler.empty())
      if (base::Result<void> ok = buehneM74861Senden(z.ctl, z.dev, b); !ok) {
        fehler = ok.error().message();
        // Only a failed send makes the position unknown. When buehneZentrale already refuses,
        // nothing has left the server and the old request still holds.
        if (mitRegel) {
          (void)buehneNeuerAuftrag(id);
          buehneAnfordern(id, -1, taste->Aktion, 0, false);
        }
      }
    if (!fehler.empty())
      return writeJSONError(w, 409, "buehne_nicht_gestellt",
                            base::sprintf("%s: Taste nicht gesendet — %s", label, fehler));
  }
  s_.logf("%s: %s (von Hand, ohne Rückmeldung).", label, befehlText(b));
  if (mitRegel) {
    (void)buehneNeuerAuftrag(id);
    // The new position is derived from the last requested one, so it must be read under the bridge
    // lock and before buehneAnfordern replaces it.
    const int64_t neu = buehneLageNach(*d, buehneAngefordertLage(id), *taste).lage;
    s_.weichen().turnoutPosVergessen(id);
    buehneAnfordern(id, neu, taste->Aktion, 0, false);
  }
  writeJSON(w, aktionAntwort{.Aktion = taste->Aktion, .Lage = buehneAngefordertLage(id),
                             .Befehl = befehlText(b)});
}

std::optional<std::string> Buehne::mfxGeraetFuerAdresseLocked(const std::string& itf,
                                                              const std::string& proto,
                                                              int64_t adresse) {
  return mfxGeraetFuerAdresse(s_.project, itf, proto, adresse);
}

// Checks whether an accessory event belongs to a 74861 device and queues it for the worker. Events
// in other protocols are ignored.
void Buehne::buehneFremdGeschaltet(const std::string& itf, const std::string& proto, int64_t adresse,
                                   int64_t wire, bool eigenesEcho) {
  if (protokollKlein(proto) != "dcc") return;
  bool starten = false;
  {
    base::MutexLock lock(s_.mu);
    if (eigenesEcho) {
      auto it = eigenGesendet_.find(echoSchluessel(itf, adresse, wire));
      if (it != eigenGesendet_.end()) {
        const bool frisch = s_.clock().now().sub(it->second) < kEchoFrist;
        // The record is used up by the first match, fresh or not, so one sent command hides at
        // most one echo. A second identical event counts as switched from outside.
        eigenGesendet_.erase(it);
        if (frisch) return;
      }
    }
    const std::vector<mfxZubehoerGeraet>* geraete = geraeteLocked();
    if (geraete == nullptr) return;
    for (const mfxZubehoerGeraet& g : *geraete) {
      // The confirmed base is used, not the requested one, since this is about what the decoder
      // answers to. A device without one cannot be matched.
      const int64_t b = g.Basis.Bestaetigt;
      if (g.Profil != kVorlageM74861 || g.Itf != itf || b <= 0 || mfxGeraetProtokoll(g) != "dcc")
        continue;
      const std::optional<m74861Taste> t = m74861TasteVonAdresse(adresse - b, wire);
      // The offset from the base selects the key: address 226 with base 225 gives offset 1. A
      // named key without a position rule is skipped because it does not change the position.
      if (!t || (t->taste && t->taste->lage.empty())) continue;
      if (fremdSchlange_.size() >= kFremdHoechstens) {
        s_.prozessLog("Bühne: zu viele fremde Schaltungen auf einmal — eine verworfen");
        continue;
      }
      fremdSchlange_.push_back({buehnenAnGeraetLocked(g.ID), t->gleis, t->taste, adresse});
    }
    // The flag is set under the same lock that guards the queue, so no second worker starts beside
    // a running one.
    if (!fremdSchlange_.empty() && !fremdLaeuft_) starten = fremdLaeuft_ = true;
  }
  // Taken over in a task of its own: the station's event handling does not wait for a bridge
  // lock, and one worker keeps the events in their order.
  if (starten) aufgaben_.go([this](base::Context) { fremdAbarbeiten(); });
}

// Parses the device section again only when its text has changed, so frequent events stay cheap. A
// missing section is kept apart from an empty one. Null means the section could not be read;
// otherwise the pointer leads to a member and is valid only while s_.mu is held.
const std::vector<mfxZubehoerGeraet>* Buehne::geraeteLocked() {
  auto it = s_.project.Sections.find(std::string(kMfxZubehoerAbschnitt));
  std::optional<std::string> text;
  if (it != s_.project.Sections.end()) text = it->second.text();
  if (text != geraeteText_) {
    mfxZubehoerGelesen l = mfxZubehoerLesen(s_.project);
    geraeteFehler_ = l.fehler.has_value();
    geraete_ = std::move(l.geraete);
    geraeteText_ = std::move(text);
  }
  return geraeteFehler_ ? nullptr : &geraete_;
}

void Buehne::fremdAbarbeiten() {
  for (;;) {
    fremdArbeit a;
    {
      base::MutexLock lock(s_.mu);
      // Finding the queue empty and clearing the flag happen in one locked step. An event queued
      // afterwards sees the flag cleared and starts a new worker, so none is left behind.
      if (fremdSchlange_.empty()) {
        fremdLaeuft_ = false;
        return;
      }
      a = std::move(fremdSchlange_.front());
      fremdSchlange_.pop_front();
    }
    for (const std::string& id : a.ids) {
      std::optional<fo::FollowerDrehscheibe> d = drehscheibeNach(id);
      if (!d) continue;
      const std::string label = fo::drehscheibeLabel(&*d);
      std::shared_ptr<std::timed_mutex> schloss = buehneSchloss(id);
      bool genommen = false;
      // Tries the lock every 10 ms instead of blocking, so the wait ends at the deadline or when
      // the task context is cancelled. At least one attempt is made.
      const base::Time bis = s_.clock().now().add(kSchlossVersuch);
      for (;;) {
        genommen = schloss->try_lock();
        if (genommen || !s_.clock().now().before(bis)) break;
        if (!s_.clock().sleepCtx(aufgaben_.context(), 10ms)) break;
      }
      (void)buehneNeuerAuftrag(id);
      // The new job number was given even without the lock, so a Turn still waiting is outdated
      // either way. Without the lock the position cannot be derived reliably and is set to
      // unknown.
      if (!genommen) {
        buehneAnfordern(id, -1, "gleis", 0, false);
        s_.logf("%s: fremdes Schalten an Adresse %d nicht übernommen — die Bühne sendet gerade; "
                "die Lage ist unbekannt.",
                label, a.adresse);
        continue;
      }
      int64_t lage = -1;
      std::string aktion = "gleis";
      // No named key means a track was chosen: track 6 becomes position 5. A named key is applied
      // to the last requested position by its rule.
      if (a.taste == nullptr) {
        lage = a.gleis - 1;
      } else {
        lage = buehneLageNach(*d, buehneAngefordertLage(id), *a.taste).lage;
        aktion = a.taste->Aktion;
      }
      s_.weichen().turnoutPosVergessen(id);
      buehneAnfordern(id, lage, aktion, a.taste ? 0 : a.gleis, false);
      // The lock is released by hand, so any new exit between taking it and this line must release
      // it too.
      schloss->unlock();
      s_.logf("%s: Adresse %d von anderer Stelle geschaltet — die angeforderte Lage folgt (ohne "
              "Rückmeldung).",
              label, a.adresse);
    }
  }
}

}  // namespace talvor::server
