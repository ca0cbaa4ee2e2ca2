// The track plan check over real HTTP on loopback: the empty answer and its header, the
// method refusal, the session rule, the dry run's filter, and the logbook report of duplicate
// locomotive addresses through the real placement route.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project/fixtures.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/eine_zentrale.h"
#include "server/lok/lok.h"
#include "server/zugriff/sitzung.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

namespace pt = project::testing;
using ::testing::HasSubstr;
using ::testing::Not;

class PruefungHttp : public EineZentraleHttp {
 protected:
  void karteSetzen(std::string_view text) {
    base::MutexLock lock(server->mu);
    server->followerTopoJSON = std::string(text);
  }
  int eintraege(std::string_view art = "lok") {
    base::MutexLock lock(server->mu);
    int n = 0;
    for (const json::Value& e : server->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->isString() && k->asString() == art) ++n;
    return n;
  }
  int lokEintraege() { return eintraege("lok"); }
};

TEST_F(PruefungHttp, LeeresProjektMethodeUndSitzung) {
  projekt = [](project::File& f) { f.Interfaces.clear(); };
  starten(ostrelItf(1));
  karteSetzen("");
  Antwort a = senden("GET", "/api/gleisplan/pruefung");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf["cache-control"], "no-store");
  EXPECT_EQ(base::trimSpace(a.body), R"({"befunde":[],"bloecke":0,"fehler":0})");
  Antwort p = senden("POST", "/api/gleisplan/pruefung", "{}");
  EXPECT_EQ(p.status, 405);
  EXPECT_EQ(p.body, "Methode nicht erlaubt\n");
  BrowserSession beob;
  beob.capabilities.observe = true;
  EXPECT_TRUE(sessionAllowedForRequest("/api/gleisplan/pruefung", "GET", beob));
  EXPECT_FALSE(sessionAllowedForRequest("/api/gleisplan/pruefung", "GET", BrowserSession{}));
}

TEST_F(PruefungHttp, ProbebetriebFiltertDieFehlendenZentralen) {
  projekt = [](project::File& f) {
    for (std::string id : {"m1", "m2"}) {
      project::Interface i = pt::itf(id, id);
      i.Capabilities = {"feedback"};
      i.StandardFor = {"feedback"};
      f.Interfaces.push_back(i);
    }
  };
  starten(ostrelItf(1));
  // A turnout without station and one on a station the project no longer has.
  karteSetzen(R"({"blocks":[{"id":"A","name":"A","melders":[{"itf":"m1","addr":"1.1"}],
    "ends":[[{"block":"B","via":[{"id":"w1","name":"W1","fbAddr":"2.1"},
                                 {"id":"w2","name":"W2","fbAddr":"2.2","fbItf":"alt"}]}],[]]}]})");
  auto arten = [&] {
    Antwort a = senden("GET", "/api/gleisplan/pruefung");
    EXPECT_EQ(a.status, 200);
    return a.body;
  };
  auto fehler = [](const std::string& body) {
    json::Value v;
    EXPECT_TRUE(json::unmarshal(body, v));
    return v.find("fehler") ? v.find("fehler")->asNumber() : -1;
  };
  std::string echt = arten();
  EXPECT_THAT(echt, HasSubstr(R"("art":"melder-ohne-zentrale")"));
  EXPECT_THAT(echt, HasSubstr(R"("art":"melder-zentrale-geloescht")"));
  EXPECT_THAT(echt, HasSubstr(R"("bloecke":1)"));
  {
    base::MutexLock lock(server->mu);
    server->simOn = true;
  }
  std::string sim = arten();
  EXPECT_THAT(sim, Not(HasSubstr("melder-ohne-zentrale")));
  EXPECT_THAT(sim, Not(HasSubstr("melder-zentrale-geloescht")));
  // The deleted station's finding was an error; the missing one a warning.
  EXPECT_EQ(fehler(sim), fehler(echt) - 1);
  base::MutexLock lock(server->mu);
  server->simOn = false;
}

TEST_F(PruefungHttp, DoppelteLokadresseEinmalImLogbuchBisZumNeuAufstellen) {
  projekt = [](project::File& f) {
    f.Locos = {pt::lok("l1", "Eins", "dcc", 3), pt::lok("l2", "Zwei", "dcc", 3)};
    f.Trains = {pt::zug("t1", {"l1"}), pt::zug("t2", {"l2"})};
    for (project::Train& t : f.Trains) t.Placement = project::TrainPlacement{.BlockID = "b1"};
  };
  starten(ostrelItf(1));
  const int vorher = lokEintraege();
  server->lok().lokAdressenDoppeltMelden();
  server->lok().lokAdressenDoppeltMelden();
  EXPECT_EQ(lokEintraege(), vorher + 1);
  ASSERT_EQ(senden("POST", "/api/train/placement", R"({"trainId":"t2","placement":null})").status,
            200);
  ASSERT_EQ(senden("POST", "/api/train/placement",
                   R"({"trainId":"t2","placement":{"blockId":"b1","dir":1}})")
                .status,
            200);
  EXPECT_TRUE(bisWahr([&] { return lokEintraege() == vorher + 2; }));
  Antwort a = senden("GET", "/api/gleisplan/pruefung");
  EXPECT_THAT(a.body, HasSubstr("Lokadresse 3 (DCC) an Ostrel in 2 aufgestellten Zügen"));
}

TEST_F(PruefungHttp, RailComDoppeltEinmalBisDasProjektNeuGeladenIst) {
  starten(ostrelItf(1));
  std::vector<project::Loco> loks = {pt::lok("a", "Anna", "dcc", 12),
                                     pt::lok("b", "Berta", "dcc", 12)};
  std::vector<project::Train> zuege = {pt::zug("t1", {"a"}), pt::zug("t2", {"b"})};
  const int vorher = eintraege("rc");
  server->lok().rcAdressenDoppeltMelden(loks, zuege);
  server->lok().rcAdressenDoppeltMelden(loks, zuege);
  EXPECT_EQ(eintraege("rc"), vorher + 1);
  // Gone and back: reported again.
  server->lok().rcAdressenDoppeltMelden(loks, {});
  server->lok().rcAdressenDoppeltMelden(loks, zuege);
  EXPECT_EQ(eintraege("rc"), vorher + 2);
  // A newly opened layout reports its duplicates afresh.
  {
    base::MutexLock lock(server->mu);
    server->lok().rcDoppelVergessenLocked();
  }
  server->lok().rcAdressenDoppeltMelden(loks, zuege);
  EXPECT_EQ(eintraege("rc"), vorher + 3);
}

}  // namespace
}  // namespace talvor::server
