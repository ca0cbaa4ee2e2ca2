// The reader of iTrain exports: the XML text itself or a zip archive holding it, turned into
// locomotive and wagon candidates in the project's own record types. Pure: no lock, no state.
//
// The XML is read without its document type declaration: entities it declares are never
// expanded, and a reference to one is an XML error, so a small file cannot grow without bound.
// Only UTF-8 is read; a declaration naming another encoding is an XML error.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "project/vehicles.h"

namespace talvor::server {

// The XML an archive entry may hold. An export of thousands of vehicles is a few MB, and a file
// uploaded as it is may hold no more; the entry is refused as soon as inflating passes it.
inline constexpr size_t kTcdHoechstens = 31457280;  // 30 MiB
inline constexpr const char* kTcdZuGross = "Archiv-Inhalt zu groß (entpackt mehr als 30 MB)";
// As many vehicles as the Z21 app's files may hold: a layout has far fewer, and each one found
// costs a decoded record and its share of the preview.
inline constexpr size_t kITrainFahrzeugeHoechstens = 5000;
inline constexpr const char* kITrainZuViele =
    "iTrain-Datei zu groß oder nicht plausibel: mehr als 5000 Fahrzeuge.";

struct itrainKandidaten {
  std::vector<project::Loco> locos;
  std::vector<project::Wagon> wagons;
};

// The candidates in file order, or an error whose text is the user's message.
base::Result<itrainKandidaten> parseITrain(std::string_view daten);
// The same for bytes the caller hands over: XML is read in their own buffer, never copied.
base::Result<itrainKandidaten> parseITrainUebernehmen(std::string daten);
// The XML bytes: the input itself, or the chosen archive entry.
base::Result<std::string> extractTcdXML(std::string_view daten);

double itrainCm(std::string_view wert, std::string_view einheit);
std::string mapITrainProtocol(std::string_view p);
std::string mapITrainType(std::string_view t);
std::string mapITrainWagonType(std::string_view t);
bool uicGattung(std::string_view t);

struct itrainSymbol {
  std::string_view Icon;
  std::string_view Name;
};
// The symbol's icon and German name; found false when neither it nor a shortened form is known.
bool itrainSymbolFuer(std::string_view symbol, itrainSymbol* out);

}  // namespace talvor::server
