// Around one booster command: the announcement ahead of it (generation, announcement time,
// track power off) and the zeroing before the first main-track output of a station goes on.
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "dravo/packet.h"
#include "server/betrieb/halt.h"
#include "server/bus/bus.h"
#include "server/bus/endpunkte.h"
#include "server/bus/zustand_bau.h"
#include "server/server_fixture.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

namespace db = sirdal::dravobus;
using bus::testing::booster;
using bus::testing::zustand;

// Fixture with a built server and one enabled station "ost" but no driver. The tests put bus
// states straight into the server and call the functions around a booster command directly, so
// each case starts from exactly the reading it names.
class KanalTest : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    base::MutexLock lock(s->mu);
    project::Interface itf;
    itf.ID = "ost";
    itf.Name = "Ostrel";
    itf.Enabled = true;
    s->project.Interfaces.push_back(itf);
  }
  // Stores a reading for "ost", or forgets the station's when given none, as if no inventory had
  // ever been loaded. The state is taken by value, so moving it leaves the table rows intact.
  void bus(std::optional<db::State> st) {
    base::MutexLock lock(s->mu);
    if (st)
      s->bus().busStateSetzenLocked("ost", std::make_shared<const db::State>(std::move(*st)));
    else
      s->bus().busStandVergessenLocked("ost");
  }
  uint64_t ausGen() { return s->betriebshalt().ausGenStand()["ost"]; }
  // The announcement has a mutex of its own, separate from s->mu.
  bool angesagt() {
    einschaltStand& e = s->betriebshalt().einschalten;
    base::MutexLock lock(e.mu);
    return e.hauptAus.contains("ost");
  }
  // Keeps three cases apart: recorded on, recorded off, and nothing recorded.
  std::optional<bool> strom() {
    base::MutexLock lock(s->mu);
    auto it = s->weichen().trackPower.find("ost");
    return it == s->weichen().trackPower.end() ? std::nullopt : std::optional(it->second);
  }
  // Counts over the whole process log, which is not cleared, so tests compare the count before and
  // after a call.
  size_t nullungen() {
    size_t n = 0;
    for (const std::string& z : prozessZeilen()) n += z.find("Erster Booster EIN an") != z.npos;
    return n;
  }

  std::unique_ptr<Server> s;
};

TEST_F(KanalTest, TheAnnouncementAheadOfAChannelCommand) {
  struct Fall {
    const char* name;
    std::optional<db::State> st;
    int64_t addr, a, b;
    bool angesagt;  // main track dead: generation up, announcement noted
    bool aus;       // no output on: track power off, answer true
  };
  // The Prograv row splits the two results: moving from A to B kills the main track, which is
  // announced, but an output stays on, so track power is not set off. Without a stored state the
  // request alone decides: all off is announced, A on is not.
  const std::vector<Fall> faelle = {
      {"the only booster off", zustand({booster(5, 3, 1, 0)}), 5, 0, 0, true, true},
      {"another booster feeds", zustand({booster(5, 3, 1, 0), booster(6, 3, 1, 0)}), 5, 0, 0, false,
       false},
      {"Prograv to the programming track", zustand({booster(10, 10, 1, 0)}), 10, 0, 1, true, false},
      {"unknown address, B on", zustand({booster(5, 3, 0, 0)}), 9, 0, 1, false, false},
      {"no stored state, A on", std::nullopt, 5, 1, 0, false, false},
      {"no stored state, all off", std::nullopt, 5, 0, 0, true, true},
  };
  for (const Fall& f : faelle) {
    bus(f.st);
    {
      // Power and announcement are put back for each row, as the one before may have changed them.
      // The generation only counts up and is compared with its value before the call.
      base::MutexLock lock(s->mu);
      s->weichen().trackPower["ost"] = true;
    }
    {
      einschaltStand& e = s->betriebshalt().einschalten;
      base::MutexLock lock(e.mu);
      e.hauptAus.clear();
    }
    const uint64_t gen = ausGen();
    EXPECT_EQ(kanalAusVorab(*s, "ost", f.addr, f.a, f.b), f.aus) << f.name;
    EXPECT_EQ(ausGen(), gen + (f.angesagt ? 1 : 0)) << f.name;
    EXPECT_EQ(angesagt(), f.angesagt) << f.name;
    EXPECT_EQ(strom(), !f.aus) << f.name;
  }
}

