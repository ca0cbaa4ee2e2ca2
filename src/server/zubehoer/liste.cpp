// The accessory list route: articles, the stations that switch accessories, the decoders with
// their remembered values and the mfx devices, collected in one hold of the central lock.
#include <algorithm>

#include "base/format.h"
#include "base/json_record.h"
#include "base/time.h"
#include "server/antwort.h"
#include "server/buehne/buehne.h"
#include "server/treiber/treiber.h"
#include "server/zubehoer/zubehoer.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

struct zubehoerListe {
  std::string Updated;
  // The article list keeps this empty start when no project is open, because the handler then
  // skips its assignment.
  json::List<zubehoerArtikel> Artikel = json::List<zubehoerArtikel>::makeEmpty();
  json::List<zubehoerZentrale> Zentralen = json::List<zubehoerZentrale>::makeEmpty();
  json::List<zubehoerDecoderAnsicht> Decoder = json::List<zubehoerDecoderAnsicht>::makeEmpty();
  json::List<zubehoerCVWertStand> CVWerte = json::List<zubehoerCVWertStand>::makeEmpty();
  json::Value Mfx;
};
TALVOR_JSON_FIELDS(zubehoerListe, TALVOR_FIELD(Updated, "updated"),
                   TALVOR_FIELD(Artikel, "artikel"), TALVOR_FIELD(Zentralen, "zentralen"),
                   TALVOR_FIELD(Decoder, "decoder"), TALVOR_FIELD(CVWerte, "cvWerte"),
                   TALVOR_FIELD(Mfx, "mfx"));

bool hat(const std::vector<std::string>& l, std::string_view v) {
  return std::find(l.begin(), l.end(), v) != l.end();
}

}  // namespace

std::vector<zubehoerLichtAusgang> Zubehoer::lichtAusgaengeLocked() {
  if (!nachbarn.lichtAusgaengeLocked) return {};
  return nachbarn.lichtAusgaengeLocked();
}

// Without an open project there are no stations. Otherwise the interfaces are filtered in project
// order, and each one left is described from its settings, its reported status and what its
// drivers offer.
std::vector<zubehoerZentrale> Zubehoer::zubehoerZentralenLocked() {
  std::vector<zubehoerZentrale> aus;
  if (s_.projectPath.empty()) return aus;
  const drv::Registry* reg = s_.drivers.get();
  for (const project::Interface& i : s_.project.Interfaces) {
    if (!i.Enabled || !hat(i.Capabilities, "switch")) continue;
    if (i.DeviceID == drv::kProduktPravik) continue;
    // For this product the capability alone is not enough: with "switch" in Capabilities but not
    // in StandardFor, the interface is left out.
    if (i.DeviceID == drv::kProduktOstrel && !hat(i.StandardFor, "switch")) continue;
    const drv::Device dev = deviceFromInterface(i);
    zubehoerZentrale z;
    z.ID = i.ID;
    z.Name = i.Name;
    // The driver part names the central lock through its own server reference.
    const bool statusOnline = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      const auto& statuses = s_.treiber().interfaceStatuses;
      // A lookup with find adds no entry, and an interface without a status counts as offline.
      const auto st = statuses.find(i.ID);
      return st != statuses.end() && st->second.Online;
    }();
    // Both must hold: a station whose own status says online still shows as offline while
    // hardwareOnline is false.
    z.Online = s_.hardwareOnline && statusOnline;
    if (i.DeviceID == drv::kProduktZ21 || i.DeviceID == drv::kProduktLenz)
      z.Protos = std::vector<std::string>{"dcc"};
    else
      z.Protos = std::vector<std::string>{"dcc", "motorola"};
    // Empty when the counting is not known.
    z.Zaehlung = zubehoerZaehlungLocked(i, dev);
    // The listener fields are filled only when a driver offers accessory CVs; otherwise they keep
    // their defaults.
    if (std::shared_ptr<drv::AccessoryCVProgrammer> prog = drv::MatchAccessoryCVProgrammer(reg, dev)) {
      z.CV = true;
      z.CVHoerer = zubehoerCVHoererLocked(*prog, dev);
      z.CVHoererArt = zubehoerCVZentrale(*prog) ? "zentrale" : "programmer";
    }
    z.CVProggleis = drv::MatchCVSelfProgrammer(reg, dev) != nullptr;
    aus.push_back(std::move(z));
  }
  return aus;
}

void Zubehoer::handleZubehoerListe(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  zubehoerListe l;
  {
    // One hold for all the lists, so that articles, stations, decoders and values describe the
    // same state of the project.
    base::MutexLock lock(s_.mu);
    if (!s_.projectPath.empty()) l.Artikel = zubehoerArtikelLocked();
    // The numbering works on a std::vector, so the stations are completed in this local first and
    // then moved into the answer's list.
    std::vector<zubehoerZentrale> zentralen = zubehoerZentralenLocked();
    zubehoerDecoderNummernLocked(zentralen);
    l.Zentralen = std::move(zentralen);
    l.Decoder = zubehoerDecoderAnsichtLocked();
    l.CVWerte = zubehoerCVWerteLocked();
    // The bridge part names the central lock through its own server reference.
    l.Mfx = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS { return s_.buehne().mfxZubehoerAnsichtLocked(); }();
  }
  // The manufacturer follows from the CV number and the value alone, so it is filled in after the
  // lock is released.
  for (zubehoerCVWertStand& v : l.CVWerte) v.Hersteller = zubehoerHerstellerName(v.CV, v.Wert);
  const base::Civil z = base::civil(s_.clock().now().local());
  // Local time padded to two digits, for example 09:05:07.
  l.Updated = base::sprintf("%02d:%02d:%02d", z.hour, z.minute, z.second);
  writeJSON(w, l);
}

}  // namespace talvor::server
