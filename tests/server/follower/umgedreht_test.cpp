// Turned lead locomotives over real HTTP: a full save that turns the lead locomotive of a placed
// train brings its orientation into line in a task of the follower's group.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "project/datei.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

class UmgedrehtHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cfg = konfig_.pfad();
    ServerUmgebung u = stilleUmgebung([cfg](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    u.prozessLog = [this](std::string_view z) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(z);
    };
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    server_->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    project::File f = project::Default("1.0.2");
    f.Project.Name = "Bahnhof";
    f.Locos.push_back(project::testing::lok("l1", "Lok 1", "dcc", 3));
    f.Locos.back().LengthCm = 20;
    f.Locos.back().FrontOffset = 3;
    f.Locos.back().RearOffset = 4;
    f.Wagons.push_back(project::testing::wagen("w1"));
    f.Wagons.back().LengthCm = 40;
    f.Trains.push_back(project::testing::zug("t1", {"l1"}, {"w1"}));
    f.Trains.back().Name = "Zug Eins";
    f.Trains.back().LenCm = 60;
    project::TrainPlacement p;
    p.BlockID = "b1";
    p.ForwardEnd = 1;
    p.Orient = 1;
    f.Trains.back().Placement = p;
    f.Trains.push_back(project::testing::zug("t2", {"l1"}));
    p.Orient.reset();
    f.Trains.back().Placement = p;
    ort_ = arbeit_ / "Bahnhof";
    ASSERT_TRUE(project::SaveFolder(ort_, f));
    project::Normalize(f, server_->appVersion);
    {
      base::MutexLock lock(server_->mu);
      server_->project = std::move(f);
      server_->projectPath = ort_;
      server_->workspaceDir = arbeit_.pfad();
    }
    abo_ = server_->follower().hub().subscribe();
    http_.starten(server_->Routes());
  }
  void TearDown() override {
    http_.beenden();
    server_->stop();
  }

  // The full save of the browser's copy with the given turned flags.
  int speichern(bool lokT1, bool wagenT1, bool lokT2) {
    auto rev = [](bool r) { return r ? std::string(R"(,"rev":true)") : std::string(); };
    const std::string body =
        R"({"schemaVersion":15,"project":{"name":"Bahnhof"},"locos":[{"id":"l1","name":"Lok 1","protocol":"dcc","address":3}],"wagons":[{"id":"w1"}],"trains":[{"id":"t1","name":"Zug Eins","locos":[{"id":"l1")" +
        rev(lokT1) + R"(}],"wagons":[{"id":"w1")" + rev(wagenT1) +
        R"(}]},{"id":"t2","name":"Zug t2","locos":[{"id":"l1")" + rev(lokT2) + R"(}]}]})";
    std::string k = "POST /api/project/save HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return zerlegen(anfrage(http_.adresse(), k)).status;
  }
  std::vector<std::string> placements() {
    std::vector<std::string> r;
    while (std::optional<followerFrame> f = abo_.tryRecv())
      if ((*f)->find("\"placement\"") != std::string::npos) r.push_back(**f);
    return r;
  }
  std::vector<std::string> gedreht() {
    std::lock_guard lock(logMu_);
    std::vector<std::string> r;
    for (const std::string& z : log_)
      if (z.find("führende Lok umgedreht") != std::string::npos) r.push_back(z);
    return r;
  }
  std::optional<int64_t> orient(const std::string& zug) {
    base::MutexLock lock(server_->mu);
    for (const project::Train& t : server_->project.Trains)
      if (t.ID == zug && t.Placement) return t.Placement->Orient;
    return std::nullopt;
  }
  // The alignment runs in a task of its own after the answer; waits at most 5 s for it.
  bool warten(const std::function<bool()>& fertig) {
    for (int i = 0; i < 500 && !fertig(); ++i) std::this_thread::sleep_for(10ms);
    return fertig();
  }

  project::testing::TempOrdner konfig_;
  project::testing::TempOrdner arbeit_;
  std::string ort_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
  base::Chan<followerFrame> abo_;
  std::mutex logMu_;
  std::vector<std::string> log_;
};

TEST_F(UmgedrehtHttp, TheLiveAnswerCarriesTheExtentOfPlacedTrains) {
  Antwort a = zerlegen(anfrage(http_.adresse(), "GET /api/live HTTP/1.1\r\nHost: pc\r\n"
                                                "X-Dravo-Sirdal-Admin: token\r\n"
                                                "Connection: close\r\n\r\n"));
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value j = a.json();
  const json::Value* v = j.find("vorlauf");
  ASSERT_TRUE(v) << a.body;
  // Locomotive ahead (3 cm to its first axle), the blind wagon behind the last reporting axle.
  EXPECT_EQ(*json::marshal(*v->find("t1")),
            R"({"achsLenCm":13,"blindHintenCm":44,"blindVornCm":3,"push":false})");
}

TEST_F(UmgedrehtHttp, TurningTheLeadLocomotiveTurnsTheTrainsFrontOnly) {
  // Only the wagon turned: nothing to align.
  ASSERT_EQ(speichern(false, true, false), 200);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(placements().empty());
  EXPECT_TRUE(gedreht().empty());
  EXPECT_EQ(orient("t1"), 1);

  // The lead locomotive of both trains turned: t1 (forward end 1, front to end 1, driven
  // forward) now has its front at end 0; t2 without an orientation is left alone.
  ASSERT_EQ(speichern(true, true, true), 200);
  ASSERT_TRUE(warten([&] { return !gedreht().empty(); }));
  EXPECT_THAT(gedreht(), testing::ElementsAre(testing::HasSubstr(
                             "Zug Eins: führende Lok umgedreht — die Fahrtrichtung bleibt, die Lok "
                             "steht jetzt am anderen Zugende (Spitze zu Blockende 0).")));
  EXPECT_EQ(orient("t1"), 0);
  EXPECT_EQ(orient("t2"), std::nullopt);
  std::vector<std::string> p = placements();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_THAT(p[0], testing::HasSubstr(R"("train":"t1")"));
  EXPECT_THAT(p[0], testing::HasSubstr(R"("orient":0)"));

  // Saved again unchanged: nothing more.
  ASSERT_EQ(speichern(true, true, true), 200);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(placements().empty());
  EXPECT_EQ(gedreht().size(), 1u);
}

}  // namespace
}  // namespace talvor::server
