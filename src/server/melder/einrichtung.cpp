// The set-up endpoints of feedback modules: module and channel names, channel thresholds, the
// address of a module in programming mode and the controller's device configuration.
//
// Every endpoint: POST only, hardware online, the body (at most 64 KiB; one that does not decode
// counts as empty), its own checks, the feedback interface (the central lock only inside
// resolveDevice), the driver with the ability, then the driver call under a context of the
// request with the endpoint's time-out. Errors are plain text.
#include <functional>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/melder/melder.h"
#include "server/server.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;
using namespace std::chrono_literals;

namespace einrichtung_draht {

// One record serves all endpoints, and each reads only the members it needs. A member missing from
// the body keeps its default, so address 0 and channel 0 also stand for "not given" and fall to
// the range checks where an endpoint has them. The numbers are 64 bits wide so that a value such
// as 300 reaches those checks unchanged.
struct anfrage {
  std::string InterfaceID;
  int64_t Address = 0;
  int64_t Channel = 0;
  std::string Name;
  bool All = false;
  int64_t Detection = 0;
  int64_t Short = 0;
  int64_t RailCom = 0;
  // Kept as raw JSON because its shape is the driver's business; it is handed on without being
  // interpreted here.
  json::Raw Config;
};
TALVOR_JSON_FIELDS(anfrage, TALVOR_FIELD(InterfaceID, "interfaceId"),
                   TALVOR_FIELD(Address, "address"), TALVOR_FIELD(Channel, "channel"),
                   TALVOR_FIELD(Name, "name"), TALVOR_FIELD(All, "all"),
                   TALVOR_FIELD(Detection, "detection"), TALVOR_FIELD(Short, "short"),
                   TALVOR_FIELD(RailCom, "railcom"), TALVOR_FIELD(Config, "config"));

// Also the fallback of the two write endpoints when the write succeeded but reading back did not.
struct okAntwort {
  bool ok = true;
};
TALVOR_JSON_FIELDS(okAntwort, TALVOR_FIELD(ok, "ok"));

struct schwellenAntwort {
  int64_t address = 0;
  json::List<drv::ChannelThresholds> channels;
};
TALVOR_JSON_FIELDS(schwellenAntwort, TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(channels, "channels"));

// Sent only after a successful read-back, so channels holds what the module reports and not what
// was asked for.
struct schwellenGeschrieben {
  bool ok = true;
  int64_t address = 0;
  json::List<drv::ChannelThresholds> channels;
};
TALVOR_JSON_FIELDS(schwellenGeschrieben, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(channels, "channels"));

struct adresseAntwort {
  bool ok = true;
  int64_t address = 0;
};
TALVOR_JSON_FIELDS(adresseAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(address, "address"));

struct configAntwort {
  json::Raw config;
};
TALVOR_JSON_FIELDS(configAntwort, TALVOR_FIELD(config, "config"));

struct configGeschrieben {
  bool ok = true;
  json::Raw config;
};
TALVOR_JSON_FIELDS(configGeschrieben, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(config, "config"));

}  // namespace einrichtung_draht

using namespace einrichtung_draht;

namespace {

constexpr size_t kEinrichtungKoerper = 64 * 1024;

// Turns the driver's fixed array into the list type of the answer records; all eight entries go
// out in array order.
json::List<drv::ChannelThresholds> liste(const std::array<drv::ChannelThresholds, 8>& t) {
  json::List<drv::ChannelThresholds> l;
  l.assign(t.begin(), t.end());
  return l;
}

// The common course up to the driver: the request record and the device, or the answer given.
struct Einrichtung {
  // The references belong to the running request, so the object must not outlive the handler that
  // creates it.
  Server& s;
  http::ResponseWriter& w;
  http::Request& r;
  anfrage a;
  bool configGegeben = false;

