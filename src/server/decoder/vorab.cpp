// The programming-track pre-check of the self-answering stations and the CV error answers.
#include <algorithm>

#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/decoder/decoder.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace decoder_vorab_intern {

struct fahrendeLokJSON {
  std::string name;
  int64_t adresse = 0;
};
TALVOR_JSON_DECLARE(fahrendeLokJSON);
TALVOR_JSON_FIELDS(fahrendeLokJSON, TALVOR_FIELD(name, "name"), TALVOR_FIELD(adresse, "adresse"));

// Body of the refusal in cvProgVorab; ok keeps its false there.
struct fahrbetriebAntwort {
  bool ok = false;
  std::string code{};
  json::List<fahrendeLokJSON> loks = json::List<fahrendeLokJSON>::makeEmpty();
  std::string message;
};
TALVOR_JSON_DECLARE(fahrbetriebAntwort);
TALVOR_JSON_FIELDS(fahrbetriebAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(code, "code"),
                   TALVOR_FIELD(loks, "loks"), TALVOR_FIELD(message, "message"));

}  // namespace decoder_vorab_intern

using namespace decoder_vorab_intern;

// An empty result means the error carries no CV code; cvFehlerAntwort relies on that to leave the
// answer to its caller.
std::string cvFehlerCode(const base::Error& e) {
  if (e.is(drv::kBefehlUngueltig)) return "befehl_ungueltig";
  if (const drv::CVFehler* f = e.as<drv::CVFehler>()) return f->Code;
  return {};
}

namespace {

// Codes without a branch of their own, new ones included, come out as 409.
int cvFehlerStatus(std::string_view code) {
  if (code == "cv_nack" || code == "railcom_still" || code == "cv_kurzschluss" ||
      code == "befehl_unbekannt")
    return 502;
  if (code == "cv_zeitablauf") return 504;
  if (code == "befehl_ungueltig") return 400;
  return 409;
}

}  // namespace

// On false nothing has been written and the caller has to answer itself, as cvProgVorab does with
// a 502.
bool cvFehlerAntwort(http::ResponseWriter& w, const base::Error& e) {
  const std::string code = cvFehlerCode(e);
  if (code.empty()) return false;
  writeJSONError(w, cvFehlerStatus(code), code, e.message());
  return true;
}

bool cvAnhaltenGewollt(const http::Request& r) {
  const http::Values q = r.query();
  // Just the exact value 1 counts: anhalten=true or an empty anhalten means no.
  return q.has("anhalten") && q.get("anhalten") == "1";
}

namespace {

// Requires: mu held (checked at run time: the other parts name it through their own server
// reference, which the lock analysis cannot equate with this one's).
std::vector<cvFahrendeLok> fahrendeLocked(Server& s, const std::string& itf,
                                          const std::string& standard)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  std::vector<cvFahrendeLok> aus;
  const std::map<std::string, bool>& strom = s.weichen().trackPower;
  // With the power known to be off nothing counts as running, whatever speeds are still stored. An
  // interface without an entry is not taken as off and goes on to the live data.
  if (auto p = strom.find(itf); p != strom.end() && !p->second) return aus;
  auto live = s.lok().locoLive.find(itf);
  if (live == s.lok().locoLive.end() || !live->second || !live->second->Locos) return aus;
  for (const LocoLive& l : *live->second->Locos) {
    if (l.Speed <= 0) continue;
    cvFahrendeLok f{.Adresse = l.Address, .proto = l.Protocol, .richtung = l.Direction};
    // Finds the project record for name and speed steps. A record without an interface belongs to
    // the standard drive interface: with standard "z1", address 3 and an empty Interface match for
    // itf "z1" but not for "z2". Without a match the locomotive is still listed, with no name.
    for (const project::Loco& p : s.project.Locos) {
      if (p.Address != l.Address) continue;
      if (p.Interface == itf || (p.Interface.empty() && !standard.empty() && itf == standard)) {
        f.Name = p.Name;
        f.stufen = p.SpeedSteps;
        break;
      }
    }
    aus.push_back(std::move(f));
  }
  return aus;
}

}  // namespace

std::vector<cvFahrendeLok> Decoder::cvProgFahrbetrieb(const std::string& itf) {
  std::string standard;
  // Without a drive interface standard stays empty, and records that name no interface then match
  // nowhere.
  if (std::optional<project::Interface> s = s_.treiber().interfaceByRoleOrID("drive", ""))
    standard = s->ID;
  std::vector<cvFahrendeLok> aus;
  {
    base::ReadOnlyLock lock(s_.mu);
    aus = fahrendeLocked(s_, itf, standard);
  }
  // Orders by name and, for equal names, by address. Locomotives without a name come first, since
  // the empty string sorts lowest.
  std::stable_sort(aus.begin(), aus.end(), [](const cvFahrendeLok& a, const cvFahrendeLok& b) {
    return a.Name != b.Name ? a.Name < b.Name : a.Adresse < b.Adresse;
  });
  return aus;
}

