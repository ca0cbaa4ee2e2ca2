// Sensor availability in the running server: the fake driver's station "z" (named "Z21")
// delivers through the program's own feeds on the simulated clock; blocks A and B hang on its
// sensors 1.1 and 1.2. Also the display with a silent and a switched-off station, the halt of a
// driving train, the logbook lines and the feedback-station endpoint over real HTTP.
#include "server/follower/auskunft.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "base/select.h"
#include "fahrstrasse/dispatcher.h"
#include "fakes/fake_driver.h"
#include "follower/halten.h"
#include "follower/kontakte.h"
#include "server/fahren/modus.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/melder/melder.h"
#include "server/server_fixture.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/weichen/umstellfrage.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace drv = sirdal::driver;
namespace fo = follower;

// The name is the id, so the expected texts show plain block letters. The one section hangs on
// sensor addr of station itf, which makes that station alone decide whether the block has
// information. Both ends exist but lead nowhere.
fo::FollowerBlock block(const std::string& id, const std::string& itf, const std::string& addr) {
  fo::FollowerBlock b;
  b.ID = id;
  b.Name = id;
  b.CmLen = 200;
  b.Ends.resize(2);
  b.Melders.push_back(fo::FollowerMelder{itf, addr, 0, ""});
  return b;
}

// The number geraet is the device id and also the last part of the host, so two interfaces with
// different numbers never share either. The fake driver answers for devices 10, 11 and 12; an
// interface with another number, such as 99, finds no driver whatever melder says.
project::Interface schnittstelle(const std::string& id, const std::string& name, int64_t geraet,
                                 bool melder) {
  project::Interface i = project::testing::itf(id, name);
  i.DeviceID = geraet;
  i.Host = "10.0.0." + std::to_string(geraet);
  i.Enabled = true;
  if (melder) i.Capabilities = {"feedback"};
  return i;
}

// SetUp prepares the server but does not start it. Tests that need the running engine call
// starten(); the others post or read by hand. Time is the simulated clock uhr, so the sleeps below
// set exact distances between events.
class AuskunftLauf : public ServerFixture {
 protected:
  void SetUp() override {
    // The driver gets its abilities and its module before it enters the registry. Sensors 1.1 and
    // 1.2 of the tests are channels of this module 1.
    fd->biete<drv::FeedbackSource>().biete<drv::BusScanner>().biete<drv::StreamEndeQuelle>();
    fd->moduleSetzen({drv::BusModule{
        .ID = "1", .Address = 1, .Bus = 1, .Name = "M1", .Kind = "feedback", .Channels = 8}});
    s = bauen();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(fd));
    // The server's drivers, project and hardware state belong to s->mu. The status of z is written
    // by hand because no connection is set up here: both the program-wide hardwareOnline and the
    // station's own entry must say online.
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->project.Interfaces = {schnittstelle("z", "Z21", 10, true)};
    s->hardwareOnline = true;
    s->treiber().interfaceStatuses["z"] = InterfaceRuntime{.Status = "online", .Online = true};
  }
  // Runs after tests that never called starten() as well, so stop() has to cope with a server that
  // was not started.
  void TearDown() override { s->stop(); }

  // Starts the server with the blocks as the driving map and reconciles the streams.
  void starten(std::vector<fo::FollowerBlock> bloecke) {
    s->start();
    fo::FollowerTopo t;
    t.Blocks = std::move(bloecke);
    fo::followerInput m;
    m.topo = std::move(t);
    // A successful offer means that the inbox took the map, not that the engine has handled it.
    // Tests let the clock run or ask for a dump before they rely on it.
    ASSERT_TRUE(s->follower().inbox().offer(std::move(m), base::Offer::reportFull));
    // The interfaces were put straight into the project in SetUp, so the streams are reconciled by
    // hand here too.
    s->hardware().nachbarn.reconcileLocoStreams();
  }
  // Asks the engine through the same inbox that carries the map and the feeds, so the answer shows
  // the state after what was queued before it. The channel holds one value, which lets the engine
  // answer without a waiting reader. After 2 s without an answer the result is a null value.
  json::Value dump() {
    auto antwort = base::Chan<json::Value>::make(1);
    fo::followerInput m;
    m.debug = antwort;
    EXPECT_TRUE(s->follower().inbox().offer(std::move(m), base::Offer::reportFull));
    std::optional<json::Value> d;
    base::select(base::recvCase(antwort, [&](std::optional<json::Value> v) { d = std::move(v); }),
                 base::timeoutCase(uhr, 2s));
    return d ? *d : json::Value();
  }
  // One member of the dump's "auskunft" part as JSON text, so whole objects can be compared in one
  // line. A missing member gives "fehlt", which no test expects and which therefore shows up as a
  // clear mismatch.
  std::string auskunft(const char* glied) {
    const json::Value d = dump();
    const json::Value* a = d.find("auskunft");
    const json::Value* g = a ? a->find(glied) : nullptr;
    return g ? json::marshal(*g).value() : "fehlt";
  }
  bool imLog(std::string_view text) {
    for (const std::string& l : prozessZeilen())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // The display as the hello payload carries it. It comes from the server's published state and
  // not from the engine's dump, so a test can compare the two.
  std::string hallo() {
    return json::marshal(json::Value(s->follower().followerHelloPayload()["ohneAuskunft"])).value();
  }

  // Shared with the registry, and driven by the same simulated clock as the server. The set holds
  // the device numbers it answers for.
  std::shared_ptr<fakes::FakeDriver> fd =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{10, 11, 12}, uhr);
  std::unique_ptr<Server> s;
};

