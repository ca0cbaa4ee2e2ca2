// The dry run's state route and the mode switch over real HTTP.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/json_codec.h"
#include "server/follower/follower.h"
#include "server/simwelt/simwelt.h"
#include "server/treiber/hardware_fixture.h"

namespace talvor::server {
namespace {

using SimRouten = HardwareHttp;

// Runs the mode switch through its life with the dry run off, then sets simOn by hand, which puts
// the server into a dry run without the enter route and without a virtual world.
TEST_F(SimRouten, ZustandUndModusSchalter) {
  EXPECT_EQ(senden("GET", "/api/sim/state").body, "{\"active\":false,\"trains\":null}\n");
  EXPECT_EQ(senden("POST", "/api/sim/state").status, 405);

  EXPECT_EQ(senden("GET", "/api/betrieb/sim-modus").body, "{\"exakt\":false}\n");
  // A body without the field is refused rather than read as false, so an incomplete request cannot
  // switch the mode.
  Antwort leer = senden("POST", "/api/betrieb/sim-modus", "{}");
  EXPECT_EQ(leer.status, 400);
  EXPECT_EQ(leer.body, "erwarte {\"exakt\": true|false}\n");
  Antwort an = senden("POST", "/api/betrieb/sim-modus", R"({"exakt":true})");
  EXPECT_EQ(an.body, "{\"exakt\":true,\"ok\":true}\n");
  EXPECT_TRUE(geloggt(
      "Simulation: EXAKTER Modus — fehlende Geräte, Melder und Adressen werden NICHT erfunden."));
  EXPECT_EQ(senden("GET", "/api/betrieb/sim-modus").body, "{\"exakt\":true}\n");

  // While a dry run lasts the mode stays as it was entered.
  {
    // The braces end the lock before the next request. A handler that takes server_->mu would
    // otherwise wait for this thread, while this thread waits for its reply.
    base::MutexLock lock(server_->mu);
    server_->simOn = true;
    server_->simRealPath = "/echt";
  }
  const json::Value st = senden("GET", "/api/sim/state").json();
  EXPECT_TRUE(st.find("active")->asBool());
  EXPECT_EQ(st.find("realPath")->asString(), "/echt");
  // Asks for the opposite of the stored value, so the read at the end tells a refused change from
  // one that was applied despite the 409.
  Antwort aus = senden("POST", "/api/betrieb/sim-modus", R"({"exakt":false})");
  EXPECT_EQ(aus.status, 409);
  EXPECT_EQ(aus.json().find("code")->asString(), "sim_aktiv");
  EXPECT_EQ(aus.json().find("message")->asString(),
            "Die Simulation läuft gerade — erst verlassen, dann den Modus umstellen.");
  EXPECT_EQ(senden("GET", "/api/betrieb/sim-modus").body, "{\"exakt\":true}\n");
}

TEST_F(SimRouten, AufgleisenUndAbgleisen) {
  struct Fall {
    const char* pfad;
    const char* body;
    int status;
    const char* antwort;
  };
  // Every row runs with the dry run off. The first three still get 400 and only complete bodies
  // reach the 409, which pins the order: body first, then mode.
  const Fall draussen[] = {
      {"/api/sim/aufgleisen", R"({"train":"T"})", 400, "train und block angeben"},
      {"/api/sim/aufgleisen", "[", 400,
       "JSON ungültig in Zeile 1, Spalte 2: der Inhalt endet zu früh, erwartet einen Wert (Zahl, "
       "Text in Anführungszeichen, true, false, null, Liste oder Objekt)"},
      {"/api/sim/abgleisen", "{}", 400, "train angeben"},
      {"/api/sim/aufgleisen", R"({"train":"T","block":"B2"})", 409,
       "kein Trockenbetrieb — aufgleisen gibt es nur in der virtuellen Anlage"},
      {"/api/sim/abgleisen", R"({"train":"T"})", 409,
       "kein Trockenbetrieb — abgleisen gibt es nur in der virtuellen Anlage"},
  };
  for (const Fall& f : draussen) {
    Antwort a = senden("POST", f.pfad, f.body);
    EXPECT_EQ(a.status, f.status) << f.pfad << " " << f.body;
    // The table holds the bare text; the newline that ends each plain answer is added here.
    EXPECT_EQ(a.body, std::string(f.antwort) + "\n") << f.pfad << " " << f.body;
  }
  EXPECT_EQ(senden("GET", "/api/sim/aufgleisen").status, 405);

  {
    // simOn without a world is a state of its own and gets a different answer from the dry run
    // being off.
    base::MutexLock lock(server_->mu);
    server_->simOn = true;
  }
  EXPECT_EQ(senden("POST", "/api/sim/aufgleisen", R"({"train":"T","block":"B2"})").body,
            "die virtuelle Anlage läuft nicht\n");

  follower::FollowerTopo topo;
  // The smallest usable plan: one block of 200 cm, its single sensor as long as the block, and no
  // neighbour at either end.
  ASSERT_TRUE(json::unmarshal(
      R"({"blocks":[{"id":"B2","cmLen":200,"melders":[{"addr":"1.1","lenCm":200}],"ends":[[],[]]}]})",
      topo));
  auto welt = std::make_shared<simWorld>(base::realClock());
  {
    // The Locked method needs the world's mutex held by the caller. This scope closes before
    // server_->mu is taken, so the test never holds both.
    base::MutexLock lock(welt->mu);
    welt->topoUebernehmenLocked(&topo);
  }
  {
    base::MutexLock lock(server_->mu);
    server_->simWorld = welt;
    project::Loco l;
    l.ID = "L";
    l.Address = 3;
    server_->project.Locos = {l};
    project::Train t;
    t.ID = "T";
    t.Name = "Nordexpress";
    t.Locos = {{"L", false}};
    project::Train ohne;
    // O gets no locomotive, hence no address. It is known to the project, so it gets past the
    // unknown-train refusal that X meets and reaches the next one.
    ohne.ID = "O";
    server_->project.Trains = {t, ohne};
  }
  EXPECT_EQ(senden("POST", "/api/sim/aufgleisen", R"({"train":"X","block":"B2"})").body,
            "Zug \"X\" gibt es nicht\n");
  EXPECT_EQ(senden("POST", "/api/sim/aufgleisen", R"({"train":"O","block":"B2"})").body,
            "O hat keine Lok mit Adresse — auf dem Gleis erreichte ihn kein Befehl\n");

  // A nose end other than 0 or 1 counts as 1.
  Antwort auf = senden("POST", "/api/sim/aufgleisen", R"({"train":"T","block":"B2","nose":7})");
  ASSERT_EQ(auf.status, 200) << auf.body;
  EXPECT_EQ(auf.body, "{\"ok\":true}\n");
  EXPECT_TRUE(geloggt("SIM-AUFGLEISEN: Nordexpress (Adr 3) steht auf B2, Nase zu Ende 1"));
  const json::Value st = senden("GET", "/api/sim/state").json();
  // Trains maps train ID to block ID, here T to B2; outside a dry run the same field is null.
  EXPECT_EQ(json::marshal(*st.find("trains")).value_or(""), R"({"T":"B2"})");
  ASSERT_NE(st.find("vehicles"), nullptr);

  EXPECT_EQ(senden("POST", "/api/sim/abgleisen", R"({"train":"T"})").status, 200);
  EXPECT_TRUE(geloggt("SIM-ABGLEISEN: Nordexpress (Adr 3) von der virtuellen Anlage genommen"));
  // Taking a train off twice is an error, not a silent success.
  Antwort nochmal = senden("POST", "/api/sim/abgleisen", R"({"train":"T"})");
  EXPECT_EQ(nochmal.status, 409);
  EXPECT_EQ(nochmal.body, "T steht gar nicht auf der virtuellen Anlage\n");
  {
    // Drops the server's share of the world and ends the dry run before the fixture is torn down;
    // welt still holds its own share until the test returns.
    base::MutexLock lock(server_->mu);
    server_->simWorld.reset();
    server_->simOn = false;
  }
}

// Calls the mirroring callback directly, without HTTP, and reads the result from the world itself.
// The nose it expects is the given orientation, flipped because T's first locomotive runs
// reversed.
TEST_F(SimRouten, AufstellenSpiegeltInDieWelt) {
  follower::FollowerTopo topo;
  ASSERT_TRUE(json::unmarshal(
      R"({"blocks":[{"id":"B1","cmLen":200,"ends":[[],[]]},{"id":"B2","cmLen":200,"ends":[[],[]]}]})",
      topo));
  auto welt = std::make_shared<simWorld>(base::realClock());
  {
    base::MutexLock lock(welt->mu);
    welt->topoUebernehmenLocked(&topo);
  }
  // One callable serves the calls before and after simOn is set, so the mode has to be looked up
  // at each call, not when the callable is fetched.
  const auto spiegeln = server_->follower().aufstellen.simAufstellungSpiegeln;
  ASSERT_TRUE(spiegeln);
  spiegeln("T", "B1", 0, std::nullopt);  // outside a dry run: nothing
  {
    base::MutexLock lock(server_->mu);
    server_->simOn = true;
    server_->simWorld = welt;
    project::Loco l;
    l.ID = "L";
    l.Address = 3;
    server_->project.Locos = {l};
    project::Train t;
    t.ID = "T";
    t.Locos = {{"L", true}};  // the first locomotive runs reversed
    server_->project.Trains = {t};
  }
  // Attaching the world places nothing: the earlier call was dropped, not kept for later.
  EXPECT_TRUE(welt->TrainBlocks().empty());
  spiegeln("T", "B1", 0, std::nullopt);
  EXPECT_EQ(welt->standVon("T").block, "B1");
  // Orientation 0 with a reversed locomotive gives nose 1.
  EXPECT_EQ(welt->standVon("T").nase, 1);
  // The same place again changes nothing: no second put-on.
  const auto aufgleisungen = [this] {
    const std::vector<std::string> zeilen = logZeilen();
    return std::count_if(zeilen.begin(), zeilen.end(), [](const std::string& z) {
      return z.find("SIM-AUFGLEISEN") != std::string::npos;
    });
  };
  const auto auf = aufgleisungen();
  spiegeln("T", "B1", 0, std::nullopt);
  EXPECT_EQ(aufgleisungen(), auf);
  spiegeln("T", "B2", 7, std::nullopt);  // an orientation beyond 0 and 1 counts as 1
  EXPECT_EQ(welt->standVon("T").block, "B2");
  // 7 is first taken as 1, then flipped by the reversed locomotive to 0. The train also moved
  // straight from B1 to B2, with no removal in between.
  EXPECT_EQ(welt->standVon("T").nase, 0);
  spiegeln("T", "", std::nullopt, std::nullopt);  // the depot
  EXPECT_TRUE(welt->TrainBlocks().empty());
  // B9 is not in the plan. The test gets no result from the callback, so it looks for the failure
  // in the log; the expected text stops at the dash and leaves the reason open.
  spiegeln("T", "B9", 1, std::nullopt);
  EXPECT_TRUE(geloggt("Simulation: T konnte nicht auf B9 gestellt werden — "));
  {
    base::MutexLock lock(server_->mu);
    server_->simWorld.reset();
    server_->simOn = false;
  }
}

}  // namespace
}  // namespace talvor::server
