// The layout-wide operator commands and what keeps driving safe around them: ALL HALT with its
// latch, the main switch and one station's track power (both zero the placed locomotives before
// power comes back), the drive locks, and the command stations' own status reports.
//
// The latch (`allHaltMode`: "", "soft", "fast", "nothalt") lives in memory under the central
// lock; a change of project clears it. The all-halt generation lives in the consist record
// under its own mutex: a halt run asks the predicate of its generation before every command,
// so a newer halt or a release stops an older run.
//
// The power-on record (`einschaltStand`) keeps a power-off generation per station under its own
// mutex. Every road that switches a station off raises it before it sends; a power-on request
// takes a copy first and refuses with 409 when one of its stations moved meanwhile.
//
// Locking: the central lock only to read or write the latch, choose targets, copy states and
// record power; the consist mutex only for the generation; the record's mutex only for its
// maps. Never two at once, none while a driver command runs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/http/handler.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "follower/halten.h"
#include "follower/topo.h"
#include "server/server.h"
#include "sirdal/dravobus/records.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/driver.h"
#include "sirdal/driver/records.h"

namespace talvor::server {

struct haltJeZentraleErgebnis;
struct trennHalt;

// The kept state of one command station, as its last report gave it.
struct ZentraleStand {
  bool Kurzschluss = false;
  bool Nothalt = false;
  bool Programmiermodus = false;
  int64_t StromgrenzeMA = 0;
  std::string At;
};
TALVOR_JSON_DECLARE(ZentraleStand);

struct ZentraleMesswerte {
  std::string InterfaceID;
  int64_t GleisMV = 0;
  int64_t VersorgungMV = 0;
  int64_t HauptstromMA = 0;
  int64_t ProgstromMA = 0;
  int64_t TemperaturC = 0;
  std::string At;
};
TALVOR_JSON_DECLARE(ZentraleMesswerte);

// One zeroing run started for a station's booster channels; later requests of the same
// generation wait for it instead of starting their own.
struct kanalMarke {
  base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(0);
  uint64_t gen = 0;
  base::Time ende{};
};

// The power-off generations and the zeroing marks, under their own mutex.
struct einschaltStand {
  base::Mutex mu{"einschaltStand.mu", kRangEinschaltStand};
  std::map<std::string, uint64_t> ausGen TALVOR_GUARDED_BY(mu);
  std::map<std::string, std::shared_ptr<kanalMarke>> marke TALVOR_GUARDED_BY(mu);
  std::map<std::string, base::Time> hauptAus TALVOR_GUARDED_BY(mu);
};

// The layout-wide drive lock and the per-block locks of the driving map.
struct fahrSperreStand {
  std::string alle;
  std::map<std::string, std::string> bloecke;
};

// What the halt before letting go of stations got done: the placed locomotives addressed, the
// stations where a halt did not arrive and, for each, the part of the sentence that names it
// ("BR 218 an Z21"); the stations whose locomotives driven by hand did not stop, for a second
// attempt; whether the all-halt's second attempt of placed locomotives is under way.
struct loslassHalt {
  int64_t anzahl = 0;
  std::set<std::string> bleiben;
  std::vector<std::string> teile;
  std::vector<sirdal::driver::Device> handNochmal;
  bool wiederholung = false;
  // The trains whose drive orders the halt ended.
  std::vector<std::string> gestoppt;
};

// The halt before the program ends: the placed locomotives addressed and the sentence of a
// halt that did not arrive (empty when all did).
// The halt before the program ends: held across the halt, before everything it calls (the
// driving-map computation's rank is 90).
inline constexpr int kRangBeendenHalt = 80;

struct beendenHalt {
  int64_t anzahl = 0;
  std::string satz;
  // "name an station" of the locomotives whose station did not confirm step 0.
  std::vector<std::string> womoeglich;
};

class Betriebshalt {
 public:
  explicit Betriebshalt(Server& s);
  Betriebshalt(const Betriebshalt&) = delete;
  Betriebshalt& operator=(const Betriebshalt&) = delete;

  // Fills the other parts' slots, the state and live answers.
  void anschliessen();
  void registerRoutes(http::ServeMux& mux);

  // --- Latch and generation ---
  // Caller holds the central lock (checked at run time: other parts name it through their own
  // server reference).
  std::string allHaltModeLocked();
  // Whether any all-halt is latched: the automatic dispatch and the shadow-station step send
  // no train while it is. Central lock held (checked at run time).
  bool allHaltGesetztLocked();
  bool allHaltGesetzt() TALVOR_EXCLUDES(s_.mu);
  void allHaltSetzenLocked(std::string mode);
  uint64_t alleHaltGenHoch();
  std::function<bool()> alleHaltGilt(uint64_t gen);

