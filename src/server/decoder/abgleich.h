// Comparing what a decoder's CVs say with a locomotive record and taking chosen values over:
// pure code on a record, without server or HTTP knowledge. The routes, the guard for the next
// save and the browsers' notice are in uebernahme.cpp.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_codec.h"
#include "project/vehicles.h"
#include "server/decoder/kennung.h"

namespace talvor::server {

struct dccStandardCV {
  int64_t CV = 0;
  std::string Name;
};
TALVOR_JSON_DECLARE(dccStandardCV);
// The CVs of a basic DCC reading, in order; the scan reads the same numbers.
const std::vector<dccStandardCV>& dccStandardCVs();

struct cvAbweichung {
  std::string Feld;
  json::Value Lok;
  json::Value Decoder;
};
TALVOR_JSON_DECLARE(cvAbweichung);

// Whether two ramp times differ noticeably: more than 0.5 s and more than 15 % of the longer.
bool rampeWeicht(double a, double b);
json::List<cvAbweichung> cvAbgleich(const project::Loco& lok, const scanDCCResult& d);
// Takes the requested differing fields over, in comparison order; the names taken over.
std::vector<std::string> cvUebernehmen(project::Loco& lok, const std::vector<std::string>& felder,
                                       const scanDCCResult& d);
// Merges read values of index 0 into the record's CV list.
void cvsEinpflegen(project::Loco& lok, const std::vector<project::LocoCV>& cvs);
// The CV map of a reading: CVs 1..1024 of index 0, a later entry winning.
cvKarte cvKarteAus(const std::vector<project::LocoCV>& cvs);
// Copies the named fields of `von` into `nach` ("address" brings "protocol" along).
void lokFelderKopieren(project::Loco& nach, const project::Loco& von,
                       const std::vector<std::string>& felder);

}  // namespace talvor::server
