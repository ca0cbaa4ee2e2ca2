// The comparison from the database to the project: one row per linked vehicle with the
// differences to take over and the disputed ones (driving data), the function-key exchange in
// both directions, the value texts these share, and the rows of database entries the project
// does not have yet. Pure functions of the fetched copies.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "server/lokdb/ansicht.h"
#include "server/lokdb/paarung.h"

namespace talvor::server {

struct lokFeldDiff {
  std::string Feld;
  std::string Label;
  std::string Lokal;
  std::string Datenbank;
  json::Raw Wert;  // the value to write, as JSON; empty: none
  bool Fahrt = false;
  bool Aus = false;
};
TALVOR_JSON_DECLARE(lokFeldDiff);

struct lokAbgleichZeile {
  std::string LocoID;
  std::string LocoName{};
  int64_t LokID = 0;
  std::string Name{};
  json::List<lokFeldDiff> Uebernehmen = json::List<lokFeldDiff>::makeEmpty();
  json::List<lokFeldDiff> Strittig = json::List<lokFeldDiff>::makeEmpty();
  bool NichtGesehen = false;
};
TALVOR_JSON_DECLARE(lokAbgleichZeile);

// The fetched function keys: database id → that entry's keys; only ids fetched successfully.
using lokFkeyKarte = std::map<int64_t, std::vector<lokFkey>>;

std::string cmTxt(double cm);
std::string mmTxt(double mm);
std::string sekTxt(double s);
std::string lokRcTxt(std::string_view rc);
lokFeldDiff lokMassDiff(std::string_view feld, std::string_view label, double cm, double mm);
lokFeldDiff lokZeitDiff(std::string_view feld, std::string_view label, double lokal, double db);
std::vector<lokFeldDiff> lokDiffsPutzen(std::vector<lokFeldDiff> diffs, const lokdbFahrzeug& f);

std::vector<lokAbgleichZeile> lokAbgleichZeilen(const std::vector<lokdbFahrzeug>& fahrzeuge,
                                                const std::vector<lokDbEintrag>& eintraege,
                                                const lokFkeyKarte& fkeys);
int lokOffeneZeilen(const std::vector<lokAbgleichZeile>& zeilen);
int lokOffeneRunter(const std::vector<lokdbFahrzeug>& fahrzeuge, const std::vector<lokDbEintrag>& eintraege,
                    const lokFkeyKarte& fkeys);

// Function keys.
std::vector<int64_t> lokFkeyIDs(const std::vector<lokdbFahrzeug>& fahrzeuge);
int64_t fkeySymbolNr(const lokFkey& k);
std::string fkeyDbBild(const lokFkey& k);
int64_t bildSymbolNr(std::string_view icon);
// The function keys' own: the name stands for a picture's bytes elsewhere in this namespace.
namespace fkey {
std::string bildText(std::string_view icon);
}
std::string fkeyLokalText(const project::LocoFunction& f);
std::string fkeyDbText(const lokFkey& k);
std::vector<lokFeldDiff> lokFkeyDiffs(const std::vector<lokFkey>& keys, bool geholt, const lokdbFahrzeug& f);

// One field of the upload from the project to the database.
struct lokHinaufFeld {
  std::string Feld;
  std::string Label{};
  std::string Sirdal{};
  std::string Datenbank{};
  std::string Typ{};
  std::string ApiFeld{};
  json::Raw Wert{};
  std::string Aktion{};
  json::Raw Daten{};
};
// One upload row: a linked vehicle's local values the database entry lacks or holds
// differently; never without fields.
struct lokHinaufZeile {
  std::string LocoID;
  std::string LocoName{};
  int64_t LokID = 0;
  std::string Name{};
  bool Schreib = false;
  std::vector<lokHinaufFeld> Felder{};
};

std::vector<lokHinaufFeld> lokFkeyHinaufFelder(const std::vector<lokFkey>& keys, bool geholt,
                                               const lokdbFahrzeug& f);
std::vector<json::Raw> lokFkeyAnlegen(const lokdbFahrzeug& f);

// A database entry the project does not have yet.
struct lokNeuZeile {
  int64_t LokID = 0;
  std::string Name;
  std::string Class;
  std::string Number;
  int64_t Address = 0;
  std::string Protocol;
  int64_t SpeedSteps = 0;
  int64_t ImageID = 0;
  std::string RailCom;
  std::string Decoder;
  std::string Description;
  double LengthCm = 0;
  double FrontOffset = 0;
  double RearOffset = 0;
  double AccelS = 0;
  double DecelS = 0;
  std::string Type;
  std::string Owner;
  std::string Konflikt{};
};
TALVOR_JSON_DECLARE(lokNeuZeile);

std::vector<lokNeuZeile> lokNeuZeilen(const std::vector<lokdbFahrzeug>& fahrzeuge,
                                      const std::vector<lokDbEintrag>& eintraege,
                                      const std::vector<lokVorschlag>& vorschlaege);

}  // namespace talvor::server
