// Stations: parsing the project's station objects, dwell draws, closed stations, the cached
// lookup of the server, waking a stored train, and "autoMaxKmh" of the state over real HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "base/json.h"
#include "project/zug.h"
#include "server/fahren/bahnhoefe.h"
#include "automatik/bahnhof.h"
#include "server/follower/follower.h"
#include "server/follower/hub.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A text that does not parse records a test failure but does not stop the test; the caller then
// goes on with an empty list, as it does for JSON that is no array.
std::vector<json::Value> liste(const std::string& text) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(text, v)) << text;
  return v.isArray() ? v.asArray() : std::vector<json::Value>{};
}

// Wraps one object into a list and expects exactly one station back. If the parser drops it, a
// default station is returned, so the callers can dereference the result without a check.
std::shared_ptr<const followerStation> eine(const std::string& objekt) {
  auto st = automatik::parseFollowerStations(liste("[" + objekt + "]"));
  EXPECT_EQ(st.size(), 1u) << objekt;
  return st.empty() ? std::make_shared<const followerStation>() : st[0];
}

TEST(StationParse, KeysDefaultsAndDerivedStopTracks) {
  // Each of the six entries must be dropped on its own: no object, no id, an empty id, no blocks,
  // blocks that hold no usable name, and a bare number.
  EXPECT_TRUE(automatik::parseFollowerStations(liste(R"([null, {"blocks":["A"]}, {"id":"","blocks":["A"]},
      {"id":"s","blocks":[]}, {"id":"t","blocks":[3, ""]}, 7])"))
                  .empty());

  // A, B and W land in different places: the through track B leaves the stop tracks and becomes
  // the emergency stop track, the waiting track W is in neither set, and A alone remains as a
  // regular stop.
  auto st = eine(R"({"id":"s","name":"Nord","blocks":["A","B","W"],"through":["B"],
      "warte":["W"],"vmax":60,"vEin":"40","access":"einfahrt","sbhOrder":"zufall"})");
  EXPECT_EQ(st->Halt, (std::set<std::string>{"A"}));
  EXPECT_EQ(st->HaltNotfalls, (std::set<std::string>{"B"}));
  EXPECT_EQ(st->VMax, 60);
  EXPECT_EQ(st->VEin, 0) << "a text is no number";
  EXPECT_TRUE(st->NoEntry);
  EXPECT_EQ(st->DwellS, 10);
  EXPECT_EQ(st->SbhOrder, "zufall");
  EXPECT_EQ(st->SbhAbfahrt, "eintritt");

  struct Fall {
    const char* teil;
    int64_t frei;
    double gap;
  };
  // A count of 0 falls back to sbhN, here 3; 2.7 is cut to 2; 1e300 is capped before it would
  // overflow the integer. For the gap, 0 is a valid value and is kept, while -1 gives the default
  // 10.
  for (const Fall& f : {Fall{R"("sbhFrei":0,"sbhN":3)", 3, 10}, {R"("sbhFrei":2.7)", 2, 10},
                        {"", 1, 10}, {R"("sbhGap":0)", 1, 0}, {R"("sbhGap":-1)", 1, 10},
                        {R"("sbhFrei":1e300)", 9000000000000000, 10}}) {
    // The comma is added only when there is a part to append, so the empty case stays valid JSON
    // and checks the defaults 1 and 10.
    auto s = eine(std::string(R"({"id":"s","blocks":["A"])") + (*f.teil ? "," : "") + f.teil + "}");
    EXPECT_EQ(s->SbhFrei, f.frei) << f.teil;
    EXPECT_EQ(s->SbhGapS, f.gap) << f.teil;
  }

  // No default dwell: no stop tracks unless an unlocked class has its own.
  EXPECT_TRUE(eine(R"({"id":"s","blocks":["A"],"dwellDefault":[0,0]})")->Halt.empty());
  EXPECT_TRUE(eine(R"({"id":"s","blocks":["A"],"dwellDefault":[0,0]})")->VorgabeOhneHalt);
  // IC has its own 30 s but is locked out by gattSperr, so its dwell creates no stop track. The
  // same setup with an unlocked RB below yields A.
  EXPECT_TRUE(eine(R"({"id":"s","blocks":["A"],"dwellDefault":[0,0],"dwell":{"IC":30},
      "gattSperr":["IC"]})")->Halt.empty());
  EXPECT_EQ(eine(R"({"id":"s","blocks":["A"],"dwellDefault":[0,0],"dwell":{"RB":30}})")->Halt,
            (std::set<std::string>{"A"}));
  // Shadow stations get stop tracks only from mode "stop".
  EXPECT_TRUE(eine(R"({"id":"s","blocks":["A"],"schatten":true})")->Halt.empty());
  // With mode "stop" in a shadow station, the through track B counts as a stop track as well,
  // unlike in the ordinary station above.
  EXPECT_EQ(eine(R"({"id":"s","blocks":["A","B"],"through":["B"],"schatten":true,
      "mode":"stop"})")->Halt, (std::set<std::string>{"A", "B"}));

  // Of the haltP entries only 30 survives: 35, 100, 0 and the text "50" are dropped, not rounded
  // or clamped. wendeP behaves differently: 150 is clamped to 100, and only the negative value is
  // dropped.
  auto p = eine(R"({"id":"s","blocks":["A"],"haltP":{"IC":30,"RB":35,"S":100,"G":0,"X":"50"},
      "wendeP":{"IC":150,"RB":-2}})");
  ASSERT_TRUE(p->GattHaltP);
  EXPECT_EQ(*p->GattHaltP, (std::map<std::string, int64_t>{{"IC", 30}}));
  EXPECT_EQ(p->GattWendeP, (std::map<std::string, double>{{"IC", 100}}));
  // When no entry survives, GattHaltP itself is unset rather than an empty map, so test it before
  // dereferencing.
  EXPECT_FALSE(eine(R"({"id":"s","blocks":["A"],"haltP":{"RB":35}})")->GattHaltP);
}