  // Method, hardware and body.
  bool lesen() {
    // Each check that fails has already written its answer, so a handler that gets false must
    // return without writing anything more.
    if (r.method != "POST") {
      methodeNichtErlaubt(w);
      return false;
    }
    if (!s.hardware().requireHardwareOnline(w)) return false;
    base::Result<std::string> body = r.body(kEinrichtungKoerper);
    // Tested before the general body error, which would otherwise answer an oversized body with a
    // plain 400.
    if (koerperZuGross(w, body, kZuGrossText)) return false;
    if (!body) {
      textAntwort(w, 400, body.error().message());
      return false;
    }
    // A decoding error ends the request here with 400 and the decoder's message.
    if (base::Result<void> ok = json::unmarshal(*body, a); !ok) {
      textAntwort(w, 400, ok.error().message());
      return false;
    }
    // Only the member's presence counts: "config": null is given.
    json::Value ganz;
    // The body is decoded a second time as a generic value because the record cannot tell a
    // missing member from a null one.
    configGegeben =
        json::unmarshal(*body, ganz) && ganz.isObject() && ganz.find("config") != nullptr;
    // An explicit null can leave the raw member empty; it is then written out so that the driver
    // receives a JSON value. {"config": null} thus gives "null" with configGegeben true, while {}
    // leaves configGegeben false.
    if (configGegeben && a.Config.isEmpty()) a.Config = json::Raw("null");
    return true;
  }

  // Finds the device and the driver ability Cap for it. On failure both halves of the pair are
  // empty and the answer is already written. On success both are set, so the handlers need to test
  // only the second half before they dereference the device.
  template <class Cap>
  std::pair<std::optional<drv::Device>, std::shared_ptr<Cap>> faehigkeit(std::string_view absage) {
    std::optional<drv::Device> dev = s.treiber().resolveDevice(
        w, "feedback", base::trimSpace(a.InterfaceID), "kein S88-Interface gefunden");
    if (!dev) return {};
    std::shared_ptr<Cap> c = drv::erstesMit<Cap>(s.treiber().registry().get(), *dev);
    if (!c) {
      textAntwort(w, 400, absage);
      return {};
    }
    return {dev, c};
  }

  // Hangs on the request's context, so the driver call ends with the request or at the time-out,
  // whichever comes first. The caller has to cancel it, which is what Abbruch is for.
  base::WithCancel frist(base::Duration d) { return base::withTimeout(r.context(), d, s.clock()); }
};

// Cancels the context on every way out of a handler, including the early returns after a driver
// error. It holds a reference, so it must be declared after the context it cancels and is then
// destroyed before it.
struct Abbruch {
  base::WithCancel& c;
  ~Abbruch() { c.cancel(); }
};

}  // namespace

