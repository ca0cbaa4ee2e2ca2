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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/slot.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/thread_annotations.h"
#include "project/file.h"
#include "server/buehne/mfx_ansicht.h"
#include "server/server.h"
#include "server/zubehoer/daten.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/driver.h"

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

// The body of both accessory CV routes.
struct zubehoerCVAnfrage {
  std::string Itf;
  std::string Proto;
  int64_t Adresse = 0;
  int64_t CV = 0;
  int64_t Wert = 0;
  std::optional<bool> Pruefen;
};
TALVOR_JSON_DECLARE(zubehoerCVAnfrage);

// Gives a station's busy entry back: exactly once, by the first call or at the end of its life.
class zubehoerFreigabe {
 public:
  zubehoerFreigabe() = default;
  explicit zubehoerFreigabe(std::function<void()> f) : f_(std::move(f)) {}
  zubehoerFreigabe(zubehoerFreigabe&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
  zubehoerFreigabe& operator=(zubehoerFreigabe&&) = delete;
  ~zubehoerFreigabe() { (*this)(); }
  void operator()();

 private:
  std::function<void()> f_;
};

// What an assigned decoder type tells the identity check; all false without an assignment or
// with a type the catalogue lacks.
struct zubehoerTypFakten {
  bool hatCV9 = false;
  bool eigenerKasten = false;
  bool typBekannt = false;
  bool vierAdressen = false;
};

// Whether the station hears accessory answers itself ("zentrale") rather than through the
// Prograv module on its Dravo bus.
bool zubehoerCVZentrale(const sirdal::driver::AccessoryCVProgrammer& prog);
// A remembered value as an answer member.
json::Value zubehoerStandWert(const zubehoerCVWertStand& s);
// The record to remember for a request's CV.
zubehoerCVWertStand zubehoerStandFuer(const std::string& itf, const zubehoerCVAnfrage& req,
                                      int64_t wert, std::string art);
// A driver's refusal: through its CV error code, else 502 "zentrale_lehnt_ab" with `satz` and
// the error's text.
void zubehoerFehlerAntwort(http::ResponseWriter& w, const base::Error& e, const std::string& satz);
// The manufacturer shown for a value of CV 8 or 520; empty for other CVs.
std::string zubehoerHerstellerName(int64_t cv, int64_t wert);

// The decoder view as a list (the part's method of that name returns it).
using zubehoerDecoderAnsichten = std::vector<zubehoerDecoderAnsicht>;

// What the accessory area reads of later areas.
struct ZubehoerNachbarn {
  // The plan's light outputs; central lock held. Empty: no lights.
  base::Slot<std::vector<zubehoerLichtAusgang>()> lichtAusgaengeLocked{"lichtAusgaengeLocked"};
};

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

