// The job records of the address job and the scan, and the scan's pure steps: the abort rule,
// the retry rule of the self way, the identity read-back with its RailCom page.
#include "server/decoder/jobs.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "sirdal/driver/errors.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// Keeps the progress of two long decoder jobs and takes the decisions of the scan. Writers change
// a job's record under its mutex and raise seq, readers fetch record and counter together through
// snapshot, and live falls only when the job is told that its run has ended. The scan steps get
// their track access as functions, so they hold no job state themselves. scanKennungNachlesen
// alternates decoderKennung with single CV reads until no new CV is wanted, and only then lets
// scanSeiteLesen move the pointers CV 31/32.
TALVOR_JSON_FIELDS(adressLokFelder, TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(protocol, "protocol"), TALVOR_FIELD(cvs, "cvs"));
TALVOR_JSON_FIELDS(locoAdresseFortschritt, TALVOR_FIELD(LocoID, "locoId"), TALVOR_FIELD(Alt, "alt"),
                   TALVOR_FIELD(Neu, "neu"), TALVOR_FIELD(Zwischen, "zwischen", json::kOmitEmpty),
                   TALVOR_FIELD(Weg, "weg"), TALVOR_FIELD(Stufe, "stufe"),
                   TALVOR_FIELD(Schritte, "schritte"), TALVOR_FIELD(Done, "done"),
                   TALVOR_FIELD(Ok, "ok"), TALVOR_FIELD(Geprueft, "geprueft"),
                   TALVOR_FIELD(HoertAuf, "hoertAuf", json::kOmitEmpty),
                   TALVOR_FIELD(InTalvor, "inTalvor", json::kOmitEmpty),
                   TALVOR_FIELD(Lok, "lok", json::kOmitEmpty),
                   TALVOR_FIELD(Err, "err", json::kOmitEmpty),
                   TALVOR_FIELD(ErrCode, "errCode", json::kOmitEmpty));
TALVOR_JSON_FIELDS(scanMFXFn, TALVOR_FIELD(F, "f"), TALVOR_FIELD(Symbol, "symbol"),
                   TALVOR_FIELD(Moment, "moment"));
TALVOR_JSON_FIELDS(scanMFXResult, TALVOR_FIELD(SID, "sid"), TALVOR_FIELD(UID, "uid"),
                   TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Acc, "acc"), TALVOR_FIELD(Dec, "dec"),
                   TALVOR_FIELD(Vmax, "vmax"), TALVOR_FIELD(Volume, "volume"),
                   TALVOR_FIELD(Fns, "fns"), TALVOR_FIELD(Warnings, "warnings", json::kOmitEmpty),
                   TALVOR_SKIP(Interface), TALVOR_SKIP(Setup), TALVOR_SKIP(dynOK),
                   TALVOR_SKIP(volOK));
TALVOR_JSON_FIELDS(locoScanResult, TALVOR_FIELD(Created, "created"),
                   TALVOR_FIELD(LocoID, "locoId", json::kOmitEmpty), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Address, "address"), TALVOR_FIELD(Protocol, "protocol"),
                   TALVOR_FIELD(SpeedSteps, "speedSteps"), TALVOR_FIELD(Conflict, "conflict"),
                   TALVOR_FIELD(ExistingID, "existingId", json::kOmitEmpty),
                   TALVOR_FIELD(ExistingNm, "existingName", json::kOmitEmpty),
                   TALVOR_FIELD(DCC, "dcc"), TALVOR_FIELD(MFX, "mfx", json::kOmitEmpty));
TALVOR_JSON_FIELDS(locoScanProgress, TALVOR_FIELD(Percent, "percent"), TALVOR_FIELD(Phase, "phase"),
                   TALVOR_FIELD(Status, "status"), TALVOR_FIELD(Done, "done"),
                   TALVOR_FIELD(Err, "err", json::kOmitEmpty),
                   TALVOR_FIELD(Code, "code", json::kOmitEmpty),
                   TALVOR_FIELD(Result, "result", json::kOmitEmpty));

