// A consist as the server shows and checks it: the consist endpoint over real HTTP, the
// departure check the drive-order start asks, the findings' note at the first automatic
// departure, the report of a halt that escalated, and a hand on the throttle of a consist
// locomotive; with in-process fake drivers for two stations and the dry-run simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/context.h"
#include "fahrstrasse/dispatcher.h"
#include "fakes/fake_driver.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "project/normalize.h"
#include "project/zug.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/modus.h"
#include "server/fahren/zwei_bloecke.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/lok/fahrbuch.h"
#include "server/lok/lok.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

namespace drv = sirdal::driver;
// Stations "a" and "b" share kFake and therefore one fake driver, whose call list covers both. The
// simulator station "s" has its own product and its own driver.
constexpr int64_t kFake = 500;
constexpr int64_t kSim = 501;

project::Interface station(std::string id, std::string name, int64_t produkt) {
  project::Interface i;
  i.ID = std::move(id);
  i.Name = std::move(name);
  i.DeviceID = produkt;
  i.Host = "127.0.0.1";
  i.Capabilities = {"drive"};
  // "a" is the standard station for driving, which lets a command without an interface name mean
  // the same wire as one that names "a". The check reads i.ID because id has already been moved
  // from.
  if (i.ID == "a") i.StandardFor = {"drive"};
  i.Enabled = true;
  return i;
}

// A curve rising linearly to `vmax` km/h at step 28 (none for 0).
project::Loco lok(std::string id, int64_t adresse, double vmax, std::string itf = "a") {
  project::Loco l;
  l.ID = id;
  // The ID is copied first and the name takes the moved string; the other way round, the ID would
  // be read from a moved-from string.
  l.Name = std::move(id);
  l.Address = adresse;
  l.Protocol = "dcc";
  l.SpeedSteps = 28;
  l.Interface = std::move(itf);
  // Entries are tenths of km/h, cut to whole numbers. For a vmax of 55, step 14 gives 275 and step
  // 28 gives 550. With vmax 0 the loop does not run and the curve stays empty.
  for (int i = 1; vmax > 0 && i <= 28; ++i)
    l.SpeedCurve.Forward.push_back(static_cast<int64_t>(vmax * 10 * i / 28));
  return l;
}

// Returns a pointer into p.Locos, so it is good until that vector changes, and null if the ID is
// unknown. Callers hold the server's mutex when p is the live project.
project::Loco* lokIn(project::File& p, const std::string& id) {
  for (project::Loco& l : p.Locos)
    if (l.ID == id) return &l;
  return nullptr;
}

// The order of loks matters: the first is the lead, the others follow it. Without platziert the
// train has no placement at all.
project::Train zug(std::string id, std::vector<std::string> loks, bool platziert = false) {
  project::Train t;
  t.ID = id;
  t.Name = std::move(id);
  for (std::string& l : loks) t.Locos.push_back(project::TrainVehicle{std::move(l), false});
  if (platziert) t.Placement = project::TrainPlacement{.BlockID = "b1"};
  return t;
}

