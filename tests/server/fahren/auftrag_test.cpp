// Drive orders on the simulated layout over real HTTP: the go and stop endpoints with their
// answers and texts, the curve a start seeds, a departure put off until the train is turned, a
// hand on the throttle, a consist driven at its cap, and a full drive queue; the drive sender
// with scripted sends on the simulated clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "fakes/sim_anlage/sim_anlage.h"
#include "project/kurven.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/zwei_bloecke.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class FahrauftragSim : public ServerFixture {
 protected:
  void SetUp() override {
    if (dispatcherAn) umgebung["DRAVO_DISPATCHER"] = "1";
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      return zweiBloeckeAnlage([](project::File& f) { f.Trains.front().SpeedKmh = 160; });
    };
    adresse = http.adresse();
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    std::thread([&] { http.starten(s->Routes()); }).join();
    // A send waits while `stau` holds, so the queue fills; it waits on a channel, so the
    // simulated clock goes on meanwhile. Otherwise it is the server's own consist send.
    Fahrauftraege& f = s->fahrauftraege();
    f.sender.n.traktionSenden = [this, senden = f.sender.n.traktionSenden](
                                    const base::Context& ctx, const driveCmd& c) {
      if (stau.load()) (void)freigabe.recv();
      return senden(ctx, c);
    };
    // In the engine's task: the booked route and changes of the train's state, and what a
    // test does right before the engine answers a stop.
    FollowerNachbarn& n = s->follower().nachbarn;
    n.followerAnswerStop = [this, antwort = n.followerAnswerStop](
                               follower::followerLauf& lauf, const follower::followerStopMsg& m) {
      std::function<void(follower::followerLauf&)> tun;
      {
        std::lock_guard l(mu);
        tun = vorStopp;
      }
      if (tun) tun(lauf);
      return antwort(lauf, m);
    };
    n.followerAnswerGo = [this, antwort = n.followerAnswerGo](
                             follower::followerLauf& lauf, const follower::followerGoMsg& m,
                             const std::function<follower::followerTrainState*()>& anker) {
      std::function<void(follower::followerLauf&)> tun;
      {
        std::lock_guard l(mu);
        tun = vorGo;
      }
      if (tun) tun(lauf);
      return antwort(lauf, m, anker);
    };
    haken.einbauen(*s);
    // The consist departure check refuses with `abfahrtAbsage` while it is set.
    f.nachbarn.traktionAbfahrtLocked = [this, vorher = f.nachbarn.traktionAbfahrtLocked](
                                           const std::string& zug) {
      {
        std::lock_guard l(mu);
        if (!abfahrtAbsage.empty()) return abfahrtAbsage;
      }
      return vorher ? vorher(zug) : std::string();
    };
    s->projektLauf().scheduleFollowerSave = [this, vorher = s->projektLauf().scheduleFollowerSave] {
      sicherungen.fetch_add(1);
      if (vorher) vorher();
    };
    bank = std::make_unique<fakes::SimAnlage>(*s);
    zweiBloeckeEngineStarten(*s);
  }
  void TearDown() override {
    stauLoesen();
    http.beenden();
    bank.reset();
    s->stop();
  }
  // Runs `f` in the engine's next tick and waits for it.
  void imEngineTakt(std::function<void(follower::followerLauf&)> f) {
    haken.imEngine(uhr, std::move(f));
  }
  // T's route from A into B, booked.
  static std::shared_ptr<follower::heldRoute> strasseAB() {
    auto r = std::make_shared<follower::heldRoute>();
    r->trainID = "T";
    r->from = "A";
    r->hops = {follower::routeHop{.Block = "B", .ToEnd = 0}};
    r->bookedTo = 0;
    return r;
  }
  void buchen() {
    imEngineTakt([this](follower::followerLauf&) { s->dispatcher->held["T"] = strasseAB(); });
  }
  // The train's anchor in the engine where its placement puts it, and the tick's save of it
  // done, so that a go asks for no save of its own but the curve's.
  void ankern() {
    imEngineTakt([](follower::followerLauf& lauf) {
      follower::followerTrainState& st = lauf.trainSt["T"];
      st.BlockID = "A";
      st.ForwardEnd = 1;
      st.PosCm = 50;
    });
    uhr.sleep(1s);
  }
  // The request runs while the simulated time goes on, so the engine answers.
  Antwort senden(std::string_view methode, std::string_view pfad) {
    return beiLaufenderZeit(uhr, http.adresse(), adminAnfrage(methode, pfad), 400);
  }
  json::Value go(const std::string& query = "") {
    const Antwort a = senden("POST", "/api/follower/go?train=T" + query);
    EXPECT_EQ(a.status, 200) << a.body;
    json::Value v;
    EXPECT_TRUE(json::unmarshal(a.body, v)) << a.body;
    return v;
  }
  // A stop of every order (the all-halt's query; no route of its own) while the time runs.
  follower::followerDriveResult alleStoppen(bool soft) {
    std::atomic<bool> fertig{false};
    std::pair<follower::followerDriveResult, bool> r;
    std::thread t([&] {
      r = s->follower().queryFollowerStopTimeout("", true, soft, false, 2s);
      fertig.store(true);
    });
    for (int i = 0; i < 400 && !fertig.load(); ++i) {
      std::this_thread::sleep_for(2ms);
      uhr.sleep(10ms);
    }
    t.join();
    EXPECT_TRUE(r.second);
    return r.first;
  }
  static std::string infoText(const follower::followerDriveResult& r) {
    return r.Info ? json::marshal(json::Value(*r.Info)).value_or("") : "null";
  }
  // The addresses the drive orders drive, as the locomotive streams read them.
  std::set<int64_t> fahrend() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    uhr.sleep(300ms);
    base::MutexLock lock(s->mu);
    return s->lok().sirdalDriving;
  }
  json::Value stop(const std::string& query = "") {
    const Antwort a = senden("POST", "/api/follower/stop?train=T" + query);
    EXPECT_EQ(a.status, 200) << a.body;
    json::Value v;
    EXPECT_TRUE(json::unmarshal(a.body, v)) << a.body;
    return v;
  }
  bool imLog(std::string_view text) {
    for (int i = 0; i < 50; ++i) {
      for (const std::string& z : s->logRing().zeilen())
        if (z.find(text) != std::string::npos) return true;
      uhr.sleep(100ms);
    }
    return false;
  }
  void setzen(const std::function<void(project::File&)>& f) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    f(s->project);
    // Written like any writer of the file: the engine keeps curve entries while the stand holds.
    project::KurvenGeaendert(s->project);
  }
  static std::string text(const json::Value& v, const char* key) {
    const json::Value* x = v.find(key);
    return x ? json::marshal(*x).value_or("") : "";
  }

  EchterHttpServer http;
  std::unique_ptr<Server> s;
  std::unique_ptr<fakes::SimAnlage> bank;
  std::atomic<bool> stau{false};
  base::Chan<base::Unit> freigabe = base::Chan<base::Unit>::make(0);
  void stauLoesen() {
    stau.store(false);
    freigabe.closeOnce();
  }
  // Lines of the log ring that hold `text`.
  int zeilenMit(std::string_view text) {
    int n = 0;
    for (const std::string& z : s->logRing().zeilen()) n += z.find(text) != std::string::npos;
    return n;
  }
  // The driver's last command to `adresse` once `passt` holds for it, waiting up to 5 s.
  std::optional<sirdal::drivers::sim::LocoStand> standAbwarten(
      int64_t adresse, const std::function<bool(const sirdal::drivers::sim::LocoStand&)>& passt) {
    for (int i = 0; i < 50; ++i) {
      std::optional<sirdal::drivers::sim::LocoStand> st = bank->treiber().LocoStandOf(adresse);
      if (st && passt(*st)) return st;
      uhr.sleep(100ms);
    }
    return bank->treiber().LocoStandOf(adresse);
  }
  void setAbfahrtAbsage(std::string t) {
    std::lock_guard l(mu);
    abfahrtAbsage = std::move(t);
  }
  // The train's curve as the project holds it now.
  std::optional<project::TrainLearnedCurve> lernKurve() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    const project::TrainLearnedCurve* c = project::LokKurve(&std::as_const(s->project), "L3");
    return c ? std::optional(*c) : std::nullopt;
  }

  std::mutex mu;
  std::function<void(follower::followerLauf&)> vorStopp;
  // Right before the engine answers a go: no tick runs between it and the answer.
  std::function<void(follower::followerLauf&)> vorGo;
  EngineHaken haken;
  std::string abfahrtAbsage;
  std::atomic<int> sicherungen{0};
  bool dispatcherAn = true;
};