// Sends speed 0 to each listed locomotive and returns how many commands succeeded. Without a loco
// controller for the device the result is 0, which cvProgVorab turns into a refusal, as its list
// is not empty.
int64_t Decoder::cvProgAnhalten(const base::Context& ctx, const std::vector<cvFahrendeLok>& loks,
                                const drv::Device& dev) {
  std::shared_ptr<drv::LocoController> ctl = drv::MatchLoco(registry().get(), dev);
  if (!ctl) return 0;
  int64_t angehalten = 0;
  for (const cvFahrendeLok& l : loks) {
    // The stop command carries a direction too, so the running one is passed on: from the live
    // data, else the last known one, else forward.
    std::string richtung = l.richtung;
    if (richtung.empty()) richtung = s_.lok().lastLocoDir(l.Adresse);
    if (richtung.empty()) richtung = "forward";
    base::Result<void> ok = ctl->SetLocoSpeed(ctx, dev,
                                              drv::LocoCommand{.Address = l.Adresse,
                                                               .Protocol = l.proto,
                                                               .SpeedSteps = l.stufen,
                                                               .Speed = 0,
                                                               .Direction = richtung});
    if (!ok) {
      s_.logf("Programmiergleis an %s: Lok %d nicht auf Fahrstufe 0: %v", interfaceName(dev.ID),
              l.Adresse, ok.error());
      // One failure does not keep the others from being stopped; it is just left out of the count.
      continue;
    }
    // Reported after the command succeeded, so a locomotive that could not be stopped is not
    // announced with speed 0.
    s_.lok().injectLoco(dev.ID, drv::LocoEvent{.Address = l.Adresse,
                                               .Kind = "speed",
                                               .Speed = 0,
                                               .Direction = richtung,
                                               .At = s_.clock().now()});
    ++angehalten;
  }
  return angehalten;
}

// True means go on, with nothing written to w; false means the answer is out and the caller must
// stop. A null station or a driver without CVProgGleisVorab passes at once.
bool Decoder::cvProgVorab(const base::Context& ctx, http::ResponseWriter& w,
                          const std::shared_ptr<drv::CVSelfProgrammer>& station, bool anhalten,
                          const drv::Device& dev) {
  if (!station) return true;
  // The preparation is a capability of the same driver.
  std::shared_ptr<drv::CVProgGleisVorab> vorab =
      drv::faehigkeit<drv::CVProgGleisVorab>(std::dynamic_pointer_cast<drv::Driver>(station));
  if (!vorab) return true;
  if (base::Result<void> v = vorab->ProgGleisVorab(ctx, dev); !v) {
    s_.logf("Programmiergleis an %s: Vorprüfung gescheitert — %v", interfaceName(dev.ID),
            v.error());
    if (!cvFehlerAntwort(w, v.error())) textAntwort(w, 502, v.error().message());
    return false;
  }
  // Read after the preparation, so it reflects the state that step left behind.
  const std::vector<cvFahrendeLok> fahrend = cvProgFahrbetrieb(dev.ID);
  if (fahrend.empty()) return true;
  const std::string name = interfaceName(dev.ID);
  if (anhalten) {
    const int64_t gestoppt = cvProgAnhalten(ctx, fahrend, dev);
    s_.logf(
        "Programmiergleis an %s: %d von %d fahrenden Lok(s) auf Fahrstufe 0 gesetzt (nach "
        "ALLE HALT).",
        name, gestoppt, static_cast<int64_t>(fahrend.size()));
    // A partial stop is not enough: with 3 running and 2 commands accepted the request is still
    // refused with 409.
    if (gestoppt == static_cast<int64_t>(fahrend.size())) return true;
  }
  s_.logf("Programmiergleis an %s abgelehnt: dort fahren noch %d Lok(s).", name,
          static_cast<int64_t>(fahrend.size()));
  fahrbetriebAntwort a{
      .code = "programmiergleis_fahrbetrieb",
      .message =
          "An dieser Zentrale fahren noch Loks — der Programmiermodus schaltet ihr "
          "Hauptgleis ab."};
  for (const cvFahrendeLok& l : fahrend) a.loks.push_back({.name = l.Name, .adresse = l.Adresse});
  writeJSON(w, a, 409);
  return false;
}

bool Decoder::cvProgVorabFuer(const base::Context& ctx, http::ResponseWriter& w,
                              const std::string& itf, bool anhalten, const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg = registry();
  std::shared_ptr<drv::CVProgrammer> modul = drv::MatchCVProgrammer(reg.get(), dev);
  std::shared_ptr<drv::CVSelfProgrammer> selbst = drv::MatchCVSelfProgrammer(reg.get(), dev);
  // The pre-check concerns the self-programming station. It is skipped when the device has none,
  // and also when no interface was named and a CVProgrammer matches; an itf of blanks counts as
  // not named.
  if (!selbst || (base::trimSpace(itf).empty() && modul)) return true;
  return cvProgVorab(ctx, w, selbst, anhalten, dev);
}

}  // namespace talvor::server