// Runs a server behind a real HTTP listener, with three stations and a set of trains that each
// show one situation. Simulated time stands still unless a test or beiLaufenderZeit moves it.
class TraktionBefund : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {station("a", "A", kFake), station("b", "B", kFake),
                      station("s", "Sim", kSim)};
      // L4 and L4B share address 4 at different stations, so they are different wires. NB, N0 and
      // S0 have no address, and L5 has an address but no speed curve.
      f.Locos = {lok("L3", 3, 120),    lok("L4", 4, 55), lok("L4B", 4, 55, "b"),
                 lok("NB", 0, 0, "b"), lok("N0", 0, 0),  lok("S0", 0, 0, "s"),
                 lok("L5", 5, 0)};
      // G is the plain consist at one station, GB spans two stations, and GN has a follower
      // without an address. Z and ZS are led by a locomotive without an address, at a real and at
      // the simulated station. E and K have one locomotive each.
      f.Trains = {zug("G", {"L3", "L4"}), zug("GB", {"L3", "L4B"}), zug("GN", {"L3", "NB"}),
                  zug("Z", {"N0"}),       zug("ZS", {"S0"}),        zug("E", {"L4"}),
                  zug("K", {"L3"})};
      project::Normalize(f, "1.0.2");
      return f;
    };
    adresse = http.adresse();
    s = bauen();
    std::thread([&] { http.starten(s->Routes()); }).join();
    treiber->biete<drv::LocoController>();
    sim->biete<drv::LocoController>();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    ASSERT_TRUE(reg->Register(sim));
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->hardwareOnline = true;
    for (const char* id : {"a", "b", "s"}) s->treiber().interfaceStatuses[id].Online = true;
  }
  void TearDown() override {
    // The listener goes first, so that no request arrives at a server that is already stopped.
    http.beenden();
    s->stop();
  }
  // Runs f under the server's mutex; f must therefore not call anything that takes that mutex
  // itself.
  void aendern(const std::function<void(project::File&)>& f) {
    base::MutexLock lock(s->mu);
    f(s->project);
  }
  // An empty string means that nothing speaks against departure; otherwise it is the sentence
  // shown to the operator.
  std::string abfahrt(const std::string& id) {
    return s->fahrauftraege().nachbarn.traktionAbfahrtLocked(id);
  }
  std::vector<std::string> logbuch() { return fahrbuch(*s); }
  Antwort holen(std::string_view methode, std::string_view pfad) {
    return zerlegen(anfrage(http.adresse(), adminAnfrage(methode, pfad)));
  }
  // A hand command on locomotive 3 at station A while the simulated time runs.
  Antwort hand(int64_t speed) {
    const std::string body = base::sprintf(
        R"({"interfaceId":"a","address":3,"protocol":"dcc","speed":%d,"direction":"forward"})",
        speed);
    // A failed halt is repeated after pauses on the simulated clock. If the clock stood still
    // during the request, those pauses would not end and no answer would come.
    return beiLaufenderZeit(uhr, http.adresse(), adminAnfrage("POST", "/api/loco/speed", body),
                            400);
  }
  // The speed commands since the last call ("address step direction") and their times.
  std::vector<std::string> neueBefehle(std::vector<base::Time>* zeiten = nullptr) {
    std::vector<std::string> aus;
    const std::vector<fakes::FakeAufruf> alle = treiber->aufrufe();
    // Starts behind the calls already seen. The mark is then set to the end of the whole list,
    // other operations included, so calling this without using the result simply skips what has
    // happened so far.
    for (size_t i = gesehen_; i < alle.size(); ++i) {
      if (alle[i].op != "SetLocoSpeed") continue;
      aus.push_back(alle[i].detail);
      if (zeiten) zeiten->push_back(alle[i].zeit);
    }
    gesehen_ = alle.size();
    return aus;
  }
  int imLog(std::string_view teil) {
    int n = 0;
    for (const std::string& z : prozessZeilen()) n += z.find(teil) != std::string::npos;
    return n;
  }
  // Position in the call list of treiber up to which neueBefehle has reported; calls to the
  // simulator driver are not looked at.
  size_t gesehen_ = 0;

  EchterHttpServer http;
  std::shared_ptr<fakes::FakeDriver> treiber =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{kFake}, uhr);
  std::shared_ptr<fakes::FakeDriver> sim =
      std::make_shared<fakes::FakeDriver>("sim", std::set<int64_t>{kSim}, uhr);
  std::unique_ptr<Server> s;
};

TEST_F(TraktionBefund, EndpointShowsModeAndFindings) {
  // The blanks around the ID arrive encoded and are trimmed: the answer names train "G".
  Antwort a = holen("GET", "/api/train/traktion?id=%20G%20");
  EXPECT_EQ(a.status, 200);
  EXPECT_THAT(a.body, ::testing::StartsWith(
                          R"({"ok":true,"trainId":"G","loks":2,"abgleich":"kennlinie",)"
                          R"("abgleichSatz":{"text":"Abgleich über die Kennlinien: jede Lok )"
                          R"(bekommt ihre eigene Fahrstufe für dasselbe Tempo.",)"));
  // The lead reaches 120 km/h but L4 just 55, so the consist is capped and a warning is listed.
  EXPECT_THAT(a.body,
              ::testing::HasSubstr(R"("befunde":[{"code":"vmax-deckel","stufe":"warnung")"));

  // Index 0 is L3. One locomotive without a curve is enough to switch the whole consist from
  // matching by curve to matching by proportion.
  aendern([](project::File& p) { p.Locos[0].SpeedCurve.Forward.clear(); });
  EXPECT_THAT(holen("GET", "/api/train/traktion?id=G").body,
              ::testing::HasSubstr(R"("abgleich":"anteilig")"));
  // A single locomotive has nothing to match, so the mode is empty and its sentence is left out.
  EXPECT_EQ(holen("GET", "/api/train/traktion?id=K").body,
            R"({"ok":true,"trainId":"K","loks":1,"abgleich":"","befunde":[]})"
            "\n");
  a = holen("GET", "/api/train/traktion?id=nix");
  // An unknown train is a regular answer with ok set to false, not an HTTP error.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"ok":false,"reason":"zug-unbekannt"})"
                    "\n");
  a = holen("POST", "/api/train/traktion?id=G");
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.body, "Methode nicht erlaubt\n");
}

