// Turnouts moved outside the program: the accessory events of command stations and their
// worker, the adoption of an observed position with its texts and journal entry, and the
// message that holds the trains before the turnout.
#include "server/weichen/fremd.h"

#include <algorithm>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/weichen/sperre.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// Both fields drop out when empty, so an entry without "stoerung" is a turnout that is unconfirmed
// but not marked as lost.
TALVOR_JSON_FIELDS(EndlageStand, TALVOR_FIELD(stoerung, "stoerung", json::kOmitEmpty),
                   TALVOR_FIELD(text, "text", json::kOmitEmpty));

namespace {

// How long the engine's inbox may stay full before the message is given up.
constexpr base::Duration kWeicheFremdFrist = std::chrono::seconds(2);

// A blank source becomes "Zentrale", so that the log sentences built from it never have a gap.
std::string quelleText(const std::string& q) {
  std::string_view t = base::trimSpace(q);
  return t.empty() ? "Zentrale" : std::string(t);
}

}  // namespace

// Address and wire both enter the key: an event can arrive with an address below 1, and then only
// the wire tells two outputs apart.
std::string fremdZubehoerKey(const std::string& itf, const drv::ZubehoerEreignis& z) {
  return base::sprintf("%s|%s|%d|%d|%v", itf, z.Protocol, z.Adresse, z.Draht, z.Erweitert);
}

// Keeps one waiting job per key. `offen` holds the newest job and `folge` the order of first
// arrival: after A red, B, A green the worker gets A green, then B.
bool fremdZubehoerStand::ablegen(fremdZubehoerJob job) {
  const std::string key = fremdZubehoerKey(job.itf, job.z);
  base::MutexLock lock(mu);
  if (aus) return false;
  auto it = offen.find(key);
  if (it == offen.end()) {
    // The limit applies to new keys only; with 1024 waiting, a newer event for a waiting output
    // still replaces the old one.
    if (offen.size() >= kFremdZubehoerHoechstens) return false;
    folge.push_back(key);
    offen.emplace(key, std::move(job));
  } else {
    it->second = std::move(job);
  }
  return true;
}

std::vector<fremdZubehoerJob> fremdZubehoerStand::abholen() {
  // This list hides the member flag of the same name; the stop flag plays no part in fetching.
  std::vector<fremdZubehoerJob> aus;
  base::MutexLock lock(mu);
  aus.reserve(folge.size());
  for (const std::string& key : folge)
    if (auto it = offen.find(key); it != offen.end()) aus.push_back(std::move(it->second));
  // Both containers must be emptied together. A key left in `offen` but missing from `folge` would
  // swallow later events: they would replace the job there and never be fetched.
  offen.clear();
  folge.clear();
  return aus;
}

// --- The worker ---

void Weichen::zubehoerVonAussenEinreihen(const std::string& itf, const drv::Device& dev,
                                         const drv::ZubehoerEreignis& z) {
  // Inactive events are discarded before they can start the worker or take a place in the queue.
  if (!z.Aktiv) return;
  bool starten = false;
  {
    base::MutexLock lock(fremdZub.mu);
    if (fremdZub.aus) return;
    // Test and set happen under one lock, so two threads reporting at once cannot both start a
    // worker. The start itself waits until the lock is released.
    starten = !fremdZub.gestartet;
    fremdZub.gestartet = true;
  }
  if (starten) {
    aufgaben_.go([this](base::Context ctx) {
      for (;;) {
        bool weiter = false;
        // One wake-up may stand for many events, which is why the worker fetches the whole queue
        // each time and not a single job.
        base::select(
            base::recvCase(fremdZub.wecker, [&](std::optional<base::Unit>) { weiter = true; }),
            base::recvCase(ctx.done()));
        if (!weiter || ctx.err()) return;
        for (const fremdZubehoerJob& j : fremdZub.abholen()) {
          // Checked again before each job, so a stop drops the rest of a fetched batch.
          if (ctx.err()) return;
          zubehoerVonAussen(j.itf, j.dev, j.z);
        }
      }
    });
  }
  // The job is stored before the wake-up is offered. A full channel means a wake-up is still
  // unread, and the fetch that follows it will find this job too, so the result can be ignored.
  if (fremdZub.ablegen({itf, dev, z}))
    (void)fremdZub.wecker.offer(base::Unit{}, base::Offer::reportFull);
}