TEST(StationParse, DwellRangesAndDraws) {
  // One class per form of dwell: a single number draws from a small range above it (3 gives 3 up
  // to below 5), a pair draws between its ends, a reversed pair gives its second number, and null
  // as the lower end counts as 0.
  auto st = eine(R"({"id":"s","blocks":["A"],"dwell":{"A":3,"B":[20,60],"C":[0,0],
      "D":[70,60],"E":[null,8],"F":1e300},"dwellDefault":[4,12]})");
  EXPECT_FALSE(st->GattDwellS.contains("C"));
  base::Rand r(7);
  // The draws are random, so the bounds are checked over many rounds. The lower bound belongs to
  // the range, the upper does not.
  for (int i = 0; i < 200; ++i) {
    const double a = automatik::stationDwellFor(st.get(), "A", r);
    EXPECT_TRUE(a >= 3 && a < 5) << a;
    const double b = automatik::stationDwellFor(st.get(), "B", r);
    EXPECT_TRUE(b >= 20 && b < 60) << b;
    const double c = automatik::stationDwellFor(st.get(), "C", r);
    EXPECT_TRUE(c >= 4 && c < 12) << "the ignored pair leaves the default: " << c;
    EXPECT_EQ(automatik::stationDwellFor(st.get(), "D", r), 60);
    const double e = automatik::stationDwellFor(st.get(), "E", r);
    EXPECT_TRUE(e >= 0 && e < 8) << e;
  }
  // The huge value must come back exactly, and a null station gives 0 instead of a crash.
  EXPECT_EQ(automatik::stationDwellFor(st.get(), "F", r), 1e300);
  EXPECT_EQ(automatik::stationDwellFor(nullptr, "A", r), 0);
  // The same seed draws the same dwell.
  base::Rand r1(42), r2(42);
  // Each call has its own generator, so the order in which the compiler evaluates the two
  // arguments does not matter.
  EXPECT_EQ(automatik::stationDwellFor(st.get(), "B", r1), automatik::stationDwellFor(st.get(), "B", r2));
}

