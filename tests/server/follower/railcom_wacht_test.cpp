// RailCom numbers of the project's trains, the RailCom-off filter, the self map and the guard's
// stage-2 switch through the server's whole chain.
#include "server/follower/railcom_wacht.h"

#include <gtest/gtest.h>

#include <functional>

#include "project/normalize.h"
#include "server/fahren/auftrag.h"
#include "server/follower/follower.h"
#include "server/follower/hub.h"
#include "server/follower/takt.h"
#include "server/zugriff/server_fixture.h"

namespace talvor::server {
namespace {

project::Loco lok(std::string id, int64_t adresse, std::string proto = "dcc", int64_t rc = 0) {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = l.ID;
  l.Address = adresse;
  l.Protocol = std::move(proto);
  l.RailComAddress = rc;
  return l;
}

project::Train zug(std::string id, std::vector<std::string> loks) {
  project::Train t;
  t.ID = std::move(id);
  for (std::string& l : loks) t.Locos.push_back(project::TrainVehicle{.ID = std::move(l)});
  return t;
}

// A to B over turnout W1, whose contact is `addr` at station f.
follower::FahrKarte karteMit(std::string addr) {
  follower::FollowerVia v;
  v.ID = "W1";
  v.Itf = "z";
  v.Addr = 7;
  v.Proto = "dcc";
  v.FbItf = "f";
  v.FbAddr = std::move(addr);
  follower::FollowerHop h;
  h.Block = "B";
  h.Via.push_back(v);
  follower::FahrKarte k;
  k["A"].ID = "A";
  k["A"].Ends.resize(2);
  k["A"].Ends[1].push_back(h);
  k["B"].ID = "B";
  k["B"].Ends.resize(2);
  return k;
}

class RailComWachtTest : public GuardFixture {
 protected:
  void mitProjekt(std::vector<project::Loco> loks, std::vector<project::Train> zuege) {
    base::MutexLock lock(s->mu);
    s->project.Locos = std::move(loks);
    s->project.Trains = std::move(zuege);
  }
  rcNummernKarte karte() {
    base::MutexLock lock(s->mu);
    return s->railcom().rcNummernKarteLocked();
  }
  // The world builder's turnout answer for a map and its contact list, and the self map it
  // reads.
  std::shared_ptr<const std::map<std::string, std::string>> weichenAntwort(
      const follower::FahrKarte& k, const std::shared_ptr<const follower::KartenKontakte>& kk) {
    base::MutexLock lock(s->mu);
    return s->railcom().rcSelfWeichenLocked(k, kk);
  }
  void selbstMelder(std::optional<std::map<std::string, std::string>> m) {
    base::MutexLock lock(s->mu);
    s->railcom().rcSelfMelder = std::move(m);
  }
  static FeedbackChannel kanal(int64_t modul, int64_t ch, std::vector<int64_t> rc) {
    FeedbackChannel c;
    c.Module = modul;
    c.Channel = ch;
    c.Occupied = true;
    for (int64_t n : rc) c.RailCom.push_back(n);
    return c;
  }
};

TEST_F(RailComWachtTest, NumbersOfTrains) {
  project::Loco aus = lok("aus", 9);
  aus.RailCom = "off";
  mitProjekt({lok("l3", 3), lok("l3b", 3), lok("l5", 5), lok("m", 12, "mfx", 40),
              lok("m0", 13, "mfx", 0), aus, lok("frei", 21)},
             {zug("A", {"l3", "l5", "m", "m0", "aus"}), zug("B", {"l3b"})});
  const rcNummernKarte k = karte();
  EXPECT_EQ(k.zug, (std::map<int64_t, std::string>{{5, "A"}, {40, "A"}}));
  EXPECT_EQ(k.doppelt, (std::map<int64_t, bool>{{3, true}}));
  EXPECT_EQ(k.nummern.at("A"), (std::vector<int64_t>{3, 5, 40}));
  EXPECT_EQ(k.nummern.at("B"), (std::vector<int64_t>{3}));

  RailComWacht& r = s->railcom();
  EXPECT_EQ(r.rcNummernZurFahradresse(12), (std::vector<int64_t>{40}));
  EXPECT_EQ(r.rcNummernZurFahradresse(9), (std::vector<int64_t>{}));
  EXPECT_EQ(r.rcNummernZurFahradresse(77), (std::vector<int64_t>{77}));
  EXPECT_EQ(r.rcNummernZurFahradresse(0), (std::vector<int64_t>{}));
}

// The kept number maps are built again only when the vehicles changed: after each change of
// the project they equal the maps built directly.
TEST_F(RailComWachtTest, TheKeptNumbersFollowTheProject) {
  mitProjekt({lok("a1", 3), lok("a2", 4), lok("b1", 5)},
             {zug("A", {"a1", "a2"}), zug("B", {"b1"})});
  using aenderung = std::function<void(project::File&)>;
  const std::vector<std::pair<const char*, aenderung>> schritte = {
      {"as set up", [](project::File&) {}},
      {"address", [](project::File& p) { p.Locos[0].Address = 5; }},
      {"address back", [](project::File& p) { p.Locos[0].Address = 3; }},
      {"RailCom off", [](project::File& p) { p.Locos[1].RailCom = "off"; }},
      {"RailCom on", [](project::File& p) { p.Locos[1].RailCom.clear(); }},
      {"motorola", [](project::File& p) { p.Locos[2].Protocol = "mm"; }},
      {"mfx", [](project::File& p) { p.Locos[2].Protocol = "mfx"; }},
      {"mfx sender", [](project::File& p) { p.Locos[2].RailComAddress = 3; }},
      {"loco id", [](project::File& p) { p.Locos[0].ID = "a9"; }},
      {"train's loco list", [](project::File& p) { p.Trains[0].Locos[0].ID = "a9"; }},
      {"loco moved", [](project::File& p) { p.Trains[1].Locos.push_back(p.Trains[0].Locos[1]); }},
      {"train id", [](project::File& p) { p.Trains[1].ID = "C"; }},
      {"a loco of no train", [](project::File& p) { p.Locos.push_back(lok("frei", 4)); }},
      {"trains gone", [](project::File& p) { p.Trains.clear(); }},
      {"everything gone", [](project::File& p) { p.Locos.clear(); }},
  };
  for (const auto& [name, f] : schritte) {
    SCOPED_TRACE(name);
    base::MutexLock lock(s->mu);
    f(s->project);
    const rcNummernKarte& kept = s->railcom().rcNummernKarteMerkLocked();
    const rcNummernKarte direkt = s->railcom().rcNummernKarteLocked();
    EXPECT_EQ(kept.zug, direkt.zug);
    EXPECT_EQ(kept.nummern, direkt.nummern);
    EXPECT_EQ(kept.doppelt, direkt.doppelt);
  }
}

TEST_F(RailComWachtTest, FilterDropsOnlyReadingsOfOffBlocks) {
  follower::FahrKarte topo;
  for (const char* b : {"A", "B"}) topo[b].ID = b;
  topo["A"].RailComAus = true;
  auto melder = [](std::string itf, std::string addr) {
    follower::FollowerMelder m;
    m.Itf = std::move(itf);
    m.Addr = std::move(addr);
    return m;
  };
  topo["A"].Melders.push_back(melder("f", "1.1"));
  topo["A"].Melders.push_back(melder("f", "1.2"));
  topo["B"].Melders.push_back(melder("", "1.2"));
  FeedbackState st;
  st.InterfaceID = "f";
  st.Channels.push_back(kanal(1, 1, {3}));
  st.Channels.back().RailComDirs.push_back(1);
  st.Channels.push_back(kanal(1, 2, {4}));
  st.Channels.push_back(kanal(1, 0, {5}));
  std::optional<FeedbackState> kopie;
  const FeedbackState& r = rcOhneAusBloecke(st, topo, kopie);
  ASSERT_NE(&r, &st);
  EXPECT_TRUE(r.Channels[0].RailCom.empty());
  EXPECT_TRUE(r.Channels[0].RailComDirs.empty());
  EXPECT_TRUE(r.Channels[0].Occupied);
  EXPECT_EQ(r.Channels[1].RailCom.size(), 1u);   // also in a block with RailCom on
  EXPECT_EQ(r.Channels[2].RailCom.size(), 1u);   // channel 0 is never filtered
  EXPECT_EQ(st.Channels[0].RailCom.size(), 1u);  // the caller's state unchanged
  topo["A"].RailComAus = false;
  std::optional<FeedbackState> keine;
  EXPECT_EQ(&rcOhneAusBloecke(st, topo, keine), &st);
}

TEST_F(RailComWachtTest, SelfMapClaimsOnlyOneTrainsOwnNumbers) {
  mitProjekt({lok("a1", 3), lok("a2", 4), lok("b1", 5), lok("d1", 8), lok("d2", 8)},
             {zug("A", {"a1", "a2", "d1"}), zug("B", {"b1", "d2"})});
  RailComWacht& r = s->railcom();
  EXPECT_FALSE(r.rcSelfMelderSnapshot());
  FeedbackState st;
  st.InterfaceID = "f";
  st.Channels.push_back(kanal(1, 1, {3, 0, 4}));  // two locomotives of A
  st.Channels.push_back(kanal(1, 2, {3, 5}));     // two trains
  st.Channels.push_back(kanal(1, 3, {8}));        // a double number
  st.Channels.push_back(kanal(1, 4, {77}));       // nobody's
  st.Channels.push_back(kanal(1, 0, {3}));        // channel 0
  r.rcSelfMelderUpdate(st);
  FeedbackState g;
  g.InterfaceID = "g";
  g.Channels.push_back(kanal(2, 1, {5}));
  r.rcSelfMelderUpdate(g);
  EXPECT_EQ(*r.rcSelfMelderSnapshot(),
            (std::map<std::string, std::string>{{"f|1.1", "A"}, {"g|2.1", "B"}}));
  FeedbackState leer;
  leer.InterfaceID = "f";
  r.rcSelfMelderUpdate(leer);
  EXPECT_EQ(*r.rcSelfMelderSnapshot(), (std::map<std::string, std::string>{{"g|2.1", "B"}}));
}

// An update that would write what the map holds leaves it under the shared lock: over a row of
// states and project changes the map is always what the rule makes of the latest state.
TEST_F(RailComWachtTest, TheSelfMapFollowsEveryStateAndProjectChange) {
  mitProjekt({lok("a1", 3), lok("b1", 5)}, {zug("A", {"a1"}), zug("B", {"b1"})});
  using karte = std::map<std::string, std::string>;
  struct schritt {
    const char* name;
    std::function<void(project::File&)> projekt;
    std::vector<FeedbackChannel> kanaele;
    karte erwartet;
  };
  const auto nichts = [](project::File&) {};
  const std::vector<schritt> reihe = {
      {"first", nichts, {kanal(1, 1, {3}), kanal(1, 2, {5})}, {{"f|1.1", "A"}, {"f|1.2", "B"}}},
      {"the same", nichts, {kanal(1, 1, {3}), kanal(1, 2, {5})}, {{"f|1.1", "A"}, {"f|1.2", "B"}}},
      {"the loco moved to B",
       [](project::File& p) { p.Trains[1].Locos.push_back(p.Trains[0].Locos[0]); },
       {kanal(1, 1, {3}), kanal(1, 2, {5})},
       {{"f|1.1", "B"}, {"f|1.2", "B"}}},
      {"one channel less", nichts, {kanal(1, 1, {3})}, {{"f|1.1", "B"}}},
      {"a channel twice", nichts, {kanal(1, 1, {3}), kanal(1, 1, {77})}, {{"f|1.1", "B"}}},
      {"descending",
       nichts,
       {kanal(1, 10, {5}), kanal(1, 2, {3})},
       {{"f|1.10", "B"}, {"f|1.2", "B"}}},
      {"the same descending",
       nichts,
       {kanal(1, 10, {5}), kanal(1, 2, {3})},
       {{"f|1.10", "B"}, {"f|1.2", "B"}}},
      {"nothing read", nichts, {kanal(1, 10, {}), kanal(1, 2, {0})}, {}},
  };
  RailComWacht& r = s->railcom();
  {
    // Another interface's entry, and one whose interface begins with "f|", dropped with f's.
    base::MutexLock lock(s->mu);
    r.rcSelfMelder = karte{{"g|1.1", "A"}, {"f|x|1.1", "A"}};
  }
  for (const schritt& z : reihe) {
    SCOPED_TRACE(z.name);
    {
      base::MutexLock lock(s->mu);
      z.projekt(s->project);
    }
    FeedbackState st;
    st.InterfaceID = "f";
    st.Channels.assign(z.kanaele.begin(), z.kanaele.end());
    r.rcSelfMelderUpdate(st);
    karte erwartet = z.erwartet;
    erwartet["g|1.1"] = "A";
    EXPECT_EQ(*r.rcSelfMelderSnapshot(), erwartet);
  }
}

// The world builder's turnout answer is handed out again only while the contact list and the
// self map are the ones it came from; every change gives the fresh answer.
TEST_F(RailComWachtTest, TheKeptTurnoutAnswerFollowsTheSelfMapAndTheMap) {
  using weichen = std::map<std::string, std::string>;
  const follower::FahrKarte k = karteMit("1.1");
  const auto kk = follower::kartenKontakteAus(k);

  EXPECT_EQ(weichenAntwort(k, kk), nullptr);
  selbstMelder(weichen{{"f|1.1", "A"}});
  const auto erste = weichenAntwort(k, kk);
  ASSERT_NE(erste, nullptr);
  EXPECT_EQ(*erste, (weichen{{"z|7|dcc", "A"}}));
  EXPECT_EQ(weichenAntwort(k, kk), erste);

  // Written directly, not through an update: the answer still follows.
  selbstMelder(weichen{{"f|1.1", "B"}});
  ASSERT_NE(weichenAntwort(k, kk), nullptr);
  EXPECT_EQ(*weichenAntwort(k, kk), (weichen{{"z|7|dcc", "B"}}));
  selbstMelder(weichen{{"f|1.2", "B"}});
  EXPECT_EQ(weichenAntwort(k, kk), nullptr);

  // A new map with its own list; the old list, made for another map, is not read for it.
  const follower::FahrKarte k2 = karteMit("1.2");
  const auto kk2 = follower::kartenKontakteAus(k2);
  ASSERT_NE(weichenAntwort(k2, kk2), nullptr);
  EXPECT_EQ(*weichenAntwort(k2, kk2), (weichen{{"z|7|dcc", "B"}}));
  ASSERT_NE(weichenAntwort(k2, kk), nullptr);
  EXPECT_EQ(*weichenAntwort(k2, kk), (weichen{{"z|7|dcc", "B"}}));
  ASSERT_NE(weichenAntwort(k2, nullptr), nullptr);
  EXPECT_EQ(*weichenAntwort(k2, nullptr), (weichen{{"z|7|dcc", "B"}}));

  selbstMelder(weichen{});
  EXPECT_EQ(weichenAntwort(k2, kk2), nullptr);
  selbstMelder(std::nullopt);
  EXPECT_EQ(weichenAntwort(k2, kk2), nullptr);
}

// Updates write the self map in place: the kept answer follows each one, and stays the same
// answer while the states change nothing.
TEST_F(RailComWachtTest, TheKeptTurnoutAnswerFollowsUpdatesInPlace) {
  mitProjekt({lok("a1", 3), lok("b1", 5)}, {zug("A", {"a1"}), zug("B", {"b1"})});
  using weichen = std::map<std::string, std::string>;
  const follower::FahrKarte k = karteMit("1.1");
  const auto kk = follower::kartenKontakteAus(k);
  RailComWacht& r = s->railcom();
  const auto antwort = [&] {
    base::MutexLock lock(s->mu);
    return r.rcSelfWeichenLocked(k, kk);
  };
  const auto melden = [&](std::vector<FeedbackChannel> kanaele) {
    FeedbackState st;
    st.InterfaceID = "f";
    st.Channels = std::move(kanaele);
    r.rcSelfMelderUpdate(st);
  };
  melden({kanal(1, 1, {3})});
  const auto erste = antwort();
  ASSERT_NE(erste, nullptr);
  EXPECT_EQ(*erste, (weichen{{"z|7|dcc", "A"}}));
  melden({kanal(1, 1, {3})});
  EXPECT_EQ(antwort(), erste);
  melden({kanal(1, 1, {5})});
  ASSERT_NE(antwort(), nullptr);
  EXPECT_EQ(*antwort(), (weichen{{"z|7|dcc", "B"}}));
  melden({kanal(1, 2, {3})});
  EXPECT_EQ(antwort(), nullptr);
  melden({kanal(1, 1, {3}), kanal(1, 2, {5})});
  ASSERT_NE(antwort(), nullptr);
  EXPECT_EQ(*antwort(), (weichen{{"z|7|dcc", "A"}}));
}

// A contact list without a turnout contact answers none whatever the self map says; a list
// with one, asked in between, gets its own answer from the self map of that moment.
TEST_F(RailComWachtTest, AListWithoutTurnoutContactsAnswersNone) {
  using weichen = std::map<std::string, std::string>;
  const follower::FahrKarte ohne = karteMit("");
  const auto ohneKk = follower::kartenKontakteAus(ohne);
  const follower::FahrKarte mit = karteMit("1.1");
  const auto mitKk = follower::kartenKontakteAus(mit);

  selbstMelder(weichen{{"f|1.1", "A"}});
  EXPECT_EQ(weichenAntwort(ohne, ohneKk), nullptr);
  selbstMelder(weichen{{"f|1.1", "B"}, {"f|1.2", "A"}});
  EXPECT_EQ(weichenAntwort(ohne, ohneKk), nullptr);
  ASSERT_NE(weichenAntwort(mit, mitKk), nullptr);
  EXPECT_EQ(*weichenAntwort(mit, mitKk), (weichen{{"z|7|dcc", "B"}}));
  EXPECT_EQ(weichenAntwort(ohne, ohneKk), nullptr);
  selbstMelder(weichen{{"f|1.1", "A"}});
  EXPECT_EQ(weichenAntwort(ohne, ohneKk), nullptr);
  ASSERT_NE(weichenAntwort(mit, mitKk), nullptr);
  EXPECT_EQ(*weichenAntwort(mit, mitKk), (weichen{{"z|7|dcc", "A"}}));
}

TEST_F(RailComWachtTest, StageTwoSwitch) {
  auto lokal = [&](std::string_view m, std::string body = "") {
    return senden(browserAnfrage(m, "/api/follower/rcguard", "", false, std::move(body)));
  };
  EXPECT_EQ(lokal("GET").body(), "{\"stop\":true}\n");
  http::Recorder aus = lokal("POST", R"({"stop":false})");
  EXPECT_EQ(aus.status(), 200);
  EXPECT_EQ(aus.body(), "{\"ok\":true,\"stop\":false}\n");
  EXPECT_EQ(lokal("GET").body(), "{\"stop\":false}\n");
  const std::string st = senden(browserAnfrage("GET", "/api/state", "", false)).body();
  EXPECT_NE(st.find("\"rcGuardStop\":false"), std::string::npos);
  bool zeile = false;
  for (const std::string& z : logZeilen())
    zeile = zeile || z.find(
                         "RC-Wächter: Sofort-Stopp (Stufe 2) AUSGESCHALTET — es wird nur noch "
                         "gewarnt (⚠).") != std::string::npos;
  EXPECT_TRUE(zeile);
  for (const char* falsch : {"{}", R"({"stop":null})", R"({"stop":"ja"})", "kaputt"}) {
    http::Recorder r = lokal("POST", falsch);
    EXPECT_EQ(r.status(), 400) << falsch;
    EXPECT_EQ(r.body(), "erwarte {\"stop\": true|false}\n") << falsch;
  }
  EXPECT_EQ(lokal("PUT", "{}").status(), 405);
  EXPECT_EQ(lokal("POST", R"({"stop":true})").body(), "{\"ok\":true,\"stop\":true}\n");
  const std::string id = fernBrowser("operate");
  EXPECT_EQ(senden(browserAnfrage("POST", "/api/follower/rcguard", id, true, R"({"stop":false})"))
                .status(),
            403);
  EXPECT_EQ(lokal("GET").body(), "{\"stop\":true}\n");
}

// The guard end to end in the server: T (number 3) books A → B → C and drives, V200 (number 5)
// stands on C's sensor.
TEST_F(RailComWachtTest, GuardStopsTheBookedTrainAndReportsTheConflict) {
  project::Train t = zug("T", {"l3"});
  t.Name = "T";
  t.Placement.emplace();
  t.Placement->BlockID = "A";
  project::Loco v = lok("l5", 5);
  v.Name = "V200";
  mitProjekt({lok("l3", 3), v}, {t});
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  for (const char* id : {"A", "B", "C"}) {
    follower::FollowerBlock b;
    b.ID = id;
    b.CmLen = 100;
    follower::FollowerMelder m;
    m.Itf = "f";
    m.Addr = std::string("1.") + std::to_string(id[0] - 'A' + 1);
    b.Melders.push_back(m);
    b.Ends = {{}, {}};
    lauf.topo[id] = b;
  }
  s->dispatcher = std::make_unique<fahrstrasse::dispatcher>();
  auto r = std::make_shared<follower::heldRoute>();
  r->trainID = "T";
  r->from = "A";
  for (const char* b : {"B", "C"}) {
    follower::routeHop h;
    h.Block = b;
    r->hops.push_back(h);
  }
  r->bookedTo = 1;
  s->dispatcher->held["T"] = r;
  lauf.trainSt["T"].BlockID = "A";
  lauf.orders["T"];
  lauf.autoSt["T"].On = true;
  const base::Time jetzt = uhr.now();
  lauf.melderRise["f"]["1.3"] = jetzt.add(std::chrono::milliseconds(-500));
  FeedbackState st;
  st.InterfaceID = "f";
  st.Channels.push_back(kanal(1, 3, {5}));
  base::Chan<followerFrame> feed = s->follower().hub().subscribe();

  std::vector<follower::rcConflict> c = s->railcom().rcGuardCheck(st, lauf, false, jetzt);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(c[0].Stopped);
  EXPECT_FALSE(lauf.orders.contains("T"));
  const std::string grund =
      "Fremde Lok 5 (V200) neu in „C“ (gebuchter Block) (Melder seit 0.5 s belegt) — Hindernis "
      "voraus";
  EXPECT_EQ(lauf.autoSt["T"].WaitWhy, "RC-Wächter-Stopp: " + grund);
  EXPECT_FALSE(lauf.autoSt["T"].Departed);
  bool zeile = false;
  for (const std::string& z : logZeilen())
    zeile = zeile || z.find("RC-Wächter STOPP (T): " + grund) != std::string::npos;
  EXPECT_TRUE(zeile);
  {
    base::MutexLock lock(s->mu);
    const json::Value& e = s->project.Logbuch.back();
    EXPECT_EQ(e.find("kind")->asString(), "block");
    EXPECT_EQ(e.find("name")->asString(), "T");
    EXPECT_EQ(e.find("sev")->asNumber(), 3);
    EXPECT_EQ(e.find("msg")->asString(), "RC-Wächter STOPP (fremde Lok): " + grund);
  }
  bool gefunden = false;
  while (std::optional<followerFrame> f = feed.tryRecv())
    gefunden = gefunden || (*f)->find("\"kind\":\"conflict\"") != std::string::npos;
  EXPECT_TRUE(gefunden);

  // Stage 2 off: the same finding warns, and the order drives on.
  {
    base::MutexLock lock(s->mu);
    s->railcom().rcGuardStopOff = true;
  }
  lauf.orders["T"];
  lauf.rcSeen.clear();
  c = s->railcom().rcGuardCheck(st, lauf, false, jetzt);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FALSE(c[0].Stopped);
  EXPECT_TRUE(lauf.orders.contains("T"));
  zeile = false;
  for (const std::string& z : logZeilen())
    zeile = zeile || z.find("RC-Wächter ⚠ (T): " + grund) != std::string::npos;
  EXPECT_TRUE(zeile);
  {
    base::MutexLock lock(s->mu);
    EXPECT_EQ(s->project.Logbuch.back().find("sev")->asNumber(), 2);
    s->railcom().rcGuardStopOff = false;
  }

  // A full drive queue keeps the order with its emergency stop wanted, so the order step sends
  // it on the next ticks; the finding counts as stopped.
  driveCmd fuellung;
  fuellung.trainID = "X";
  fuellung.locoID = "x";
  fuellung.step = 1;
  for (int i = 0; i < 10000 && s->fahrauftraege().enqueueDriveCmd(fuellung); ++i) {
  }
  lauf.rcSeen.clear();
  c = s->railcom().rcGuardCheck(st, lauf, false, jetzt);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(c[0].Stopped);
  ASSERT_TRUE(lauf.orders.contains("T"));
  EXPECT_TRUE(lauf.orders["T"].StopWanted);
  EXPECT_TRUE(lauf.orders["T"].StopEmergency);
  int64_t voll = 0;
  for (const std::string& z : logZeilen())
    voll += z.find("(Fahr-Warteschlange voll)") != std::string::npos;
  EXPECT_EQ(voll, 1);
}

// The guard reads only the channels with a number and those its memory holds, as long as the
// channels ascend; over a row of states the memory is what judging every channel makes of it.
TEST_F(RailComWachtTest, TheGuardsMemoryFollowsEveryChannelOfTheState) {
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  lauf.topo["A"].ID = "A";
  lauf.rcSeen["g|1.1"] = {4};   // another interface
  lauf.rcSeen["f|x"] = {4};     // names no channel
  lauf.rcSeen["f|1.07"] = {4};  // not the text of a channel's key
  using Kanaele = std::vector<FeedbackChannel>;
  using Gedaechtnis = std::map<std::string, std::set<int64_t>>;
  const Gedaechtnis fremd{{"g|1.1", {4}}, {"f|x", {4}}, {"f|1.07", {4}}};
  const auto mit = [&](Gedaechtnis g) {
    g.insert(fremd.begin(), fremd.end());
    return g;
  };
  const struct {
    const char* fall;
    Kanaele kanaele;
    Gedaechtnis danach;
  } schritte[] = {
      {"first readings",
       {kanal(1, 1, {5}), kanal(1, 2, {}), kanal(1, 3, {7, 8}), kanal(1, 7, {4})},
       mit({{"f|1.1", {5}}, {"f|1.3", {7, 8}}, {"f|1.7", {4}}})},
      {"a quiet channel clears its key, an absent one keeps it",
       {kanal(1, 1, {}), kanal(1, 3, {8, 7}), kanal(2, 1, {9})},
       mit({{"f|1.3", {7, 8}}, {"f|1.7", {4}}, {"f|2.1", {9}}})},
      {"numbers that are no addresses read nothing",
       {kanal(1, 3, {0, -1}), kanal(1, 7, {4, 6})},
       mit({{"f|1.7", {4, 6}}, {"f|2.1", {9}}})},
      {"channels out of order",
       {kanal(2, 1, {}), kanal(1, 1, {5}), kanal(1, 7, {})},
       mit({{"f|1.1", {5}}})},
      {"one channel twice: the second, quiet, clears it",
       {kanal(1, 1, {5}), kanal(1, 1, {}), kanal(1, 3, {2})},
       mit({{"f|1.3", {2}}})},
      {"channel 0 is never judged", {kanal(1, 0, {9}), kanal(1, 3, {2})}, mit({{"f|1.3", {2}}})},
      {"an empty state", {}, mit({{"f|1.3", {2}}})},
  };
  const base::Time jetzt = uhr.now();
  for (const auto& s0 : schritte) {
    FeedbackState st;
    st.InterfaceID = "f";
    for (const FeedbackChannel& c : s0.kanaele) st.Channels.push_back(c);
    EXPECT_TRUE(s->railcom().rcGuardCheck(st, lauf, false, jetzt).empty()) << s0.fall;
    EXPECT_EQ(lauf.rcSeen, s0.danach) << s0.fall;
  }
}

// The RailCom steps keep the map's sensor sets from one picture to the next: a new map load
// with a sensor moved to another block or into a block with RailCom off takes effect at once.
TEST_F(RailComWachtTest, ThePictureStepsFollowANewMap) {
  mitProjekt({lok("l3", 3)}, {zug("T", {"l3"})});
  RailComWacht& r = s->railcom();
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  FeedbackState st;
  st.InterfaceID = "f";
  st.Channels.push_back(kanal(1, 1, {3}));
  const struct {
    const char* fall;
    const char* block;  // the block of sensor 1.1
    bool aus;           // its RailCom off
    std::string fuss;   // the block the footprint of number 3 reads
    bool selbst;        // the self map holds the sensor
  } karten[] = {
      {"in A", "A", false, "A", true},
      {"moved to B", "B", false, "B", true},
      {"B with RailCom off", "B", true, "", false},
      {"back on", "B", false, "B", true},
  };
  const base::Time jetzt = uhr.now();
  for (const auto& k : karten) {
    follower::FahrKarte topo;
    for (const char* b : {"A", "B"}) {
      topo[b].ID = b;
      topo[b].Ends.resize(2);
    }
    follower::FollowerMelder m;
    m.Itf = "f";
    m.Addr = "1.1";
    topo[k.block].Melders.push_back(m);
    topo[k.block].RailComAus = k.aus;
    lauf.topo = topo;
    lauf.kontakte = follower::kartenKontakteAus(lauf.topo);
    for (int bild = 0; bild < 2; ++bild) r.rcBildPruefen(st, lauf, true, jetzt);
    EXPECT_EQ(lauf.rcFoot[3].block, k.fuss) << k.fall;
    const auto selbst = r.rcSelfMelderSnapshot();
    EXPECT_EQ(selbst && selbst->contains("f|1.1"), k.selbst) << k.fall;
  }
}

// The guard keeps its tables of the map between pictures: after a new map load a driving
// train's own number on sensor 1.1 is judged by where that map puts the sensor.
TEST_F(RailComWachtTest, TheGuardsMapTablesFollowANewMap) {
  project::Train t = zug("T", {"l3"});
  t.Placement.emplace();
  t.Placement->BlockID = "A";
  mitProjekt({lok("l3", 3)}, {t});
  {
    base::MutexLock lock(s->mu);
    s->railcom().rcGuardStopOff = true;
  }
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  lauf.trainSt["T"].BlockID = "A";
  FeedbackState st;
  st.InterfaceID = "f";
  st.Channels.push_back(kanal(1, 1, {3}));
  const struct {
    const char* fall;
    const char* block;  // the block of sensor 1.1, none: no block has it
    size_t befunde;
    std::string art;
    std::string wo;
  } karten[] = {
      {"in the train's block", "A", 0, "", ""},
      {"in another block", "B", 1, "", "B"},
      {"in no block", "", 1, "planluecke", ""},
      {"back in the train's block", "A", 0, "", ""},
  };
  const base::Time jetzt = uhr.now();
  for (const auto& k : karten) {
    follower::FahrKarte topo;
    for (const char* b : {"A", "B"}) {
      topo[b].ID = b;
      topo[b].CmLen = 100;
      topo[b].Ends.resize(2);
    }
    follower::FollowerMelder m;
    m.Itf = "f";
    m.Addr = "1.1";
    if (*k.block != 0) topo[k.block].Melders.push_back(m);
    lauf.topo = topo;
    lauf.kontakte = follower::kartenKontakteAus(lauf.topo);
    lauf.orders["T"];
    lauf.rcSeen.clear();
    const std::vector<follower::rcConflict> c = s->railcom().rcGuardCheck(st, lauf, false, jetzt);
    ASSERT_EQ(c.size(), k.befunde) << k.fall;
    if (c.empty()) continue;
    EXPECT_EQ(c[0].Block, k.wo) << k.fall;
    if (!k.art.empty()) {
      EXPECT_EQ(c[0].Kind, k.art) << k.fall;
    }
    if (k.art.empty()) {
      EXPECT_NE(c[0].Kind, "planluecke") << k.fall;
    }
  }
}

}  // namespace
}  // namespace talvor::server