TEST_F(FahrauftragSim, GoEndpointAnswers) {
  Antwort a = senden("GET", "/api/follower/go?train=T");
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.body, "Methode nicht erlaubt\n");
  a = senden("POST", "/api/follower/go?train=%20");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Parameter train erforderlich\n");
  json::Value v = go();
  EXPECT_EQ(text(v, "ok"), "false");
  EXPECT_EQ(text(v, "reason"),
            R"x("keine gebuchte Fahrstraße für diesen Zug — erst buchen (POST /api/follower/book)")x");
  EXPECT_EQ(text(v, "info"), "null");

  // The answer names the train by its ID, the order's info by its name.
  setzen([](project::File& p) { p.Trains.front().Name = "Güterzug"; });
  buchen();
  // 160 km/h at H0 is above the leash of 40 cm/s.
  v = go();
  EXPECT_EQ(text(v, "ok"), "true") << json::marshal(v).value_or("");
  EXPECT_EQ(text(v, "train"), R"("T")");
  EXPECT_EQ(text(v, "deferred"), "false");
  ASSERT_NE(v.find("info"), nullptr);
  const json::Value& info = *v.find("info");
  EXPECT_EQ(text(info, "train"), R"("Güterzug")");
  EXPECT_EQ(text(info, "maxCmS"), "40");
  EXPECT_EQ(text(info, "block"), R"("A")");
  EXPECT_EQ(text(info, "routeEnd"), R"("B")");
  ASSERT_TRUE(info.find("remainingCm") && info.find("remainingCm")->isNumber());
  const double rest = info.find("remainingCm")->asNumber();
  EXPECT_GT(rest, 250);  // the rest of A and into B
  EXPECT_TRUE(imLog(base::sprintf("Fahren V2: Auftrag angenommen — Güterzug fährt seine Straße "
                                  "A → B ab (%.1f cm bis zum Halt, max 40 cm/s). Hand geht "
                                  "jederzeit vor.",
                                  rest)));
  // A second go is refused and leaves the running order as it was.
  follower::goOrder vorher, nachher;
  imEngineTakt([&vorher](follower::followerLauf& lauf) { vorher = lauf.orders.at("T"); });
  uhr.sleep(500ms);
  v = go("&maxCmS=10");
  EXPECT_EQ(text(v, "ok"), "false");
  EXPECT_EQ(text(v, "train"), R"("T")");
  EXPECT_EQ(text(v, "reason"), R"("für diesen Zug läuft schon ein Fahr-Auftrag")");
  EXPECT_TRUE(
      imLog("Fahren V2: Abfahrt für Güterzug (T) ABGELEHNT — für diesen Zug läuft schon"));
  imEngineTakt([&nachher](follower::followerLauf& lauf) { nachher = lauf.orders.at("T"); });
  EXPECT_EQ(nachher.Since, vorher.Since);
  EXPECT_EQ(nachher.NotBefore, vorher.NotBefore);
  EXPECT_EQ(nachher.MaxCmS, 40);
  EXPECT_EQ(nachher.AuftragCmS, 0);
  EXPECT_TRUE(nachher.WishTracked);

  // An unreadable speed counts as none: without a top speed 25 cm/s. At G scale the leash is
  // 1666.67 / 22.5 ≈ 74.1 cm/s.
  EXPECT_EQ(text(stop(), "ok"), "true");
  setzen([](project::File& p) { p.Trains.front().SpeedKmh = 0; });
  v = go("&maxCmS=abc");
  EXPECT_EQ(text(*v.find("info"), "maxCmS"), "25");
  EXPECT_EQ(text(stop(), "ok"), "true");
  setzen([](project::File& p) {
    p.TrackPlan.Model = json::Value::Object{{"settings", json::Value::Object{{"gauge", "G"}}}};
  });
  v = go("&maxCmS=100");
  const json::Value* max = v.find("info") ? v.find("info")->find("maxCmS") : nullptr;
  ASSERT_TRUE(max && max->isNumber());
  EXPECT_NEAR(max->asNumber(), 74.07, 0.01);
}

