// The running engine on a simulated layout with signals: train T in A at 100 cm heading for
// end 1, the signal sender writing down the simulated station's accessory commands and the
// drive sender its speed commands, the follower stream open over real HTTP and the map loaded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "fakes/sim_anlage/fahrpult.h"
#include "fakes/sim_anlage/mitschrift.h"
#include "server/follower/sim_bank.h"
#include "server/sim_warten.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

class SignalSimBasis : public SimEngine {
 protected:
  // `anpassen` changes the project before it is loaded.
  void starten(std::string_view karte, std::function<void(project::File&)> anpassen = {}) {
    umgebung["DRAVO_DISPATCHER"] = "1";
    laden = [karte, anpassen](std::string_view, base::Time) -> base::Result<project::File> {
      return fakes::simProjekt(karte, [&](project::File& f) {
        project::TrainPlacement p;
        p.BlockID = "A";
        p.PosCm = 100;
        p.ForwardEnd = 1;
        f.Trains.front().Placement = p;
        if (anpassen) anpassen(f);
      });
    };
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    std::thread([&] { http.starten(s->Routes()); }).join();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    pult = std::make_shared<fakes::Mitschrift>(bank->treiberZeiger(), uhr);
    fahrpult = std::make_shared<fakes::Fahrpult>(bank->treiberZeiger(), uhr);
    auto reg = std::make_shared<sirdal::driver::Registry>();
    ASSERT_TRUE(reg->Register(fahrpult));
    ASSERT_TRUE(reg->Register(pult));
    ASSERT_TRUE(reg->Register(bank->treiberZeiger()));
    {
      base::MutexLock lock(s->mu);
      s->drivers = reg;
      s->followerTopoJSON = std::string(karte);
    }
    s->follower().startFollowerEngine();
    strom = std::make_unique<SseStrom>(stromOeffnen());
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    ASSERT_TRUE(json::unmarshal(karte, *m.topo));
    geladen = uhr.now();
    s->follower().inbox().send(std::move(m));
    zugStandFragen("T");
  }
  // A request from a thread outside the simulated clock's bubble, while the simulated time
  // runs in steps of 5 ms.
  Antwort rufen(const std::string& methode, const std::string& pfad, const std::string& body = "") {
    std::future<Antwort> f =
        std::async(std::launch::async, [&] { return senden(methode, pfad, body); });
    return simBisFertig(uhr, f);
  }
  // The same while the simulated time stands still: requests sent this way one after the other
  // land at one simulated instant, with no tick between them.
  Antwort rufenStill(const std::string& methode, const std::string& pfad,
                     const std::string& body = "") {
    std::future<Antwort> f =
        std::async(std::launch::async, [&] { return senden(methode, pfad, body); });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << methode << " " << pfad << " wartet auf simulierte Zeit";
    return f.get();
  }

  std::shared_ptr<fakes::Mitschrift> pult;
  std::shared_ptr<fakes::Fahrpult> fahrpult;
  std::unique_ptr<SseStrom> strom;
  base::Time geladen;
};

}  // namespace talvor::server
