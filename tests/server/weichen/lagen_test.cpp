// The live accessory state with its stream hub, and the stored turnout positions with their
// routes, the delayed save and the pruning after a plan change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "project/container.h"
#include "server/projekt/lauf.h"
#include "server/weichen/fixture.h"

namespace talvor::server::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns "" when the file can't be opened, so a missing file looks like an empty one; the test
// below asserts existence before it compares content.
std::string lies(const std::string& pfad) {
  std::ifstream in(pfad);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The whole string is compared, so member order and the kind of each empty value count: turnouts
// is an empty array, taster is null and the rest are empty objects.
TEST_F(WeichenSim, AFreshSnapshotHasItsEmptyMembersInTheirForms) {
  EXPECT_EQ(schnappschuss(),
            R"({"updated":"00:00:00","trackPower":{},"turnouts":[],"taster":null,"umlauf":{},"buehnen":{}})");
}

TEST_F(WeichenSim, OneOutputIsOneEntryWhateverTheProtocolsCaseAndTheEntriesSort) {
  sirdal::driver::Device dev{.ID = "a", .ProductID = kFakeProdukt};
  Weichen& wn = s->weichen();
  // This call and the next name one output, since "DCC" and "dcc" are one key. The later one
  // replaces the entry whole: state 1 becomes 0 and the name "Einfahrt" is gone from the expected
  // JSON.
  wn.injectAccessory("a", "DCC", "Einfahrt", 5, 1);
  wn.injectAccessoryGemeldet("a", "dcc", 5, 0, dev);
  // A blank protocol is stored as "dcc", as the entry of "b" shows.
  wn.injectAccessory("b", "", "", 1, 0);
  wn.injectAccessory("a", "mm", "", 2, 0);
  wn.injectAccessory("a", "dcc", "", 10, 1);
  wn.injectTrackPower("b", false);
  const std::string j = schnappschuss();
  // The order is interface, then protocol, then address as a number: 5 stands before 10, which a
  // text sort would turn round.
  EXPECT_NE(j.find(R"("trackPower":{"b":false},"turnouts":[)"
                   R"({"interfaceId":"a","protocol":"dcc","address":5,"state":0,"at":"00:00:00"},)"
                   R"({"interfaceId":"a","protocol":"dcc","address":10,"state":1,"at":"00:00:00"},)"
                   R"({"interfaceId":"a","protocol":"mm","address":2,"state":0,"at":"00:00:00"},)"
                   R"({"interfaceId":"b","protocol":"dcc","address":1,"state":0,"at":"00:00:00"}])"),
            std::string::npos)
      << j;
}

TEST_F(WeichenSim, ALaggingSubscriberLosesItsOldestSnapshotsNotTheNewest) {
  auto abo = s->weichen().hub().subscribe();
  // Twelve snapshots with states 0 to 11 are sent before the first read. The oldest kept is 4 and
  // the newest 11, so eight fit the queue and 0 to 3 were pushed out.
  for (int i = 0; i < 12; ++i) s->weichen().injectAccessory("a", "dcc", "", 1, i);
  std::vector<std::string> erhalten;
  while (std::optional<accessoryStreamHub::Schnappschuss> sn = abo.tryRecv()) erhalten.push_back(**sn);
  ASSERT_EQ(erhalten.size(), kZubehoerAboPlaetze);
  EXPECT_NE(erhalten.front().find("\"state\":4"), std::string::npos);
  EXPECT_NE(erhalten.back().find("\"state\":11"), std::string::npos);
  s->weichen().hub().unsubscribe(abo);
  EXPECT_EQ(s->weichen().hub().anzahl(), 0u);
}

// Snapshots are taken under the central lock and sent after it: one that arrives after a newer
// one was sent is dropped, so the stream never ends on a stale state.
TEST_F(WeichenSim, ASnapshotSentAfterANewerOneIsDropped) {
  auto abo = s->weichen().hub().subscribe();
  AccessoryLiveState alt, neu;
  {
    // Both snapshots come from one hold of the lock, with the change between them, so their order
    // is certain: alt lacks the track power, neu has it.
    base::MutexLock lock(s->mu);
    alt = s->weichen().accessorySnapshotLocked();
    s->weichen().trackPower["a"] = true;
    neu = s->weichen().accessorySnapshotLocked();
  }
  // Sent in reverse order on purpose; only neu may reach the subscriber.
  s->weichen().veroeffentlichen(neu);
  s->weichen().veroeffentlichen(alt);
  std::vector<std::string> erhalten;
  while (std::optional<accessoryStreamHub::Schnappschuss> sn = abo.tryRecv()) erhalten.push_back(**sn);
  ASSERT_EQ(erhalten.size(), 1u);
  EXPECT_NE(erhalten[0].find(R"("trackPower":{"a":true})"), std::string::npos) << erhalten[0];
  s->weichen().hub().unsubscribe(abo);
}

TEST_F(WeichenSim, TheReportRouteChecksIdAndPosAndRecordsOnce) {
  int gespeichert = 0;
  // Replaces the save hook with a counter, so the test sees how often a save is asked for.
  s->projektLauf().scheduleFollowerSave = [&] { ++gespeichert; };
  // The bodies miss the range by one on either side (100 and -1), leave out pos, and give an id
  // that is blank once trimmed.
  for (const char* body : {R"({"id":"W1","pos":100})", R"({"id":"W1","pos":-1})",
                           R"({"id":"W1"})", R"({"id":"   ","pos":1})"}) {
    http::Recorder w = rufe(&Weichen::handleTurnoutReport, "POST", body);
    EXPECT_EQ(w.status(), 400) << body;
    EXPECT_EQ(w.body(), "id + pos (0..99) erforderlich — pos ist der ROHE Stellungs-Index\n");
  }
  EXPECT_EQ(rufe(&Weichen::handleTurnoutReport, "GET", "").status(), 405);
  // The second id is " W1 ", which trims to the same turnout at the same position. It is answered
  // like the first but asks for no second save, hence the count of 1 below.
  for (const char* body : {R"({"id":"W1","pos":2})", R"({"id":" W1 ","pos":2})"}) {
    http::Recorder w = rufe(&Weichen::handleTurnoutReport, "POST", body);
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body(), "{\"ok\":true,\"id\":\"W1\",\"pos\":2}\n");
  }
  EXPECT_EQ(gespeichert, 1);
  EXPECT_EQ(rufe(&Weichen::handleTurnoutPositions, "GET", "").body(),
            "{\"positions\":{\"W1\":2}}\n");
}

