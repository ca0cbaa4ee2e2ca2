/*
 * Reduces two short HTTP calls to plain yes-or-no answers: a transport error, another status or an
 * unexpected body all become false, so a caller never learns the reason for a no.
 */
#include "sirdalhost/zweitstart.h"

#include <chrono>
#include <string>

#include "base/json.h"
#include "base/json_codec.h"
#include "base/text_trim.h"
#include "sirdalhost/lokal_http.h"

namespace talvor::sirdalhost {
namespace {

constexpr auto kProbeZeit = std::chrono::milliseconds(700);
constexpr auto kVorholZeit = std::chrono::seconds(1);

// Strips every trailing slash so that appending a path leaves exactly one: "base//" becomes
// "base", then "base/api/state".
std::string ohneSchraegstriche(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

bool existingSirdal(std::string_view url) {
  base::Result<LokaleAntwort> a = lokalAbrufen(
      {.methode = "GET", .url = ohneSchraegstriche(url) + "/api/state", .zeit = kProbeZeit});
  if (!a || a->status != 200) return false;
  json::Value zustand;
  if (!json::unmarshal(a->koerper, zustand) || !zustand.isObject()) return false;
  const json::Value* version = zustand.find("appVersion");
  // An appVersion of white space only is refused just like a missing one.
  return version && version->isString() && !base::trimSpace(version->asString()).empty();
}

bool fensterVorholenBei(std::string_view url) {
  base::Result<LokaleAntwort> a =
      lokalAbrufen({.methode = "POST",
                    .url = ohneSchraegstriche(url) + "/api/sirdal/fenster-vorholen",
                    .zeit = kVorholZeit});
  return a && a->status == 204;
}

}  // namespace talvor::sirdalhost
