// The outcome of one online backup run, shared by the backup area and its callers (project
// creation, support requests).
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "server/portal/versionen.h"

namespace talvor::server {

// "grund" when nothing was stored: "abgeschaltet", "nicht angemeldet", "nicht eingerichtet",
// "unverändert", "nicht mehr im Konto" (with "fehlt"), "Konflikt" (with "konflikt").
struct SicherungErgebnis {
  bool Getan = false;
  std::string Grund{};
  bool Fehlt = false;
  std::optional<PortalFassung> Fassung{};
  std::optional<PortalKonflikt> Konflikt{};
};
TALVOR_JSON_DECLARE(SicherungErgebnis);

}  // namespace talvor::server
