// The comparison of a decoder reading with a locomotive record and the take-over of its values.
#include "server/decoder/abgleich.h"

#include <algorithm>
#include <cmath>

#include "base/json_record.h"
#include "project/fahrzeug.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(dccStandardCV, TALVOR_FIELD(CV, "cv"), TALVOR_FIELD(Name, "name"));
TALVOR_JSON_FIELDS(cvAbweichung, TALVOR_FIELD(Feld, "feld"), TALVOR_FIELD(Lok, "lok"),
                   TALVOR_FIELD(Decoder, "decoder"));

const std::vector<dccStandardCV>& dccStandardCVs() {
  // scanCVListe builds its numbers from this list, so an entry added here also appears among the
  // CVs of a derived reading.
  static const std::vector<dccStandardCV> liste = {
      {1, "Basisadresse"},
      {3, "Anfahrverzögerung"},
      {4, "Bremsverzögerung"},
      {5, "Höchstgeschwindigkeit (Vmax)"},
      {6, "Mittengeschwindigkeit (Vmid)"},
      {7, "Decoder-Version"},
      {8, "Hersteller"},
      {17, "Langadresse (hoch)"},
      {18, "Langadresse (niedrig)"},
      {28, "RailCom-Konfig (CV28)"},
      {29, "Konfiguration (CV29)"},
  };
  return liste;
}

bool rampeWeicht(double a, double b) {
  // The larger of the two limits counts: 2.0 and 2.4 are equal (gap 0.4, limit 0.5), while 10 and
  // 12 differ (gap 2, limit 0.15 * 12 = 1.8).
  return std::fabs(a - b) > std::max(0.5, 0.15 * std::max(a, b));
}

// A field the reading does not supply (address 0, empty railcom, speed steps 0, unset ramp) yields
// no row. cvUebernehmen depends on the field names used here.
json::List<cvAbweichung> cvAbgleich(const project::Loco& lok, const scanDCCResult& d) {
  json::List<cvAbweichung> l = json::List<cvAbweichung>::makeEmpty();
  if (d.address > 0 && d.address != lok.Address)
    l.push_back({"address", json::Value(lok.Address), json::Value(d.address)});
  // A record value that is neither empty nor "off" agrees with "normal". An empty one differs from
  // both readings, so the row also appears when the record says nothing.
  const bool railcomAnders = (d.railcom == "off" && lok.RailCom != "off") ||
                             (d.railcom == "normal" && (lok.RailCom.empty() || lok.RailCom == "off"));
  if (railcomAnders) l.push_back({"railcom", json::Value(lok.RailCom), json::Value(d.railcom)});
  if (d.speedSteps > 0) {
    // CV 29 only tells 14 steps from more, so 28 in the record and 128 in the reading agree. A
    // record without its own steps is compared by its protocol's default.
    const int64_t eigene =
        lok.SpeedSteps > 0 ? lok.SpeedSteps : project::FahrstufenVorgabe(lok.Protocol);
    if ((eigene == 14) != (d.speedSteps == 14))
      l.push_back({"speedSteps", json::Value(eigene), json::Value(d.speedSteps)});
  }
  if (d.accelS && rampeWeicht(lok.AccelS, *d.accelS))
    l.push_back({"accelS", json::Value(lok.AccelS), json::Value(*d.accelS)});
  if (d.decelS && rampeWeicht(lok.DecelS, *d.decelS))
    l.push_back({"decelS", json::Value(lok.DecelS), json::Value(*d.decelS)});
  if (decoderWeicht(lok.Decoder, d.decoder))
    l.push_back({"decoder", json::Value(lok.Decoder), json::Value(d.decoder)});
  return l;
}

std::vector<std::string> cvUebernehmen(project::Loco& lok, const std::vector<std::string>& felder,
                                       const scanDCCResult& d) {
  std::vector<std::string> genommen;
  // The comparison is finished before the first assignment, so changing the record here cannot
  // disturb the loop. A requested field that does not differ is neither set nor reported.
  for (const cvAbweichung& a : cvAbgleich(lok, d)) {
    if (std::find(felder.begin(), felder.end(), a.Feld) == felder.end()) continue;
    if (a.Feld == "address") {
      lok.Address = d.address;
      // The address comes from DCC CVs, so a record of another protocol has to change with it.
      lok.Protocol = "dcc";
    } else if (a.Feld == "railcom") {
      lok.RailCom = d.railcom;
    } else if (a.Feld == "speedSteps") {
      lok.SpeedSteps = d.speedSteps;
    } else if (a.Feld == "accelS") {
      // The dereference relies on cvAbgleich listing a ramp only when the reading holds one.
      lok.AccelS = *d.accelS;
    } else if (a.Feld == "decelS") {
      lok.DecelS = *d.decelS;
    } else if (a.Feld == "decoder") {
      lok.Decoder = d.decoder;
    }
    genommen.push_back(a.Feld);
  }
  return genommen;
}

void cvsEinpflegen(project::Loco& lok, const std::vector<project::LocoCV>& cvs) {
  for (const project::LocoCV& c : cvs) {
    // Indexed CVs share their number with plain ones, so they are left out rather than overwriting
    // the index 0 entry.
    if (c.CV <= 0 || c.Index != 0) continue;
    auto it = std::find_if(lok.CVs.begin(), lok.CVs.end(), [&](const project::LocoCV& e) {
      return e.CV == c.CV && e.Index == 0;
    });
    if (it == lok.CVs.end()) {
      lok.CVs.push_back({c.CV, 0, c.Value, c.ReadAt});
      continue;
    }
    it->Value = c.Value;
    // A value that comes without a read time replaces the old value but leaves the stored time as
    // it was.
    if (c.ReadAt >= 1) it->ReadAt = c.ReadAt;
  }
}

cvKarte cvKarteAus(const std::vector<project::LocoCV>& cvs) {
  cvKarte m;
  for (const project::LocoCV& c : cvs)
    if (c.CV >= 1 && c.CV <= 1024 && c.Index == 0) m[c.CV] = c.Value;
  return m;
}

void lokFelderKopieren(project::Loco& nach, const project::Loco& von,
                       const std::vector<std::string>& felder) {
  // Unknown names are passed over without an error, and a name given twice just copies the same
  // value again.
  for (const std::string& f : felder) {
    if (f == "accelS") {
      nach.AccelS = von.AccelS;
    } else if (f == "decelS") {
      nach.DecelS = von.DecelS;
    } else if (f == "address") {
      nach.Address = von.Address;
      nach.Protocol = von.Protocol;
    } else if (f == "decoder") {
      nach.Decoder = von.Decoder;
    } else if (f == "railcom") {
      nach.RailCom = von.RailCom;
    } else if (f == "speedSteps") {
      nach.SpeedSteps = von.SpeedSteps;
    }
  }
}

}  // namespace talvor::server
