// An automatic train led by an analog locomotive, end to end on the simulated clock: the
// booking layout over real HTTP, the Ostrel station "Ost A" speaking its wire protocol on the
// simulated network, driven by the real driver. A restart of the station interrupts the train:
// its order ends, its route stays booked, it waits with the reason, a further drive command is
// refused before the wire, and only a new departure lets it drive again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/net/mem_network.h"
#include "fakes/fake_ostrel.h"
#include "project/kurven.h"
#include "server/analog/analog.h"
#include "server/bus/bus.h"
#include "server/fahrstrasse/buchung_sim.h"
#include "server/lok/eine_zentrale.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/analog.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;
using ::testing::Contains;
using ::testing::ElementsAre;

class AnalogZugSim : public BuchungSim {
 protected:
  void SetUp() override {
    fake.bus().modul(
        {.adresse = 5, .typ = 3, .name = "Nord", .fwMinor = 7, .kanalA = 1, .kanalB = 1});
    anpassen = [this](project::File& f) {
      project::Interface o = ostrelItf(fake.port());
      o.Host = fake.host();
      o.Name = "Ost A";
      o.Capabilities = {"drive"};
      o.StandardFor = {};
      // Enabled once the simulation is built, so that no stream of the simulation takes it.
      o.Enabled = false;
      f.Interfaces.push_back(o);
      project::Loco l = project::testing::lok("L1", "Analog L1", "analog", 20001);
      l.Interface = "ost";
      l.SpeedSteps = 28;
      f.Locos.push_back(l);
      project::Train& t = f.Trains.front();
      t.Locos = {project::TrainVehicle{"L1", false}};
      // B and C are stub tracks of the station: only a push-pull train goes there.
      t.Wendezug = true;
      // One cm/s per step, and a top speed of 14.4 cm/s: the train drives at step 14.
      t.SpeedKmh = 45;
      project::TrainLearnedCurve c;
      for (int j = 1; j <= 28; ++j) {
        c.CmPerS[std::to_string(j)] = 1.0 * j;
        c.Samples[std::to_string(j)] = 3;
      }
      project::LokKurveSetzen(&f, "L1", c);
      json::Value st;
      ASSERT_TRUE(json::unmarshal(R"({"id":"n","name":"Nord","blocks":["B","C"]})", st));
      f.Stations.push_back(st);
    };
    BuchungSim::SetUp();
    // The station's locomotive stream, its bus poll and with it the analog poll.
    s->lok().reconcileLocoStreams();
    ASSERT_TRUE(warten([&] {
      base::MutexLock lock(s->mu);
      return fake.abonnenten() == 1 && s->bus().busStateLocked("ost") != nullptr;
    })) << "subscribers: "
        << fake.abonnenten();
    ASSERT_TRUE(frisch());
  }
  void vorStart() override TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    ASSERT_TRUE(s->drivers->Register(sirdal::drivers::ostrel::New(nullptr, netz)));
    for (project::Interface& i : s->project.Interfaces)
      if (i.ID == "ost") {
        i.Transport = "udp";
        i.Enabled = true;
      }
    s->treiber().interfaceStatuses["ost"] = {"online", true, "", "Ostrel", {}};
    s->weichen().trackPower["ost"] = true;
  }
  void TearDown() override {
    BuchungSim::TearDown();
    // The driver works on the network, which goes before the fixture's server.
    s.reset();
  }

  std::optional<drv::AnalogStand> stand() {
    const drv::Device d{.ProductID = drv::kProduktOstrel, .Host = fake.host(), .Port = fake.port()};
    std::shared_ptr<drv::Registry> reg;
    {
      base::MutexLock lock(s->mu);
      reg = s->drivers;
    }
    std::shared_ptr<drv::AnalogQuelle> q = drv::MatchAnalog(reg.get(), d);
    return q ? q->AnalogStand(d) : std::nullopt;
  }
  bool frisch() {
    return warten([&] {
      std::optional<drv::AnalogStand> st = stand();
      return st && st->Gueltig && st->Frisch;
    });
  }
  // The 28-byte drive requests the station received.
  size_t fahrbefehle() {
    size_t n = 0;
    for (const fakes::DravoEmpfang& e : fake.anfragen(0xC1)) n += fakes::nutzlast(e).size() == 28;
    return n;
  }
  int64_t lokStufe() {
    const json::Value d = dump();
    const json::Value* l = d.find("locoSt");
    const json::Value* a = l ? l->find("20001") : nullptr;
    return a && a->isArray() ? static_cast<int64_t>(a->asArray()[0].asNumber()) : -1;
  }
  json::Value routen() {
    const Antwort a = imHintergrund("GET", "/api/follower/routes", "");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
  }
  bool gebucht() {
    const json::Value r = routen();
    const json::Value* liste = r.find("routes");
    if (liste == nullptr || !liste->isArray()) return false;
    for (const json::Value& e : liste->asArray())
      if (e.find("train") && e.find("train")->asString() == "T") return true;
    return false;
  }
  std::string wartet() {
    const json::Value r = routen();
    const json::Value* a = r.find("auto");
    const json::Value* t = a ? a->find("T") : nullptr;
    const json::Value* w = t ? t->find("wait") : nullptr;
    return w && w->isString() ? w->asString() : "";
  }
  bool gesperrt() {
    base::MutexLock lock(s->lok().traktion.mu);
    return s->lok().traktion.analog.stopp.contains("L1");
  }
  Antwort abfahrt() {
    return imHintergrund("POST", "/api/train/auto", R"({"trainId":"T","on":true,"depart":true})");
  }

  // The station and the driver on the simulated network: on real sockets the driver's stream
  // readers would block in system calls inside the clock's bubble and hold the time still.
  net::MemNetwork netz{uhr};
  fakes::FakeOstrel fake{{.net = &netz, .host = "127.0.0.2"}};
};

