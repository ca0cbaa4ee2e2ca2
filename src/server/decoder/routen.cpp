// The routes "/api/loco/cv/read" and "/api/loco/cv/write": the checks, the choice of the road,
// and the Ostrel's module roads.
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/analog/analog.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/bus/prograv.h"
#include "server/decoder/antworten.h"
#include "server/decoder/decoder.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// address, exakt and quelle are left out when empty, so a programming-track answer, which sets
// none of them, does not carry them.
TALVOR_JSON_FIELDS(cvLeseAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(cv, "cv"),
                   TALVOR_FIELD(address, "address", json::kOmitEmpty), TALVOR_FIELD(value, "value"),
                   TALVOR_FIELD(confirmed, "confirmed"), TALVOR_FIELD(reads, "reads"),
                   TALVOR_FIELD(exakt, "exakt", json::kOmitEmpty),
                   TALVOR_FIELD(quelle, "quelle", json::kOmitEmpty));
TALVOR_JSON_FIELDS(cvSchreibAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(cv, "cv"),
                   TALVOR_FIELD(value, "value"));
TALVOR_JSON_FIELDS(cvWeg, TALVOR_FIELD(interfaceId, "interfaceId"),
                   TALVOR_FIELD(wege, "wege"));
TALVOR_JSON_FIELDS(cvWegeAntwort, TALVOR_FIELD(stationen, "stationen"));

namespace decoder_routen_intern {

inline constexpr size_t kCVKoerperHoechstens = 64 * 1024;

// One body serves reading and writing; the read route ignores value. method picks the road:
// "progtrack" is the programming track, and on the module roads "pom" reads through the Prograv,
// while any other text, the empty one included, reads through RailCom. progAddr counts only where
// cvProgAdresseFuer finds no running Prograv but still lets the request through.
struct cvAnfrage {
  std::string interfaceId;
  int64_t address = 0;
  std::string protocol;
  int64_t speedSteps = 0;
  int64_t cv = 0;
  std::string method;
  int64_t progAddr = 0;
  int64_t value = 0;
};
TALVOR_JSON_DECLARE(cvAnfrage);
TALVOR_JSON_FIELDS(cvAnfrage, TALVOR_FIELD(interfaceId, "interfaceId"),
                   TALVOR_FIELD(address, "address"), TALVOR_FIELD(protocol, "protocol"),
                   TALVOR_FIELD(speedSteps, "speedSteps"), TALVOR_FIELD(cv, "cv"),
                   TALVOR_FIELD(method, "method"), TALVOR_FIELD(progAddr, "progAddr"),
                   TALVOR_FIELD(value, "value"));

}  // namespace decoder_routen_intern

using namespace decoder_routen_intern;

Decoder::Decoder(Server& s) : s_(s) {}

// The handlers capture this, so the Decoder has to outlive the mux it registers with.
void Decoder::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/loco/cv/read",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoCVRead(w, r); });
  mux.handle("/api/loco/cv/write",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoCVWrite(w, r); });
  mux.handle("/api/loco/cv/wege",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoCVWege(w, r); });
  mux.handle("/api/loco/cv/standard",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoCVStandard(w, r); });
  mux.handle("/api/loco/cv/abgleich",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoCVAbgleich(w, r); });
  mux.handle("/api/loco/cv/uebernehmen",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoCVUebernehmen(w, r); });
  mux.handle("/api/loco/aus-railcom",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoAusRailCom(w, r); });
  mux.handle("/api/loco/adresse/start",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoAdresseStart(w, r); });
  mux.handle("/api/loco/adresse/fortschritt", [this](http::ResponseWriter& w, http::Request& r) {
    handleLocoAdresseFortschritt(w, r);
  });
  mux.handle("/api/loco/scan/start",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoScanStart(w, r); });
  mux.handle("/api/loco/scan/progress",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoScanProgress(w, r); });
  mux.handle("/api/loco/scan/cancel",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoScanCancel(w, r); });
  mux.handle("/api/loco/scan/apply",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoScanApply(w, r); });
}

// Takes the central lock itself. Code that already holds s_.mu calls interfaceNameLocked instead,
// as cvProgAdresseFuer does.
std::string Decoder::interfaceName(const std::string& itf) {
  base::ReadOnlyLock lock(s_.mu);
  return s_.bus().interfaceNameLocked(itf);
}