// --- Address job ---

void locoAdresseJob::update(const std::function<void(locoAdresseFortschritt&)>& aendern) {
  // The callback runs with mu held, so it must not call a method of this job, as they all lock mu.
  // The counter rises even if the callback changed nothing.
  base::MutexLock lock(mu);
  aendern(msg);
  ++seq;
}

std::pair<locoAdresseFortschritt, int64_t> locoAdresseJob::snapshot() const {
  // One lock covers both values, so the counter always belongs to the copied record and a poller
  // can compare it with the last one it saw.
  base::MutexLock lock(mu);
  return {msg, seq};
}

bool locoAdresseJob::active() const {
  base::MutexLock lock(mu);
  return live;
}

void locoAdresseJob::beenden() {
  // Neither msg nor seq changes here, so a final state has to be published through update.
  base::MutexLock lock(mu);
  live = false;
}

// --- Scan job ---

locoScanJob::locoScanJob(base::CancelFunc c) : cancel(std::move(c)) {
  msg.Phase = "prepare";
  msg.Status = "Scan wird vorbereitet …";
}

void locoScanJob::set(int64_t percent, std::string phase, std::string status) {
  base::MutexLock lock(mu);
  // The whole record is replaced, so Done, Err, Code and Result go back to their defaults along
  // with the three new values.
  msg =
      locoScanProgress{.Percent = percent, .Phase = std::move(phase), .Status = std::move(status)};
  ++seq;
}

void locoScanJob::finish(std::optional<locoScanResult> result,
                         const std::optional<base::Error>& err) {
  base::MutexLock lock(mu);
  msg.Done = true;
  // On an error Percent, Phase and Status keep their last values, which shows how far the run
  // came, and a passed result is dropped. Code is filled only when the error carries a CVFehler.
  if (err) {
    msg.Err = err->message();
    if (const drv::CVFehler* f = err->as<drv::CVFehler>()) msg.Code = f->Code;
  } else {
    msg.Percent = 100;
    msg.Phase = "done";
    msg.Status = "Lok angelegt.";
    msg.Result = std::move(result);
  }
  ++seq;
}

std::pair<locoScanProgress, int64_t> locoScanJob::snapshot() const {
  base::MutexLock lock(mu);
  return {msg, seq};
}

bool locoScanJob::active() const {
  base::MutexLock lock(mu);
  return live;
}

void locoScanJob::abbrechen() {
  // The cancel function is copied under the lock and called after it is released, because finish
  // locks mu itself. Once the run has ended there is nothing to cancel and the published record
  // stays as it is.
  base::CancelFunc c;
  {
    base::MutexLock lock(mu);
    if (!live) return;
    c = cancel;
  }
  c();
  finish(std::nullopt, base::Error("Scan abgebrochen"));
}

void locoScanJob::laufEnde() {
  base::MutexLock lock(mu);
  live = false;
}

void locoScanJob::pendingSetzen(scanDCCResult r) {
  // The pending result is not part of the published record, so seq stays unchanged and pollers see
  // no new state.
  base::MutexLock lock(mu);
  pending = std::move(r);
}

std::optional<scanDCCResult> locoScanJob::pendingKopie() const {
  // Hands out a copy; the stored result stays until pendingLeeren.
  base::MutexLock lock(mu);
  return pending;
}

void locoScanJob::pendingMfxSetzen(scanMFXResult r) {
  base::MutexLock lock(mu);
  pendingMFX = std::move(r);
}

std::optional<scanMFXResult> locoScanJob::pendingMfxKopie() const {
  base::MutexLock lock(mu);
  return pendingMFX;
}

void locoScanJob::pendingLeeren() {
  base::MutexLock lock(mu);
  pending.reset();
  pendingMFX.reset();
}

// --- Self way ---

namespace {

inline constexpr base::Duration kBelegtNachZeitablauf = std::chrono::seconds(70);
inline constexpr base::Duration kBelegtPause = std::chrono::seconds(1);

}  // namespace

