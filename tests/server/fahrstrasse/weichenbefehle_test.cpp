// Turnouts of a route set on the fake driver with the simulated clock: single pulses, switching
// tables (extended commands, a half-set sequence), node-less interfaces and turnouts nobody can
// switch.
#include "server/fahrstrasse/weichenbefehle.h"

#include <gtest/gtest.h>

#include "base/json_codec.h"
#include "base/task_group.h"
#include "server/follower/follower.h"
#include "server/weichen/fixture.h"

namespace talvor::server::test {
namespace {

using namespace std::chrono_literals;
using Aufrufe = std::vector<std::pair<std::string, base::Duration>>;

// W8: three commands for position 1, no pause. W9: a position without commands. W7: an
// extended command per position.
constexpr std::string_view kKarte = R"({"planRev":1,"blocks":[],"signals":[],"weichen":[
  {"id":"W8","lagen":[[{"a":20,"w":0}],[{"a":20,"w":1},{"a":21,"w":1},{"a":22,"w":0}]]},
  {"id":"W9","lagen":[[{"a":30,"w":0}],[]]},
  {"id":"W7","lagen":[[{"a":40,"w":2,"x":true}],[{"a":40,"w":3,"x":true}]]}]})";

class RoutenWeichen : public WeichenSim {
 protected:
  void SetUp() override {
    WeichenSim::SetUp();
    gleisgeometrie::FahrKarte k;
    ASSERT_TRUE(json::unmarshal(kKarte, k));
    s->weichen().weichenKarteUebernehmen(k);
  }
  static follower::FollowerVia weiche(std::string id, std::string itf, int64_t addr, int64_t pos) {
    follower::FollowerVia v;
    v.ID = v.Name = std::move(id);
    v.Itf = std::move(itf);
    v.Addr = addr;
    v.Proto = "dcc";
    v.Pos = pos;
    return v;
  }
  base::Result<void> stelle(const follower::FollowerVia& v,
                            std::shared_ptr<folgeAuftrag> job = nullptr) {
    base::Context ctx = base::Context::background();
    if (job) ctx = mitFolgeAuftrag(ctx, std::move(job));
    return switchTurnoutVia(*s, ctx, v);
  }
  // The accessory calls after the first `vorher`, with their time since t0.
  Aufrufe seit(base::Time t0, size_t vorher) {
    Aufrufe aus;
    const Aufrufe alle = zubehoer();
    for (size_t i = vorher; i < alle.size(); ++i)
      aus.emplace_back(alle[i].first, alle[i].second - t0.sub(start));
    return aus;
  }
  struct marke {
    base::Time t;
    size_t n;
  };
  marke jetzt() { return {uhr.now(), zubehoer().size()}; }
  Aufrufe seit(marke m) { return seit(m.t, m.n); }
  std::optional<int64_t> lage(const std::string& id) {
    const auto lagen = s->weichen().turnoutPosSnapshot();
    auto it = lagen.find(id);
    return it == lagen.end() ? std::nullopt : std::optional<int64_t>(it->second);
  }
  bool zeile(std::string_view z) {
    for (const std::string& l : prozessZeilen())
      if (l.find(z) != std::string::npos) return true;
    return false;
  }
};

TEST_F(RoutenWeichen, OneAddressPulsesOnAndOffAndAFailedOffIsOnlyLogged) {
  marke t0 = jetzt();
  ASSERT_TRUE(stelle(weiche("W1", "a", 5, 1)));
  EXPECT_EQ(seit(t0), (Aufrufe{{"5 1 true", 0ms}, {"5 1 false", 250ms}}));
  EXPECT_EQ(lage("W1"), 1);

  // An inverted turnout puts the other value on the wire and stores the wanted position.
  follower::FollowerVia inv = weiche("W2", "a", 6, 1);
  inv.Invert = true;
  t0 = jetzt();
  ASSERT_TRUE(stelle(inv));
  EXPECT_EQ(seit(t0), (Aufrufe{{"6 0 true", 0ms}, {"6 0 false", 250ms}}));
  EXPECT_EQ(lage("W2"), 1);

  base::TaskGroup tasks;
  tasks.go([this](base::Context) {
    uhr.sleep(100ms);
    treiber->fehlerSkripten("SetAccessory", base::Error("Leitung tot"));
  });
  t0 = jetzt();
  ASSERT_TRUE(stelle(weiche("W3", "a", 7, 0)));
  tasks.stop();
  EXPECT_EQ(seit(t0).size(), 2u);
  EXPECT_TRUE(zeile("Weiche 7 Puls-Aus fehlgeschlagen: Leitung tot"));
  EXPECT_EQ(lage("W3"), 0);
}

