// The station start on the simulated layout over real HTTP: Nord holds A to D; T1 in A is
// automatic and parked, T2 in B automatic, T3 in C manual, T4 in D already departed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/betrieb/halt.h"
#include "server/fahrstrasse/buchung_sim.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

// Five blocks in a row, A to E: end 1 of each leads to end 0 of the next, and every hop has its
// counterpart back. End 0 of A and end 1 of E lead nowhere. Each block has one sensor, 1.1 to 1.5,
// over its full 200 cm.
constexpr std::string_view kNord = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],"ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":200,"melders":[{"itf":"s","addr":"1.2","lenCm":200}],"ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],"ends":[[{"block":"B","toEnd":1}],[{"block":"D","toEnd":0}]]},
 {"id":"D","cmLen":200,"melders":[{"itf":"s","addr":"1.4","lenCm":200}],"ends":[[{"block":"C","toEnd":1}],[{"block":"E","toEnd":0}]]},
 {"id":"E","cmLen":200,"melders":[{"itf":"s","addr":"1.5","lenCm":200}],"ends":[[{"block":"D","toEnd":1}],[]]}]})";

class BahnhofStartSim : public BuchungSim {
 protected:
  // The map and the project hook are set before the base SetUp runs, since that is where they are
  // used.
  void SetUp() override {
    karte = kNord;
    anpassen = [](project::File& f) {
      // The first locomotive and train serve as templates. They are copied by value because the
      // clear below destroys the originals, and the project must hold at least one of each.
      const project::Loco l3 = f.Locos.front();
      const project::Train t = f.Trains.front();
      f.Locos.clear();
      f.Trains.clear();
      int adresse = 3;
      // One pass per block: A gets L3 and T1, B gets L4 and T2, C gets L5 and T3, D gets L6 and
      // T4.
      for (const char* block : {"A", "B", "C", "D"}) {
        project::Loco l = l3;
        l.ID = "L" + std::to_string(adresse);
        l.Address = adresse;
        f.Locos.push_back(l);
        project::Train z = t;
        z.ID = z.Name = "T" + std::to_string(adresse - 2);
        // The copied vehicle list still names the template locomotive, which is gone, so it is
        // replaced by the new one.
        z.Locos = {{l.ID, false}};
        // End 1 is the end towards the next block, so all four trains point towards E.
        z.Placement = project::TrainPlacement{.BlockID = block, .ForwardEnd = 1};
        f.Trains.push_back(z);
        ++adresse;
      }
      // Only T1 carries a parking time, which makes it the one the start counts under "schlafen".
      f.Trains[0].Placement->ParkedAt = 1000;
      // Three stations for three outcomes: Nord with the four trains, Zu standing on stop, and the
      // shadow station Schatten on E, where no train stands.
      for (const char* st : {R"({"id":"nord","name":"Nord","blocks":["A","B","C","D"]})",
                             R"({"id":"zu","name":"Zu","blocks":["X"],"mode":"stop"})",
                             R"({"id":"sch","name":"Schatten","blocks":["E"],"schatten":true})"}) {
        json::Value v;
        EXPECT_TRUE(json::unmarshal(st, v));
        f.Stations.push_back(v);
      }
    };
    BuchungSim::SetUp();
  }
  Antwort post(std::string_view pfad, std::string_view body) {
    return imHintergrund("POST", pfad, body);
  }
};

