// The world reset through the running engine: a project switch clears the engine, an engine
// that takes nothing refuses after 3 s, and a refusal for a running drive order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project/fixtures.h"
#include "server/follower/follower.h"
#include "server/log_ring.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

class WeltTest : public ServerFixture {
 protected:
  project::File anlage(std::string name) {
    project::File f = project::Default("1.0.2", uhr.now());
    f.Project.Name = std::move(name);
    f.Project.Created = "2026-01-01";
    return f;
  }
  std::vector<std::string> zeilen(Server& s, std::string_view text) {
    std::vector<std::string> z;
    for (const std::string& l : s.logRing().zeilen())
      if (size_t p = l.find(text); p != std::string::npos) z.push_back(l.substr(p));
    return z;
  }
  project::testing::TempOrdner tmp;
};

TEST_F(WeltTest, OpeningAnotherProjectClearsTheEngine) {
  auto s = bauen();
  s->start();
  s->projektLauf().projektAktivieren(anlage("A"), tmp / "A", "Projekt öffnen");
  s->projektLauf().projektAktivieren(anlage("B"), tmp / "B", "Projekt öffnen");
  uhr.waitIdle();
  EXPECT_THAT(zeilen(*s, "Follower: Weltwechsel"),
              Contains("Follower: Weltwechsel — Engine-Zustand geleert (Projektwechsel (Projekt "
                       "öffnen))."));
  s->stop();
}

TEST_F(WeltTest, AFullInboxRefusesAfterThreeSecondsAndNoAnswerAfterThreeMore) {
  auto s = bauen();
  Follower& f = s->follower();
  // The engine does not run: the inbox takes the request, but nobody answers.
  base::Time vorher = uhr.now();
  base::Result<void> r = f.followerWorldReset("Test", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Engine antwortet nicht");
  EXPECT_EQ(uhr.now().sub(vorher), 3s);
  while (f.inbox().offer(follower::followerInput{}, base::Offer::reportFull)) {
  }
  vorher = uhr.now();
  r = f.followerWorldReset("Test", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Engine nimmt nichts an (Kanal voll)");
  EXPECT_EQ(uhr.now().sub(vorher), 3s);
}

}  // namespace
}  // namespace talvor::server