TEST_F(TraktionBefund, DepartureChecks) {
  struct fall {
    std::string zug;
    std::string absage;
  };
  // A missing address stops a train when its lead sits at a real station; the simulator's S0 may
  // go. In GN the follower lacks an address and is no obstacle, not even at another station. An
  // unknown train raises no objection here.
  const std::vector<fall> faelle = {
      {"G", ""},
      {"Z",
       "Die Führungslok „N0“ hat keine Adresse — der Zug fährt nicht ab (Adresse 0 erreicht an "
       "der Zentrale alle Loks)."},
      {"ZS", ""},
      {"GB", "Mehrfachtraktion nur an einer Zentrale — „L4B“ hängt an B, „L3“ an A."},
      {"GN", ""},
      {"unbekannt", ""},
  };
  for (const fall& f : faelle) EXPECT_EQ(abfahrt(f.zug), f.absage) << f.zug;

  // A locomotive of a placed consist in a one-locomotive train; two placed one-locomotive
  // trains on one address are no consist matter.
  aendern([](project::File& p) {
    // H puts L3 into a placed consist as a follower, which must block K, led by the same
    // locomotive. E and E2 end up with L4B alone, and neither blocks the other.
    p.Trains.push_back(zug("H", {"L5", "L3"}, true));
    p.Trains.push_back(zug("E2", {"L4B"}, true));
    project::zugMit(p, "E")->Placement = project::TrainPlacement{.BlockID = "b2"};
    project::zugMit(p, "E")->Locos.front().ID = "L4B";
  });
  EXPECT_EQ(abfahrt("K"),
            "Dieselbe Lok in zwei Zügen: „L3“ steckt auch in „H“ (gleiche Adresse an derselben "
            "Zentrale) — der Zug fährt nicht ab.");
  EXPECT_EQ(abfahrt("E"), "");

  // Removes E2 and H again, the last two added, so the next check sees none of the conflicts made
  // above.
  aendern([](project::File& p) { p.Trains.pop_back(), p.Trains.pop_back(); });
  {
    base::MutexLock lock(s->mu);
    // With station A offline, G is refused because of its follower L4, which the sentence names.
    s->treiber().interfaceStatuses["a"].Online = false;
  }
  EXPECT_EQ(abfahrt("G"),
            "Mitläufer „L4“ kann nicht mitfahren, ihre Zentrale ist nicht online — der Zug fährt "
            "nicht ab, sonst zöge die Führungslok sie mit.");
}

TEST_F(TraktionBefund, FindingsReachTheLogbookOncePerDeparture) {
  // The second argument says whether the train has already departed, and the result is the new
  // value. The first call for G therefore reports the findings, the second, given true, stays
  // quiet, and K has no consist to report on.
  const auto& abfahrtMit = s->fahrmodi().nachbarn.abfahrtMitTraktion;
  bool abgefahren = abfahrtMit("G", false);
  EXPECT_TRUE(abgefahren);
  EXPECT_TRUE(abfahrtMit("G", abgefahren));
  EXPECT_TRUE(abfahrtMit("K", false));
  EXPECT_THAT(logbuch(), ::testing::ElementsAre(
                             "G: Mehrfachtraktion geprüft: Der Zug fährt höchstens 55 km/h, weil "
                             "„L4“ nicht schneller kann. (2)"));
}

