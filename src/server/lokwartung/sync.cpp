// The maintenance loop and its passes: the usage report, the status fetch, the due marks with
// their texts, and the one-time default of 40 h running time.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/mutex.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/logbuch/logbuch.h"
#include "server/lokdb/sync_felder.h"
#include "server/lokwartung/lokwartung.h"
#include "server/portal/client.h"
#include "server/portal/konto.h"
#include "server/portal/portal.h"
#include "server/projekt/lauf.h"
#include "server/zustand/stream_mux.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

// The field names are the JSON keys of the portal's answers, which are decoded straight into these
// structs, so renaming one breaks the fetch.
TALVOR_JSON_FIELDS(lokWartungMass, TALVOR_FIELD(verbraucht, "verbraucht"),
                   TALVOR_FIELD(intervall, "intervall"), TALVOR_FIELD(rest, "rest"),
                   TALVOR_FIELD(faellig, "faellig"));
TALVOR_JSON_FIELDS(lokWartungEintrag, TALVOR_FIELD(id, "id"), TALVOR_FIELD(zeitpunkt, "zeitpunkt"),
                   TALVOR_FIELD(meterstand, "meterstand"), TALVOR_FIELD(laufzeit_s, "laufzeit_s"),
                   TALVOR_FIELD(notiz, "notiz"));
TALVOR_JSON_FIELDS(lokWartungZaehler, TALVOR_FIELD(meter_gesamt, "meter_gesamt"),
                   TALVOR_FIELD(laufzeit_s, "laufzeit_s"));
TALVOR_JSON_FIELDS(lokWartungSeit, TALVOR_FIELD(zeitpunkt, "zeitpunkt"),
                   TALVOR_FIELD(meter, "meter"), TALVOR_FIELD(sekunden, "sekunden"));
// `lokId` and `geholt` are filled in after decoding. `geholt` is left out when empty, which lets
// lokWartungGleich blank it before comparing.
TALVOR_JSON_FIELDS(lokWartungStand, TALVOR_FIELD(lokId, "lokId"), TALVOR_FIELD(faellig, "faellig"),
                   TALVOR_FIELD(masse, "masse", json::kOmitEmpty), TALVOR_FIELD(zaehler, "zaehler"),
                   TALVOR_FIELD(letzte, "letzte", json::kOmitEmpty), TALVOR_FIELD(seit, "seit"),
                   TALVOR_FIELD(entries, "entries"),
                   TALVOR_FIELD(geholt, "geholt", json::kOmitEmpty));
TALVOR_JSON_FIELDS(lokWartungVorgabe, TALVOR_FIELD(am, "am"), TALVOR_FIELD(loks, "loks"));

namespace {

// A usage report sends at most this much at once.
constexpr int64_t kMeldungMeter = 1000000;
// One day in seconds. Larger backlogs are split into several requests by lokZaehlerMelden.
constexpr int64_t kMeldungSekunden = 86400;

// A copy taken under the central lock, so the portal calls can run without it. `meter` and
// `sekunden` count down as parts are accepted.
struct meldeLok {
  std::string id;
  std::string name;
  int64_t lokId = 0;
  int64_t meter = 0;
  int64_t sekunden = 0;
};

struct holeLok {
  std::string id;
  std::string name;
  int64_t lokId = 0;
};

// `unter` brings its own leading slash: 42 and "/usage" give "/loks/42/usage".
std::string lokPfad(int64_t lokId, std::string_view unter) {
  return "/loks/" + std::to_string(lokId) + std::string(unter);
}

}  // namespace

// --- Texts and comparison ---

