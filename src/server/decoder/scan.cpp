// The locomotive scan: the start, progress, cancel and apply routes, the access ways with the
// programming-track switching, and the DCC run with its identity read-back.
//
// The run is a task of the decoder part's group with a context of its own (never the
// request's). The page-pointer restore gets a fresh 100 s context from the group's, so a
// cancelled scan still puts CV 31/32 back; the job stays active until the task has returned.
#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "server/analog/analog.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/bus/endpunkte.h"
#include "server/bus/prograv.h"
#include "server/decoder/abgleich.h"
#include "server/decoder/decoder.h"
#include "server/decoder/jobs.h"
#include "server/decoder/lokvorgaben.h"
#include "server/fortschritt_strom.h"
#include "server/lok/lok.h"
#include "server/projekt/lauf.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/zustand/oberflaeche.h"
#include "server/zustand/stream_mux.h"
#include "sirdal/dravobus/client.h"
#include "sirdal/driver/analog.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace decoder_scan_intern {

// These three limits each cover a whole run from its start, pauses and identity read-back
// included. The pointer restore is the exception and has its own limit further down.
inline constexpr base::Duration kScanFristModul = std::chrono::seconds(90);
inline constexpr base::Duration kScanFristSelbst = std::chrono::seconds(240);
inline constexpr base::Duration kScanFristMfx = std::chrono::seconds(180);
// Kept after each CV access, a failed one included, so that two accesses never follow each other
// directly.
inline constexpr base::Duration kScanPause = std::chrono::milliseconds(150);
inline constexpr base::Duration kZeigerZurueckFrist = std::chrono::seconds(100);
// How long both channels stay off before the programming track is switched on again.
inline constexpr base::Duration kBrueckeAus = std::chrono::milliseconds(800);
inline constexpr base::Duration kProgGleisAnlauf = std::chrono::milliseconds(1200);
inline constexpr int64_t kWartungSekundenVorgabe = 144000;
// Used when the client sends a programmer address outside 1..63.
inline constexpr int64_t kProgAddrVorgabe = 62;

// progAddr 0 means "not given" and is replaced by the address of the Prograv found. force and
// locoId reach the mfx run only; a DCC scan ignores them.
struct scanStartAnfrage {
  std::string interfaceId;
  std::string protocol;
  int64_t progAddr = 0;
  bool force = false;
  std::string locoId;
};
TALVOR_JSON_DECLARE(scanStartAnfrage);
TALVOR_JSON_FIELDS(scanStartAnfrage, TALVOR_FIELD(interfaceId, "interfaceId"),
                   TALVOR_FIELD(protocol, "protocol"), TALVOR_FIELD(progAddr, "progAddr"),
                   TALVOR_FIELD(force, "force"), TALVOR_FIELD(locoId, "locoId"));

// mode is "refresh" or "new", and only "refresh" needs locoId.
struct scanApplyAnfrage {
  std::string mode;
  std::string locoId;
};
TALVOR_JSON_DECLARE(scanApplyAnfrage);
TALVOR_JSON_FIELDS(scanApplyAnfrage, TALVOR_FIELD(mode, "mode"), TALVOR_FIELD(locoId, "locoId"));

struct okAntwort {
  bool ok = true;
};
TALVOR_JSON_DECLARE(okAntwort);
TALVOR_JSON_FIELDS(okAntwort, TALVOR_FIELD(ok, "ok"));

project::Loco scanNeueLok(std::string_view sprache, const scanDCCResult& d) {
  project::Loco l;
  l.ID = newScanLocoID();
  // An address below 1 would give a name like "Lok 0", so the neutral name for a new locomotive is
  // used.
  l.Name = d.address >= 1 ? lokNameAdresse(sprache, d.address)
                          : std::string(lokVorgabeFuer(sprache).neu);
  l.Address = d.address;
  l.Protocol = "dcc";
  // Zero means that the CVs gave no speed steps; the record then gets the DCC default.
  l.SpeedSteps = d.speedSteps > 0 ? d.speedSteps : project::FahrstufenVorgabe("dcc");
  l.Functions = json::List<project::LocoFunction>(std::vector<project::LocoFunction>{
      {.F = 0, .Name = "Licht", .Mode = "toggle", .Icon = "lamp"}});
  l.CVs = json::List<project::LocoCV>::makeEmpty();
  // The scan's values all go in with Index 0, as plain CVs without a page.
  for (const scanCV& c : d.cvs) l.CVs.push_back({.CV = c.cv, .Index = 0, .Value = c.value});
  l.RailCom = d.railcom;
  (void)cvUebernehmen(l, {"accelS", "decelS", "decoder"}, d);
  return l;
}

