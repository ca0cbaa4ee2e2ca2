// Decoder programming over HTTP: the CV read and write routes of locomotive decoders with their
// roads (a command station that answers CVs itself, or the Ostrel's module roads with their
// answer waits), the programming-track pre-check, the CV error answers and the busy check of the
// long programming jobs.
//
// The module roads carry no job reference in their answers, so this part lets one CV access at
// a time run per station interface on them (a second waits at most 10 s, then "cv_belegt"), and
// refuses one while a programming job runs. The self-answering stations keep their own line.
//
// Locking: the central lock is held only in the device look-up, the module checks, the short
// read of the running locomotives and the busy check; every driver call, answer wait, log write
// and step-0 command runs without it. The busy check reads each job's live flag under the job's
// own mutex inside the central lock (central lock first). The per-station CV token is a channel,
// taken with no lock held; its table has a leaf lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/mutex.h"
#include "base/select.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "project/vehicles.h"
#include "server/server.h"
#include "server/sperren.h"
#include "sirdal/driver/driver.h"

namespace talvor::server {

class locoAdresseJob;
class locoScanJob;
struct scanDCCResult;
struct locoScanResult;
struct scanMFXResult;

// The locomotive a rescan names.
struct scanKnownLoco {
  std::string LocoID;
  int64_t SID = 0;
  uint32_t UID = 0;
};
struct scanProgGleis;
struct adressWeg;
struct adressAuftrag;
struct adressSchritt;

// --- Busy check of the programming jobs ---

// A programming job as the busy check sees it; the area that runs the job implements it.
class decoderJob {
 public:
  virtual ~decoderJob() = default;
  // Its live flag, read under the job's own mutex.
  virtual bool active() const = 0;
  // The locomotive and the job id of its progress; "" for kinds that carry none.
  virtual std::string locoId() const { return {}; }
  virtual std::string jobId() const { return {}; }
};
using decoderJobPtr = std::shared_ptr<const decoderJob>;

// One busy answer: a code, its German message, the read job's locomotive and job id.
struct mfxBelegung {
  std::string code{};
  std::string message{};
  std::string locoId{};
  std::string jobId{};
  bool busy = false;
};

// The conflict answer: 409 with all five keys, empty texts included.
void mfxKonfliktAntwort(http::ResponseWriter& w, const std::string& code,
                        const std::string& message, const std::string& locoId,
                        const std::string& jobId);

// Fields just taken over from a decoder reading, with the record right after the take-over.
struct cvUebernahmeSchutz {
  std::vector<std::string> Felder{};
  project::Loco Lok{};
};

// --- CV error answers ---

// "befehl_ungueltig" for an invalid command, else the code of the first CV error in the chain;
// "" for an error without a code.
std::string cvFehlerCode(const base::Error& e);
// Writes the JSON envelope with the code's status and the full error text; false (nothing
// written) when the error has no code.
bool cvFehlerAntwort(http::ResponseWriter& w, const base::Error& e);
// The first "anhalten" value of the query is exactly "1".
bool cvAnhaltenGewollt(const http::Request& r);

// A locomotive found running at a station before a programming-track access.
struct cvFahrendeLok {
  std::string Name{};
  int64_t Adresse = 0;
  std::string proto{};
  int64_t stufen = 0;
  std::string richtung{};
};

// --- Waiting for CV answers ---

// The result of a main-track read.
struct cvLesung {
  int64_t Wert = 0;
  bool Bestaetigt = false;
  bool Exakt = false;
  std::vector<int64_t> Messungen{};
};

inline constexpr base::ErrorKind kKeineAntwort{"keine Antwort"};
inline constexpr base::ErrorKind kKeinRailComMelder{
    "kein Melder (S88-Vortell) für den RailCom-Empfang gefunden/online"};
inline constexpr base::ErrorKind kKeinProgravHauptgleis{
    "Kein Dravo-Prograv am Bus erkannt — Hauptgleis-Lesen über den Prograv nicht möglich."};
const base::Error& errKeineAntwort();
const base::Error& errKeinRailComMelder();
const base::Error& errKeinProgravHauptgleis();

inline constexpr base::Duration kCVWarteGesamt = std::chrono::seconds(3);
inline constexpr base::Duration kCVNachsenden = std::chrono::milliseconds(700);
inline constexpr base::Duration kCVVersuchPause = std::chrono::milliseconds(300);
// How long a second CV access at the same station waits for the first.
inline constexpr base::Duration kCVZugangWarten = std::chrono::seconds(10);

// Sends, re-sends every 700 ms and gives up after 3 s (errKeineAntwort); the answer as received.
template <class T>
base::Result<T> awaitCV(base::Clock& clock, const base::Context& ctx, const base::Chan<T>& q,
                        const std::function<base::Result<void>()>& senden) {
  base::Timer gesamt = clock.newTimer(kCVWarteGesamt);
  struct Stop {
    base::Timer& t;
    ~Stop() { t.stop(); }
  } stop{gesamt};
  for (;;) {
    if (base::Result<void> s = senden(); !s) {
      if (std::optional<T> a = q.tryRecv()) return std::move(*a);
      return base::fail(s.error());
    }
    base::Timer nach = clock.newTimer(kCVNachsenden);
    enum { ende, abgelaufen, nochmal, antwort } aus = ende;
    std::optional<T> wert;
    base::select(base::recvCase(ctx.done(), [&] { aus = ende; }),
                 base::recvCase(gesamt.c(), [&] { aus = abgelaufen; }),
                 base::recvCase(nach.c(), [&] { aus = nochmal; }),
                 base::recvCase(q, [&](std::optional<T> v) {
                   aus = antwort;
                   wert = std::move(v);
                 }));
    nach.stop();
    switch (aus) {
      case ende:
        return base::fail(ctx.err().value_or(base::canceled()));
      case abgelaufen:
        return base::fail(errKeineAntwort());
      case nochmal:
        if (gesamt.c().tryRecv()) return base::fail(errKeineAntwort());
        continue;
      case antwort:
        // A closed queue (the driver went away) brings no answer.
        if (!wert) return base::fail(errKeineAntwort());
        return std::move(*wert);
    }
  }
}

// The most frequent value; among equally frequent ones the one read last.
int64_t cvMehrheit(const std::vector<int64_t>& messungen);

// The attempts of a RailCom read at one receiver, and of the Prograv's read-back; the device
// look-up, the module check and the feedback subscriptions are the caller's.
base::Result<cvLesung> cvLeseRCAn(base::Clock& clock, const base::Context& ctx,
                                  sirdal::driver::CVProgrammer& station,
                                  const sirdal::driver::Device& dev,
                                  sirdal::driver::CVResponder& empfaenger,
                                  const sirdal::driver::Device& empfaengerGeraet,
                                  const sirdal::driver::CVReadCommand& c);
base::Result<cvLesung> cvLesePOMAn(base::Clock& clock, const base::Context& ctx,
                                   sirdal::driver::CVProgrammer& station,
                                   const sirdal::driver::Device& dev,
                                   const sirdal::driver::CVReadCommand& c);

// --- The part ---

class Decoder {
 public:
  explicit Decoder(Server& s);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  void registerRoutes(http::ServeMux& mux);
  // Cancels and joins the address job and the scan.
  void stop();
  void handleLocoCVRead(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoCVWrite(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoCVWege(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // --- Comparison with the locomotive record and take-over ---
  void handleLocoCVStandard(http::ResponseWriter& w, http::Request& r);
  void handleLocoCVAbgleich(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoCVUebernehmen(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  struct lokGesetzt {
    std::vector<std::string> felder;
    bool gefunden = false;
    project::Loco kopie;
  };
  // Runs `aendern` on the project's record under the central lock and guards the fields it
  // names for the next save; then saves the project and tells the browsers.
  lokGesetzt lokAusDecoderSetzen(const std::string& id,
                                 const std::function<std::vector<std::string>(project::Loco&)>& aendern)
      TALVOR_EXCLUDES(s_.mu);
  // Copies the guarded fields into an incoming project; the ids of the entries it used, which
  // the save drops once it goes ahead.
  std::vector<std::string> cvUebernahmeSchuetzenLocked(project::File& neu) TALVOR_REQUIRES(s_.mu);
  // Drops the entries a save that went ahead has used.
  void cvUebernahmeVerbrauchtLocked(const std::vector<std::string>& ids) TALVOR_REQUIRES(s_.mu);

  // Decoder values taken over, by locomotive id, kept until a save that contains the
  // locomotive goes ahead. Not persisted.
  std::map<std::string, cvUebernahmeSchutz> cvUebernahmeGuard TALVOR_GUARDED_BY(s_.mu);

  // --- A locomotive from a RailCom reading ---
  void handleLocoAusRailCom(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // --- Programming-track pre-check ---
  std::vector<cvFahrendeLok> cvProgFahrbetrieb(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  int64_t cvProgAnhalten(const base::Context& ctx, const std::vector<cvFahrendeLok>& loks,
                         const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  // True: go on. False: answered.
  bool cvProgVorab(const base::Context& ctx, http::ResponseWriter& w,
                   const std::shared_ptr<sirdal::driver::CVSelfProgrammer>& station, bool anhalten,
                   const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  bool cvProgVorabFuer(const base::Context& ctx, http::ResponseWriter& w, const std::string& itf,
                       bool anhalten, const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);

  // --- The self-answering stations; false: the driver offers no such road, nothing written ---
  bool cvSelbstLesen(http::ResponseWriter& w, http::Request& r, bool progGleis,
                     const sirdal::driver::Device& dev, const sirdal::driver::CVReadCommand& c)
      TALVOR_EXCLUDES(s_.mu);
  bool cvSelbstSchreiben(http::ResponseWriter& w, http::Request& r, bool progGleis,
                         const sirdal::driver::Device& dev, const sirdal::driver::CVWriteCommand& c)
      TALVOR_EXCLUDES(s_.mu);

  // --- The answer waits of the module roads ---
  base::Result<int64_t> readProgTrackCVOnce(const base::Context& ctx,
                                            sirdal::driver::CVProgrammer& station, int64_t bus,
                                            int64_t cv, const sirdal::driver::Device& dev);
  base::Result<cvLesung> cvLeseRC(const base::Context& ctx, sirdal::driver::CVProgrammer& station,
                                  const sirdal::driver::Device& dev,
                                  const sirdal::driver::CVReadCommand& c) TALVOR_EXCLUDES(s_.mu);
  base::Result<cvLesung> cvLesePOMCvprog(const base::Context& ctx,
                                         sirdal::driver::CVProgrammer& station,
                                         const sirdal::driver::Device& dev,
                                         const sirdal::driver::CVReadCommand& c)
      TALVOR_EXCLUDES(s_.mu);
  void cvLeseFehlerAntworten(http::ResponseWriter& w, const base::Error& e,
                             std::string_view keineAntwort);

  // --- One CV access per station on the module roads ---
  // Holds the station's token until destroyed.
  class cvZugang {
   public:
    cvZugang() = default;
    explicit cvZugang(base::Chan<base::Unit> token) : token_(std::move(token)) {}
    cvZugang(cvZugang&& o) noexcept : token_(std::exchange(o.token_, {})) {}
    cvZugang& operator=(cvZugang&&) = delete;
    ~cvZugang();

   private:
    base::Chan<base::Unit> token_;
  };
  // Waits within the context, at most 10 s; then the CV error "cv_belegt".
  base::Result<cvZugang> cvZugangNehmen(const base::Context& ctx, const std::string& itf)
      TALVOR_EXCLUDES(zugangMu_);

  // --- Busy check ---
  // Rows 1 to 4: scan, read job, write job, address job. Requires: mu held.
  mfxBelegung mfxJobsBelegtLocked() TALVOR_REQUIRES(s_.mu);
  // Rows 1 to 5: the jobs, then accessory CV accesses over the module bus.
  mfxBelegung mfxBelegtLocked() TALVOR_REQUIRES(s_.mu);

  // --- Address job ---
  void handleLocoAdresseStart(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoAdresseFortschritt(http::ResponseWriter& w, http::Request& r)
      TALVOR_EXCLUDES(s_.mu);
  // The limits of the locomotive's own interface: (highest short, highest address).
  std::pair<int64_t, int64_t> adressGrenzenFuerLok(const project::Loco& l) TALVOR_EXCLUDES(s_.mu);
  bool adresseBelegtLocked(int64_t adresse) TALVOR_REQUIRES(s_.mu);
  // The way and its optional preparation, or the refusal's text.
  base::Result<std::pair<adressWeg, std::function<void(const base::Context&)>>> adressWegBauen(
      const std::string& method, const std::string& interfaceId, int64_t progAddr,
      const sirdal::driver::Device& dev, const project::Loco& lok) TALVOR_EXCLUDES(s_.mu);

  // --- Locomotive scan ---
  void handleLocoScanStart(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoScanProgress(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoScanCancel(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoScanApply(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // The programming module's outputs switched to the programming track: (when it went on, ok).
  std::pair<base::Time, bool> progGleisSchalten(const base::Context& ctx, const std::string& itf,
                                                int64_t modul) TALVOR_EXCLUDES(s_.mu);
  std::pair<base::Time, bool> progGleisBereitmachen(const base::Context& ctx,
                                                    const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  // Appends a scanned locomotive (maintenance interval 144000 s when unset), guards it for the
  // next browser save and saves at once.
  base::Result<void> scanLokEinfuegen(project::Loco& l) TALVOR_EXCLUDES(s_.mu);
  // Changes the project's locomotive under the central lock ("kein Projekt geladen", "Lok
  // nicht gefunden"), then saves at once.
  base::Result<locoScanResult> scanLokAendern(
      const std::string& id, const std::function<locoScanResult(project::Loco&)>& aendern)
      TALVOR_EXCLUDES(s_.mu);
  base::Result<locoScanResult> createScannedLoco(const scanDCCResult& d) TALVOR_EXCLUDES(s_.mu);
  base::Result<locoScanResult> refreshScannedLoco(const std::string& id, const scanDCCResult& d)
      TALVOR_EXCLUDES(s_.mu);
  // (id, name) of the first DCC locomotive at the address.
  std::optional<std::pair<std::string, std::string>> findDCCLocoByAddress(int64_t adresse)
      TALVOR_EXCLUDES(s_.mu);
  void runLocoScan(const base::Context& ctx, const std::shared_ptr<locoScanJob>& job,
                   const scanProgGleis& weg, const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);

  // --- mfx scan ---
  // (id, name) of the first locomotive whose decoder UID text is exactly "0x%08X" of `uid`.
  std::optional<std::pair<std::string, std::string>> findMfxLocoByUID(uint32_t uid)
      TALVOR_EXCLUDES(s_.mu);
  base::Result<scanKnownLoco> resolveKnownScanLoco(const std::string& locoId)
      TALVOR_EXCLUDES(s_.mu);
  base::Result<locoScanResult> createScannedMfxLoco(const scanMFXResult& m) TALVOR_EXCLUDES(s_.mu);
  base::Result<locoScanResult> refreshScannedMfxLoco(const std::string& id,
                                                     const scanMFXResult& m)
      TALVOR_EXCLUDES(s_.mu);
  // Switches the Prograv's mfx search on: (restore, changed, ok).
  std::tuple<std::function<void()>, bool, bool> enableMfxSearch(const std::string& itf)
      TALVOR_EXCLUDES(s_.mu);
  struct mfxFund {
    int64_t sid = 0;
    uint32_t uid = 0;
    std::function<void()> zurueck;
    bool ok = false;
  };
  mfxFund mfxScanDiscover(const base::Context& ctx, const std::shared_ptr<locoScanJob>& job,
                          sirdal::driver::LocoInfoProber& prober, int64_t progAddr,
                          const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  void mfxScanLauf(const base::Context& ctx, const std::shared_ptr<locoScanJob>& job,
                   const std::shared_ptr<sirdal::driver::LocoInfoProber>& prober, int64_t progAddr,
                   bool force, const std::optional<scanKnownLoco>& known,
                   const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);

  // The mfx scan run; empty: an "mfx" start is refused as by a station that cannot read mfx.
  base::Slot<void(const base::Context& ctx, const std::shared_ptr<locoScanJob>& job,
                  const std::shared_ptr<sirdal::driver::LocoInfoProber>& prober, int64_t progAddr,
                  bool force, const std::optional<scanKnownLoco>& known,
                  const sirdal::driver::Device& dev)>
      runLocoScanMFX{"runLocoScanMFX"};
  // Ends the open mfx write session when a scan over the programming module starts. Called with
  // mu held.
  base::Slot<void()> mfxWriteSessLeeren{"mfxWriteSessLeeren"};

  // The last address job and the last scan, or none.
  std::shared_ptr<locoAdresseJob> locoAdresseAktuell TALVOR_GUARDED_BY(s_.mu);
  std::shared_ptr<locoScanJob> locoScanAktuell TALVOR_GUARDED_BY(s_.mu);

  // The single-instance job slots: the last job of that kind or none. Called with mu held.
  base::Slot<decoderJobPtr()> locoScan{"locoScan"};
  base::Slot<decoderJobPtr()> locoAdresse{"locoAdresse"};
  base::Slot<decoderJobPtr()> mfxCfgRead{"mfxCfgRead"};
  base::Slot<decoderJobPtr()> mfxWrite{"mfxWrite"};
  // The display names of the stations whose accessory CV access runs over the module bus,
  // sorted. Called with mu held.
  base::Slot<std::vector<std::string>()> zubehoerCVAktiv{"zubehoerCVAktiv"};

 private:
  // The Ostrel road of a read or write; the token and the busy check come first.
  void moduleLesen(http::ResponseWriter& w, http::Request& r, const sirdal::driver::Device& dev,
                   const std::shared_ptr<sirdal::driver::CVProgrammer>& prog,
                   const std::string& method, int64_t progAddr,
                   const sirdal::driver::CVReadCommand& c) TALVOR_EXCLUDES(s_.mu);
  void moduleSchreiben(http::ResponseWriter& w, http::Request& r, const sirdal::driver::Device& dev,
                       const std::shared_ptr<sirdal::driver::CVProgrammer>& prog,
                       const std::string& method, int64_t progAddr, const std::string& protocol,
                       const sirdal::driver::CVWriteCommand& c) TALVOR_EXCLUDES(s_.mu);
  // True: the module roads may start (token taken into `zugang`); false: answered.
  bool moduleVorab(http::ResponseWriter& w, http::Request& r, const std::string& itf,
                   std::optional<cvZugang>& zugang) TALVOR_EXCLUDES(s_.mu);
  std::optional<int64_t> cvProgAdresseFuer(http::ResponseWriter& w, const std::string& itf,
                                           int64_t angefragt) TALVOR_EXCLUDES(s_.mu);
  void cvReadProgTrack(http::ResponseWriter& w, http::Request& r,
                       sirdal::driver::CVProgrammer& prog, const sirdal::driver::Device& dev,
                       int64_t bus, int64_t cv) TALVOR_EXCLUDES(s_.mu);
  void cvReadRC(http::ResponseWriter& w, http::Request& r, sirdal::driver::CVProgrammer& prog,
                const sirdal::driver::Device& dev, const sirdal::driver::CVReadCommand& c)
      TALVOR_EXCLUDES(s_.mu);
  void cvReadPOMCvprog(http::ResponseWriter& w, http::Request& r,
                       sirdal::driver::CVProgrammer& prog, const sirdal::driver::Device& dev,
                       const sirdal::driver::CVReadCommand& c) TALVOR_EXCLUDES(s_.mu);
  std::string interfaceName(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  std::shared_ptr<sirdal::driver::Registry> registry() TALVOR_EXCLUDES(s_.mu);

  Server& s_;
  base::Mutex zugangMu_{"decoder.zugangMu", kRangCVZugang};
  // Interface id -> its CV token (capacity 1); bounded by the interfaces CV routes resolved.
  std::map<std::string, base::Chan<base::Unit>> zugaenge_ TALVOR_GUARDED_BY(zugangMu_);
  // The address job and the scan with their page restores; last, so they end first.
  base::TaskGroup jobs_;
};

// Puts the address job and the scan into the decoder jobs' busy check.
void decoderJobsAnschliessen(Server& s);

}  // namespace talvor::server
