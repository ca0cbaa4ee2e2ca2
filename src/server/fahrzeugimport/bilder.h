// Locomotive pictures from the command stations' web servers: fetched six at a time, one fetch
// per distinct picture, stored as PNG picture texts; the plain background of station pictures
// made transparent; and the rule when an existing locomotive takes a fetched picture.
//
// No lock of the server is held or taken here: the station imports fetch before they lock.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "project/vehicles.h"
#include "sirdal/drivers/cs3/lokliste.h"
#include "sirdal/drivers/ecos/lok.h"

namespace talvor::server {

inline constexpr size_t kBildAbrufe = 6;
inline constexpr int64_t kDurchsichtigPunkte = 4'000'000;

// "data:image/png;base64," and the bytes, whatever kind of picture they are.
std::string bildText(std::string_view bytes);

// Station icon name → picture text; a failed fetch has no entry.
std::map<std::string, std::string> fetchCS3Images(const std::string& host,
                                                  const std::vector<sirdal::drivers::cs3::Lok>& loks);
// Picture key → picture text, the background of each made transparent.
std::map<std::string, std::string> ecosBilderLaden(
    const std::string& basis, const std::vector<sirdal::drivers::ecos::Lok>& loks);

// The picture with every border-connected area of the top-left pixel's exact colour made
// transparent; the input unchanged when it is no PNG, empty, or over 4,000,000 pixels.
std::string pngHintergrundDurchsichtig(std::string_view bytes);

// Gives a locomotive without picture the station's picture, locked; true when it did.
bool cs3BildNachtragen(project::Loco* lok, const std::string& bild);
inline bool ecosBildNachtragen(project::Loco* lok, const std::string& bild) {
  return cs3BildNachtragen(lok, bild);
}

// The call-out of a station locomotive merged into the project: "functions" when keys changed,
// the four picture fields when it took the picture; the member "ui" of `lokSyncZuruf`.
std::string cs3NachtragZuruf(const project::Loco& lok, int tastenAenderungen, bool bildGegeben);

}  // namespace talvor::server