TEST_F(TraktionBefund, AHandOnTheLeadReachesTheFollowersOfEveryConsistItLeads) {
  aendern([](project::File& p) {
    // L3 also leads GB and GN. Without them G is the one consist under it, and the expected
    // commands stay limited to L3 and L4.
    std::erase_if(p.Trains, [](const project::Train& t) { return t.ID == "GB" || t.ID == "GN"; });
  });
  const std::string l3 = "a|dcc|3";
  Antwort a = hand(10);
  EXPECT_EQ(a.status, 200) << a.body;
  // Only G's follower: K is a single-locomotive train.
  EXPECT_THAT(neueBefehle(), ::testing::ElementsAre("3 10 forward", ::testing::StartsWith("4 ")));
  // The lead's last step is remembered per train and wire, the wire written as interface, protocol
  // and address.
  EXPECT_EQ(s->lok().traktionVorher("G", l3), 10);

  // Errors are scripted for commands to address 4 alone, one for each of the three attempts a halt
  // makes, so the halt finally fails.
  for (int i = 0; i < 3; ++i) treiber->fehlerSkripten("SetLocoSpeed 4", base::Error("stumm"));
  a = hand(0);
  EXPECT_EQ(a.status, 504);
  EXPECT_THAT(a.body, ::testing::StartsWith("Halt erreicht nicht alle Loks des Zugs: "));
  std::vector<base::Time> zeiten;
  // The lead gets its halt once and first. Only the follower that did not answer is tried again.
  EXPECT_THAT(neueBefehle(&zeiten),
              ::testing::ElementsAre("3 0 forward", "4 0 forward", "4 0 forward", "4 0 forward"));
  // One pause of 300 ms apart, not two. The simulated time runs on in steps of 10 ms while
  // the request waits, so a loaded machine that wakes the sender late adds a little.
  ASSERT_EQ(zeiten.size(), 4u);
  // Starts at 2 because entry 0 is the lead and entry 1 the follower's first attempt; the gaps
  // measured lie between attempts 1 and 2 and between 2 and 3.
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_GE(zeiten[i].sub(zeiten[i - 1]), std::chrono::milliseconds(300));
    EXPECT_LT(zeiten[i].sub(zeiten[i - 1]), std::chrono::milliseconds(600));
  }
  ASSERT_EQ(logbuch().size(), 1u);
  EXPECT_THAT(logbuch()[0], ::testing::StartsWith("G: Handregler: "));
  EXPECT_THAT(logbuch()[0], ::testing::EndsWith(" (3)"));
  // The lead did stop, so 0 is remembered even though the follower missed the halt.
  EXPECT_EQ(s->lok().traktionVorher("G", l3), 0);

  // A rising step that misses the follower: tried once, only the log hears of it.
  EXPECT_EQ(hand(10).status, 200);
  treiber->fehlerSkripten("SetLocoSpeed 4", base::Error("stumm"));
  // Skips the commands of the successful step 10, so the next count covers step 12 alone.
  neueBefehle();
  EXPECT_EQ(hand(12).status, 504);
  // One command to the lead and one attempt at the follower: unlike a halt, a higher step is not
  // repeated.
  EXPECT_EQ(neueBefehle().size(), 2u);
  EXPECT_EQ(logbuch().size(), 1u);
  EXPECT_EQ(imLog("Mehrfachtraktion: G — Handregler: "), 1);

  // The lead of two consists: both failures, one after the other.
  aendern([](project::File& p) { p.Trains.push_back(zug("H", {"L3", "L5"})); });
  // H adds L5 as a second follower of L3. Each of the two followers gets three errors, so that
  // both halts use up their attempts.
  for (int i = 0; i < 3; ++i) {
    treiber->fehlerSkripten("SetLocoSpeed 4", base::Error("stumm"));
    treiber->fehlerSkripten("SetLocoSpeed 5", base::Error("taub"));
  }
  a = hand(0);
  EXPECT_EQ(a.status, 504);
  EXPECT_THAT(a.body, ::testing::MatchesRegex(".*stumm.*; .*taub.*"));
  // One entry from the first failed halt and one for each of the two consists.
  EXPECT_EQ(logbuch().size(), 3u);
}

