// The roaming extension of a train on a measuring run, on the simulated layout: the run is
// started over real HTTP, the automatic operation picks its target and the engine drives it on
// the simulated clock. Süd is a platform of two blocks in a row, where a roaming train that
// halts would pull forward to the front; a measuring run passes stations and roams on instead,
// and it does so two hops before the end of its route already.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/fahrstrasse/strecke_sim.h"
#include "server/follower/sim_pult.h"
#include "server/messfahrt/messfahrt.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Nord (A) → B → C → D → E → F → Süd (G, H) → I (a track end behind it), one sensor each.
std::string linie() {
  std::vector<strecke::abschnitt> teile{{"A", 200}};
  for (const char* b : {"B", "C", "D", "E", "F", "G", "H"}) teile.push_back({b, 150});
  teile.push_back({"I", 200});
  return json::marshal(strecke::linie(teile)).value();
}

class RoamMessfahrtSim : public SimPult {
 protected:
  void SetUp() override {
    starten(linie(), [](project::File& f) {
      langsamerWendezug(f);
      stationenSetzen(
          f, {R"({"id":"nord","name":"Nord","blocks":["A"],"wende":["A"],"gattWende":["G"]})",
              R"({"id":"sued","name":"Süd","blocks":["G","H"]})"});
    });
  }
};

TEST_F(RoamMessfahrtSim, TheRunRoamsOnThroughTheStationTwoHopsBeforeItsEnd) {
  const Antwort start = post("/api/messfahrt", R"({"trainId":"T","action":"start"})");
  ASSERT_EQ(start.status, 200) << start.body;
  ASSERT_NE(start.body.find(R"("ok":true)"), std::string::npos) << start.body;

  // The run's first target is the deepest block it may take: G, Süd's first track block.
  std::string ziel;
  ASSERT_TRUE(warten(
      [&] {
        const json::Value d = dump();
        const json::Value* h = d.find("held") ? d.find("held")->find("T") : nullptr;
        if (h == nullptr || h->find("hops")->asArray().empty()) return false;
        ziel = h->find("hops")->asArray().back().asString();
        return true;
      },
      60s))
      << log();
  EXPECT_EQ(ziel, "G");
  const std::string verlaengert = "AUTO: T — voraus verlängert bis ";
  json::Value beim;
  ASSERT_TRUE(warten(
      [&] {
        if (zeilen(verlaengert).empty()) return false;
        beim = dump();
        return true;
      },
      900s))
      << log();
  // The extension came with the head in E, two hops before G: the train is slow enough that
  // the next 100 ms do not take it into F.
  const json::Value* h = beim.find("held")->find("T");
  ASSERT_NE(h, nullptr) << log();
  std::vector<std::string> hops;
  for (const json::Value& b : h->find("hops")->asArray()) hops.push_back(b.asString());
  // The hops behind the tail are trimmed off by then; F and G were still ahead of E, and H came.
  EXPECT_EQ(beim.find("trainSt")->find("T")->find("block")->asString(), "E");
  const auto kopf = static_cast<size_t>(h->find("headHop")->asNumber());
  ASSERT_LT(kopf, hops.size()) << json::marshal(*h).value_or("");
  EXPECT_THAT(
      std::vector<std::string>(hops.begin() + static_cast<std::ptrdiff_t>(kopf), hops.end()),
      ElementsAre("E", "F", "G", "H"))
      << json::marshal(*h).value_or("");
  EXPECT_THAT(zeilen(verlaengert),
              ElementsAre("AUTO: T — voraus verlängert bis H (flüssiges Roamen, kein Halt)."));
  // A halting train would have pulled forward to H as its one stop; the run never does.
  EXPECT_THAT(zeilen("Mehrblock-Gleis"), IsEmpty());
  EXPECT_TRUE(s->messfahrten().messfahrtAktivFor("T"));
}

}  // namespace
}  // namespace talvor::server