std::shared_ptr<drv::Registry> Decoder::registry() { return s_.treiber().registry(); }

namespace {

// Steps 1 to 3 of both routes; false: answered.
bool anfrageLesen(Server& s, http::ResponseWriter& w, http::Request& r, cvAnfrage& req) {
  // The body is read last, so a wrong method or offline hardware is answered without parsing
  // anything. Each failing step has written its answer, and the caller just returns.
  if (r.method != "POST") {
    methodeNichtErlaubt(w);
    return false;
  }
  if (!s.hardware().requireHardwareOnline(w)) return false;
  return koerperLesen(w, r, req, kCVKoerperHoechstens);
}

// The analog lock and the device; false: answered.
std::optional<drv::Device> geraetFinden(Server& s, http::ResponseWriter& w, const cvAnfrage& req) {
  // An analog locomotive is refused before a device is looked up, so the client gets the analog
  // reason and not a complaint about the interface.
  if (std::optional<drv::AnalogAbsage> a = analogCVSperre(req.protocol, req.address)) {
    textAntwort(w, 400, a->Nachricht());
    return std::nullopt;
  }
  return s.treiber().resolveDevice(w, "drive", base::trimSpace(req.interfaceId),
                                   "kein Fahrinterface gefunden");
}

// Case and outer blanks do not matter: " M3 " counts as mfx just like "mfx".
bool istMfx(std::string_view proto) {
  const std::string_view p = base::trimSpace(proto);
  return base::equalFoldASCII(p, "mfx") || base::equalFoldASCII(p, "m3");
}

}  // namespace

void Decoder::handleLocoCVRead(http::ResponseWriter& w, http::Request& r) {
  cvAnfrage req;
  if (!anfrageLesen(s_, w, r, req)) return;
  // DCC numbers CVs from 1 and has 1024 of them, so 0 is as wrong as 1025.
  if (req.cv < 1 || req.cv > 1024) return textAntwort(w, 400, "CV muss 1..1024 sein");
  std::optional<drv::Device> dev = geraetFinden(s_, w, req);
  if (!dev) return;
  const drv::CVReadCommand c{
      .Address = req.address, .Protocol = req.protocol, .SpeedSteps = req.speedSteps, .CV = req.cv};
  std::shared_ptr<drv::CVProgrammer> prog = drv::MatchCVProgrammer(registry().get(), *dev);
  // A station named by the client, or one without a module programmer, gets the chance to program
  // by itself first; a true result means cvSelbstLesen has answered. With a blank interfaceId and
  // a module programmer at hand, that attempt is skipped and the module road is taken directly.
  if (!base::trimSpace(req.interfaceId).empty() || !prog) {
    if (cvSelbstLesen(w, r, req.method == "progtrack", *dev, c)) return;
  }
  if (prog) return moduleLesen(w, r, *dev, prog, req.method, req.progAddr, c);
  textAntwort(w, 400, "Dieses Fahrinterface kann keine CVs lesen");
}

// The roads each drive station offers: a station that programs by itself has its programming
// track and the main track ("pom"); an Ostrel has the Prograv's two where a running Prograv
// hangs on its bus, and the main track with the answer through a RailCom sensor ("rc").
void Decoder::handleLocoCVWege(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  std::vector<project::Interface> itfs;
  {
    // The list is copied so that the loop runs without the central lock; cvProgrammerLocationFor
    // is called outside it here and in cvProgAdresseFuer too.
    base::ReadOnlyLock lock(s_.mu);
    itfs = s_.project.Interfaces;
  }
  const std::shared_ptr<drv::Registry> reg = registry();
  cvWegeAntwort aus;
  for (const project::Interface& i : itfs) {
    const drv::Device dev = deviceFromInterface(i);
    cvWeg weg{.interfaceId = i.ID};
    const bool selbst = drv::MatchCVSelfProgrammer(reg.get(), dev) != nullptr;
    // Programming by itself wins: a station that matches both kinds is not treated as a module
    // station and so does not offer "rc".
    const bool modul = !selbst && drv::MatchCVProgrammer(reg.get(), dev) != nullptr;
    // A self-programming station gives progtrack and pom; an Ostrel with a running Prograv gives
    // progtrack, pom and rc; an Ostrel without one gives rc alone.
    if (selbst || (modul && cvProgrammerLocationFor(s_, i.ID))) {
      weg.wege.push_back("progtrack");
      weg.wege.push_back("pom");
    }
    if (modul) weg.wege.push_back("rc");
    // A station without any road is left out of the answer and not listed with an empty list.
    if (!weg.wege.empty()) aus.stationen.push_back(std::move(weg));
  }
  writeJSON(w, aus);
}