TEST_F(TraktionBefund, AHandOnAFollowerStopsItsTrainWithoutSendingToIt) {
  std::vector<std::string> gesendet;
  // Stands in for the broadcast to the browsers and keeps the train and its departed flag, so "G0"
  // means G, no longer departed.
  s->follower().followerBroadcastAutoMode = [&](const std::string& zug, const std::string&, bool,
                                                bool departed, const std::string&) {
    gesendet.push_back(zug + std::to_string(departed));
  };
  // Read before the hand message is built, because building it already raises the counter and
  // thereby outdates commands queued for G.
  const uint64_t gen = s->lok().traktionGen("G");
  const follower::followerHandMsg m = s->lok().traktionHandMeldung("a", "dcc", 4);
  EXPECT_TRUE(m.Ermittelt);
  EXPECT_THAT(m.Mitlaeufer, ::testing::ElementsAre("G"));
  // E is L4 alone: led by it.
  EXPECT_THAT(m.Fuehrung, ::testing::ElementsAre("E"));
  // G's queued commands are obsolete.
  EXPECT_EQ(s->lok().traktionGen("G"), gen + 1);
  EXPECT_THAT(s->lok().traktionHandMeldung("a", "dcc", 3).Fuehrung,
              ::testing::ElementsAre("G", "GB", "GN", "K"));
  // The standard station named or left out, the protocol in any case: one wire.
  EXPECT_THAT(s->lok().traktionHandMeldung("", " DCC", 3).Fuehrung,
              ::testing::ElementsAre("G", "GB", "GN", "K"));
  // L4B is the second vehicle of GB, but its lead sits at station A. Across two stations it does
  // not count as a follower.
  EXPECT_THAT(s->lok().traktionHandMeldung("b", "dcc", 4).Mitlaeufer, ::testing::IsEmpty());

  const auto& trifft = s->fahrauftraege().nachbarn.handTrifftFuehrung;
  // A message without the resolved train lists, so it has to be matched by wire: an empty
  // interface stands for the standard station, and the protocol is compared without regard to
  // case.
  follower::followerHandMsg alt{.Address = 3, .InterfaceID = "", .Protocol = "DCC"};
  EXPECT_TRUE(trifft(alt, "G"));
  alt.Address = 4;
  EXPECT_FALSE(trifft(alt, "G"));
  // m lists G among the trains where the locomotive is a follower, which is not a hit on the lead.
  EXPECT_FALSE(trifft(m, "G"));

  follower::followerLauf lauf;
  lauf.orders["G"] = follower::goOrder{};
  lauf.orders["K"] = follower::goOrder{};
  lauf.autoSt["G"] = follower::autoState{.Mode = "auto", .On = true, .Departed = true};
  // The engine state is made by hand, so the handler can be called directly. K has an order too
  // but does not contain L4.
  s->follower().nachbarn.traktionHandMitlaeufer(lauf, m);
  EXPECT_TRUE(lauf.orders["G"].StopWanted);
  // Names the wire that the stop leaves out: the locomotive in the operator's hand must not get a
  // command against it.
  EXPECT_EQ(lauf.orders["G"].StopOhne, "a|dcc|4");
  EXPECT_FALSE(lauf.orders["K"].StopWanted);
  EXPECT_FALSE(lauf.autoSt["G"].Departed);
  EXPECT_THAT(gesendet, ::testing::ElementsAre("G0"));
  EXPECT_THAT(logbuch(),
              ::testing::ElementsAre("G: Hand an „L4“ — Automatik für „G“ angehalten. (2)"));
}

TEST_F(TraktionBefund, AForeignThrottleOnTheLeadHaltsTheFollowers) {
  // The replaced queue stores what it is given and can be told to refuse, which plays a full
  // queue.
  std::vector<driveCmd> eingereiht;
  bool platz = true;
  s->lok().nachbarn.enqueueDriveCmd = [&](const driveCmd& c) {
    if (platz) eingereiht.push_back(c);
    return platz;
  };
  // The function expects the server's mutex to be held, and the train is looked up under the same
  // lock. The -1 is the direction that reappears in the queued command.
  const auto fremd = [&](const std::string& id) {
    base::MutexLock lock(s->mu);
    s->follower().takt.traktionFremdeHandLocked(*project::zugMit(s->project, id), -1);
  };
  // A train of one locomotive has no followers to halt, so there is neither a command nor an
  // entry.
  fremd("K");
  EXPECT_TRUE(eingereiht.empty());
  EXPECT_TRUE(logbuch().empty());
  fremd("G");
  ASSERT_EQ(eingereiht.size(), 1u);
  EXPECT_EQ(eingereiht[0].locoID, "L3");
  EXPECT_EQ(eingereiht[0].step, 0);
  EXPECT_EQ(eingereiht[0].dir, -1);
  // The command names the lead L3 but is meant for the followers alone, so the lead stays with the
  // foreign throttle.
  EXPECT_TRUE(eingereiht[0].nurMitlaeufer);
  EXPECT_EQ(eingereiht[0].reason, "fremder Regler an der Führungslok");
  // A full queue: the followers run on, and the operator is asked to stop everything.
  platz = false;
  fremd("G");
  // The first entry comes from the earlier call, when the queue still had room; the second comes
  // from this one.
  EXPECT_THAT(logbuch(),
              ::testing::ElementsAre(
                  "G: Fremder Regler an „L3“ — Mitläufer angehalten, Automatik für „G“ "
                  "losgelassen. (2)",
                  "G: Fremder Regler an „L3“ — der Halt der Mitläufer kam nicht in den Sender, "
                  "bitte ALLE HALT. (3)"));
}