void Melder::registerEinrichtungRoutes(http::ServeMux& mux) {
  mux.handle("/api/feedback/module/name", [this](http::ResponseWriter& w, http::Request& r) {
    Einrichtung e{s_, w, r, {}, false};
    if (!e.lesen()) return;
    // The name is checked as received; trimming happens only when it is passed to the driver.
    if (std::optional<std::string> fehler = steuerzeichenFehler(e.a.Name))
      return textAntwort(w, 400, *fehler);
    auto [dev, namer] = e.faehigkeit<drv::ModuleNamer>("Dieses Gerät unterstützt kein Umbenennen");
    if (!namer) return;
    base::WithCancel ctx = e.frist(4s);
    Abbruch ab{ctx};
    const int64_t adr = e.a.Address;
    base::Result<void> res = namer->SetModuleName(ctx.ctx, *dev, std::to_string(adr),
                                                  std::string(base::trimSpace(e.a.Name)));
    // Errors from the device become 502, while mistakes in the request are answered with 400, so a
    // client can tell the two apart.
    if (!res) {
      s_.logf("S88-Modul %d umbenennen fehlgeschlagen: %v", adr, res.error());
      return textAntwort(w, 502, res.error().message());
    }
    s_.logf("S88-Modul %d umbenannt: %q", adr, e.a.Name);
    writeJSON(w, okAntwort{});
  });
  mux.handle(
      "/api/feedback/module/channel/name", [this](http::ResponseWriter& w, http::Request& r) {
        Einrichtung e{s_, w, r, {}, false};
        if (!e.lesen()) return;
        if (std::optional<std::string> fehler = steuerzeichenFehler(e.a.Name))
          return textAntwort(w, 400, *fehler);
        auto [dev, namer] =
            e.faehigkeit<drv::ChannelNamer>("Dieses Gerät unterstützt keine Kanal-Namen");
        if (!namer) return;
        base::WithCancel ctx = e.frist(4s);
        Abbruch ab{ctx};
        const int64_t adr = e.a.Address, kanal = e.a.Channel;
        // The channel number goes to the driver as received, without the shift by one that the
        // threshold write applies.
        base::Result<void> res = namer->SetChannelName(ctx.ctx, *dev, std::to_string(adr), kanal,
                                                       std::string(base::trimSpace(e.a.Name)));
        if (!res) {
          s_.logf("S88-Kanal-Name Modul %d Kanal %d fehlgeschlagen: %v", adr, kanal, res.error());
          return textAntwort(w, 502, res.error().message());
        }
        s_.logf("S88-Kanal-Name gesetzt: Modul %d Kanal %d = %q", adr, kanal, e.a.Name);
        writeJSON(w, okAntwort{});
      });
  mux.handle("/api/feedback/module/thresholds", [this](http::ResponseWriter& w, http::Request& r) {
    Einrichtung e{s_, w, r, {}, false};
    if (!e.lesen()) return;
    auto [dev, cfg] =
        e.faehigkeit<drv::ThresholdConfigurator>("Dieses Modul hat keine einstellbaren Schwellen");
    if (!cfg) return;
    base::WithCancel ctx = e.frist(4s);
    Abbruch ab{ctx};
    // Reads the whole module; a channel in the request has no influence.
    auto t = cfg->ReadThresholds(ctx.ctx, *dev, std::to_string(e.a.Address));
    if (!t) return textAntwort(w, 502, t.error().message());
    writeJSON(w, schwellenAntwort{e.a.Address, liste(*t)});
  });
  mux.handle("/api/feedback/module/thresholds/write", [this](http::ResponseWriter& w,
                                                             http::Request& r) {
    Einrichtung e{s_, w, r, {}, false};
    if (!e.lesen()) return;
    // Must run before the values are narrowed to 8 bits further down, where 256 would silently
    // become 0. The first value out of range decides the message.
    for (const auto& [name, wert] :
         {std::pair<std::string_view, int64_t>{"Erkennung", e.a.Detection},
          {"Kurzschluss", e.a.Short},
          {"RailCom", e.a.RailCom}})
      if (wert < 0 || wert > 255)
        return textAntwort(w, 400, std::string(name) + "-Schwelle ungültig (0–255)");
    // An empty list stands for all channels. With all=true it stays empty and a channel sent along
    // is ignored.
    std::vector<int64_t> kanaele;
    if (!e.a.All) {
      if (e.a.Channel < 1 || e.a.Channel > 8)
        return textAntwort(w, 400, "Kanal fehlt/ungültig (1–8 oder all=true)");
      // Requests count channels from 1, the driver's list from 0: channel 3 is passed as 2.
      kanaele.push_back(e.a.Channel - 1);
    }
    auto [dev, cfg] =
        e.faehigkeit<drv::ThresholdConfigurator>("Dieses Modul hat keine einstellbaren Schwellen");
    if (!cfg) return;
    // One time-out covers both the write and the read-back below, which share this context.
    base::WithCancel ctx = e.frist(25s);
    Abbruch ab{ctx};
    const int64_t adr = e.a.Address;
    const drv::ChannelThresholds t{static_cast<uint8_t>(e.a.Detection),
                                   static_cast<uint8_t>(e.a.Short),
                                   static_cast<uint8_t>(e.a.RailCom)};
    base::Result<void> res = cfg->WriteThresholds(ctx.ctx, *dev, std::to_string(adr), kanaele, t);
    if (!res) {
      s_.logf("S88-Modul %d Schwellen schreiben fehlgeschlagen: %v", adr, res.error());
      return textAntwort(w, 502, res.error().message());
    }
    const std::string kanalText =
        e.a.All ? std::string("alle Kanäle") : base::sprintf("Kanal %d", e.a.Channel);
    s_.logf("S88-Modul %d Schwellen gesetzt (Erk %d / Kurz %d / RC %d, %s)", adr, e.a.Detection,
            e.a.Short, e.a.RailCom, kanalText);
    auto zurueck = cfg->ReadThresholds(ctx.ctx, *dev, std::to_string(adr));
    // The thresholds are already written at this point, so a failed read-back is not reported as
    // an error; the answer merely lacks the values.
    if (!zurueck) return writeJSON(w, okAntwort{});
    writeJSON(w, schwellenGeschrieben{true, adr, liste(*zurueck)});
  });
  mux.handle("/api/feedback/module/address", [this](http::ResponseWriter& w, http::Request& r) {
    Einrichtung e{s_, w, r, {}, false};
    if (!e.lesen()) return;
    const int64_t adr = e.a.Address;
    // Checked before the device is looked up, so a bad address never reaches the driver. A missing
    // address is 0 and is turned away here too.
    if (adr < 1 || adr > 127) return textAntwort(w, 400, "Adresse ungültig (1–127)");
    auto [dev, zuteiler] =
        e.faehigkeit<drv::AddressAssigner>("Dieses Gerät unterstützt keine Adressvergabe");
    if (!zuteiler) return;
    base::WithCancel ctx = e.frist(4s);
    Abbruch ab{ctx};
    base::Result<void> res = zuteiler->AssignAddress(ctx.ctx, *dev, adr);
    if (!res) {
      s_.logf("S88-Adressvergabe %d fehlgeschlagen: %v", adr, res.error());
      return textAntwort(w, 502, res.error().message());
    }
    s_.logf("S88-Adresse %d an Modul im Prog-Modus vergeben", adr);
    // Returns the address that was requested; it is not read back from the module.
    writeJSON(w, adresseAntwort{true, adr});
  });
  mux.handle("/api/feedback/config", [this](http::ResponseWriter& w, http::Request& r) {
    Einrichtung e{s_, w, r, {}, false};
    if (!e.lesen()) return;
    auto [dev, cfg] = e.faehigkeit<drv::DeviceConfigurator>(
        "Dieses Gerät hat keine konfigurierbare Geräte-Config");
    if (!cfg) return;
    base::WithCancel ctx = e.frist(4s);
    Abbruch ab{ctx};
    base::Result<json::Raw> c = cfg->ReadDeviceConfig(ctx.ctx, *dev);
    if (!c) return textAntwort(w, 502, c.error().message());
    writeJSON(w, configAntwort{std::move(*c)});
  });
  mux.handle("/api/feedback/config/write", [this](http::ResponseWriter& w, http::Request& r) {
    Einrichtung e{s_, w, r, {}, false};
    if (!e.lesen()) return;
    // Asks for presence and not for content: an explicit null passes and is written as such.
    if (!e.configGegeben) return textAntwort(w, 400, "Konfiguration fehlt");
    auto [dev, cfg] = e.faehigkeit<drv::DeviceConfigurator>(
        "Dieses Gerät hat keine konfigurierbare Geräte-Config");
    if (!cfg) return;
    // Shared by the write and the read-back, like the time-out of the threshold write.
    base::WithCancel ctx = e.frist(6s);
    Abbruch ab{ctx};
    base::Result<void> res = cfg->WriteDeviceConfig(ctx.ctx, *dev, e.a.Config);
    if (!res) {
      s_.logf("S88-Geräte-Config schreiben fehlgeschlagen: %v", res.error());
      return textAntwort(w, 502, res.error().message());
    }
    s_.logf("S88-Geräte-Config gespeichert");
    base::Result<json::Raw> c = cfg->ReadDeviceConfig(ctx.ctx, *dev);
    // The configuration is stored by now, so a failed read-back still answers ok, only without the
    // config member.
    if (!c) return writeJSON(w, okAntwort{});
    writeJSON(w, configGeschrieben{true, std::move(*c)});
  });
}

}  // namespace talvor::server
