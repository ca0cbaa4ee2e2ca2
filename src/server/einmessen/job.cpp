/*
 * Takes a speed-gate calibration from request to running task and lets others watch, turn or end
 * it. A start request is checked, becomes the current job and goes to a task; stop, flip and
 * progress then reach that job through its cancel function, its flip channel and its numbered
 * record. The job pointer belongs to the central lock and the record to the job's own lock, so
 * handlers copy the pointer and go on without the central lock. A finished job stays in place
 * until the next start replaces it, which is why callers ask whether it is active.
 */
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "einheit/einheit.h"
#include "kennlinie/messfahrt.h"
#include "server/analog/analog.h"
#include "server/antwort.h"
#include "server/betrieb/halt.h"
#include "server/bus/endpunkte.h"
#include "server/einmessen/einmessen.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/projekt/lauf.h"
#include "server/treiber/hardware.h"
#include "server/zustand/stream_mux.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(einmessPassResult, TALVOR_FIELD(step, "step"), TALVOR_FIELD(dirFwd, "dirFwd"),
                   TALVOR_FIELD(kmh10, "kmh10"), TALVOR_FIELD(roh, "roh", json::kOmitEmpty),
                   TALVOR_FIELD(note, "note", json::kOmitEmpty));
TALVOR_JSON_FIELDS(einmessProgress, TALVOR_FIELD(running, "running"),
                   TALVOR_FIELD(locoId, "locoId"), TALVOR_FIELD(locoName, "locoName"),
                   TALVOR_FIELD(phase, "phase"), TALVOR_FIELD(status, "status"),
                   TALVOR_FIELD(step, "step"), TALVOR_FIELD(dirFwd, "dirFwd"),
                   TALVOR_FIELD(pass, "pass"), TALVOR_FIELD(passTotal, "passTotal"),
                   TALVOR_FIELD(percent, "percent"), TALVOR_FIELD(perDirection, "perDirection"),
                   TALVOR_FIELD(fwd, "fwd"), TALVOR_FIELD(rev, "rev", json::kOmitEmpty),
                   TALVOR_FIELD(lengthMm, "lengthMm", json::kOmitEmpty),
                   TALVOR_FIELD(lengthCm, "lengthCm", json::kOmitEmpty),
                   TALVOR_FIELD(passes, "passes"), TALVOR_FIELD(saved, "saved", json::kOmitEmpty),
                   TALVOR_FIELD(done, "done"), TALVOR_FIELD(err, "err", json::kOmitEmpty));
TALVOR_JSON_FIELDS(einmessRunMarker, TALVOR_FIELD(locoId, "locoId", json::kOmitEmpty),
                   TALVOR_FIELD(at, "at", json::kOmitEmpty));

namespace {

constexpr size_t kStartKoerper = 4096;
// How often the progress stream looks for a new sequence number; several changes within one tick
// reach the client as one frame.
constexpr base::Duration kProgressTakt = std::chrono::milliseconds(200);
// The run's end: its settings put back, its halt (three tries), the gate switched off.
constexpr base::Duration kProjektwechselFrist = std::chrono::seconds(10);

// Three identities meet here: `locoId` is the locomotive in the project, `id` selects the bus
// target, and `address` is the one gate events must carry. The locomotive's own digital address
// comes from the project.
struct einmessStartAnfrage {
  std::string locoId;
  std::string id;
  int64_t address = 0;
  json::List<int64_t> steps;
  int64_t upTo = 0;
  int64_t nachlaufCm = 0;
  bool ersetzen = false;
};
TALVOR_JSON_FIELDS(einmessStartAnfrage, TALVOR_FIELD(locoId, "locoId"), TALVOR_FIELD(id, "id"),
                   TALVOR_FIELD(address, "address"), TALVOR_FIELD(steps, "steps"),
                   TALVOR_FIELD(upTo, "upTo"), TALVOR_FIELD(nachlaufCm, "nachlaufCm"),
                   TALVOR_FIELD(ersetzen, "ersetzen"));

struct einmessStartAntwort {
  bool ok = true;
  int64_t passTotal = 0;
  json::List<int64_t> steps;
};
TALVOR_JSON_FIELDS(einmessStartAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(passTotal, "passTotal"),
                   TALVOR_FIELD(steps, "steps"));

struct einmessLaufAntwort {
  bool ok = true;
  bool running = false;
};
TALVOR_JSON_FIELDS(einmessLaufAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(running, "running"));

struct einmessOkAntwort {
  bool ok = true;
};
TALVOR_JSON_FIELDS(einmessOkAntwort, TALVOR_FIELD(ok, "ok"));

std::string logbuchName(const std::string& lok) { return "Einmessen " + lok; }

}  // namespace

