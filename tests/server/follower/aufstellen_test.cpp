// Placing trains over real HTTP on 127.0.0.1: the place and depot requests, relocations, the
// direct placement, a stalled engine, the retired paths, and the engine's head estimate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/json_codec.h"
#include "follower/topo.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/lok/lok.h"
#include "server/log_ring.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/server_fixture.h"
#include "verfolgung/anker.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

std::string post(const std::string& pfad, const std::string& body,
                 const std::string& methode = "POST") {
  return methode + " " + pfad +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
         "application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

follower::FollowerBlock block(const std::string& id, double cm,
                              std::vector<follower::FollowerMelder> melder = {}) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  for (auto& m : melder) b.Melders.push_back(m);
  return b;
}

// Train T (100 cm, locomotive at address 3) and train U (400 cm, no locomotive); the engine
// drives by a map with A (300 cm), B (300 cm) and L (no length).
class PlaceHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerUmgebung u = stilleUmgebung();
    u.laden = [](std::string_view version, base::Time jetzt) {
      project::File f = project::Default(version, jetzt);
      project::Loco l;
      l.ID = "l3";
      l.Name = "V 100";
      l.Address = 3;
      f.Locos.push_back(l);
      project::Train t;
      t.ID = "T";
      t.Name = "Güterzug";
      t.LenCm = 100;
      t.Locos.push_back(project::TrainVehicle{"l3", false});
      f.Trains.push_back(t);
      project::Train lang;
      lang.ID = "U";
      lang.LenCm = 400;
      f.Trains.push_back(lang);
      return base::Result<project::File>(std::move(f));
    };
    server = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    // A stall switch inside the engine's handling of a place message. It holds until the test
    // lets go (the bound only keeps a broken test from hanging): a stall that ended by itself
    // would free the engine while a slow host still sends the requests that must find it stuck.
    server->follower().aufstellen.richtungAufstellen = [this](const follower::followerPlaceMsg&,
                                                              int64_t) {
      if (stau.load()) imStau.store(true);
      for (int i = 0; i < 12000 && stau.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    http_.starten(server->Routes());
    server->start();
    karte({block("A", 300), block("B", 300), block("L", 0)});
  }
  void karte(std::vector<follower::FollowerBlock> bloecke) {
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    for (auto& b : bloecke) m.topo->Blocks.push_back(b);
    ASSERT_TRUE(server->follower().inbox().offer(std::move(m), base::Offer::reportFull));
    // The dump answers once the map is in.
    (void)lauf("");
    ASSERT_EQ(server->follower().topoBlocks().load(), static_cast<int32_t>(bloecke.size()));
  }
  std::string logbuchText() {
    base::MutexLock lock(server->mu);
    return *json::marshal(server->project.Logbuch);
  }
  void TearDown() override {
    stau.store(false);
    http_.beenden();
    server->stop();
  }

  Antwort senden(const std::string& pfad, const std::string& body) {
    return zerlegen(anfrage(http_.adresse(), post(pfad, body)));
  }
  std::optional<project::TrainPlacement> platz(const std::string& zug) {
    base::MutexLock lock(server->mu);
    for (const project::Train& t : server->project.Trains)
      if (t.ID == zug) return t.Placement;
    return std::nullopt;
  }
  // The engine's run state of the train as its dump shows it.
  json::Value lauf(const std::string& zug) {
    Antwort d = zerlegen(anfrage(http_.adresse(), post("/api/follower/debug", "")));
    const json::Value v = d.json();
    const json::Value* st = v.find("trainSt");
    const json::Value* z = st ? st->find(zug) : nullptr;
    return z ? *z : json::Value();
  }
  // The place routes answer once the engine has the message; the dump, behind it in the inbox,
  // answers once the engine has handled it.
  void verarbeitet() { (void)lauf(""); }
  bool imLog(std::string_view text) {
    for (const std::string& z : server->logRing().zeilen())
      if (z.find(text) != std::string::npos) return true;
    return false;
  }

  EchterHttpServer http_;
  std::unique_ptr<Server> server;
  std::atomic<bool> stau{false};
  std::atomic<bool> imStau{false};  // the engine has reached the stall
};