// Traces one start: after 0.3 s the stream is announced and z is in ANLAUF, so both blocks lack
// information with the cause "anlauf z"; after 5.3 s the grace has passed, z is AKTIV and the list
// of gaps is empty. No bridge was needed, hence brueckeHalt 0.
TEST_F(AuskunftLauf, TheFirstPictureStartsTheStationAndItDeliversAfterItsGrace) {
  starten({block("A", "z", "1.1"), block("B", "z", "1.2")});
  uhr.sleep(300ms);
  EXPECT_EQ(auskunft("zentralen"), R"({"z":"ANLAUF"})");
  EXPECT_EQ(auskunft("ohneAuskunft"), R"({"A":"anlauf z","B":"anlauf z"})");
  uhr.sleep(5s);
  EXPECT_EQ(auskunft("zentralen"), R"({"z":"AKTIV"})");
  EXPECT_EQ(auskunft("ohneAuskunft"), "{}");
  EXPECT_EQ(auskunft("liste"), R"({"z":true})");
  EXPECT_NE(auskunft("listeGen"), "0");
  EXPECT_EQ(auskunft("brueckeHalt"), "0");
}

TEST_F(AuskunftLauf, AStreamRebuiltByTheDriverIsBridged) {
  starten({block("A", "z", "1.1"), block("B", "z", "1.2")});
  // Past the start grace, so the stream that is ended next belongs to a delivering station. Ended
  // during ANLAUF, the blocks would have had a gap anyway and the test would show nothing.
  uhr.sleep(5500ms);
  ASSERT_EQ(auskunft("zentralen"), R"({"z":"AKTIV"})");
  fd->streamsBeenden("neuaufbau", nullptr);
  // The display and the map never lose the blocks while the successor starts.
  for (int i = 0; i < 20; ++i) {
    // Twenty looks 500 ms apart cover 10 s, twice the 5 s a first start needs. A gap that opened
    // while the successor is starting would be seen in the dump or in the hello payload.
    uhr.sleep(500ms);
    EXPECT_EQ(auskunft("ohneAuskunft"), "{}") << i;
    EXPECT_EQ(hallo(), R"({"bloecke":{},"weichen":{}})");
  }
  EXPECT_EQ(auskunft("zentralen"), R"({"z":"AKTIV"})");
  EXPECT_TRUE(imLog("Melder-Auskunft Z21: Neuaufbau nach ")) << "the bridge's line";
  EXPECT_FALSE(imLog("Brücke nach"));
}

TEST_F(AuskunftLauf, TheStationListIsStampedAndTheNewestGenerationWins) {
  {
    // Besides z the list gets one interface for each other outcome: z3 is switched off, "ohne" has
    // device 99 that no driver serves, and z2 is served but has no status entry.
    base::MutexLock lock(s->mu);
    project::Interface aus = schnittstelle("z3", "Z3", 12, true);
    aus.Enabled = false;
    s->project.Interfaces.push_back(aus);
    s->project.Interfaces.push_back(schnittstelle("ohne", "Ohne", 99, true));
    s->project.Interfaces.push_back(schnittstelle("z2", "Z2", 11, false));
  }
  melderAuskunftPost& post = s->melder().melderPost;
  // The first stamp is generation 1. A switched-off station and one without a feedback driver
  // appear in their own sets and not in online; z2 stays in online with false, because nothing has
  // reported it online.
  melderListeAblegen(*s);
  std::shared_ptr<const fo::melderZentralenListe> l = post.liste.load();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->gen, 1u);
  EXPECT_EQ(l->online, (std::map<std::string, bool>{{"z", true}, {"z2", false}}));
  EXPECT_EQ(l->aus, (std::set<std::string>{"z3"}));
  EXPECT_EQ(l->ohneMelder, (std::set<std::string>{"ohne"}));
  // A list stamped earlier but published later loses.
  fo::melderZentralenListe alt;
  {
    base::MutexLock lock(s->mu);
    // Takes the stamp of generation 2 under the lock but does not publish it. The next call
    // publishes generation 3, and handing in the older list afterwards must leave 3 in place.
    // Without that rule a slow writer could bring back an outdated list.
    alt = melderZentralenListeLocked(*s);
  }
  melderListeAblegen(*s);
  post.listeAblegen(std::make_shared<const fo::melderZentralenListe>(alt));
  EXPECT_EQ(post.liste.load()->gen, 3u);
}

// The end of a run must not be lost when the inbox has no room: without it the engine would go on
// believing that the station delivers.
TEST_F(AuskunftLauf, AFeedToldToStopStillHandsOverItsEndThroughAFullInbox) {
  // The engine does not run: the inbox shows what the feed posts.
  s->follower().reconcileFollowerFeeds();
  // Gives the feed time to start and post its first messages. They are then drained, so that a
  // later end message can come from nothing but the stop below.
  uhr.sleep(300ms);
  while (s->follower().inbox().tryRecv()) {
  }
  // Empty messages fill the inbox until it refuses one. The feed therefore finds no room at the
  // moment it is told to stop.
  while (s->follower().inbox().offer(fo::followerInput{}, base::Offer::reportFull)) {
  }
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  s->follower().reconcileFollowerFeeds();
  uhr.sleep(300ms);
  std::optional<fo::melderLaufEnde> ende;
  // Each round takes one message and so frees one place, which the waiting feed can use. The
  // fillers carry no melderEnde and are dropped. Time passes only when the inbox is empty, 10 ms a
  // round.
  for (int i = 0; i < 200 && !ende; ++i) {
    std::optional<fo::followerInput> m = s->follower().inbox().tryRecv();
    if (!m) uhr.sleep(10ms);
    if (m && m->melderEnde) ende = m->melderEnde;
  }
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->InterfaceID, "z");
  // An ordered stop counts as an outage as well: from here on the station gives no news, whoever
  // ended the feed.
  EXPECT_TRUE(ende->Ausfall);
}