// A single place in `flip` lets repeated turn requests collapse into one. `beendet` never carries
// a value; closing it is the signal.
einmessJob::einmessJob()
    : events(base::Chan<einmessTsEvt>::make(kEinmessEventsPlatz)),
      flip(base::Chan<base::Unit>::make(1)),
      beendet(base::Chan<base::Unit>::make(0)) {}

// `fn` runs with `mu` held, so it must not call another method of the job that locks. The number
// rises even when `fn` changes nothing.
void einmessJob::update(const std::function<void(einmessProgress&)>& fn) {
  base::MutexLock lock(mu);
  fn(msg);
  ++seq;
}

void einmessJob::finish(const std::optional<base::Error>& err) {
  base::MutexLock lock(mu);
  // `live` is true only until the first finish, so the channel is closed once however often this
  // is called.
  if (live) beendet.close();
  msg.done = true;
  msg.running = false;
  live = false;
  // After an error `percent` keeps the value reached; only success sets it to 100.
  if (err) {
    msg.err = err->message();
    msg.phase = "abbruch";
  } else {
    msg.percent = 100;
    msg.phase = "fertig";
  }
  ++seq;
}

// Record and number are copied under one lock, so the number belongs to exactly this content.
std::pair<einmessProgress, int64_t> einmessJob::snapshot() {
  base::MutexLock lock(mu);
  return {msg, seq};
}

// A job never becomes live again: false is final, while true may be outdated once the lock is
// released.
bool einmessJob::active() {
  base::MutexLock lock(mu);
  return live;
}

std::string einmessJob::lok() {
  base::MutexLock lock(mu);
  return msg.locoId;
}

double einmessTextWert(int64_t kmh10) { return einheit::Wert(static_cast<double>(kmh10) / 10); }

// With 28 speed steps, a request of 5, 30, 5, 0, 12 gives 5, 12: 30 and 0 lie outside the scale
// and the second 5 is a repeat.
std::vector<int64_t> einmessStartSteps(const std::vector<int64_t>& requested, int64_t upTo,
                                       int64_t speedSteps) {
  // The top step is 28 when the locomotive states none, 14 for 14 steps and 126 for 128.
  const int64_t top = speedSteps > 0 ? std::min<int64_t>(speedSteps, 126) : 28;
  std::vector<int64_t> out;
  std::set<int64_t> gesehen;
  for (int64_t s : requested)
    if (s >= 1 && s <= top && gesehen.insert(s).second) out.push_back(s);
  // The default plan stands in only for an empty request. A request of just 40 on a 28-step scale
  // stays empty, and the start handler turns that into a 400.
  if (out.empty() && requested.empty()) return kennlinie::einmessPlanSteps(speedSteps, upTo);
  return out;
}

Einmessen::Einmessen(Server& s) : s_(s) {}

// The run task holds `this`, so it has to be joined before the members go.
Einmessen::~Einmessen() { stop(); }

void Einmessen::stop() {
  std::shared_ptr<einmessJob> job;
  {
    base::MutexLock lock(s_.mu);
    job = job_;
  }
  // The central lock is already released here: the run needs it on its way out, and joining while
  // holding it would block both sides.
  if (job && job->active()) job->cancel();
  tasks_.stop();
}

bool Einmessen::auftragFaehrtLocked(int64_t adresse) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // The driving set is guarded by this same central lock, named through the locomotive part.
  s_.mu.assertHeld();
  return s_.lok().sirdalDriving.contains(adresse);
}

bool Einmessen::auftragFaehrt(int64_t adresse) {
  base::MutexLock lock(s_.mu);
  return auftragFaehrtLocked(adresse);
}