TEST_F(TraktionBefund, ASavedTrainStopsTheLocomotivesThatLeftIt) {
  // The target is taken while L4 still has address 4. The later edits change the project but not
  // this copy, just as a remembered target outlives a save.
  const auto l4 = [&] {
    base::MutexLock lock(s->mu);
    return traktionZielVon(*lokIn(s->project, "L4"), "a");
  }();
  const auto gemerkt = [&] { return s->lok().traktionGemerkte("G").size(); };
  // Replaces the last vehicle of G and leaves its lead alone.
  const auto ohneL4 = [&](std::string ersatz) {
    aendern([&](project::File& p) { project::zugMit(p, "G")->Locos.back().ID = ersatz; });
  };
  // Step 10 with direction -1 is remembered. The direction is kept for the halt, which is why
  // "reverse" is expected below.
  s->lok().traktionMerken("G", 10, -1, l4);
  // Still in the train under another entry of the same wire, or with a new address.
  aendern([](project::File& p) { p.Locos.push_back(lok("L4x", 4, 0)); });
  // L4x has address 4 at the same station. The wire is still in the train, so there is nothing to
  // stop.
  ohneL4("L4x");
  s->lok().traktionNachSpeichern();
  ohneL4("L4");
  // Now the entry is back and its address has changed. The locomotive is still in the train, so
  // again nothing is sent.
  aendern([](project::File& p) { lokIn(p, "L4")->Address = 7; });
  s->lok().traktionNachSpeichern();
  EXPECT_EQ(gemerkt(), 1u);
  EXPECT_TRUE(treiber->aufrufe().empty());

  // With L5 in its place, L4 has left by entry and by wire. While the hardware is offline it is
  // not stopped, but it stays remembered for a later call.
  ohneL4("L5");
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  s->lok().traktionNachSpeichern();
  EXPECT_TRUE(treiber->aufrufe().empty());
  EXPECT_TRUE(logbuch().empty());
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = true;
  }
  treiber->fehlerSkripten("SetLocoSpeed 4", base::Error("stumm"));
  s->lok().traktionNachSpeichern();
  // A halt that failed keeps the locomotive remembered, so the next call tries again and forgets
  // it after success.
  EXPECT_EQ(gemerkt(), 1u);
  s->lok().traktionNachSpeichern();
  EXPECT_EQ(gemerkt(), 0u);
  // Both attempts go to address 4, where the locomotive was last driven, although its entry now
  // says 7.
  EXPECT_THAT(neueBefehle(), ::testing::ElementsAre(::testing::StartsWith("4 0 reverse"),
                                                    ::testing::StartsWith("4 0 reverse")));
  EXPECT_THAT(logbuch(), ::testing::ElementsAre(
                             "G: Nicht mehr im Zug: „L4“ ließ sich nicht anhalten: stumm (3)",
                             "G: Nicht mehr im Zug: „L4“ wurde angehalten. (2)"));

  // A deleted train: each of its remembered locomotives.
  s->lok().traktionMerken("G", 5, 1, l4);
  aendern([](project::File& p) { std::erase_if(p.Trains, [](auto& t) { return t.ID == "G"; }); });
  s->lok().traktionNachSpeichern();
  // The train is gone and so is its name, hence the substitute.
  EXPECT_EQ(logbuch().back(), "Zug ohne Namen: Nicht mehr im Zug: „L4“ wurde angehalten. (2)");
}

// Lists a station and a target for each pair but an error only where one is given. errs can
// therefore be shorter than ziele, and equal positions need not belong together.
traktionFehler fehlerBei(std::vector<std::pair<std::string, std::optional<base::Error>>> ziele) {
  traktionFehler f;
  for (auto& [itf, err] : ziele) {
    f.itfs.push_back(itf);
    f.ziele.push_back(traktionZiel{.itf = itf});
    if (err) f.errs.push_back(*err);
  }
  return f;
}

