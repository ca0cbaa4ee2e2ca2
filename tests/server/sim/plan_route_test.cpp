// The plan route and the driving map in a dry run: the adapted copy, its tag by mode, and the
// way back of a plan a browser sends with lent addresses.
#include <gtest/gtest.h>

#include "base/json_codec.h"
#include "server/betrieb/optionen.h"
#include "server/gleisplan/api_fixture.h"
#include "server/log_ring.h"
#include "server/sim/sim.h"

namespace talvor::server {
namespace {

// Stores one small plan and looks at it from two sides: geholt() returns what the route serves,
// gespeichert() what the project holds. Comparing the two shows whether an adaptation stayed in
// the served copy.
class SimPlanRoute : public PlanApiFixture {
 protected:
  // Reads the options, changes one and writes them back, so the others keep their values. This
  // happens before the server's mutex is taken for the project fields.
  void trockenbetrieb(bool exakt) {
    betriebOptions o = readBetriebOptions(*s);
    o.SimExakt = exakt;
    ASSERT_TRUE(writeBetriebOptions(*s, o));
    project::Interface z;
    z.ID = "if_sim_zentrale";
    z.Enabled = true;
    z.Capabilities = json::List<std::string>(std::vector<std::string>{"drive", "switch"});
    z.StandardFor = z.Capabilities;
    base::MutexLock lock(s->mu);
    s->simOn = true;
    s->project.Interfaces = json::List<project::Interface>(std::vector{z});
    // The turnout has no usable address (0), and its devices "alt" and "weg" are not among the
    // interfaces. The block's sensor has an address of its own, 4.1, and needs no loan.
    s->project.TrackPlan.Model = js(R"({"insts":[
      {"id":12,"type":"turnout_left","swAddr":0,"swInterfaceId":"alt","swProto":"mm","fbAddr":"3.1",
       "fbInterfaceId":"weg"}],
     "blocks":[{"id":"B1","sensors":[{"addr":"4.1"}]}]})");
  }
  std::string gespeichert() {
    base::MutexLock lock(s->mu);
    return json::marshal(s->project.TrackPlan.Model).value_or("");
  }
  // Returns the model by value, so a test can edit it like a browser would without touching the
  // server. The ETag is filled in only when asked for.
  json::Value geholt(std::string* etag = nullptr) {
    http::Recorder w = lokal("GET", "/api/trackplan");
    EXPECT_EQ(w.status(), 200) << w.body();
    if (etag) *etag = w.resultHeader().get("ETag");
    json::Value v = js(w.body());
    return *v.find("trackPlan")->find("model");
  }
};

TEST_F(SimPlanRoute, VereinfachtLeihtUndPutStelltHer) {
  trockenbetrieb(false);
  const std::string vorher = gespeichert();
  std::string etag;
  json::Value model = geholt(&etag);
  // The 5 is the plan's revision. The mode stands in front of it, so the same revision has a
  // different tag in simplified, exact and normal operation.
  EXPECT_TRUE(etag.ends_with("+sim+adr:5\"")) << etag;
  // A reference into model: the address set through it further down is part of the plan sent back.
  json::Value& w = model["insts"].asArray()[0];
  EXPECT_EQ(w.find("swAddr")->asNumber(), 1377);
  EXPECT_EQ(w.find("swInterfaceId")->asString(), "if_sim_zentrale");
  EXPECT_EQ(w.find("swProto")->asString(), "dcc");
  // "weg" is missing and no sensor device can stand in for it, so the binding is dropped rather
  // than replaced.
  EXPECT_EQ(w.find("fbInterfaceId"), nullptr);
  // The loans exist in the served copy alone.
  EXPECT_EQ(gespeichert(), vorher);

  // The user sets his own address on the lent one; everything else goes back.
  w["swAddr"] = json::Value(17);
  const std::string body = R"({"baseRevision":5,"trackPlan":{"revision":5,"model":)" +
                           json::marshal(model).value_or("") + "}}";
  http::Recorder put = lokal("PUT", "/api/trackplan", body);
  ASSERT_EQ(put.status(), 200) << put.body();
  const json::Value neu = js(gespeichert());
  // 17 differs from the lent 1377 and is kept. Device and protocol still equal their loans and go
  // back to "alt" and "mm", the dropped "weg" returns, and the mark itself is gone.
  EXPECT_EQ(json::marshal(neu.find("insts")->asArray()[0]).value_or(""),
            R"({"fbAddr":"3.1","fbInterfaceId":"weg","id":12,"swAddr":17,"swInterfaceId":"alt",)"
            R"("swProto":"mm","type":"turnout_left"})");
}

TEST_F(SimPlanRoute, ExaktLoestNurFehlendeGeraete) {
  trockenbetrieb(true);
  std::string etag;
  const json::Value model = geholt(&etag);
  // Without "+adr", because exact mode lends no addresses.
  EXPECT_TRUE(etag.ends_with("+sim:5\"")) << etag;
  const json::Value& w = model.find("insts")->asArray()[0];
  EXPECT_EQ(w.find("swAddr")->asNumber(), 0);
  EXPECT_EQ(w.find("fbInterfaceId"), nullptr);
  // Nothing was lent, but the removed binding is noted so that a PUT can restore it.
  EXPECT_EQ(json::marshal(*w.find("swAddrSim")).value_or(""),
            R"({"geliehen":{},"vorher":{"fbInterfaceId":"weg"}})");

  // Outside a dry run the plan is served as stored.
  {
    // The scope releases the mutex before gespeichert() takes it again.
    base::MutexLock lock(s->mu);
    s->simOn = false;
  }
  EXPECT_EQ(json::marshal(geholt(&etag)).value_or(""), gespeichert());
  EXPECT_TRUE(etag.ends_with(":5\"") && etag.find("+sim") == std::string::npos) << etag;
}

// The driving map is adapted in place. B1 has no sensor and gets a virtual one over its 90 cm; B2
// keeps its sensor but loses the missing device "weg". Each change is reported in the log with its
// count.
TEST_F(SimPlanRoute, KarteDerEngineBekommtVirtuelleMelder) {
  trockenbetrieb(false);
  follower::FollowerTopo t;
  ASSERT_TRUE(json::unmarshal(
      R"({"blocks":[{"id":"B1","cmLen":90},{"id":"B2","melders":[{"itf":"weg","addr":"1.1"}]}]})",
      t));
  simTopoFuerEngine(*s, t);
  ASSERT_EQ(t.Blocks[0].Melders.size(), 1u);
  // The same address simMelderAdresse gives for "B1" when nothing is taken.
  EXPECT_EQ(t.Blocks[0].Melders[0].Addr, "384.3");
  EXPECT_EQ(t.Blocks[0].Melders[0].LenCm, 90);
  EXPECT_EQ(t.Blocks[1].Melders[0].Itf, "");
  std::string log;
  for (const std::string& z : s->logRing().zeilen()) log += z + "\n";
  EXPECT_NE(log.find("Simulation: 1 Block/Blöcke ohne Melder-Adresse bekommen virtuelle Melder "
                     "(sim_melder)."),
            std::string::npos);
  EXPECT_NE(log.find("Simulation: 1 Melder hingen an einem ausgeschalteten"), std::string::npos);
}

}  // namespace
}  // namespace talvor::server