base::Result<int64_t> scanSelbstWiederholung::lauf(
    const base::Context& ctx, const std::function<base::Result<int64_t>()>& op) {
  for (;;) {
    // The access runs at least once and without mu_ held. Only a "cv_belegt" inside the window
    // leads to another round; success and other errors go straight back to the caller.
    base::Result<int64_t> r = op();
    if (r) return r;
    const base::Error& e = r.error();
    // Opens the window in the object, not in this call, so it is a later lauf that profits from
    // it. With a time-out at second 0, a "cv_belegt" at second 69 is asked again, while one at
    // second 70 is returned.
    const auto belegtSetzen = [&] {
      base::MutexLock lock(mu_);
      belegtBis_ = clock_.now().add(kBelegtNachZeitablauf);
    };
    // A cancelled or expired access opens the window just like "cv_zeitablauf", though this call
    // itself does not try again.
    if (e.is(base::kCanceled) || e.is(base::kDeadlineExceeded)) {
      belegtSetzen();
      return r;
    }
    const drv::CVFehler* f = e.as<drv::CVFehler>();
    if (!f) return r;
    if (f->Code == "cv_zeitablauf") {
      belegtSetzen();
      return r;
    }
    bool nochmal = false;
    if (f->Code == "cv_belegt") {
      base::MutexLock lock(mu_);
      nochmal = clock_.now().before(belegtBis_);
    }
    if (!nochmal) return r;
    bool ende = false;
    // Waits for the pause or the cancel, whichever comes first. After a cancel the caller receives
    // the last "cv_belegt" error, not a cancel error.
    base::select(base::recvCase(ctx.done(), [&] { ende = true; }),
                 base::timeoutCase(clock_, kBelegtPause, [] {}));
    if (ende) return r;
  }
}

// --- DCC run: abort rule ---

bool scanAbbruchGrund(const base::Error& e, size_t gelesen, int64_t k) {
  const drv::CVFehler* f = e.as<drv::CVFehler>();
  // An error without a CVFehler, such as a plain cancel, does not end the scan by this rule; the
  // caller has to watch for it separately.
  if (!f) return false;
  // A missing answer ends the scan only while nothing has been read after two or more attempts: 0
  // read at k = 1 goes on, 0 read at k = 2 ends, 1 read at k = 5 goes on. Other CVFehler codes end
  // it at once.
  if (f->Code == "cv_nack" || f->Code == "cv_zeitablauf") return gelesen == 0 && k >= 2;
  return true;
}

// --- Identity read-back ---

namespace {

// One read can make further CVs necessary, so several passes are needed. For manufacturer 153 the
// first pass may fetch CV 249, and a value above 128 makes the next one ask for 110, 111 and 248.
// The bound keeps the loop finite.
inline constexpr int kNachlesePaesse = 4;

// The format must match the page key "0/255" that decoderKennung looks up.
std::string seitenSchluessel(int64_t p31, int64_t p32) { return base::sprintf("%d/%d", p31, p32); }

}  // namespace