void Weichen::zubehoerVonAussen(const std::string& itf, const drv::Device& dev,
                                const drv::ZubehoerEreignis& z) {
  if (!z.Aktiv) return;
  // Extended events take a path of their own; everything below deals with plain two-state outputs.
  if (z.Erweitert) return zubehoerVonAussenErweitert(itf, dev, z);
  int64_t adresse = z.Adresse;
  // Without a usable address it is derived from the wire. If that fails, the event ends here with
  // a log line and nothing is passed on.
  if (adresse < 1) {
    base::Result<int64_t> a = adresseAusDraht(z, dev);
    if (!a) {
      std::string anzeige;
      {
        base::MutexLock lock(s_.mu);
        anzeige = anzeigeNameLocked(itf);
      }
      s_.logf(
          "Zubehör von außen (%s, Leitung %d): Adresse nicht bestimmbar (%v) — nicht "
          "übernommen.",
          anzeige, z.Draht, a.error());
      return;
    }
    adresse = *a;
  }
  // These two calls come before the turnout lookup, so they also happen for an address that
  // belongs to no turnout.
  injectAccessoryGemeldet(itf, z.Protocol, adresse, z.Wert, dev);
  if (nachbarn.lichtVonAussen) nachbarn.lichtVonAussen(itf, z.Protocol, adresse, z.Wert);
  const std::vector<WeichenNachbarn::zentraleWeiche> weichen =
      zentraleWeichenAn(itf, z.Protocol, adresse);
  if (weichen.empty()) return;
  std::string anzeige;
  {
    base::MutexLock lock(s_.mu);
    anzeige = anzeigeNameLocked(itf);
  }
  for (const WeichenNachbarn::zentraleWeiche& w : weichen) {
    // Skips this turnout only; others on the same address are still handled.
    if (nurZweiteAdresse(adresse, w.id, w.addr, w.addr2, w.lagen)) continue;
    WeichenNachbarn::fremdeLage m;
    m.turnoutId = w.id;
    m.name = w.name;
    m.kandidaten = zentraleKandidaten(itf, z.Protocol, adresse, z.Wert, w);
    m.zentrale = anzeige;
    // Value 1 reads as red and any other as green, for example "Adresse 12 rot".
    m.detail = base::sprintf("Adresse %d %s", adresse, z.Wert == 1 ? "rot" : "grün");
    m.einmalKey = standardAnErweitert(w.id, adresse);
    m.fest = w.fest;
    m.stellzeitBuchen = true;
    fremdeLageUebernehmen(m);
  }
}

// --- Adoption ---

bool Weichen::fremdEinmal(const std::string& id, const std::string& text) {
  // Only the last text per turnout is kept. "Adresse 12 rot" twice gives true, then false; after
  // "Adresse 12 grün" the red text counts as new again. An empty text forgets the entry, so the
  // next misfit is reported even if it reads the same.
  base::MutexLock lock(fremdZub.mu);
  if (text.empty()) {
    fremdZub.gemeldet.erase(id);
    return false;
  }
  auto it = fremdZub.gemeldet.find(id);
  if (it != fremdZub.gemeldet.end() && it->second == text) return false;
  fremdZub.gemeldet[id] = text;
  return true;
}

// Takes `s_.mu` itself, so callers must not hold it. Turnouts that are not fixed leave no trace
// here.
void Weichen::fremdFestMerken(const std::string& id, bool fest, int64_t pos) {
  if (!fest) return;
  base::MutexLock lock(s_.mu);
  fremdFestLage[id] = pos;
}

