// The bus-module firmware routes ("/api/interfaces/dravobus/firmware/…": what a module runs and
// what the update server offers, the start) and the job that carries one update out: bus
// polling paused and the locomotive stream stopped first, the held connection waited for, the
// Prograv sent into its bootloader, the image transferred by the Ostrel driver, and the module
// list read until the module runs its application again.
//
// The image is checked completely before the job opens: its window, block alignment and data;
// the driver checks the Prograv's window once more before the first block.
#include <filesystem>

#include "base/format.h"
#include "base/nutzertext.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/bus/endpunkte.h"
#include "server/diagnose/akten.h"
#include "server/firmware/busfw.h"
#include "server/firmware/busfw_journal.h"
#include "server/firmware/firmware.h"
#include "server/lok/lok.h"
#include "server/server.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/zustand/stroeme.h"
#include "sirdal/driver/registry.h"
#include "sirdal/driver/stationsdiagnose.h"

namespace talvor::server {

namespace {

namespace drv = sirdal::driver;
namespace db = sirdal::dravobus;
namespace ost = sirdal::drivers::ostrel;
using namespace std::chrono_literals;

// The address is optional so that a missing one can be told from 0 and gets its own message.
struct busFwInfoReq {
  std::string id;
  std::optional<int64_t> address;
  std::string channel;
};
TALVOR_JSON_DECLARE(busFwInfoReq);
TALVOR_JSON_FIELDS(busFwInfoReq, TALVOR_FIELD(id, "id"), TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(channel, "channel"));

// The image comes from FilePath, else from HexText, else from the server by Channel and Version.
// Type 0 skips the comparison with the module found, and PadSize 0 asks for the standard window.
struct busFwFlashReq {
  std::string InterfaceID;
  int64_t Address = 0;
  int64_t Type = 0;
  std::string Channel;
  std::string Version;
  std::string HexText;
  std::string FilePath;
  int64_t PadSize = 0;
};
TALVOR_JSON_DECLARE(busFwFlashReq);
TALVOR_JSON_FIELDS(busFwFlashReq, TALVOR_FIELD(InterfaceID, "interfaceId"),
                   TALVOR_FIELD(Address, "address"), TALVOR_FIELD(Type, "type"),
                   TALVOR_FIELD(Channel, "channel"), TALVOR_FIELD(Version, "version"),
                   TALVOR_FIELD(HexText, "hexText"), TALVOR_FIELD(FilePath, "filePath"),
                   TALVOR_FIELD(PadSize, "padSize"));

struct busFwVersion {
  std::string Version;
  int64_t Size = 0;
};
TALVOR_JSON_DECLARE(busFwVersion);
TALVOR_JSON_FIELDS(busFwVersion, TALVOR_FIELD(Version, "version"), TALVOR_FIELD(Size, "size"));

// Answers from the last known bus state without asking the bus. The lock covers fetching the
// pointer alone; the pointer keeps the state alive during the search, and the caller gets a copy
// of the module.
std::optional<db::Module> modulAn(Server& s, const std::string& itf, int64_t adresse)
    TALVOR_EXCLUDES(s.mu) {
  Bus::StatePtr st;
  {
    base::MutexLock l(s.mu);
    st = s.bus().busStateLocked(itf);
  }
  if (!st) return std::nullopt;
  for (const db::Module& m : st->Modules)
    if (m.Address == adresse) return m;
  return std::nullopt;
}

}  // namespace

// Types without a folder have no online update, but they can still be updated from a file, since
// handleBusFwFlash asks for the folder only on the server path.
std::optional<std::string> busFwOrdner(int64_t typ) {
  switch (typ) {
    case 3: return "Dravo-Booster";
    case 5: return "Dravo-Tachrin";
    case 6: return "Dravo-MaxiBooster";
    case 7: return "Dravo-MaxiBoosterPlus";
    case 10: return "Dravo-Prograv";
    default: return std::nullopt;
  }
}

// Returns start address and length of the window that ParseBusModuleImageAt works with. Type 5
// with size 0 gives the whole standard area from 0, and with a smaller size that size from 0. Type
// 10 knows a single window, whether asked for by 0 or by its exact size: a smaller one would fail
// the bootloader's CRC, a larger one would reach into the settings.
base::Result<std::pair<int64_t, int64_t>> busFwGeometrie(int64_t typ, int64_t groesse) {
  if (groesse < 0)
    return base::fail(
        base::sprintf("Fenstergröße %d abgelehnt: eine Größe ist nie negativ", groesse));
  if (typ != 10) {
    // The sized image of every other module starts at address 0 and ends within the module's
    // application area.
    if (groesse == 0) return std::pair<int64_t, int64_t>{0, ost::kBusFwStandardGroesse};
    if (groesse <= ost::kBusFwStandardGroesse) return std::pair<int64_t, int64_t>{0, groesse};
    return base::fail(base::sprintf(
        "Fenstergröße 0x%X abgelehnt: ein Bus-Modul vom Typ %d fasst höchstens 0x%X Byte "
        "Firmware (ab Adresse 0)",
        groesse, typ, ost::kBusFwStandardGroesse));
  }
  if (groesse == 0 || groesse == ost::kProgravFenster)
    return std::pair<int64_t, int64_t>{ost::kProgravBasis, ost::kProgravFenster};
  if (groesse < ost::kProgravFenster)
    return base::fail(base::sprintf(
        "Fenstergröße 0x%X abgelehnt: der Bootloader des Progravs prüft die CRC immer über das "
        "ganze Fenster 0x%X — mit einem kleineren Fenster startet die App nie",
        groesse, ost::kProgravFenster));
  return base::fail(base::sprintf(
      "Fenstergröße 0x%X abgelehnt: beim Prograv endet das App-Fenster bei 0x3F7FF — ab 0x3F800 "
      "liegen seine Einstellungen, die nie überschrieben werden dürfen (höchstens 0x%X)",
      groesse, ost::kProgravFenster));
}

// "v1.4" gives "1.4"; a text without the small leading v gives "". A module in its bootloader
// counts as having no installed version, so no comparison with the server takes place for it.
std::string busFwInstalledVersion(std::string_view firmware, bool bootloader) {
  if (bootloader) return "";
  std::string_view t = base::trimSpace(firmware);
  if (!t.starts_with('v')) return "";
  return std::string(t.substr(1));
}

// Once the module is found, the answer is 200 even when the server part fails: the module's data
// goes out with "serverError" in place of "server", so the page can still show what is installed.
void Firmware::handleBusFwInfo(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  busFwInfoReq req;
  if (!koerperLesen(w, r, req)) return;
  const std::string id(base::trimSpace(req.id));
  if (id.empty()) return textAntwort(w, 400, "Interface-ID fehlt");
  if (!req.address) return textAntwort(w, 400, "address fehlt");
  std::optional<busZiel> z = ostrelForBus(s_, w, id);
  // ostrelForBus was given w and has answered the failure itself; a second answer must not follow.
  if (!z) return;
  std::optional<db::Module> m = modulAn(s_, id, *req.address);
  if (!m)
    return textAntwort(w, 400,
                       base::sprintf("An Bus-Adresse %d ist kein Modul bekannt — erst den Bus "
                                     "einlesen.",
                                     *req.address));
  const std::string installiert = busFwInstalledVersion(m->Firmware, m->Bootloader);
  geordnet a;
  a.mit("ok", true).mit("address", m->Address).mit("type", m->Type).mit("typeName", m->TypeName);
  a.mit("firmware", m->Firmware).mit("bootloader", m->Bootloader).mit("installed", installiert);
  a.mit("needsFirmware", m->Bootloader);
  std::optional<std::string> ordner = busFwOrdner(m->Type);
  if (!ordner)
    return writeJSONKodiert(
        w, 200,
        a.mit("serverError", base::sprintf("Für %s (Typ %d) ist kein Online-Update hinterlegt.",
                                           m->TypeName, m->Type))
            .fertig());
  std::string kanal = fwKanal(req.channel);
  const FwQuelle q = quelle();
  base::Result<std::optional<fwVersionMap>> v = fwFetchVersions(r.context(), q, *ordner, kanal);
  // The result has three states: an error, no list for this channel, or a list. Beta is tried only
  // when stable has no list, not after an error. If beta brings nothing either, v stays as it was
  // and the message below names stable; otherwise `kanal` follows, so the answer says where the
  // versions come from.
  if (v && !*v && kanal == "stable") {
    base::Result<std::optional<fwVersionMap>> beta = fwFetchVersions(r.context(), q, *ordner, "beta");
    if (beta && *beta) {
      v = std::move(beta);
      kanal = "beta";
    }
  }
  if (!v) return writeJSONKodiert(w, 200, a.mit("serverError", v.error().message()).fertig());
  if (!*v)
    return writeJSONKodiert(
        w, 200,
        a.mit("serverError",
              base::sprintf("Für dieses Modul liegt noch keine Firmware auf dem Server (%s, %s).",
                            *ordner, kanal))
            .fertig());
  json::List<busFwVersion> liste = json::List<busFwVersion>::makeEmpty();
  for (const std::string& ver : fwVersionenAbsteigend(**v)) {
    const fwRelease& rel = (**v).at(ver);
    liste.push_back(
        {ver, rel.AppFileRepo.Resources.empty() ? 0 : rel.AppFileRepo.Resources.front().Size});
  }
  // The list is in descending order, so its front is the newest version.
  const std::string neueste = liste.empty() ? std::string() : liste.front().Version;
  const bool beide = !installiert.empty() && !neueste.empty();
  geordnet server;
  server.mit("channel", kanal).mit("folder", *ordner).mit("versions", liste).mit("latest", neueste);
  // With 1.3 installed and 1.4 newest only updateAvailable is true, the other way round only
  // installedIsNewer. Equal versions, or one side unknown, leave both false.
  server.mit("updateAvailable", beide && fwVersionLess(installiert, neueste));
  server.mit("installedIsNewer", beide && fwVersionLess(neueste, installiert));
  writeJSONKodiert(w, 200, a.mitRoh("server", server.fertig()).fertig());
}

// Everything that can be refused is refused before polling is paused, so no early return leaves
// the bus paused; from there on busFwLauf has the duty to resume it. The answer goes out as soon
// as the job is started, and progress is reported through the job.
void Firmware::handleBusFwFlash(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  busFwFlashReq req;
  if (!koerperLesen(w, r, req, kFwStartKoerper)) return;
  if (req.Address < 1 || req.Address > 63) return textAntwort(w, 400, "Bus-Adresse ungültig (1–63)");
  const std::string id(base::trimSpace(req.InterfaceID));
  std::optional<busZiel> z = ostrelForBus(s_, w, id);
  if (!z) return;
  std::optional<db::Module> m = modulAn(s_, id, req.Address);
  if (!m)
    return textAntwort(w, 400,
                       base::sprintf("An Bus-Adresse %d ist kein Modul bekannt — erst den Bus "
                                     "einlesen.",
                                     req.Address));
  // The caller says which type it believes to be at the address. If another module is known there,
  // the update stops before an image of the wrong kind can be chosen.
  if (req.Type != 0 && req.Type != m->Type)
    return textAntwort(w, 400,
                       base::sprintf("An Adresse %d sitzt %s (Typ %d), nicht Typ %d — Update "
                                     "abgebrochen.",
                                     req.Address, m->TypeName, m->Type, req.Type));
  // The window is judged before a file is read or anything is fetched, allocated or sent.
  base::Result<std::pair<int64_t, int64_t>> g = busFwGeometrie(m->Type, req.PadSize);
  if (!g) return textAntwort(w, 400, g.error().message());
  std::string hex;
  const bool ausDatei = !base::trimSpace(req.FilePath).empty() || !base::trimSpace(req.HexText).empty();
  if (!base::trimSpace(req.FilePath).empty()) {
    base::Result<std::string> d = fwDateiLesen(
        std::filesystem::path(std::string(base::trimSpace(req.FilePath))).lexically_normal().string(),
        kFwDateiMax);
    if (!d) return textAntwort(w, 400, "Firmware-Datei nicht lesbar: " + d.error().message());
    hex = std::move(*d);
  } else if (!base::trimSpace(req.HexText).empty()) {
    hex = req.HexText;
  } else {
    std::optional<std::string> ordner = busFwOrdner(m->Type);
    if (!ordner)
      return textAntwort(w, 400,
                         base::sprintf("Für %s (Typ %d) ist kein Online-Update hinterlegt.",
                                       m->TypeName, m->Type));
    const FwQuelle q = quelle();
    // There is no step from stable to beta here, unlike in handleBusFwInfo; the request has to
    // name the channel that answer gave.
    base::Result<std::optional<fwVersionMap>> v =
        fwFetchVersions(r.context(), q, *ordner, fwKanal(req.Channel));
    if (!v || !*v) return textAntwort(w, 502, "Firmware-Liste nicht abrufbar");
    base::Result<std::string> d = fwDownloadHex(r.context(), q, *ordner,
                                                std::string(base::trimSpace(req.Version)), **v);
    if (!d) return textAntwort(w, 502, "Firmware-Download fehlgeschlagen: " + base::nutzerText(d.error()));
    hex = std::move(*d);
  }
  base::Result<ost::BusModuleImage> img = ost::ParseBusModuleImageAt(hex, g->first, g->second);
  if (!img) return textAntwort(w, 400, "Firmware-Datei unbrauchbar: " + img.error().message());
  // The type comes from the module found on the bus, not from the request, where it may be 0.
  img->ModuleType = m->Type;
  const drv::Device dev = deviceFromInterface(z->itf);
  std::shared_ptr<ost::busFlasher> flasher =
      drv::erstesMit<ost::busFlasher>(s_.treiber().registry().get(), dev);
  if (!flasher) return textAntwort(w, 400, "Dieser Ostrel unterstützt kein Bus-Modul-Update");
  std::shared_ptr<fwJob> job = jobOeffnen(w);
  // jobOeffnen has already answered through w when it gives no job.
  if (!job) return;
  {
    // The target must be set before the job runs: the end of an earlier busFwLauf reads it to
    // decide whether the bus may be resumed.
    base::MutexLock l(job->mu);
    job->ziel = id;
  }
  std::shared_ptr<busFwJournal> journal;
  // Only type 10 gets a journal; for every other type the pointer stays null, so busFwEreignis and
  // busFwSchliessen must accept null. A journal that cannot be created is logged and does not stop
  // the update.
  if (m->Type == 10) {
    busFwZiel ziel{.Ostrel = z->itf.Host,
                   .InterfaceID = id,
                   .Adresse = req.Address,
                   .Typ = 10,
                   .Name = m->TypeName,
                   .Version = m->Firmware,
                   .ZielVersion = std::string(base::trimSpace(req.Version)),
                   .Quelle = ausDatei ? "datei"
                             : req.Channel == "beta" ? "server:beta"
                                                     : "server:stable"};
    auto j = busFwJournal::oeffnen(diagnoseOrdner(s_.umgebung()), hex, ziel, *img, s_.clock());
    if (!j) {
      s_.logf("Bus-Modul %d: Versuchsprotokoll nicht anlegbar (%v) — Update läuft ohne Protokoll.",
              req.Address, j.error().message());
    } else {
      journal = *j;
      // The callback holds its own reference, so the journal lives as long as the image that
      // writes to it.
      img->Journal = [journal](const ost::BusFwJournalEntry& e) { journal->treiber(e); };
    }
  }
  // Both steps come before the start, because busFwLauf begins by waiting for the held connection
  // to be given up.
  s_.bus().setBusPollPaused(id, true);
  s_.lok().stopLocoStream(id);
  // Copied out first, because the image is moved into the job on the next line.
  const int64_t bloecke = img->Blocks, bytes = img->Bytes;
  // Everything is captured by value: this handler returns, and its locals are gone, while the job
  // is still running.
  starten([this, job, journal, flasher, dev, itf = z->itf, modul = *m, img = std::move(*img)](
              base::Context gruppe) { busFwLauf(gruppe, job, journal, flasher, dev, itf, modul, img); });
  writeJSONKodiert(w, 200, geordnet().mit("ok", true).mit("blocks", bloecke).mit("bytes", bytes).fertig());
}

// Carries out one update and always ends it through `ende`, once on each path. The update itself
// sits in a lambda, so that its early returns still lead to the release of the bus at the bottom.
void Firmware::busFwLauf(const base::Context& gruppe, const std::shared_ptr<fwJob>& job,
                         const std::shared_ptr<busFwJournal>& journal,
                         const std::shared_ptr<ost::busFlasher>& flasher, const drv::Device& dev,
                         const project::Interface& itf, const db::Module& modul,
                         const ost::BusModuleImage& img) {
  const int64_t adresse = modul.Address;
  // The deadline covers bootloader entry, transfer and restart check together; it hangs on the
  // group's context, so a server stop ends it too.
  auto [ctx, cancel] =
      base::withTimeout(gruppe, modul.Type == 10 ? 15min : 5min, s_.clock());
  gehalteneAbwarten(dev, 3s, journal);
  // The journal's last line first: whoever sees the job's end finds the journal complete.
  const auto ende = [&](const std::optional<base::Error>& fehler, const std::string& grund) {
    // The journal gets a short reason, the job the full text for the user.
    busFwSchliessen(journal, grund);
    job->finish(fehler);
  };
  [&] {
    // The bootloader flag is the one known when the request came in. A module put into its
    // bootloader by hand after that is still refused until the bus has been read again and the
    // update restarted.
    if (modul.Type != 10 && !modul.Bootloader) {
      ende(base::Error(base::sprintf(
               "%s kann am Dravo-Bus nicht ferngesteuert in den Bootloader geschickt werden — "
               "bitte das Modul VON HAND in den Bootloader bringen (Taster am Gerät; es erscheint "
               "dann hier als „Bootloader“) und das Update erneut starten.",
               modul.TypeName)),
           "abgelehnt");
      s_.logf("Bus-Modul %d (%s): Update abgelehnt — Modul nicht im Bootloader, Fern-Einstieg "
              "gibt es nur beim Prograv.",
              adresse, modul.TypeName);
      return;
    }
    // Also called when the list already shows the module in its bootloader. If the entry fails, no
    // block has been sent and the old application is untouched.
    if (modul.Type == 10) {
      if (base::Result<void> e = cvProgInDenBootloader(ctx, *flasher, adresse, job, journal, dev, itf);
          !e) {
        ende(e.error(), "kein bootloader-einstieg");
        s_.logf("Bus-Modul %d: kein Bootloader-Einstieg — Abbruch vor dem ersten Block: %v",
                adresse, e.error().message());
        return;
      }
    }
    base::Result<void> t = flasher->FlashBusModule(
        ctx, dev, adresse, img,
        [job](drv::FirmwareProgress p) { job->update(p.Percent, p.Phase, p.Status); });
    if (!t) {
      ende(t.error(), "transfer: " + t.error().message());
      s_.logf("Bus-Modul-Firmware %s (Adresse %d) fehlgeschlagen: %v", modul.TypeName, adresse,
              t.error().message());
      return;
    }
    // Without a bus client there is no list to read, so `laeuft` keeps its starting value and the
    // finished transfer decides the outcome.
    bool laeuft = true, imBootloader = false;
    if (std::shared_ptr<const db::Client> client = s_.bus().busClientFor(dev)) {
      laeuft = false;
      const db::Endpoint ep{.Host = itf.Host, .Port = static_cast<int>(itf.Port),
                            .Transport = itf.Transport};
      // At most eight readings with 800 ms before each, so about 6.4 seconds plus the time for the
      // readings. Once the context has ended the pauses fall away, but the remaining readings are
      // still made.
      for (int versuch = 1; versuch <= 8 && !laeuft; ++versuch) {
        if (!ctx.err()) (void)s_.clock().sleepCtx(ctx, 800ms);
        job->update(99, "verify",
                    base::sprintf("Warte auf den Neustart des Moduls … (Versuch %d)", versuch));
        // Reset on each try, so the last reading alone counts: a module seen in its bootloader on
        // try 3 and missing on try 8 ends as not reported back.
        laeuft = imBootloader = false;
        base::Result<std::vector<db::Module>> liste = client->ModuleFlags(ep);
        if (!liste) continue;
        for (const db::Module& x : *liste)
          if (x.Address == adresse) {
            // Being seen in the bootloader does not end the loop, since the module may still be
            // about to start its application.
            laeuft = !x.Bootloader;
            imBootloader = x.Bootloader;
            break;
          }
      }
    }
    busFwEreignis(journal, "app_start",
                  base::sprintf("App läuft=%t, im Bootloader=%t", laeuft, imBootloader));
    // Three endings: running counts as success; staying in the bootloader and not answering at all
    // both end the job with an error, each with its own advice to the user.
    if (laeuft) {
      job->update(100, "done", "Firmware übertragen; das Modul läuft wieder in der Anwendung.");
      ende(std::nullopt, "app läuft");
      s_.logf("Bus-Modul-Firmware %s (Adresse %d): %d Byte in %d Blöcken übertragen, Modul läuft "
              "wieder in der Anwendung.",
              modul.TypeName, adresse, img.Bytes, img.SendBlocks);
    } else if (imBootloader) {
      ende(base::Error(
               modul.Type == 10
                   ? "Übertragung abgeschlossen, aber das Modul ist im Bootloader geblieben — die "
                     "neue Anwendung ist nicht gestartet. Der Bootloader meldet den Grund nicht "
                     "(Prüfsumme oder Inhalt passen nicht zur Datei; ein Beweis ist das nicht). "
                     "Einzig sicherer Weg: das Update gleich erneut starten — es überträgt die "
                     "ganze Firmware ab Block 0. Stromlos-Machen repariert nichts, und nur die "
                     "Prüfsumme nachzuschicken wäre gefährlich."
                   : "Übertragung komplett, aber das Modul ist im Bootloader geblieben — es hat "
                     "die neue Anwendung nicht gestartet (den Grund meldet es nicht). Bitte das "
                     "Update erneut starten; es überträgt die ganze Firmware neu."),
           "im bootloader geblieben");
      s_.logf("Bus-Modul-Firmware %s (Adresse %d): nach der Übertragung weiter im Bootloader — App "
              "nicht gestartet.",
              modul.TypeName, adresse);
    } else {
      ende(base::Error("Übertragung komplett, aber das Modul hat sich noch nicht zurückgemeldet — "
                       "Bus neu einlesen und Version prüfen."),
           "nicht gemeldet");
      s_.logf("Bus-Modul-Firmware %s (Adresse %d): Modul nach der Übertragung nicht wieder "
              "gemeldet.",
              modul.TypeName, adresse);
    }
  }();
  // The wait that follows uses the group's context and not ctx, which is cancelled here and would
  // end the pause at once.
  cancel();
  // The release: a newer job for the same interface keeps the bus to itself. The server's stop
  // cuts the wait short.
  (void)s_.clock().sleepCtx(gruppe, 2s);
  {
    // Both locks are needed, s_.mu for firmwareJob and the job's own for its target, taken in this
    // order.
    base::MutexLock l(s_.mu);
    if (firmwareJob && firmwareJob != job && firmwareJob->active()) {
      base::MutexLock j(firmwareJob->mu);
      // The newer job has paused the same bus for itself and resumes it at its own end; resuming
      // now would let polling run into its transfer. A job on another interface does not get in
      // the way.
      if (firmwareJob->ziel == itf.ID) return;
    }
  }
  s_.bus().setBusPollPaused(itf.ID, false);
  s_.stroeme().reconcileStreamMux();
}

// Waits until no driver reports a held connection to the device, but no longer than `grenze`.
// Running out of time is no error: it is noted in the journal and the update goes on. Without a
// registry or a driver that can report, there is nothing to wait for and it returns at once.
void Firmware::gehalteneAbwarten(const drv::Device& dev, base::Duration grenze,
                                 const std::shared_ptr<busFwJournal>& journal) {
  std::vector<std::shared_ptr<drv::GehalteneVerbindungMelder>> melder;
  if (std::shared_ptr<drv::Registry> reg = s_.treiber().registry())
    for (const std::shared_ptr<drv::Driver>& d : reg->DriversFor(dev))
      if (auto m = drv::faehigkeit<drv::GehalteneVerbindungMelder>(d)) melder.push_back(m);
  // One driver still reporting the connection is enough to keep waiting.
  const auto angemeldet = [&] {
    for (const auto& m : melder)
      if (m->GehalteneVerbindungAngemeldet(dev.Host)) return true;
    return false;
  };
  if (!angemeldet()) {
    busFwEreignis(journal, "verbindung", "keine gehaltene Verbindung angemeldet");
    return;
  }
  const base::Time start = s_.clock().now();
  // Looks again every 10 ms, so a limit of 3 s means about 300 looks at most. This sleep takes no
  // context, so a server stop does not shorten it; `grenze` should stay small.
  while (s_.clock().now().sub(start) < grenze) {
    s_.clock().sleep(10ms);
    if (!angemeldet()) {
      busFwEreignis(journal, "verbindung",
                    base::sprintf("gehaltene Verbindung abgemeldet nach %d ms",
                                  std::chrono::duration_cast<std::chrono::milliseconds>(
                                      s_.clock().now().sub(start))
                                      .count()));
      return;
    }
  }
  busFwEreignis(journal, "verbindung",
                base::sprintf("gehaltene Verbindung nach %d ms noch angemeldet — weiter, die erste "
                              "Frage zeigt es",
                              std::chrono::duration_cast<std::chrono::milliseconds>(grenze).count()));
}

}  // namespace talvor::server
