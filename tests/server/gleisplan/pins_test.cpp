// "/api/pins": the whole list written back, the change counter and its ETag.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/gleisplan/api_fixture.h"
#include "project/container.h"
#include "project/kennung.h"
#include "server/log_ring.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST_F(PlanApiFixture, PinsAreReplacedAndCounted) {
  // Of the six entries only those with a non-empty text id are kept; null, the empty id, the
  // number 3 and the object without an id are dropped without an error, which leaves a count of 2.
  // The seq of 0 names the state the list is based on, and the write raises it to 1.
  http::Recorder w = lokal("POST", "/api/pins",
                           R"({"seq":0,"pins":[{"id":"a","t":1},null,{"id":""},{"id":3},{"x":1},)"
                           R"({"id":"b"}]})");
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(w.body(), "{\"ok\":true,\"count\":2,\"seq\":1}\n");
  EXPECT_THAT(s->logRing().zeilen().back(),
              HasSubstr("Pinnadeln gespeichert: 2 (Logbuch — eigener Kanal, der Voll-Save fasst "
                        "sie nicht an)."));

  // Only the new counter is held here, not the list; the pins themselves come from the GET below.
  EXPECT_EQ(gehalten("pins"), R"({"pins":{"seq":1}})");
  http::Recorder liste = lokal("GET", "/api/pins");
  EXPECT_EQ(liste.body(), "{\"pins\":[{\"id\":\"a\",\"t\":1},{\"id\":\"b\"}],\"seq\":1}\n");

  http::Recorder leer = lokal("POST", "/api/pins", R"({"pins": [], "seq": 1})");
  EXPECT_EQ(leer.body(), "{\"ok\":true,\"count\":0,\"seq\":2}\n");
  EXPECT_EQ(lokal("GET", "/api/pins").body(), "{\"pins\":[],\"seq\":2}\n");
  EXPECT_EQ(gehalten("pins"), R"({"pins":{"seq":2}})");
}

TEST_F(PlanApiFixture, PinsReachTheDiskThroughTheServersOwnDelayedSave) {
  // Nothing here installs a save: the server constructed it itself.
  ASSERT_EQ(lokal("POST", "/api/pins", R"({"pins":[{"id":"a"}],"seq":0})").status(), 200);
  const std::string ort = ordner.pfad() + "/anlage";
  // At 299 ms the save is still pending, and after 1299 ms in all it has been written.
  uhr.sleep(299ms);
  EXPECT_FALSE(project::Load(ort));
  uhr.sleep(1s);
  base::Result<project::File> gespeichert = project::Load(ort);
  ASSERT_TRUE(gespeichert) << gespeichert.error().message();
  ASSERT_EQ(gespeichert->Pins.size(), 1u);
  EXPECT_EQ(gespeichert->Pins[0].find("id")->asString(), "a");
}

TEST_F(PlanApiFixture, PinsRefuseBadBodies) {
  // A number or a text in the list refuses the whole body, unlike null, which is skipped.
  for (const char* body : {R"({})", R"({"pins":null})", R"({"pins":[1]})", R"({"pins":["a"]})",
                           R"({"pins":{}})", "nicht json"}) {
    http::Recorder w = lokal("POST", "/api/pins", body);
    EXPECT_EQ(w.status(), 400) << body;
    EXPECT_EQ(w.body(), "erwarte {\"pins\": [...]}\n") << body;
  }
  EXPECT_EQ(lokal("PUT", "/api/pins", "{}").status(), 405);
  // The counter is still 0, so refused bodies do not count as writes.
  EXPECT_EQ(lokal("GET", "/api/pins").body(), "{\"pins\":[],\"seq\":0}\n");
}

TEST_F(PlanApiFixture, PinListETagHoldsIdentityCountAndSequence) {
  ASSERT_EQ(lokal("POST", "/api/pins", R"({"pins":[{"id":"a"}],"seq":0})").status(), 200);
  http::Recorder w = lokal("GET", "/api/pins");
  std::string kennung;
  {
    // The project and its path are read under the server's mutex, and the block releases it before
    // the next request is sent.
    base::MutexLock lock(s->mu);
    kennung = project::projektKennungFuer(&s->project, s->projectPath);
  }
  const std::string etag = w.resultHeader().get("ETag");
  EXPECT_EQ(etag, s->etagMitStart("pin:" + kennung + ":1", 1));
  EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-store");

  http::Request r = browserAnfrage("GET", "/api/pins", "", false);
  r.header.set("If-None-Match", etag);
  EXPECT_EQ(senden(r).status(), 304);
  // The next write changes the tag.
  ASSERT_EQ(lokal("POST", "/api/pins", R"({"pins":[{"id":"a"}],"seq":1})").status(), 200);
  EXPECT_EQ(senden(r).status(), 200);
}

}  // namespace
}  // namespace talvor::server
