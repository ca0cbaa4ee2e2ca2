// The running engine on a simulated layout of the test's own, driven by the engine itself: the
// locomotive commands pass a recorder on their way to the simulation driver, the map text is
// kept as adopting it from the plan leaves it, T is seeded from its saved placement in A, and
// the station's sensors are trusted before the test begins.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "fakes/sim_anlage/fahrpult.h"
#include "project/kurven.h"
#include "server/follower/sim_bank.h"
#include "server/sim_warten.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

// T as a slow push-pull train of class "G" (20 km/h, 28 steps) in A at 150 cm facing end 1,
// its curve one cm/s per step with every step measured: the simulated loco runs at that speed.
inline void langsamerWendezug(project::File& f) {
  f.Locos.front().SpeedSteps = 28;
  project::Train& t = f.Trains.front();
  t.Wendezug = true;
  t.Gattung = "G";
  t.SpeedKmh = 20;
  project::TrainPlacement p;
  p.BlockID = "A";
  p.PosCm = 150;
  p.ForwardEnd = 1;
  t.Placement = p;
  project::TrainLearnedCurve c;
  for (int j = 1; j <= 28; ++j) {
    c.CmPerS[std::to_string(j)] = 1.0 * j;
    c.Samples[std::to_string(j)] = 3;
  }
  project::LokKurveSetzen(&f, "L3", c);
}

// The stations, given as JSON texts.
inline void stationenSetzen(project::File& f, std::initializer_list<const char*> texte) {
  for (const char* text : texte) {
    json::Value st;
    ASSERT_TRUE(json::unmarshal(text, st));
    f.Stations.push_back(st);
  }
}

class SimPult : public SimEngine {
 protected:
  // Builds the server on `karte` with the project changed by `anpassen` and starts the engine.
  void starten(std::string_view karte, std::function<void(project::File&)> anpassen) {
    umgebung["DRAVO_DISPATCHER"] = "1";
    laden = [text = std::string(karte), anpassen](std::string_view,
                                                  base::Time) -> base::Result<project::File> {
      return fakes::simProjekt(text, anpassen);
    };
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    std::thread([&] { http.starten(s->Routes()); }).join();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    pult = std::make_shared<fakes::Fahrpult>(bank->treiberZeiger(), uhr);
    auto reg = std::make_shared<sirdal::driver::Registry>();
    ASSERT_TRUE(reg->Register(pult));
    ASSERT_TRUE(reg->Register(bank->treiberZeiger()));
    {
      base::MutexLock lock(s->mu);
      s->drivers = reg;
      s->followerTopoJSON = std::string(karte);
    }
    s->follower().startFollowerEngine();
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    ASSERT_TRUE(json::unmarshal(karte, *m.topo));
    s->follower().inbox().send(std::move(m));
    zugStandFragen("T");
    ASSERT_TRUE(aBelegt());
    ASSERT_TRUE(melderLiefern());
  }
  // A request from a thread outside the simulated clock's bubble while the time runs on.
  Antwort post(const std::string& pfad, const std::string& body) {
    std::future<Antwort> f =
        std::async(std::launch::async, [&] { return senden("POST", pfad, body); });
    return simBisFertig(uhr, f);
  }
  // The program log, a line each.
  std::string log() {
    std::string a;
    for (const std::string& l : s->logRing().zeilen()) a += l + "\n";
    return a;
  }

  std::shared_ptr<fakes::Fahrpult> pult;
};

}  // namespace talvor::server
