/*
 * A save stores its folder in a field and puts a wake-up into a one-place channel; a single loop
 * task picks both up and decides whether that folder gets a new snapshot. The decision rests on a
 * due time and the newest known snapshot, kept in memory per folder and filled from disk. Actions
 * by hand or on an occasion run in the caller's task, compete with the loop for a one-place token
 * and drop the folder's timing at their end. Failures are logged.
 */
#include "server/staende/arbeiter.h"

#include <utility>

#include "base/select.h"
#include "project/datei.h"
#include "project/ordner.h"
#include "project/schreibauftrag.h"
#include "server/server.h"

namespace talvor::server {

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kAbstand = 300s;
constexpr base::Duration kNachsehen = 60s;

// The after-save hook slot is process-wide; it reaches the worker of the newest server, and a
// server going away detaches its worker under this lock, so no hook call outlives it.
std::mutex gHakenMu;
StaendeArbeiter* gArbeiter = nullptr;

// The lock stays held during the call, so the destructor waits at its own lock until the call
// returns. Inside, mu_ is taken: gHakenMu comes first, then mu_.
void hakenRufen(const std::string& folder) {
  std::lock_guard lock(gHakenMu);
  if (gArbeiter) gArbeiter->staendeNachSpeichern(folder);
}

// The label of a snapshot on occasion: the occasion itself; ending the program is "beim
// Schließen".
std::string_view anlassFuer(std::string_view grund) {
  return grund == "beim Beenden" ? std::string_view("beim Schließen") : grund;
}

}  // namespace

StaendeArbeiter::StaendeArbeiter(Server& s) : s_(s) {
  werkzeug_.uhr = [&s] { return s.clock().now().local(); };
  werkzeug_.lesen = project::StaendeLesen;
  werkzeug_.veraendert = project::StandVeraendert;
  werkzeug_.anlegen = project::StandAnlegen;
  werkzeug_.ausduennen = project::StaendeAusduennen;
  // Registration comes last: from here on a save in another thread can reach this object, so the
  // tools must be filled before.
  std::lock_guard lock(gHakenMu);
  gArbeiter = this;
  project::NachSpeichernHakenSetzen(hakenRufen);
}

StaendeArbeiter::~StaendeArbeiter() {
  {
    std::lock_guard lock(gHakenMu);
    if (gArbeiter == this) gArbeiter = nullptr;
  }
  // The worker is detached first, since a late hook call could otherwise start the loop or wake it
  // again.
  stop();
}

void StaendeArbeiter::stop() { aufgaben_.stop(); }

void StaendeArbeiter::werkzeugSetzen(staendeWerkzeug w) {
  base::MutexLock lock(mu_);
  werkzeug_ = std::move(w);
}

void StaendeArbeiter::staendeNachSpeichern(const std::string& folder) {
  std::call_once(start_, [this] { aufgaben_.go([this](base::Context ctx) { schleife(ctx); }); });
  {
    base::MutexLock lock(mu_);
    dir_ = folder;
    wartet_ = true;
  }
  // dir_ is set before the wake-up, and a full channel loses nothing: saves of A, B and C during a
  // pass leave one wake-up and dir_ = C, so the next pass handles C alone.
  wecker_.offer(base::Unit{}, base::Offer::dropNewest);
}

void StaendeArbeiter::schleife(const base::Context& ctx) {
  for (;;) {
    if (base::select(base::recvCase(wecker_), base::recvCase(ctx.done())) == 1) return;
    std::string dir;
    staendeWerkzeug w;
    {
      base::MutexLock lock(mu_);
      dir = dir_;
      w = werkzeug_;
      wartet_ = false;
      laeuft_ = true;
    }
    // Filling the one place takes the token and waits while an action by hand holds it. A save
    // coming in meanwhile leaves its own wake-up for another pass.
    if (base::select(base::sendCase(durchgang_, base::Unit{}), base::recvCase(ctx.done())) == 1)
      return;
    if (w.vorDurchgang) w.vorDurchgang();
    einDurchgang(dir, w);
    (void)durchgang_.tryRecv();
    base::MutexLock lock(mu_);
    laeuft_ = false;
  }
}

// Shared ownership lets staendeVonHand erase the entry during a pass: the pass keeps its own entry
// alive, and the next one starts afresh.
std::shared_ptr<staendeTakt> StaendeArbeiter::taktFuer(const std::string& folder) {
  base::MutexLock lock(mu_);
  std::shared_ptr<staendeTakt>& t = takt_[folder];
  if (!t) t = std::make_shared<staendeTakt>();
  return t;
}