base::Error Einmessen::abbruchGrund(const einmessJob& job) {
  return s_.analog().einmessAbbruchGrund(&job);
}

void Einmessen::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/loco/einmessen/start",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoEinmessStart(w, r); });
  mux.handle("/api/loco/einmessen/stop",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoEinmessStop(w, r); });
  mux.handle("/api/loco/einmessen/flip",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoEinmessFlip(w, r); });
  mux.handle("/api/loco/einmessen/progress", [this](http::ResponseWriter& w, http::Request& r) {
    handleLocoEinmessProgress(w, r);
  });
}

// All checks against the project and the publishing of the new job share one hold of the central
// lock, so two simultaneous starts cannot both find the place free.
void Einmessen::handleLocoEinmessStart(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  if (!s_.hardware().requireHardwareOnline(w)) return;
  einmessStartAnfrage req;
  if (!koerperLesen(w, r, req, kStartKoerper)) return;
  if (req.locoId.empty() || req.id.empty() || req.address <= 0)
    return textAntwort(w, 400, "erwarte {locoId, id, address, …}");
  std::optional<busZiel> ziel = ostrelForBus(s_, w, req.id);
  if (!ziel) return;

  project::Loco lok;
  std::string zugName;
  std::vector<int64_t> steps;
  std::shared_ptr<einmessJob> job;
  {
    base::MutexLock lock(s_.mu);
    const project::Loco* gefunden = nullptr;
    for (const project::Loco& l : s_.project.Locos)
      if (l.ID == req.locoId) {
        gefunden = &l;
        break;
      }
    if (!gefunden) return textAntwort(w, 404, "Lok nicht im Projekt");
    if (gefunden->Address <= 0) return textAntwort(w, 400, "Lok hat keine Digital-Adresse");
    if (s_.betriebshalt().allHaltGesetztLocked())
      return textAntwort(w, 409, "ALLE-HALT ist aktiv — erst auflösen, dann einmessen.");
    if (auftragFaehrtLocked(gefunden->Address))
      return textAntwort(w, 409, "Die Lok fährt gerade einen Follower-Auftrag — erst anhalten.");
    // The search does not stop at a hit: if several placed trains contain the locomotive, the last
    // one names it. The name serves only the logbook text.
    for (const project::Train& t : s_.project.Trains) {
      if (!t.Placement) continue;
      for (const project::TrainVehicle& v : t.Locos)
        if (v.ID == gefunden->ID) zugName = t.Name;
    }
    if (job_ && job_->active()) return textAntwort(w, 409, "Es läuft bereits ein Einmessen.");
    steps = einmessStartSteps(req.steps, req.upTo, gefunden->SpeedSteps);
    if (steps.empty())
      return textAntwort(w, 400,
                         "Die markierten Fahrstufen passen nicht zur Stufen-Skala der Lok — "
                         "Einmess-Fenster neu öffnen und neu markieren.");
    // `gefunden` points into the project's list and is valid only under the lock; the task gets
    // this copy.
    lok = *gefunden;
    job = std::make_shared<einmessJob>();
    job->itfID = ziel->itf.ID;
    job->busAddr = req.address;
    // A request of -5 becomes 0, one of 350 becomes 200.
    job->nachlaufCm = std::clamp<int64_t>(req.nachlaufCm, 0, 200);
    job->ersetzen = req.ersetzen;
    const int64_t maxStep = *std::max_element(steps.begin(), steps.end());
    {
      base::MutexLock jl(job->mu);
      einmessProgress& m = job->msg;
      m.running = true;
      m.locoId = lok.ID;
      m.locoName = lok.Name;
      m.phase = "start";
      m.status = "Wird vorbereitet …";
      // Each step is driven in both directions, so steps 4 and 12 make four passes.
      m.passTotal = 2 * static_cast<int64_t>(steps.size());
      m.perDirection = true;
      // Sized by the highest step, not by the number of steps: for steps 4 and 12 both lists start
      // with twelve zeros.
      m.fwd = std::vector<int64_t>(static_cast<size_t>(maxStep), 0);
      m.rev = std::vector<int64_t>(static_cast<size_t>(maxStep), 0);
    }
    // Rooted in the background context, not the request's, so the run outlives the answer to this
    // request.
    base::WithCancel wc = base::withCancel(base::Context::background());
    job->ctx = wc.ctx;
    job->cancel = wc.cancel;
    // Published last: `cancel`, `ctx` and the plain fields are read without the job's lock and
    // must be set before anyone else can see the job.
    job_ = job;
    (void)s_.project.PutSection(
        kEinmessAbschnitt,
        einmessRunMarker{.locoId = lok.ID, .at = base::formatRFC3339(s_.clock().now())});
  }
  // Comes after the marker is in its section and before the task that drives the locomotive is
  // started.
  s_.projektLauf().FlushFollowerSaveNow();
  const std::string zug = zugName.empty() ? std::string()
                                          : base::sprintf(
                                                " Zug %q ist aufgestellt und folgt dem Pendel im "
                                                "Gleisbild.",
                                                zugName);
  s_.logbuch().logbuchAppendServer(
      "einmess", logbuchName(lok.Name),
      base::sprintf("GESTARTET — %d Stufen in gewählter Reihenfolge, je hin und zurück (getrennt "
                    "gespeichert), Tachrin Adresse %d. Die Lok pendelt durchs Messtor.%s",
                    steps.size(), req.address, zug),
      2);
  if (req.ersetzen)
    s_.logbuch().logbuchAppendServer("einmess", logbuchName(lok.Name),
                                     "Die bisherige Kennlinie wird ersetzt, nicht ergänzt — "
                                     "gelöscht wird sie erst, wenn gültige Messwerte da sind.",
                                     2);
  // The group's own context is ignored; the run listens to `job->ctx` alone. That is why `stop`
  // must cancel the job before it joins the group.
  tasks_.go([this, job, lok, itf = ziel->itf, client = ziel->client, steps](base::Context) {
    einmessRun(job->ctx, job, lok, itf, client, steps);
  });
  // Returns the cleaned steps, which can be fewer than the client asked for.
  writeJSON(w,
            einmessStartAntwort{
                .ok = true, .passTotal = 2 * static_cast<int64_t>(steps.size()), .steps = steps});
}