TEST_F(RoutenWeichen, ATableSendsItsCommandsInOrder) {
  marke t0 = jetzt();
  ASSERT_TRUE(stelle(weiche("W8", "a", 20, 1)));
  uhr.sleep(1s);
  const Aufrufe a = seit(t0);
  std::vector<std::string> folge;
  for (const auto& [d, z] : a) folge.push_back(d);
  EXPECT_EQ(folge, (std::vector<std::string>{"20 1 true", "20 1 false", "21 1 true", "21 1 false",
                                             "22 0 true", "22 0 false"}));
  EXPECT_EQ(lage("W8"), 1);

  // A position without commands sends nothing.
  t0 = jetzt();
  base::Result<void> leer = stelle(weiche("W9", "a", 30, 1));
  ASSERT_FALSE(leer);
  EXPECT_TRUE(seit(t0).empty());
}

TEST_F(RoutenWeichen, ASecondCommandFailingLeavesTheTurnoutHalfSet) {
  auto job = std::make_shared<folgeAuftrag>();
  job->weiter = [this]() -> base::Result<void> {
    treiber->fehlerSkripten("SetAccessory", base::Error("Leitung tot"));
    return {};
  };
  const marke t0 = jetzt();
  base::Result<void> r = stelle(weiche("W8", "a", 20, 1), job);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kFolgeHalb)) << r.error().message();
  EXPECT_NE(r.error().message().find("Adresse 21: Leitung tot"), std::string::npos)
      << r.error().message();
  uhr.sleep(1s);
  // The first command went out, the second was tried, the third never sent.
  EXPECT_EQ(seit(t0), (Aufrufe{{"20 1 true", 0ms}, {"20 1 false", 250ms}, {"21 1 true", 250ms}}));
  EXPECT_EQ(lage("W8"), std::nullopt);
  // The summary: one log line and one fault entry in the log book.
  EXPECT_TRUE(zeile("W8 nur halb gestellt (Lage 1): Adresse 21: Leitung tot — Lage unbekannt."));
  json::Value eintrag;
  {
    base::ReadOnlyLock lock(s->mu);
    ASSERT_EQ(s->project.Logbuch.size(), 1u);
    eintrag = s->project.Logbuch.front();
  }
  const auto feld = [&](const char* k) {
    const json::Value* v = eintrag.find(k);
    return v ? json::marshal(*v).value_or("") : std::string();
  };
  EXPECT_EQ(feld("kind"), R"("stoerung")");
  EXPECT_EQ(feld("name"), R"("W8")");
  EXPECT_EQ(feld("sev"), "3");
  EXPECT_EQ(feld("msg"), R"("nur halb gestellt — der zweite Befehl ging nicht hinaus. Lage )"
                        R"(unbekannt; das nächste Stellen sendet wieder beide Befehle.")");
}