// Name, address and speed steps come from the record and not from the scan, so after a refresh the
// client sees what is really stored. Created is true for a refreshed record too.
locoScanResult ergebnisAus(const project::Loco& l, const scanDCCResult& d) {
  return {.Created = true,
          .LocoID = l.ID,
          .Name = l.Name,
          .Address = l.Address,
          .Protocol = l.Protocol,
          .SpeedSteps = l.SpeedSteps,
          .DCC = d};
}

}  // namespace decoder_scan_intern

using namespace decoder_scan_intern;

// The running tasks use this object, so they are stopped before its members go.
Decoder::~Decoder() { stop(); }

void Decoder::stop() { jobs_.stop(); }

// --- Programming-track switching ---

std::pair<base::Time, bool> Decoder::progGleisSchalten(const base::Context& ctx,
                                                       const std::string& itf, int64_t modul) {
  // The result is the moment the programming track went on, together with true; an empty time and
  // false mean that it was not switched on.
  if (ctx.err()) return {{}, false};
  std::optional<Bus::BusZiel> ziel = s_.bus().busTargetForPoll(itf);
  if (!ziel) {
    s_.logf("Prog-Gleis: %s ist nicht online — nichts geschaltet.", interfaceName(itf));
    return {{}, false};
  }
  (void)kanalAusVorab(s_, itf, modul, 0, 1);
  const busZiel z{ziel->client, ziel->itf};
  // Both steps go through here with channel A always 0, so only B changes. A failure is logged and
  // returned as false, and it ends the sequence.
  const auto senden = [&](int64_t b, std::string_view text) {
    base::Result<void> r = ziel->client->SetBoosterChannels(
        z.endpoint(), {.Address = modul, .ChannelA = 0, .ChannelB = b});
    if (!r) {
      s_.logf("Prog-Gleis: %s am Programmer %d (Ostrel %s) fehlgeschlagen: %v", text, modul,
              ziel->itf.Host, r.error());
      return false;
    }
    s_.logf("Prog-Gleis: %s am Programmer %d (Ostrel %s).", text, modul, ziel->itf.Host);
    return true;
  };
  // Off first, then a pause, then on: going straight to B=1 would change nothing on a track that
  // already has power, and the decoder would see no fresh start. A cancel during the pause leaves
  // both channels off.
  if (!senden(0, "H-Brücke aus (A=0, B=0)")) return {{}, false};
  if (!s_.clock().sleepCtx(ctx, kBrueckeAus)) return {{}, false};
  if (!senden(1, "Programmiergleis an (A=0, B=1)")) return {{}, false};
  // Taken before the settling time, so it marks the switching itself. The wait after it may be cut
  // short by a cancel without changing the result, because the track is on by then.
  const base::Time an = s_.clock().now();
  (void)s_.clock().sleepCtx(ctx, kProgGleisAnlauf);
  return {an, true};
}

std::pair<base::Time, bool> Decoder::progGleisBereitmachen(const base::Context& ctx,
                                                           const std::string& itf) {
  if (ctx.err()) return {{}, false};
  // The Prograv is looked up when the run starts, not taken from the request. Finding none is no
  // error for the scan: the log says so and the reads are tried anyway.
  std::optional<int64_t> modul = cvProgrammerLocationFor(s_, itf);
  if (!modul) {
    s_.logf(
        "Prog-Gleis: an %s ist kein Prograv betriebsbereit — nichts geschaltet, der Read versucht "
        "es trotzdem.",
        interfaceName(itf));
    return {{}, false};
  }
  return progGleisSchalten(ctx, itf, *modul);
}

// --- Creating and refreshing ---

std::optional<std::pair<std::string, std::string>> Decoder::findDCCLocoByAddress(int64_t adresse) {
  // Address 0 stands for "none read" and must not match records that have no address either.
  if (adresse <= 0) return std::nullopt;
  base::ReadOnlyLock lock(s_.mu);
  // Only DCC records count, so an mfx locomotive with the same number is no collision. With
  // several matches the first in the list is reported.
  for (const project::Loco& l : s_.project.Locos)
    if (l.Address == adresse && istDCCProtokoll(l.Protocol)) return std::pair{l.ID, l.Name};
  return std::nullopt;
}