// Only asks for the end and answers at once; the locomotive may still be moving then. Without an
// active job the answer is still a success, with `running` false.
void Einmessen::handleLocoEinmessStop(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  std::shared_ptr<einmessJob> job;
  {
    base::MutexLock lock(s_.mu);
    job = job_;
  }
  if (!job || !job->active()) return writeJSON(w, einmessLaufAntwort{.ok = true, .running = false});
  // Set before the cancel, so that this text cannot overwrite a status the run writes while
  // ending.
  job->update(
      [](einmessProgress& m) { m.status = "Abbruch durch Bediener — Lok wird angehalten …"; });
  job->cancel();
  writeJSON(w, einmessLaufAntwort{.ok = true, .running = true});
}

void Einmessen::handleLocoEinmessFlip(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  std::shared_ptr<einmessJob> job;
  {
    base::MutexLock lock(s_.mu);
    job = job_;
  }
  if (!job || !job->active()) return textAntwort(w, 409, "Es läuft kein Einmessen.");
  // A token already waiting absorbs this one.
  (void)job->flip.offer(base::Unit{}, base::Offer::reportFull);
  job->update([](einmessProgress& m) { m.status = "Richtung wird gedreht …"; });
  writeJSON(w, einmessOkAntwort{});
}

// The stream keeps the job it began with, even if a new start replaces `job_` meanwhile.
void Einmessen::handleLocoEinmessProgress(http::ResponseWriter& w, http::Request& r) {
  std::shared_ptr<einmessJob> job;
  {
    base::MutexLock lock(s_.mu);
    job = job_;
  }
  sseKopf(w);
  if (!job) {
    sseFrame(w, "progress", R"({"running":false,"done":true})");
    w.flush();
    return;
  }
  base::Ticker takt = s_.clock().newTicker(kProgressTakt);
  // Below the initial number 0, so the first pass sends the current state at once.
  int64_t zuletzt = -1;
  for (;;) {
    auto [msg, seq] = job->snapshot();
    if (seq != zuletzt) {
      zuletzt = seq;
      if (base::Result<std::string> k = json::marshal(msg)) {
        sseFrame(w, "progress", *k);
        w.flush();
      }
      // Tested after sending, so the client gets the final state. Testing only on a new number is
      // enough, because `finish` sets `done` and raises the number in one step.
      if (msg.done) break;
    }
    bool ende = false;
    // The second case ends the stream when the client leaves; otherwise it would go on until the
    // job is done.
    base::select(base::recvCase(takt.c()),
                 base::recvCase(r.context().done(), [&] { ende = true; }));
    if (ende) break;
  }
  takt.stop();
}