TEST_F(FahrauftragSim, ATrainWithoutCurveStartsOnAnEmergencyCurve) {
  setzen([](project::File& p) { p.Eingelernt.clear(); });
  buchen();
  ankern();
  // The curve is made before the consist check refuses, but reported only for a start.
  setAbfahrtAbsage("Traktion: Lok F fehlt");
  int vorher = sicherungen.load();
  json::Value v = go();
  EXPECT_EQ(text(v, "reason"), R"("Traktion: Lok F fehlt")");
  std::optional<project::TrainLearnedCurve> c = lernKurve();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->CmPerS.size(), 3u);  // steps 1, 14 and 28 on the line to 40 cm/s
  EXPECT_FALSE(imLog("fährt OHNE Kennlinie"));
  EXPECT_EQ(sicherungen.load(), vorher);

  setAbfahrtAbsage("");
  setzen([](project::File& p) { p.Eingelernt.clear(); });
  vorher = sicherungen.load();
  v = go();
  EXPECT_EQ(text(v, "ok"), "true") << json::marshal(v).value_or("");
  EXPECT_TRUE(imLog("HINWEIS: T fährt OHNE Kennlinie (Lok nicht eingemessen, Zug nicht "
                    "eingefahren) — Not-Kurve, nur Schrittgeschwindigkeit, Halte ungenau. Lok "
                    "einmessen oder ein paar Runden einfahren."));
  EXPECT_EQ(sicherungen.load(), vorher + 1);
  EXPECT_EQ(zeilenMit("NOT-KURVE"), 0);  // made for the top speed already
  ASSERT_EQ(text(stop(), "ok"), "true");

  // A lower top speed pulls the still unmeasured curve down with it.
  setzen([](project::File& p) { p.Trains.front().SpeedKmh = 40; });
  vorher = sicherungen.load();
  ASSERT_EQ(text(go(), "ok"), "true");
  EXPECT_TRUE(imLog("NOT-KURVE NACHGEZOGEN: T — noch keine echte Messung, also folgt die "
                    "geratene Kurve dem eingetragenen Vmax (40 km/h ⇒ 12.8 cm/s bei Vollstufe). "
                    "Sie behauptet damit nicht mehr Tempo, als der Zug haben darf."));
  EXPECT_EQ(sicherungen.load(), vorher + 1);
  c = lernKurve();
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR(c->CmPerS["28"], 40 * 27.77777777777778 / 87, 1e-9);
  EXPECT_EQ(zeilenMit("HINWEIS: T fährt OHNE Kennlinie"), 1);
}