TEST_F(KanalTest, TheFirstMainTrackOutputZeroesOnce) {
  // Snapshot of the off generations from before any command. kanalVorEinschalten compares it with
  // the current one to notice that power went off in between.
  const std::map<std::string, uint64_t> stand = s->betriebshalt().ausGenStand();
  struct Fall {
    const char* name;
    db::State st;
    int64_t addr, a, b;
    bool nullen;
  };
  // The last two rows differ in the type of module 6: output B of a type 3 feeds the main track,
  // so module 5 is not the first, while output B of a type 6 does not count and the zeroing runs.
  const std::vector<Fall> faelle = {
      {"both off", zustand({booster(5, 3, 0, 0)}), 5, 0, 0, false},
      {"not on the bus", zustand({booster(5, 3, 0, 0)}), 7, 1, 0, false},
      {"B of the large booster", zustand({booster(6, 6, 0, 0)}), 6, 0, 1, false},
      {"another output feeds", zustand({booster(5, 3, 0, 0), booster(6, 3, 0, 1)}), 5, 1, 0, false},
      {"the first output", zustand({booster(5, 3, 0, 0), booster(6, 6, 0, 1)}), 5, 1, 0, true},
  };
  for (const Fall& f : faelle) {
    bus(f.st);
    const size_t vorher = nullungen();
    http::Recorder w;
    EXPECT_TRUE(s->betriebshalt().kanalVorEinschalten(w, "ost", f.addr, f.a, f.b, stand)) << f.name;
    EXPECT_EQ(nullungen() - vorher, f.nullen ? 1u : 0u) << f.name;
  }

  // Power recorded off while no reading says on: the first output zeroes though another is on.
  bus(zustand({booster(5, 3, 0, 0), booster(6, 3, 1, 0)}));
  {
    // Module 6 has output A on, which alone would make module 5 not the first. The recorded "off"
    // outweighs that reading.
    base::MutexLock lock(s->mu);
    s->weichen().trackPower["ost"] = false;
  }
  const size_t vorher = nullungen();
  http::Recorder w;
  // Within 3 s the ended run of this generation serves again: no second zeroing.
  EXPECT_TRUE(s->betriebshalt().kanalVorEinschalten(w, "ost", 5, 1, 0, stand));
  EXPECT_EQ(nullungen(), vorher);
  uhr.sleep(std::chrono::seconds(4));
  EXPECT_TRUE(s->betriebshalt().kanalVorEinschalten(w, "ost", 5, 1, 0, stand));
  EXPECT_EQ(nullungen(), vorher + 1);

  // Power went off since the snapshot: refused with 409.
  s->betriebshalt().ausGenHoch({"ost"});
  uhr.sleep(std::chrono::seconds(4));
  http::Recorder nein;
  EXPECT_FALSE(s->betriebshalt().kanalVorEinschalten(nein, "ost", 5, 1, 0, stand));
  EXPECT_EQ(nein.status(), 409);
  EXPECT_EQ(nein.body(),
            "Booster an Ostrel nicht eingeschaltet: während die Loks auf Fahrstufe 0 gingen, "
            "wurde der Fahrstrom abgeschaltet.\n");
}

TEST_F(KanalTest, TheReReadStoresRecordsAndSetsTrackPower) {
  int anfragen = 0;
  bool fehler = false;
  // Stands in for the station: counts the requests and, once fehler is set, fails each of them.
  // Both variables are captured by reference, so the test can switch over midway.
  const db::Client client([&](const std::string&, int, const std::string&, uint8_t cmd,
                              std::span<const uint8_t>,
                              base::Duration) -> base::Result<dravo::Packet> {
    ++anfragen;
    if (fehler) return base::fail("keine Antwort");
    json::Bytes p =
        cmd == db::kCmdBoosterStatus ? json::Bytes{1, 5, 0, 0} : json::Bytes{1, 5, 146, 0, 0, 107};
    return dravo::Packet{.Type = dravo::kACK, .Cmd = cmd, .Payload = p};
  });
  project::Interface itf;
  itf.ID = "ost";
  boosterStandNachziehen(*s, client, itf);
  EXPECT_EQ(anfragen, 0);  // nothing known: nothing to read again

  bus(zustand({booster(5, 3, 1, 0)}));
  {
    base::MutexLock lock(s->mu);
    s->weichen().trackPower["ost"] = true;
  }
  boosterStandNachziehen(*s, client, itf);
  // One request for the status and one for the measured values.
  EXPECT_EQ(anfragen, 2);
  EXPECT_EQ(strom(), false);
  {
    base::MutexLock lock(s->mu);
    EXPECT_EQ(s->bus().busStateLocked("ost")->Modules[0].Booster->ChannelA, 0);
    EXPECT_FALSE(s->bus().modell.power.at("ost").On);  // recorded as a reading
  }

  // A failed read keeps the outputs it had and says why.
  bus(zustand({booster(5, 3, 1, 0)}));
  // Track power was false after the successful read. It must now follow the kept output A, which
  // is on, and become true.
  fehler = true;
  boosterStandNachziehen(*s, client, itf);
  EXPECT_EQ(strom(), true);
  base::MutexLock lock(s->mu);
  // Both reads are tried even if the first fails, and their messages are joined with a semicolon.
  EXPECT_EQ(s->bus().busStateLocked("ost")->Error,
            "Status: keine Antwort; Messwerte: keine Antwort");
}

}  // namespace
}  // namespace talvor::server