  void handleAllHalt(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // ALL GO and the home run: one message each to the follower engine, its answer passed on.
  void handleAllGo(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleHomeRun(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // Starts the analog halt at the stations with analog operation; the function it gives back
  // waits for them: (confirmations, stations that refused or did not confirm). None: no analog
  // station.
  base::Slot<std::function<std::pair<int64_t, std::vector<std::string>>()>(bool nothalt)>
      analogAlleHaltStarten{"analogAlleHaltStarten"};

  // --- Power-off generations and zeroing before power-on ---
  void ausGenHoch(const std::vector<std::string>& ids) TALVOR_EXCLUDES(einschalten.mu);
  std::map<std::string, uint64_t> ausGenStand() TALVOR_EXCLUDES(einschalten.mu);
  std::vector<std::string> ausSeit(const std::map<std::string, uint64_t>& stand,
                                   const std::vector<std::string>& ids)
      TALVOR_EXCLUDES(einschalten.mu);
  // The zeroing run's report: (count, failed names, unfinished stations).
  using nullenBericht = std::function<void(int64_t anzahl, const std::vector<std::string>& fehl,
                                           const std::vector<std::string>& offen)>;
  // Before the given interfaces are disconnected: the drive orders of their trains end, then
  // every placed locomotive of theirs and every one their streams show moving gets step 0 at
  // its station (the all-halt's per-station halt, with its retry). The stations where a halt
  // did not arrive are to stay connected, named with their trains in the sentence.
  trennHalt haltVorDemTrennen(const std::vector<std::string>& ids) TALVOR_EXCLUDES(s_.mu);
  // Before the program lets go of its stations (the shutdown route, a signal, the status
  // window's quit, an update): the same halt for every enabled interface, once per run; later
  // calls wait for the first and give its result. Track power stays as it is. A halt that did
  // not arrive is logged and written to the logbook; its sentence comes back for the answer.
  beendenHalt haltVorDemBeenden() TALVOR_EXCLUDES(s_.mu, beendenMu_);
  // Waits until the second attempts of that halt have had their turn (at most about 2 s after
  // it), so that the program lets go of the stations only afterwards.
  void beendenHaltAbwarten() TALVOR_EXCLUDES(s_.mu, beendenMu_);
  haltJeZentraleErgebnis einschaltenNullen(const std::vector<sirdal::driver::Device>& geraete,
                                           const nullenBericht& bericht);
  std::string einschaltWarnen(const std::string& name, const std::string& text);
  // Both return whether to go on; on false they have answered 409.
  std::pair<int64_t, bool> hauptschalterVorEinschalten(
      http::ResponseWriter& w, const std::map<std::string, std::string>& namen,
      const std::vector<sirdal::driver::Device>& geraete,
      const std::map<std::string, uint64_t>& stand);
  bool goVorEinschalten(http::ResponseWriter& w, const std::map<std::string, uint64_t>& stand,
                        const sirdal::driver::Device& dev);
  std::tuple<std::shared_ptr<kanalMarke>, bool, uint64_t> kanalMarkeNehmen(const std::string& id)
      TALVOR_EXCLUDES(einschalten.mu);
  void kanalMarkeFertig(const std::shared_ptr<kanalMarke>& m) TALVOR_EXCLUDES(einschalten.mu);
  // The shared zeroing of a station's first booster channel: one run for concurrent requests
  // of one generation. The caller has decided that zeroing is needed.
  bool kanalNullenGeteilt(http::ResponseWriter& w, const std::map<std::string, uint64_t>& stand,
                          const sirdal::driver::Device& dev, const std::string& name);
  // Before a booster module's outputs go on: zeroes the station's placed locomotives when this
  // is the first main-track output of the station, or its power is known off. Whether to go
  // on; on false it has answered 409.
  bool kanalVorEinschalten(http::ResponseWriter& w, const std::string& itf, int64_t addr, int64_t a,
                           int64_t b, const std::map<std::string, uint64_t>& stand)
      TALVOR_EXCLUDES(s_.mu);

  // --- Main switch and one station's track power ---
  void handleMasterPower(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleTrackPower(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  std::string fahrstromRolle(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  // Switches a station's track power. On success, until the station's reports confirm the new
  // state (at most 2 s), a report of the opposite without a short or an emergency stop is one
  // that was still on its way and changes nothing.
  base::Result<void> stromSchalten(sirdal::driver::TrackPowerController& ctl,
                                   const base::Context& ctx, const sirdal::driver::Device& dev,
                                   bool an) TALVOR_EXCLUDES(s_.mu);

  // --- Drive locks ---
  // Central lock held (checked at run time).
  std::string fahrSperreAlleLocked();
  std::string blockStromlosGrundLocked(const follower::FahrKarte& karte, const std::string& block);
  // The per-block part of the drive lock alone, without its layout-wide text.
  std::map<std::string, std::string> fahrSperreBloeckeLocked(const follower::FahrKarte& karte);
  fahrSperreStand fahrSperreLocked(const follower::FahrKarte& karte);
  fahrSperreStand fahrSperreJetzt(const follower::FahrKarte& karte) TALVOR_EXCLUDES(s_.mu);
  std::string fahrSperreWegLocked(const follower::FahrKarte& karte,
                                  const std::vector<std::string>& bloecke);
  std::string fahrSperreWeg(const follower::FahrKarte& karte,
                            const std::vector<std::string>& bloecke) TALVOR_EXCLUDES(s_.mu);
  // The booster feeds of the driving map ("<interface>|<module>") and the state of one booster
  // channel (0 off, 1 on, 2 short circuit; none when no fresh reading has it): the module-bus
  // area fills both; until then no block is locked for power.
  std::map<std::string, follower::FollowerBoosterFeed> boosterFeeds TALVOR_GUARDED_BY(s_.mu);
  base::Slot<std::optional<int64_t>(const std::string& itf, int64_t addr,
                                    const std::string& channel)>
      boosterChannelStateFor{"boosterChannelStateFor"};
  // Whether any block has a feed the tick's block power answer reads; false lets the walk over
  // every block be skipped. Filled with that answer: whoever puts another answer in its place
  // sets this too.
  base::Slot<bool()> blockPowerFeedsLocked{"blockPowerFeedsLocked"};
  // Forgets a dropped station's status report and radio time.
  void zentraleVergessenLocked(const std::string& itf);

  // --- Status reports ---
  void applyZentraleStatus(const std::string& itf, const sirdal::driver::ZentraleStatus& st)
      TALVOR_EXCLUDES(s_.mu);
  json::Map<std::string, json::Raw> zentralenStandLocked();
  // The "zentrale:<id>" event with the measured values. Default: the stream multiplexer.
  base::Slot<void(const std::string& itf, const ZentraleMesswerte& m)> zentraleMesswerteSenden{
      "zentraleMesswerteSenden"};

  einschaltStand einschalten;

 private:
  struct ziel {
    project::Interface itf;
    std::string name;
    // The station's module-bus state, copied after the zeroing.
    std::shared_ptr<const sirdal::dravobus::State> bus{};
  };
  // The stations' track-power flags of the turnout part (central lock held, checked at run time).
  std::map<std::string, bool>& stromFlaggenLocked();
  // One main-switch target switched; (switched, error).
  std::pair<bool, std::string> zielSchalten(const ziel& z, bool an);
  // The same through the booster modules of the station's bus.
  std::pair<bool, std::string> busZielSchalten(const ziel& z, bool an);

  // The halt of the given interfaces' trains; what it got done (no sentence made, nothing
  // logged).
  loslassHalt haltVorDemLoslassen(const std::vector<std::string>& ids)
      TALVOR_EXCLUDES(s_.mu);
  // One locomotive a halt addresses: its interface, address and "name an station".
  struct haltZiel {
    std::string itf;
    int64_t adresse = 0;
    std::string name;
  };
  std::vector<haltZiel> haltZieleVon(const std::vector<std::string>& ids) TALVOR_EXCLUDES(s_.mu);
  // The names of those whose station has not confirmed step 0 within a short deadline.
  std::vector<std::string> unbestaetigteHalte(const std::vector<haltZiel>& ziele);

  Server& s_;
  base::Mutex beendenMu_{"betriebshalt.beenden", kRangBeendenHalt};
  std::optional<beendenHalt> beenden_ TALVOR_GUARDED_BY(beendenMu_);
  // Until when the second attempts of the halt before the end may run, and the stations whose
  // locomotives driven by hand get a second attempt then.
  base::Time beendenWiederholBis_ TALVOR_GUARDED_BY(beendenMu_);
  std::vector<sirdal::driver::Device> beendenHandNochmal_ TALVOR_GUARDED_BY(beendenMu_);
  std::string allHaltMode_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, ZentraleStand> zentralenStand_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, base::Time> zentraleGefunkt_ TALVOR_GUARDED_BY(s_.mu);
  // The state an own switching set, per station, until its reports confirm it or time is up.
  struct eigeneSchaltung {
    bool an = false;
    base::Time bis;
  };
  std::map<std::string, eigeneSchaltung> eigeneSchaltung_ TALVOR_GUARDED_BY(s_.mu);
};

// Whether the interface can carry track power ("drive" or "booster").
bool interfaceKannFahrstrom(const project::Interface& itf);

}  // namespace talvor::server