std::string lokWartungGrund(const lokWartungStand& st) {
  // The fixed order days, distance, running time keeps the text stable, whatever order the map
  // has. With 400 of 365 days as the one due measure it reads "Wartung fällig — Zeit 400 von 365
  // Tagen."
  std::vector<std::string> teile;
  for (const char* mass : {"tage", "meter", "sekunden"}) {
    auto it = st.masse.find(mass);
    if (it == st.masse.end() || !it->second.faellig) continue;
    const lokWartungMass& m = it->second;
    if (std::string_view(mass) == "tage")
      teile.push_back(base::sprintf("Zeit %d von %d Tagen", m.verbraucht, m.intervall));
    else if (std::string_view(mass) == "meter")
      teile.push_back("Strecke " + lokWartungKm(m.verbraucht) + " von " +
                      lokWartungKm(m.intervall));
    else
      teile.push_back("Betriebszeit " + lokWartungStunden(m.verbraucht) + " von " +
                      lokWartungStunden(m.intervall));
  }
  // The portal's overall flag can be set without a due measure that is known here; the text then
  // stays general.
  if (teile.empty()) return "Wartung fällig.";
  std::string t = "Wartung fällig — ";
  for (size_t i = 0; i < teile.size(); ++i) t += (i ? ", " : "") + teile[i];
  return t + ".";
}

// Compares the JSON forms of two copies, so a new field counts as soon as it is listed in
// TALVOR_JSON_FIELDS. If either copy cannot be encoded they count as different, which at worst
// causes one extra notice to the clients.
bool lokWartungGleich(const lokWartungStand* a, const lokWartungStand* b) {
  if (a == nullptr || b == nullptr) return a == b;
  lokWartungStand x = *a, y = *b;
  x.geholt.clear();
  y.geholt.clear();
  base::Result<std::string> ex = json::marshal(x), ey = json::marshal(y);
  return ex && ey && *ex == *ey;
}

// --- The loop ---

void LokWartung::start() {
  // The flag is not reset by stop(), so a later start() does nothing.
  if (gestartet_) return;
  gestartet_ = true;
  // The schedule counts from the start, not from whenever the loop's thread first runs.
  base::Clock& uhr = s_.clock();
  // The first pass comes 45 s after the start and the regular ones at 10 min, 20 min and so on.
  // The timers are captured by value because this local is gone once start() returns.
  lokWartungTakte t{.erst = uhr.newTimer(kLokWartungErsterLauf),
                    .takt = uhr.newTicker(kLokWartungTakt),
                    .sichern = uhr.newTicker(kLokZaehlerSichernTakt)};
  aufgaben_.go([this, t](base::Context ctx) { lokWartungSchleife(ctx, t); });
}

// Passes take their context from the same group, so stopping it also ends a pass that is waiting
// for `lauf` or for the portal.
void LokWartung::stop() { aufgaben_.stop(); }

void LokWartung::wecken() { (void)wecker.offer(base::Unit{}, base::Offer::dropNewest); }

void LokWartung::lokWartungSchleife(const base::Context& ctx, const lokWartungTakte& t) {
  const base::Timer& erst = t.erst;
  const base::Ticker& takt = t.takt;
  const base::Ticker& sichern = t.sichern;
  for (;;) {
    bool ende = false, durchgang = false, speichern = false;
    base::select(base::recvCase(ctx.done(), [&] { ende = true; }),
                 base::recvCase(wecker, [&] { durchgang = true; }),
                 base::recvCase(erst.c(), [&] { durchgang = true; }),
                 base::recvCase(takt.c(), [&] { durchgang = true; }),
                 base::recvCase(sichern.c(), [&] { speichern = true; }));
    // More than one case can be ready at once and select serves one of them, so the context is
    // asked again before a pass or a save begins.
    if (ende || ctx.err()) break;
    // A background pass has nobody to tell; the next one tries again.
    if (durchgang) (void)lokWartungDurchgang("", false);
    if (speichern) lokZaehlerSichern();
  }
  erst.stop();
  takt.stop();
  sichern.stop();
}

// Without `warten` a full channel means another pass is running, and the call gives up at once.
// With it, the send competes with the caller's context and the group's; index 0 means the send won
// and the token is held.
bool LokWartung::laufNehmen(const base::Context& ctx, bool warten) {
  if (!warten) return lauf_.offer(base::Unit{}, base::Offer::reportFull);
  base::Unit u;
  const base::Context teil = aufgaben_.context();
  return base::select(base::sendCase(lauf_, u), base::recvCase(ctx.done()),
                      base::recvCase(teil.done())) == 0;
}