// Takes the record by reference because it fills in a missing service interval; the caller builds
// its answer from the same object afterwards.
base::Result<void> Decoder::scanLokEinfuegen(project::Loco& l) {
  {
    base::MutexLock lock(s_.mu);
    // Checked here and not only at the start, since the project may have been closed during the
    // scan.
    if (s_.projectPath.empty()) return base::fail("kein Projekt geladen");
    if (l.WartungSekunden <= 0) l.WartungSekunden = kWartungSekundenVorgabe;
    s_.project.Locos.push_back(l);
    // Set in the same hold as the append, so nobody can see the new locomotive without its guard
    // entry.
    s_.scanNewLocoGuard[l.ID] = true;
  }
  // The save is started after the block has released s_.mu.
  s_.projektLauf().FlushFollowerSaveNow();
  return {};
}

base::Result<locoScanResult> Decoder::createScannedLoco(const scanDCCResult& d) {
  // The language is read before scanLokEinfuegen takes the central lock.
  const std::string sprache = s_.oberflaeche().sprache().Lesen().gilt;
  project::Loco l = scanNeueLok(sprache, d);
  if (base::Result<void> ok = scanLokEinfuegen(l); !ok) return base::fail(ok.error());
  return ergebnisAus(l, d);
}

// The change runs with s_.mu held, so aendern must not take that lock again or do anything slow.
// Its result is built in the same hold because the reference into the list is only reliable there.
base::Result<locoScanResult> Decoder::scanLokAendern(
    const std::string& id, const std::function<locoScanResult(project::Loco&)>& aendern) {
  locoScanResult aus;
  {
    base::MutexLock lock(s_.mu);
    if (s_.projectPath.empty()) return base::fail("kein Projekt geladen");
    // Looked up afresh by id, since the list may have changed between the scan and the user's
    // decision; a deleted locomotive gives an error and no save.
    auto it = std::find_if(s_.project.Locos.begin(), s_.project.Locos.end(),
                           [&](const project::Loco& l) { return l.ID == id; });
    if (it == s_.project.Locos.end()) return base::fail("Lok nicht gefunden");
    aus = aendern(*it);
  }
  s_.projektLauf().FlushFollowerSaveNow();
  return aus;
}

base::Result<locoScanResult> Decoder::refreshScannedLoco(const std::string& id,
                                                         const scanDCCResult& d) {
  // Besides the CV list only the speed steps are requested from cvUebernehmen, so the fields a
  // user has edited, such as the name, are not overwritten by this step.
  return scanLokAendern(id, [&](project::Loco& l) {
    (void)cvUebernehmen(l, {"speedSteps"}, d);
    // The list is replaced and not merged: a CV stored earlier that this scan did not read is gone
    // afterwards.
    l.CVs = json::List<project::LocoCV>::makeEmpty();
    for (const scanCV& c : d.cvs) l.CVs.push_back({.CV = c.cv, .Index = 0, .Value = c.value});
    return ergebnisAus(l, d);
  });
}

// --- DCC run ---

