// The stop position of a booking on the simulated layout over real HTTP: the platform stop of a
// class with a platform rule, the class's own stop mark, and the stop room of every block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "server/follower/sim_bank.h"
#include "server/sim_warten.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A (200 cm) → B (150 cm) → C (400 cm, stop marks at 380 cm, platform 50–250 cm from end 0).
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":400,"melders":[{"itf":"s","addr":"1.3","lenCm":400}],
  "brakeCm":380,"brakeCmRev":380,"bahnsteig":[50,250],KLASSE
  "ends":[[{"block":"B","toEnd":1}],[]]}]})";

// Runs train T from A towards C with the follower engine on the simulated clock. A derived fixture
// varies block C through klasse and may change the project after this SetUp.
class BahnsteigSim : public SimEngine {
 protected:
  void SetUp() override {
    karte = std::string(kKarte);
    // The map is not valid JSON until the placeholder is gone, so this comes before anything
    // parses karte. An empty klasse just removes the word; a filled one has to end with a comma,
    // because "ends" follows it.
    karte.replace(karte.find("KLASSE"), 6, klasse);
    umgebung["DRAVO_DISPATCHER"] = "1";
    laden = [this](std::string_view, base::Time) -> base::Result<project::File> {
      return fakes::simProjekt(karte, [](project::File& f) {
        // Both locomotives are 20 cm long, as L9 is copied after this line. With two wagons of 80
        // cm the train measures 20 + 80 + 80 + 20 = 200 cm, the value of LenCm below.
        f.Locos.front().LengthCm = 20;
        project::Loco hinten = f.Locos.front();
        hinten.ID = "L9";
        hinten.Address = 9;
        f.Locos.push_back(hinten);
        for (const char* id : {"W1", "W2"}) {
          project::Wagon w;
          w.ID = id;
          w.LengthCm = 80;
          f.Wagons.push_back(w);
        }
        project::Train& t = f.Trains.front();
        t.Gattung = "G";
        t.LenCm = 200;
        t.Locos.push_back({"L9", false});
        t.Wagons = {{"W1", false}, {"W2", false}};
        // The order of the vehicles puts L3 ahead of the wagons, which is what makes the platform
        // stop differ from the platform's edge.
        t.Reihung = {"L3", "W1", "W2", "L9"};
        project::TrainPlacement p;
        p.BlockID = "A";
        p.PosCm = 150;
        p.ForwardEnd = 1;
        t.Placement = p;
        project::Gattung g;
        g.Key = "G";
        g.Name = "Güter";
        // The platform rule applies through the train's class, so Gattung above and Key here must
        // be the same text.
        g.Bahnsteig = "vorn";
        f.Gattungen = {g};
        json::Value st;
        (void)json::unmarshal(R"({"id":"nord","name":"Nord","blocks":["C"]})", st);
        f.Stations = {st};
      });
    };
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    // The join waits until starten has returned, so nothing below runs before that.
    std::thread([&] { http.starten(s->Routes()); }).join();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    {
      base::MutexLock lock(s->mu);
      // The layout goes in twice from the same text: here as JSON on the server, under its lock,
      // and further down as a parsed message to the engine's inbox. The two must agree.
      s->followerTopoJSON = karte;
    }
    s->follower().startFollowerEngine();
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    ASSERT_TRUE(json::unmarshal(karte, *m.topo));
    s->follower().inbox().send(std::move(m));
    zugStandFragen("T");
    // No test may book before the train is known to occupy A and the detectors deliver.
    ASSERT_TRUE(aBelegt());
    ASSERT_TRUE(melderLiefern());
  }
  // The request blocks until it is answered, so it runs on a thread of its own while simBisFertig
  // is given the clock and the future to wait on.
  Antwort frage(const std::string& methode, const std::string& pfad) {
    std::future<Antwort> f = std::async(std::launch::async, [&] { return senden(methode, pfad); });
    return simBisFertig(uhr, f);
  }
  double halt() {
    const Antwort r = frage("GET", "/api/follower/routes");
    EXPECT_EQ(r.status, 200) << r.body;
    const size_t p = r.body.find("\"halt\":");
    // Reads the number after the first "halt": in the answer, 7 being the length of that text.
    // That is enough while a single route is booked; -1 means that no route carries a stop.
    return p == std::string::npos ? -1 : std::stod(r.body.substr(p + 7));
  }

  std::string karte;
  // Read once at the start of SetUp, so a derived fixture has to fill it before calling the base.
  std::string klasse;
};