// "z" delivers, "z2" is listed online but has no feed, "z3" is switched off.
class AuskunftAnzeigeTest : public AuskunftLauf {
 protected:
  // The interface list of the base class is replaced as a whole. z2 gets an online status, so its
  // silence shows as missing feedback and not as an offline station. Train T stands in B, the
  // block that hangs on z2.
  void SetUp() override {
    AuskunftLauf::SetUp();
    base::MutexLock lock(s->mu);
    project::Interface aus = schnittstelle("z3", "Z3", 12, true);
    aus.Enabled = false;
    s->project.Interfaces = {schnittstelle("z", "Z21", 10, true),
                             schnittstelle("z2", "Z2", 11, false), aus};
    s->treiber().interfaceStatuses["z2"] = InterfaceRuntime{.Status = "online", .Online = true};
    project::Train t;
    t.ID = "T";
    t.Name = "T";
    t.Placement = project::TrainPlacement{};
    t.Placement->BlockID = "B";
    t.Placement->ForwardEnd = 1;
    s->project.Trains.push_back(t);
  }
  // Asks the engine whether train T could set off from B and returns its reason for refusing. The
  // text "keine Antwort" stands for a query that got no answer within 2 s, so it cannot be taken
  // for an empty reason.
  std::string kopfAbsage() {
    auto antwort = base::Chan<fo::followerZugStand>::make(1);
    fo::followerInput m;
    m.zugStand = fo::followerZugStandQuery{"T", "B", antwort};
    EXPECT_TRUE(s->follower().inbox().offer(std::move(m), base::Offer::reportFull));
    std::optional<fo::followerZugStand> z;
    base::select(base::recvCase(antwort, [&](std::optional<fo::followerZugStand> v) { z = v; }),
                 base::timeoutCase(uhr, 2s));
    return z ? z->KopfAbsage : "keine Antwort";
  }
};

TEST_F(AuskunftAnzeigeTest, SilentStationsShowAfterTheStartGraceSwitchedOffOnesAtOnce) {
  // Subscribed before the start, so the frames of the first display are caught too.
  const base::Chan<followerFrame> abo = s->follower().hub().subscribe();
  starten({block("A", "z", "1.1"), block("B", "z2", "1.2"), block("C", "z3", "1.3")});
  // After 6 s z is AKTIV and the switched-off z3 already shows at C. z2 is still within its start
  // grace: the display leaves B out, and the query asks the user to try again in a few seconds.
  uhr.sleep(6s);
  EXPECT_EQ(
      hallo(),
      R"({"bloecke":{"C":"C hat keine Melder-Auskunft — Z3 ist ausgeschaltet"},"weichen":{}})");
  EXPECT_EQ(kopfAbsage(), "Z2 meldet sich noch nicht — in ein paar Sekunden noch einmal abfahren");
  std::vector<std::string> frames;
  // Empties the subscription and keeps the frames that carry the display. A frame is a pointer and
  // may be null, hence the check before it is read.
  while (std::optional<followerFrame> f = abo.tryRecv())
    if (*f && (*f)->find("ohneAuskunft") != std::string::npos) frames.push_back(**f);
  const int64_t zaehler = s->follower().seq().blocklock.load();

  // 21 s after the start the grace of z2 is over as well. B joins C in one single publication, so
  // the counter rises by exactly 1 although many ticks have run.
  uhr.sleep(15s);
  EXPECT_EQ(hallo(),
            R"({"bloecke":{"B":"B hat keine Melder-Auskunft — Z2 liefert gerade keine Melder",)"
            R"("C":"C hat keine Melder-Auskunft — Z3 ist ausgeschaltet"},"weichen":{}})");
  EXPECT_EQ(s->follower().seq().blocklock.load(), zaehler + 1);
  while (std::optional<followerFrame> f = abo.tryRecv())
    if (*f && (*f)->find("ohneAuskunft") != std::string::npos) frames.push_back(**f);
  ASSERT_FALSE(frames.empty());
  EXPECT_THAT(frames.back(), HasSubstr(R"("kind":"blocklock","ohneAuskunft":{"bloecke":{"B":)"));
  EXPECT_EQ(kopfAbsage(),
            "B hat keine Melder-Auskunft — Z2 liefert gerade keine Melder — Dravo-Talvor fährt "
            "hier nicht selbst, von Hand hinausfahren");

  // Offline: the empty display, once.
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  // With the hardware offline no gap is claimed. The counter is read after the display was emptied
  // and must stand still for another second: the empty display is not sent again at every tick.
  uhr.sleep(300ms);
  EXPECT_EQ(hallo(), R"({"bloecke":{},"weichen":{}})");
  const int64_t aus = s->follower().seq().blocklock.load();
  uhr.sleep(1s);
  EXPECT_EQ(s->follower().seq().blocklock.load(), aus);
  s->follower().hub().unsubscribe(abo);
}

// The halt and the logbook on a hand-made run state of a server that is not started.
class AuskunftHalt : public ServerFixture {
 protected:
  // Brings z to AKTIV without sleeping. The list names it online, run 1 is announced, and takt is
  // called with a time 5 s ahead, which ends the start grace. neu() comes last because it builds
  // the map from all of this.
  void SetUp() override {
    s = bauen();
    lauf = fo::neuerFollowerLauf();
    lauf.topo["A"] = block("A", "z", "1.1");
    lauf.topo["B"] = block("B", "z", "1.2");
    lauf.auskunft.name = [](const std::string&) { return std::string("Z21"); };
    lauf.auskunftBuch.uhr = [this] { return uhr.now(); };
    {
      base::MutexLock lock(s->mu);
      s->project.Interfaces = {schnittstelle("z", "Z21", 10, true)};
      s->hardwareOnline = true;
      s->treiber().interfaceStatuses["z"] = InterfaceRuntime{.Status = "online", .Online = true};
      project::Train t;
      t.ID = "T";
      t.Name = "T";
      t.Locos = {project::TrainVehicle{"l1", false}};
      s->project.Trains.push_back(t);
    }
    fo::melderZentralenListe l;
    l.gen = 1;
    l.online = {{"z", true}};
    lauf.auskunft.listeSetzen(l, uhr.now());
    lauf.auskunft.ansage("z", 1, uhr.now());
    lauf.auskunft.takt(uhr.now().add(5s));
    lauf.trainSt["T"].BlockID = "A";
    lauf.orders["T"].Dir = 1;
    // Stands in for the drive queue. With voll set it refuses the command and records nothing;
    // otherwise each accepted command lands in befehle.
    s->follower().takt.enqueueDriveCmd = [this](const driveCmd& c) {
      if (voll) return false;
      befehle.push_back(c);
      return true;
    };
    neu();
  }
  void TearDown() override { s->stop(); }
  // One step at the current simulated time: it brings lauf.karte up to date and writes the logbook
  // lines that are due. A change to lauf.auskunft has no effect on halt() before this has run.
  void neu() { auskunftNeu(*s, lauf, uhr.now()); }
  // True means that the train's block has no information, also when the stop could not be queued.
  // Indexing orders creates an entry if an earlier halt removed it, so tests that halt again set
  // Dir first.
  bool halt() {
    base::MutexLock lock(s->mu);
    return auskunftHaltLocked(*s, lauf, s->project.Trains[0], lauf.orders["T"], &lauf.trainSt["T"],
                              uhr.now(), logs);
  }
  // A copy taken under the lock, oldest entry first, so the tests can look at it without holding
  // mu.
  std::vector<json::Value> logbuch() {
    base::MutexLock lock(s->mu);
    return {s->project.Logbuch.begin(), s->project.Logbuch.end()};
  }
  // The member as JSON text: strings keep their quotation marks and numbers have none, which is
  // why the expected values look like "\"T\"" and "3". A missing member gives an empty text.
  static std::string feld(const json::Value& e, const char* n) {
    const json::Value* v = e.find(n);
    return v ? json::marshal(*v).value() : "";
  }