TEST_F(TraktionBefund, EscalationReportNamesStationsAndTheFirstFailure) {
  // The wording depends on the error code: the text "zu spät" appears nowhere in the expected
  // reason "keine Antwort".
  const base::Error zeit("zu spät", base::kDeadlineExceeded);
  const base::Error nack("vom Gerät abgelehnt (NACK)");
  // Station "a" failed twice and is named once. The first error decides the reason, so the timeout
  // wins over the later refusals.
  follower::traktionEskalation e = s->lok().traktionEskalationVon(
      "G", fehlerBei({{"a", zeit}, {"a", nack}, {"b", nack}}), {"a", "b"});
  EXPECT_EQ(e.zentralen, "A, B");
  EXPECT_EQ(e.grund, "keine Antwort");
  // Failed targets only at a station not given: every given one is named.
  e = s->lok().traktionEskalationVon("G", fehlerBei({{"s", zeit}}), {"a", "b"});
  EXPECT_EQ(e.zentralen, "A, B");
  EXPECT_EQ(e.grund, "Befehl kam nicht an");

  struct wort {
    std::optional<base::Error> err;
    std::string text;
  };
  // The first case wraps the refusal in another error and must still be recognized. Unknown texts
  // and a missing error share the general wording.
  const std::vector<wort> woerter = {
      {base::Error::wrap("Senden: vom Gerät abgelehnt (NACK)", {nack}), "Befehl abgelehnt"},
      {base::Error("Gleisprotokoll an der Zentrale nicht aktiv"), "Gleisprotokoll nicht aktiv"},
      {zeit, "keine Antwort"},
      {base::Error("kaputt"), "Befehl kam nicht an"},
      {std::nullopt, "Befehl kam nicht an"},
  };
  for (const wort& w : woerter)
    EXPECT_EQ(s->lok().traktionEskalationVon("G", fehlerBei({{"a", w.err}}), {"a"}).grund, w.text)
        << w.text;

  const follower::traktionEskalation g{.zug = "G", .zentralen = "A", .grund = "keine Antwort"};
  const std::string anfang =
      "„G“ ließ sich nicht anhalten (keine Antwort) — an A wurden alle Loks auf 0 gesetzt.";
  // The first flag adds the part about the automatic mode, the second the part about the route.
  // With both, a semicolon joins them; without a booked route, the advice to release it is dropped
  // too.
  EXPECT_EQ(traktionEskalationSatz(g, true, true),
            anfang +
                " Der Zug ist aus der Automatik genommen; Fahrweg bleibt gebucht. Prüfen, "
                "dann neu abfahren oder den Fahrweg von Hand freigeben.");
  EXPECT_EQ(traktionEskalationSatz(g, true, false),
            anfang + " Der Zug ist aus der Automatik genommen. Prüfen, dann neu abfahren.");
  EXPECT_EQ(traktionEskalationSatz(g, false, true),
            anfang +
                " Fahrweg bleibt gebucht. Prüfen, dann neu abfahren oder den Fahrweg von "
                "Hand freigeben.");
  EXPECT_EQ(traktionEskalationSatz(g, false, false), anfang + " Prüfen, dann neu abfahren.");
}

TEST_F(TraktionBefund, DisarmingHandsTheStopToTheEngineAndBooksOnlyWhenItCannot) {
  // A name of blanks counts as no name, so the reports use the substitute.
  aendern([](project::File& p) { project::zugMit(p, "G")->Name = " "; });
  const traktionFehler f = fehlerBei({{"a", base::Error("stumm")}});
  driveCmd c;
  c.trainID = "G";
  const uint64_t gen = s->lok().traktionGen("G");
  s->lok().nachbarn.traktionEskaliertEntwaffnen(f, {"a"}, c);
  EXPECT_EQ(s->lok().traktionGen("G"), gen + 1);
  // The report is already in the engine's inbox when the call returns. As the engine will announce
  // it, the logbook is still empty at this point.
  std::optional<follower::followerInput> m = s->follower().inbox().tryRecv();
  ASSERT_TRUE(m && m->traktionStopp && m->traktionStopp->Esk);
  EXPECT_EQ(m->traktionStopp->Train, "G");
  EXPECT_EQ(m->traktionStopp->Esk->zug, "Zug ohne Namen");
  EXPECT_THAT(logbuch(), ::testing::IsEmpty());

  int voll = 0;
  // Fills the inbox until an offer is refused. The upper bound ends the loop even if that does not
  // happen.
  while (voll < 100000 &&
         s->follower().inbox().offer(follower::followerInput{}, base::Offer::reportFull))
    ++voll;
  // The same call with a full inbox: the engine can't be told, so the sentence goes straight to
  // the logbook. "stumm" is no known cause and gets the general wording.
  s->lok().nachbarn.traktionEskaliertEntwaffnen(f, {"a"}, c);
  EXPECT_THAT(logbuch(),
              ::testing::ElementsAre(
                  "Zug ohne Namen: „Zug ohne Namen“ ließ sich nicht anhalten (Befehl kam "
                  "nicht an) — an A wurden alle Loks auf 0 gesetzt. Prüfen, dann neu "
                  "abfahren. (3)"));
}