TEST_F(FahrauftragSim, ACalibratedLocoSeedsTheCurveAndFillsItsGaps) {
  // 5 … 140 km/h over 28 steps, measured on the speed gate.
  setzen([](project::File& p) {
    project::Loco& l = p.Locos.front();
    l.SpeedSteps = 28;
    l.SpeedCurve.Quelle = "messfahrt";
    l.SpeedCurve.Forward = {};
    for (int64_t i = 1; i <= 28; ++i) l.SpeedCurve.Forward.push_back(50 * i);
    p.Eingelernt.clear();
  });
  buchen();
  ankern();
  int vorher = sicherungen.load();
  ASSERT_EQ(text(go(), "ok"), "true");
  EXPECT_TRUE(imLog("KENNLINIEN-START: T übernimmt die eingemessene Lok-Kurve als Startwert "
                    "(28 Stufen, über den Maßstab umgerechnet) — das Einlernen verfeinert ab "
                    "jetzt."));
  EXPECT_EQ(sicherungen.load(), vorher + 1);
  EXPECT_EQ(zeilenMit("LÜCKEN-SEED"), 0);  // the seed left no gap
  ASSERT_EQ(text(stop(), "ok"), "true");

  // A curve measured at one step only: the other 27 come from the loco, once.
  setzen([](project::File& p) {
    project::TrainLearnedCurve c;
    c.CmPerS["10"] = 30;
    c.Samples["10"] = 2;
    project::LokKurveSetzen(&p, "L3", c);
  });
  vorher = sicherungen.load();
  ASSERT_EQ(text(go(), "ok"), "true");
  EXPECT_TRUE(imLog("LÜCKEN-SEED: T — 27 fehlende Fahrstufe(n) aus der eingemessenen Lok-Kurve "
                    "ergänzt (obere Stufen verankert, ohne sie fahren zu müssen)."));
  EXPECT_EQ(sicherungen.load(), vorher + 1);
  ASSERT_EQ(text(stop(), "ok"), "true");
  ASSERT_EQ(text(go(), "ok"), "true");
  EXPECT_EQ(zeilenMit("LÜCKEN-SEED"), 1);
  EXPECT_EQ(zeilenMit("KENNLINIEN-START"), 1);
  std::optional<project::TrainLearnedCurve> c = lernKurve();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->CmPerS["10"], 30);  // the measured step stays
}

TEST_F(FahrauftragSim, WrongWayIsDeferredUntilTurned) {
  // The engine's exit end is set by hand below; without a nose nothing contradicts it.
  setzen([](project::File& p) { p.Trains.front().Placement->Orient.reset(); });
  buchen();
  imEngineTakt([](follower::followerLauf& lauf) {
    lauf.trainSt["T"].BlockID = "A";
    lauf.trainSt["T"].ForwardEnd = 0;
    lauf.trainSt["T"].PosCm = 50;
  });
  json::Value v = go();
  EXPECT_EQ(text(v, "ok"), "false");
  EXPECT_EQ(text(v, "deferred"), "true");
  EXPECT_THAT(text(v, "reason"), HasSubstr("Zug steht falsch herum zur Straße — er wird im Stand "
                                           "gedreht und fährt dann selbst ab (Nase Ende 0, "
                                           "Straße verlässt A über Ende 1)."));
  EXPECT_TRUE(imLog("Fahren V2: Abfahrt für T AUFGESCHOBEN — Zug steht falsch herum"));
  // Turned within 10 s: it starts by itself.
  uhr.sleep(3s);
  imEngineTakt([](follower::followerLauf& lauf) { lauf.trainSt["T"].ForwardEnd = 1; });
  EXPECT_TRUE(imLog("Fahren V2: T — nach dem Drehen selbst abgefahren (die Abfahrt war nur "
                    "aufgeschoben)."));
  EXPECT_EQ(text(go(), "reason"), R"("für diesen Zug läuft schon ein Fahr-Auftrag")");

  // Turned only after 10 s: the deferral is gone without a word.
  EXPECT_EQ(text(stop(), "ok"), "true");
  imEngineTakt([](follower::followerLauf& lauf) { lauf.trainSt["T"].ForwardEnd = 0; });
  EXPECT_EQ(text(go(), "deferred"), "true");
  // The held route's own turn of the standing train (one command, one warning) is not the
  // deferral's word.
  const auto eigene = [&] {
    return zeilenMit("Fahren V2: T — ") - zeilenMit("über das Heck") -
           zeilenMit("kein zweiter Versuch");
  };
  const int zeilen = eigene();
  uhr.sleep(11s);
  bool offen = true;
  imEngineTakt([&offen](follower::followerLauf& lauf) {
    offen = lauf.trainSt["T"].GoPending;
    lauf.trainSt["T"].ForwardEnd = 1;
  });
  EXPECT_FALSE(offen);
  uhr.sleep(1s);
  EXPECT_EQ(eigene(), zeilen);
  EXPECT_THAT(text(go(), "ok"), "true");
}

