// What a DCC decoder's CVs say: who made it and which model it is (with the CVs still needed to
// tell more), its short label, and the locomotive record derived from the CVs. Pure code over a
// CV map, without hardware or server access; the scan and the CV comparison call it.
//
// The lookup tables are constant arrays; the decoder model catalogue (server/tabellen.h) is an
// embedded JSON document parsed once, at the program's start, and only read afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_codec.h"

namespace talvor::server {

// CV number → value; the page readings are keyed "%d/%d" of the page pointers CV 31 and CV 32.
using cvKarte = std::map<int64_t, int64_t>;
using cvSeiten = std::map<std::string, cvKarte>;

// --- Manufacturer and model tables ---

// Each gives "" for a key it lacks.
std::string_view herstellerName(int64_t id);
std::string_view herstellerKurzName(int64_t id);
std::string_view tamsModell(int64_t cv61);
std::string_view esuModellNachVersion(int64_t cv7);
std::string_view esuModellNachProduktID(uint32_t id);
std::string_view zimoModell(int64_t cv250);
std::string_view lenzModell(int64_t cv7);
std::string_view dhModell(int64_t cv261);
std::string_view pikoSmartDecoder(uint32_t x);
// The company suffixes a short manufacturer name drops, in the order they are tried.
std::span<const std::string_view> herstellerEndungen();

// The product-id catalogue of several manufacturers is server/tabellen.h's decoderModellName.

// --- Identification ---

struct cvSeitenLesung {
  int64_t cv31 = 0;
  int64_t cv32 = 0;
  json::List<int64_t> lesen;
};
TALVOR_JSON_DECLARE(cvSeitenLesung);

struct decoderKennungInfo {
  int64_t herstellerId = 0;
  std::string hersteller;
  std::string modell;
  std::string version;
  json::List<int64_t> nachlesen;
  std::string produktId;
  std::string artikel;
  std::optional<cvSeitenLesung> seite;
  std::string hinweis;
};
TALVOR_JSON_DECLARE(decoderKennungInfo);

decoderKennungInfo decoderKennung(const cvKarte& cvs, const cvSeiten& seiten);

struct jmriProduktErgebnis {
  uint32_t id = 0;
  bool gefunden = false;
  json::List<int64_t> fehlend;
  bool behandelt = false;
};
jmriProduktErgebnis jmriProdukt(int64_t hersteller, int64_t v, const cvKarte& cvs);

// The CVs of the list missing from the map, ascending.
json::List<int64_t> fehlend(const cvKarte& cvs, std::initializer_list<int64_t> liste);

std::string uhlenbrockArtikel(uint32_t x);
std::string pikoArtikel(uint32_t x);
std::string pikoSeitenArtikel(const cvKarte& seite);

// --- Labels ---

std::string herstellerKurz(int64_t id, std::string_view name);
std::string decoderBezeichnung(const decoderKennungInfo& k);
// At most 64 characters, cut at a blank with " …" when longer.
std::string decoderKuerzen(std::string_view text);
// Whether a stored decoder text does not name the derived label (case and blanks aside).
bool decoderWeicht(std::string_view gespeichert, std::string_view abgeleitet);

// --- The locomotive record from the CVs ---

struct scanCV {
  int64_t cv = 0;
  int64_t value = 0;
};
TALVOR_JSON_DECLARE(scanCV);

struct scanDCCResult {
  int64_t address = 0;
  std::string protocol = "dcc";
  int64_t speedSteps = 0;
  bool longAddress = false;
  int64_t manufacturer = 0;
  std::string railcom;
  std::optional<double> accelS;
  std::optional<double> decelS;
  int64_t decoderVersion = 0;
  std::string decoder;
  json::List<scanCV> cvs = json::List<scanCV>::makeEmpty();
  json::List<std::string> warnings;
};
TALVOR_JSON_DECLARE(scanDCCResult);

// The CVs a locomotive scan reads, in order, and the manufacturers that get CV 50 as well.
const std::vector<int64_t>& scanCVListe();
bool scanMitCV50(int64_t hersteller);

scanDCCResult scanDeriveDCC(const cvKarte& cvs);

}  // namespace talvor::server