std::pair<cvKarte, std::string> scanSeiteLesen(const base::Context& ctx, const scanKennungOps& ops,
                                               int64_t p31, int64_t p32,
                                               const std::vector<int64_t>& liste) {
  ops.status("RailCom-Seite: lese die Zeiger CV 31/32 …");
  // The old pointers are read before anything is written, since without both values they could not
  // be put back. If either read fails, the decoder is left untouched.
  base::Result<int64_t> o31 = ops.lesen(31);
  base::Result<int64_t> o32 = ops.lesen(32);
  if (!o31 || !o32)
    return {{},
            "Zeiger CV 31/32 nicht sicher lesbar — RailCom-Seite übersprungen, der Decoder steht "
            "nur mit Hersteller da."};
  cvKarte seite;
  ops.status(base::sprintf("RailCom-Seite: setze die Zeiger auf %d/%d …", p31, p32));
  bool gesetzt = false;
  // Both writes must succeed before the page is read, otherwise the values would come from some
  // other page.
  if (ops.schreiben(31, p31)) gesetzt = static_cast<bool>(ops.schreiben(32, p32));
  if (gesetzt) {
    for (int64_t cv : liste) {
      // A cancel ends only the reading; the pointers are still restored below. A CV that cannot be
      // read is simply left out of the page.
      if (ctx.err()) break;
      ops.status(base::sprintf("RailCom-Seite: lese CV %d …", cv));
      if (base::Result<int64_t> v = ops.lesen(cv)) seite[cv] = *v;
    }
  }
  ops.status(base::sprintf("RailCom-Seite: stelle die Zeiger zurück auf %d/%d …", *o31, *o32));
  bool zurueck = false;
  // Runs even when setting the pointers failed, because CV 31 may already have changed by then. If
  // CV 31 cannot be restored, CV 32 is not tried, and the warning names both old values.
  if (ops.zurueckSchreiben(31, *o31)) zurueck = static_cast<bool>(ops.zurueckSchreiben(32, *o32));
  std::string warnung;
  if (!zurueck)
    warnung = base::sprintf(
        "CV 31/32 konnten nicht zurückgestellt werden (vorher %d/%d) — bitte im CV-Editor prüfen.",
        *o31, *o32);
  return {std::move(seite), std::move(warnung)};
}

std::pair<cvSeiten, std::string> scanKennungNachlesen(const base::Context& ctx,
                                                      const scanKennungOps& ops, cvKarte& cvs) {
  cvSeiten seiten;
  // Starts with the scan's own list, so a CV that the scan has already tried is not asked a second
  // time. Each CV read here joins before its read, so a failure is not repeated either.
  std::set<int64_t> versucht(scanCVListe().begin(), scanCVListe().end());
  decoderKennungInfo k;
  bool nochGewollt = false;
  for (int pass = 0; pass < kNachlesePaesse; ++pass) {
    if (ctx.err()) return {seiten, ""};
    // Derived anew in each pass, because the values read in the previous pass can change both the
    // result and the wish list.
    k = decoderKennung(cvs, seiten);
    std::vector<int64_t> gewollt;
    for (int64_t cv : k.nachlesen)
      if (!cvs.contains(cv) && !versucht.contains(cv)) gewollt.push_back(cv);
    nochGewollt = !gewollt.empty();
    if (!nochGewollt) break;
    for (int64_t cv : gewollt) {
      if (ctx.err()) break;
      versucht.insert(cv);
      ops.status(base::sprintf("Decoder-Kennung: CV %d …", cv));
      if (base::Result<int64_t> v = ops.lesen(cv)) cvs[cv] = *v;
    }
  }
  // Still true when the last pass wanted more CVs. k then predates those reads, so its page
  // request is not followed.
  if (nochGewollt) return {seiten, ""};
  if (!k.seite) return {seiten, ""};
  const cvSeitenLesung& s = *k.seite;
  const std::string key = seitenSchluessel(s.cv31, s.cv32);
  if (auto it = seiten.find(key); it != seiten.end()) {
    bool alle = true;
    for (int64_t cv : s.lesen) alle = alle && it->second.contains(cv);
    if (alle) return {seiten, ""};
  }
  auto [karte, warnung] = scanSeiteLesen(ctx, ops, s.cv31, s.cv32,
                                         std::vector<int64_t>(s.lesen.begin(), s.lesen.end()));
  // An empty page is not stored, but its warning is still returned, since the pointers may be left
  // changed even if no CV was read.
  if (!karte.empty()) seiten[key] = std::move(karte);
  return {seiten, warnung};
}

json::List<scanCV> scanCVsAlle(const cvKarte& cvs) {
  json::List<scanCV> out = json::List<scanCV>::makeEmpty();
  for (const auto& [cv, wert] : cvs) out.push_back({cv, wert});
  return out;
}

bool istDCCProtokoll(std::string_view protocol) {
  const std::string_view p = base::trimSpace(protocol);
  return p.empty() || base::equalFoldASCII(p, "dcc");
}

}  // namespace talvor::server