// T 2.5 cm before B's end: with more track behind B the stop band lies inside B, so there is
// nothing to drive; before B's track end there still is.
TEST_F(FahrauftragSim, AtAnOpenBlockEndTheStopBandLiesInsideTheBlock) {
  ASSERT_FALSE(bank->aufgleisen("T", "B", 1, 297.5));
  uhr.sleep(1s);
  for (const bool offen : {true, false}) {
    SCOPED_TRACE(offen);
    // The route and the train's state are set right before the answer: a tick between them could
    // end the route of a train that stands at its end.
    {
      std::lock_guard l(mu);
      vorGo = [this, offen](follower::followerLauf& lauf) {
        std::shared_ptr<follower::heldRoute> r = strasseAB();
        r->headHop = 0;
        s->dispatcher->held["T"] = r;
        follower::FollowerBlock& b = lauf.topo["B"];
        b.Ends[1].clear();
        if (offen) {
          follower::FollowerBlock c = b;
          c.ID = "C";
          c.Melders.clear();
          lauf.topo["C"] = c;
          b.Ends[1].push_back(follower::FollowerHop{.Block = "C", .ToEnd = 0});
        }
        follower::followerTrainState& st = lauf.trainSt["T"];
        st.BlockID = "B";
        st.ForwardEnd = 1;
        st.PosCm = 297.5;
      };
    }
    const json::Value v = go();
    {
      std::lock_guard l(mu);
      vorGo = nullptr;
    }
    if (offen) {
      EXPECT_EQ(text(v, "reason"), R"("steht schon am Straßen-Ende — nichts zu fahren")");
    } else {
      EXPECT_EQ(text(v, "ok"), "true") << json::marshal(v).value_or("");
      EXPECT_EQ(text(stop(), "ok"), "true");
    }
  }
}

TEST_F(FahrauftragSim, StopAnswers) {
  buchen();
  ASSERT_EQ(text(go(), "ok"), "true");
  // An emergency stop of the running order reaches the driver as one.
  json::Value v = stop("&emergency=1");
  EXPECT_EQ(text(v, "ok"), "true");
  EXPECT_EQ(text(v, "info"), R"({"stopped":["T"]})");
  EXPECT_TRUE(imLog("Fahren V2: T — NOTHALT auf Bediener-Anforderung"));
  const std::optional<sirdal::drivers::sim::LocoStand> stand = bank->treiber().LocoStandOf(3);
  ASSERT_TRUE(stand.has_value());
  EXPECT_TRUE(stand->Emergency);
  EXPECT_EQ(stand->Speed, 0);
  EXPECT_TRUE(fahrend().empty());
  // No order: speed 0 to the lead locomotive.
  v = stop();
  EXPECT_EQ(text(v, "info"), R"({"forcedZero":"T"})");
  // "true" reaches the driver as an emergency stop too; the forced 0 before was a plain one.
  const auto istNot = [](const sirdal::drivers::sim::LocoStand& st) { return st.Emergency; };
  std::optional<sirdal::drivers::sim::LocoStand> vorher =
      standAbwarten(3, [](const auto& st) { return !st.Emergency; });
  ASSERT_TRUE(vorher.has_value());
  ASSERT_FALSE(vorher->Emergency);
  ASSERT_EQ(text(go(), "ok"), "true");
  EXPECT_EQ(text(stop("&emergency=true"), "info"), R"({"stopped":["T"]})");
  std::optional<sirdal::drivers::sim::LocoStand> nachher = standAbwarten(3, istNot);
  ASSERT_TRUE(nachher.has_value());
  EXPECT_TRUE(nachher->Emergency);
  EXPECT_EQ(zeilenMit("Fahren V2: T — NOTHALT auf Bediener-Anforderung"), 2);
  // A lead without an address: nothing to stop.
  setzen([](project::File& p) { p.Locos.front().Address = 0; });
  v = stop();
  EXPECT_EQ(text(v, "ok"), "false");
  EXPECT_EQ(text(v, "reason"), R"("kein laufender Fahr-Auftrag")");
}