// Returns the position and whether the booking changed. A blank id or an empty candidate list
// gives {0, false}, an already booked position gives {pos, false}, and an adoption gives
// {position, true} after it was recorded, logged and sent to the train control.
WeichenNachbarn::fremdeLageErgebnis Weichen::fremdeLageUebernehmen(
    const WeichenNachbarn::fremdeLage& m) {
  const std::string id(base::trimSpace(m.turnoutId));
  if (id.empty()) return {0, false};
  std::string name(base::trimSpace(m.name));
  if (name.empty()) name = "Weiche " + id;
  const std::string quelle = quelleText(m.zentrale);
  if (m.kandidaten.empty()) {
    // The once-only key takes precedence over the detail text, so messages with different details
    // but the same key are logged once.
    const std::string text = m.einmalKey.empty() ? m.detail : m.einmalKey;
    if (fremdEinmal(id, text)) {
      s_.logf("%s: %s meldet %s — das passt zu keiner Lage dieser Weiche; nicht übernommen.", name,
              quelle, m.detail);
      s_.logbuch().logbuchAppendServer(
          "stell", name,
          base::sprintf("%s meldet %s — das passt zu keiner Lage dieser Weiche; nicht übernommen.",
                        quelle, m.detail),
          2);
    }
    return {0, false};
  }
  (void)fremdEinmal(id, "");
  // Must be read before `recordTurnoutPos` overwrites it; the switching time and the message to
  // the train control both need the old position.
  const lageVorher vorher = weichenLageVorher(id);
  const auto drin = [&](int64_t p) {
    return std::find(m.kandidaten.begin(), m.kandidaten.end(), p) != m.kandidaten.end();
  };
  // One report can fit several positions. With 1 booked and candidates {1, 3} it contradicts
  // nothing, so 1 stays and no journal entry is made.
  if (vorher.bekannt && drin(vorher.pos)) {
    fremdFestMerken(id, m.fest, vorher.pos);
    return {vorher.pos, false};
  }
  // The first candidate is the fallback. If the train control answers with a booked position that
  // is also a candidate, that one wins: candidates {0, 2} with 2 booked give 2.
  int64_t g = m.kandidaten.front();
  auto [antwort, sperre] = weicheSperreFrage(s_, follower::followerWeicheSperreQuery{.ID = id});
  if (antwort && sperre.Gebucht && drin(sperre.GebuchtLage)) g = sperre.GebuchtLage;
  fremdFestMerken(id, m.fest, g);
  const base::Time now = s_.clock().now();
  if (m.stellzeitBuchen) stellzeitZentraleFolge(id, g, vorher, base::Time{}, now);
  recordTurnoutPos(id, g);
  // A late arrival of the program's own command is no outside move, so the neighbour is not told
  // to forget its fallback for it.
  if (!m.eigenerSpaeter && nachbarn.rueckfallVergessen) nachbarn.rueckfallVergessen(id);

  if (m.eigenerSpaeter) {
    s_.logf("%s: der eigene Schaltbefehl kam doch an (%s zeigt Lage %d) — übernommen.", name,
            quelle, g);
  } else {
    // `zeile` takes name, source and position; `buch` takes only source and position because the
    // journal carries the name separately. Every variant must keep this argument order.
    const char* zeile = "%s von außen umgestellt (%s): Lage %d.";
    const char* buch = "von außen umgestellt (%s): Lage %d.";
    int stufe = 2;
    // The first match decides. A fixed turnout found different after connecting therefore gets the
    // connecting text at level 2, not the level 3 text for fixed ones.
    if (m.andersAlsGebucht) {
      zeile = "%s liegt am Gerät anders als gebucht (%s): Lage %d übernommen — der Zug hält davor.";
      buch =
          "liegt am Gerät anders als gebucht (%s): Lage %d übernommen — der Zug hält davor, "
          "bis sie wieder in der gebuchten Lage liegt.";
      stufe = 3;
    } else if (m.nachVerbinden) {
      zeile = "%s lag nach dem Verbinden am Gerät anders (%s): Lage %d übernommen.";
      buch = "lag nach dem Verbinden am Gerät anders (%s): Lage %d übernommen.";
    } else if (m.fest) {
      zeile = "%s ist festgelegt, wurde aber von außen umgestellt (%s): liegt jetzt in Lage %d.";
      buch =
          "ist festgelegt, wurde aber von außen umgestellt (%s): liegt jetzt in Lage %d — "
          "bitte prüfen.";
      stufe = 3;
    }
    s_.logf(zeile, name, quelle, g);
    s_.logbuch().logbuchAppendServer("stell", name, base::sprintf(buch, quelle, g), stufe);
  }
  weicheFremdMelden({.ID = id,
                     .Name = name,
                     .Quelle = quelle,
                     .Pos = g,
                     .Vorher = vorher.pos,
                     .VorherBekannt = vorher.bekannt,
                     .Abgleich = m.nachVerbinden});
  return {g, true};
}

