#include "server/firmware/firmware.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json_record.h"
#include "base/nutzertext.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "dravo/firmware.h"
#include "dravo/identity.h"
#include "dravo/packet.h"
#include "server/antwort.h"
#include "server/vertrauen.h"
#include "server/server.h"
#include "server/sirdal/betrieb.h"
#include "server/treiber/treiber.h"
#include "server/zugriff/klient.h"
#include "server/zustand/stream_mux.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(fwProgressMsg, TALVOR_FIELD(Percent, "percent"), TALVOR_FIELD(Phase, "phase"),
                   TALVOR_FIELD(Status, "status"), TALVOR_FIELD(Done, "done"),
                   TALVOR_FIELD(Err, "err", json::kOmitEmpty));

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct fwStartReq {
  std::string ID;
  std::string Channel;
  std::string Version;
  std::string HexText;
  std::string FilePath;
};
TALVOR_JSON_DECLARE(fwStartReq);
TALVOR_JSON_FIELDS(fwStartReq, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Channel, "channel"),
                   TALVOR_FIELD(Version, "version"), TALVOR_FIELD(HexText, "hexText"),
                   TALVOR_FIELD(FilePath, "filePath"));

struct fwBrowseEntry {
  std::string Name;
  std::string Path;
  bool Dir = false;
  int64_t Size = 0;
  bool IsHex = false;
};
TALVOR_JSON_DECLARE(fwBrowseEntry);
TALVOR_JSON_FIELDS(fwBrowseEntry, TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Path, "path"),
                   TALVOR_FIELD(Dir, "dir"), TALVOR_FIELD(Size, "size", json::kOmitEmpty),
                   TALVOR_FIELD(IsHex, "isHex", json::kOmitEmpty));

struct fwVersionEintrag {
  std::string Version;
  int64_t Size = 0;
};
TALVOR_JSON_DECLARE(fwVersionEintrag);
TALVOR_JSON_FIELDS(fwVersionEintrag, TALVOR_FIELD(Version, "version"), TALVOR_FIELD(Size, "size"));

struct fwServerInfo {
  std::string Channel;
  std::string Folder;
  json::List<fwVersionEintrag> Versions = json::List<fwVersionEintrag>::makeEmpty();
  std::string Latest{};
};
TALVOR_JSON_DECLARE(fwServerInfo);
TALVOR_JSON_FIELDS(fwServerInfo, TALVOR_FIELD(Channel, "channel"), TALVOR_FIELD(Folder, "folder"),
                   TALVOR_FIELD(Versions, "versions"), TALVOR_FIELD(Latest, "latest"));

constexpr std::string_view kNVProdukt = "S88VortellNV";

std::string ersterWert(const http::Request& r, std::string_view key) {
  return std::string(base::trimSpace(r.query().get(std::string(key))));
}

