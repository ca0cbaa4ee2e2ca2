// The accessory part of the server: the articles of the accessory list and the raw-pulse check
// of the manual turnout command, the accessory decoder catalogue with the assignments of the
// project section "zubehoerDecoder/v1", the stations' turnout address counting with its
// switch and its guard on the browser's project save, the remembered accessory CV values of
// the section "zubehoerCV/v1", and the decoder view with its output occupancy.
//
// Locking: methods ending in `Locked` expect the central lock and never take it; the others
// take it themselves for short holds. Every read-modify-write of a section happens within one
// hold; the debounced project save is asked for after the release. The one exception is the
// counting switch, which writes the whole project while it holds the lock, so that no other
// change comes between the switch and the file. Logs and display names come after the release.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/thread_annotations.h"
#include "project/file.h"
#include "server/server.h"
#include "server/zubehoer/daten.h"
#include "sirdal/driver/device.h"

namespace talvor::server {

inline constexpr size_t kZuordnenKoerper = 8192;
inline constexpr size_t kOrtKoerper = 4096;
inline constexpr size_t kZaehlungKoerper = 4096;

// What the raw-pulse check answers: the turnout a pulse stands for (empty: none), the value to
// send and the article name, or the refusal text.
struct rohImpulsAntwort {
  std::string turnoutId;
  int64_t wert = 0;
  std::string name;
  std::string ablehnung;
};

// The decoder view as a list (the part's method of that name returns it).
using zubehoerDecoderAnsichten = std::vector<zubehoerDecoderAnsicht>;

class Zubehoer {
 public:
  explicit Zubehoer(Server& s);
  ~Zubehoer();
  Zubehoer(const Zubehoer&) = delete;
  Zubehoer& operator=(const Zubehoer&) = delete;

  // Fills the turnout area's slots (raw pulse, address from a wire number).
  void anschliessen();
  void registerRoutes(http::ServeMux& mux);

  // --- Articles ---
  std::vector<zubehoerArtikel> zubehoerArtikelLocked() TALVOR_REQUIRES(s_.mu);
  std::vector<zubehoerArtikel> zubehoerWeichenLocked() TALVOR_REQUIRES(s_.mu);
  std::vector<zubehoerArtikel> zubehoerSignaleLocked() TALVOR_REQUIRES(s_.mu);
  // Light outputs come with the lights area; until then there are none.
  std::vector<zubehoerArtikel> zubehoerLichterLocked() TALVOR_REQUIRES(s_.mu);
  std::optional<zubehoerArtikel> zubehoerWeicheFuerAdresseLocked(std::string_view itf,
                                                                 std::string_view proto,
                                                                 int64_t adresse)
      TALVOR_REQUIRES(s_.mu);
  // The check of a pulse that names no turnout; takes the central lock for the lookup only.
  rohImpulsAntwort rohImpulsZuordnen(const std::string& itf, const std::string& proto,
                                     int64_t adresse, int64_t wert) TALVOR_EXCLUDES(s_.mu);