void Decoder::handleLocoCVWrite(http::ResponseWriter& w, http::Request& r) {
  cvAnfrage req;
  if (!anfrageLesen(s_, w, r, req)) return;
  if (req.cv < 1 || req.cv > 1024) return textAntwort(w, 400, "CV muss 1..1024 sein");
  // A CV holds one byte, so a larger value is refused here, before a device is resolved or a
  // command built.
  if (req.value < 0 || req.value > 255) return textAntwort(w, 400, "Wert muss 0..255 sein");
  std::optional<drv::Device> dev = geraetFinden(s_, w, req);
  if (!dev) return;
  const drv::CVWriteCommand c{.Address = req.address,
                              .Protocol = req.protocol,
                              .SpeedSteps = req.speedSteps,
                              .CV = req.cv,
                              .Value = req.value};
  std::shared_ptr<drv::CVProgrammer> prog = drv::MatchCVProgrammer(registry().get(), *dev);
  // The same choice as for reading, so a CV is written over the station type it was read from when
  // both requests name the same interface.
  if (!base::trimSpace(req.interfaceId).empty() || !prog) {
    if (cvSelbstSchreiben(w, r, req.method == "progtrack", *dev, c)) return;
  }
  // The protocol goes along separately because moduleSchreiben refuses mfx on the main track.
  if (prog) return moduleSchreiben(w, r, *dev, prog, req.method, req.progAddr, req.protocol, c);
  textAntwort(w, 400, "Dieses Fahrinterface kann keine CVs schreiben");
}

// --- The module roads ---

bool Decoder::moduleVorab(http::ResponseWriter& w, http::Request& r, const std::string& itf,
                          std::optional<cvZugang>& zugang) {
  const base::Context ctx = r.context();
  // Access to the station comes first and the job check second, so the job state is looked at once
  // this request already has its turn.
  base::Result<cvZugang> z = cvZugangNehmen(ctx, itf);
  if (!z) {
    // When the request's own context has ended, nobody is left to answer, and the function only
    // reports failure.
    if (!ctx.err()) cvFehlerAntwort(w, z.error());
    return false;
  }
  // A decoder job reads and writes over the same module and the answers name no job.
  mfxBelegung b;
  {
    // The state is copied under the lock and the conflict answered after it, so no network write
    // happens while s_.mu is held.
    base::MutexLock lock(s_.mu);
    b = mfxJobsBelegtLocked();
  }
  if (b.busy) {
    mfxKonfliktAntwort(w, b.code, b.message, b.locoId, b.jobId);
    return false;
  }
  // Access passes to the caller's variable only on success. The caller keeps it until its function
  // returns and thus for the whole read or write; on a conflict it ends with the local z.
  zugang.emplace(std::move(*z));
  return true;
}

std::optional<int64_t> Decoder::cvProgAdresseFuer(http::ResponseWriter& w, const std::string& itf,
                                                  int64_t angefragt) {
  // A running Prograv at this station decides the address, whatever the client asked for. The
  // requested one is used only if cvHoererMoeglichLocked allows it; otherwise the answer is 424
  // and the result empty.
  if (std::optional<int64_t> a = cvProgrammerLocationFor(s_, itf)) return a;
  std::string name;
  {
    base::MutexLock lock(s_.mu);
    if (cvHoererMoeglichLocked(s_, itf)) return angefragt;
    // Fetched in the same hold of the lock, so that the answer can be written after its release.
    name = s_.bus().interfaceNameLocked(itf);
  }
  textAntwort(w, 424,
              base::sprintf("An %s hängt kein betriebsbereiter Dravo-Prograv — anderen Ostrel "
                            "wählen.",
                            name));
  return std::nullopt;
}