  fo::followerLauf lauf;
  std::unique_ptr<Server> s;
  std::vector<driveCmd> befehle;
  std::vector<std::string> logs;
  bool voll = false;
};

// The display words its gaps anew whenever a gap, its cause, the station's or the block's
// name, or the turnout's name changed, and publishes nothing while all of them stay the same.
TEST_F(AuskunftHalt, TheDisplayIsWordedAnewWhenAGapOrANameChanges) {
  {
    base::MutexLock lock(s->mu);
    project::Interface aus = schnittstelle("z3", "Z3", 12, true);
    aus.Enabled = false;
    s->project.Interfaces.push_back(aus);
  }
  // The map is written by hand and not built by neu(), so each cause can be changed alone.
  // Turnouts have an inner key, "id:W1", and the display uses the id that weicheID gives for it,
  // "W1".
  fo::auskunftKarte k;
  k.grund["A"] = {fo::auskunftArt::aus, "z3", ""};
  k.weicheGrund["id:W1"] = {fo::auskunftArt::aus, "z3", ""};
  k.weicheID["id:W1"] = "W1";
  k.weicheName["id:W1"] = "Nord";
  auto schritt = [&] {
    // A map of the same content is a new object at every rebuild.
    lauf.karte = std::make_shared<const fo::auskunftKarte>(k);
    auskunftAnzeigeTakt(*s, lauf, uhr.now());
    std::shared_ptr<const json::Value> a = s->follower().ohneAuskunft.load();
    return a ? json::marshal(*a).value() : "";
  };
  // The expected display. An empty text for the block means that A is not listed at all, not that
  // it is listed with an empty reason.
  auto anzeige = [](const std::string& a, const std::string& w) {
    return R"({"bloecke":{)" + (a.empty() ? "" : R"("A":")" + a + R"(")") +
           R"(},"weichen":{"W1":")" + w + R"("}})";
  };
  ASSERT_EQ(schritt(), anzeige("A hat keine Melder-Auskunft — Z3 ist ausgeschaltet",
                               "Weiche Nord hat keine Melder-Auskunft — Z3 ist ausgeschaltet"));
  int64_t zaehler = s->follower().seq().blocklock.load();
  schritt();
  EXPECT_EQ(s->follower().seq().blocklock.load(), zaehler) << "nothing changed";

  // Replaces the whole plan model by one block. Before the first call the plan has no A, and the
  // display falls back on the name in the driving map.
  auto imPlan = [&](json::Value::Object block) {
    base::MutexLock lock(s->mu);
    s->project.TrackPlan.Model =
        json::Value::Object{{"blocks", json::Value::Array{json::Value(std::move(block))}}};
  };
  struct Fall {
    const char* was;
    std::function<void()> aendern;
    std::string block, weiche;
  };
  // The cases build on each other: the station stays "Ost" and the block stays "Gleis 2" in the
  // later ones. The last case leaves the cause of A in grund and merely adds A to mit, and A still
  // leaves the display, so mit decides.
  const Fall faelle[] = {
      {"the station is renamed",
       [&] {
         base::MutexLock lock(s->mu);
         s->project.Interfaces[1].Name = "Ost";
       },
       "A hat keine Melder-Auskunft — Ost ist ausgeschaltet",
       "Weiche Nord hat keine Melder-Auskunft — Ost ist ausgeschaltet"},
      {"the block gets a name in the plan",
       [&] {
         imPlan({{"id", "A"}, {"name", "Gleis 1"}});
       },
       "Gleis 1 hat keine Melder-Auskunft — Ost ist ausgeschaltet",
       "Weiche Nord hat keine Melder-Auskunft — Ost ist ausgeschaltet"},
      {"the block's name changes",
       [&] {
         imPlan({{"id", "A"}, {"name", "Gleis 2"}});
       },
       "Gleis 2 hat keine Melder-Auskunft — Ost ist ausgeschaltet",
       "Weiche Nord hat keine Melder-Auskunft — Ost ist ausgeschaltet"},
      {"the gap's cause changes", [&] { k.grund["A"].art = fo::auskunftArt::weg; },
       "Gleis 2 hat keine Melder-Auskunft — die eingetragene Rückmelde-Zentrale gibt es im Projekt "
       "nicht mehr",
       "Weiche Nord hat keine Melder-Auskunft — Ost ist ausgeschaltet"},
      {"the turnout's name changes", [&] { k.weicheName["id:W1"] = "Süd"; },
       "Gleis 2 hat keine Melder-Auskunft — die eingetragene Rückmelde-Zentrale gibt es im Projekt "
       "nicht mehr",
       "Weiche Süd hat keine Melder-Auskunft — Ost ist ausgeschaltet"},
      {"the block's gap closes", [&] { k.mit.insert("A"); }, "",
       "Weiche Süd hat keine Melder-Auskunft — Ost ist ausgeschaltet"},
  };
  for (const Fall& f : faelle) {
    f.aendern();
    EXPECT_EQ(schritt(), anzeige(f.block, f.weiche)) << f.was;
    // Exactly one publication per change, whether one text changed or, as with the station's name,
    // two. The counter is then taken over as the base of the next case.
    EXPECT_EQ(s->follower().seq().blocklock.load(), zaehler + 1) << f.was;
    zaehler = s->follower().seq().blocklock.load();
  }
}