TEST(StationParse, ClosedSentencesAndTheSharedBlock) {
  // X is listed by both a and b. Station a is closed by its mode, while b, c and d lock class G
  // under different conditions, so each takes another branch of the closing rule.
  const auto alle = automatik::parseFollowerStations(liste(R"([
      {"id":"a","name":"  ","blocks":["A","X"],"mode":"sperren"},
      {"id":"b","name":"Süd","blocks":["X","S1","D1"],"through":["D1"],"schatten":true,
       "gattSperr":["G"]},
      {"id":"c","name":"Ost","blocks":["O"],"gattSperr":["G"],"access":"einfahrt"},
      {"id":"d","name":"West","blocks":["W"],"gattSperr":["G"]}])"));
  const stationMap m = automatik::stationMapAus(alle);
  EXPECT_EQ(m.at("X")->ID, "b") << "the later station wins";
  // Mode "sperren" closes the station even for a train without a class. The name of blanks counts
  // as no name, hence the neutral "der Bahnhof".
  EXPECT_EQ(automatik::stationClosedWhy(*m.at("A"), "A", "", "A"),
            "der Bahnhof ist gesperrt (Modus „Sperre“) — für jeden Zug");
  // The block id decides whether the track is closed; the last argument is only the wording for
  // the sentence, so "Gleis 1" appears instead of S1.
  EXPECT_EQ(automatik::stationClosedWhy(*m.at("S1"), "S1", "G", "Gleis 1"),
            "Schattenbahnhof Süd ist für die Gattung G gesperrt 🚫 — hindurch ginge es nur über "
            "ein Durchfahrtsgleis, und Gleis 1 ist keins");
  // The through track D1 stays open to the locked class; an empty sentence means not closed.
  EXPECT_EQ(automatik::stationClosedWhy(*m.at("D1"), "D1", "G", "D1"), "");
  EXPECT_EQ(automatik::stationClosedWhy(*m.at("O"), "O", "G", "O"),
            "Ost lässt die Gattung G nicht ein (🚫 mit Zugang „Einfahrt“)");
  // A locked class alone does not close an ordinary station: West lacks the access "einfahrt" that
  // closes Ost.
  EXPECT_EQ(automatik::stationClosedWhy(*m.at("W"), "W", "G", "W"), "");
  EXPECT_EQ(automatik::stationClosedWhy(*m.at("S1"), "S1", "IC", "S1"), "");
  // For G, X is closed as a track of b, not of a. Without a class only A remains: X now belongs to
  // b, whose lock needs a class.
  EXPECT_EQ(automatik::stationClosedAus(m, "G"), (std::set<std::string>{"A", "O", "S1", "X"}));
  EXPECT_EQ(automatik::stationClosedAus(m, ""), (std::set<std::string>{"A"}));
}

// Starts with block A in a closed station and two IC trains placed there. t1 has a parking time
// and so counts as stored; t2 is the same train with the time 0 and counts as awake.
class StationServer : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    base::MutexLock lock(s->mu);
    s->project.Stations = liste(R"([{"id":"n","name":"Nord","blocks":["A"],"mode":"sperren"}])");
    project::Train t;
    t.ID = "t1";
    t.Gattung = "IC";
    project::TrainPlacement p;
    p.BlockID = "A";
    p.ParkedAt = 1700000000000;
    t.Placement = p;
    s->project.Trains.push_back(t);
    project::Train u = t;
    u.ID = "t2";
    u.Placement->ParkedAt = 0;
    s->project.Trains.push_back(u);
  }
  std::unique_ptr<Server> s;
};

TEST_F(StationServer, TheLookupIsBuiltOncePerProjectValue) {
  Bahnhoefe& b = s->bahnhoefe();
  std::shared_ptr<const stationMap> erst = b.stationsByBlock();
  ASSERT_EQ(erst->size(), 1u);
  // This compares the pointers, not the contents: the very same map object must come back.
  EXPECT_EQ(b.stationsByBlock(), erst) << "no parse between switches";
  EXPECT_EQ(b.aufbauten(), 1u);
  EXPECT_EQ(b.stationClosedFor("IC"), (std::set<std::string>{"A"}));
  EXPECT_EQ(b.aufbauten(), 1u);
  // Editing the list in place is not a switch; a new project value is.
  project::File neu;
  {
    base::MutexLock lock(s->mu);
    neu = s->project;
    neu.Stations = liste(R"([{"id":"m","blocks":["B","C"]}])");
    s->projektLauf().projektEinsetzenLocked(std::move(neu), konfig.pfad() + "/anderswo");
  }
  std::shared_ptr<const stationMap> zweit = b.stationsByBlock();
  EXPECT_EQ(b.aufbauten(), 2u);
  // The map has one entry per block, so the single station m with two blocks gives two.
  EXPECT_EQ(zweit->size(), 2u);
  EXPECT_EQ(erst->at("A")->ID, "n") << "the old map stays valid for whoever holds it";
  {
    base::MutexLock lock(s->mu);
    // Forgetting drops the cached map without touching the project, so the next lookup has to
    // build again.
    b.stationsVergessenLocked();
  }
  b.stationsByBlock();
  EXPECT_EQ(b.aufbauten(), 3u);
  // The browser's full save puts a new project value in place (keeping the server's stations).
  project::File gespeichert;
  {
    base::MutexLock lock(s->mu);
    gespeichert = s->project;
  }
  // The posted list names block Z, but the stations in the server must win; the lookups below
  // therefore find B and not Z.
  gespeichert.Stations = liste(R"([{"id":"z","blocks":["Z"]}])");
  http::Request r = http::newRequest("POST", "/api/project/save", *json::marshal(gespeichert));
  r.remoteAddr = "127.0.0.1:50000";
  r.header.set("X-Dravo-Sirdal-Admin", "geheim");
  http::Recorder rec;
  rec.serve(s->Routes(), r);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(b.stationsByBlock()->count("Z"), 0u);
  EXPECT_EQ(b.stationsByBlock()->count("B"), 1u);
  // The stations are unchanged, yet the count rises: the cache follows the replaced project value,
  // not a comparison of the lists.
  EXPECT_EQ(b.aufbauten(), 4u);
  // The engine's slots and the driving map's view are the program's own wiring.
  EXPECT_EQ(s->follower().nachbarn.stationClosedFor("IC"), std::set<std::string>{});
  EXPECT_EQ(s->follower().stationsByBlock(),
            (follower::stationenNachBlock{{"B", "m"}, {"C", "m"}}));
}

