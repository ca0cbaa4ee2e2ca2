// The S88-module firmware routes: what the update server offers for a module type, the start
// (from the server, from files on this computer or from an upload) and the module restart.
#include <filesystem>

#include "base/format.h"
#include "base/http/handler.h"
#include "base/http/multipart.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/firmware/firmware.h"
#include "server/melder/melder.h"
#include "server/server.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/zustand/stroeme.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace {

namespace drv = sirdal::driver;
using namespace std::chrono_literals;

// Limit for the JSON bodies of the start and the restart route.
constexpr size_t kS88JsonKoerper = 8192;
// Limit for the whole multipart body, both files and the part headers together; it is twice
// kFwDateiMax.
constexpr size_t kS88Formular = 16777216;
// Bounds the whole UpdateFirmware call, which gets the bus and the track file together.
constexpr base::Duration kS88UpdateFrist = 300s;
constexpr base::Duration kS88NeustartFrist = 6s;

// A non-blank Version selects the server download, which uses Type and Channel; otherwise BusPath
// and TrackPath name the files. Address starts at 0, outside the valid 1–127, so a body that sets
// no address is refused.
struct s88StartReq {
  std::string InterfaceID;
  int64_t Address = 0;
  std::string BusPath;
  std::string TrackPath;
  int64_t Type = 0;
  std::string Channel;
  std::string Version;
};
TALVOR_JSON_DECLARE(s88StartReq);
TALVOR_JSON_FIELDS(s88StartReq, TALVOR_FIELD(InterfaceID, "interfaceId"),
                   TALVOR_FIELD(Address, "address"), TALVOR_FIELD(BusPath, "busPath"),
                   TALVOR_FIELD(TrackPath, "trackPath"), TALVOR_FIELD(Type, "type"),
                   TALVOR_FIELD(Channel, "channel"), TALVOR_FIELD(Version, "version"));

struct s88RebootReq {
  std::string InterfaceID;
  int64_t Address = 0;
};
TALVOR_JSON_DECLARE(s88RebootReq);
TALVOR_JSON_FIELDS(s88RebootReq, TALVOR_FIELD(InterfaceID, "interfaceId"),
                   TALVOR_FIELD(Address, "address"));

struct s88VersionEintrag {
  std::string Version;
};
TALVOR_JSON_DECLARE(s88VersionEintrag);
TALVOR_JSON_FIELDS(s88VersionEintrag, TALVOR_FIELD(Version, "version"));

// Only these two module types have a server folder. For others the info route reports "supported":
// false and the start route answers 400.
std::optional<std::string> s88Ordner(int64_t typ) {
  if (typ == 49) return "Dravo-Kanto-8-V2";
  if (typ == 52) return "Dravo-Kanto-8P-V2";
  return std::nullopt;
}

// A decimal number, or 0 for anything else.
int64_t zahlOderNull(std::string_view t) { return base::parseDecimal(base::trimSpace(t)).value_or(0); }

// A blank path fails before the disk is touched. lexically_normal works on the text alone, so
// "a/../b.hex" becomes "b.hex" without resolving symbolic links.
base::Result<std::string> readHexPath(std::string_view pfad) {
  pfad = base::trimSpace(pfad);
  if (pfad.empty()) return base::fail("Pfad fehlt");
  return fwDateiLesen(std::filesystem::path(std::string(pfad)).lexically_normal().string(),
                      kFwDateiMax);
}

