// The safety watches over the follower tick and the central lock.
//
// The follower engine stamps every tick; two loops read only those stamps and two mirrors that
// the engine refreshes at most once a second, so they keep working while the central lock is
// stuck:
//   - the tick watch (every 25 ms) logs an outage of 5 missed ticks and, at 10, sends an
//     emergency stop to every placed locomotive and latches ALL HALT "nothalt", power left on;
//   - the lock watch (every 500 ms) probes the central lock (a hang of 2 s is logged and the
//     stacks of all threads are dumped into the configuration folder), logs a tick standstill
//     of more than 3 s and runs the dead-man check, which then switches track power off at
//     every online driving station.
// Both stop measures stay silent for 10 s after every engine start, need an online driving
// station and arm again after 10 s of ticks without a gap of 1 s.
//
// Stamps are nanoseconds of the server clock's monotonic reading since this part was built,
// plus one; 0 means none. Everything that needs the central lock (mirror refresh, latch,
// logbook) runs in the engine task or in tasks of its own; the loops never take it.
//
// The tick statistics of the engine and of the dry run's world are kept here too, for the
// diagnostics package.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_shared.h"
#include "base/chan.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "server/lok/lok.h"
#include "server/server.h"
#include "server/wachen/takt_messung.h"
#include "sirdal/driver/device.h"

namespace talvor::server {

// What the tick watch's stop reaches: the placed locomotives and the standard drive interface
// at refresh time. Immutable once published.
struct taktLokSpiegel {
  std::vector<placedLocoCmd> loks;
  std::string standard;
};

// One station the dead-man switch acts on; its device's options are a copy.
struct totmannZiel {
  std::string id;
  std::string name;
  sirdal::driver::Device dev;
};
using totmannListe = std::vector<totmannZiel>;

inline constexpr base::Duration kTaktWachtPeriode = std::chrono::milliseconds(25);
inline constexpr base::Duration kSperrProbe = std::chrono::milliseconds(500);
inline constexpr base::Duration kSperrGrenze = std::chrono::seconds(2);
// Hang dumps kept in the configuration folder.
inline constexpr size_t kHaengerBehalten = 5;

// The file tails of the diagnostics package: lines without trailing line feeds, of a read cut
// at the front without its partial first line.
std::vector<std::string> dateiEnde(const std::string& pfad, int64_t grenze, bool& gekuerzt);
std::vector<std::string> letzteZeilen(std::vector<std::string> zeilen, size_t n);
// The lines of the last crash report: from the last line that starts with a crash marker on,
// at most 80 lines and 204,800 bytes.
std::vector<std::string> stderrUrsache(const std::vector<std::string>& zeilen);
// The dead-man switch's logbook text for the stations switched off and those that failed.
std::string totmannZeile(double sek, const std::vector<std::string>& aus,
                         const std::vector<std::string>& fehl);
// The dump files of a folder ("sirdal-haenger-….txt"), sorted by name; empty when unreadable.
std::vector<std::string> haengerAbzuege(const std::string& ordner);

class Wachen {
 public:
  explicit Wachen(Server& s);
  ~Wachen();
  Wachen(const Wachen&) = delete;
  Wachen& operator=(const Wachen&) = delete;

  // Fills the engine's, the automation's and the diagnostics' slots.
  void anschliessen();
  // Starts both loops; stop() ends and joins them and every task they started.
  void startSperrWacht();
  void stop();

  // --- Stamps ---
  int64_t stempel();
  // The engine's tick loop began or ended (every way out of it).
  void taktGestartet();
  void taktBeendet();
  void taktStempeln();
  void taktWachtSpiegelNachfuehren(int64_t st);
  void totmannSpiegelNachfuehren(int64_t st);

  // --- Checks, one beat each (the loops call them; tests too, with stamps of their own) ---
  void taktWachtPruefen(int64_t jetzt);
  void totmannPruefen(int64_t jetzt);
  void taktPruefen(int64_t jetzt);

  // --- Hang dumps and the diagnostics package ---
  // The configuration folder ("." when the user's folder is unknown).
  std::string ordner() const;
  base::Result<std::string> haengerAbzugSchreiben(base::Time jetzt);
  json::Value wachtFakten() TALVOR_EXCLUDES(mu_);
  json::Value paketHaengerAbzug() TALVOR_EXCLUDES(mu_);
  std::pair<std::vector<std::string>, std::vector<std::string>> paketStderrDavor();
  std::vector<std::string> paketStderr(const std::string& datei);

  // --- Tick statistics ---
  void postfachZu();
  void postAb();
  void automatikTakt(base::Time beat, base::Time start, base::Duration fahr);
  void automatikTaktGemessen(base::Time beat, base::Time start, base::Duration dauer,
                             base::Duration fahr);
  // The dry run's measuring callback; its collector lives as long as the dry run.
  void simTaktGemessen(taktSammler& sammler, base::Time beat, base::Time start,
                       base::Duration dauer);
  taktStand automatik;
  taktStand simulation;

  // --- Shared state: atomics and published mirrors ---
  std::atomic<int64_t> taktStart{0};
  std::atomic<int64_t> taktZuletzt{0};
  struct {
    std::atomic<bool> nothalt{false};
    base::AtomicShared<const taktLokSpiegel> loks;
    std::atomic<int64_t> loksUm{0};
  } taktWacht;
  struct {
    base::AtomicShared<const totmannListe> spiegel;
    std::atomic<int64_t> spiegelUm{0};
    std::atomic<int64_t> ausgeloest{0};
  } totmann;

  // The tasks the watches started (firings, logbook entries, dumps, probes).
  base::TaskGroup& aufgaben() { return tasks_; }

 private:
  void sperrWachtSchleife(const base::Context& ctx, base::Duration periode, base::Duration grenze);
  void taktWachtSchleife(const base::Context& ctx, base::Duration periode);
  void taktAusfallVorbei(int64_t laenge, bool gefeuert);
  void taktNothaltFeuern(std::shared_ptr<const totmannListe> ziele,
                         std::shared_ptr<const taktLokSpiegel> spiegel, int64_t m, int64_t g);
  std::pair<int64_t, std::vector<std::string>> taktNothaltSenden(const totmannListe& ziele,
                                                                 const taktLokSpiegel& spiegel,
                                                                 uint64_t gen);
  void totmannFeuern(std::shared_ptr<const totmannListe> ziele, int64_t luecke);
  void logbuchAufgabe(std::string kind, std::string text, int sev);
  void aufgabe(std::function<void(base::Context)> fn);

  Server& s_;
  const base::Duration basis_;
  base::Mutex mu_{"wacht.mu", kRangWacht};
  int64_t episoden_ TALVOR_GUARDED_BY(mu_) = 0;
  base::Duration letzteDauer_ TALVOR_GUARDED_BY(mu_){0};
  std::optional<base::Time> letzteUm_ TALVOR_GUARDED_BY(mu_);
  std::string letzterAbzug_ TALVOR_GUARDED_BY(mu_);

  // The engine's collector: the engine task only.
  taktSammler automatikLauf_;

  // The tick watch task's own state.
  struct {
    bool ausfall = false;
    int64_t ausfallVon = 0;
    bool gefeuert = false;
    bool entschaerft = false;
    int64_t scharfAb = 0;
  } tw_;
  // The lock watch task's own state: the stall log and the dead-man check.
  struct {
    bool steht = false;
    int64_t stehtVon = 0;
    bool entschaerft = false;
    int64_t scharfAb = 0;
  } lw_;

  base::TaskGroup tasks_;
};

}  // namespace talvor::server