void Weichen::weicheFremdMelden(const follower::weicheFremdMsg& m) {
  {
    // The journal entry is written before the send, so it remains even if the inbox stays full and
    // the message is given up.
    base::MutexLock lock(s_.mu);
    fremdJournal.push_back(m);
  }
  follower::followerInput in;
  in.weicheFremd = m;
  bool genommen = false;
  // Blocks the caller for up to two seconds.
  base::select(base::sendCase(s_.follower().inbox(), std::move(in), [&] { genommen = true; }),
               base::timeoutCase(s_.clock(), kWeicheFremdFrist));
  if (!genommen)
    s_.logf(
        "Weiche %s von außen umgestellt: Fahrsteuerung hat nicht geantwortet — der nächste "
        "Takt prüft die Fahrstraßen.",
        m.Name);
}

// Runs at most one adoption task per turnout. An entry in the map means a task is running; its
// value is the message to handle next, or empty if none waits. If B and C arrive while A is being
// adopted, C replaces B and the task handles A, then C.
void Weichen::fremdUebernahmeStarten(WeichenNachbarn::fremdeLage m) {
  const std::string id = m.turnoutId;
  {
    base::MutexLock lock(fremdUebernahmeMu_);
    auto it = fremdUebernahme_.find(id);
    if (it != fremdUebernahme_.end()) {
      it->second = std::move(m);
      return;
    }
    // The marker is set before the task starts, so a second call in between hands over its message
    // and does not start another task.
    fremdUebernahme_.emplace(id, std::nullopt);
  }
  aufgaben_.go([this, id, m = std::move(m)](base::Context ctx) mutable {
    for (;;) {
      // Runs without the lock, since an adoption may wait for the train control.
      if (!ctx.err()) fremdeLageUebernehmen(m);
      base::MutexLock lock(fremdUebernahmeMu_);
      auto it = fremdUebernahme_.find(id);
      // Looking for a successor and erasing the entry share one lock. A new message thus either is
      // seen here or finds no entry and starts its own task.
      if (ctx.err() || it == fremdUebernahme_.end() || !it->second) {
        fremdUebernahme_.erase(id);
        return;
      }
      m = std::move(*it->second);
      it->second.reset();
    }
  });
}

// --- End-position supervision ---

std::map<std::string, EndlageStand> Weichen::endlagenStand() {
  std::map<std::string, EndlageStand> aus;
  endlagenBuch& b = stellzeit.endlagen;
  base::MutexLock lock(b.mu);
  for (const auto& [id, e] : b.karte) {
    auto ok = b.ok.find(id);
    // Confirmed turnouts are left out; one without an entry in `ok` counts as unconfirmed.
    if (ok != b.ok.end() && ok->second) continue;
    auto st = b.stoerung.find(id);
    aus[id] = {st != b.stoerung.end() && st->second, b.beschreibungLocked(id)};
  }
  return aus;
}

// Sends the full state, not a change, and does so even when it is empty, so a turnout confirmed
// since then disappears for the receivers.
void Weichen::followerBroadcastEndlagen() {
  json::Map<std::string, EndlageStand> stand = json::Map<std::string, EndlageStand>::makeEmpty();
  for (auto& [id, e] : endlagenStand()) stand[id] = std::move(e);
  // Nothing goes out when the record cannot be encoded.
  if (base::Result<std::string> k = json::marshal(stand))
    s_.follower().followerBroadcastEndlagen(json::Raw(std::move(*k)));
}