std::vector<uint8_t> alsBytes(std::string s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

// Each outcome is sent with status 200, so the page has to read "supported" and "error" to tell
// them apart. A type that is not a number becomes 0 and counts as unsupported.
void Firmware::handleS88FwServerInfo(http::ResponseWriter& w, http::Request& r) {
  std::optional<std::string> ordner = s88Ordner(zahlOderNull(r.query().get("type")));
  if (!ordner)
    return writeJSONKodiert(w, 200, geordnet().mit("ok", true).mit("supported", false).fertig());
  // Normalised here so that the answer names the channel really fetched: a request for "Beta"
  // reports "stable".
  const std::string kanal = fwKanal(r.query().get("channel"));
  base::Result<std::optional<fwVersionMap>> m =
      fwFetchVersions(r.context(), quelle(), *ordner, kanal);
  geordnet a;
  a.mit("ok", true).mit("supported", true);
  if (!m) return writeJSONKodiert(w, 200, a.mit("error", m.error().message()).fertig());
  if (!*m)
    return writeJSONKodiert(w, 200, a.mit("error", std::string("keine Firmware auf dem Server")).fertig());
  json::List<s88VersionEintrag> versionen = json::List<s88VersionEintrag>::makeEmpty();
  for (const std::string& v : fwVersionenAbsteigend(**m)) versionen.push_back({v});
  a.mit("channel", kanal).mit("folder", *ordner).mit("versions", versionen);
  // The list is sorted newest first, so its front is the latest version. An empty catalogue gives
  // an empty text, since front() on an empty list would be invalid.
  a.mit("latest", versionen.empty() ? std::string() : versionen.front().Version);
  writeJSONKodiert(w, 200, a.fertig());
}

// Collects both files while the request is still open, checks address, device and driver, and then
// hands the transfer to a task of its own. The answer "ok" therefore says only that the start was
// accepted; progress and outcome go through the job.
void Firmware::handleS88FirmwareStart(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  // From here until the task takes over, each early exit has to finish the job, or it would stay
  // open without anything working on it.
  std::shared_ptr<fwJob> job = jobOeffnen(w);
  if (!job) return;
  // Ends the job with a fixed text and gives the actual reason to the caller over HTTP. It
  // captures locals by reference, so it must not be used inside the task started below.
  auto abbrechen = [&](int status, const std::string& text) {
    job->finish(base::Error("Start abgebrochen"));
    textAntwort(w, status, text);
  };
  std::string itfID, bus, track;
  int64_t adresse = 0;
  // Tests only the beginning, so "application/json; charset=utf-8" is accepted too. Other content
  // types are read as an upload form.
  if (r.header.get("Content-Type").starts_with("application/json")) {
    s88StartReq req;
    base::Result<std::string> body = r.body(kS88JsonKoerper);
    if (!body) return abbrechen(400, body.error().message());
    if (base::Result<void> ok = json::unmarshal(*body, req); !ok)
      return abbrechen(400, ok.error().message());
    itfID = std::string(base::trimSpace(req.InterfaceID));
    adresse = req.Address;
    // A version of blanks alone counts as none and leads to the file paths.
    if (!base::trimSpace(req.Version).empty()) {
      std::optional<std::string> ordner = s88Ordner(req.Type);
      if (!ordner) return abbrechen(400, "kein Server-Ordner für diesen Modultyp");
      job->update(1, "download", "Firmware wird vom Server geladen …");
      // One copy of the source serves both calls, so catalogue and files are fetched with the same
      // root and settings.
      const FwQuelle q = quelle();
      base::Result<std::optional<fwVersionMap>> m =
          fwFetchVersions(r.context(), q, *ordner, req.Channel);
      // Failures on the server side answer 502, whereas wrong input from the caller answers 400.
      if (!m) return abbrechen(502, m.error().message());
      if (!*m) return abbrechen(502, "keine Firmware auf dem Server");
      auto paar = fwDownloadS88Pair(r.context(), q, *ordner,
                                    std::string(base::trimSpace(req.Version)), **m);
      if (!paar) return abbrechen(502, paar.error().message());
      bus = std::move(paar->first);
      track = std::move(paar->second);
    } else {
      base::Result<std::string> b = readHexPath(req.BusPath);
      if (!b) return abbrechen(400, "Bus-CPU-Datei: " + b.error().message());
      base::Result<std::string> t = readHexPath(req.TrackPath);
      if (!t) return abbrechen(400, "Track-CPU-Datei: " + t.error().message());
      bus = std::move(*b);
      track = std::move(*t);
    }
  } else {
    base::Result<std::string> body = r.body(kS88Formular);
    if (!body) return abbrechen(400, "Upload ungültig: " + body.error().message());
    auto form = http::MultipartLesen(r.header.get("Content-Type"), *body);
    if (!form) return abbrechen(400, "Upload ungültig: " + form.error().message());
    // A missing field gives an empty text. For the address that becomes 0, which the range check
    // below refuses.
    auto wert = [&](const char* name) {
      auto it = form->find(name);
      return it == form->end() ? std::string() : it->second.daten;
    };
    itfID = wert("interfaceId");
    adresse = zahlOderNull(wert("address"));
    // A part counts as a file only if it carries a file name; a plain text field called "mainhex"
    // is treated as missing.
    auto datei = [&](const char* name) -> std::optional<std::string> {
      auto it = form->find(name);
      if (it == form->end() || it->second.dateiname.empty()) return std::nullopt;
      return it->second.daten.substr(0, kFwDateiMax);
    };
    std::optional<std::string> b = datei("mainhex");
    if (!b) return abbrechen(400, "Bus-CPU HEX fehlt");
    std::optional<std::string> t = datei("trackhex");
    if (!t) return abbrechen(400, "Track-CPU HEX fehlt (für Kanto-8 v2/-P v2 Pflicht)");
    bus = std::move(*b);
    track = std::move(*t);
  }
  // Stands after both branches so that JSON and form requests pass the same check.
  if (adresse < 1 || adresse > 127) return abbrechen(400, "Adresse ungültig (1–127)");
  // resolveDevice is given w and the message to answer with itself. Hence only the job is finished
  // below; abbrechen would write a second answer.
  std::optional<drv::Device> dev = s_.treiber().resolveDevice(w, "feedback", itfID, "kein S88-Interface gefunden");
  if (!dev) {
    job->finish(base::Error("Start abgebrochen"));
    return;
  }
  std::shared_ptr<drv::FirmwareUpdater> fu =
      drv::erstesMit<drv::FirmwareUpdater>(s_.treiber().registry().get(), *dev);
  if (!fu) return abbrechen(400, "Dieses Gerät unterstützt kein Firmware-Update");
  // Set before the streams are stopped, and cleared by the task once UpdateFirmware has returned,
  // before the streams are brought back.
  s88Laeuft_ = true;
  s_.melder().stopFeedbackStream(itfID);
  // The resolved device may carry another ID than the requested one, for instance when none was
  // named, so the stream under its own ID is stopped as well.
  if (!dev->ID.empty() && dev->ID != itfID) s_.melder().stopFeedbackStream(dev->ID);
  // The task outlives the request, so it owns what it needs: shared pointers to job and driver, a
  // copy of the device and the moved file contents. It must not touch w or r. Without mutable, the
  // std::move calls on bus and track would copy instead.
  starten([this, job, fu, dev = *dev, adresse, bus = alsBytes(std::move(bus)),
           track = alsBytes(std::move(track))](base::Context gruppe) mutable {
    // The limit hangs on the task's own context, not on r.context(), because the transfer goes on
    // after the request has been answered.
    auto [ctx, cancel] = base::withTimeout(gruppe, kS88UpdateFrist, s_.clock());
    base::Result<void> r =
        fu->UpdateFirmware(ctx, dev, adresse, std::move(bus), std::move(track),
                           [job](drv::FirmwareProgress p) { job->update(p.Percent, p.Phase, p.Status); });
    s88Laeuft_ = false;
    // The line first: whoever sees the job's end finds it in the log.
    if (r) {
      s_.logf("S88-Firmware-Update Modul %d: Upload fertig, wartet auf Booster-ein + Neustart",
              adresse);
    } else {
      s_.logf("S88-Firmware-Update Modul %d fehlgeschlagen: %v", adresse, r.error().message());
    }
    // An empty optional reports success, which here means that the upload is complete. The module
    // still needs its restart, for which handleS88FirmwareReboot exists.
    job->finish(r ? std::nullopt : std::optional<base::Error>(r.error()));
    cancel();
    // The streams were stopped for the transfer; with the bus free again they come back.
    s_.stroeme().reconcileStreamMux();
  });
  writeJSONKodiert(w, 200, geordnet().mit("ok", true).fertig());
}

// Runs entirely within the request and opens no job, so the answer already tells whether the
// restart worked.
void Firmware::handleS88FirmwareReboot(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  s88RebootReq req;
  (void)koerperLesen(r, req, kS88JsonKoerper);
  // The result of reading the body is dropped above; a body that supplied no address leaves 0 and
  // is refused here.
  if (req.Address < 1 || req.Address > 127) return textAntwort(w, 400, "Adresse ungültig (1–127)");
  std::optional<drv::Device> dev =
      s_.treiber().resolveDevice(w, "feedback", base::trimSpace(req.InterfaceID),
                                  "kein S88-Interface gefunden");
  if (!dev) return;
  std::shared_ptr<drv::FirmwareUpdater> fu =
      drv::erstesMit<drv::FirmwareUpdater>(s_.treiber().registry().get(), *dev);
  if (!fu) return textAntwort(w, 400, "Dieses Gerät unterstützt kein Firmware-Update");
  auto [ctx, cancel] = base::withTimeout(r.context(), kS88NeustartFrist, s_.clock());
  base::Result<void> ok = fu->RebootModule(ctx, *dev, req.Address);
  // Called before the result is looked at, so the time limit is released on success and on failure
  // alike.
  cancel();
  if (!ok) {
    s_.logf("S88-Modul %d Neustart fehlgeschlagen: %v", req.Address, ok.error().message());
    return textAntwort(w, 502, ok.error().message());
  }
  s_.logf("S88-Modul %d neugestartet (Firmware-Abschluss)", req.Address);
  writeJSONKodiert(w, 200, geordnet().mit("ok", true).fertig());
}

}  // namespace talvor::server
