// Operator block locks: the request stores the override, posts it to the engine and tells
// every window; the stored section is read back and posted again, and a new map prunes the
// overrides of vanished blocks.
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "base/http/request.h"
#include "server/fahren/auftrag.h"
#include "server/follower/follower.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

// Builds a server whose plan has the blocks B and C. Requests go straight to the handler, without
// the router, and the results are read from the project, the log, the hub and the engine's inbox.
class BlockSperre : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    base::MutexLock lock(s->mu);
    ASSERT_TRUE(
        json::unmarshal(R"({"blocks":[{"id":"B"},{"id":"C"}]})", s->project.TrackPlan.Model));
  }
  http::Recorder sperre(std::string_view methode, std::string_view body) {
    http::Request r = http::newRequest(methode, "/api/block/lock", std::string(body));
    http::Recorder w;
    s->fahrauftraege().handleBlockLock(w, r);
    return w;
  }
  // Returns an empty string both for a missing section and for a failed read. It takes the
  // server's mutex itself, so call it only after releasing that lock.
  std::string abschnitt() {
    base::MutexLock lock(s->mu);
    json::Raw raw;
    base::Result<bool> da = s->project.ReadSection("blockLocks/v1", raw);
    return da && *da ? raw.text() : "";
  }
  // Looks for a part of a line, so a test can check the fixed text around a variable one.
  bool zeile(std::string_view z) {
    for (const std::string& l : prozessZeilen())
      if (l.find(z) != std::string::npos) return true;
    return false;
  }
  std::unique_ptr<Server> s;
};

TEST_F(BlockSperre, ALockIsStoredPostedAndAnnounced) {
  // Subscribed before the request, so the announcement is waiting in the channel afterwards.
  const base::Chan<followerFrame> abo = s->follower().hub().subscribe();
  // The blanks around C must be gone in every result: the answer, the stored section, the frame,
  // the log line and the engine's message.
  http::Recorder w = sperre("POST", R"({"block":" C ","locked":true})");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), R"({"ok":true,"block":"C","locked":true})"
                      "\n");
  EXPECT_EQ(abschnitt(), R"({"C":true})");
  std::optional<followerFrame> f = abo.tryRecv();
  ASSERT_TRUE(f && *f);
  json::Value frame;
  ASSERT_TRUE(json::unmarshal(**f, frame));
  EXPECT_EQ(json::marshal(frame).value(),
            R"({"follower":{"block":"C","kind":"blocklock","locked":true}})");
  EXPECT_TRUE(zeile("Block-Sperre: C GESPERRT (Bediener-Absicht, persistiert + an alle Fenster)."));
  std::optional<follower::followerInput> m = s->follower().inbox().tryRecv();
  ASSERT_TRUE(m && m->locks);
  EXPECT_EQ(*m->locks, (std::map<std::string, bool>{{"C", true}}));

  // An unlock stays as false and the hello carries it.
  EXPECT_EQ(sperre("POST", R"({"block":"C","locked":false})").status(), 200);
  // The entry is not removed: false is an override of its own, distinct from a block without an
  // entry.
  EXPECT_EQ(abschnitt(), R"({"C":false})");
  const json::Value::Object hallo = s->follower().followerHelloPayload();
  ASSERT_TRUE(hallo.contains("locks"));
  EXPECT_EQ(json::marshal(hallo.at("locks")).value(), R"({"C":false})");
}

TEST_F(BlockSperre, BadRequestsAndABusyEngine) {
  struct Fall {
    const char* methode;
    const char* body;
    int status;
    const char* text;
  };
  // The method is checked before the body, and a block name made only of blanks is treated like a
  // missing one.
  for (const Fall& f : {Fall{"GET", "", 405, "Methode nicht erlaubt\n"},
                        Fall{"POST", R"({"locked":true})", 400, "block fehlt\n"},
                        Fall{"POST", R"({"block":"  "})", 400, "block fehlt\n"}}) {
    http::Recorder w = sperre(f.methode, f.body);
    EXPECT_EQ(w.status(), f.status) << f.body;
    EXPECT_EQ(w.body(), f.text) << f.body;
  }
  // For broken JSON only the status and the presence of a text are fixed, not the wording.
  http::Recorder kaputt = sperre("POST", "{");
  EXPECT_EQ(kaputt.status(), 400);
  EXPECT_FALSE(kaputt.body().empty());

  // The engine takes nothing for 2 s: 503, the override is stored all the same.
  for (size_t i = 0; i < follower::kFollowerInboxPlatz; ++i)
    ASSERT_TRUE(s->follower().inbox().offer(follower::followerInput{}, base::Offer::reportFull));
  // The inbox is filled to its last place, so the post must wait and give up. The override is
  // stored before that and is not rolled back.
  http::Recorder w = sperre("POST", R"({"block":"C","locked":true})");
  EXPECT_EQ(w.status(), 503);
  EXPECT_EQ(w.body(), "follower engine busy\n");
  EXPECT_EQ(abschnitt(), R"({"C":true})");
  // The re-post after a world change finds the inbox full and says so.
  s->fahrauftraege().blockSperrenNachWeltwechselNachher("Simulation betreten");
  EXPECT_TRUE(
      zeile("Block-Sperren: Einspielung nach Simulation betreten nicht möglich (Kanal voll)."));
}

TEST_F(BlockSperre, StoredLocksAreReadBackAndPrunedByAMapWithBlocks) {
  {
    base::MutexLock lock(s->mu);
    // The order in the section differs from the expected one on purpose of no consequence: the
    // snapshot is a sorted map.
    ASSERT_TRUE(s->project.PutSection("blockLocks/v1", json::Raw(R"({"C":true,"B":false})")));
  }
  s->fahrauftraege().loadBlockLockOverrides();
  EXPECT_TRUE(zeile("Block-Sperren: 2 gespeicherte Sperr-Overrides geladen."));
  EXPECT_EQ(s->fahrauftraege().blockLockSnapshot(),
            (std::map<std::string, bool>{{"B", false}, {"C", true}}));
  {
    base::MutexLock lock(s->mu);
    // The new map knows A and B. C is removed and returned, B keeps its false, and A, which had no
    // override, gets none. The stored section is rewritten as well.
    EXPECT_EQ(s->fahrauftraege().blockSperrenRaeumenLocked({"A", "B"}, true),
              std::vector<std::string>{"C"});
  }
  EXPECT_EQ(abschnitt(), R"({"B":false})");

  {
    base::MutexLock lock(s->mu);
    // This is valid JSON but no map from block to lock. Loading it must also discard the overrides
    // still held from before, so the snapshot ends up empty.
    ASSERT_TRUE(s->project.PutSection("blockLocks/v1", json::Raw("[1]")));
  }
  s->fahrauftraege().loadBlockLockOverrides();
  EXPECT_TRUE(zeile("Block-Sperren: Section unlesbar ("));
  EXPECT_TRUE(zeile(") — starte ohne Overrides."));
  EXPECT_TRUE(s->fahrauftraege().blockLockSnapshot().empty());
}

}  // namespace
}  // namespace talvor::server