  // --- The accessory list ---
  // The stations that switch accessories, in project order; the group numbers stay empty.
  std::vector<zubehoerZentrale> zubehoerZentralenLocked() TALVOR_REQUIRES(s_.mu);
  void handleZubehoerListe(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // The light outputs through the slot; none while it is empty.
  std::vector<zubehoerLichtAusgang> lichtAusgaengeLocked() TALVOR_REQUIRES(s_.mu);

  ZubehoerNachbarn nachbarn;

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

  // --- Accessory CV access ---
  void handleZubehoerCVRead(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleZubehoerCVWrite(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // The checks of both routes up to the value; none: answered.
  std::optional<std::pair<zubehoerCVAnfrage, sirdal::driver::Device>> zubehoerCVAnfrageLesen(
      http::ResponseWriter& w, http::Request& r, bool schreibt) TALVOR_EXCLUDES(s_.mu);
  // "proggleis" for the programming track, anything else for the main track.
  std::string zubehoerCVWeg(const std::string& proto, int64_t adresse,
                            const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  std::optional<std::pair<std::shared_ptr<sirdal::driver::AccessoryCVProgrammer>, zubehoerFreigabe>>
  zubehoerCVPomVorbereiten(http::ResponseWriter& w, const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);
  // The busy entry of the station, or the refusal's code and message. An access over the Dravo
  // bus, and one on the programming track (`jobsPruefen`), waits for no running loco job: it is
  // refused with that job's code.
  std::tuple<zubehoerFreigabe, std::string, std::string> zubehoerCVBelegen(const std::string& itf,
                                                                          bool ueberBus,
                                                                          bool jobsPruefen)
      TALVOR_EXCLUDES(s_.mu);
  // The display names of the stations whose access goes over the Dravo bus, sorted.
  std::vector<std::string> zubehoerCVDravoBusNamenLocked() TALVOR_REQUIRES(s_.mu);
  bool zubehoerCVHoererLocked(const sirdal::driver::AccessoryCVProgrammer& prog,
                              const sirdal::driver::Device& dev) TALVOR_REQUIRES(s_.mu);
  bool zubehoerCVHoererDa(const sirdal::driver::AccessoryCVProgrammer& prog,
                          const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  // One main-track read: watch, send and repeat within 3 s.
  base::Result<int64_t> zubehoerCVLesen(const base::Context& ctx,
                                        sirdal::driver::AccessoryCVProgrammer& prog,
                                        int64_t adresse, int64_t cv,
                                        const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  // Decoder addresses and CV bounds.
  zubehoerTypFakten zubehoerProgTypHatCV9(const std::string& itf, const std::string& proto,
                                          int64_t adresse) TALVOR_EXCLUDES(s_.mu);
  std::optional<std::pair<int64_t, int64_t>> zubehoerCVBereich(const std::string& itf,
                                                               const std::string& proto,
                                                               int64_t adresse, int64_t cv)
      TALVOR_EXCLUDES(s_.mu);
  bool zubehoerCVZugriffPruefen(http::ResponseWriter& w, bool schreibt,
                                const sirdal::driver::Device& dev, const zubehoerCVAnfrage& req)
      TALVOR_EXCLUDES(s_.mu);
  // Remembers a value read as confirmed: the stored record with its manufacturer, as a member.
  json::Value zubehoerGelesenMerken(const std::string& itf, const zubehoerCVAnfrage& req,
                                    int64_t wert) TALVOR_EXCLUDES(s_.mu);
  void zubehoerNeueWeichen(json::Value::Object& a, const std::string& itf,
                           const std::string& proto, int64_t adresse, int64_t cv, int64_t wert)
      TALVOR_EXCLUDES(s_.mu);
  // The programming-track way (cv_prog.cpp).
  void zubehoerCVProgRead(http::ResponseWriter& w, http::Request& r, const zubehoerCVAnfrage& req,
                          const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  void zubehoerCVProgWrite(http::ResponseWriter& w, http::Request& r,
                           const zubehoerCVAnfrage& req, const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);
  std::vector<std::string> zubehoerProgZaehlungen(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  struct progIdentitaet {
    int64_t erwartet = 0;
    int64_t gelesen = 0;
    bool passt = false;
    bool geprueft = false;
    std::string grund;
    std::optional<base::Error> fehler;
  };
  progIdentitaet zubehoerProgIdentitaetPruefen(const base::Context& ctx,
                                               sirdal::driver::CVSelfProgrammer& prog,
                                               const std::vector<std::string>& zaehlungen,
                                               int64_t adresse, const sirdal::driver::Device& dev,
                                               int64_t cv, bool schreibt) TALVOR_EXCLUDES(s_.mu);
  struct progVorbereitet {
    std::shared_ptr<sirdal::driver::CVSelfProgrammer> prog;
    std::string zaehlung;
    zubehoerFreigabe frei;
    progIdentitaet id;
  };
  std::optional<progVorbereitet> zubehoerProgVorbereiten(http::ResponseWriter& w,
                                                         http::Request& r, bool schreibt,
                                                         const zubehoerCVAnfrage& req,
                                                         const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);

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
