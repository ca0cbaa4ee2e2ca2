// The busy check of the programming jobs, its conflict answer, and the per-station CV token of
// the module roads.
#include <algorithm>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/decoder/decoder.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace decoder_belegt_intern {

// Refuses a programming access while another one runs, in two separate ways. The busy check asks
// the job slots under the central lock and returns the first hit as code and message, which the
// conflict answer can send as JSON. The token instead serialises CV accesses per station: it is
// taken with a wait and given back by a destructor.
struct konfliktAntwort {
  bool ok = false;
  std::string code;
  std::string message;
  std::string locoId;
  std::string jobId;
};
TALVOR_JSON_DECLARE(konfliktAntwort);
TALVOR_JSON_FIELDS(konfliktAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(code, "code"),
                   TALVOR_FIELD(message, "message"), TALVOR_FIELD(locoId, "locoId"),
                   TALVOR_FIELD(jobId, "jobId"));

}  // namespace decoder_belegt_intern

using namespace decoder_belegt_intern;

void mfxKonfliktAntwort(http::ResponseWriter& w, const std::string& code,
                        const std::string& message, const std::string& locoId,
                        const std::string& jobId) {
  // `ok` is not set here, so its default false goes out with the 409.
  writeJSON(w, konfliktAntwort{.code = code, .message = message, .locoId = locoId, .jobId = jobId},
            409);
}

namespace {

// An unset slot and a slot without a job both count as idle.
bool laeuft(const base::Slot<decoderJobPtr()>& slot) {
  if (!slot) return false;
  decoderJobPtr job = slot();
  return job && job->active();
}

}  // namespace

// The order decides the answer: with a scan and a write job both active, the caller gets
// "scan-laeuft".
mfxBelegung Decoder::mfxJobsBelegtLocked() {
  if (laeuft(locoScan))
    return {.code = "scan-laeuft",
            .message = "Es läuft gerade ein Lok-Scan — bitte abwarten",
            .busy = true};
  // Not done through laeuft, because the ids must come from the same job whose flag was tested.
  if (mfxCfgRead) {
    if (decoderJobPtr job = mfxCfgRead(); job && job->active())
      return {.code = "lesejob-laeuft",
              .message = "Es läuft gerade ein mfx-Konfig-Read — bitte abwarten",
              .locoId = job->locoId(),
              .jobId = job->jobId(),
              .busy = true};
  }
  if (laeuft(mfxWrite))
    return {.code = "schreibjob-laeuft",
            .message = "Es läuft gerade ein mfx-Schreibvorgang — bitte abwarten",
            .busy = true};
  if (laeuft(locoAdresse))
    return {.code = "adresse-laeuft",
            .message = "Es wird gerade eine Lok-Adresse programmiert — bitte abwarten",
            .busy = true};
  return {};
}

// A running job hides accessory accesses; their station names are joined into one message, such as
// "An A, B läuft gerade".
mfxBelegung Decoder::mfxBelegtLocked() {
  if (mfxBelegung b = mfxJobsBelegtLocked(); b.busy) return b;
  if (!zubehoerCVAktiv) return {};
  const std::vector<std::string> namen = zubehoerCVAktiv();
  if (namen.empty()) return {};
  return {.code = "zubehoer-cv-laeuft",
          .message = base::sprintf("An %s läuft gerade ein Zubehör-CV-Zugriff — bitte abwarten",
                                   base::join(namen, ", ")),
          .busy = true};
}

Decoder::cvZugang::~cvZugang() {
  // A moved-from or default object holds a nil channel and must not free anything. Otherwise,
  // receiving the one unit lets the next waiting sender in.
  if (!token_.isNil()) (void)token_.tryRecv();
}

base::Result<Decoder::cvZugang> Decoder::cvZugangNehmen(const base::Context& ctx,
                                                        const std::string& itf) {
  base::Chan<base::Unit> token;
  {
    base::MutexLock lock(zugangMu_);
    base::Chan<base::Unit>& t = zugaenge_[itf];
    // Capacity 1 makes the buffered unit the token: the first send succeeds at once, a second
    // blocks until the holder's destructor receives.
    if (t.isNil()) t = base::Chan<base::Unit>::make(1);
    // Waiting on a copy outside zugangMu_ keeps a wait of up to 10 s from blocking other stations.
    token = t;
  }
  enum { genommen, abgebrochen, belegt } aus = belegt;
  base::select(base::sendCase(token, base::Unit{}, [&] { aus = genommen; }),
               base::recvCase(ctx.done(), [&] { aus = abgebrochen; }),
               base::timeoutCase(s_.clock(), kCVZugangWarten, [&] { aus = belegt; }));
  if (aus == genommen) return cvZugang(std::move(token));
  if (aus == abgebrochen) return base::fail(ctx.err().value_or(base::canceled()));
  return base::fail(
      drv::CVFehler{.Code = "cv_belegt", .Text = "an dieser Zentrale läuft noch ein CV-Zugriff"}
          .Error());
}

}  // namespace talvor::server