std::string kleinASCII(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A path cleaned lexically, without a trailing separator except for the root.
std::string saeubern(std::string_view p) {
  std::string s = fs::path(std::string(p)).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

}  // namespace

base::Result<std::string> fwDateiLesen(const std::string& pfad, size_t max) {
  std::ifstream f(pfad, std::ios::binary);
  if (!f) return base::fail(base::sprintf("open %s: %s", pfad, base::errnoText(errno)));
  std::string daten(max + 1, '\0');
  f.read(daten.data(), static_cast<std::streamsize>(daten.size()));
  if (f.bad()) return base::fail(base::sprintf("read %s: %s", pfad, base::errnoText(errno)));
  daten.resize(static_cast<size_t>(f.gcount()));
  if (daten.size() > max) return base::fail("Datei zu groß");
  return daten;
}

fwJob::fwJob() {
  base::MutexLock l(mu);
  msg = {.Percent = 0, .Phase = "prepare", .Status = "Wird vorbereitet …"};
}

void fwJob::update(int64_t percent, const std::string& phase, const std::string& status) {
  base::MutexLock l(mu);
  msg = {.Percent = percent, .Phase = phase, .Status = status};
  ++seq;
}

void fwJob::finish(const std::optional<base::Error>& err) {
  base::MutexLock l(mu);
  msg.Done = true;
  live = false;
  if (err) {
    msg.Err = base::nutzerText(*err);
    // A preparation that never began leaves no stage text above the error.
    if (msg.Phase == "prepare") msg.Status.clear();
  } else {
    msg.Percent = 100;
  }
  ++seq;
}

std::pair<fwProgressMsg, int64_t> fwJob::snapshot() {
  base::MutexLock l(mu);
  return {msg, seq};
}

bool fwJob::active() {
  base::MutexLock l(mu);
  return live;
}

Firmware::Firmware(Server& s) : s_(s) {}
Firmware::~Firmware() { stop(); }

void Firmware::stop() { tasks_.stop(); }

void Firmware::starten(std::function<void(base::Context)> arbeit) { tasks_.go(std::move(arbeit)); }

FwQuelle Firmware::quelle() const {
  const base::EnvLookup& env = s_.umgebung();
  std::string server = env ? std::string(base::trimSpace(env("TALVOR_FIRMWARE_SERVER"))) : "";
  if (server.empty()) server = kFwServerStandard;
  while (server.ends_with('/')) server.pop_back();
  return FwQuelle{.wurzel = server + "/downloads/",
                  .userAgent = fwUserAgent(s_.bau.version),
                  .zertifikatStelle = env && vertrauenAusUmgebung() ? env("TALVOR_TEST_CA") : "",
                  .protokoll = [&s = s_](std::string_view z) { s.prozessLog(z); }};
}

std::shared_ptr<fwJob> Firmware::jobOeffnen(http::ResponseWriter& w) {
  base::MutexLock l(s_.mu);
  if (firmwareJob && firmwareJob->active()) {
    textAntwort(w, 409, "Es läuft bereits ein Firmware-Update");
    return nullptr;
  }
  firmwareJob = std::make_shared<fwJob>();
  return firmwareJob;
}

std::optional<Firmware::fwItf> Firmware::fwInterface(std::string_view id) {
  base::MutexLock l(s_.mu);
  for (const project::Interface& i : s_.project.Interfaces) {
    if (i.ID != id) continue;
    fwItf f{i, false};
    auto& st = s_.treiber().statusesLocked();
    if (auto it = st.find(i.ID); it != st.end()) f.online = it->second.Online;
    return f;
  }
  return std::nullopt;
}

void Firmware::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/device/firmware/info", [this](http::ResponseWriter& w, http::Request& r) {
    handleDeviceFwInfo(w, r);
  });
  mux.handle("/api/device/firmware/pick", [this](http::ResponseWriter& w, http::Request& r) {
    handleDeviceFwPick(w, r);
  });
  mux.handle("/api/device/firmware/browse", [this](http::ResponseWriter& w, http::Request& r) {
    handleDeviceFwBrowse(w, r);
  });
  mux.handle("/api/device/firmware/start", [this](http::ResponseWriter& w, http::Request& r) {
    handleDeviceFwStart(w, r);
  });
  mux.handle("/api/feedback/firmware/serverinfo",
             [this](http::ResponseWriter& w, http::Request& r) { handleS88FwServerInfo(w, r); });
  mux.handle("/api/feedback/firmware/start",
             [this](http::ResponseWriter& w, http::Request& r) { handleS88FirmwareStart(w, r); });
  mux.handle("/api/feedback/firmware/reboot",
             [this](http::ResponseWriter& w, http::Request& r) { handleS88FirmwareReboot(w, r); });
  mux.handle("/api/interfaces/dravobus/firmware/info",
             [this](http::ResponseWriter& w, http::Request& r) { handleBusFwInfo(w, r); });
  mux.handle("/api/interfaces/dravobus/firmware/flash",
             [this](http::ResponseWriter& w, http::Request& r) { handleBusFwFlash(w, r); });
  for (const char* pfad : {"/api/device/firmware/progress", "/api/feedback/firmware/progress",
                           "/api/interfaces/dravobus/firmware/progress"})
    mux.handle(pfad, [this](http::ResponseWriter& w, http::Request& r) {
      handleFirmwareProgress(w, r);
    });
}

void Firmware::handleFirmwareProgress(http::ResponseWriter& w, http::Request& r) {
  std::shared_ptr<fwJob> job;
  {
    base::MutexLock l(s_.mu);
    job = firmwareJob;
  }
  if (!job) return textAntwort(w, 404, "kein Firmware-Update aktiv");
  sseKopf(w);
  int64_t gesendet = -1;
  base::Ticker takt = s_.clock().newTicker(kFwTakt);
  for (;;) {
    auto [msg, seq] = job->snapshot();
    if (seq != gesendet) {
      sseFrame(w, "progress", *json::marshal(msg));
      w.flush();
      if (msg.Done) break;
    }
    gesendet = seq;
    bool ende = false;
    base::select(base::recvCase(takt.c(), [] {}),
                 base::recvCase(r.context().done(), [&] { ende = true; }));
    if (ende) break;
  }
  takt.stop();
}

