// The locomotive record that a DCC decoder's CVs describe: address, speed steps, RailCom
// setting, ramps and decoder label. Shared by the scan and the CV comparison.
#include <algorithm>

#include "base/json_record.h"
#include "project/fahrzeug.h"
#include "server/decoder/abgleich.h"
#include "server/decoder/kennung.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(scanCV, TALVOR_FIELD(cv, "cv"), TALVOR_FIELD(value, "value"));
TALVOR_JSON_FIELDS(scanDCCResult, TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(protocol, "protocol"), TALVOR_FIELD(speedSteps, "speedSteps"),
                   TALVOR_FIELD(longAddress, "longAddress"),
                   TALVOR_FIELD(manufacturer, "manufacturer", json::kOmitEmpty),
                   TALVOR_FIELD(railcom, "railcom", json::kOmitEmpty),
                   TALVOR_FIELD(accelS, "accelS", json::kOmitEmpty),
                   TALVOR_FIELD(decelS, "decelS", json::kOmitEmpty),
                   TALVOR_FIELD(decoderVersion, "decoderVersion", json::kOmitEmpty),
                   TALVOR_FIELD(decoder, "decoder", json::kOmitEmpty), TALVOR_FIELD(cvs, "cvs"),
                   TALVOR_FIELD(warnings, "warnings", json::kOmitEmpty));

const std::vector<int64_t>& scanCVListe() {
  // The numbers of the standard CV list, in its order.
  static const std::vector<int64_t> liste = [] {
    std::vector<int64_t> l;
    for (const dccStandardCV& c : dccStandardCVs()) l.push_back(c.CV);
    return l;
  }();
  return liste;
}

bool scanMitCV50(int64_t hersteller) { return hersteller == 131 || hersteller == 151; }

// Works on whatever part of the CVs was read: a missing CV leaves its field unset or leads to a
// warning, and does not end the derivation.
scanDCCResult scanDeriveDCC(const cvKarte& cvs) {
  scanDCCResult r;
  auto cv = [&](int64_t n) -> std::optional<int64_t> {
    auto it = cvs.find(n);
    if (it == cvs.end()) return std::nullopt;
    return it->second;
  };
  for (int64_t n : scanCVListe())
    if (std::optional<int64_t> v = cv(n)) r.cvs.push_back({n, *v});
  if (std::optional<int64_t> v = cv(50)) r.cvs.push_back({50, *v});
  r.manufacturer = cv(8).value_or(0);
  r.decoderVersion = cv(7).value_or(0);

  std::optional<int64_t> c1 = cv(1), c17 = cv(17), c18 = cv(18), c28 = cv(28), c29 = cv(29);
  std::optional<int64_t> lang;
  // The low six bits of CV 17 are the high part of the address, the top two are a marker. CV 17 =
  // 196 and CV 18 = 210 give 4 * 256 + 210 = 1234.
  if (c17 && c18) lang = *c18 + (*c17 & 0x3F) * 256;
  // Bit 5 of CV 29 selects the long address. If it is set, CV 1 is not used as a substitute, since
  // the decoder does not listen to it; the address stays unset and a warning says why.
  if (c29 && (*c29 & 0x20) != 0) {
    r.longAddress = true;
    if (lang && *lang >= 1)
      r.address = *lang;
    else
      r.warnings.push_back("Lange Adresse laut CV29 aktiv, aber CV17/18 nicht gelesen.");
  } else if (c1 && *c1 > 0) {
    r.address = *c1;
  } else if (lang && *lang >= 1) {
    // Reached when CV 1 is missing or 0 and bit 5 is clear or CV 29 unread; the long pair is then
    // the one address known.
    r.address = *lang;
    r.longAddress = true;
  } else {
    r.warnings.push_back("Keine Adresse gelesen (weder CV1 noch CV17/18).");
  }

  // Without CV 29 the setting stays empty, and cvAbgleich then reports no RailCom difference.
  if (c29) {
    if ((*c29 & 0x08) == 0) {
      r.railcom = "off";
    } else if (c28 && (*c28 & 0x03) == 0) {
      r.railcom = "off";
      r.warnings.push_back(
          "RailCom ist laut CV29 aktiv, aber CV28 schaltet BEIDE Kanäle ab (Bit 0 und Bit 1) — "
          "der Decoder sendet nichts.");
    } else {
      // The case of both channels off is handled above, so at most one of the channel warnings
      // below applies.
      r.railcom = "normal";
      if (!c28)
        r.warnings.push_back(
            "CV28 nicht gelesen — welche RailCom-Kanäle der Decoder sendet, ist damit offen.");
      else if ((*c28 & 0x01) == 0)
        r.warnings.push_back(
            "CV28 Bit 0 schaltet den Adress-Broadcast (Kanal 1) ab — der Melder bekommt keine "
            "Lok-Adresse.");
      else if ((*c28 & 0x02) == 0)
        r.warnings.push_back(
            "CV28 Bit 1 schaltet Kanal 2 ab — Adressen kommen, aber CVs lassen sich nicht über "
            "RailCom lesen.");
    }
  }

  // The CV value is taken over unscaled, 12 becoming 12.0, and a negative one is raised to 0. An
  // unread CV leaves the ramp unset, which differs from a ramp of 0.
  if (std::optional<int64_t> c3 = cv(3)) r.accelS = static_cast<double>(std::max<int64_t>(*c3, 0));
  if (std::optional<int64_t> c4 = cv(4)) r.decelS = static_cast<double>(std::max<int64_t>(*c4, 0));
  r.decoder = decoderBezeichnung(decoderKennung(cvs, {}));
  // Bit 1 of CV 29 separates 14 steps from the finer modes but does not say which finer mode is in
  // use, hence the project's default for DCC.
  if (c29) r.speedSteps = (*c29 & 0x02) != 0 ? project::FahrstufenVorgabe("dcc") : 14;
  return r;
}

}  // namespace talvor::server