void Decoder::runLocoScan(const base::Context& ctx, const std::shared_ptr<locoScanJob>& job,
                          const scanProgGleis& weg, const drv::Device& dev) {
  // The preparation exists only on the module way; a station that programs by itself switches its
  // own track.
  if (weg.vorbereiten) {
    job->set(3, "cycle", "Programmiergleis wird neu angestoßen …");
    weg.vorbereiten(ctx);
  } else {
    job->set(3, "read", base::sprintf("Programmiergleis an %s …", interfaceName(dev.ID)));
  }
  cvKarte cvs;
  int64_t k = 0;
  std::optional<base::Error> abbruch;
  // n + 1 leaves room for the optional CV 50. With a list of 20, the first read shows 1 * 85 / 21
  // + 5 = 9 percent and the 21st shows 90, just below the 91 of the identity read-back.
  const int64_t n = static_cast<int64_t>(scanCVListe().size());
  const auto lesen = [&](int64_t cv) {
    // After a cancel or a fatal error the remaining calls do nothing, so the loop over the list
    // needs no exit of its own.
    if (ctx.err() || abbruch) return;
    base::Result<int64_t> v = weg.lies(ctx, cv);
    ++k;
    job->set(k * 85 / (n + 1) + 5, "read", base::sprintf("CV %d …", cv));
    if (!v) {
      // A failed read does not end the scan by itself. scanAbbruchGrund weighs the error against
      // the values gained and the attempts made; otherwise the CV is simply missing from the map.
      if (scanAbbruchGrund(v.error(), cvs.size(), k)) abbruch = v.error();
    } else {
      cvs[cv] = *v;
    }
    (void)s_.clock().sleepCtx(ctx, kScanPause);
  };
  for (int64_t cv : scanCVListe()) lesen(cv);
  // CV 8 names the manufacturer and therefore has to be read before this decision. If it is
  // missing, CV 50 is not tried.
  if (auto it = cvs.find(8); it != cvs.end() && scanMitCV50(it->second)) lesen(50);

  // The context is tested before the read error, because a cancel can make a read fail too and
  // should be reported as a cancel. An expired time limit ends here as well.
  if (ctx.err()) return job->finish(std::nullopt, base::Error("Scan abgebrochen"));
  if (abbruch) {
    s_.logf("Lok-Scan (DCC) über %s abgebrochen: %v", interfaceName(dev.ID), *abbruch);
    return job->finish(std::nullopt, abbruch);
  }
  // CV 1 holds the short address and CV 17 the upper part of the long one. With neither there is
  // nothing to create or compare, whatever else was read.
  if (!cvs.contains(1) && !cvs.contains(17))
    return job->finish(
        std::nullopt, base::Error("keine Adresse gelesen — Lok aufgegleist? Prog-Gleis-Strom an?"));

  // The identity read-back.
  base::Clock& clock = s_.clock();
  // The callbacks refer to this function's local variables and are meant for the call of
  // scanKennungNachlesen below, not to be kept.
  scanKennungOps ops{
      .lesen =
          [&](int64_t cv) {
            base::Result<int64_t> v = weg.lies(ctx, cv);
            (void)clock.sleepCtx(ctx, kScanPause);
            return v;
          },
      .schreiben =
          [&](int64_t cv, int64_t wert) {
            base::Result<void> r = weg.schreib(ctx, cv, wert);
            (void)clock.sleepCtx(ctx, kScanPause);
            return r;
          },
      .zurueckSchreiben =
          [&](int64_t cv, int64_t wert) {
            // Every restoring write gets its own full limit, independent of the time the scan has
            // used up.
            base::WithCancel eigen = base::withTimeout(jobs_.context(), kZeigerZurueckFrist, clock);
            base::Result<void> r = weg.schreib(eigen.ctx, cv, wert);
            // A plain sleep, since the scan's context may have ended and sleepCtx would then not
            // hold the pause between two pointer writes.
            clock.sleep(kScanPause);
            eigen.cancel();
            return r;
          },
      .status = [&](const std::string& text) { job->set(91, "read", text); },
  };
  auto [seiten, warnung] = scanKennungNachlesen(ctx, ops, cvs);
  scanDCCResult d = scanDeriveDCC(cvs);
  // Replaces the label from scanDeriveDCC, which sees only the CV map, by one that also uses the
  // page readings.
  d.decoder = decoderBezeichnung(decoderKennung(cvs, seiten));
  d.cvs = scanCVsAlle(cvs);
  if (!warnung.empty()) d.warnings.push_back(warnung);

  if (std::optional<std::pair<std::string, std::string>> vorhanden =
          findDCCLocoByAddress(d.address)) {
    // The result is stored before the job finishes, so a client that sees the conflict and calls
    // apply at once finds it. No record is touched until then.
    job->pendingSetzen(d);
    s_.logf(
        "Lok-Scan (DCC): Adresse %d gelesen — gehört schon Lok %q (%s). Warte auf "
        "Entscheidung.",
        d.address, vorhanden->second, vorhanden->first);
    return job->finish(locoScanResult{.Created = false,
                                      .Address = d.address,
                                      .Protocol = "dcc",
                                      .SpeedSteps = d.speedSteps,
                                      .Conflict = true,
                                      .ExistingID = vorhanden->first,
                                      .ExistingNm = vorhanden->second,
                                      .DCC = d},
                       std::nullopt);
  }
  job->set(94, "create", "Lok wird angelegt …");
  base::Result<locoScanResult> neu = createScannedLoco(d);
  // Fails, for instance, when the project was closed while the scan ran.
  if (!neu) return job->finish(std::nullopt, neu.error());
  s_.logf("Lok-Scan (DCC): Adresse %d gelesen, Lok %q angelegt.", d.address, neu->Name);
  job->finish(*neu, std::nullopt);
}

