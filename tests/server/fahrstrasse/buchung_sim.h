// The booking issue's layout on the simulated world over real HTTP: T stands in A facing end 1,
// W1 (DCC 5) leads from A to B in position 0 and to C in position 1. The engine runs with the
// server's dispatcher on the simulated clock, and a recorder in front of the simulation driver
// keeps every turnout command.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "fakes/sim_anlage/mitschrift.h"
#include "server/follower/sim_bank.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

// A (300 cm): its end 1 leads over W1 (DCC 5) to B in position 0 and to C in position 1.
inline constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":300,"melders":[{"itf":"s","addr":"1.1","lenCm":300}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]},
              {"block":"C","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1}]}]]},
 {"id":"B","cmLen":200,"melders":[{"itf":"s","addr":"1.2","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}],[]]},
 {"id":"C","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1}]}],[]]}]})";

class BuchungSim : public SimEngine {
 protected:
  void SetUp() override {
    if (dispatcherAn) umgebung["DRAVO_DISPATCHER"] = "1";
    laden = [this](std::string_view, base::Time) -> base::Result<project::File> {
      return fakes::simProjekt(karte, [this](project::File& f) {
        f.Trains.front().Placement = project::TrainPlacement{.BlockID = "A", .ForwardEnd = 1};
        if (anpassen) anpassen(f);
      });
    };
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    std::thread([&] { http.starten(s->Routes()); }).join();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    mitschrift = std::make_shared<fakes::Mitschrift>(bank->treiberZeiger(), uhr);
    auto reg = std::make_shared<sirdal::driver::Registry>();
    ASSERT_TRUE(reg->Register(mitschrift));
    ASSERT_TRUE(reg->Register(bank->treiberZeiger()));
    {
      base::MutexLock lock(s->mu);
      s->drivers = reg;
    }
    vorStart();
    s->follower().startFollowerEngine();
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    ASSERT_TRUE(json::unmarshal(karte, *m.topo));
    s->follower().inbox().send(std::move(m));
    // Bookings are asked once the station's sensors are trusted.
    ASSERT_TRUE(melderLiefern());
  }
  // The layout and a change to the loaded project, for fixtures of their own.
  std::string_view karte = kKarte;
  bool dispatcherAn = true;
  std::function<void(project::File&)> anpassen;
  // A request from a thread outside the simulated clock's bubble, while the test lets the
  // simulated time run in steps of 5 ms (the turnout's pulse waits on it). While `steht` holds,
  // the time stands and the threads outside get real time to catch up: the clock does not wait
  // for them, and on a loaded host it would run on by seconds meanwhile.
  Antwort buchen(const std::string& pfad, const std::function<bool()>& steht = {}) {
    std::future<Antwort> f = std::async(std::launch::async, [&] { return senden("POST", pfad); });
    const auto bisSpaetestens = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 4000 && f.wait_for(std::chrono::seconds(0)) != std::future_status::ready;) {
      if (steht && steht() && std::chrono::steady_clock::now() < bisSpaetestens) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      uhr.sleep(std::chrono::milliseconds(5));
      ++i;
    }
    return f.get();
  }
  // Any request, answered while the simulated time runs as in `buchen`.
  Antwort imHintergrund(std::string_view methode, std::string_view pfad, std::string_view body) {
    std::future<Antwort> f =
        std::async(std::launch::async, [&] { return senden(methode, pfad, body); });
    for (int i = 0; i < 4000 && f.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
         ++i)
      uhr.sleep(std::chrono::milliseconds(5));
    return f.get();
  }
  // Until the engine sees C occupied or free.
  bool cBelegt(bool belegt) {
    return warten([&] {
      const json::Value d = dump();
      const json::Value* b = d.find("blocksOccupied");
      return b && (json::marshal(*b).value_or("").find("\"C\"") != std::string::npos) == belegt;
    });
  }
  // U's vehicle, once the engine has seen it on C, taken off the track again.
  void uAbgleisen() {
    ASSERT_TRUE(cBelegt(true));
    ASSERT_TRUE(bank->abgleisen("U"));
    ASSERT_TRUE(cBelegt(false));
  }
  std::shared_ptr<fakes::Mitschrift> mitschrift;
};

}  // namespace talvor::server
