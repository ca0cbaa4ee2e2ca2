// The layout's model time: the system time, the server's own clock, or a master device whose
// clock the server follows; the anchor from which every reader computes the model time of now,
// the loop that refreshes it every 15 s, leading and following the clock devices, and the
// route /api/modellzeit.
//
// Locking: three locks, never nested: the central lock (project reads, the section write), the
// own clock's mutex and the anchor's mutex. No lock is held while a driver is called; readers
// of the model time take only the anchor's mutex and never reach a device.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/http/handler.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "project/file.h"
#include "sirdal/driver/driver.h"

namespace talvor::http {
class ServeMux;
}

namespace talvor::server {

class Server;

// Why `master` cannot be the model-time master of a layout with the interfaces `itfs`: the
// master is empty (the automatic choice, else the own clock) or the id of one of them; none when
// it can. The route and the project save refuse the same.
inline constexpr std::string_view kModellzeitMasterFremd =
    "Der Modellzeit-Master muss ein Gerät dieser Anlage sein (leer: automatische Wahl, sonst "
    "die eigene Uhr).";
std::optional<std::string> modellzeitMasterFehler(std::string_view master,
                                                  const std::vector<project::Interface>& itfs);

// Leaves: taken alone, or the anchor's under the central lock by the readers.
inline constexpr int kRangModellzeitUhr = 970;
inline constexpr int kRangModellzeitAnker = 971;

inline constexpr base::Duration kModellzeitTakt = std::chrono::seconds(15);
inline constexpr base::Duration kModellzeitSchrittFrist = std::chrono::seconds(10);
inline constexpr base::Duration kModellzeitGeraetFrist = std::chrono::seconds(4);
inline constexpr base::Duration kModellzeitAnfrageFrist = std::chrono::seconds(15);

// A snapshot of the model time at the instant it was stored.
struct ModellzeitAnker {
  std::string quelle{};
  std::string quelleName{};
  bool verbunden = false;
  std::string fehler{};
  int64_t sekundeDesTages = 0;
  double faktor = 0;
  double faktorGemerkt = 0;
  int64_t aufloesungSek = 0;
  double faktorMin = 0;
  double faktorMax = 0;
  bool stellbar = false;
  std::string fuehrung{};
  int64_t geraete = 0;
  int64_t geraeteFehler = 0;
  int64_t wochentag = 0;
};
TALVOR_JSON_DECLARE(ModellzeitAnker);

// An interface with a model clock.
struct ModellzeitQuelle {
  std::string id;
  std::string name;
  std::string wert;
  bool online = false;
  bool stellbar = false;
};
TALVOR_JSON_DECLARE(ModellzeitQuelle);

// The server's own clock.
struct modellzeitEigen {
  int64_t sekundeDesTages = 0;
  double faktor = 0;
  bool laeuft = false;
  base::Time seit{};
  bool geladen = false;
  double faktorGemerkt = 0;
  std::set<std::string> gesehen{};
};

struct modellzeitEigenWert {
  int64_t sekunde = 0;
  bool laeuft = false;
  double faktor = 0;
};

// A second of the model clock folded into the day (0 … 86399).
inline int64_t modellzeitImTag(int64_t s) { return (s % 86400 + 86400) % 86400; }

// "H:M" of the project's start time in seconds of the day; 28800 (08:00) for anything else.
int64_t modellzeitStartSekunde(std::string_view text);
// The interface id after "zentrale:", else empty.
std::string modellzeitQuelleID(std::string_view mode);
// The own clock's second at `now` (running, with a tempo above 0: extrapolated).
modellzeitEigenWert modellzeitEigenUm(const modellzeitEigen& u, base::Time now);
// Minute of the day (0 … 1439) and weekday (1 … 7, 0 unknown) of an anchor stored at
// `gelesen`, at `now`; −1 and 0 before the first anchor.
int64_t modellzeitMinuteAus(const ModellzeitAnker& a, base::Time gelesen, base::Time now);
int64_t modellzeitWochentagAus(const ModellzeitAnker& a, base::Time gelesen, base::Time now);

class Modellzeit {
 public:
  explicit Modellzeit(Server& s);
  ~Modellzeit();
  Modellzeit(const Modellzeit&) = delete;
  Modellzeit& operator=(const Modellzeit&) = delete;