TEST_F(AuskunftHalt, ABrokenStreamStopsTheTrainOnceAndEndsItsOrder) {
  EXPECT_FALSE(halt()) << "the station delivers";
  EXPECT_TRUE(umstellMelderLebt(*s, "z")) << "alive for switching protection while AKTIV";
  // Run 1 breaks off and the new list reports z as offline. The list decides the wording: with it
  // the reason is "nicht online", while a broken run under a list that still says online gives
  // "liefert gerade keine Melder".
  lauf.auskunft.ende("z", 1, true, false, "", uhr.now(), uhr.now());
  lauf.auskunft.listeSetzen(
      fo::melderZentralenListe{.gen = 2, .online = {{"z", false}}, .aus = {}, .ohneMelder = {}},
      uhr.now());
  neu();
  EXPECT_FALSE(umstellMelderLebt(*s, "z"));
  // A stop that the queue refuses must not end the order or write a line, or the train would drive
  // on with nothing left to stop it. So halt() stays true and the order stays, and the next call
  // tries again.
  voll = true;
  EXPECT_TRUE(halt()) << "tried, the queue is full";
  EXPECT_TRUE(halt());
  EXPECT_TRUE(lauf.orders.contains("T"));
  EXPECT_THAT(logs, IsEmpty());
  voll = false;
  // Now the queue takes the stop: one command at step 0 without emergency, the order is removed,
  // and the log and the logbook get one line each. The two refused attempts left no trace in
  // either.
  EXPECT_TRUE(halt());
  ASSERT_EQ(befehle.size(), 1u);
  EXPECT_EQ(befehle[0].trainID, "T");
  EXPECT_EQ(befehle[0].locoID, "l1");
  EXPECT_EQ(befehle[0].step, 0);
  EXPECT_FALSE(befehle[0].emergency);
  EXPECT_EQ(befehle[0].reason, "Rückmelde-Zentrale fehlt — Halt");
  EXPECT_FALSE(lauf.orders.contains("T"));
  EXPECT_THAT(logs,
              ElementsAre("🛑 Fahren V2: T — A hat keine Melder-Auskunft — Z21 ist nicht "
                          "online (A), Auftrag beendet. Nach der Wiederkehr neu abfahren."));
  const std::vector<json::Value> lb = logbuch();
  ASSERT_EQ(lb.size(), 1u);
  EXPECT_EQ(feld(lb[0], "kind"), R"("stoerung")");
  EXPECT_EQ(feld(lb[0], "name"), R"("T")");
  EXPECT_EQ(feld(lb[0], "msg"), R"("Rückmelde-Zentrale fehlt: Zug angehalten, der Fahrauftrag ist )"
                                R"(beendet — nach ihrer Wiederkehr neu abfahren.")");
  EXPECT_EQ(feld(lb[0], "sev"), "3");
}

// Whether a block has information is kept per train; a new map and a move into another block
// both ask again.
TEST_F(AuskunftHalt, ANewMapOrAnotherBlockIsAskedAgain) {
  // A map in which the named blocks have information and the other one of A and B lacks it because
  // z is offline.
  const auto karte = [](std::set<std::string> mit) {
    auto k = std::make_shared<fo::auskunftKarte>();
    k->mit = std::move(mit);
    for (const char* b : {"A", "B"})
      if (!k->mit.contains(b)) k->grund[b] = fo::auskunftGrund{fo::auskunftArt::offline, "z", ""};
    return k;
  };
  struct Schritt {
    const char* was;
    std::set<std::string> mit;
    const char* block;
    bool haelt;
  } schritte[] = {
      {"both delivering", {"A", "B"}, "A", false},  {"into B", {"A", "B"}, "B", false},
      {"a new map without B", {"A"}, "B", true},    {"back in A", {"A"}, "A", false},
      {"into B under the same map", {}, "B", true},
  };
  // Holds the map from one step to the next, so the last step runs under the very same object as
  // the one before. There the train moves from A, which has information, to B, which has none: an
  // answer kept for the map alone would miss the halt.
  fo::auskunftKarteZeiger gehalten;
  for (const Schritt& sch : schritte) {
    SCOPED_TRACE(sch.was);
    // An empty set keeps the last step's map.
    if (!sch.mit.empty()) gehalten = karte(sch.mit);
    // The map is put in directly; neu() would replace it by one built from the delivering station.
    // The order is renewed below because a halt ends it.
    lauf.karte = gehalten;
    lauf.trainSt["T"].BlockID = sch.block;
    lauf.orders["T"].Dir = 1;
    befehle.clear();
    EXPECT_EQ(halt(), sch.haelt);
    EXPECT_EQ(befehle.size(), sch.haelt ? 1u : 0u);
  }
}

// The tick hands the train's block as its entry in the driving map: found by it, whether the
// block has information is what its name says, block by block and under each new map.
TEST_F(AuskunftHalt, TheBlocksEntryAnswersAsItsName) {
  {
    base::MutexLock lock(s->mu);
    // y gets no announcement of a run, unlike z in SetUp, so the new block C is the one without
    // information.
    s->project.Interfaces.push_back(schnittstelle("y", "Y", 11, true));
  }
  lauf.topo["C"] = block("C", "y", "2.1");
  neu();
  ASSERT_TRUE(lauf.karte);
  // Looking up by entry works with addresses inside one particular driving map, so the built map
  // must name lauf.topo itself and not a copy with equal content.
  ASSERT_EQ(lauf.karte->mitKarte, &lauf.topo) << "built over the driving map, so asked by entry";
  // Hides the fixture's halt() and passes the block's entry as the last argument. The block must
  // be in lauf.topo, since the result of find is used unchecked.
  const auto halt = [&](const std::string& b) {
    lauf.trainSt["T"].BlockID = b;
    lauf.orders["T"].Dir = 1;
    befehle.clear();
    base::MutexLock lock(s->mu);
    return auskunftHaltLocked(*s, lauf, s->project.Trains[0], lauf.orders["T"], &lauf.trainSt["T"],
                              uhr.now(), logs, &lauf.topo.find(b)->second);
  };
  // C's station never announced itself: C alone has no information.
  const std::pair<const char*, bool> schritte[] = {
      {"A", false}, {"C", true}, {"B", false}, {"C", true}, {"A", false}};
  for (const auto& [b, haelt] : schritte) {
    SCOPED_TRACE(b);
    EXPECT_EQ(halt(b), haelt);
    EXPECT_EQ(befehle.size(), haelt ? 1u : 0u);
  }
  // A and B were just answered with "has information". After the run has ended and neu() has built
  // a new map, the answer kept for the old one must not be used.
  lauf.auskunft.ende("z", 1, true, false, "", uhr.now(), uhr.now());
  lauf.auskunft.listeSetzen(
      fo::melderZentralenListe{.gen = 2, .online = {{"z", false}}, .aus = {}, .ohneMelder = {}},
      uhr.now());
  neu();
  for (const char* b : {"A", "B"}) {
    SCOPED_TRACE(b);
    EXPECT_TRUE(halt(b)) << "the new map has no information here";
  }
}