TEST_F(RoutenWeichen, AnExtendedCommandGoesOutOnceWithoutOff) {
  // Interface "x" is a command station that knows the extended accessory command.
  auto erweitert = std::make_shared<fakes::FakeDriver>("fx", std::set<int64_t>{3}, uhr);
  erweitert->biete<sirdal::driver::AccessoryController>();
  {
    base::MutexLock lock(s->mu);
    s->project.Interfaces.push_back(schaltInterface("x", "", 3));
    s->treiber().interfaceStatuses["x"].Online = true;
    auto reg = std::make_shared<sirdal::driver::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    ASSERT_TRUE(reg->Register(erweitert));
    s->drivers = reg;
  }
  ASSERT_TRUE(stelle(weiche("W7", "x", 40, 1)));
  uhr.sleep(1s);
  std::vector<std::string> gesendet;
  for (const fakes::FakeAufruf& a : erweitert->aufrufe())
    if (a.op == "SetAccessory") gesendet.push_back(a.detail);
  EXPECT_EQ(gesendet, (std::vector<std::string>{"40 3 true"}));
  EXPECT_EQ(lage("W7"), 1);
  // The fake of "a" cannot send it: refused, nothing sent.
  const marke t0 = jetzt();
  base::Result<void> nein = stelle(weiche("W7", "a", 40, 0));
  ASSERT_FALSE(nein);
  EXPECT_NE(nein.error().message().find("kann den erweiterten Zubehörbefehl nicht"),
            std::string::npos)
      << nein.error().message();
  EXPECT_TRUE(seit(t0).empty());
  EXPECT_EQ(lage("W7"), 1);
}

TEST_F(RoutenWeichen, TurnoutsNobodySwitchesAndTurnoutsNobodyCanSwitch) {
  const marke t0 = jetzt();
  // A fixed turnout needs nothing.
  follower::FollowerVia fest = weiche("F", "a", 5, 1);
  fest.Fest = 1;
  EXPECT_TRUE(stelle(fest));
  // Two standard switching interfaces: the one without interface stays without.
  base::Result<void> ohne = stelle(weiche("W4", "", 5, 1));
  ASSERT_FALSE(ohne);
  EXPECT_EQ(ohne.error().message(), "kein Schaltinterface für W4 — nicht gestellt");
  follower::FollowerVia unbenannt = weiche("W5", "a", -1, 0);
  unbenannt.Name = "";
  base::Result<void> negativ = stelle(unbenannt);
  ASSERT_FALSE(negativ);
  // No address at all: the address is missing, not a station.
  EXPECT_EQ(negativ.error().message(), "Weiche W5 hat keine Adresse — nicht gestellt.");
  EXPECT_EQ(stelle(weiche("W5", "", -1, 0)).error().message(),
            "W5 hat keine Adresse — nicht gestellt.");
  EXPECT_EQ(lage("W4"), std::nullopt);
  EXPECT_EQ(lage("W5"), std::nullopt);
  // A hand turnout is only recorded.
  follower::FollowerVia hand = weiche("H", "", 5, 1);
  hand.Hand = true;
  EXPECT_TRUE(stelle(hand));
  EXPECT_EQ(lage("H"), 1);
  EXPECT_TRUE(seit(t0).empty());

  // In the dry run nothing is wired: the position is recorded.
  {
    base::MutexLock lock(s->mu);
    s->simOn = true;
  }
  EXPECT_TRUE(stelle(weiche("W4", "", 5, 1)));
  EXPECT_EQ(lage("W4"), 1);
  {
    base::MutexLock lock(s->mu);
    s->simOn = false;
  }

  base::Result<void> fremd = stelle(weiche("W6", "zz", 5, 1));
  ASSERT_FALSE(fremd);
  EXPECT_EQ(fremd.error().message(), "kein Schaltinterface \"zz\"");
  // A station the layout has, but offline, is named as not reachable.
  {
    base::MutexLock lock(s->mu);
    s->treiber().interfaceStatuses["a"].Online = false;
  }
  EXPECT_EQ(stelle(weiche("W6", "a", 5, 1)).error().message(), "Anlage A ist nicht erreichbar.");
  {
    base::MutexLock lock(s->mu);
    s->treiber().interfaceStatuses["a"].Online = true;
  }
  base::Result<void> kann = stelle(weiche("W6", "ohne", 5, 1));
  ASSERT_FALSE(kann);
  EXPECT_EQ(kann.error().message(), "Interface \"ohne\" kann keine Weichen schalten");

  // The job's check before sending refuses: nothing goes out.
  auto job = std::make_shared<folgeAuftrag>();
  job->vorher = [] { return base::Result<void>(base::fail("Fahrstraße besetzt")); };
  base::Result<void> besetzt = stelle(weiche("W6", "a", 5, 1), job);
  ASSERT_FALSE(besetzt);
  EXPECT_EQ(besetzt.error().message(), "Fahrstraße besetzt");
  EXPECT_TRUE(seit(t0).empty());
}