// Takes the one element out of the channel. Call it only while holding the token, otherwise it
// frees somebody else's.
void LokWartung::laufFreigeben() { (void)lauf_.tryRecv(); }

base::Result<void> LokWartung::lokWartungDurchgang(const std::string& filter, bool warten) {
  const base::Context ctx = aufgaben_.context();
  // A background pass that finds the token taken counts as success, since another pass is already
  // at work. A waiting caller gets an error instead.
  if (!laufNehmen(ctx, warten)) {
    if (warten) return base::fail("Wartungslauf abgebrochen");
    return {};
  }
  // Declared after the token was taken, so each return below gives it back and the early returns
  // above do not.
  struct freigabe {
    LokWartung* w;
    ~freigabe() { w->laufFreigeben(); }
  } f{this};
  const std::string token = s_.portal().portalKontoLesen().Token;
  if (base::trimSpace(token).empty()) return base::fail("abgemeldet");
  // With a filter, a failed report ends the pass and reaches the caller. In a pass over the whole
  // project the error is dropped and the statuses are still fetched.
  if (base::Result<void> m = lokZaehlerMelden(ctx, filter, token); !m && !filter.empty()) return m;
  return lokWartungHolen(ctx, filter, token);
}

// --- Report ---

base::Result<void> LokWartung::lokZaehlerMelden(const base::Context& ctx, const std::string& filter,
                                                const std::string& token) {
  std::string key;
  std::vector<meldeLok> liste;
  {
    base::MutexLock lock(s_.mu);
    anlageFuerLocked();
    // The key is remembered so that answers arriving after a project switch can be recognised and
    // kept out of the new project's counters.
    key = fuer_;
    for (const project::Loco& l : s_.project.Locos) {
      // Refusals are stored by database id, not by locomotive, so a locomotive linked to another
      // id is reported again.
      if (l.LokID <= 0 || (!filter.empty() && l.ID != filter) || gesperrt_.contains(l.LokID))
        continue;
      auto it = zaehler_.find(l.ID);
      if (it == zaehler_.end()) continue;
      // The cast cuts off the fraction: of 1234.7 open metres 1234 are reported and 0.7 stays open
      // for a later pass.
      const auto m = static_cast<int64_t>(it->second.offenMeter);
      const auto s = static_cast<int64_t>(it->second.offenSekunden);
      if (m >= 1 || s >= 1) liste.push_back({l.ID, l.Name, l.LokID, m, s});
    }
  }
  const portalClient c = s_.portal().client(true);
  int angenommen = 0;
  // Runs on each way out, so amounts already accepted are saved even when a later locomotive
  // fails. The central lock is not held at that point.
  struct sichern {
    LokWartung* w;
    int* n;
    ~sichern() {
      ProjektLauf& p = w->s_.projektLauf();
      if (*n > 0 && p.scheduleFollowerSave) p.scheduleFollowerSave();
    }
  } nachher{this, &angenommen};
  for (meldeLok& l : liste) {
    // Sends the backlog in parts: 2500000 m with 90000 s goes out as 1000000 m and 86400 s, then
    // 1000000 m and 3600 s, then 500000 m and 0 s.
    while (l.meter > 0 || l.sekunden > 0) {
      const int64_t m = std::min(l.meter, kMeldungMeter);
      const int64_t s = std::min(l.sekunden, kMeldungSekunden);
      lokWartungZaehler antwort;
      base::Result<void> r = [&] {
        auto [teil, abbruch] = base::withTimeout(ctx, kLokWartungPortalFrist, s_.clock());
        base::Result<void> e = c.jsonAufruf(teil, "POST", lokPfad(l.lokId, "/usage"),
                                            geordnet().mit("meter", m).mit("sekunden", s).fertig(),
                                            token, portalZiel(antwort));
        abbruch();
        return e;
      }();
      if (r) {
        ++angenommen;
        base::MutexLock lock(s_.mu);
        // Both checks are needed: the first shows that the maps still belong to this key, the
        // second that the open project does. After a switch the maps keep the old key until their
        // next use.
        if (fuer_ == key && schluesselGleichLocked(key)) {
          auto it = zaehler_.find(l.id);
          if (it != zaehler_.end()) {
            // Subtracts what was sent instead of setting zero, because the train may have moved
            // during the call: 1234.7 open, 10 more driven, 1234 accepted leaves 10.7.
            it->second.offenMeter = std::max(0.0, it->second.offenMeter - static_cast<double>(m));
            it->second.offenSekunden =
                std::max(0.0, it->second.offenSekunden - static_cast<double>(s));
          }
          geaendert_ = true;
          if (auto st = stand_.find(l.id); st != stand_.end()) st->second.zaehler = antwort;
        }
        l.meter -= m;
        l.sekunden -= s;
        continue;
      }
      const portalFehler* pf = alsPortalFehler(r.error());
      // The portal refuses this database id, so it is left out of further reports while these maps
      // are bound. The open amounts stay untouched, and the next locomotive follows.
      if (pf != nullptr && (pf->Status == 403 || pf->Status == 404)) {
        {
          base::MutexLock lock(s_.mu);
          if (fuer_ == key && schluesselGleichLocked(key)) gesperrt_[l.lokId] = pf->Kennung;
        }
        s_.logf(
            "Lok-Wartung: %s (Datenbank #%d) nimmt keine gefahrene Strecke an (Status %d, %s) — "
            "sie wird hier weiter gezählt.",
            l.name, l.lokId, int64_t{pf->Status}, pf->Kennung);
        break;
      }
      // Other errors end the whole report; what was not accepted stays open and is sent by a later
      // pass.
      return r;
    }
  }
  return {};
}

