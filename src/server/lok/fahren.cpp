// The manual throttle: "/api/loco/speed" and "/api/loco/function".
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/lok/lok.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// Records of this file only (their codecs need names outside an unnamed namespace).
namespace lok_fahren_intern {

// Both handlers read their body into such a record before anything is sent. The direction is free
// text here: the reversal rule and the event treat whatever is not "reverse" as forward, while the
// driver gets the text as it came.
struct locoSpeedRequest {
  std::string interfaceId;
  std::string protocol;
  int64_t address = 0;
  int64_t speedSteps = 0;
  int64_t speed = 0;
  std::string direction;
  bool emergency = false;
};
TALVOR_JSON_DECLARE(locoSpeedRequest);
TALVOR_JSON_FIELDS(locoSpeedRequest, TALVOR_FIELD(interfaceId, "interfaceId"),
                   TALVOR_FIELD(protocol, "protocol"), TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(speedSteps, "speedSteps"), TALVOR_FIELD(speed, "speed"),
                   TALVOR_FIELD(direction, "direction"), TALVOR_FIELD(emergency, "emergency"));

struct locoFunctionRequest {
  std::string interfaceId;
  std::string protocol;
  int64_t address = 0;
  int64_t speedSteps = 0;
  int64_t index = 0;
  bool on = false;
};
TALVOR_JSON_DECLARE(locoFunctionRequest);
TALVOR_JSON_FIELDS(locoFunctionRequest, TALVOR_FIELD(interfaceId, "interfaceId"),
                   TALVOR_FIELD(protocol, "protocol"), TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(speedSteps, "speedSteps"), TALVOR_FIELD(index, "index"),
                   TALVOR_FIELD(on, "on"));

struct okAntwort {
  bool ok = true;
};
TALVOR_JSON_DECLARE(okAntwort);
TALVOR_JSON_FIELDS(okAntwort, TALVOR_FIELD(ok, "ok"));

constexpr std::string_view kOhneAdresse =
    "Diese Lok hat keine Adresse — an der Zentrale erreichte Adresse 0 alle Loks. Bitte erst "
    "eine Adresse eintragen.";

}  // namespace lok_fahren_intern

using namespace lok_fahren_intern;

namespace {

// Steps 1 to 6 common to both routes: the device, its locomotive driver, or the answer given.
struct lokZiel {
  drv::Device dev;
  // Not null in a target that lokZielFinden returns, because a missing driver is answered there
  // with 400; the handlers use it without a further test.
  std::shared_ptr<drv::LocoController> ctl;
};

// An empty result means the request is finished and the caller must return without writing an
// answer of its own. On success req is filled as well, so Req needs the members interfaceId and
// address. The cheap checks come first: method and hardware state are settled before the body is
// read, and the device is known before its driver is looked up.
template <class Req>
std::optional<lokZiel> lokZielFinden(Server& s, http::ResponseWriter& w, http::Request& r,
                                     Req& req) {
  if (r.method != "POST") {
    methodeNichtErlaubt(w);
    return std::nullopt;
  }
  if (!s.hardware().requireHardwareOnline(w)) return std::nullopt;
  if (!koerperLesen(w, r, req, kLokKoerperHoechstens)) return std::nullopt;
  std::optional<drv::Device> dev = s.treiber().resolveDevice(
      w, "drive", base::trimSpace(req.interfaceId), "kein Fahrinterface gefunden");
  if (!dev) return std::nullopt;
  auto [ctl, treiberID] = lokTreiber(s.treiber().registry().get(), *dev);
  if (!ctl) {
    textAntwort(w, 400, "kein Fahrinterface mit Treiber gefunden");
    return std::nullopt;
  }
  // The simulator may run without an address; with another driver, address 0 or below ends here
  // with 400 before a command can be built, since address 0 would speak to every locomotive.
  if (req.address <= 0 && treiberID != "sim") {
    textAntwort(w, 400, kOhneAdresse);
    return std::nullopt;
  }
  return lokZiel{std::move(*dev), std::move(ctl)};
}

}  // namespace