// The wagons are to stand with their front at the platform's far edge: 250 cm plus the 20 cm of L3
// ahead of them gives 270 cm for the nose. The 160 cm of wagons then reach back to 90 cm, still
// within the platform, and the stop mark at 380 cm is not used.
TEST_F(BahnsteigSim, ABookingIntoAPlatformStopsThePassengerPartAtItsFront) {
  const Antwort b = frage("POST", "/api/follower/book?train=T&to=C");
  ASSERT_EQ(b.status, 200) << b.body;
  ASSERT_THAT(b.body, HasSubstr(R"("booked":true)"));
  EXPECT_THAT(zeilen("BAHNSTEIG:"),
              ElementsAre("BAHNSTEIG: T hält in C 270.0 cm nach der Einfahrt (Regel \"vorn\", "
                          "Haltepunkt bei 380.0, Wagen 160.0 cm)"));
  EXPECT_EQ(halt(), 270);
}

class KlassenHaltSim : public BahnsteigSim {
 protected:
  void SetUp() override {
    // A stop mark for class G alone, at 300 cm instead of the general 380 cm.
    klasse = R"("brakeGatt":{"G":{"brakeCm":300}},)";
    BahnsteigSim::SetUp();
    base::MutexLock lock(s->mu);
    // Cleared only after the base SetUp, whose project sets "vorn". With a rule in place the
    // platform could decide the stop, and the class mark would not show.
    s->project.Gattungen.front().Bahnsteig = "";
  }
};

TEST_F(KlassenHaltSim, TheClassStopOfTheTargetShowsInTheRoutes) {
  const Antwort b = frage("POST", "/api/follower/book?train=T&to=C");
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_THAT(zeilen("BAHNSTEIG:"), ::testing::IsEmpty());
  EXPECT_EQ(halt(), 300);
}

// The two numbers belong to the two entry ends. C offers 380 cm and not its length of 400, because
// its stop marks limit it from both sides; A has no marks and offers its full 200 cm.
TEST_F(BahnsteigSim, StopRoomOfEveryBlockPerEntryEnd) {
  const Antwort r = frage("GET", "/api/follower/platz");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value v = r.json();
  const json::Value* c = v.find("blocks") ? v.find("blocks")->find("C") : nullptr;
  ASSERT_TRUE(c) << r.body;
  EXPECT_EQ(json::marshal(*c).value(), R"({"dahinter":[0,0],"gesamt":[380,380]})");
  EXPECT_EQ(json::marshal(*v.find("blocks")->find("A")).value(),
            R"({"dahinter":[0,0],"gesamt":[200,200]})");
  const Antwort p = frage("POST", "/api/follower/platz");
  EXPECT_EQ(p.status, 405);
  EXPECT_THAT(p.body, HasSubstr("Methode nicht erlaubt"));

  {
    base::MutexLock lock(s->mu);
    // Without a layout the answer is still well formed, with an empty block list.
    s->followerTopoJSON.clear();
  }
  EXPECT_EQ(frage("GET", "/api/follower/platz").body.substr(0, 12), R"({"blocks":{})");
}

// C is a dead end: a booking whose target must be left again finds no route there unless the
// train can reverse at the buffer stop.
TEST_F(BahnsteigSim, ATargetThatMustBeLeftAgainNeedsAWayOut) {
  // Books through the engine's inbox instead of HTTP, in order to set ZielMussRaus. The reply
  // channel has room for one result, so the engine can answer without waiting for the receiver.
  const auto buchen = [&] {
    follower::followerInput m;
    m.book = follower::followerBookMsg{};
    m.book->Train = "T";
    m.book->To = "C";
    m.book->ZielMussRaus = true;
    m.book->Reply = base::Chan<follower::followerBookResult>::make(1);
    // The handle is copied before the message is moved away; afterwards m.book must not be used to
    // reach the channel.
    auto antwort = m.book->Reply;
    s->follower().inbox().send(std::move(m));
    return antwort.recv().value_or(follower::followerBookResult{});
  };
  const follower::followerBookResult nein = buchen();
  EXPECT_FALSE(nein.OK) << nein.Reason;
  // The same target without that demand is booked (the other tests of this layout).
  {
    base::MutexLock lock(s->mu);
    // The only change between the two bookings, so the push-pull flag alone turns the refusal into
    // a route.
    s->project.Trains.front().Wendezug = true;
  }
  const follower::followerBookResult ja = buchen();
  EXPECT_TRUE(ja.OK) << ja.Reason;
}

}  // namespace
}  // namespace talvor::server