TEST_F(FahrauftragSim, AllStops) {
  // Without orders: a soft all-stop names nobody, a hard one stops nothing and forces nothing.
  follower::followerDriveResult r = alleStoppen(true);
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(infoText(r), R"({"soft":[],"softAddrs":[],"softKeys":[]})");
  r = alleStoppen(false);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Reason, "kein laufender Fahr-Auftrag");
  EXPECT_EQ(infoText(r), "null");

  // A soft all-stop names a running order's locomotives and leaves the order to the caller.
  buchen();
  ASSERT_EQ(text(go(), "ok"), "true");
  EXPECT_EQ(fahrend(), std::set<int64_t>{3});
  r = alleStoppen(true);
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(infoText(r), R"({"soft":["T"],"softAddrs":[3],"softKeys":["s|dcc|3"]})");
  bool laeuft = false;
  imEngineTakt([&laeuft](follower::followerLauf& lauf) { laeuft = lauf.orders.contains("T"); });
  EXPECT_TRUE(laeuft);
  ASSERT_EQ(text(stop(), "ok"), "true");

  // Two orders and room for one stop: the failure still names the order that ended.
  setzen([](project::File& p) {
    project::Train u = p.Trains.front();
    u.ID = "U";
    u.Name = "U";
    u.Placement.reset();
    p.Trains.push_back(u);
  });
  stau.store(true);
  driveCmd c{.trainID = "X", .locoID = "L3", .step = 1, .dir = 1};
  ASSERT_TRUE(s->fahrauftraege().enqueueDriveCmd(c));
  for (int i = 0; i < 100 && s->fahrauftraege().sender.frei() < kDriveQueuePlatz; ++i)
    uhr.sleep(10ms);
  ASSERT_EQ(s->fahrauftraege().sender.frei(), kDriveQueuePlatz);  // the sender holds it
  {
    std::lock_guard l(mu);
    vorStopp = [this, c](follower::followerLauf& lauf) {
      for (const char* zug : {"T", "U"}) lauf.orders[zug] = follower::goOrder{};
      driveCmd fueller = c;
      while (s->fahrauftraege().sender.frei() > 1) s->fahrauftraege().enqueueDriveCmd(fueller);
    };
  }
  r = alleStoppen(false);
  {
    std::lock_guard l(mu);
    vorStopp = nullptr;
  }
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Reason,
            "Halt konnte nicht gesendet werden (Sender steckt?) — wird jeden Tick nachgeholt; "
            "bitte ALLE-HALT nutzen");
  EXPECT_EQ(infoText(r), R"({"stopped":["T"]})");
  bool tWeg = false, uGewollt = false;
  imEngineTakt([&](follower::followerLauf& lauf) {
    tWeg = !lauf.orders.contains("T");
    uGewollt = lauf.orders.contains("U") && lauf.orders["U"].StopWanted;
  });
  EXPECT_TRUE(tWeg);
  EXPECT_TRUE(uGewollt);
  stauLoesen();
}

TEST_F(FahrauftragSim, TheConsistCapHoldsTheDrivenStepAndReachesTheAnswerAndTheDriveSet) {
  // 30 … 120 km/h on the lead, 14 … 56 km/h on the follower at steps 7, 14, 21, 28.
  auto kurve = [](int64_t viertel) {
    std::vector<int64_t> k(28, 0);
    for (int i = 1; i <= 4; ++i) k[static_cast<size_t>(7 * i - 1)] = viertel * i;
    return k;
  };
  setzen([&kurve](project::File& p) {
    project::Loco& l = p.Locos.front();
    l.SpeedSteps = 28;
    l.SpeedCurve.Forward = kurve(300);
    project::Loco f = l;
    f.ID = "F";
    f.Name = "Lok F";
    f.Address = 4;
    f.SpeedCurve.Forward = kurve(140);
    p.Locos.push_back(f);
    p.Trains.front().Locos.push_back(project::TrainVehicle{"F", false});
    // The train's learned curve: 1.5 cm/s per step, so the leash of 40 cm/s asks for step 27.
    project::TrainLearnedCurve c;
    for (int64_t i = 1; i <= 28; ++i) {
      c.CmPerS[std::to_string(i)] = 1.5 * static_cast<double>(i);
      c.Samples[std::to_string(i)] = 3;
    }
    c.Einlernen = false;
    project::LokKurveSetzen(&p, "L3", c);
  });
  buchen();
  imEngineTakt([this](follower::followerLauf&) { s->dispatcher->held["T"]->confirmedTo = 0; });
  ASSERT_FALSE(bank->aufgleisen("T", "A", 1, 100));
  const json::Value v = go();
  ASSERT_NE(v.find("info"), nullptr);
  EXPECT_EQ(text(*v.find("info"), "traktionDeckel"), "13");
  EXPECT_EQ(fahrend(), (std::set<int64_t>{3, 4}));
  // Driven, the lead climbs step by step, as fast as the start ramp lets it (about 16 s to
  // 19.5 cm/s), to the cap and stays there.
  int64_t hoechste = 0;
  int beiDeckel = 0;
  for (int i = 0; i < 400 && beiDeckel < 30; ++i) {
    if (auto st = bank->treiber().LocoStandOf(3)) {
      hoechste = std::max(hoechste, st->Speed);
      if (st->Speed == 13) ++beiDeckel;
    }
    uhr.sleep(100ms);
  }
  EXPECT_EQ(hoechste, 13);
  EXPECT_EQ(beiDeckel, 30);
  EXPECT_EQ(text(stop(), "ok"), "true");
  EXPECT_TRUE(fahrend().empty());
}