  // The loop: one step at once, then every 15 s; started once, ended by stop().
  void StartModellzeit();
  void stop();

  // --- Own clock ---
  void modellzeitEigenLaden();
  modellzeitEigenWert modellzeitEigenStand();
  void modellzeitEigenSetzen(std::optional<int64_t> sekunde, std::optional<double> faktor,
                             std::optional<bool> laeuft);
  void modellzeitFaktorMerken(double faktor);
  double modellzeitFaktorZumWeiter();
  // The project switch: the new project's clock from its start time.
  void modellzeitProjektWechsel();

  // --- Sources ---
  struct geraet {
    std::string id;
    sirdal::driver::Device dev;
    bool gefunden = false;
    bool online = false;
  };
  bool modellzeitSystemzeitGilt();
  std::string modellzeitQuelleAusProjekt();
  geraet modellzeitGeraet(const std::string& id);
  std::string modellzeitName(const std::string& id);
  std::shared_ptr<sirdal::driver::ModelClock> modellzeitUhrFuer(const sirdal::driver::Device& d);
  std::shared_ptr<sirdal::driver::ModelClockWriter> modellzeitSchreiberFuer(
      const sirdal::driver::Device& d);
  std::vector<geraet> modellzeitUhrenGeraete();
  std::vector<ModellzeitQuelle> ModellzeitQuellen();
  std::optional<geraet> modellzeitQuelleGeraet();

  // --- Anchor ---
  ModellzeitAnker modellzeitSystemAnker(base::Time t);
  ModellzeitAnker modellzeitSystemzeitTakt();
  ModellzeitAnker modellzeitAnkerSetzen(ModellzeitAnker a);
  ModellzeitAnker ModellzeitAnkerJetzt();
  int64_t modellzeitMinuteJetzt();
  int64_t modellzeitWochentagJetzt();
  // 0 Monday … 6 Sunday: the model weekday when asked for and known, else that of `t`.
  int64_t anlagenWochentag(base::Time t, bool modellBevorzugt);
  void modellzeitFunken(const ModellzeitAnker& a);
  void modellzeitLesenUndFunken(const base::Context& ctx);

  // --- Leading and following ---
  ModellzeitAnker modellzeitTaktSchritt(const base::Context& ctx);
  bool modellzeitMasterNeu(const std::string& master);
  void modellzeitMasterNichtGestellt(const std::string& master);
  std::set<std::string> modellzeitFuehrenMit(const base::Context& ctx);
  ModellzeitAnker modellzeitFolgen(const base::Context& ctx);
  ModellzeitAnker modellzeitFuehrenOhneSenden();
  std::pair<int64_t, std::set<std::string>> modellzeitAnGeraeteStellenMit(
      const base::Context& ctx, int64_t sekunde, const std::string& auslassen, double faktor);
  ModellzeitAnker modellzeitJetztStellen(const base::Context& ctx, std::optional<int64_t> sekunde,
                                         std::optional<double> faktor, std::optional<bool> laeuft);

  // --- Route ---
  void registerRoutes(http::ServeMux& mux);
  void handleModellzeit(http::ResponseWriter& w, http::Request& r);

 private:
  void handleModellzeitStellen(http::ResponseWriter& w, http::Request& r);
  void schleife(const base::Context& ctx);
  void eigenSchreiben(const modellzeitEigenWert& w);
  // The stored anchor and when it was stored, copied under the anchor's mutex.
  std::pair<ModellzeitAnker, base::Time> ankerMitZeit();

  Server& s_;
  base::Mutex uhrMu_{"modellzeit.uhr", kRangModellzeitUhr};
  modellzeitEigen uhr_ TALVOR_GUARDED_BY(uhrMu_);
  base::Mutex ankerMu_{"modellzeit.anker", kRangModellzeitAnker};
  ModellzeitAnker anker_ TALVOR_GUARDED_BY(ankerMu_);
  base::Time gelesen_ TALVOR_GUARDED_BY(ankerMu_){};
  bool gestartet_ TALVOR_GUARDED_BY(ankerMu_) = false;
  base::TaskGroup aufgaben_;  // last: stopped before the rest goes
};

// Fills the slots of the other areas that read or set the model time.
void modellzeitAnschliessen(Server& s);

}  // namespace talvor::server