void Lok::handleLocoSpeed(http::ResponseWriter& w, http::Request& r) {
  locoSpeedRequest req;
  std::optional<lokZiel> ziel = lokZielFinden(s_, w, r, req);
  if (!ziel) return;
  const std::string& itf = ziel->dev.ID;
  // Taken from the request as sent, before the reversal rule below can turn a drive into step 0.
  // Step 50 with emergency set counts as a halt, and so does step 0.
  const bool halt = req.speed <= 0 || req.emergency;
  // The neighbour hooks may be unset, so each is tested before its call. A non-empty text from
  // this one is the refusal: it goes out with 409, and neither the driver nor the remembered state
  // has been touched by then.
  if (nachbarn.analogReglerSperre) {
    if (std::string nein = nachbarn.analogReglerSperre(itf, req.protocol, req.address, halt);
        !nein.empty())
      return textAntwort(w, 409, nein);
  }
  if (nachbarn.analogReglerFaehrt) {
    nachbarn.analogReglerFaehrt(itf, req.protocol, req.address, req.speed > 0 && !req.emergency);
  }
  mfxBindungVorFahrbefehl(r.context(), req.protocol, req.address, ziel->dev);

  // Reduced to the two words that rememberLocoDir accepts, so an empty direction compares and is
  // remembered as "forward".
  const std::string richtung = req.direction == "reverse" ? "reverse" : "forward";
  int64_t speed = req.speed;
  // A stop or an emergency is passed on unchanged, since there is no step left to take away.
  if (!req.emergency && speed != 0) {
    const std::string vorher = lastLocoDir(req.address);
    // With 40 forward remembered, a request for 30 reverse goes out as step 0 with direction
    // reverse. Once that event is folded, 0 and reverse are remembered, and a repeated 30 reverse
    // passes. An address without a remembered speed yields -1, so the rule does not apply to it.
    if (lastLocoSpeed(req.address) > 0 && vorher != richtung) {
      speed = 0;
      s_.logf("FS-0-Zwang: Richtungswechsel unter Fahrt für Adresse %d → Fahrstufe 0 (war %s, "
              "jetzt %s)",
              req.address, vorher, richtung);
    }
  }
  if (nachbarn.traktionHandMeldung) nachbarn.traktionHandMeldung(itf, req.protocol, req.address);

  const std::string key = traktionSchluessel(itf, req.protocol, req.address, traktionStandard());
  const drv::LocoCommand c{.Address = req.address,
                           .Protocol = req.protocol,
                           .SpeedSteps = req.speedSteps,
                           .Speed = speed,
                           .Direction = req.direction,
                           .Emergency = req.emergency};
  // The lambda captures locals by reference, so it has to run before this handler returns; its
  // result is the driver's own success or error.
  base::Result<void> gesendet = traktionAmDraht(
      key, itf, [&] { return ziel->ctl->SetLocoSpeed(r.context(), ziel->dev, c); });

  // Uses the step after the reversal rule, so a drive forced to 0 is treated as a halt from here
  // on.
  const bool istHalt = speed == 0 || req.emergency;
  LokNachbarn::handErgebnis hand;
  // A halt is handed on even when the send above failed, so that the rest of a train still gets
  // its stop. A drive that failed is not handed on.
  if ((gesendet || istHalt) && nachbarn.traktionHand)
    hand = nachbarn.traktionHand(itf, req.protocol, req.address, speed, req.direction,
                                 req.emergency);
  // The entry under this key is dropped after a successful send that the hand hook does not lead;
  // after a failed send it stays.
  if (gesendet && !hand.fuehrt) traktionVergessen(key);

  // The driver's error takes precedence over the one from the train. Either one ends in 504 before
  // injectLoco, so the command does not enter the live stream.
  std::optional<std::string> fehler;
  if (!gesendet) {
    fehler = gesendet.error().message();
  } else if (!hand.fehler.empty()) {
    fehler = istHalt ? "Halt erreicht nicht alle Loks des Zugs: " + hand.fehler
                     : "Bremsen erreicht nicht alle Loks des Zugs (der Zug wird angehalten): " +
                           hand.fehler;
  }
  if (fehler) {
    s_.logf("LocoSpeed fehlgeschlagen: %s", *fehler);
    return textAntwort(w, 504, *fehler);
  }
  // The event describes the result, not the request: 50 with emergency is entered as step 0 with
  // Emergency set. Folding it later fills the memory that the reversal rule reads.
  injectLoco(itf, drv::LocoEvent{.Address = req.address,
                                 .Kind = "speed",
                                 .Speed = req.emergency ? 0 : speed,
                                 .Direction = richtung,
                                 .Emergency = req.emergency,
                                 .At = s_.clock().now()});
  writeJSON(w, okAntwort{});
}

void Lok::handleLocoFunction(http::ResponseWriter& w, http::Request& r) {
  locoFunctionRequest req;
  std::optional<lokZiel> ziel = lokZielFinden(s_, w, r, req);
  if (!ziel) return;
  const std::string& itf = ziel->dev.ID;
  if (nachbarn.analogFunktionSperre) {
    if (base::Result<void> a = nachbarn.analogFunktionSperre(req.protocol, req.address); !a)
      return textAntwort(w, 400, a.error().message());
  }
  mfxBindungVorFahrbefehl(r.context(), req.protocol, req.address, ziel->dev);
  // Called before the send, so the operator's action is noted even if the driver then reports an
  // error.
  if (nachbarn.funktionVomBediener) nachbarn.funktionVomBediener(itf, req.address, req.index);
  base::Result<void> gesendet =
      ziel->ctl->SetLocoFunction(r.context(), ziel->dev,
                                 drv::FunctionCommand{.Address = req.address,
                                                      .Protocol = req.protocol,
                                                      .SpeedSteps = req.speedSteps,
                                                      .Function = req.index,
                                                      .Active = req.on});
  if (!gesendet) {
    s_.logf("LocoFunctions fehlgeschlagen: %v", gesendet.error());
    return textAntwort(w, 504, gesendet.error().message());
  }
  // Reached after a successful send, so a function that failed to switch is not remembered. Unlike
  // injectLoco, this call also records the change when the interface has no running stream.
  funktionGeschaltet(itf, req.address, req.index, req.on);
  writeJSON(w, okAntwort{});
}

}  // namespace talvor::server