// Collects under `b.mu` and reports after releasing it, because `endlageEigenesStellenLocked`
// takes that mutex itself. The caller holds `s_.mu` throughout.
void Weichen::endlagenTaktLocked(base::Time now) {
  s_.mu.assertHeld();
  endlagenBuch& b = stellzeit.endlagen;
  struct verlust {
    std::string id;
    std::string name;
    std::string text;
    std::optional<int64_t> soll;
  };
  std::vector<std::string> stellend;
  std::vector<verlust> verloren;
  {
    base::MutexLock lock(b.mu);
    if (b.karte.empty()) return;
    stellend.reserve(b.stellt.size());
    // The ids are copied because the later check erases from `b.stellt`.
    for (const auto& [id, t] : b.stellt) stellend.push_back(id);
    for (const auto& [id, seit] : b.offenSeit) {
      auto st = b.stoerung.find(id);
      auto ok = b.ok.find(id);
      if ((st != b.stoerung.end() && st->second) || (ok != b.ok.end() && ok->second)) continue;
      // Short dropouts are tolerated: missing since 10.0 s, a turnout is passed over at 10.3 s and
      // counts as lost from 10.5 s.
      if (now.sub(seit) < std::chrono::milliseconds(500)) continue;
      // Setting the flag also keeps the next tick from reporting the same loss again.
      b.stoerung[id] = true;
      verlust v{id, b.anzeigeNameLocked(id), b.beschreibungLocked(id), std::nullopt};
      if (auto s = b.soll.find(id); s != b.soll.end()) v.soll = s->second;
      verloren.push_back(std::move(v));
    }
  }
  std::sort(stellend.begin(), stellend.end());
  for (const std::string& id : stellend) endlageEigenesStellenLocked(id, now);
  for (const verlust& v : verloren) {
    s_.logf(
        "%s meldet ihre Endlage nicht mehr (%s) — Züge davor halten, ein Zug darauf hält "
        "sofort.",
        v.name, v.text);
    s_.logbuch().logbuchAnhaengenLocked(
        "stoerung", v.name,
        base::sprintf("meldet ihre Endlage nicht mehr (%s) — Züge davor halten, bis sie wieder "
                      "gemeldet wird.",
                      v.text),
        3, {});
    // Pushed directly, since `weicheFremdMelden` would take `s_.mu` a second time. Without a known
    // target both positions are 0 and `VorherBekannt` is false.
    fremdJournal.push_back({.ID = v.id,
                            .Name = v.name,
                            .Quelle = "Endlagenschalter",
                            .Pos = v.soll.value_or(0),
                            .Vorher = v.soll.value_or(0),
                            .VorherBekannt = v.soll.has_value(),
                            .Verloren = true});
  }
  // One broadcast covers the whole batch, and a task sends it so that the tick does not encode and
  // send under `s_.mu`.
  if (!verloren.empty()) aufgaben_.go([this](base::Context) { followerBroadcastEndlagen(); });
}

void Weichen::endlageEigenesStellenLocked(const std::string& id, base::Time now) {
  s_.mu.assertHeld();
  std::pair<base::Time, bool> ende;
  {
    // Released before `b.mu` is taken, so the two are not nested here.
    base::MutexLock lock(stellzeit.mu);
    ende = stellzeit.stellzeitEndeLocked(id, now);
  }
  endlagenBuch& b = stellzeit.endlagen;
  std::string name;
  std::string text;
  bool schonGemeldet = false;
  {
    base::MutexLock lock(b.mu);
    auto st = b.stellt.find(id);
    auto ok = b.ok.find(id);
    if (st == b.stellt.end() || (ok != b.ok.end() && ok->second)) return;
    base::Time basis;
    if (ende.second) {
      basis = ende.first;
      b.durch.erase(id);
    } else {
      auto d = b.durch.find(id);
      // With no known end of the switching time, the first tick that notices this becomes the base
      // and stays it on later ticks.
      if (d == b.durch.end()) d = b.durch.emplace(id, now).first;
      basis = d->second;
    }
    // The two seconds run from the later of command and base: commanded at 10 s with an end at 13
    // s, nothing is reported before 15 s.
    const base::Time bezug = st->second.after(basis) ? st->second : basis;
    if (now.before(bezug.add(std::chrono::seconds(2)))) return;
    // Ends the watch for this command, whether or not a report follows.
    b.stellt.erase(st);
    b.durch.erase(id);
    // A turnout already reported stays silent on further commands as long as this mark stands.
    schonGemeldet = b.gemeldet[id];
    b.gemeldet[id] = true;
    name = b.anzeigeNameLocked(id);
    text = b.beschreibungLocked(id);
  }
  if (schonGemeldet) return;
  s_.logf("%s meldet die Endlage nicht (%s) — der Zug wartet, bis sie gemeldet wird.", name, text);
  s_.logbuch().logbuchAnhaengenLocked(
      "stoerung", name,
      base::sprintf("meldet nach dem Stellen ihre Endlage nicht (%s) — der Zug wartet, bis sie "
                    "gemeldet wird.",
                    text),
      3, {});
}

}  // namespace talvor::server
