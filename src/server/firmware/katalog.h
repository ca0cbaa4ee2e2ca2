// The firmware catalogue of the maker's download server and checked downloads.
//
// The server keeps one folder per product below its firmware root, with a version catalogue
// per release channel ("versions.json.stable", "versions.json.beta") naming the files of each
// release. Every fetch goes over HTTPS with the certificate verified; a file is accepted only
// with the size and a checksum the catalogue names. Nothing is cached: every call fetches anew.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "project/file.h"

namespace talvor::http {
struct ClientAnfrage;
}

namespace talvor::server {

inline constexpr size_t kFwKatalogMax = 1048576;
inline constexpr size_t kFwDateiMax = 8388608;
inline constexpr base::Duration kFwAbrufFrist = std::chrono::seconds(12);
// The download server when the setting names none.
inline constexpr std::string_view kFwServerStandard = "https://www.dravo.de";

// Where and how the program fetches: the firmware root (the server address followed by
// "/downloads/"), the User-Agent and, for tests only, an authority file to trust.
struct FwQuelle {
  std::string wurzel{};
  std::string userAgent;
  std::string zertifikatStelle;
  base::Duration frist = kFwAbrufFrist;
  // Where the technical cause of a catalogue that could not be fetched goes (the process log);
  // the user reads kFwServerNichtErreichbar.
  std::function<void(std::string_view)> protokoll{};
};

inline constexpr std::string_view kFwServerNichtErreichbar =
    "Update-Server nicht erreichbar — Internetverbindung prüfen.";

struct fwResource {
  std::string Sha1;
  std::string Sha256;
  int64_t Size = 0;
  std::string RelativeURL;
};
TALVOR_JSON_DECLARE(fwResource);

struct fwAppFileRepo {
  json::List<std::string> Repositories;
  json::List<fwResource> Resources;
};
TALVOR_JSON_DECLARE(fwAppFileRepo);

struct fwRelease {
  fwAppFileRepo AppFileRepo;
};
TALVOR_JSON_DECLARE(fwRelease);

using fwVersionMap = json::Map<std::string, fwRelease>;

struct fwVersionsFile {
  fwVersionMap Versions;
};
TALVOR_JSON_DECLARE(fwVersionsFile);

// "beta" exactly, else "stable".
std::string fwKanal(std::string_view kanal);
bool interfaceIstNV(const project::Interface& itf);
std::optional<std::string> fwOrdnerFuer(const project::Interface& itf);
bool fwVersionLess(std::string_view a, std::string_view b);
// The versions of a map, newest first.
std::vector<std::string> fwVersionenAbsteigend(const fwVersionMap& m);

// The GET request of the update client: the User-Agent "Dravo-Talvor/%s (Update)", bound to the
// context; only "https://" addresses ("Download: nur HTTPS-Adressen sind erlaubt").
base::Result<http::ClientAnfrage> updateAnfrage(const base::Context& ctx, std::string_view adresse,
                                                const FwQuelle& q, size_t maxBody);
std::string fwUserAgent(std::string_view appVersion);

// The catalogue of a folder and channel; none (no error) when the server answers 404.
base::Result<std::optional<fwVersionMap>> fwFetchVersions(const base::Context& ctx,
                                                          const FwQuelle& q,
                                                          std::string_view ordner,
                                                          std::string_view kanal);
base::Result<std::string> fwDownloadHex(const base::Context& ctx, const FwQuelle& q,
                                        std::string_view ordner, std::string_view version,
                                        const fwVersionMap& m);
base::Result<std::string> fwDownloadResource(const base::Context& ctx, const FwQuelle& q,
                                             std::string_view basis, std::string_view sha1,
                                             std::string_view sha256, int64_t groesse,
                                             std::string_view relativ);
// Bus-CPU and track-CPU file of an S88 module release.
base::Result<std::pair<std::string, std::string>> fwDownloadS88Pair(const base::Context& ctx,
                                                                    const FwQuelle& q,
                                                                    std::string_view ordner,
                                                                    std::string_view version,
                                                                    const fwVersionMap& m);

}  // namespace talvor::server