class FahrauftragOhneDispatcher : public FahrauftragSim {
 protected:
  // A channel that does not arm the dispatcher by itself.
  FahrauftragOhneDispatcher() {
    dispatcherAn = false;
    kanal = "release";
  }
};

TEST_F(FahrauftragOhneDispatcher, AGoIsRefusedAStopIsNot) {
  const Antwort a = senden("POST", "/api/follower/go?train=T");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)\n");
  // Stopping a train never depends on the route dispatcher.
  EXPECT_EQ(text(stop(), "info"), R"({"forcedZero":"T"})");
  std::optional<sirdal::drivers::sim::LocoStand> stand;
  for (int i = 0; i < 50 && !stand; ++i) {
    uhr.sleep(100ms);
    stand = bank->treiber().LocoStandOf(3);
  }
  ASSERT_TRUE(stand.has_value());
  EXPECT_EQ(stand->Speed, 0);
}

TEST_F(FahrauftragSim, FullQueueKeepsTheOrder) {
  buchen();
  ASSERT_EQ(text(go(), "ok"), "true");
  stau.store(true);
  driveCmd c{.trainID = "X", .locoID = "L3", .step = 1, .dir = 1};
  int gestellt = 0;
  while (gestellt < 40 && s->fahrauftraege().enqueueDriveCmd(c)) ++gestellt;
  EXPECT_GE(gestellt, 16);
  EXPECT_LE(gestellt, 17);  // the sender may hold one
  EXPECT_EQ(s->fahrauftraege().sender.frei(), 0u);
  json::Value v = stop();
  EXPECT_EQ(text(v, "ok"), "false");
  EXPECT_EQ(text(v, "reason"),
            R"x("Halt konnte nicht gesendet werden (Sender steckt?) — wird jeden Tick nachgeholt; bitte ALLE-HALT nutzen")x");
  bool gewollt = false;
  imEngineTakt([&gewollt](follower::followerLauf& lauf) {
    gewollt = lauf.orders.contains("T") && lauf.orders["T"].StopWanted;
  });
  EXPECT_TRUE(gewollt);
  stauLoesen();
}

TEST_F(FahrauftragSim, HandOfTheLeadEndsTheOrder) {
  buchen();
  ASSERT_EQ(text(go(), "ok"), "true");
  // Within the order's first 1.2 s nothing is due on the wire, so what the driver gets from here
  // on is the hand's doing.
  bank->treiber().Reset();
  for (int64_t adresse : {4, 3}) {
    follower::followerInput m;
    m.hand = follower::followerHandMsg{.Address = adresse, .InterfaceID = "s", .Protocol = "dcc"};
    s->follower().inbox().send(std::move(m));
    uhr.sleep(200ms);
  }
  EXPECT_TRUE(imLog("Fahren V2: Hand am Regler (Adresse 3) — Dravo-Talvor lässt T los. Straße "
                    "bleibt gebucht."));
  EXPECT_FALSE(imLog("Hand am Regler (Adresse 4)"));
  // The hand's own command governs the locomotive: no stop and, the order gone, no step.
  EXPECT_FALSE(bank->treiber().LocoStandOf(3).has_value());
  EXPECT_TRUE(fahrend().empty());
  EXPECT_EQ(text(go(), "ok"), "true");
}

// --- The sender alone, with scripted sends ---

