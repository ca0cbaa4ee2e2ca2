// The common footing of every comparison between the project's vehicles and the online
// vehicle database: the vehicle view made alike from a locomotive or a wagon, the database
// entry and function key as the portal's JSON gives them, the body-type tables and the small
// text helpers all views share. Pure functions; the tables are constant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_codec.h"
#include "project/vehicles.h"

namespace talvor::server {

// A text that accepts any JSON value: a string gives its text, every other value "".
struct lokDbText {
  std::string text;
};
void encodeValue(json::Encoder& e, const lokDbText& v);
void decodeValue(json::Decoder& d, const json::Node& n, lokDbText& v);

struct lokDbTag {
  int64_t id = 0;
  std::string name;
  bool editable = false;
};
TALVOR_JSON_DECLARE(lokDbTag);

struct lokDbEintrag {
  int64_t ID = 0;
  std::string Name{};
  std::string Series{};
  std::string Number{};
  int64_t Address = 0;
  std::string Protocol{};
  uint32_t UID = 0;
  int64_t ImageID = 0;
  int64_t CategoryID = 0;
  int64_t ThrottleMode = 0;
  std::string RailCom{};
  lokDbText Decoder{};
  lokDbText Description{};
  double Length = 0;
  double FrontOffset = 0;
  double RearOffset = 0;
  double Acceleration = 0;
  double Deceleration = 0;
  int64_t WartungTage = 0;
  int64_t WartungMeter = 0;
  int64_t WartungSekunden = 0;
  int64_t UserID = 0;
  std::string Owner{};
  std::string UpdatedAt{};
  json::List<lokDbTag> Tags{};
};
TALVOR_JSON_DECLARE(lokDbEintrag);

struct lokFkey {
  int64_t Nr = 0;
  int64_t Dravo = 0;
  int64_t MappedDravo = 0;
  std::optional<int64_t> Pulse{};
  std::string Name{};
};
TALVOR_JSON_DECLARE(lokFkey);

// One project vehicle as the database sees it. `Lok` points into the list the view was made
// from (none for a wagon); `Functions` and `DbAus` are that vehicle's own lists.
struct lokdbFahrzeug {
  std::string ID;
  std::string Name;
  std::string Class;
  std::string Number;
  int64_t Address = 0;
  std::string Protocol;
  int64_t SpeedSteps = 0;
  std::string DecoderUID{};
  int64_t LokID = 0;
  int64_t ImageID = 0;
  int64_t Kategorie = 0;
  const std::vector<project::LocoFunction>* Functions = nullptr;
  double LengthCm = 0;
  double FrontOffset = 0;
  double RearOffset = 0;
  std::string RailCom{};
  std::string Decoder{};
  std::string Description;
  double AccelS = 0;
  double DecelS = 0;
  const project::Loco* Lok = nullptr;
  const std::vector<std::string>* DbAus = nullptr;

  const std::vector<project::LocoFunction>& funktionen() const;
  const std::vector<std::string>& dbAus() const;
};

// The view of one vehicle; it points into that vehicle.
lokdbFahrzeug lokdbVon(const project::Loco& l);
lokdbFahrzeug lokdbVon(const project::Wagon& w);
std::vector<lokdbFahrzeug> lokdbAusLoks(const std::vector<project::Loco>& loks);
std::vector<lokdbFahrzeug> lokdbAusWagen(const std::vector<project::Wagon>& wagen);

// Body type (trimmed) to the database's category code; 0 when not listed.
int64_t lokBauartKategorie(std::string_view typ);
int64_t wagenBauartKategorie(std::string_view typ);
// The locomotive body type of a category code 1..5 (4 reads as diesel); "" for every other code.
std::string_view lokBauartFuer(int64_t kategorie);
// The wagon body type of a category code 6..9; "" for every other code.
std::string_view wagenBauartFuer(int64_t kategorie);
bool istWagenKategorie(int64_t kategorie);

std::string kanonLangtext(std::string_view text);
std::string lokKurztext(std::string_view text);
std::string_view lokTypText(std::string_view typ);
bool lokTypDiff(std::string_view typ, int64_t kategorie);
std::string_view lokKategorieText(int64_t kategorie);

std::string anzeigeName(const lokFkey& k);
// Whether a function's mode makes it a momentary key: the project writes "momentary", the
// database's word is "moment"; both mean the same key.
bool fkeyTastend(std::string_view mode);
std::string fkeyNameHinauf(std::string_view lokalName, int64_t symbol, std::string_view dbName);

// Shortest decimal text that reads back as the same double, without exponent.
std::string kurzZahl(double v);

}  // namespace talvor::server