TEST_F(StationServer, WakingAStoredTrainSavesPushesAndLogsOnce) {
  int saves = 0;
  // The save hook is replaced by a counter, so the test sees how often a save is requested.
  s->projektLauf().scheduleFollowerSave = [&] { ++saves; };
  // Subscribed before anything is woken, so that the frame ends up in this channel.
  base::Chan<followerFrame> abo = s->follower().hub().subscribe();
  EXPECT_EQ(s->bahnhoefe().trainGattung("t1"), "IC");
  EXPECT_EQ(s->bahnhoefe().trainGattung("x"), "");

  s->follower().nachbarn.wakeTrain("t2");  // not stored
  s->follower().nachbarn.wakeTrain("");
  s->follower().nachbarn.wakeTrain("x");
  EXPECT_EQ(saves, 0);
  EXPECT_FALSE(abo.tryRecv());

  s->follower().nachbarn.wakeTrain("t1");
  EXPECT_EQ(saves, 1);
  {
    base::MutexLock lock(s->mu);
    // The wake clears the parking time in the project itself; that is why the second wake at the
    // end finds nothing to do.
    EXPECT_EQ(project::zugMit(s->project, "t1")->Placement->ParkedAt, 0);
  }
  std::optional<followerFrame> fr = abo.tryRecv();
  ASSERT_TRUE(fr);
  EXPECT_THAT(**fr, HasSubstr(R"("kind":"placement")"));
  EXPECT_THAT(**fr, HasSubstr(R"("t1")"));
  EXPECT_FALSE(abo.tryRecv());
  std::vector<std::string> zeilen;
  for (const std::string& z : s->logRing().zeilen())
    if (z.find("geweckt") != std::string::npos) zeilen.push_back(z);
  ASSERT_EQ(zeilen.size(), 1u);
  EXPECT_THAT(zeilen[0], HasSubstr("🌑 t1 geweckt (eingelagert → fährt wieder)."));

  s->follower().nachbarn.wakeTrain("t1");  // already awake
  EXPECT_EQ(saves, 1);
}

TEST(StateHttpAutoMax, AGaugeGPlanAnswers60) {
  EchterHttpServer http;
  ServerUmgebung u = stilleUmgebung();
  // Replaces loading with a default project whose plan model has gauge G, so the speed in the
  // answer must come from the gauge.
  u.laden = [](std::string_view version, base::Time jetzt) {
    project::File f = project::Default(version, jetzt);
    EXPECT_TRUE(json::unmarshal(R"({"settings":{"gauge":"G"}})", f.TrackPlan.Model));
    return base::Result<project::File>(std::move(f));
  };
  // The server needs the address first, and the HTTP side needs the server's routes, hence this
  // order. At the end HTTP stops before the server does, so no request meets a stopping server.
  Server s("1.0.2", http.adresse(), "token", std::move(u));
  http.starten(s.Routes());
  s.start();
  const Antwort a = zerlegen(anfrage(http.adresse(),
                                     "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Connection: close\r\n\r\n"));
  EXPECT_EQ(a.status, 200);
  EXPECT_THAT(a.body, HasSubstr(R"("autoMaxKmh":60)"));
  http.beenden();
  s.stop();
}

}  // namespace
}  // namespace talvor::server