namespace {

// Modules are listed somewhere, but no running Prograv anywhere.
bool progravFehlt(Server& s) {
  // False as well when no modules are known at all; in that case the decision is left to
  // cvProgAdresseFuer for the chosen station.
  auto [laufend, module] = cvProgrammerPresent(s);
  return module && !laufend;
}

}  // namespace

void Decoder::moduleLesen(http::ResponseWriter& w, http::Request& r, const drv::Device& dev,
                          const std::shared_ptr<drv::CVProgrammer>& prog, const std::string& method,
                          int64_t progAddr, const drv::CVReadCommand& c) {
  // Declared outside the branches so that access lasts until the read has returned and answered,
  // not just until moduleVorab is through.
  std::optional<cvZugang> zugang;
  if (method == "progtrack") {
    // No Prograv anywhere says more than "choose another station", as for writing.
    if (progravFehlt(s_))
      return textAntwort(w, 424,
                         "Kein Dravo-Prograv am Bus erkannt — Programmiergleis-Lesen nicht "
                         "möglich.");
    // The bus address is settled before access is taken, so a station without a Prograv is refused
    // without waiting for its turn.
    std::optional<int64_t> bus = cvProgAdresseFuer(w, dev.ID, progAddr);
    if (!bus) return;
    if (!moduleVorab(w, r, dev.ID, zugang)) return;
    return cvReadProgTrack(w, r, *prog, dev, *bus, c.CV);
  }
  // Only the main track needs an address, as the decoder is picked out by it there. On the
  // programming track the request goes to whatever stands on it, and the check above is never
  // reached.
  if (c.Address <= 0) return textAntwort(w, 400, "Lokadresse fehlt");
  if (!moduleVorab(w, r, dev.ID, zugang)) return;
  // Every method other than "pom" ends on the RailCom road below, a missing one included.
  if (method == "pom") return cvReadPOMCvprog(w, r, *prog, dev, c);
  cvReadRC(w, r, *prog, dev, c);
}

void Decoder::cvReadProgTrack(http::ResponseWriter& w, http::Request& r, drv::CVProgrammer& prog,
                              const drv::Device& dev, int64_t bus, int64_t cv) {
  const base::Context ctx = r.context();
  base::Result<int64_t> v = readProgTrackCVOnce(ctx, prog, bus, cv, dev);
  if (!v) {
    // A client that has gone gets neither an answer nor a misleading hint about track power.
    if (ctx.err()) return;
    // Silence and a refusal share status 504 but not the text: only the refusal has an error
    // message worth passing on.
    if (v.error().is(kKeineAntwort))
      return textAntwort(w, 504,
                         "keine Antwort vom Programmiergleis (Service-Mode-Lesen dauert) — Lok "
                         "aufgegleist? Prog-Gleis-Strom an?");
    return textAntwort(
        w, 504,
        "Programmiergleis-Lesen abgelehnt — Lok aufgegleist? Prog-Gleis-Strom an? (" +
            v.error().message() + ")");
  }
  s_.logf("CV %d am Programmiergleis gelesen: %d.", cv, *v);
  // One reading is enough on this road: it is reported as confirmed, and reads holds just that
  // value.
  writeJSON(w, cvLeseAntwort{.cv = cv, .value = *v, .confirmed = true, .reads = {*v}});
}

// The value, its confirmation and the single measurements come from cvLeseRC; this method only
// picks the failure hint that fits a RailCom sensor and shapes the answer.
void Decoder::cvReadRC(http::ResponseWriter& w, http::Request& r, drv::CVProgrammer& prog,
                       const drv::Device& dev, const drv::CVReadCommand& c) {
  base::Result<cvLesung> l = cvLeseRC(r.context(), prog, dev, c);
  if (!l)
    return cvLeseFehlerAntworten(
        w, l.error(), "keine RailCom-Antwort — Lok auf einem RailCom-Melder? DCC/Fahrstrom an?");
  s_.logf("CV %d an Adr %d gelesen: %d (%d Messungen, bestätigt=%v).", c.CV, c.Address, l->Wert,
          static_cast<int64_t>(l->Messungen.size()), l->Bestaetigt);
  writeJSON(w, cvLeseAntwort{.cv = c.CV,
                             .address = c.Address,
                             .value = l->Wert,
                             .confirmed = l->Bestaetigt,
                             .reads = l->Messungen});
}

