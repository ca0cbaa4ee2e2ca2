// The start-up gate: requests wait until the project stands, at most 10 s.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/context.h"
#include "base/http/recorder.h"
#include "base/task_group.h"
#include "server/log_ring.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Sends requests through the gate on the simulated clock and checks how long each one was held and
// whether it was served. A task per request runs the guarded handler, notes the elapsed time and
// then signals `fertig`, while the test body announces the reload, reports that the project
// stands, or cancels the client. The elapsed time and the recorded answer are read after a receive
// from `fertig`, when the task has finished writing them.
class ProjektTor : public ServerFixture {
 protected:
  struct Ausgang {
    http::Recorder rec;
    bool angekommen = false;  // the inner handler ran
    base::Duration nach{};
    base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(1);
  };

  // Serves one request through the gate in a task of the clock's bubble.
  void anfragen(Server& s, Ausgang& a, base::Context ctx = {}) {
    // The task holds the server and the Ausgang by reference, and both are locals of the test: a
    // test must receive from `fertig` before it returns. The context is copied.
    aufgaben.go([this, &s, &a, ctx](base::Context) {
      http::Request r = http::newRequest("GET", "/api/state").withContext(ctx);
      http::Handler innen = [&](http::ResponseWriter& w, http::Request&) {
        a.angekommen = true;
        (void)w.write("ok");
      };
      base::Time beginn = uhr.now();
      a.rec.serve(s.projektLauf().projektTorWaechter(innen), r);
      a.nach = uhr.now().sub(beginn);
      a.fertig.send({});
    });
  }

  std::vector<std::string> logZeilen(Server& s) { return s.logRing().zeilen(); }

  base::TaskGroup aufgaben;
};

TEST_F(ProjektTor, WithoutAGateRequestsPassAtOnce) {
  auto s = bauen();
  Ausgang a;
  anfragen(*s, a);
  a.fertig.recv();
  EXPECT_TRUE(a.angekommen);
  EXPECT_EQ(a.nach, base::Duration{});
  s->projektLauf().ProjektSteht();  // no gate: nothing to open, no failure
}

TEST_F(ProjektTor, ARequestWaitsUntilTheProjectStandsAndTheGateOpensOnce) {
  auto s = bauen();
  s->projektLauf().ProjektNachladenAngekuendigt();
  Ausgang a, b;
  anfragen(*s, a);
  anfragen(*s, b);
  // Two seconds is inside the ten-second limit, so an unanswered request here is still being held.
  uhr.sleep(2s);
  EXPECT_FALSE(a.angekommen);
  s->projektLauf().ProjektSteht();
  // The second call meets a gate that is already open and must change nothing.
  s->projektLauf().ProjektSteht();
  a.fertig.recv();
  b.fertig.recv();
  EXPECT_TRUE(a.angekommen && b.angekommen);
  EXPECT_EQ(a.nach, 2s);
  EXPECT_EQ(a.rec.body(), "ok");
  // Once open, the gate holds nobody, also when a reload is announced again.
  s->projektLauf().ProjektNachladenAngekuendigt();
  Ausgang c;
  anfragen(*s, c);
  c.fertig.recv();
  EXPECT_EQ(c.nach, base::Duration{});
  EXPECT_THAT(logZeilen(*s), Not(Contains(HasSubstr("STARTFENSTER"))));
}

TEST_F(ProjektTor, AfterTenSecondsTheRequestIsServedWithTheStartWindowLine) {
  auto s = bauen();
  // A browser on this computer, which may read the log.
  s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
  s->projektLauf().ProjektNachladenAngekuendigt();
  // Through the whole chain: the gate sits in it.
  http::Handler kette = s->Routes();
  http::Recorder rec;
  base::Duration nach{};
  base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(1);
  // The helper `anfragen` would put a second gate around the handler, so this request goes to the
  // chain directly.
  aufgaben.go([&](base::Context) {
    http::Request r = http::newRequest("GET", "/api/diagnostics/log");
    base::Time beginn = uhr.now();
    rec.serve(kette, r);
    nach = uhr.now().sub(beginn);
    fertig.send({});
  });
  fertig.recv();
  // The simulated clock makes the limit exact; no tolerance is needed.
  EXPECT_EQ(nach, 10s);
  EXPECT_EQ(rec.status(), 200);
  EXPECT_THAT(logZeilen(*s),
              Contains(HasSubstr("STARTFENSTER: /api/diagnostics/log wird beantwortet, obwohl das "
                                 "Projekt nach 10s noch nicht steht — die Antwort kann veraltet "
                                 "sein.")));
}

TEST_F(ProjektTor, AClientThatLeavesGetsNoAnswerAndNoLine) {
  auto s = bauen();
  s->projektLauf().ProjektNachladenAngekuendigt();
  base::WithCancel wc = base::withCancel(base::Context::background());
  Ausgang a;
  anfragen(*s, a, wc.ctx);
  uhr.sleep(3s);
  wc.cancel();
  a.fertig.recv();
  EXPECT_FALSE(a.angekommen);
  EXPECT_FALSE(a.rec.wroteHeader());
  EXPECT_EQ(a.rec.body(), "");
  // Together with the 3 s before the cancel this passes the ten-second limit, so a wait that had
  // outlived its client would have logged its line by now.
  uhr.sleep(20s);
  EXPECT_THAT(logZeilen(*s), Not(Contains(HasSubstr("STARTFENSTER"))));
  EXPECT_EQ(uhr.pendingTimers(), 0u);
}

}  // namespace
}  // namespace talvor::server
