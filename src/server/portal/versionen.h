// The portal's projects and their stored versions: list and create projects, list a project's
// versions, upload one (with the portal's conflict when a newer version stands there) and
// download one. The token comes from the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "server/portal/client.h"

namespace talvor::server {

inline constexpr size_t kPortalStandMax = 9437184;

struct PortalProjekt {
  int64_t ID = 0;
  std::string Name{};
  std::string Notiz{};
  int64_t Fassungen = 0;
  int64_t Bytes = 0;
  std::string Juengste{};
  int64_t JuengsteID = 0;
  std::string JuengsteSHA{};
};
TALVOR_JSON_DECLARE(PortalProjekt);

struct PortalFassung {
  int64_t ID = 0;
  int64_t ProjektID = 0;
  std::string SHA{};
  int64_t Groesse = 0;
  std::string Dateiname{};
  std::string Notiz{};
  std::string Geraet{};
  bool Behalten = false;
  std::string Angelegt{};
};
TALVOR_JSON_DECLARE(PortalFassung);

struct PortalSicherung {
  PortalFassung Fassung{};
  bool Erzeugt = false;
  json::List<int64_t> Entfernt{};
};
TALVOR_JSON_DECLARE(PortalSicherung);

// The body of a 409 to an upload, and the error of that upload (found with as<PortalKonflikt>).
struct PortalKonflikt {
  int64_t Basis = 0;
  PortalFassung Juengste{};
  std::string text() const;
};
TALVOR_JSON_DECLARE(PortalKonflikt);

base::Result<std::vector<PortalProjekt>> projekte(const portalClient& c, const base::Context& ctx,
                                                  const std::string& token);
base::Result<PortalProjekt> projektHolen(const portalClient& c, const base::Context& ctx,
                                         const std::string& name, const std::string& token);
base::Result<std::vector<PortalFassung>> fassungen(const portalClient& c, const base::Context& ctx,
                                                   int64_t projektId, const std::string& token);
base::Result<PortalSicherung> standSichern(const portalClient& c, const base::Context& ctx,
                                           int64_t projektId, std::string_view datei,
                                           const std::string& dateiName, const std::string& notiz,
                                           int64_t basis, const std::string& token);
base::Result<std::string> standLaden(const portalClient& c, const base::Context& ctx,
                                     int64_t projektId, int64_t fassungId, const std::string& token);

}  // namespace talvor::server