void Firmware::handleDeviceFwInfo(http::ResponseWriter& w, http::Request& r) {
  std::optional<fwItf> f = fwInterface(ersterWert(r, "id"));
  if (!f) return textAntwort(w, 400, "Interface nicht gefunden");
  geordnet a;
  a.mit("ok", true).mit("online", f->online).mit("typeId", f->itf.DeviceID);
  base::Result<dravo::DeviceVersion> dv = dravo::ReadDeviceVersionPort(
      f->itf.Host, dravo::kBootloaderPort, base::Duration::zero(), s_.netzumfeld().network());
  if (dv) {
    a.mit("device", *dv);
    // The page names the device by its model; a type the table does not know stays a number.
    if (!dv->Bootloader && dravo::kennung::TypBekannt(dv->Type))
      a.mit("deviceName",
            dravo::DeviceName(dv->Type, dravo::FirmwareHauptzahl(dv->Version).value_or(0)));
  } else {
    a.mit("deviceError", std::string("Gerät antwortet nicht auf Port 11090 — aus oder nicht "
                                     "erreichbar."));
  }
  const std::string kanal = fwKanal(r.query().get("channel"));
  std::optional<std::string> ordner = fwOrdnerFuer(f->itf);
  if (!ordner) {
    a.mit("serverError",
          std::string("Für diesen Gerätetyp ist kein Online-Update hinterlegt (nur Datei)."));
    return writeJSONKodiert(w, 200, a.fertig());
  }
  base::Result<std::optional<fwVersionMap>> m =
      fwFetchVersions(r.context(), quelle(), *ordner, kanal);
  if (!m) {
    a.mit("serverError", m.error().message());
  } else if (!*m) {
    a.mit("serverError",
          base::sprintf("Für dieses Gerät liegt noch keine Firmware auf dem Server (%s, %s).",
                        *ordner, kanal));
  } else {
    fwServerInfo info{.Channel = kanal, .Folder = *ordner};
    for (const std::string& v : fwVersionenAbsteigend(**m)) {
      const json::List<fwResource>& res = (**m).at(v).AppFileRepo.Resources;
      info.Versions.push_back({v, res.empty() ? 0 : res[0].Size});
    }
    if (!info.Versions.empty()) info.Latest = info.Versions.front().Version;
    a.mit("server", info);
  }
  writeJSONKodiert(w, 200, a.fertig());
}

void Firmware::handleDeviceFwPick(http::ResponseWriter& w, http::Request& r) {
  // The dialog opens on this computer's desktop: only someone sitting there can answer it.
  SirdalBetrieb::FilePicker picker;
  if (isLoopbackRequest(r)) picker = s_.sirdal().nativeFilePicker();
  if (!picker) return writeJSONKodiert(w, 200, geordnet().mit("ok", true).mit("native", false).fertig());
  base::Result<std::string> p =
      picker("Firmware-Datei wählen", "Firmware (*.hex *.bin)", "*.hex;*.bin");
  if (!p) return textAntwort(w, 502, p.error().message());
  writeJSONKodiert(w, 200,
                   geordnet().mit("ok", true).mit("native", true).mit("path", *p).fertig());
}

void Firmware::handleDeviceFwBrowse(http::ResponseWriter& w, http::Request& r) {
  std::string pfad = ersterWert(r, "path");
  if (pfad.empty()) {
    const base::EnvLookup& env = s_.umgebung();
    pfad = env ? std::string(base::trimSpace(env("HOME"))) : "";
    if (pfad.empty()) pfad = "/";
  }
  pfad = saeubern(pfad);
  const bool alle = r.query().get("all") == "1";
  std::error_code ec;
  fs::directory_iterator it(pfad, ec);
  if (ec) return textAntwort(w, 400, "Ordner nicht lesbar: " + ec.message());
  std::vector<fwBrowseEntry> ordner, dateien;
  constexpr size_t kHoechstEintraege = 10000;
  for (; it != fs::directory_iterator() && ordner.size() + dateien.size() < kHoechstEintraege;
       it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    const std::string voll = (fs::path(pfad) / name).string();
    std::error_code e2;
    if (it->is_directory(e2)) {
      ordner.push_back({name, voll, true, 0, false});
      continue;
    }
    const std::string endung = kleinASCII(it->path().extension().string());
    if (!alle && endung != ".hex" && endung != ".bin") continue;
    const uintmax_t groesse = it->file_size(e2);
    dateien.push_back({name, voll, false, e2 ? 0 : static_cast<int64_t>(groesse), true});
  }
  auto nachName = [](const fwBrowseEntry& a, const fwBrowseEntry& b) {
    return kleinASCII(a.Name) < kleinASCII(b.Name);
  };
  std::sort(ordner.begin(), ordner.end(), nachName);
  std::sort(dateien.begin(), dateien.end(), nachName);
  json::List<fwBrowseEntry> eintraege = json::List<fwBrowseEntry>::makeEmpty();
  eintraege.insert(eintraege.end(), ordner.begin(), ordner.end());
  eintraege.insert(eintraege.end(), dateien.begin(), dateien.end());
  std::string eltern = fs::path(pfad).parent_path().string();
  if (eltern.empty() || eltern == pfad) eltern = "";
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("ok", true)
                       .mit("path", pfad)
                       .mit("parent", eltern)
                       .mit("entries", eintraege)
                       .fertig());
}