// Unlike cvReadRC, the answer also carries exakt and the source "cvprog-hauptgleis", so the client
// can tell this main-track reading from one taken by a sensor.
void Decoder::cvReadPOMCvprog(http::ResponseWriter& w, http::Request& r, drv::CVProgrammer& prog,
                              const drv::Device& dev, const drv::CVReadCommand& c) {
  base::Result<cvLesung> l = cvLesePOMCvprog(r.context(), prog, dev, c);
  if (!l)
    return cvLeseFehlerAntworten(w, l.error(),
                                 "keine RailCom-Antwort über den Prograv — Lok auf dem Hauptgleis "
                                 "hinter dem Prograv? Kanal A (Hauptgleis) aktiv? DCC/Fahrstrom "
                                 "an?");
  s_.logf(
      "CV %d an Adr %d über den Prograv (Hauptgleis) gelesen: %d (%d Messungen, exakt=%v, "
      "bestätigt=%v).",
      c.CV, c.Address, l->Wert, static_cast<int64_t>(l->Messungen.size()), l->Exakt, l->Bestaetigt);
  writeJSON(w, cvLeseAntwort{.cv = c.CV,
                             .address = c.Address,
                             .value = l->Wert,
                             .confirmed = l->Bestaetigt,
                             .reads = l->Messungen,
                             .exakt = l->Exakt,
                             .quelle = "cvprog-hauptgleis"});
}

void Decoder::moduleSchreiben(http::ResponseWriter& w, http::Request& r, const drv::Device& dev,
                              const std::shared_ptr<drv::CVProgrammer>& prog,
                              const std::string& method, int64_t progAddr,
                              const std::string& protocol, const drv::CVWriteCommand& c) {
  const base::Context ctx = r.context();
  std::optional<cvZugang> zugang;
  base::Result<void> ok;
  // Writing knows two roads only: "pom", "rc" and an empty method all mean the main track.
  const bool progGleis = method == "progtrack";
  if (progGleis) {
    if (progravFehlt(s_))
      return textAntwort(w, 424,
                         "Kein Dravo-Prograv am Bus erkannt — Programmiergleis-Schreiben nicht "
                         "möglich.");
    // As in moduleLesen, every check that needs no access comes before moduleVorab, so a request
    // bound to be refused does not hold up the station.
    std::optional<int64_t> bus = cvProgAdresseFuer(w, dev.ID, progAddr);
    if (!bus) return;
    if (!moduleVorab(w, r, dev.ID, zugang)) return;
    ok = prog->WriteProgTrackCV(ctx, dev, *bus, c.CV, c.Value);
  } else {
    if (c.Address <= 0) return textAntwort(w, 400, "Lokadresse fehlt");
    // This refusal applies to the main track alone; the branch above does not look at the
    // protocol.
    if (istMfx(protocol))
      return textAntwort(w, 400,
                         "mfx-Decoder lassen sich hier am Hauptgleis nicht schreiben — dafür ist "
                         "der Einrichten-Dialog der Lok da (Zelle aus dem Katalog).");
    if (!moduleVorab(w, r, dev.ID, zugang)) return;
    // The command's own address selects the locomotive here, whereas the programming-track call
    // above passes the Prograv's bus address.
    ok = prog->WriteLocoCV(ctx, dev, c);
  }
  if (!ok) {
    // A request that has ended gets neither a log line nor an answer, so the log lists only
    // failures reported to a client.
    if (ctx.err()) return;
    s_.logf("CV-Schreiben (CV %d = %d) fehlgeschlagen: %v", c.CV, c.Value, ok.error());
    return textAntwort(w, 504, ok.error().message());
  }
  s_.logf("CV %d geschrieben: %d (%s).", c.CV, c.Value,
          progGleis ? "Programmiergleis" : "Hauptgleis/POM");
  // The value echoed is the one sent; nothing is read back from the decoder here.
  writeJSON(w, cvSchreibAntwort{.cv = c.CV, .value = c.Value});
}

}  // namespace talvor::server
