// The all-halt part's links into the other parts: the latch for the consist sends, the tick,
// the state, live and hello; the drive locks for drive orders, modes and bookings; the
// command-station reports; the power-off generation for the liveness monitor's safety cut.
#include "base/format.h"
#include "base/json.h"
#include "project/zug.h"
#include "server/analog/analog.h"
#include "server/betrieb/halt.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/modus.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/treiber/hardware.h"
#include "server/weichen/weichen.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

void Betriebshalt::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/track/power",
             [this](http::ResponseWriter& w, http::Request& r) { handleTrackPower(w, r); });
  mux.handle("/api/power/master",
             [this](http::ResponseWriter& w, http::Request& r) { handleMasterPower(w, r); });
  mux.handle("/api/operate/homerun",
             [this](http::ResponseWriter& w, http::Request& r) { handleHomeRun(w, r); });
  mux.handle("/api/operate/allgo",
             [this](http::ResponseWriter& w, http::Request& r) { handleAllGo(w, r); });
  mux.handle("/api/operate/allhalt",
             [this](http::ResponseWriter& w, http::Request& r) { handleAllHalt(w, r); });
}

void Betriebshalt::anschliessen() {
  Server& s = s_;
  // The parts name the central lock through their own server reference; the calls below are
  // checked at run time.
  s.lok().nachbarn.allHaltModeLocked = [this] { return allHaltModeLocked(); };
  s.follower().takt.allHaltImTaktLocked = [this] { return allHaltModeLocked(); };
  s.follower().nachbarn.allHaltModeLocked = [this] { return allHaltModeLocked(); };
  s.zustand().ergaenzer.push_back([this](StateResponse& st) { st.allHalt = allHaltModeLocked(); });
  s.zustand().liveErgaenzer.push_back([this](LiveResponse& l) { l.allHalt = allHaltModeLocked(); });

  s.lok().nachbarn.applyZentraleStatus = [this](const std::string& itf,
                                                const sirdal::driver::ZentraleStatus& st) {
    applyZentraleStatus(itf, st);
  };
  s.weichen().nachbarn.zentralenStandLocked = [this] { return zentralenStandLocked(); };
  zentraleMesswerteSenden = [&s](const std::string& itf, const ZentraleMesswerte& m) {
    streamMux* mux = s.stroeme().mux();
    if (mux == nullptr) return;
    base::Result<std::string> t = json::marshal(m);
    if (!t) return;
    mux->dispatch("zentrale:" + itf, "{\"zentrale\":" + *t + "}");
  };
  s.melder().nachbarn.ausGenHoch = [this](const std::string& id) { ausGenHoch({id}); };
  s.hardware().nachbarn.haltVorDemTrennen = [this](const std::vector<std::string>& ids) {
    return haltVorDemTrennen(ids);
  };
  s.zustand().haltVorDemBeenden = [this] {
    beendenHalt h = haltVorDemBeenden();
    return Zustand::beendenBericht{h.anzahl, std::move(h.satz), std::move(h.womoeglich)};
  };

  s.fahrauftraege().nachbarn.fahrSperreWeg = [this](const follower::FahrKarte& karte,
                                                    const std::vector<std::string>& bloecke) {
    return fahrSperreWeg(karte, bloecke);
  };
  // The standing block: the tracked one, else the placement's. The head block's sensors are
  // asked later on the departure's own path.
  s.fahrmodi().nachbarn.fahrSperreStandblockPruefen = [this, &s](follower::followerLauf& lauf,
                                                                 const std::string& train) {
    std::string block;
    if (auto it = lauf.trainSt.find(train); it != lauf.trainSt.end()) block = it->second.BlockID;
    std::string text;
    {
      base::MutexLock lock(s.mu);
      if (block.empty())
        for (const project::Train& t : s.project.Trains)
          if (t.ID == train && t.Placement) block = t.Placement->BlockID;
      if (const project::Train* t = project::zugMit(s.project, train))
        if (std::string analog = analogTraktionIn(s.project, *t); !analog.empty())
          return base::sprintf(
              "Mehrfachtraktion mit der Analoglok „%s“ ist in dieser Version gesperrt.", analog);
      text = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
        s.mu.assertHeld();
        return fahrSperreWegLocked(lauf.topo, {block});
      }();
    }
    return text;
  };
}

}  // namespace talvor::server