class DriveSender : public ::testing::Test {
 protected:
  void SetUp() override {
    d.n.traktionGen = [this](const std::string& z) {
      std::lock_guard l(mu);
      return gen[z];
    };
    d.n.traktionGenHoch = [this](const std::string& z) {
      std::lock_guard l(mu);
      ++gen[z];
    };
    d.n.log = [this](const std::string& z) {
      std::lock_guard l(mu);
      zeilen.push_back(z);
    };
    d.n.traktionHaltGescheitert = [this](const base::Error& e, const driveCmd& c) {
      std::lock_guard l(mu);
      gescheitert.push_back(c.trainID + ": " + e.message());
    };
    d.n.traktionSenden = [this](const base::Context&, const driveCmd& c) -> base::Result<void> {
      std::lock_guard l(mu);
      zeiten.push_back(uhr.now().sub(t0));
      if (!fehler.empty()) {
        std::string f = fehler.front();
        fehler.erase(fehler.begin());
        if (!f.empty()) return base::fail(f);
      }
      gesendet.push_back(c);
      return {};
    };
    t0 = uhr.now();
  }
  // Sends one command in a task while the simulated time runs.
  void sendeMitZeit(const driveCmd& c) {
    std::atomic<bool> fertig{false};
    std::thread t([&] {
      d.senden(base::Context::background(), c);
      fertig.store(true);
    });
    for (int i = 0; i < 200 && !fertig.load(); ++i) {
      std::this_thread::sleep_for(1ms);
      uhr.sleep(50ms);
    }
    t.join();
  }

  base::SimClock uhr;
  driveSender d{uhr};
  std::mutex mu;
  std::map<std::string, uint64_t> gen;
  std::vector<std::string> zeilen, gescheitert, fehler;
  std::vector<base::Duration> zeiten;
  std::vector<driveCmd> gesendet;
  base::Time t0;
};

TEST_F(DriveSender, QueueBoundAndGenerations) {
  driveCmd fahrt{.trainID = "T", .locoID = "L", .step = 5, .dir = 1};
  ASSERT_TRUE(d.enqueueDriveCmd(fahrt));
  EXPECT_EQ(fahrt.gen, 0u);
  driveCmd halt{.trainID = "T", .locoID = "L", .step = 0, .dir = 1};
  ASSERT_TRUE(d.enqueueDriveCmd(halt));
  EXPECT_EQ(halt.gen, 0u);  // a plain stop raises nothing
  driveCmd not_{.trainID = "T", .locoID = "L", .step = 0, .dir = 1, .emergency = true};
  ASSERT_TRUE(d.enqueueDriveCmd(not_));
  EXPECT_EQ(not_.gen, 1u);  // stamped after the raise: the drive before it is older
  for (int i = 3; i < 16; ++i) ASSERT_TRUE(d.enqueueDriveCmd(fahrt));
  EXPECT_EQ(d.frei(), 0u);
  EXPECT_FALSE(d.enqueueDriveCmd(fahrt));
}

TEST_F(DriveSender, StopRetriesAndEscalation) {
  driveCmd halt{.trainID = "T", .locoID = "L", .step = 0, .dir = 1, .reason = "Halt auf Bediener-Anforderung"};
  fehler = {"keine Antwort", ""};
  sendeMitZeit(halt);
  ASSERT_EQ(zeiten.size(), 2u);
  EXPECT_GE(zeiten[1] - zeiten[0], 300ms);
  EXPECT_EQ(zeilen, std::vector<std::string>{"Fahren V2: T — Halt auf Bediener-Anforderung"});
  EXPECT_TRUE(gescheitert.empty());

  zeiten.clear();
  zeilen.clear();
  fehler = {"a", "b", "dritter"};
  sendeMitZeit(halt);
  ASSERT_EQ(zeiten.size(), 3u);
  EXPECT_GE(zeiten[1] - zeiten[0], 300ms);
  EXPECT_GE(zeiten[2] - zeiten[1], 300ms);
  EXPECT_EQ(gescheitert, std::vector<std::string>{"T: dritter"});
  EXPECT_TRUE(zeilen.empty());

  // A failed drive step is logged once, not retried.
  zeiten.clear();
  fehler = {"weg"};
  sendeMitZeit(driveCmd{.trainID = "T", .locoID = "L", .step = 7, .dir = 1});
  EXPECT_EQ(zeiten.size(), 1u);
  EXPECT_EQ(zeilen, std::vector<std::string>{"Fahren V2: Befehl für T fehlgeschlagen (Stufe 7): weg"});
}

TEST(RollOut, Cases) {
  project::TrainLearnedCurve c;
  c.CmPerS["10"] = 20;
  EXPECT_DOUBLE_EQ(followerRollOutCm(&c, 100, 10), 10);
  EXPECT_DOUBLE_EQ(followerRollOutCm(&c, 100, 9.6), 20 * 0.5 * 0.96);  // step 10 on the curve
  EXPECT_EQ(followerRollOutCm(&c, 0, 10), 0);
  EXPECT_EQ(followerRollOutCm(&c, 100, 0.4), 0);
  EXPECT_EQ(followerRollOutCm(nullptr, 100, 10), 0);
}

}  // namespace
}  // namespace talvor::server