// --- Routes ---

void Decoder::handleLocoScanStart(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  scanStartAnfrage a;
  if (!koerperLesen(w, r, a)) return;
  // A missing protocol means DCC; other spellings such as "DCC" are refused.
  const std::string proto = a.protocol.empty() ? "dcc" : a.protocol;
  if (proto != "dcc" && proto != "mfx")
    return textAntwort(w, 400, "Unbekanntes Scan-Protokoll (dcc oder mfx).");
  const std::string itf{base::trimSpace(a.interfaceId)};
  std::optional<drv::Device> dev =
      s_.treiber().resolveDevice(w, "drive", itf, "kein Fahrinterface gefunden");
  if (!dev) return;
  std::shared_ptr<drv::Registry> reg = registry();
  std::shared_ptr<drv::CVProgrammer> prog = drv::MatchCVProgrammer(reg.get(), *dev);
  std::shared_ptr<drv::CVSelfProgrammer> selbst = drv::MatchCVSelfProgrammer(reg.get(), *dev);
  // The same rule as on the CV routes: the station's own programming is used if it was named or if
  // there is no module programmer. mfx never takes this way.
  const bool selbstWeg = proto == "dcc" && selbst && (!itf.empty() || !prog);
  scanProgGleis weg;
  if (selbstWeg) {
    // An early refusal, so that cvProgVorab is not run for a scan that cannot start. The check
    // that counts is repeated below, where the job is registered.
    mfxBelegung b;
    {
      base::MutexLock lock(s_.mu);
      b = mfxBelegtLocked();
    }
    if (b.busy) return textAntwort(w, 409, b.message);
    if (!cvProgVorab(r.context(), w, selbst, cvAnhaltenGewollt(r), *dev)) return;
    // Reads and writes share one retry state. It is held by shared pointer because both callbacks
    // live on in the task after this handler has returned.
    auto regel = std::make_shared<scanSelbstWiederholung>(s_.clock());
    weg.zentrale = true;
    // The device is copied into the callback, as the local dev ends with the request.
    weg.lies = [selbst, regel, dev = *dev](const base::Context& ctx, int64_t cv) {
      return regel->lauf(ctx, [&] { return selbst->ReadCVProgTrack(ctx, dev, cv); });
    };
    weg.schreib = [selbst, regel, dev = *dev](const base::Context& ctx, int64_t cv,
                                              int64_t wert) -> base::Result<void> {
      base::Result<int64_t> r = regel->lauf(ctx, [&]() -> base::Result<int64_t> {
        // The retry helper works with a number as its result, so a successful write returns a 0
        // that is dropped again below.
        if (base::Result<void> ok = selbst->WriteCVProgTrack(ctx, dev, cv, wert); !ok)
          return base::fail(ok.error());
        return 0;
      });
      if (!r) return base::fail(r.error());
      return {};
    };
  } else {
    // The module way: a programming module at this station's bus.
    auto [vorhanden, bekannt] = cvProgrammerPresent(s_);
    // The general case is tested first: no Prograv anywhere gets a different text from one that
    // merely hangs on another station. mfx scans pass through these checks too.
    if (bekannt && !vorhanden)
      return textAntwort(w, 424, "Kein Dravo-Prograv am Bus erkannt — Auslesen nicht möglich.");
    std::optional<int64_t> modul = cvProgrammerLocationFor(s_, dev->ID);
    if (!modul)
      return textAntwort(w, 424,
                         base::sprintf("An %s hängt kein betriebsbereiter Dravo-Prograv — "
                                       "Auslesen dort nicht möglich (andere Zentrale wählen).",
                                       interfaceName(dev->ID)));
    if (a.progAddr == 0) a.progAddr = *modul;
  }
  std::shared_ptr<drv::LocoInfoProber> prober;
  std::optional<scanKnownLoco> known;
  if (proto == "mfx") {
    prober = drv::MatchLocoInfoProber(reg.get(), *dev);
    if (!runLocoScanMFX || !prober)
      return textAntwort(w, 400, "Dieses Fahrinterface kann keine mfx-Loks auslesen");
    if (!a.locoId.empty()) {
      // Resolved before the job starts, so an unknown locomotive is answered with 400 at once and
      // not as a failed scan.
      base::Result<scanKnownLoco> k = resolveKnownScanLoco(a.locoId);
      if (!k) return textAntwort(w, 400, k.error().message());
      known = *k;
    }
  } else if (!selbstWeg) {
    if (!prog) return textAntwort(w, 400, "Dieses Fahrinterface kann keine CVs lesen");
    // With 0 replaced above, a 5 from the client stays 5, while 70 or -1 becomes 62.
    const int64_t p = a.progAddr >= 1 && a.progAddr <= 63 ? a.progAddr : kProgAddrVorgabe;
    weg.vorbereiten = [this, id = dev->ID](const base::Context& ctx) {
      (void)progGleisBereitmachen(ctx, id);
    };
    weg.lies = [this, prog, p, dev = *dev](const base::Context& ctx, int64_t cv) {
      return readProgTrackCVOnce(ctx, *prog, p, cv, dev);
    };
    weg.schreib = [prog, p, dev = *dev](const base::Context& ctx, int64_t cv, int64_t wert) {
      return prog->WriteProgTrackCV(ctx, dev, p, cv, wert);
    };
  }
  // The limit hangs on the job group's context, because the request ends long before the scan
  // does. It already runs while the job is being registered.
  base::WithCancel wc = base::withTimeout(
      jobs_.context(),
      proto == "mfx" ? kScanFristMfx : selbstWeg ? kScanFristSelbst : kScanFristModul,
      s_.clock());
  std::shared_ptr<locoScanJob> job;
  mfxBelegung b;
  {
    // Check and registration share one hold of the lock; otherwise two starts at the same time
    // could both find the track free.
    base::MutexLock lock(s_.mu);
    b = mfxBelegtLocked();
    if (!b.busy) {
      // The job receives the cancel function, and through it the cancel route reaches the run.
      job = std::make_shared<locoScanJob>(wc.cancel);
      locoScanAktuell = job;
      if (!selbstWeg && mfxWriteSessLeeren) mfxWriteSessLeeren();
    }
  }
  if (b.busy) {
    // No task will take over this context, so it is ended here.
    wc.cancel();
    return textAntwort(w, 409, b.message);
  }
  // Everything except this is captured by value, since the handler's variables are gone while the
  // task runs.
  jobs_.go([this, job, wc, weg = std::move(weg), dev = *dev, proto, a, prober,
             known](base::Context) {
    if (proto == "mfx")
      runLocoScanMFX(wc.ctx, job, prober, a.progAddr, a.force, known, dev);
    else
      runLocoScan(wc.ctx, job, weg, dev);
    wc.cancel();
    // Comes last, after a pointer restore that may outlast a cancel, so the job does not count as
    // ended while its run still uses the track.
    job->laufEnde();
  });
  // Says only that the scan has started; its outcome comes through the progress route.
  writeJSON(w, okAntwort{});
}