void Einmessen::einmessProjektWechsel() {
  std::shared_ptr<einmessJob> job;
  {
    base::MutexLock lock(s_.mu);
    if (!job_ || !job_->active()) return;
    job = job_;
    job->update([](einmessProgress& m) {
      m.status = "Projektwechsel — Einmessen wird beendet, Lok hält an …";
    });
    // The drive sender looks the locomotive up when it sends, and after the switch the old
    // layout is gone: the switch waits for the run's end, and its halts go out directly.
    projektWechsel_ = true;
    job->cancel();
  }
  bool beendet = false;
  // Waits without the central lock, which the run may need to finish. A job that ended in the
  // meantime has closed the channel, so the wait returns at once.
  base::select(base::recvCase(job->beendet, [&] { beendet = true; }),
               base::timeoutCase(s_.clock(), kProjektwechselFrist));
  projektWechsel_ = false;
  if (!beendet)
    s_.logf("Einmessen: der Lauf endete nicht binnen %v vor dem Projektwechsel — Lok %s VON HAND "
            "prüfen.",
            kProjektwechselFrist, job->lok());
}

// The section is kept with an empty marker; both fields are left out when empty.
void Einmessen::markerLeeren() {
  {
    base::MutexLock lock(s_.mu);
    (void)s_.project.PutSection(kEinmessAbschnitt, einmessRunMarker{});
  }
  s_.projektLauf().scheduleFollowerSave();
}

void Einmessen::anschliessen() {
  AnalogNachbarn& a = s_.analog().nachbarn;
  // The address serves the neighbour as the job's identity. A finished job still yields one, so it
  // says nothing about activity.
  a.einmessJobLocked = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS -> const void* {
    s_.mu.assertHeld();
    return job_.get();
  };
  a.einmessLokLocked = [this](const void* job) TALVOR_NO_THREAD_SAFETY_ANALYSIS -> std::string {
    s_.mu.assertHeld();
    if (!job_ || job_.get() != job || !job_->active()) return "";
    return job_->lok();
  };
  // Takes the central lock itself, so the caller must not hold it. The comparison keeps a cancel
  // meant for an earlier job from hitting one started since.
  a.einmessAbbrechen = [this](const void* job, const std::string& satz) {
    std::shared_ptr<einmessJob> j;
    {
      base::MutexLock lock(s_.mu);
      j = job_;
    }
    if (!j || j.get() != job || !j->active()) return;
    j->update([&](einmessProgress& m) { m.status = satz; });
    j->cancel();
  };
  LokNachbarn& l = s_.lok().nachbarn;
  l.einmessAllHaltStop = [this](const base::Context& ctx, bool nothalt,
                                const sirdal::driver::Device& dev) {
    einmessAllHaltStop(ctx, nothalt, dev);
  };
  l.einmessZeroMarked = [this](const base::Context& ctx, const sirdal::driver::Device& dev) {
    einmessZeroMarked(ctx, dev);
  };
}

}  // namespace talvor::server

namespace talvor::server {

void Einmessen::einmessEventLocked(const std::string& itf, int64_t addr, const einmessTsEvt& e,
                                   const std::string& text) {
  if (!job_ || job_->itfID != itf || job_->busAddr != addr || !job_->active()) return;
  // The caller holds the central lock, so the offer must not wait; when the buffer is full, the
  // new event is dropped and logged.
  if (job_->events.offer(e, base::Offer::reportFull))
    s_.logf("Einmessen · Tachrin meldet: %s", text);
  else
    s_.logf("Einmessen · Tachrin-Meldung VERWORFEN (Puffer voll): %s", text);
}

}  // namespace talvor::server