// A block that holds the train but not its safety distance (20 cm without one in the map) as
// well: placed with a turnout behind its tail, the train is warned about; with the turnout
// ahead of it, or with room enough, it is not.
TEST_F(PlaceHttp, ATrainWhoseTailWouldStayOnATurnoutIsWarnedAboutWhenPlaced) {
  follower::FollowerBlock k = block("K", 110);
  k.Ends.resize(2);
  follower::FollowerHop h;
  h.Block = "A";
  follower::FollowerVia w;
  w.ID = "w2";
  w.Name = "W2";
  h.Via = {w};
  k.Ends[0] = {h};
  follower::FollowerBlock a = block("A", 300);
  a.Ends.resize(2);
  a.Ends[1] = {h};
  karte({k, a});
  const std::string warnung =
      "Aufgesetzt: Güterzug (100 cm) passt in K (110 cm) nur ohne die Schutzstrecke (20 cm) — "
      "hält er dort, bleibt sein Heck auf W2; es fehlen 10 cm.";
  for (const char* body : {R"({"trainId":"T","block":"K","forwardEnd":0})",
                           R"({"trainId":"T","block":"A","forwardEnd":0})"}) {
    ASSERT_EQ(senden("/api/follower/place", body).status, 200) << body;
    verarbeitet();
  }
  EXPECT_FALSE(imLog("Aufgesetzt: Güterzug")) << "turnout ahead, or room enough";
  ASSERT_EQ(senden("/api/follower/place", R"({"trainId":"T","block":"K","forwardEnd":1})").status,
            200);
  verarbeitet();
  EXPECT_TRUE(imLog(warnung));
  EXPECT_THAT(logbuchText(), HasSubstr(warnung));
}