// The map is kept while nothing it is built from changed, and after each change of a station's
// state, the held occupancy or the driving map it equals a fresh build.
TEST_F(AuskunftHalt, TheKeptMapFollowsEveryChangeOfWhatItIsBuiltFrom) {
  lauf.kontakte = fo::kartenKontakteAus(lauf.topo);
  // Builds a second map from the same stations, driving map and occupancy at the same time and
  // compares it with the kept one member by member. A change that the keeping overlooks shows up
  // as a difference here.
  auto wieFrisch = [&](const char* schritt) {
    SCOPED_TRACE(schritt);
    const std::shared_ptr<fo::auskunftKarte> f = fo::auskunftKarteBauen(
        lauf.auskunft, lauf.topo, fo::melderEntscheidung(lauf, fo::kAuskunftHalt, uhr.now()));
    ASSERT_TRUE(lauf.karte);
    const fo::auskunftKarte& k = *lauf.karte;
    EXPECT_EQ(k.mit, f->mit);
    EXPECT_EQ(k.grund, f->grund);
    EXPECT_EQ(k.weicheMit, f->weicheMit);
    EXPECT_EQ(k.weicheGrund, f->weicheGrund);
    EXPECT_EQ(k.weicheID, f->weicheID);
    EXPECT_EQ(k.aktiv, f->aktiv);
  };
  neu();
  // Keeps the pointer. Equal pointers later prove that the map was reused; equal content could
  // also come from a needless rebuild.
  const fo::auskunftKarteZeiger erste = lauf.karte;
  neu();
  EXPECT_EQ(lauf.karte, erste) << "nothing changed";
  EXPECT_THAT(lauf.karte->mit, ElementsAre("A", "B"));
  wieFrisch("delivering");
  // While every station delivers, the map reads no occupancy: a sensor's change keeps it.
  lauf.melderOcc["z"]["1.1"] = true;
  neu();
  EXPECT_EQ(lauf.karte, erste) << "occupied at a delivering station";
  wieFrisch("occupied while delivering");
  lauf.melderOcc["z"]["1.1"] = false;

  lauf.auskunft.ansage("z", 2, uhr.now());  // a new run: starting again
  neu();
  EXPECT_THAT(lauf.karte->mit, IsEmpty());
  wieFrisch("starting");
  lauf.melderOcc["z"]["1.1"] = true;
  neu();
  EXPECT_THAT(lauf.karte->mit, ElementsAre("A")) << "occupied at a starting station";
  wieFrisch("occupied");
  lauf.melderOcc["z"]["1.1"] = false;
  // The sensor is free again but was occupied just now, so its last occupancy still counts for a
  // while and A keeps its information. After 6 s that hold is over and the map must change
  // although no sensor reported anything: passing time alone can make it outdated.
  lauf.melderLastOcc["z"]["1.1"] = uhr.now();
  neu();
  EXPECT_THAT(lauf.karte->mit, ElementsAre("A")) << "held";
  uhr.sleep(6s);
  neu();
  EXPECT_THAT(lauf.karte->mit, IsEmpty()) << "the hold ran out";
  wieFrisch("hold over");

  // Run 2 ends and the list says offline. The cause of A changes from starting to offline, so
  // comparing which blocks have information would not be enough: it was none before and is none
  // now.
  lauf.auskunft.ende("z", 2, true, false, "", uhr.now(), uhr.now());
  lauf.auskunft.listeSetzen(
      fo::melderZentralenListe{.gen = 2, .online = {{"z", false}}, .aus = {}, .ohneMelder = {}},
      uhr.now());
  neu();
  ASSERT_TRUE(lauf.karte->grund.contains("A"));
  EXPECT_EQ(lauf.karte->grund.at("A").art, fo::auskunftArt::offline);
  wieFrisch("offline");

  // A new map of the same size, with its own contact list.
  lauf.topo.erase("B");
  lauf.topo["C"] = block("C", "z", "1.3");
  // The contact list is derived from the driving map and has to be rebuilt with it.
  lauf.kontakte = fo::kartenKontakteAus(lauf.topo);
  neu();
  EXPECT_TRUE(lauf.karte->grund.contains("C"));
  EXPECT_FALSE(lauf.karte->grund.contains("B"));
  wieFrisch("new map");
}

