// The Prograv's settings: the USB power-delivery profile it asks its supply for and the track
// protocols it generates. Nothing of them is kept in the stored bus state.
#include <array>

#include "base/format.h"
#include "base/json_record.h"
#include "server/antwort.h"
#include "server/bus/wartung.h"
#include "server/decoder/decoder.h"
#include "server/projekt/api_intern.h"

namespace talvor::server {

namespace db = sirdal::dravobus;
using namespace std::chrono_literals;

namespace {

using projekt_api_detail::Taetigkeit;

// The index is the profile number: profile 0 is 9 V, profile 3 is 20 V. The config answer lists
// the table in this order, and a power request picks its voltage from it.
constexpr std::array<int64_t, 4> kProfilVolt{9, 12, 15, 20};

// Filled by position from bits 0 to 3 of the module's first protocol byte, so the order of the
// fields must stay as it is.
struct cvProgProtokolle {
  bool dcc = false, mm = false, mfx = false, analog = false;
};
TALVOR_JSON_FIELDS(cvProgProtokolle, TALVOR_FIELD(dcc, "dcc"), TALVOR_FIELD(mm, "mm"),
                   TALVOR_FIELD(mfx, "mfx"), TALVOR_FIELD(analog, "analog"));

// Filled by position as well, from bits 0, 1 and 4 of the second protocol byte;
// handleCvprogProtocols writes the same three bits.
struct cvProgOptionen {
  bool railcomPlus = false, dccA = false, mfxScan = false;
};
TALVOR_JSON_FIELDS(cvProgOptionen, TALVOR_FIELD(railcomPlus, "railcomPlus"),
                   TALVOR_FIELD(dccA, "dccA"), TALVOR_FIELD(mfxScan, "mfxScan"));

struct cvProgKonfig {
  // Taken from three bits, so 0 to 7 can come in, while `offered` covers just the fixed profiles 0
  // to 3.
  int64_t profile = 0;
  json::List<int64_t> offered;
  bool pps = false;
  double voltageV = 0;
  json::List<int64_t> profileVoltages;
  cvProgProtokolle protocols;
  cvProgOptionen options;
};
TALVOR_JSON_FIELDS(cvProgKonfig, TALVOR_FIELD(profile, "profile"), TALVOR_FIELD(offered, "offered"),
                   TALVOR_FIELD(pps, "pps"), TALVOR_FIELD(voltageV, "voltageV"),
                   TALVOR_FIELD(profileVoltages, "profileVoltages"),
                   TALVOR_FIELD(protocols, "protocols"), TALVOR_FIELD(options, "options"));

// The shift binds before the mask: bit(0x28, 3) shifts to 5 and is true, bit(0x28, 4) shifts to 2
// and is false.
bool bit(uint8_t b, int n) { return (b >> n & 1) != 0; }

struct cvProgZiel {
  dravoBusRequest req;
  busZiel ziel;
};

// Runs the checks the three routes share, from method and body to module, type and maintenance.
// Without a value the request is over: the caller returns and writes nothing more.
std::optional<cvProgZiel> cvProgForRequest(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") {
    textAntwort(w, 405, "Methode nicht erlaubt");
    return std::nullopt;
  }
  std::optional<dravoBusRequest> req = decodeDravoBusRequest(w, r);
  if (!req) return std::nullopt;
  std::optional<modulZiel> z = dravoBusModuleForConfig(s, w, req->id, req->address);
  if (!z) return std::nullopt;
  if (z->modul.Type != 10) {
    textAntwort(w, 400, "Dieses Modul ist kein Dravo-Prograv");
    return std::nullopt;
  }
  if (!busFreiFuerWartung(s, w, req->id)) return std::nullopt;
  return cvProgZiel{std::move(*req), std::move(z->ziel)};
}

// Two reads make the answer, and it fails whole if either fails. In the first power byte bits 0–2
// hold the profile, bits 3–6 the offers for profiles 0–3 and bit 7 `pps`; the second byte is the
// voltage in tenths. So 0x3A with 150 gives profile 2, offered 0, 1 and 2, no pps and 15 V.
base::Result<cvProgKonfig> cvProgConfigPayload(const db::Client& client, const db::Endpoint& ep,
                                               int64_t adresse) {
  base::Result<std::pair<uint8_t, uint8_t>> pd = client.BoosterPowerConfig(ep, adresse);
  if (!pd) return base::fail(base::errorf("PD-Versorgung nicht lesbar: %w", pd.error()));
  base::Result<std::pair<uint8_t, uint8_t>> gp = client.BoosterTrackProtConfig(ep, adresse);
  if (!gp) return base::fail(base::errorf("Gleisprotokolle nicht lesbar: %w", gp.error()));
  cvProgKonfig k{
      .profile = pd->first & 0x07,
      .offered = json::List<int64_t>(std::vector<int64_t>{}),
      .pps = bit(pd->first, 7),
      .voltageV = pd->second / 10.0,
      .profileVoltages =
          json::List<int64_t>(std::vector<int64_t>(kProfilVolt.begin(), kProfilVolt.end())),
      .protocols = {bit(gp->first, 0), bit(gp->first, 1), bit(gp->first, 2), bit(gp->first, 3)},
      .options = {bit(gp->second, 0), bit(gp->second, 1), bit(gp->second, 4)}};
  for (int p = 0; p < 4; ++p)
    if (bit(pd->first, 3 + p)) k.offered.push_back(p);
  return k;
}

// Reads the module again instead of echoing the request, so after a change the answer shows what
// the module reports. A 502 from here concerns this read, not the change before it.
void konfigAntworten(http::ResponseWriter& w, const cvProgZiel& z) {
  base::Result<cvProgKonfig> k =
      cvProgConfigPayload(*z.ziel.client, z.ziel.endpoint(), z.req.address);
  if (!k) return textAntwort(w, 502, k.error().message());
  writeJSON(w, *k);
}

void handleCvprogConfig(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (std::optional<cvProgZiel> z = cvProgForRequest(s, w, r)) konfigAntworten(w, *z);
}

void handleCvprogPower(Server& s, http::ResponseWriter& w, http::Request& r) {
  std::optional<cvProgZiel> z = cvProgForRequest(s, w, r);
  if (!z) return;
  const std::optional<int64_t> profil = z->req.profile;
  // Keeps the index into kProfilVolt and the bit number of the offer check in range.
  if (!profil || *profil < 0 || *profil > 3)
    return textAntwort(w, 400, "Nur die festen Profile 0–3 (9/12/15/20 V) sind erlaubt.");
  const db::Endpoint ep = z->ziel.endpoint();
  const int64_t adresse = z->req.address;
  base::Result<std::pair<uint8_t, uint8_t>> pd = z->ziel.client->BoosterPowerConfig(ep, adresse);
  if (!pd) return textAntwort(w, 502, "PD-Versorgung nicht lesbar: " + pd.error().message());
  const double volt = static_cast<double>(kProfilVolt[static_cast<size_t>(*profil)]);
  if (!bit(pd->first, 3 + static_cast<int>(*profil)))
    return textAntwort(w, 409, base::sprintf("Das Netzteil bietet %g V nicht an.", volt));
  Taetigkeit t(s, "Stellt die Gleisspannung des Progravs um");
  // The module takes the profile number together with its voltage in tenths: profile 1 goes out as
  // 1 and 120. The highest value, 200 for 20 V, still fits the byte.
  if (base::Result<void> ok = z->ziel.client->SetBoosterPowerConfig(
          ep, adresse, static_cast<uint8_t>(*profil), static_cast<uint8_t>(volt * 10));
      !ok)
    return textAntwort(w, 502, "PD-Profil nicht gesetzt: " + ok.error().message());
  s.logf("Prograv %d: PD-Profil auf %g V gestellt — Netzteil verhandelt neu.", adresse, volt);
  // The supply negotiates the new voltage first.
  s.clock().sleep(1500ms);
  // Reads after the wait; an earlier read could still show the old voltage.
  konfigAntworten(w, *z);
}

void handleCvprogProtocols(Server& s, http::ResponseWriter& w,
                           http::Request& r) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  std::optional<cvProgZiel> z = cvProgForRequest(s, w, r);
  if (!z) return;
  if (!z->req.protocols) return textAntwort(w, 400, "protocols fehlt");
  const dravoBusProtRequest& p = *z->req.protocols;
  {
    // The lock covers just this check and is released before the module is asked, so bus traffic
    // never runs under it.
    base::MutexLock lock(s.mu);
    if (mfxBelegung b = s.decoder().mfxBelegtLocked(); b.busy)
      return textAntwort(w, 409, b.message);
  }
  const db::Endpoint ep = z->ziel.endpoint();
  const int64_t adresse = z->req.address;
  // The present byte is needed first, because the bits to be kept are taken from it: 0x0F with dcc
  // on and mfx off becomes 0x0B.
  base::Result<std::pair<uint8_t, uint8_t>> gp =
      z->ziel.client->BoosterTrackProtConfig(ep, adresse);
  if (!gp) return textAntwort(w, 502, "Gleisprotokolle nicht lesbar: " + gp.error().message());
  // MM and analog stay as the module has them; "mm" of the request changes nothing.
  const auto prots =
      static_cast<uint8_t>((gp->first & 0x0A) | (p.dcc ? 0x01 : 0) | (p.mfx ? 0x04 : 0));
  // Unlike the protocols, nothing is kept from the module here: the three flags make up the whole
  // byte, so railcomPlus with mfxScan is 0x11.
  const auto opts = static_cast<uint8_t>((p.railcomPlus ? 0x01 : 0) | (p.dccA ? 0x02 : 0) |
                                         (p.mfxScan ? 0x10 : 0));
  // Analog alone does not count. If the module has 0x08 and the request turns dcc and mfx off,
  // nothing is left under the mask and the request is refused; with 0x0A the kept MM bit is
  // enough.
  if ((prots & 0x07) == 0)
    return textAntwort(w, 400, "Mindestens ein Gleisprotokoll muss aktiv bleiben.");
  Taetigkeit t(s, "Stellt die Gleisprotokolle des Progravs um");
  if (base::Result<void> ok = z->ziel.client->SetBoosterTrackProtConfig(ep, adresse, prots, opts);
      !ok)
    return textAntwort(w, 502, "Gleisprotokolle nicht gesetzt: " + ok.error().message());
  s.logf("Prograv %d: Gleisprotokolle gestellt (prots=0x%02X, opts=0x%02X).", adresse, prots, opts);
  konfigAntworten(w, *z);
}

}  // namespace

void cvProgRoutenRegistrieren(Server& s, http::ServeMux& mux) {
  const auto route = [&](const char* pfad, busHandler h) { busRoute(s, mux, pfad, h); };
  route("/api/interfaces/dravobus/cvprog/config", handleCvprogConfig);
  route("/api/interfaces/dravobus/cvprog/power", handleCvprogPower);
  route("/api/interfaces/dravobus/cvprog/protocols", handleCvprogProtocols);
}

}  // namespace talvor::server