void Decoder::handleLocoScanProgress(http::ResponseWriter& w, http::Request& r) {
  std::shared_ptr<locoScanJob> job;
  {
    base::ReadOnlyLock lock(s_.mu);
    // The shared pointer keeps this job alive for the stream even if a later scan takes its place.
    job = locoScanAktuell;
  }
  if (!job) return textAntwort(w, 404, "kein Scan aktiv");
  fortschrittStreamen(w, r, s_.clock(), [&job] {
    auto [msg, seq] = job->snapshot();
    return fortschrittStand{seq, msg.Done, *json::marshal(msg)};
  });
}

void Decoder::handleLocoScanCancel(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  std::shared_ptr<locoScanJob> job;
  {
    base::ReadOnlyLock lock(s_.mu);
    job = locoScanAktuell;
  }
  // Only a signal: the run ends at its next check, and its end shows in the progress. Without a
  // job the answer is ok all the same.
  if (job) job->abbrechen();
  writeJSON(w, okAntwort{});
}

void Decoder::handleLocoScanApply(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  scanApplyAnfrage a;
  if (!koerperLesen(w, r, a)) return;
  // Refused before any result is looked at, because an analog locomotive has no CVs to refresh.
  // Mode "new" does not touch an existing record and passes.
  if (a.mode == "refresh" && s_.analog().istAnalogLok(a.locoId))
    return textAntwort(w, 409, drv::AnalogAbsage{.Grund = "cv"}.Nachricht());
  std::shared_ptr<locoScanJob> job;
  {
    base::ReadOnlyLock lock(s_.mu);
    job = locoScanAktuell;
  }
  if (!job) return textAntwort(w, 404, "kein Scan-Ergebnis vorhanden");
  // Copies are taken and the job keeps its own, so the decision can be repeated if applying fails.
  std::optional<scanDCCResult> pending = job->pendingKopie();
  std::optional<scanMFXResult> pendingMfx = job->pendingMfxKopie();
  if (!pending && !pendingMfx)
    return textAntwort(w, 409, "kein wartendes Scan-Ergebnis (keine Kollision offen)");
  if (a.mode != "refresh" && a.mode != "new")
    return textAntwort(w, 400, "mode muss refresh oder new sein");
  if (a.mode == "refresh" && a.locoId.empty()) return textAntwort(w, 400, "locoId fehlt");
  // A waiting mfx result takes precedence over a DCC one.
  base::Result<locoScanResult> res =
      pendingMfx ? (a.mode == "new" ? createScannedMfxLoco(*pendingMfx)
                                    : refreshScannedMfxLoco(a.locoId, *pendingMfx))
                 : (a.mode == "new" ? createScannedLoco(*pending)
                                    : refreshScannedLoco(a.locoId, *pending));
  if (!res) return textAntwort(w, 400, res.error().message());
  // The binding is sent once the record is stored, and its result is ignored, so a failure there
  // does not change the answer. The UID goes out with at least eight hex digits: 0x1A2B becomes
  // "0x00001A2B".
  if (pendingMfx)
    if (std::optional<project::Interface> itf =
            s_.treiber().interfaceByRoleOrID("drive", pendingMfx->Interface))
      (void)s_.lok().mfxBindungSenden(r.context(), res->Address,
                                      base::sprintf("0x%08X", pendingMfx->UID), "nach dem Scan",
                                      deviceFromInterface(*itf));
  // Reached only on success. After an error such as a locomotive deleted meanwhile, the result
  // stays and the user can choose "new" instead.
  job->pendingLeeren();
  writeJSON(w, *res);
}