  // --- Catalogue and assignments ---
  std::vector<zubehoerDecoderZuordnung> zubehoerDecoderZuordnungenLocked() TALVOR_REQUIRES(s_.mu);
  // The location of the decoder holding this turnout address; empty when none is said.
  std::string zubehoerDecoderOrt(const std::string& itf, const std::string& proto, int64_t adresse)
      TALVOR_EXCLUDES(s_.mu);
  void handleZubehoerDecoderKatalog(http::ResponseWriter& w, http::Request& r);
  void handleZubehoerDecoderZuordnen(http::ResponseWriter& w, http::Request& r)
      TALVOR_EXCLUDES(s_.mu);
  void handleZubehoerDecoderOrt(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // --- Counting ---
  std::string zubehoerZaehlungLocked(const project::Interface& itf,
                                     const sirdal::driver::Device& dev) TALVOR_REQUIRES(s_.mu);
  std::string zubehoerZaehlungVonLocked(const project::Interface& itf) TALVOR_REQUIRES(s_.mu);
  bool meldetZaehlungSelbstLocked(const sirdal::driver::Device& dev) TALVOR_REQUIRES(s_.mu);
  std::vector<std::string> zubehoerZaehlungenVonLocked(const project::Interface& itf)
      TALVOR_REQUIRES(s_.mu);
  void zubehoerDecoderNummernLocked(std::vector<zubehoerZentrale>& zentralen)
      TALVOR_REQUIRES(s_.mu);
  std::string zubehoerDecoderBenennung(const std::string& itf, const std::string& proto,
                                       int64_t gruppe) TALVOR_EXCLUDES(s_.mu);
  void handleZubehoerZaehlung(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // The project save: each interface keeps the open project's counting option.
  void zaehlungSchuetzenLocked(project::File& neu) TALVOR_REQUIRES(s_.mu);
  // The address of a reported wire number: the first driver of the device that can tell.
  base::Result<int64_t> zubehoerAdresseAusDraht(std::string_view proto, int64_t draht,
                                                bool erweitert, const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);

  // --- Remembered CV values ---
  std::vector<zubehoerCVWertStand> zubehoerCVWerteLocked() TALVOR_REQUIRES(s_.mu);
  zubehoerCVWertStand zubehoerCVMerken(zubehoerCVWertStand wert) TALVOR_EXCLUDES(s_.mu);
  int64_t zubehoerCVVergessenCV(const std::string& itf, const std::string& proto, int64_t adresse,
                                int64_t cv) TALVOR_EXCLUDES(s_.mu);
  int64_t zubehoerCVVergessen(const std::string& itf, const std::string& proto,
                              const std::vector<int64_t>& adressen) TALVOR_EXCLUDES(s_.mu);
  std::vector<int64_t> zubehoerDecoderAdressenVon(const std::string& itf, const std::string& proto,
                                                  int64_t adresse) TALVOR_EXCLUDES(s_.mu);

  // --- Decoder view ---
  // Whether the station's drivers offer accessory CVs on the main track and the programming
  // track.
  std::pair<bool, bool> zubehoerCVKannLocked(const sirdal::driver::Device& dev)
      TALVOR_REQUIRES(s_.mu);
  zubehoerDecoderAnsichten zubehoerDecoderAnsichtLocked() TALVOR_REQUIRES(s_.mu);
  zubehoerDecoderAnsichten zubehoerDecoderAnsicht() TALVOR_EXCLUDES(s_.mu);

  // Interface id → whether its running accessory CV access goes over the module bus. An entry
  // exists while an access runs; the CV access sets and clears them.
  std::map<std::string, bool> zubehoerCVAktiv TALVOR_GUARDED_BY(s_.mu);

 private:
  // The section as stored: the records, or why it cannot be read (absent: no section).
  base::Result<std::vector<zubehoerDecoderZuordnung>> zuordnungenLesenLocked()
      TALVOR_REQUIRES(s_.mu);
  base::Result<std::vector<zubehoerCVWertStand>> cvWerteLesenLocked() TALVOR_REQUIRES(s_.mu);
  // Stores the changed values; false (and logged once per project) when the stored section
  // cannot be read and so is kept.
  template <class Aendern>
  int64_t cvWerteAendern(Aendern aendern) TALVOR_EXCLUDES(s_.mu);
  const project::Interface* interfaceLocked(std::string_view id) TALVOR_REQUIRES(s_.mu);
  // What the turnout builder reads of the run-time state; valid while the lock is held.
  zubehoerWeichenUmfeld weichenUmfeldLocked() TALVOR_REQUIRES(s_.mu);
  std::string interfaceName(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  void speichernAnfordern();

  Server& s_;
  // The projects whose unreadable CV section was reported already (by project identity).
  std::set<uint64_t> cvUnlesbarGemeldet_ TALVOR_GUARDED_BY(s_.mu);
};

}  // namespace talvor::server