// --- Fetch ---

base::Result<void> LokWartung::lokWartungHolen(const base::Context& ctx, const std::string& filter,
                                               const std::string& token) {
  std::string key;
  std::vector<holeLok> ziele;
  bool geaendert = false;
  {
    base::MutexLock lock(s_.mu);
    anlageFuerLocked();
    key = fuer_;
    // Collects the linked locomotives before the filter applies; otherwise a pass for a single one
    // would erase the statuses of the others below.
    std::set<std::string> verbunden;
    for (const project::Loco& l : s_.project.Locos) {
      if (l.LokID <= 0) continue;
      verbunden.insert(l.ID);
      if (!filter.empty() && l.ID != filter) continue;
      // A full pass skips locomotives without an interval of their own, unless the last status
      // still carried measures. That one is fetched again, so a removed interval also disappears
      // from the stored status.
      if (filter.empty() && l.WartungTage <= 0 && l.WartungMeter <= 0 && l.WartungSekunden <= 0) {
        auto it = stand_.find(l.ID);
        if (it == stand_.end() || it->second.masse.empty()) continue;
      }
      ziele.push_back({l.ID, l.Name, l.LokID});
    }
    geaendert =
        std::erase_if(stand_, [&](const auto& e) { return !verbunden.contains(e.first); }) > 0;
  }
  const portalClient c = s_.portal().client(true);
  base::Result<void> ergebnis;
  for (const holeLok& l : ziele) {
    lokWartungStand st;
    base::Result<void> r = [&] {
      auto [teil, abbruch] = base::withTimeout(ctx, kLokWartungPortalFrist, s_.clock());
      base::Result<void> e =
          c.get(teil, lokPfad(l.lokId, "/maintenance"), {}, token, portalZiel(st));
      abbruch();
      return e;
    }();
    if (!r) {
      const portalFehler* pf = alsPortalFehler(r.error());
      // A 404 concerns this one locomotive and leaves its stored status as it was. Other errors
      // end the loop, but the statuses fetched so far remain and are still announced below.
      if (pf != nullptr && pf->Status == 404) continue;
      ergebnis = r;
      break;
    }
    st.lokId = l.lokId;
    st.geholt = base::formatRFC3339(s_.clock().now().local());
    // Held to the end of this iteration, so the next portal call runs without the central lock
    // again.
    base::MutexLock lock(s_.mu);
    if (fuer_ != key || !schluesselGleichLocked(key)) continue;
    auto alt = stand_.find(l.id);
    // Must come before the assignment, which overwrites the old status. A refetch that differs
    // only in `geholt` is stored but not announced.
    if (!lokWartungGleich(alt == stand_.end() ? nullptr : &alt->second, &st)) geaendert = true;
    stand_[l.id] = st;
    lokWartungMarkeLocked(l.id, l.name, st);
  }
  if (geaendert) lokWartungZuruf();
  return ergebnis;
}

