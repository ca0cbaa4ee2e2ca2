// What the project routes share: body limits, the busy mark, leaving the dry run before a
// switch, and the request and answer records used by more than one route.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "project/container.h"
#include "project/file.h"
#include "server/server.h"
#include "server/sirdal/betrieb.h"

namespace talvor::server {

namespace projekt_api_detail {

inline constexpr size_t kKleinerKoerper = 64 * 1024;
inline constexpr size_t kProjektKoerper = 64 * 1024 * 1024;
// The answer (409) to a full save or an import while another one is read or stored.
inline constexpr std::string_view kProjektUploadLaeuftText =
    "Es wird bereits ein Projekt gespeichert oder importiert — bitte warten, bis das fertig ist.";
inline constexpr std::string_view kEndung = project::kContainerEndung;

// The server shows itself busy while a request works and ends that on every way out.
class Taetigkeit {
 public:
  Taetigkeit(Server& s, std::string_view text) : ende_(s.sirdal().trackSirdalActivity(text)) {}
  ~Taetigkeit() { ende_(); }
  Taetigkeit(const Taetigkeit&) = delete;
  Taetigkeit& operator=(const Taetigkeit&) = delete;

 private:
  SirdalBetrieb::EndFunction ende_;
};

// Leaves a running dry run before the open project is replaced or moved; when that fails,
// answers 409 "sim_aktiv" and returns false.
bool simVerlassen(Server& s, http::ResponseWriter& w, std::string_view grund);

// The project a browser names by {"path"}: accepted only inside the workspace; otherwise
// answers 400 "bad_path" (or the decoder's message) and gives nothing.
std::optional<std::string> arbeitsPfad(Server& s, http::ResponseWriter& w, http::Request& r);

// A layout name that becomes an entry of the workspace: one holding a control character (a NUL
// would cut the path short) or too long for a file name is refused with 400 "bad_name" before
// it is used; then false.
bool nameAnnehmbar(http::ResponseWriter& w, std::string_view name);
// Why a project name cannot become a file name (control characters, too long); none when it can.
inline constexpr size_t kNameHoechstZeichen = 100;
inline constexpr size_t kNameHoechstBytes = 200;
std::optional<std::string> nameFehler(std::string_view name);

struct OkAntwort {
  bool ok = true;
};
TALVOR_JSON_DECLARE(OkAntwort);

struct PfadAnfrage {
  std::string path;
};
TALVOR_JSON_DECLARE(PfadAnfrage);

// "ok", "project", "path".
struct ProjektAntwort {
  bool ok = true;
  project::File project;
  std::string path;
};
TALVOR_JSON_DECLARE(ProjektAntwort);

// "project", "path" (the switches that replace the open project answer without "ok").
struct ProjektOrtAntwort {
  project::File project;
  std::string path;
};
TALVOR_JSON_DECLARE(ProjektOrtAntwort);

}  // namespace projekt_api_detail

}  // namespace talvor::server
