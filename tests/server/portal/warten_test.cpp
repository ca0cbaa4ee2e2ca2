// The polling task of the device sign-in on the simulated clock, with a scripted token call:
// its waits, the slow-down, the refusals that end a run and the code's expiry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "server/portal/portal.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

class PortalWarten : public ServerFixture {
 protected:
  void SetUp() override { server = bauen(); }
  // Members are destroyed in reverse order, so `mu` and `zeiten` go before `server`. Stopping here
  // ends the polling task before the token call could touch them.
  void TearDown() override { server->stop(); }

  // The token call answers from `antworten` in turn (the last one again once they run out) and
  // notes when it was asked, in seconds since the run began.
  void skript(std::vector<std::string> ids) {
    // The list is captured by copy because the calls come long after skript() has returned.
    server->portal().tokenQuelle = [this, ids](const base::Context&, const std::string&)
        -> base::Result<Portal::TokenAntwort> {
      std::lock_guard l(mu);
      zeiten.push_back(std::chrono::duration_cast<std::chrono::seconds>(uhr.now().sub(beginn)).count());
      // The time is noted first, so size() is at least 1 and the first call takes index 0. With
      // three entries the fifth call takes min(4, 2) = 2, the last one. The list must not be
      // empty, as size() - 1 would then wrap around.
      const std::string& id = ids[std::min(zeiten.size() - 1, ids.size() - 1)];
      // Each scripted answer is a refusal with status 400; no run in these tests ends with a
      // token.
      return base::fail(portalFehlerError(portalFehlerLesen(400, R"({"error":")" + id + R"("})", false)));
    };
  }
  void starten(int64_t intervall, int64_t gueltig = 600) {
    // Has to be set before the run begins, since the token call measures from it; skript() must
    // have been called by then as well.
    beginn = uhr.now();
    Portal::AnmeldeAntwort a = server->portal().laufBeginnen(
        {.DeviceCode = "D", .UserCode = "U", .URLKomplett = "u", .Intervall = intervall, .GueltigSek = gueltig});
    ASSERT_EQ(a.status, 200);
  }
  // Returns a copy under the lock, because the polling task may append at the same time.
  std::vector<int64_t> gefragt() {
    std::lock_guard l(mu);
    return zeiten;
  }

  std::unique_ptr<Server> server;
  base::Time beginn;
  std::mutex mu;
  std::vector<int64_t> zeiten;
};

TEST(PortalCode, RepliesAreCompletedOrRefused) {
  // Interval, validity and complete address are missing here and are filled with 5, 600 and the
  // plain address.
  base::Result<portalCodeAntwort> c = portalCodePruefen({.DeviceCode = "d", .UserCode = "u", .URL = "https://p/g"});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->URLKomplett, "https://p/g");
  EXPECT_EQ(c->Intervall, 5);
  EXPECT_EQ(c->GueltigSek, 600);
  // A user code of blanks counts as missing.
  base::Result<portalCodeAntwort> ohne = portalCodePruefen({.DeviceCode = "d", .UserCode = "  "});
  ASSERT_FALSE(ohne);
  EXPECT_EQ(ohne.error().message(), "Portal lieferte keinen Code");
}

TEST_F(PortalWarten, AnIntervalUnderOneSecondWaitsFive) {
  skript({"authorization_pending", "authorization_pending", "access_denied"});
  starten(0);
  uhr.sleep(1min);
  // The minute leaves room for a question at 20, but the refusal at 15 has ended the polling.
  EXPECT_EQ(gefragt(), (std::vector<int64_t>{5, 10, 15}));
  const PortalStand st = server->portal().portalStand();
  // A failed run stays visible as waiting together with its error until it is cancelled.
  EXPECT_TRUE(st.Wartet);
  EXPECT_EQ(st.Fehler, "Die Freigabe wurde abgelehnt.");
}

TEST_F(PortalWarten, TwoSlowDownsMakeTheFollowingWaitsFifteenSeconds) {
  skript({"slow_down", "slow_down", "authorization_pending", "authorization_pending", "too_many_requests"});
  starten(5);
  uhr.sleep(2min);
  // Each slow-down adds 5 seconds for good: asked at 5, wait 10 until 15, wait 15 until 30, then
  // 45 and 60. The fifth answer ends the run although the clock goes on to 120.
  EXPECT_EQ(gefragt(), (std::vector<int64_t>{5, 15, 30, 45, 60}));
  EXPECT_EQ(server->portal().portalStand().Fehler, "Zu viele Abfragen. Bitte neu anmelden.");
}

TEST_F(PortalWarten, ACodeWithoutAnAnswerExpiresAfterItsValidity) {
  skript({"authorization_pending"});
  // Asked each minute, the tenth question falls exactly on the expiry at 600 seconds.
  starten(60, 600);
  uhr.sleep(15min);
  const std::vector<int64_t> z = gefragt();
  ASSERT_FALSE(z.empty());
  EXPECT_EQ(z.back(), 600) << "asked up to the expiry, not after it";
  EXPECT_EQ(server->portal().portalStand().Fehler, "Der Code ist abgelaufen. Bitte neu anmelden.");
  // Cancelling ends the failed run.
  server->portal().portalLaufBeenden();
  EXPECT_FALSE(server->portal().portalStand().Wartet);
}

TEST_F(PortalWarten, AnExpiredTokenEndsTheRun) {
  skript({"expired_token"});
  starten(1);
  uhr.sleep(10s);
  EXPECT_EQ(gefragt(), (std::vector<int64_t>{1}));
  // The portal's own "expired_token" gives the same wording as the expiry found by the program's
  // clock.
  EXPECT_EQ(server->portal().portalStand().Fehler, "Der Code ist abgelaufen. Bitte neu anmelden.");
}

}  // namespace
}  // namespace talvor::server