void Firmware::handleDeviceFwStart(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  fwStartReq req;
  if (!koerperLesen(w, r, req, kFwStartKoerper)) return;
  std::optional<fwItf> f = fwInterface(base::trimSpace(req.ID));
  if (!f) return textAntwort(w, 400, "Interface nicht gefunden");
  const project::Interface& itf = f->itf;
  if (dravo::PravikVortellNV(itf.DeviceID, itf.Firmware))
    return textAntwort(w, 409,
                       "Der Dravo-Pravik-Vortell NV aktualisiert sich über seine "
                       "Geräte-Oberfläche (System → Updates). TALVOR spielt ihm keine Firmware "
                       "auf.");
  if (f->online)
    return textAntwort(w, 409,
                       "Bitte das Gerät zuerst OFFLINE schalten — es startet beim Update neu.");
  std::shared_ptr<fwJob> job = jobOeffnen(w);
  if (!job) return;
  // Until the flashing task has the job, every refusal ends it, so a progress stream ends too.
  auto abbrechen = [&](int status, const std::string& text) {
    job->finish(base::Error("Start abgebrochen"));
    textAntwort(w, status, text);
  };
  const bool nv = interfaceIstNV(itf);
  std::string bytes, label;
  if (const std::string_view pfad = base::trimSpace(req.FilePath); !pfad.empty()) {
    const std::string p = saeubern(pfad);
    base::Result<std::string> d = fwDateiLesen(p, kFwDateiMax);
    if (!d)
      return abbrechen(400, d.error().message() == "Datei zu groß"
                                ? "Datei zu groß"
                                : "Datei nicht lesbar: " + base::nutzerText(d.error()));
    bytes = std::move(*d);
    label = fs::path(p).filename().string();
  } else if (!base::trimSpace(req.HexText).empty()) {
    // A binary image cannot travel as JSON text; it would arrive damaged.
    if (nv)
      return abbrechen(400,
                       "Das Abbild des Dravo-S88-VortellNV ist binär — bitte als Datei oder vom "
                       "Server wählen");
    bytes = req.HexText;
    label = "Datei";
  } else {
    std::optional<std::string> ordner = fwOrdnerFuer(itf);
    if (!ordner) return abbrechen(400, "Für diesen Gerätetyp ist kein Online-Update hinterlegt.");
    const std::string version(base::trimSpace(req.Version));
    if (version.empty()) return abbrechen(400, "Version fehlt");
    job->update(1, "download", "Firmware wird vom Update-Server geladen …");
    const FwQuelle q = quelle();
    base::Result<std::optional<fwVersionMap>> m =
        fwFetchVersions(r.context(), q, *ordner, req.Channel);
    if (!m) return abbrechen(502, m.error().message());
    if (!*m) return abbrechen(502, "keine Firmware auf dem Server");
    base::Result<std::string> d = fwDownloadHex(r.context(), q, *ordner, version, **m);
    if (!d) return abbrechen(502, d.error().message());
    bytes = std::move(*d);
    label = base::sprintf("v%s (%s)", version, req.Channel);
  }
  // A file that cannot be flashed is refused here, naming its line, not in the job's progress.
  if (!nv) {
    base::Result<dravo::HexAbbild> h =
        dravo::ParseIntelHexImageSized(bytes, dravo::kHexAbbildGroesse);
    if (!h) return abbrechen(400, "Firmware-Datei unbrauchbar: " + h.error().message());
  }
  starten([this, job, nv, host = itf.Host, typ = static_cast<uint8_t>(itf.DeviceID),
           name = itf.Name, bytes = std::move(bytes), label](base::Context gruppe) {
    auto [ctx, cancel] = base::withTimeout(gruppe, kFwFlashFrist, s_.clock());
    const dravo::FwFortschritt melden = [job](int p, const std::string& phase,
                                              const std::string& status) {
      job->update(p, phase, status);
    };
    net::Network& netz = s_.netzumfeld().network();
    base::Result<dravo::DeviceVersion> r =
        nv ? dravo::flashESP32(ctx, host, dravo::kBootloaderPort, typ, kNVProdukt, melden, bytes,
                               netz)
           : dravo::flashFirmware(ctx, host, dravo::kBootloaderPort, typ, bytes, melden, netz);
    // The line first: whoever sees the job's end finds it in the log.
    if (r) {
      s_.logf("Firmware-Update %s (%s): fertig, Gerät meldet v%s (%s).", name, host, r->Version,
              label);
    } else {
      s_.logf("Firmware-Update %s (%s) fehlgeschlagen: %v", name, host, r.error().message());
    }
    job->finish(r ? std::nullopt : std::optional<base::Error>(r.error()));
    cancel();
  });
  writeJSONKodiert(w, 200, geordnet().mit("ok", true).fertig());
}

}  // namespace talvor::server