TEST(TurnoutNames, LabelAndName) {
  follower::FollowerVia v;
  v.Proto = "pv";
  v.Addr = 0;
  EXPECT_EQ(turnoutLabel(v), "Weiche 1");
  v.Proto = "dcc";
  v.Addr = 12;
  EXPECT_EQ(turnoutLabel(v), "Weiche 12");
  // An unnamed turnout of the plan goes by its piece, as on the pages, not by its address.
  v.ID = "3";
  EXPECT_EQ(turnoutLabel(v), "Weiche 3");
  v.ID.clear();
  v.Name = " W1 ";
  EXPECT_EQ(turnoutLabel(v), " W1 ");
  EXPECT_EQ(weichenName(v), "W1");
  v.Name = "  ";
  v.ID = "7";
  EXPECT_EQ(weichenName(v), "Weiche 7");
  v.ID = "";
  EXPECT_EQ(weichenName(v), "Weiche");
}

TEST_F(RoutenWeichen, CommandsOfAPosition) {
  EXPECT_EQ(weichenBefehle(*s, " W8 ", 1).befehle.size(), 3u);
  EXPECT_TRUE(weichenBefehle(*s, "W8", 5).gefunden);
  EXPECT_TRUE(weichenBefehle(*s, "W8", 5).befehle.empty());
  EXPECT_FALSE(weichenBefehle(*s, "W8", -1).gefunden);
  EXPECT_FALSE(weichenBefehle(*s, "X", 0).gefunden);
  EXPECT_FALSE(weichenBefehle(*s, " ", 0).gefunden);
}

// A booked window of three turnouts switched by the program's own turnout commands: W1 is
// pulsed, W2's interface does not exist, so the booking goes back and W3 is never sent.
class RoutenBuchung : public RoutenWeichen {
 protected:
  void SetUp() override {
    umgebung["DRAVO_DISPATCHER"] = "1";
    RoutenWeichen::SetUp();
    follower::followerBookResult r;
    r.OK = true;
    follower::routeHop c, d;
    c.Block = "C";
    c.Via = {weiche("W1", "a", 5, 1)};
    d.Block = "D";
    d.Via = {weiche("W2", "zz", 6, 0), weiche("W3", "a", 7, 1)};
    r.Hops = {c, d};
    s->follower().nachbarn.followerAnswerBook = [r](follower::followerLauf&,
                                                    follower::followerBookMsg&) { return r; };
    s->follower().nachbarn.followerAnswerRelease =
        [this](follower::followerLauf&, const follower::followerReleaseMsg& m) {
          freigegeben.push_back(m.Train);
          return true;
        };
    s->follower().startFollowerEngine();
  }
  void TearDown() override { s->stop(); }
  std::vector<std::string> freigegeben;
};

TEST_F(RoutenBuchung, TheSecondOfThreeFailingLeavesTheFirstSetAndSendsNoThird) {
  const marke t0 = jetzt();
  http::Request r = http::newRequest("POST", "/api/follower/book?train=T&to=D", "");
  http::Recorder w;
  s->follower().handleFollowerBook(w, r);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), R"({"train":"T","to":"D","booked":false,"error":"kein Schaltinterface \"zz\"",)"
                      R"("failedAt":{"block":"D","addr":6},"note":"Buchung wieder freigegeben"})"
                      "\n");
  EXPECT_EQ(seit(t0), (Aufrufe{{"5 1 true", 0ms}, {"5 1 false", 250ms}}));
  EXPECT_EQ(lage("W1"), 1);
  EXPECT_EQ(lage("W3"), std::nullopt);
  EXPECT_EQ(freigegeben, (std::vector<std::string>{"T"}));
}

}  // namespace
}  // namespace talvor::server::test
