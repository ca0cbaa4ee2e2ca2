// The route turnout queue and the switching display: the sender of a started server with the
// display on "/api/accessory/stream" over real HTTP, and the queue's and the display's rules on
// the simulated clock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/task_group.h"
#include "project/normalize.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/server_fixture.h"
#include "server/weichen/stellzeit_helfer.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using follower::FollowerVia;

using test::imLog;
using test::umlaufSSetzen;
using test::stellVia;
// Position 1 and address 0 are only defaults; a test passes its own where the position or the
// logged address matters.
FollowerVia via(std::string id, int64_t pos = 1, int64_t addr = 0) { return stellVia(std::move(id), pos, addr); }

// Counts the sections noted in the display, not the jobs in the queue: a section of hand turnouts
// is queued without adding one here. It takes the display's mutex itself, so call it without
// holding that.
size_t wartendeEintraege(Weichen& w) {
  base::MutexLock lock(w.umlaufAnzeige.mu);
  return w.umlaufAnzeige.wartet.size();
}

class UmlaufHttp : public ::testing::Test {
 protected:
  // The neighbour hooks are replaced before start(), because from then on the sender runs on its
  // own thread and may call them. HTTP is served last, once the server behind the routes is
  // running.
  void SetUp() override {
    ServerUmgebung u = stilleUmgebung([cfg = konfig_.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    Weichen& w = server_->weichen();
    EXPECT_FALSE(w.enqueueSwitchJob("T", 0, 1, {via("W1")})) << "no sender before the start";
    // Stands in for the engine's handling of a confirmation and only notes "train/hop", such as
    // "T/0". It runs outside the test's thread, hence the mutex around the list.
    server_->follower().nachbarn.applySwitched = [this](follower::followerLauf&,
                                                        const follower::switchedMsg& m) {
      std::lock_guard lock(mu_);
      bestaetigt_.push_back(m.Train + "/" + std::to_string(m.HopIdx));
    };
    // W1 books its switching time and then hangs until released; the others switch at once.
    w.nachbarn.weicheAutomatischStellen = [this, &w](const base::Context& ctx, const std::string&,
                                                     const FollowerVia& v) -> base::Result<void> {
      // W1 keeps the sender busy, so whatever is queued after it really waits. The wait also ends
      // with the context, otherwise a stopping server would wait for a sender that never returns.
      if (v.ID == "W1") {
        w.stellzeitZentrale(v.ID, v.Pos, {}, base::realClock().now());
        base::select(base::recvCase(los_), base::recvCase(ctx.done()));
      }
      return {};
    };
    server_->start();
    http_.starten(server_->Routes());
  }
  // Releases W1 first, so that a test which broke off early leaves no sender hanging while HTTP
  // and the server shut down. After a full run the channel is already closed, which closeOnce()
  // allows.
  void TearDown() override {
    los_.closeOnce();
    http_.beenden();
    server_.reset();
  }
  // The "umlauf" of the next accessory frame that satisfies `passt`.
  json::Value umlaufBis(SseStrom& strom, const std::function<bool(const json::Value&)>& passt) {
    // Skips frames without an "umlauf" and those that do not match yet, 50 at the utmost. If the
    // stream ends or the frames run out, the failure shows the last 2000 characters read and the
    // result is an empty value.
    for (int i = 0; i < 50; ++i) {
      std::optional<json::Value> f = strom.naechstes("accessory");
      if (!f) break;
      const json::Value* a = f->find("accessory");
      const json::Value* u = a ? a->find("umlauf") : nullptr;
      if (u && passt(*u)) return *u;
    }
    ADD_FAILURE() << "no matching frame: " << strom.gelesen.substr(strom.gelesen.size() > 2000 ? strom.gelesen.size() - 2000 : 0);
    return {};
  }

  project::testing::TempOrdner konfig_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
  // Nothing is ever sent here: closing the channel is the signal, and it also releases a receive
  // that begins later.
  base::Chan<base::Unit> los_ = base::Chan<base::Unit>::make(0);
  std::mutex mu_;
  std::vector<std::string> bestaetigt_;
};

TEST_F(UmlaufHttp, TheStreamShowsMovingAndWaitingTurnoutsAndTheQueueRefusesThe65th) {
  Weichen& w = server_->weichen();
  umlaufSSetzen(*server_, 4);
  // The sender comes up in the background after the start, so this polls for up to 1 s (200 times
  // 5 ms) before anything is queued.
  for (int i = 0; i < 200 && !w.switchSenderLaeuft(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(w.switchSenderLaeuft()) << "the sender starts with the engine";
  SseStrom strom = sseOeffnen(http_.adresse(),
                              "GET /api/accessory/stream HTTP/1.1\r\nHost: pc\r\n"
                              "X-Dravo-Sirdal-Admin: token\r\n\r\n");
  ASSERT_TRUE(w.enqueueSwitchJob("T", 0, 1, {via("W1")}));
  ASSERT_TRUE(w.enqueueSwitchJob("T", 1, 1, {via("W2")}));
  // The first frames may still show W1 merely waiting, without "endeMs", or lack W2. Only a frame
  // with W1 moving and W2 behind it will do.
  json::Value u = umlaufBis(strom, [](const json::Value& u) {
    return u.find("W1") && u.find("W1")->find("endeMs") && u.find("W2");
  });
  EXPECT_EQ(json::marshal(*u.find("W2")).value(), R"({"pos":1,"wartet":true})");
  const double ende = u.find("W1")->find("endeMs")->asNumber();
  EXPECT_GT(ende, 3800);
  EXPECT_LE(ende, 4000);
  EXPECT_EQ(u.find("W1")->find("pos")->asNumber(), -1) << "no stored position, no target";

  // The times in a frame are relative to the moment it is made. One second into the 4 s, "endeMs"
  // has fallen to about 3000 and "beginnMs" to about -1000. Nothing else changes meanwhile, so a
  // new frame is requested by hand.
  std::this_thread::sleep_for(1s);
  w.umlaufAnstossen();
  // The bound of 3200 passes over frames from the beginning, which still carry nearly 4000.
  u = umlaufBis(strom, [](const json::Value& u) {
    const json::Value* w1 = u.find("W1");
    return w1 && w1->find("endeMs") && w1->find("endeMs")->asNumber() < 3200;
  });
  EXPECT_NEAR(u.find("W1")->find("endeMs")->asNumber(), 3000, 150);
  EXPECT_NEAR(u.find("W1")->find("beginnMs")->asNumber(), -1000, 150);

  // A section of hand turnouts gets no entry but is queued.
  FollowerVia hand = via("H1");
  hand.Hand = true;
  const size_t vorher = wartendeEintraege(w);
  ASSERT_TRUE(w.enqueueSwitchJob("H", 0, 1, {hand}));
  EXPECT_EQ(wartendeEintraege(w), vorher);
  // The first section hangs in the sender: 64 wait in the queue, the next is refused.
  for (int i = 2; i < 64; ++i) ASSERT_TRUE(w.enqueueSwitchJob("F", i, 1, {via("X" + std::to_string(i))})) << i;
  // T/1, H/0 and the 62 sections F/2 to F/63 make up the 64 waiting ones. The count is taken
  // before the refused job, which must not leave an entry behind in the display.
  const size_t voll = wartendeEintraege(w);
  EXPECT_FALSE(w.enqueueSwitchJob("F", 99, 1, {via("X99")}));
  EXPECT_EQ(wartendeEintraege(w), voll);

  los_.closeOnce();
  // Waits up to 10 s for 65 confirmations: the section that hung in the sender plus the 64 queued
  // behind it. The mutex is released before each sleep so that the hook can add to the list.
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard lock(mu_);
      if (bestaetigt_.size() >= 65) break;
    }
    std::this_thread::sleep_for(25ms);
  }
  std::lock_guard lock(mu_);
  ASSERT_EQ(bestaetigt_.size(), 65u) << "every section is confirmed to the engine";
  // T's sections wait for W1's switching time, in their order.
  std::vector<std::string> t;
  for (const std::string& b : bestaetigt_)
    if (b.rfind("T/", 0) == 0) t.push_back(b);
  EXPECT_EQ(t, (std::vector<std::string>{"T/0", "T/1"}));
  EXPECT_EQ(wartendeEintraege(w), 0u);
}

// --- On the simulated clock ---

class UmlaufSim : public ServerFixture {
 protected:
  void SetUp() override { s = bauen(); }
  // The sender task works on the server, so it has to end before the server is stopped and
  // destroyed.
  void TearDown() override {
    tasks.stop();
    s->stop();
  }
  // Runs the sender alone, without starting the server. waitIdle() lets the task reach its wait
  // for jobs before the check. A failed ASSERT leaves only this helper, not the calling test.
  void senderStarten() {
    tasks.go([this](base::Context ctx) { s->weichen().startSwitchSender(ctx); });
    uhr.waitIdle();
    ASSERT_TRUE(s->weichen().switchSenderLaeuft());
  }
  // Empties the engine's inbox, where confirmations stay because no engine reads them here. Other
  // messages are dropped, and a second call returns only what arrived since.
  std::vector<follower::switchedMsg> bestaetigt() {
    std::vector<follower::switchedMsg> aus;
    while (std::optional<follower::followerInput> m = s->follower().inbox().tryRecv())
      if (m->switched) aus.push_back(*m->switched);
    return aus;
  }
  std::unique_ptr<Server> s;
  base::TaskGroup tasks;
};

TEST_F(UmlaufSim, ASectionStopsAtItsFirstFailingTurnout) {
  Weichen& w = s->weichen();
  senderStarten();
  std::vector<std::string> gestellt;
  w.nachbarn.weicheAutomatischStellen = [&](const base::Context&, const std::string&,
                                            const FollowerVia& v) -> base::Result<void> {
    // Noted before the refusal, so the list holds the turnouts tried: W2 is in it although it
    // failed, and the missing W3 proves the stop.
    gestellt.push_back(v.ID);
    if (v.ID == "W2") return base::fail("Weiche W2 belegt — nicht umgestellt");
    return {};
  };
  ASSERT_TRUE(w.enqueueSwitchJob("T", 2, 5, {via("W1", 1, 11), via("W2", 0, 12), via("W3", 1, 13)}));
  uhr.waitIdle();
  EXPECT_EQ(gestellt, (std::vector<std::string>{"W1", "W2"}));
  EXPECT_EQ(wartendeEintraege(w), 0u);
  // One confirmation answers the whole section, not one per turnout. It carries back the train,
  // hop 2 and generation 5 of the job along with the failing turnout's sentence, while the log
  // adds that turnout's address 12.
  std::vector<follower::switchedMsg> b = bestaetigt();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Train, "T");
  EXPECT_EQ(b[0].HopIdx, 2);
  EXPECT_EQ(b[0].Gen, 5);
  EXPECT_FALSE(b[0].OK);
  EXPECT_EQ(b[0].Err, "Weiche W2 belegt — nicht umgestellt");
  EXPECT_TRUE(imLog(*s, "B2: Verlängerungs-Weiche stellen fehlgeschlagen (Zug T, Hop 2, Adr 12): "
                        "Weiche W2 belegt — nicht umgestellt"));
}

TEST_F(UmlaufSim, WithoutTheEnginesAnswerNothingIsReportedSwitched) {
  // The program's own automatic switch asks the engine, which does not run here.
  senderStarten();
  ASSERT_TRUE(s->weichen().enqueueSwitchJob("T", 0, 1, {via("W1")}));
  // Simulated time: the wait for the engine's answer has to run out within these 3 s and end as a
  // failure.
  uhr.sleep(3s);
  std::vector<follower::switchedMsg> b = bestaetigt();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_FALSE(b[0].OK);
  EXPECT_EQ(b[0].Err, "Weiche W1: die Fahrsteuerung hat nicht geantwortet — nicht umgestellt");
  EXPECT_FALSE(imLog(*s, "WEICHE:"));
}

TEST_F(UmlaufSim, WaitingEntriesAndTheRebroadcastBurst) {
  Weichen& w = s->weichen();
  base::Chan<accessoryStreamHub::Schnappschuss> abo = w.hub().subscribe();
  // Ten requests 3 ms apart fall into one burst of about 30 ms; the 100 ms afterwards give the
  // collected snapshot time to go out.
  for (int i = 0; i < 10; ++i) {
    w.umlaufAnstossen();
    uhr.sleep(3ms);
  }
  uhr.sleep(100ms);
  size_t n = 0;
  while (abo.tryRecv()) ++n;
  EXPECT_EQ(n, 1u);

  {
    base::MutexLock lock(s->mu);
    s->project.TurnoutPos["W1"] = 1;
  }
  FollowerVia feder = via("F1");
  feder.Spring = true;
  // W1 is passed twice, first to 0 and then to 1. The last target equals the stored 1, so it is
  // not shown as waiting. W2 has no stored position and is shown; the spring turnout F1 is not.
  const std::string k1 = w.umlaufVormerken({via("W1", 0), via("W1", 1), via("W2", 0), feder});
  // The via without an id cannot be shown under any name and is left out; W3 remains.
  const std::string k2 = w.umlaufVormerken({via("W3", 2), via("", 1)});
  EXPECT_EQ(k1, "r1");
  EXPECT_EQ(k2, "r2");
  // Takes the server's mutex for umlaufStandLocked() and joins the entries into one string, so a
  // surplus entry fails the comparison as surely as a missing one.
  auto stand = [&] {
    base::MutexLock lock(s->mu);
    std::string aus;
    for (const auto& [id, u] : w.umlaufStandLocked(uhr.now()))
      aus += id + "=" + json::marshal(u).value() + " ";
    return aus;
  };
  // W1 lies in the position it waits for (the later passage counts).
  EXPECT_EQ(stand(), R"(W2={"pos":0,"wartet":true} W3={"pos":2,"wartet":true} )");
  // Two ways out of the display: a single turnout of a section once it is sent, or the whole
  // section by its key. Section r1 is never finished here, yet shows nothing more, since W1
  // already lies right.
  w.umlaufGesendet(k1, "W2");
  w.umlaufFertig(k2);
  EXPECT_EQ(stand(), "");
  uhr.sleep(100ms);
  // Noting two sections, sending W2 and finishing r2 took no simulated time between them, so they
  // fall into one burst.
  n = 0;
  while (abo.tryRecv()) ++n;
  EXPECT_EQ(n, 1u) << "the changes of one burst cost one snapshot";
  w.hub().unsubscribe(abo);
}

}  // namespace
}  // namespace talvor::server