// The message names just the kind of change and carries no data.
void LokWartung::lokWartungZuruf() {
  if (streamMux* m = s_.stroeme().mux())
    m->dispatchFluechtig("ui", R"({"ui":{"kind":"lokWartung"}})");
}

void LokWartung::lokWartungMarkeLocked(const std::string& id, const std::string& name,
                                       const lokWartungStand& st) {
  // Creates a counter record for a locomotive that has not been counted yet, because the due mark
  // is kept there.
  lokZaehlerStand& z = zaehler_[id];
  // Reacts to the change, not the state: a locomotive found due in three passes gets one logbook
  // entry. Once it is no longer due the mark is cleared, so the next due date is entered again.
  if (st.faellig && !z.faelligGemeldet) {
    z.faelligGemeldet = true;
    geaendert_ = true;
    s_.logbuch().logbuchAnhaengenLocked("wartung", name, lokWartungGrund(st), 2, {});
  } else if (!st.faellig && z.faelligGemeldet) {
    z.faelligGemeldet = false;
    geaendert_ = true;
  }
}

// --- One-time default ---

void LokWartung::lokWartungVorgabeEinmal(const std::string& grund) {
  int64_t n = 0;
  const std::string zeit = lokWartungStunden(kLokWartungVorgabeSekunden);
  {
    base::MutexLock lock(s_.mu);
    // Without a project path, or in simulation, nothing is marked as done, so a later call can
    // still enter the default.
    if (s_.projectPath.empty() || s_.simOn) return;
    base::Result<bool> da = s_.project.ReadSection(kLokWartungVorgabeAbschnitt);
    // The section's presence marks the default as given; a failed read is treated the same way,
    // leaving the project unchanged. It is written even when no locomotive needed the value, so
    // ones added later do not receive it.
    if (!da || *da) return;
    for (project::Loco& l : s_.project.Locos) {
      // An interval already set is kept.
      if (l.WartungSekunden > 0) continue;
      l.WartungSekunden = kLokWartungVorgabeSekunden;
      ++n;
    }
    (void)s_.project.PutSection(
        kLokWartungVorgabeAbschnitt,
        lokWartungVorgabe{base::formatRFC3339(s_.clock().now().local()), n});
    // With no locomotive changed there is no logbook entry.
    if (n == 1)
      s_.logbuch().logbuchAnhaengenLocked("wartung", "",
                                          "Wartung: 1 Lok hat die Vorgabe " + zeit +
                                              " Betriebszeit bekommen — im Lokprofil änderbar.",
                                          1, {});
    else if (n > 1)
      s_.logbuch().logbuchAnhaengenLocked(
          "wartung", "",
          base::sprintf("Wartung: %d Loks haben die Vorgabe %s Betriebszeit "
                        "bekommen — im Lokprofil änderbar.",
                        n, zeit),
          1, {});
  }
  // Logging and the save request come after the lock's scope has ended.
  s_.logf("Lok-Wartung: Vorgabe %s Betriebszeit für %d Lok(s) eingetragen (%s).", zeit, n, grund);
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
}

}  // namespace talvor::server