TEST_F(BahnhofStartSim, TheAutomaticTrainsOfTheStationDepart) {
  // T3 gets no such request and therefore stays manual.
  for (const char* z : {"T1", "T2"})
    ASSERT_EQ(post("/api/train/auto",
                   std::string(R"({"trainId":")") + z + R"(","on":true,"mode":"auto"})")
                  .status,
              200);
  // T4 is sent off right away, so it is already under way when the station starts.
  ASSERT_EQ(post("/api/train/auto", R"({"trainId":"T4","depart":true,"mode":"auto"})").status, 200);
  const Antwort a = post("/api/operate/bahnhof-start", R"({"id":"nord"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The four trains split without overlap: T2 started, T1 asleep, T3 without automatic, T4 under
  // way.
  EXPECT_EQ(base::trimSpace(a.body),
            R"({"ok":true,"bahnhof":"Nord","gestartet":["T2"],"abgelehnt":[],"schlafen":1,)"
            R"("ohneA":1,"unterwegs":1,"arbeitet":false})");
  EXPECT_THAT(zeilen("▶ Nord:"),
              ::testing::ElementsAre("▶ Nord: Betrieb aufgenommen — 1 Zug/Züge fahren ab, 1 "
                                     "schlafen weiter, 1 ohne Automatik, 1 schon unterwegs."));
  // One departure line for T2 shows that the start sent it off once and not twice.
  EXPECT_EQ(zeilen("AUTO: T2 abgefahren").size(), 1u);
}

TEST_F(BahnhofStartSim, RefusalsAndAShadowStationThatGoesBackToWork) {
  // A resting shadow station without trains: nothing leaves, the station works again.
  Antwort a = post("/api/operate/bahnhof-start", R"({"id":"sch"})");
  // With no train to count, all numbers are 0 and the request still succeeds; "arbeitet" turns
  // true, unlike for Nord.
  EXPECT_EQ(base::trimSpace(a.body),
            R"({"ok":true,"bahnhof":"Schatten","gestartet":[],"abgelehnt":[],"schlafen":0,)"
            R"("ohneA":0,"unterwegs":0,"arbeitet":true})");
  a = post("/api/operate/bahnhof-start", R"({"id":"zu"})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(base::trimSpace(a.body),
            R"({"ok":false,"gesperrt":true,"message":"Der Bahnhof steht auf Stop — erst „Fahrt“ )"
            R"(oder „Durchfahrt“ wählen","reason":"Der Bahnhof steht auf Stop — erst „Fahrt“ )"
            R"(oder „Durchfahrt“ wählen"})");
  // The refusal reaches the log as well as the caller.
  EXPECT_EQ(zeilen("▶ Zu: Betrieb nicht aufgenommen — Der Bahnhof steht auf Stop").size(), 1u);
  a = post("/api/operate/bahnhof-start", R"({"id":"weg"})");
  EXPECT_EQ(a.status, 404);
  // The plain text errors are compared untrimmed, so their closing newline is part of the
  // expectation.
  EXPECT_EQ(a.body, "Diesen Bahnhof kennt der Sirdal nicht.\n");
  // A name does not stand in for the id, even though "nord" is a known id.
  a = post("/api/operate/bahnhof-start", R"({"name":"nord"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "erwarte {\"id\":\"…\"}\n");
  EXPECT_EQ(senden("GET", "/api/operate/bahnhof-start").status, 405);
  {
    // The scope ends before the request, so the test does not hold the server's mutex while
    // waiting for the answer.
    base::MutexLock lock(s->mu);
    // This comes last because the flag is not set back: later requests in this test would meet it
    // too.
    s->hardwareOnline = false;
  }
  EXPECT_EQ(post("/api/operate/bahnhof-start", R"({"id":"nord"})").status, 503);
}

class BahnhofStartOhneDispatcher : public BahnhofStartSim {
 protected:
  // The constructor runs before SetUp, so both values are in place when the base fixture builds
  // the server.
  BahnhofStartOhneDispatcher() {
    dispatcherAn = false;
    kanal = "dev";
  }
};

// The same request succeeds in the first test; here the dispatcher setting alone turns it into a
// 403.
TEST_F(BahnhofStartOhneDispatcher, IsRefused) {
  const Antwort a = post("/api/operate/bahnhof-start", R"({"id":"nord"})");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)\n");
  EXPECT_TRUE(zeilen("▶ Nord").empty());
}

}  // namespace
}  // namespace talvor::server