TEST_F(AuskunftHalt, AStartingStationHaltsNobodyAndAnAutomaticTrainWaits) {
  lauf.auskunft.ansage("z", 2, uhr.now());  // a new run: starting again
  neu();
  EXPECT_FALSE(halt());
  // Run 2 breaks off while the list of SetUp still calls z online, so the reason is "liefert
  // gerade keine Melder". A station that is merely starting halted nobody just before.
  lauf.auskunft.ende("z", 2, true, false, "", uhr.now(), uhr.now());
  neu();
  // Both modes stop the train, but they treat the order differently: "auto" holds it and drives on
  // by itself, "stellwerk" ends it. The order, the state and the logs are set anew because the
  // first round changed them.
  for (const char* modus : {"auto", "stellwerk"}) {
    SCOPED_TRACE(modus);
    lauf.orders["T"].Dir = 1;
    fo::autoState& a = lauf.autoSt["T"];
    a.Mode = modus;
    a.On = true;
    a.Departed = true;
    logs.clear();
    ASSERT_TRUE(halt());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_THAT(logs[0], HasSubstr(std::string(modus) == "auto"
                                       ? "Auftrag angehalten. Weiterfahrt, sobald die Zentrale "
                                         "wieder meldet."
                                       : "Auftrag beendet."));
    EXPECT_EQ(a.WaitWhy, "A hat keine Melder-Auskunft — Z21 liefert gerade keine Melder");
    // The next attempt is due 4 s after the halt, so a waiting train does not ask at every tick.
    EXPECT_EQ(a.NextAt, uhr.now().add(4s));
  }
  // Entry 0 is the one from the "auto" round, the first of the two.
  EXPECT_EQ(
      feld(logbuch()[0], "msg"),
      R"("Rückmelde-Zentrale fehlt: Zug angehalten — fährt weiter, sobald sie wieder meldet.")");
}

TEST_F(AuskunftHalt, AnAutomaticTrainWaitsBeforeDepartureAndSaysSoOncePerCause) {
  // A state of its own, not the one in lauf.autoSt. The gate remembers its last cause there, which
  // is how a repeated call knows that nothing is new to say.
  fo::autoState a;
  const auto tor = [&] {
    return autoAuskunftTor(*s, "T", &a, lauf.topo, &lauf.trainSt["T"], lauf.orders, uhr.now());
  };
  // False lets the train depart; true means wait, with the time of the next question in NextAt and
  // the reason in WaitWhy.
  EXPECT_FALSE(tor());
  lauf.auskunft.ansage("z", 2, uhr.now());
  neu();
  ASSERT_TRUE(tor());
  EXPECT_EQ(a.NextAt, uhr.now().add(1s)) << "a starting station is asked again soon";
  EXPECT_EQ(a.WaitWhy, "A hat noch keine Melder-Auskunft — Z21 verbindet sich gerade");
  // The same cause a second time: the train still waits, but no further line is written. The count
  // below rests on this.
  ASSERT_TRUE(tor());
  lauf.auskunft.ende("z", 2, true, false, "", uhr.now(), uhr.now());
  neu();
  ASSERT_TRUE(tor());
  EXPECT_EQ(a.NextAt, uhr.now().add(4s));
  int zeilen = 0;
  // Adds 1 for each line that holds both parts. Three waiting calls with two causes, starting and
  // then broken off, give 2.
  for (const std::string& z : prozessZeilen())
    zeilen +=
        z.find("AUTO: T — A hat") != std::string::npos &&
        z.find("fährt von selbst weiter, sobald die Zentrale wieder meldet.") != std::string::npos;
  EXPECT_EQ(zeilen, 2) << "one line per change of cause";
}

TEST_F(AuskunftHalt, TheLogbookWritesLongOutagesOnceAndTheReturn) {
  // Sets the station's state directly, past runs and lists, and takes one step. No time passes
  // here, so the sleeps in between are the whole length of an outage.
  auto zustand = [&](fo::melderZustand z) {
    lauf.auskunft.geraete.at("z")->zustand = z;
    neu();
  };
  // Back within 1.5 s: nothing.
  zustand(fo::melderZustand::OHNE);
  uhr.sleep(1500ms);
  zustand(fo::melderZustand::AKTIV);
  // A line held back wrongly would come out now, well after the 2 s limit.
  uhr.sleep(3s);
  neu();
  EXPECT_THAT(logbuch(), IsEmpty());
  // Away longer: the line after 2 s, the return line when it delivers again.
  zustand(fo::melderZustand::OHNE);
  // 1.9 s is still too short; with another 100 ms the outage is exactly 2 s old and is written.
  // The second neu() right after shows that it is written once. The return is then noted at once,
  // without a delay.
  uhr.sleep(1900ms);
  neu();
  EXPECT_THAT(logbuch(), IsEmpty());
  uhr.sleep(100ms);
  neu();
  neu();
  std::vector<json::Value> lb = logbuch();
  ASSERT_EQ(lb.size(), 1u);
  EXPECT_EQ(feld(lb[0], "kind"), R"("geraet")");
  EXPECT_EQ(feld(lb[0], "name"), R"("Z21")");
  EXPECT_EQ(feld(lb[0], "msg"), R"("liefert keine Melder mehr (Melder-Verbindung unterbrochen) — )"
                                R"(die Automatik fährt nicht mehr in: A, B.")");
  EXPECT_EQ(feld(lb[0], "sev"), "2");
  zustand(fo::melderZustand::AKTIV);
  lb = logbuch();
  ASSERT_EQ(lb.size(), 2u);
  EXPECT_EQ(feld(lb[1], "msg"), R"("Rückmelde-Zentrale meldet wieder — Sperre aufgehoben.")");
  EXPECT_EQ(feld(lb[1], "sev"), "1");

  // Starting again when the 2 s are up: the line waits; AKTIV writes none.
  zustand(fo::melderZustand::OHNE);
  // The station is away for 4 s in all, 1 s silent and 3 s starting, yet nothing is written while
  // it starts. As no outage was written, AKTIV has no return to report either, and the count stays
  // at 2.
  uhr.sleep(1s);
  zustand(fo::melderZustand::ANLAUF);
  uhr.sleep(3s);
  neu();
  EXPECT_EQ(logbuch().size(), 2u);
  zustand(fo::melderZustand::AKTIV);
  EXPECT_EQ(logbuch().size(), 2u);
  // ... and falling back writes it at the next step.
  zustand(fo::melderZustand::OHNE);
  // The outage counts from the first loss and not from the fall back into OHNE: 4 s have passed by
  // then, so the line comes in that same step without another 2 s of waiting.
  uhr.sleep(1s);
  zustand(fo::melderZustand::ANLAUF);
  uhr.sleep(3s);
  zustand(fo::melderZustand::OHNE);
  EXPECT_EQ(logbuch().size(), 3u);

  // A disabled interface writes nothing.
  zustand(fo::melderZustand::AKTIV);
  // Read after the switch to AKTIV, because the outage just written may bring a return line that
  // must not be counted against the disabled interface.
  const size_t vorher = logbuch().size();
  {
    base::MutexLock lock(s->mu);
    s->project.Interfaces[0].Enabled = false;
  }
  zustand(fo::melderZustand::OHNE);
  uhr.sleep(3s);
  neu();
  EXPECT_EQ(logbuch().size(), vorher);
}