TEST_F(AnalogZugSim, ARestartStopsTheTrainUntilANewDeparture) {
  zugStandFragen("T");
  const Antwort los = abfahrt();
  ASSERT_EQ(los.status, 200) << los.body;
  // Step 14 of 28 is 0x3F on the station's scale.
  ASSERT_TRUE(warten([&] { return lokStufe() == 14 && fake.analog().stand().stufe == 0x3F; }))
      << ::testing::PrintToString(zeilen("AUTO: T")) << ::testing::PrintToString(zeilen("Fahren"));
  ASSERT_TRUE(gebucht());
  // The device watch has seen the station before: what it counted then is never raised.
  ASSERT_TRUE(warten([&] {
    base::MutexLock lock(s->lok().traktion.mu);
    return s->lok().traktion.analog.sicht.contains("ost");
  }));

  fake.analog().neustart(2);
  ASSERT_TRUE(warten([&] { return !zeilen("Analogfahrt unterbrochen").empty(); }));
  // From here on nothing reaches the station: neither the engine's halt, which leaves the
  // stopped locomotive out, nor a further command of T.
  const size_t vorher = fahrbefehle();
  EXPECT_THAT(zeilen("ANALOG:"),
              ElementsAre("ANALOG: Ost A — Analogfahrt unterbrochen (Ostrel neu gestartet): 1 "
                          "Zug/Züge warten auf eine neue Abfahrt."));
  const std::string satz =
      "Analogfahrt an Ost A unterbrochen (Ostrel neu gestartet) — der Zug fährt erst nach einer "
      "neuen Abfahrt wieder an. Die Fahrstraße bleibt gebucht.";
  EXPECT_TRUE(warten([&] { return wartet() == satz; })) << wartet();
  EXPECT_TRUE(gebucht());
  EXPECT_TRUE(gesperrt());
  // The engine's halt is logged at its next tick, which a busy machine can bring later.
  EXPECT_TRUE(warten([&] {
    return ::testing::Value(zeilen("Fahren V2: T"), Contains("Fahren V2: T — Halt (nachgeholt)"));
  })) << ::testing::PrintToString(zeilen("Fahren V2: T"));

  driveCmd weiter;
  weiter.trainID = "T";
  weiter.locoID = "L1";
  weiter.step = 14;
  weiter.dir = 1;
  weiter.gen = s->lok().traktionGen("T");
  const base::Result<void> r = s->lok().traktionSenden(base::Context::background(), weiter);
  ASSERT_FALSE(r);
  const drv::AnalogAbsage* absage = r.error().as<drv::AnalogAbsage>();
  ASSERT_NE(absage, nullptr) << r.error().message();
  EXPECT_EQ(absage->Grund, "unterbrochen_neu");
  uhr.sleep(3s);
  EXPECT_EQ(fahrbefehle(), vorher);
  EXPECT_EQ(fake.analog().stand().stufe, 0);

  // A new departure releases the lock, and T drives again.
  ASSERT_TRUE(frisch());
  const Antwort wieder = abfahrt();
  ASSERT_EQ(wieder.status, 200) << wieder.body;
  EXPECT_FALSE(gesperrt());
  EXPECT_TRUE(warten([&] { return fahrbefehle() > vorher && fake.analog().stand().stufe == 0x3F; }))
      << ::testing::PrintToString(zeilen("Fahren"));
}

}  // namespace
}  // namespace talvor::server