void StaendeArbeiter::einDurchgang(const std::string& folder, const staendeWerkzeug& w) {
  const base::Time jetzt = w.uhr();
  std::shared_ptr<staendeTakt> takt = taktFuer(folder);
  if (jetzt.before(takt->faellig)) return;
  if (staendeAus()) {
    takt->faellig = jetzt.add(kNachsehen);
    return;
  }
  if (!takt->geladen) {
    if (!project::IsProjectFolder(folder)) return;
    auto liste = w.lesen(folder);
    if (!liste) {
      s_.logf("Stände: Ablegen fehlgeschlagen: %v", liste.error());
      takt->faellig = jetzt.add(kAbstand);
      return;
    }
    takt->geladen = true;
    takt->faellig = jetzt.add(kAbstand);
    // The list must come newest first. With the newest from 10:00, a pass at 10:03 sets 10:05 and
    // stops, one at 10:07 goes on to the comparison; an empty folder waits 300 s from now.
    if (!liste->empty()) {
      takt->juengster = liste->front();
      takt->faellig = liste->front().Zeit.add(kAbstand);
    }
    if (jetzt.before(takt->faellig)) return;
  }
  auto veraendert = w.veraendert(folder, takt->juengster);
  if (!veraendert) {
    s_.logf("Stände: Ablegen fehlgeschlagen: %v", veraendert.error());
    takt->faellig = jetzt.add(kAbstand);
    return;
  }
  if (!*veraendert) {
    takt->faellig = jetzt.add(kNachsehen);
    return;
  }
  auto neu = w.anlegen(folder, "", "automatisch", jetzt);
  if (!neu) {
    s_.logf("Stände: Ablegen fehlgeschlagen: %v", neu.error());
    takt->faellig = jetzt.add(kAbstand);
    return;
  }
  takt->juengster = *neu;
  // Counted from the snapshot's own time, and set before thinning, so a failure there does not
  // affect it.
  takt->faellig = neu->Zeit.add(kAbstand);
  if (project::Ausgeduennt a = w.ausduennen(folder, jetzt); a.fehler)
    s_.logf("Stände: Ausdünnen unvollständig: %v", *a.fehler);
}

void StaendeArbeiter::staendeVonHand(const std::string& folder,
                                     const std::function<void()>& action) {
  base::Duration frist;
  {
    base::MutexLock lock(mu_);
    frist = werkzeug_.frist;
  }
  bool token = false;
  base::select(base::sendCase(durchgang_, base::Unit{}, [&] { token = true; }),
               base::timeoutCase(s_.clock(), frist));
  // The token goes back on every way out, also when the action fails.
  struct Rueckgabe {
    StaendeArbeiter& a;
    const std::string& folder;
    bool token;
    ~Rueckgabe() {
      {
        // Forgotten before the token is given back; the other way round a pass could start with
        // the old timing.
        base::MutexLock lock(a.mu_);
        a.takt_.erase(folder);
      }
      // Without the token the place is filled by someone else, and emptying it would end their
      // turn.
      if (token) (void)a.durchgang_.tryRecv();
    }
  } rueckgabe{*this, folder, token};
  action();
}

std::optional<std::string> StaendeArbeiter::staendeOrdner() {
  std::string pfad;
  {
    base::MutexLock lock(s_.mu);
    pfad = s_.projectPath;
  }
  if (!project::IsProjectFolder(pfad)) return std::nullopt;
  return pfad;
}

bool StaendeArbeiter::staendeAus() { return nachbarn.staendeAus && nachbarn.staendeAus(); }

void StaendeArbeiter::beiGelegenheit(const std::string& folder, std::string_view grund) {
  staendeWerkzeug w;
  {
    base::MutexLock lock(mu_);
    w = werkzeug_;
  }
  staendeVonHand(folder, [&] {
    const base::Time jetzt = s_.clock().now().local();
    auto r = project::StandBeiGelegenheit(folder, anlassFuer(grund), jetzt);
    if (!r) s_.logf("Stände (%s): Ablegen fehlgeschlagen: %v", grund, r.error());
    // Taken at every load or switch, these would pile up without end: they are thinned with
    // the automatic ones.
    if (!r || !*r) return;
    if (project::Ausgeduennt a = w.ausduennen(folder, jetzt); a.fehler)
      s_.logf("Stände: Ausdünnen unvollständig: %v", *a.fehler);
  });
}

void StaendeArbeiter::staendeBeiGelegenheit(std::string_view grund) {
  std::optional<std::string> folder = staendeOrdner();
  if (!folder || staendeAus()) return;
  beiGelegenheit(*folder, grund);
}

void StaendeArbeiter::staendeVorDemErsetzen(const std::string& folder) {
  std::string offen;
  {
    base::MutexLock lock(s_.mu);
    offen = s_.projectPath;
  }
  if (folder.empty() || project::pfadSauber(folder) == project::pfadSauber(offen)) return;
  if (!project::IsProjectFolder(folder)) return;
  beiGelegenheit(folder, "vor dem Ersetzen");
}

}  // namespace talvor::server