TEST_F(PlaceHttp, PlacingPutsTheHeadByEndAndLength) {
  Antwort a = senden("/api/follower/place", R"({"trainId":"T","block":"A","forwardEnd":1})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr(R"({"ok":true,"placement":{"blockId":"A","dir":1,)"));
  verarbeitet();
  EXPECT_TRUE(imLog("Follower: Güterzug (T) aufgestellt in A (vorwärts-Ende 1)."));
  ASSERT_TRUE(platz("T"));
  EXPECT_EQ(platz("T")->PosCm, 200);
  EXPECT_EQ(platz("T")->ForwardEnd, 1);
  EXPECT_EQ(platz("T")->Orient, 1);
  EXPECT_EQ(lauf("T").find("posCm")->asNumber(), 200);

  struct Fall {
    std::string body;
    double kopf;
  };
  // End 0 puts the head behind the middle; a long train stops at the block's ends; an end that
  // is neither 0 nor 1 counts as none given; a block without length gives 0.
  for (const Fall& f : std::vector<Fall>{
           {R"({"trainId":"T","block":"B","forwardEnd":0})", 100},
           {R"({"trainId":"U","block":"A","forwardEnd":1})", 300},
           {R"({"trainId":"U","block":"B","forwardEnd":0})", 0},
           {R"({"trainId":"T","block":"A","forwardEnd":2})", 200},
           {R"({"trainId":"T","block":"L","forwardEnd":1})", 0},
           // Relocations: clamped to the block, a negative position taken as 0.
           {R"({"trainId":"T","block":"A","posCm":350})", 300},
           {R"({"trainId":"T","block":"A","posCm":-5})", 0},
       }) {
    Antwort r = senden("/api/follower/place", f.body);
    ASSERT_EQ(r.status, 200) << f.body << r.body;
    verarbeitet();
    const std::string zug = f.body.find("\"U\"") != std::string::npos ? "U" : "T";
    EXPECT_EQ(platz(zug)->PosCm, f.kopf) << f.body;
  }
  // The long train placed into the shorter block is named with both lengths, the short one
  // is not.
  EXPECT_TRUE(imLog("Aufgesetzt: U (400 cm) ist länger als A (300 cm) — er ragt über das "
                    "Blockende hinaus; was daneben liegt, kann er belegen."));
  EXPECT_THAT(logbuchText(), HasSubstr("Aufgesetzt: U (400 cm) ist länger als B (300 cm)"));
  EXPECT_FALSE(imLog("Aufgesetzt: Güterzug"));
  // Moving without an end keeps what the train faced (end 1 from L).
  EXPECT_EQ(platz("T")->ForwardEnd, 1);
  EXPECT_EQ(platz("T")->Dir, 1);
  EXPECT_TRUE(imLog("Versetzt: Güterzug (T) steht laut Bediener in A, Spitze bei 0.0 cm."));

  Antwort depot = senden("/api/follower/place", R"({"trainId":"T","depot":true})");
  verarbeitet();
  EXPECT_EQ(depot.body, "{\"ok\":true,\"depot\":true}\n");
  ASSERT_TRUE(platz("T"));
  EXPECT_EQ(*platz("T"), project::TrainPlacement{});
  EXPECT_TRUE(imLog("Follower: Güterzug (T) ins Depot genommen (Engine-Anker gelöscht)."));
  EXPECT_TRUE(lauf("T").isNull());
}

// The engine's lines name trains and blocks by the user's names, the id in brackets where it
// differs; a train or block without a name keeps its id alone.
TEST_F(PlaceHttp, TheEngineLinesNameTrainsAndBlocksAsThePagesDo) {
  {
    base::MutexLock lock(server->mu);
    ASSERT_TRUE(json::unmarshal(R"({"blocks":[{"id":"A","name":"Nord"},{"id":"B"}]})",
                                server->project.TrackPlan.Model));
  }
  const struct {
    const char* anfrage;
    const char* zeile;
  } faelle[] = {
      {R"({"trainId":"T","block":"A","forwardEnd":1})",
       "Follower: Güterzug (T) aufgestellt in Nord (A) (vorwärts-Ende 1)."},
      {R"({"trainId":"T","depot":true})",
       "Follower: Güterzug (T) ins Depot genommen (Engine-Anker gelöscht)."},
      {R"({"trainId":"U","block":"B","forwardEnd":0})",
       "Follower: U aufgestellt in B (vorwärts-Ende 0)."},
  };
  for (const auto& f : faelle) {
    ASSERT_EQ(senden("/api/follower/place", f.anfrage).status, 200) << f.anfrage;
    verarbeitet();
    EXPECT_TRUE(imLog(f.zeile)) << f.zeile;
  }
}

TEST_F(PlaceHttp, RefusalsAndBadRequests) {
  ASSERT_EQ(senden("/api/follower/place", R"({"trainId":"T","block":"A","forwardEnd":1})").status,
            200);
  verarbeitet();
  server->lok().rememberLocoSpeed(3, 3);
  Antwort faehrt = senden("/api/follower/place", R"({"trainId":"T","block":"B","posCm":40})");
  EXPECT_EQ(faehrt.body, "{\"ok\":false,\"reason\":\"zug-faehrt\"}\n");
  EXPECT_TRUE(
      imLog("Versetzen abgelehnt: Güterzug (T) fährt (Adresse 3) — versetzt wird nur im Stand."));
  EXPECT_EQ(platz("T")->BlockID, "A") << "a refused relocation changes nothing";
  EXPECT_EQ(platz("T")->PosCm, 200);

  struct Fall {
    std::string pfad, body;
    int status;
    std::string text;
  };
  for (const Fall& f : std::vector<Fall>{
           {"/api/follower/place", R"({"block":"A"})", 400, "trainId/block fehlt\n"},
           {"/api/follower/place", R"({"trainId":"T"})", 400, "trainId/block fehlt\n"},
           {"/api/follower/place", "kein json", 400,
            "JSON ungültig in Zeile 1, Spalte 1: unbekanntes Wort „k“ (Texte gehören in "
            "Anführungszeichen; ohne sie gelten nur Zahlen, true, false und null)\n"},
           {"/api/follower/place", R"({"trainId":"T","block":5})", 400,
            "Feld „block“: erwartet einen Text, bekommen: Zahl 5\n"},
           {"/api/follower/place", R"({"trainId":"X","block":"A"})", 404, "Zug nicht gefunden\n"},
           {"/api/train/placement", R"({"trainId":"  "})", 400,
            "erwarte {\"trainId\", \"placement\"}\n"},
           {"/api/train/placement", R"({"trainId":"X","placement":null})", 404,
            "Zug nicht gefunden\n"},
       }) {
    Antwort r = senden(f.pfad, f.body);
    EXPECT_EQ(r.status, f.status) << f.body;
    EXPECT_EQ(r.body, f.text) << f.body;
  }
  for (const char* pfad : {"/api/follower/place", "/api/train/placement"})
    EXPECT_EQ(zerlegen(anfrage(http_.adresse(), post(pfad, "", "GET"))).status, 405) << pfad;
}

TEST_F(PlaceHttp, AStalledEngineAnswers503AndKeepsThePlacement) {
  ASSERT_EQ(senden("/api/follower/place", R"({"trainId":"T","block":"A","forwardEnd":1})").status,
            200);
  verarbeitet();
  const project::TrainPlacement vorher = *platz("T");
  stau.store(true);
  // The engine hangs in the next place message; then the inbox fills up.
  ASSERT_EQ(senden("/api/follower/place", R"({"trainId":"U","block":"B"})").status, 200);
  // Filled only once the engine holds U's message, or it would free a place by taking it.
  for (int i = 0; i < 1000 && !imStau.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(imStau.load());
  while (server->follower().inbox().offer(follower::followerInput{}, base::Offer::reportFull)) {
  }
  Antwort busy = senden("/api/follower/place", R"({"trainId":"T","block":"B","forwardEnd":0})");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "follower engine busy\n");
  EXPECT_EQ(*platz("T"), vorher);
  Antwort direkt = senden("/api/train/placement",
                          R"({"trainId":"T","placement":{"blockId":"B","dir":-1}})");
  EXPECT_EQ(direkt.status, 503);
  EXPECT_EQ(*platz("T"), vorher);
  Antwort depot = senden("/api/follower/place", R"({"trainId":"T","depot":true})");
  EXPECT_EQ(depot.status, 503);
  EXPECT_EQ(*platz("T"), vorher);
  stau.store(false);
  EXPECT_EQ(lauf("T").find("block")->asString(), "A");
}

TEST_F(PlaceHttp, DirectPlacementCarriesOverWithinTheBlock) {
  ASSERT_EQ(senden("/api/train/placement",
                   R"({"trainId":"T","placement":{"blockId":"A","dir":1,"forwardEnd":0,)"
                   R"("orient":0,"posCm":120,"fromBlock":"B","homeBlockId":"H"}})")
                .body,
            "{\"ok\":true}\n");
  EXPECT_EQ(lauf("T").find("posCm")->asNumber(), 120);
  // The same block, the direction flipped, no end given: the ends turn, the origin goes.
  ASSERT_EQ(senden("/api/train/placement",
                   R"({"trainId":"T","placement":{"blockId":"A","dir":-1,"forwardEnd":7}})")
                .status,
            200);
  std::optional<project::TrainPlacement> p = platz("T");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ForwardEnd, 1);
  EXPECT_EQ(p->Orient, 1);
  EXPECT_EQ(p->PosCm, 120);
  EXPECT_EQ(p->FromBlock, "");
  EXPECT_EQ(p->HomeBlockID, "H");
  ASSERT_EQ(senden("/api/train/placement", R"({"trainId":"T","placement":null})").status, 200);
  EXPECT_EQ(platz("T")->BlockID, "");
  EXPECT_EQ(platz("T")->HomeBlockID, "H");
  EXPECT_TRUE(lauf("T").isNull());

  // While the engine leads, nothing is written directly.
  {
    base::MutexLock lock(server->mu);
    server->hardwareOnline = true;
  }
  EXPECT_EQ(senden("/api/train/placement", R"({"trainId":"T","placement":{"blockId":"B"}})").body,
            "{\"ok\":false,\"reason\":\"sirdal-fuehrt\"}\n");
  EXPECT_EQ(platz("T")->BlockID, "");
}

TEST_F(PlaceHttp, ANewMapClampsOrTakesTrainsOff) {
  ASSERT_EQ(senden("/api/follower/place", R"({"trainId":"T","block":"A","posCm":240})").status,
            200);
  // A map without blocks takes no train off.
  karte({});
  EXPECT_EQ(platz("T")->BlockID, "A");
  karte({block("A", 200), block("B", 300)});
  EXPECT_EQ(platz("T")->PosCm, 200);
  EXPECT_EQ(lauf("T").find("posCm")->asNumber(), 200);
  EXPECT_TRUE(imLog("ZUSTAND GEGEN PLAN: Güterzug in A — 240.0 cm liegt hinter dem Blockende, "
                    "auf 200.0 cm geklemmt."));
  EXPECT_THAT(logbuchText(), HasSubstr("stand bei 240 cm in A — der Block ist nur noch 200 cm"));
  EXPECT_THAT(logbuchText(), HasSubstr(R"("sev":1)"));
  karte({block("B", 300)});
  EXPECT_EQ(platz("T")->BlockID, "");
  EXPECT_TRUE(lauf("T").isNull());
  EXPECT_TRUE(imLog("ZUSTAND GEGEN PLAN: Güterzug ins Depot genommen — Block A gibt es im "
                    "Gleisplan nicht mehr."));
  EXPECT_THAT(logbuchText(), HasSubstr("stand in A — diesen Block gibt es im Gleisplan nicht mehr."));
  EXPECT_THAT(logbuchText(), HasSubstr(R"("sev":2)"));
}

TEST_F(PlaceHttp, RetiredPathsAnswer410ForEveryMethod) {
  for (const char* methode : {"GET", "POST", "PUT", "DELETE"}) {
    Antwort d = zerlegen(anfrage(http_.adresse(), post("/api/follower/drive", "{}", methode)));
    EXPECT_EQ(d.status, 410) << methode;
    EXPECT_THAT(d.body, HasSubstr("V1 (/api/follower/drive) ist stillgelegt — der neue Weg: "));
    Antwort b = zerlegen(anfrage(http_.adresse(), post("/api/train/bremsvorhalt", "{}", methode)));
    EXPECT_EQ(b.status, 410) << methode;
    EXPECT_THAT(b.body, HasSubstr("Der Brems-Vorhalt ist ersetzt: „Halt nachgemessen“"));
  }
}

TEST(LokSichtText, NamesTheAddressOrTheLastSighting) {
  const base::Time jetzt = base::Time::fromUnixMilli(1'000'000);
  std::map<int64_t, follower::lokSicht> sicht{
      {3, {jetzt.add(-std::chrono::milliseconds(3260)), "z21-a"}},
      {4, {jetzt.add(-std::chrono::seconds(1)), ""}}};
  EXPECT_EQ(followerLokSichtText(sicht, 0, jetzt), "");
  EXPECT_EQ(followerLokSichtText(sicht, 3, jetzt), " · letzter Lok-Stand vor 3.3 s von z21-a");
  EXPECT_EQ(followerLokSichtText(sicht, 4, jetzt),
            " · letzter Lok-Stand vor 1.0 s von unbekannter Quelle");
  EXPECT_EQ(followerLokSichtText(sicht, 9, jetzt),
            " · für Adresse 9 kam in diesem Lauf NIE ein Lok-Stand an");
}

TEST(PlaceCmFromMelders, OneSectionItsMiddleTwoNeighboursTheirEdge) {
  follower::FollowerBlock b =
      block("A", 300, {{"", "1.1", 100, ""}, {"i", "1.2", 100, ""}, {"", "1.3", 100, ""}});
  auto mit = [&](std::map<std::string, std::map<std::string, bool>> occ) {
    return verfolgung::placeCmFromMelders(&b, occ, nullptr);
  };
  verfolgung::melderPlatz eins = mit({{"x", {{"1.1", true}}}});
  EXPECT_TRUE(eins.gefunden);
  EXPECT_EQ(eins.cm, 50);
  EXPECT_EQ(eins.wie, "Mitte von Melder 1.1");
  verfolgung::melderPlatz zwei = mit({{"i", {{"1.2", true}, {"1.3", true}}}});
  EXPECT_EQ(zwei.cm, 200);
  EXPECT_EQ(zwei.wie, "Grenze 1.2/1.3");
  // The middle section names its interface: the same address elsewhere does not light it.
  EXPECT_FALSE(mit({{"x", {{"1.2", true}}}}).gefunden);
  EXPECT_FALSE(mit({{"x", {{"1.1", true}, {"1.3", true}}}}).gefunden);
  EXPECT_FALSE(mit({}).gefunden);
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

TEST_F(GuardFixture, AnObserverMayNotPlaceTrains) {
  std::string beob = fernBrowser("observe");
  for (const char* pfad : {"/api/follower/place", "/api/train/placement"})
    EXPECT_EQ(senden(browserAnfrage("POST", pfad, beob, true, "{}")).status(), 403) << pfad;
  std::string bedien = fernBrowser("operate");
  for (const char* pfad : {"/api/follower/place", "/api/train/placement"})
    EXPECT_EQ(senden(browserAnfrage("POST", pfad, bedien, true, "{}")).status(), 400) << pfad;
}

}  // namespace
}  // namespace talvor::server
