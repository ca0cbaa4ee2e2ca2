// The station list over real HTTP on 127.0.0.1: the one-time full import, single changes with
// their counter and the "stations" event on /api/stream, the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "project/fixtures.h"
#include "server/fahren/bahnhoefe.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Each test gets its own server with a fresh temporary configuration folder, a fixed plan of four
// blocks and a captured process log. Requests travel over real sockets, so answers, log lines and
// stream events are checked from the client's side, while kartenGrund and the block lookup read
// the server object directly.
class BahnhofHttp : public ::testing::Test {
 protected:
  // The order matters: the hooks in u must be set before it is moved into the Server, and the
  // server is started before its routes are handed to the HTTP listener.
  void SetUp() override {
    // Only XDG_CONFIG_HOME gets a value, every other variable reads as empty, so the settings of
    // the machine running the test don't leak in. The path is captured by value because the lambda
    // outlives SetUp.
    ServerUmgebung u = stilleUmgebung([cfg = konfig.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    // The view is copied into a string under the lock, because the server may log from another
    // thread while imLog is searching.
    u.prozessLog = [this](std::string_view z) {
      std::lock_guard lock(logMu);
      log.emplace_back(z);
    };
    // The plan's blocks: ids A to D, two of them named alike.
    u.laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      // The blocks are chosen for the name lookup: C is named like its own id, and " Gleis 2 " of
      // D equals the name of B once trimmed, which makes that name ambiguous.
      project::File f = project::Default("1.0.2");
      json::Value bloecke;
      EXPECT_TRUE(json::unmarshal(R"([{"id":"A","name":"Gleis 1"},{"id":"B","name":"Gleis 2"},)"
                                  R"({"id":"C","name":"C"},{"id":"D","name":" Gleis 2 "}])",
                                  bloecke));
      f.TrackPlan.Model.asObject()["blocks"] = bloecke;
      return f;
    };
    server = std::make_unique<Server>("1.0.2", http.adresse(), "token", std::move(u));
    server->start();
    http.starten(server->Routes());
  }
  // HTTP ends first, so no request reaches a stopped server. Both run while logMu and log, which
  // the log hook uses, still exist.
  void TearDown() override {
    http.beenden();
    server->stop();
  }
  // Content-Length counts bytes, not characters, so a body with umlauts is still announced
  // correctly; an empty body gives 0. The token must match the one passed to Server in SetUp.
  std::string kopf(std::string_view methode, std::string_view pfad, std::string_view body) {
    return std::string(methode) + " " + std::string(pfad) +
           " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
  }
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    return zerlegen(anfrage(http.adresse(), kopf(methode, pfad, body)));
  }
  // Searches for a part of a line, up to versuche times with 50 ms after each miss. With the
  // default of one try, the line must already be there when the answer has arrived.
  bool imLog(std::string_view text, int versuche = 1) {
    for (int i = 0; i < versuche; ++i) {
      {
        // The lock ends before the sleep, otherwise the log hook would be blocked while waiting
        // for the very line it should add.
        std::lock_guard lock(logMu);
        for (const std::string& z : log)
          if (z.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Why the driving map was last asked to be recomputed.
  std::string kartenGrund() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    // The reason is copied into the return value while the lock is still held.
    base::MutexLock lock(server->follower().karte.mu);
    return server->follower().karte.warum;
  }
  // Unlike kopf, this request doesn't ask for the connection to be closed, since events keep
  // arriving on it.
  SseStrom strom() {
    SseStrom st = sseOeffnen(http.adresse(),
                             "GET /api/stream HTTP/1.1\r\nHost: pc\r\n"
                             "X-Dravo-Sirdal-Admin: token\r\n\r\n");
    return st;
  }

  // Declared first and so destroyed last: the folder outlives the server that was pointed at it.
  project::testing::TempOrdner konfig;
  EchterHttpServer http;
  std::unique_ptr<Server> server;
  std::mutex logMu;
  std::vector<std::string> log;
};

TEST_F(BahnhofHttp, ImportOnceThenSingleChangesWithCounterAndEvent) {
  // The second entry has no id and is dropped without failing the import, hence count 1 for two
  // entries sent.
  Antwort a = senden("POST", "/api/stations",
                     R"({"stations":[{"id":"S1","name":"Nord","blocks":["A","B"]},{"name":"x"}]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(base::trimSpace(a.body), R"({"ok":true,"count":1,"seq":1})");
  EXPECT_TRUE(imLog("Bahnhöfe übernommen (Erst-Migration aus Alt-Bestand): 1 (Seq 1)."));
  EXPECT_EQ(kartenGrund(), "Bahnhöfe übernommen");
  // The kept event reaches a stream opened afterwards.
  {
    SseStrom st = strom();
    std::optional<json::Value> e = st.naechstes("stations");
    ASSERT_TRUE(e);
    EXPECT_EQ(json::marshal(*e).value_or(""), R"({"stations":{"seq":1}})");
  }
  // Once an import has stored something, a further one is refused, even with an id not yet in the
  // list.
  a = senden("POST", "/api/stations", R"({"stations":[{"id":"S9"}]})");
  EXPECT_EQ(a.status, 409);
  EXPECT_THAT(a.body, HasSubstr("Der Sirdal führt die Bahnhofsliste selbst — "));

  // Opened before the change and emptied of the replay; otherwise the next read would return seq 1
  // instead of the event for seq 2.
  SseStrom st = strom();
  ASSERT_TRUE(st.naechstes("stations"));  // the replay of seq 1
  const std::string sued = R"({"id":"S2","name":"Süd","blocks":["C"]})";
  a = senden("POST", "/api/stations/op", R"({"op":"upsert","station":)" + sued + "}");
  ASSERT_EQ(a.status, 200) << a.body;
  // The comparison is exact: stations come back with sorted keys, so "blocks" precedes "id"
  // although it was sent last.
  EXPECT_EQ(base::trimSpace(a.body),
            R"({"ok":true,"changed":true,"seq":2,"stations":[{"blocks":["A","B"],"id":"S1",)"
            R"("name":"Nord"},{"blocks":["C"],"id":"S2","name":"Süd"}]})");
  EXPECT_TRUE(imLog("Bahnhof Süd angelegt (Einzel-Op; Bestand: 2, Seq 2)."));
  EXPECT_EQ(kartenGrund(), "Bahnhof angelegt");
  std::optional<json::Value> e = st.naechstes("stations");
  ASSERT_TRUE(e);
  EXPECT_EQ(json::marshal(*e).value_or(""), R"({"stations":{"seq":2}})");
  // The block lookup knows the new station at its next use.
  {
    std::shared_ptr<const stationMap> m = server->bahnhoefe().stationsByBlock();
    ASSERT_TRUE(m->contains("C"));
    EXPECT_EQ(m->at("C")->Name, "Süd");
  }

  // The same object, written in another key order: deeply equal, nothing changes.
  a = senden("POST", "/api/stations/op",
             R"({"op":"upsert","station":{"blocks":["C"],"name":"Süd","id":"S2"}})");
  EXPECT_THAT(a.body, HasSubstr(R"("changed":false,"seq":2)"));
  // Deleting an unknown id is no error: it answers 200 with the counter unchanged.
  a = senden("POST", "/api/stations/op", R"({"op":"delete","id":"S7"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_THAT(a.body, HasSubstr(R"("changed":false,"seq":2)"));
  a = senden("POST", "/api/stations/op", R"({"op":"delete","id":"S1"})");
  EXPECT_THAT(a.body, HasSubstr(R"("changed":true,"seq":3,"stations":[{"blocks":["C"],)"));
  EXPECT_TRUE(imLog("Bahnhof Nord gelöscht (Einzel-Op; Bestand: 1, Seq 3)."));
  // No event for the two answers without change: the next one carries seq 3.
  e = st.naechstes("stations");
  ASSERT_TRUE(e);
  EXPECT_EQ(json::marshal(*e).value_or(""), R"({"stations":{"seq":3}})");

  a = senden("GET", "/api/stations");
  EXPECT_EQ(base::trimSpace(a.body),
            R"({"stations":[{"blocks":["C"],"id":"S2","name":"Süd"}],"seq":3})");
}

TEST_F(BahnhofHttp, EmptyImportChangesNothingAndLeavesTheImportOpen) {
  Antwort a = senden("POST", "/api/stations", R"({"stations":[]})");
  EXPECT_EQ(base::trimSpace(a.body), R"({"ok":true,"count":0,"seq":0})");
  EXPECT_FALSE(imLog("Bahnhöfe übernommen"));
  SseStrom st = strom();
  // The short limit keeps this wait for an event that must not come brief.
  EXPECT_FALSE(st.naechstes("stations", 300ms));
  a = senden("POST", "/api/stations", R"({"stations":[{"id":"S1","name":"Nord"}]})");
  EXPECT_EQ(base::trimSpace(a.body), R"({"ok":true,"count":1,"seq":1})");
}

// The form sends what the user typed or picked: block names become the plan's ids; unknown blocks,
// a missing name and a second station of one name are refused with what to do instead.
TEST_F(BahnhofHttp, AStationTakesThePlansBlocksByNameAndRefusesWhatThePlanDoesNotKnow) {
  // The import accepts block Z, which the plan lacks. The last row below needs such a station.
  ASSERT_EQ(senden("POST", "/api/stations",
                   R"({"stations":[{"id":"S1","name":"Süd","blocks":["Z"]}]})").status, 200);
  // For status 200 the text is searched for within the answer; for a refusal it must be the whole
  // trimmed body.
  struct fall {
    const char* station;
    int status;
    const char* text;  // the answer's text, or the stored object
  };
  // The rows share one server and build on each other: "altstadt" is refused only because the
  // first row stored "Altstadt". In that row "gleis 1" becomes A, " c " becomes C, and the second
  // A is dropped, leaving ["A","C"].
  for (const fall& f : std::initializer_list<fall>{
           {R"({"id":"N","name":" Altstadt ","blocks":["gleis 1"," c ","A"]})", 200,
            R"({"blocks":["A","C"],"id":"N","name":"Altstadt"})"},
           {R"({"id":"X","name":"Neustadt","blocks":["A","X"]})", 400,
            "Einen Block „X“ gibt es im Gleisplan nicht — bitte einen Block des Plans wählen."},
           {R"({"id":"X","name":"Neustadt","blocks":["Gleis 2"]})", 400,
            "„Gleis 2“ heißen mehrere Blöcke (B, D) — bitte den Block im Plan anklicken oder "
            "seine Kennung eintragen."},
           {R"({"id":"X","name":"  ","blocks":["A"]})", 400, "Der Bahnhof braucht einen Namen."},
           {R"({"id":"X","blocks":["A"]})", 400, "Der Bahnhof braucht einen Namen."},
           {R"({"id":"X","name":"altstadt","blocks":["B"]})", 409,
            "Einen Bahnhof „altstadt“ gibt es schon — bitte einen anderen Namen wählen."},
           {R"({"id":"X","name":"Neustadt","blocks":[" "]})", 400,
            "Der Bahnhof braucht mindestens einen Block."},
           // A block the plan lost since keeps its station editable.
           {R"({"id":"S1","name":"Süd","blocks":["Z","B"],"mode":"stop"})", 200,
            R"({"blocks":["Z","B"],"id":"S1","mode":"stop","name":"Süd"})"},
       }) {
    Antwort a = senden("POST", "/api/stations/op",
                       std::string(R"({"op":"upsert","station":)") + f.station + "}");
    // Stops the test at the first wrong status, since later rows rely on what earlier ones stored.
    ASSERT_EQ(a.status, f.status) << f.station << a.body;
    if (f.status != 200) {
      EXPECT_EQ(base::trimSpace(a.body), f.text) << f.station;
      continue;
    }
    EXPECT_THAT(a.body, HasSubstr(f.text)) << f.station;
  }
  // Import, Altstadt and the changed S1 make 3; the six refusals between them did not move the
  // counter.
  EXPECT_THAT(senden("GET", "/api/stations").body, HasSubstr(R"("seq":3)"));
}

TEST_F(BahnhofHttp, Refusals) {
  struct fall {
    const char* methode;
    const char* pfad;
    const char* body;
    int status;
    const char* text;
  };
  // In the first row the id stands beside the station, not in it, and doesn't count. That station
  // also lacks blocks, yet the id message comes, so the id is checked before them. Likewise an
  // upsert without a station is told about the station, not the missing id.
  for (const fall& f : std::initializer_list<fall>{
           {"POST", "/api/stations/op", R"({"op":"upsert","id":"S1","station":{"name":"x"}})", 400,
            "ohne stabile ID nicht speicherbar"},
           {"POST", "/api/stations/op", R"({"op":"delete"})", 400,
            "ohne stabile ID nicht speicherbar"},
           {"POST", "/api/stations/op", R"({"op":"move","id":"S1"})", 400,
            R"(unbekannte Op "move" (upsert|delete))"},
           {"POST", "/api/stations/op", R"({"op":"upsert"})", 400, R"(upsert braucht "station")"},
           {"POST", "/api/stations/op", "kaputt", 400, R"(erwarte {"op":"upsert")"},
           {"POST", "/api/stations", R"({"list":[]})", 400, R"(erwarte {"stations": [...]})"},
           {"PUT", "/api/stations", "", 405, "Methode nicht erlaubt"},
           {"GET", "/api/stations/op", "", 405, "Methode nicht erlaubt"},
       }) {
    // These rows don't depend on each other, so a failed one is reported and the rest still run.
    Antwort a = senden(f.methode, f.pfad, f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    EXPECT_THAT(a.body, HasSubstr(f.text)) << f.body;
  }
  // None of the refused requests left a station behind or raised the counter.
  EXPECT_THAT(senden("GET", "/api/stations").body, HasSubstr(R"({"stations":[],"seq":0})"));
}

}  // namespace
}  // namespace talvor::server