TEST_F(TraktionBefund, TheEngineShowsTheReportAsWaitReasonOnce) {
  std::vector<std::string> gesendet;
  s->follower().followerBroadcastAutoMode = [&](const std::string& zug, const std::string& mode,
                                                bool on, bool departed, const std::string& wait) {
    gesendet.push_back(zug + " " + mode + " " + std::to_string(on) + std::to_string(departed) +
                       " " + wait);
  };
  follower::followerLauf lauf;
  lauf.orders["G"] = follower::goOrder{};
  lauf.autoSt["G"] = follower::autoState{.Mode = "auto", .On = true, .Departed = true};
  if (!s->dispatcher) s->dispatcher = fahrstrasse::neuerDispatcher();
  // A held route is what puts "Fahrweg bleibt gebucht" into the expected sentence.
  s->dispatcher->held["G"] = std::make_shared<follower::heldRoute>();
  follower::followerInput m;
  m.traktionStopp =
      follower::traktionStoppMsg{.Train = "G",
                                 .Grund = "",
                                 .Esk = follower::traktionEskalation{"G", "A", "keine Antwort"},
                                 .Ohne = ""};
  const std::string satz =
      "„G“ ließ sich nicht anhalten (keine Antwort) — an A wurden alle Loks auf 0 gesetzt. Der Zug "
      "ist aus der Automatik genommen; Fahrweg bleibt gebucht. Prüfen, dann neu abfahren oder den "
      "Fahrweg von Hand freigeben.";
  // The report comes twice, as repeated failures would deliver it. The checks below allow one
  // logbook entry and one broadcast.
  for (int i = 0; i < 2; ++i)
    s->follower().nachbarn.followerAnswerTraktionStopp(lauf, *m.traktionStopp);
  EXPECT_TRUE(lauf.orders["G"].StopWanted);
  EXPECT_FALSE(lauf.autoSt["G"].Departed);
  EXPECT_EQ(lauf.autoSt["G"].WaitWhy, satz);
  EXPECT_THAT(logbuch(), ::testing::ElementsAre("G: " + satz + " (3)"));
  EXPECT_THAT(gesendet, ::testing::ElementsAre("G auto 10 " + satz));

  // A plain stop of a departed train clears the mark and keeps its reason.
  lauf.autoSt["G"].Departed = true;
  s->follower().nachbarn.followerAnswerTraktionStopp(lauf,
                                                     follower::traktionStoppMsg{.Train = "G"});
  EXPECT_EQ(gesendet.size(), 2u);
  // The plain stop brings no reason of its own and must not wipe the earlier one, which still
  // explains why the train stands.
  EXPECT_EQ(gesendet.back(), "G auto 10 " + satz);
  // The train is no longer marked as departed and its reason is unchanged, so there is nothing new
  // to broadcast.
  s->follower().nachbarn.followerAnswerTraktionStopp(lauf,
                                                     follower::traktionStoppMsg{.Train = "G"});
  EXPECT_EQ(gesendet.size(), 2u);
}

// A halt without words (a follower that does not brake) of an automatic train that stood for
// nothing: it says why it stands now.
TEST_F(TraktionBefund, AHaltWithoutWordsLeavesTheAutomaticTrainAReason) {
  std::vector<std::string> gesendet;
  s->follower().followerBroadcastAutoMode = [&](const std::string& zug, const std::string&, bool,
                                                bool departed, const std::string& wait) {
    gesendet.push_back(zug + " " + std::to_string(departed) + " " + wait);
  };
  follower::followerLauf lauf;
  // No order and no reason for waiting are set, so the sentence expected below can only come from
  // the stop itself.
  lauf.autoSt["G"] = follower::autoState{.Mode = "auto", .On = true, .Departed = true};
  s->follower().nachbarn.followerAnswerTraktionStopp(lauf,
                                                     follower::traktionStoppMsg{.Train = "G"});
  const std::string satz =
      "Mehrfachtraktion angehalten — Automatik aus und wieder an schickt den Zug weiter";
  EXPECT_FALSE(lauf.autoSt["G"].Departed);
  EXPECT_EQ(lauf.autoSt["G"].WaitWhy, satz);
  EXPECT_THAT(gesendet, ::testing::ElementsAre("G 0 " + satz));
}

}  // namespace
}  // namespace talvor::server