TEST_F(WeichenSim, NothingStoredShowsAnEmptyTable) {
  EXPECT_EQ(rufe(&Weichen::handleTurnoutPositions, "GET", "").body(), "{\"positions\":{}}\n");
}

TEST_F(WeichenSim, ABurstOfReportsIsWrittenOnce300msAfterTheFirst) {
  const std::string pfad = konfig / "Anlage";
  project::File f;
  {
    base::MutexLock lock(s->mu);
    f = s->project;
  }
  s->projektLauf().projektAktivieren(f, pfad, "Projekt öffnen");
  const std::string betrieb = pfad + "/betrieb.json";
  // Clears whatever the activation may have left, so that a file found later can only come from
  // the reports.
  fs::remove(betrieb);
  // Reports fall at 0, 10 ... 90 ms and alternate between 2 and 3, so each one is a change. The
  // loop ends at 100 ms with 3 stored, which makes the final 2 a change as well.
  for (int i = 0; i < 10; ++i) {
    s->weichen().recordTurnoutPos("W1", i % 2 == 0 ? 2 : 3);
    uhr.sleep(10ms);
  }
  s->weichen().recordTurnoutPos("W1", 2);
  // This reaches 295 ms after the first report, and the next sleep 305 ms. A delay that began anew
  // with each report would not end before 400 ms.
  uhr.sleep(195ms);
  EXPECT_FALSE(fs::exists(betrieb));
  uhr.sleep(10ms);
  ASSERT_TRUE(fs::exists(betrieb));
  EXPECT_NE(lies(betrieb).find("\"turnoutPos\": {\n    \"W1\": 2\n  }"), std::string::npos)
      << lies(betrieb);
  // With the file gone, two more seconds show that no second write was still pending from the
  // burst.
  fs::remove(betrieb);
  uhr.sleep(2s);
  EXPECT_FALSE(fs::exists(betrieb));
}

TEST_F(WeichenSim, APlanChangeKeepsOnlyThePositionsOfItsInstances) {
  for (const char* id : {"7", "8", "9"}) s->weichen().recordTurnoutPos(id, 1);
  // A plan with an empty instance list prunes nothing: all three positions survive it.
  project::TrackPlan ohne;
  json::unmarshal(R"({"model":{"insts":[]}})", ohne);
  // The numeric ids 7 and 8.0 match the stored keys "7" and "8", even where the type is missing.
  // The bare string and the boolean id match nothing and do no harm; "9" is not in the plan and
  // goes.
  project::TrackPlan plan;
  ASSERT_TRUE(json::unmarshal(
      R"({"model":{"insts":[{"id":7,"type":"turnout_left"},{"id":8.0},"kaputt",{"id":true}]}})",
      plan));
  // Held over both prune calls and the reads of the project's positions between and after them.
  base::MutexLock lock(s->mu);
  s->weichen().pruneTurnoutTruthLocked(ohne);
  EXPECT_EQ(s->project.TurnoutPos.size(), 3u);
  s->weichen().pruneTurnoutTruthLocked(plan);
  EXPECT_EQ((std::map<std::string, int64_t>(s->project.TurnoutPos.begin(),
                                            s->project.TurnoutPos.end())),
            (std::map<std::string, int64_t>{{"7", 1}, {"8", 1}}));
}

}  // namespace
}  // namespace talvor::server::test