// --- Wiring ---

namespace {

// Shows a job as a decoderJob with nothing but its active state. It shares ownership, so a view
// stays valid after the Decoder has moved on to a newer job.
template <class J>
class jobSicht : public decoderJob {
 public:
  explicit jobSicht(std::shared_ptr<J> j) : j_(std::move(j)) {}
  bool active() const override { return j_->active(); }

 private:
  std::shared_ptr<J> j_;
};

}  // namespace

// Has to run before the first mfx scan: as long as runLocoScanMFX is empty, the start route
// refuses mfx with 400. The callbacks refer to the Decoder and must not outlive it.
void decoderJobsAnschliessen(Server& s) {
  Decoder& d = s.decoder();
  d.runLocoScanMFX = [&d](const base::Context& ctx, const std::shared_ptr<locoScanJob>& job,
                          const std::shared_ptr<drv::LocoInfoProber>& prober, int64_t progAddr,
                          bool force, const std::optional<scanKnownLoco>& known,
                          const drv::Device& dev) {
    d.mfxScanLauf(ctx, job, prober, progAddr, force, known, dev);
  };
  // The caller holds s_.mu; the compiler's lock check is switched off because it cannot see that
  // through the callback. Before the first scan the result is null, while a finished scan still
  // gives a view, whose active() then tells the state.
  d.locoScan = [&d]() TALVOR_NO_THREAD_SAFETY_ANALYSIS -> decoderJobPtr {
    if (!d.locoScanAktuell) return nullptr;
    return std::make_shared<jobSicht<locoScanJob>>(d.locoScanAktuell);
  };
  // The same contract as for locoScan, for the job that deals with the address.
  d.locoAdresse = [&d]() TALVOR_NO_THREAD_SAFETY_ANALYSIS -> decoderJobPtr {
    if (!d.locoAdresseAktuell) return nullptr;
    return std::make_shared<jobSicht<locoAdresseJob>>(d.locoAdresseAktuell);
  };
}

}  // namespace talvor::server