TEST_F(AuskunftHalt, ASetUpThatKeepsFailingIsWrittenOnceAfterTwoRunsAndTenSeconds) {
  // A station that never delivered in this world: no outage line first.
  lauf.auskunftBuch.stand.reset();
  lauf.auskunft.geraete.at("z")->zustand = fo::melderZustand::OHNE;
  neu();
  const size_t vorher = logbuch().size();
  int64_t r = 2;
  // Each call ends another run, numbered from 3 on, as a failed set-up with the reason "Port
  // belegt", and takes one step.
  auto gescheitert = [&] {
    lauf.auskunft.ende("z", ++r, false, true, "Port belegt", uhr.now(), uhr.now());
    neu();
  };
  gescheitert();
  uhr.sleep(9s);
  gescheitert();
  EXPECT_EQ(logbuch().size(), vorher) << "two runs, but only 9 s";
  // Traced from the first failure: failures at 0 s and 9 s are not enough. The next one at 25 s
  // comes 16 s after the last and starts a new count. Those at 30 s and 35 s follow closely, and
  // at 35 s the new count is 10 s old: the line is written. The one at 40 s belongs to the same
  // episode and adds nothing.
  uhr.sleep(16s);
  gescheitert();
  EXPECT_EQ(logbuch().size(), vorher) << "a gap over 15 s starts the count again";
  uhr.sleep(5s);
  gescheitert();
  uhr.sleep(5s);
  gescheitert();
  std::vector<json::Value> lb = logbuch();
  ASSERT_EQ(lb.size(), vorher + 1);
  EXPECT_EQ(feld(lb.back(), "msg"), R"("liefert keine Melder (Melder-Aufbau gescheitert: Port )"
                                    R"(belegt) — die Automatik fährt nicht in: A, B.")");
  uhr.sleep(5s);
  gescheitert();
  EXPECT_EQ(logbuch().size(), vorher + 1) << "once per episode";
}

class ZentralenHttp : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    // The HTTP server is started from a thread of its own, and SetUp goes on once starten has
    // returned.
    std::thread([this] { http.starten(s->Routes()); }).join();
  }
  void TearDown() override {
    // The HTTP side ends first, since its handlers call into the server that is stopped next.
    http.beenden();
    s->stop();
  }
  // extra takes complete header lines, each with its own line end, because it is put in front of
  // the Connection line as it stands.
  std::string get(const std::string& pfad, const std::string& extra = "") {
    return anfrage(http.adresse(), "GET " + pfad + " HTTP/1.1\r\nHost: pc\r\n" + extra +
                                       "Connection: close\r\n\r\n");
  }
  // Everything after the blank line that ends the headers; its four characters are skipped. An
  // answer without a blank line gives an empty body.
  static std::string koerper(const std::string& a) {
    const size_t p = a.find("\r\n\r\n");
    return p == std::string::npos ? "" : a.substr(p + 4);
  }
  EchterHttpServer http;
  std::unique_ptr<Server> s;
};

TEST_F(ZentralenHttp, NamesTheStationOfEveryDrawnBlockAndPiece) {
  EXPECT_EQ(koerper(get("/api/melder/zentralen")), R"({"einzige":"","zentralen":{}})");
  EXPECT_THAT(anfrage(http.adresse(),
                      "POST /api/melder/zentralen HTTP/1.1\r\nHost: pc\r\n"
                      "Content-Length: 0\r\nConnection: close\r\n\r\n"),
              AllOf(HasSubstr("405"), HasSubstr("Methode nicht erlaubt")));
  {
    base::MutexLock lock(s->mu);
    // z is the standard station for feedback. The plan below holds both cases: block A names
    // station "x", which is not in the project, and keeps it with the source "geloescht"; piece 7
    // names no station and gets z with the source "einzige". Blocks are keyed with "b:" and pieces
    // with "i:".
    project::Interface z = schnittstelle("z", "Z21", 10, true);
    z.StandardFor = {"feedback"};
    s->project.Interfaces = {z};
    ASSERT_TRUE(json::unmarshal(
        R"({"insts":[{"id":7,"type":"straight","px":0,"py":0,"rot":0,"fbAddr":"1.3"}],)"
        R"("blocks":[{"id":"A","name":"A","fbInterfaceId":"x","sensors":[{"addr":"1.1"}]}]})",
        s->project.TrackPlan.Model));
  }
  const std::string a = get("/api/melder/zentralen");
  const json::Value v = [&] {
    json::Value j;
    EXPECT_TRUE(json::unmarshal(koerper(a), j)) << a;
    return j;
  }();
  EXPECT_EQ(json::marshal(*v.find("zentralen")->find("b:A")).value(),
            R"({"adressen":["1.1"],"itf":"x","quelle":"geloescht"})");
  EXPECT_EQ(json::marshal(*v.find("zentralen")->find("i:7")).value(),
            R"({"adressen":["1.3"],"itf":"z","quelle":"einzige"})");
  EXPECT_EQ(v.find("einzige")->asString(), "z");
  // "Etag: " has 6 characters, so the value starts at tag + 6 and runs to the end of the line.
  // Sent back unchanged, it must bring a 304 without a body, as the plan has not changed in
  // between.
  const size_t tag = a.find("Etag: ");
  ASSERT_NE(tag, std::string::npos) << a;
  const std::string etag = a.substr(tag + 6, a.find("\r\n", tag) - tag - 6);
  const std::string wieder = get("/api/melder/zentralen", "If-None-Match: " + etag + "\r\n");
  EXPECT_THAT(wieder, HasSubstr("304"));
  EXPECT_EQ(koerper(wieder), "");
}

}  // namespace
}  // namespace talvor::server
