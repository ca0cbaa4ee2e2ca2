// The locomotive event streams on a simulated clock with the in-process fake driver: the
// publication per tick, the echo check, the supervisor's pauses, the start state, the mfx
// bindings and the foreign speed-step scale.
#include <thread>
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "base/http/request.h"
#include "base/select.h"
#include "base/task_group.h"
#include "fakes/fake_driver.h"
#include "project/normalize.h"
#include "server/betrieb/optionen.h"
#include "server/diagnose/diagnose.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

// Product ID that ties the fixture together: interface "a" carries it as DeviceID, the fake driver
// is constructed for it, and BindenderTreiber::Supports compares against it. One station is
// therefore served by both drivers, one for driving and one for mfx bindings.
constexpr int64_t kFake = 500;

// A driver that also binds mfx pairs, refusing as many as the test asks.
class BindenderTreiber final : public drv::Driver, public drv::MfxBinder {
 public:
  std::string ID() const override { return "binder"; }
  bool Supports(const drv::Device& dev) const override { return dev.ProductID == kFake; }
  // The pair is recorded before the refusal is decided, so gesendet counts attempts, not
  // successes. With ablehnen at 1, the first call stores a pair and fails, the second stores
  // another and succeeds: two entries for one accepted binding.
  base::Result<void> BindMfxLocoID(const drv::Ctx&, drv::Device, int64_t sid,
                                   uint32_t uid) override {
    base::MutexLock lock(mu);
    gesendet.push_back({sid, uid});
    if (ablehnen > 0) {
      --ablehnen;
      return base::fail("Zentrale lehnt ab");
    }
    return {};
  }
  // Guards both fields below. Tests take it before they set ablehnen or read gesendet, because the
  // server may call in from another task.
  base::Mutex mu{"binder.mu", 601};
  std::vector<std::pair<int64_t, uint32_t>> gesendet TALVOR_GUARDED_BY(mu);
  // Refusals still to come, counted down by one per refused call; at 0 a binding is accepted.
  int ablehnen TALVOR_GUARDED_BY(mu) = 0;
};

// Fills the ID, address and protocol and leaves the other fields at their defaults. Tests that
// need speed steps, a sender address or a decoder UID set them on the returned value.
project::Loco lok(std::string id, int64_t adresse, std::string proto = "dcc") {
  project::Loco l;
  l.ID = std::move(id);
  l.Address = adresse;
  l.Protocol = std::move(proto);
  return l;
}

// Builds a server over one online drive interface "a". The project comes from locos and zuege, so
// a test that changes those lists has to drop the server with s = nullptr and call SetUp again;
// otherwise the running server keeps the project it loaded earlier.
class LokStrom : public ServerFixture {
 protected:
  void SetUp() override {
    // Captures this and copies locos and zuege at the moment of loading, not when the lambda is
    // assigned. That is why a second SetUp picks up entries added in between.
    laden = [this](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface a = project::testing::itf("a", "Zentrale");
      a.DeviceID = kFake;
      a.Host = "10.0.0.5";
      a.Capabilities = {"drive"};
      a.Enabled = true;
      f.Interfaces = {a};
      f.Locos = locos;
      f.Trains = zuege;
      // Comes after the lists are filled, so that interfaces, locomotives and trains are all
      // normalized.
      project::Normalize(f, "1.0.2");
      return f;
    };
    s = bauen();
    treiber->biete<drv::LocoController>().biete<drv::LocoEventSource>().biete<drv::StreamEndeQuelle>();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    ASSERT_TRUE(reg->Register(binder));
    // The lock belongs to the new server, so it can't be taken before bauen(). It covers the
    // driver registry, the hardware flag and the interface status, which the server's own tasks
    // share.
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->hardwareOnline = true;
    // Both this status and hardwareOnline have to be on for a stream: later tests switch off one
    // or the other and expect no stream.
    s->treiber().interfaceStatuses["a"] = InterfaceRuntime{.Status = "online", .Online = true};
  }
  void TearDown() override { s->stop(); }

  // Only collects the train in zuege; the server learns of it with the next SetUp. The train gets
  // no name, and the first locomotive in loks becomes the first vehicle.
  void platziere(const std::string& zug, std::vector<std::string> loks) {
    project::Train t;
    t.ID = zug;
    for (std::string& l : loks) t.Locos.push_back(project::TrainVehicle{.ID = l});
    // Placement is optional and must be given a value before its block can be assigned.
    t.Placement.emplace();
    t.Placement->BlockID = "B1";
    zuege.push_back(std::move(t));
  }

  // Waits on the channel and the simulated clock together, whichever is first. An empty result
  // means that time ran out or that the receive delivered nothing; callers can't tell the two
  // apart.
  std::optional<LocoStatePtr> empfange(const base::Chan<LocoStatePtr>& q, base::Duration frist = 5s) {
    std::optional<LocoStatePtr> st;
    base::select(base::recvCase(q, [&](std::optional<LocoStatePtr> v) { st = v; }),
                 base::timeoutCase(uhr, frist));
    return st;
  }
  // The only locomotive of the published state for an address.
  std::optional<LocoLive> lokIn(const LocoStatePtr& st, int64_t adresse) {
    // A state without a list and a list without the address both give nullopt. Tests that care
    // about the difference look at Locos directly.
    if (st->Locos)
      for (const LocoLive& l : *st->Locos)
        if (l.Address == adresse) return l;
    return std::nullopt;
  }
  std::vector<base::Time> aufrufZeiten(std::string_view op) {
    // Keeps the order of the recorded calls, so neighbouring entries can be subtracted to get the
    // pause between two attempts.
    std::vector<base::Time> aus;
    for (const fakes::FakeAufruf& a : treiber->aufrufe())
      if (a.op == op) aus.push_back(a.zeit);
    return aus;
  }
  std::vector<std::string> aufrufe(std::string_view op) {
    // Same filter as aufrufZeiten, but with the arguments as text, such as "3 0 forward" for
    // SetLocoSpeed. An empty result proves that no such call reached the driver.
    std::vector<std::string> aus;
    for (const fakes::FakeAufruf& a : treiber->aufrufe())
      if (a.op == op) aus.push_back(a.detail);
    return aus;
  }
  // Counts lines, not occurrences, and matches any part of a line, so a test may give just the
  // beginning of a message.
  int64_t imLog(std::string_view text) {
    int64_t n = 0;
    for (const std::string& l : prozessZeilen())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  // Plays a report from the station, as if another throttle had moved the locomotive. Own commands
  // go through injectLoco instead. The last argument is the scale the station reports, which need
  // not be the scale set for the locomotive.
  void fahre(int64_t adresse, int64_t stufe, int64_t stufen = 28) {
    treiber->locoEreignis(drv::LocoEvent{.Address = adresse,
                                         .Protocol = "dcc",
                                         .Kind = "speed",
                                         .Speed = stufe,
                                         .Direction = "forward",
                                         .SpeedSteps = stufen});
  }

  std::vector<project::Loco> locos{lok("l3", 3)};
  std::vector<project::Train> zuege;
  // The drivers live as long as the test, not as long as the server: after a rebuild the same
  // objects are registered again, and their recorded calls and scripted errors carry over.
  std::shared_ptr<fakes::FakeDriver> treiber =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{kFake}, uhr);
  std::shared_ptr<BindenderTreiber> binder = std::make_shared<BindenderTreiber>();
  std::unique_ptr<Server> s;
};

TEST_F(LokStrom, OnePublicationPerTickAfterAChangeAndTheEchoWindow) {
  base::Chan<LocoStatePtr> q = s->lok().subscribeLocoStream("a");
  s->lok().reconcileLocoStreams();
  // Subscribing happens on another task; without this wait the count below could still be 0.
  uhr.waitIdle();
  ASSERT_EQ(aufrufe("SubscribeLocoEvents").size(), 1u);
  // Nothing was seeded and nothing changed: no publication.
  EXPECT_FALSE(empfange(q, 1s));

  const base::Time vorher = uhr.now();
  // Three steps at one simulated instant are merged into one publication that carries the last of
  // them, 3. The empty receive further down shows that steps 1 and 2 were not queued behind it.
  for (int64_t stufe : {1, 2, 3}) fahre(3, stufe);
  auto st = empfange(q);
  ASSERT_TRUE(st);
  EXPECT_LE(uhr.now().sub(vorher), 150ms);
  ASSERT_TRUE(lokIn(*st, 3));
  EXPECT_EQ(lokIn(*st, 3)->Speed, 3);
  EXPECT_TRUE(lokIn(*st, 3)->Foreign);
  EXPECT_FALSE(empfange(q, 1s));
  EXPECT_EQ(s->lok().lastLocoSpeed(3), 3);

  // An own speed command; the station's function event right after it is no echo.
  s->lok().injectLoco("a", drv::LocoEvent{.Address = 3, .Kind = "speed", .Speed = 7,
                                          .Direction = "forward", .At = uhr.now()});
  // Arrives at the same instant as the own command, well inside the echo window. The window
  // applies to speed reports, so the next state must hold both step 7 and F4.
  treiber->locoEreignis(drv::LocoEvent{.Address = 3, .Kind = "function", .Function = 4,
                                       .FunctionOn = true});
  auto beide = empfange(q);
  ASSERT_TRUE(beide);
  EXPECT_EQ(lokIn(*beide, 3)->Speed, 7);
  EXPECT_EQ(*lokIn(*beide, 3)->Functions, (std::vector<int64_t>{4}));
  EXPECT_EQ(s->lok().locoFnListe(3), (std::vector<int64_t>{4}));
}

TEST_F(LokStrom, ASpeedEventIsTheEchoFor399MsAfterAnOwnCommand) {
  base::Chan<LocoStatePtr> q = s->lok().subscribeLocoStream("a");
  s->lok().reconcileLocoStreams();
  uhr.waitIdle();
  // The two gaps sit on either side of the limit: a speed report 399 ms after the own command is
  // dropped, one at 400 ms counts. The second round injects step 7 although the state already
  // shows 7, and a publication is still expected.
  for (base::Duration nach : {399ms, 400ms}) {
    const base::Time eigen = uhr.now();
    s->lok().injectLoco("a", drv::LocoEvent{.Address = 3, .Kind = "speed", .Speed = 7,
                                            .Direction = "forward", .At = eigen});
    ASSERT_TRUE(empfange(q));
    // Waiting for the publication has already used up simulated time, so the sleep runs to a fixed
    // instant. If the receive took 150 ms, 249 ms remain for the first round.
    uhr.sleep(eigen.add(nach).sub(uhr.now()));
    fahre(3, 9);
    // Publications are expected within 150 ms of a change, so 300 ms of silence means the report
    // was dropped and is not merely late.
    auto st = empfange(q, 300ms);
    if (nach == 399ms) {
      EXPECT_FALSE(st) << "dropped as the echo";
    } else {
      ASSERT_TRUE(st);
      EXPECT_EQ(lokIn(*st, 3)->Speed, 9);
    }
  }
}

// Foreign is who moved the locomotive last: the station's report of another throttle, not the
// server's own command nor a later report that only repeats it.
TEST_F(LokStrom, OwnCommandsAreNotForeignAndAStationChangeIs) {
  base::Chan<LocoStatePtr> q = s->lok().subscribeLocoStream("a");
  s->lok().reconcileLocoStreams();
  uhr.waitIdle();
  // Returns an optional so that a missing publication differs from both answers: nullopt equals
  // neither true nor false, and either expectation then fails.
  const auto fremd = [&]() -> std::optional<bool> {
    auto st = empfange(q);
    if (!st || !lokIn(*st, 3)) return std::nullopt;
    return lokIn(*st, 3)->Foreign;
  };
  s->lok().injectLoco(
      "a", drv::LocoEvent{
               .Address = 3, .Kind = "speed", .Speed = 7, .Direction = "forward", .At = uhr.now()});
  EXPECT_EQ(fremd(), false) << "own command";
  // Leaves the echo window of 400 ms behind. The repeated step 7 is thus judged by its content and
  // not discarded as an echo.
  uhr.sleep(1s);
  fahre(3, 7);
  // Changes the state, so a publication is due even if the repeated step alone would not cause
  // one.
  treiber->locoEreignis(
      drv::LocoEvent{.Address = 3, .Kind = "function", .Function = 1, .FunctionOn = true});
  EXPECT_EQ(fremd(), false) << "the station repeats the own step";
  fahre(3, 9);
  EXPECT_EQ(fremd(), true) << "another throttle changed the step";
  s->lok().injectLoco(
      "a", drv::LocoEvent{
               .Address = 3, .Kind = "speed", .Speed = 4, .Direction = "forward", .At = uhr.now()});
  EXPECT_EQ(fremd(), false) << "taken back by an own command";
}

TEST_F(LokStrom, FailedSubscribesPauseLongerAndOfflineStopsEveryStream) {
  // Six scripted failures, so the seventh subscribe is the first to connect.
  for (int i = 0; i < 6; ++i) treiber->fehlerSkripten("SubscribeLocoEvents", base::Error("weg"));
  base::Chan<LocoStatePtr> q = s->lok().subscribeLocoStream("a");
  s->lok().reconcileLocoStreams();
  // The six pauses add up to 28.2 s, so 40 s are enough for all seven attempts.
  uhr.sleep(40s);
  std::vector<base::Time> t = aufrufZeiten("SubscribeLocoEvents");
  ASSERT_EQ(t.size(), 7u);
  // Starting at 600 ms, each pause doubles until 9600 ms, where it stays: the fifth and the sixth
  // are equal.
  const std::vector<base::Duration> pausen{600ms, 1200ms, 2400ms, 4800ms, 9600ms, 9600ms};
  for (size_t i = 0; i < pausen.size(); ++i) EXPECT_EQ(t[i + 1].sub(t[i]), pausen[i]) << i;
  EXPECT_EQ(imLog("Lok-Event-Stream Zentrale (10.0.0.5): Verbindung fehlgeschlagen: weg"), 6);

  // A connected run that ends: the next attempt 300 ms later, the start state not again.
  const base::Time ende = uhr.now();
  treiber->streamsBeenden("eof", nullptr);
  uhr.sleep(1s);
  t = aufrufZeiten("SubscribeLocoEvents");
  ASSERT_EQ(t.size(), 8u);
  // The connected run has reset the pause. Without that, the next attempt would come 9.6 s later
  // and not within the second slept above.
  EXPECT_EQ(t[7].sub(ende), 300ms);
  EXPECT_EQ(imLog("Lok-Event-Stream Zentrale (10.0.0.5): Verbindung beendet — "), 1);
  // Filed as the locomotive stream's: one set-up failure within the minute, then the end.
  std::vector<VerbindungsAkte> akten = s->diagnose().akten()->akteListe("a");
  ASSERT_EQ(akten.size(), 2u);
  // Newest first: index 0 is the run that just ended, index 1 the failed set-up. The six failures
  // share one record.
  EXPECT_EQ(akten[0].Art, "lok");
  EXPECT_EQ(akten[0].Weg, "eof");
  EXPECT_FALSE(akten[0].Erwartet);
  EXPECT_EQ(akten[1].Weg, "aufbau");
  EXPECT_EQ(akten[1].Grund, "weg");

  // Gives the interface an entry in locoLive, so that its removal after the shutdown can be seen.
  fahre(3, 5);
  ASSERT_TRUE(empfange(q));
  {
    base::MutexLock lock(s->mu);
    EXPECT_TRUE(s->lok().locoLive.contains("a"));
    s->hardwareOnline = false;
  }
  s->lok().reconcileLocoStreams();
  // Stopping publishes a list that is present but empty, which tells subscribers to clear what
  // they show. lokIn would hide the difference from a missing list, hence the direct checks.
  auto leer = empfange(q);
  ASSERT_TRUE(leer);
  ASSERT_TRUE((*leer)->Locos);
  EXPECT_TRUE((*leer)->Locos->empty());
  EXPECT_EQ((*leer)->InterfaceID, "a");
  {
    base::MutexLock lock(s->mu);
    EXPECT_FALSE(s->lok().locoLive.contains("a"));
  }
  // Twice the longest pause and more, so a supervisor that was still retrying would have made a
  // ninth call by now.
  uhr.sleep(20s);
  EXPECT_EQ(aufrufZeiten("SubscribeLocoEvents").size(), 8u);
  EXPECT_EQ(imLog("Lok-Event-Stream Zentrale (10.0.0.5) beendet."), 1);
  // The record of the stream the program ended waits a moment (in real time) for the driver's
  // own record, which this fake never closes.
  const auto frist = std::chrono::steady_clock::now() + 10s;
  while ((akten = s->diagnose().akten()->akteListe("a")).size() < 3 &&
         std::chrono::steady_clock::now() < frist)
    std::this_thread::sleep_for(20ms);
  // The loop above refreshes akten on each pass and gives up after ten real seconds, so a missing
  // record fails here and does not hang the test.
  ASSERT_EQ(akten.size(), 3u);
  EXPECT_EQ(akten[0].Weg, "lokal");
  EXPECT_TRUE(akten[0].Erwartet);
}

TEST_F(LokStrom, StartStateOnTheFirstConnectionAndTheSenderOnEveryOne) {
  // Four kinds of locomotive: "m" has a sender address, "m2" has one but is switched off by
  // RailCom, "l3" is plain dcc, and "frei" stands in no train.
  project::Loco mfx = lok("m", 9, "mfx");
  mfx.RailComAddress = 77;
  project::Loco aus = lok("m2", 10, "mfx");
  aus.RailComAddress = 78;
  aus.RailCom = "off";
  locos.push_back(mfx);
  locos.push_back(aus);
  locos.push_back(lok("frei", 4));
  platziere("z1", {"l3", "m", "m2"});
  platziere("z2", {"l3"});
  // The fixture's first server loaded the project before these lists changed. It is dropped first,
  // then SetUp builds another from the longer lists.
  s = nullptr;
  SetUp();
  const std::vector<placedLocoCmd> p = s->lok().placedLocoCmds();
  // Four vehicles are placed, but "l3" stands in both trains and yields one command that names
  // both. "frei" is missing because it is not placed.
  ASSERT_EQ(p.size(), 3u);
  // The key joins interface, protocol and address, which is what makes the two "l3" entries one.
  EXPECT_EQ(p[0].key, "a|dcc|3");
  EXPECT_EQ(p[0].zuege, (std::vector<std::string>{"z1", "z2"}));

  s->lok().reconcileLocoStreams();
  uhr.sleep(1s);
  // "m2" is set to 0 like the others; its RailCom setting affects just the sender command below.
  EXPECT_EQ(aufrufe("SetLocoSpeed"), (std::vector<std::string>{"3 0 forward", "9 0 forward",
                                                               "10 0 forward"}));
  EXPECT_EQ(imLog("Loks-auf-0 beim Verbinden: 3 platzierte Lok(s) auf Fahrstufe 0 (definierter "
                  "Startzustand, verhindert Geister-Fahrt)."),
            1);
  // The function goes to the sender address 77, not to the locomotive address 9. Address 78 stays
  // silent because "m2" has RailCom off.
  EXPECT_EQ(aufrufe("SetLocoFunction"), (std::vector<std::string>{"77 F16 true"}));
  EXPECT_EQ(imLog("RailCom-Sender: F16 an 1 Senderadresse(n) aufgestellter mfx-Loks über "
                  "Zentrale (10.0.0.5)."),
            1);

  treiber->streamsBeenden("eof", nullptr);
  uhr.sleep(1s);
  // After a reconnect the speed calls are still the three from the start, while the sender has
  // been addressed a second time. Setting placed locomotives to 0 again would stop trains that are
  // running.
  EXPECT_EQ(aufrufe("SetLocoSpeed").size(), 3u);
  EXPECT_EQ(aufrufe("SetLocoFunction"), (std::vector<std::string>{"77 F16 true", "77 F16 true"}));

  // Three failures of the sender: three log lines, one logbook entry.
  for (int i = 0; i < 3; ++i) {
    // Each round scripts one error and then ends the stream; the reconnect 300 ms later runs into
    // it, and the second slept is long enough for that.
    treiber->fehlerSkripten("SetLocoFunction", base::Error("stumm"));
    treiber->streamsBeenden("eof", nullptr);
    uhr.sleep(1s);
  }
  EXPECT_EQ(imLog("RailCom-Sender (DCC 77) beim Verbinden: F16 an fehlgeschlagen: stumm"), 3);
  base::MutexLock lock(s->mu);
  int eintraege = 0;
  // find gives a null pointer when the key is missing, so k is tested before it is read.
  for (const json::Value& e : s->project.Logbuch)
    if (const json::Value* k = e.find("kind"); k && k->asString() == "rc") ++eintraege;
  EXPECT_EQ(eintraege, 1);
}

TEST_F(LokStrom, TheLightOptionSwitchesF0AtThePlacedLocomotives) {
  platziere("z1", {"l3"});
  s = nullptr;
  SetUp();
  // The whole section is read, changed in one place and written back, so the other options keep
  // their values.
  betriebOptions o = readBetriebOptions(*s);
  o.LightsOnConnect = true;
  {
    base::MutexLock lock(s->mu);
    (void)s->project.PutSection(kBetriebSektion, o);
  }
  // Subscribed before the streams start, so that the publication caused by the start state is not
  // missed.
  base::Chan<LocoStatePtr> q = s->lok().subscribeLocoStream("a");
  s->lok().reconcileLocoStreams();
  auto st = empfange(q);
  ASSERT_TRUE(st);
  EXPECT_EQ(aufrufe("SetLocoFunction"), (std::vector<std::string>{"3 F0 true"}));
  EXPECT_EQ(imLog("Licht an beim Verbinden: F0 an 1 platzierte Lok(s) (Option „Licht an Loks "
                  "immer an“)."),
            1);
  // Both start-state commands reach the live state and the remembered state.
  ASSERT_TRUE(lokIn(*st, 3));
  EXPECT_EQ(*lokIn(*st, 3)->Functions, (std::vector<int64_t>{0}));
  EXPECT_EQ(s->lok().lastLocoSpeed(3), 0);
}

TEST_F(LokStrom, AForeignScaleIsConvertedAndWarnedAboutOnce) {
  // The locomotive is set to 126 steps while the station will report 28. The server is rebuilt to
  // load this.
  locos[0].SpeedSteps = 126;
  s = nullptr;
  SetUp();
  base::Chan<LocoStatePtr> q = s->lok().subscribeLocoStream("a");
  s->lok().reconcileLocoStreams();
  uhr.waitIdle();
  fahre(3, 14, 28);
  auto st = empfange(q);
  ASSERT_TRUE(st);
  // 14 of 28 steps is half the range, so 14 * 126 / 28 = 63. The second report gives 20 * 126 / 28
  // = 90.
  EXPECT_EQ(lokIn(*st, 3)->Speed, 63);
  // The clock does not move between this line and the next report, so this is the time of the
  // second foreign event. The check on zuletzt shows that it is refreshed by a repeat even though
  // the warning is not.
  const base::Time gemeldet = uhr.now();
  fahre(3, 20, 28);
  st = empfange(q);
  ASSERT_TRUE(st);
  EXPECT_EQ(lokIn(*st, 3)->Speed, 90);
  EXPECT_EQ(imLog("⚠ FREMDE FAHRSTUFEN-SKALA: Lok 3 wird mit 28 Fahrstufen gefahren, eingestellt "
                  "sind 126. "),
            1);
  EXPECT_EQ(imLog("Fahrstufen-Skala: Lok 3 meldet 28 Stufen (in Dravo-Talvor eingestellt: 126)."),
            1);
  {
    base::MutexLock lock(s->mu);
    int warn = 0;
    for (const json::Value& e : s->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->asString() == "warn") {
        ++warn;
        EXPECT_EQ(e.find("sev")->asNumber(), 2);
      }
    EXPECT_EQ(warn, 1);
  }
  fremdFormat& f = s->lok().fremdFmt;
  base::Time zuletzt;
  {
    // The record has its own mutex. The time is copied out and the lock released before
    // kuerzlichFremd is called.
    base::MutexLock lock(f.mu);
    zuletzt = f.zuletzt.at(3);
  }
  EXPECT_EQ(zuletzt, gemeldet);
  // The limit is inclusive: exactly 30 s still counts as recent, one nanosecond more does not. An
  // address without any foreign report, such as 4, is not recent at all.
  EXPECT_TRUE(f.kuerzlichFremd(3, zuletzt.add(30s)));
  EXPECT_FALSE(f.kuerzlichFremd(3, zuletzt.add(30s + 1ns)));
  EXPECT_FALSE(f.kuerzlichFremd(4, zuletzt));
}

TEST_F(LokStrom, WhichInterfacesGetAStream) {
  struct fall {
    std::string name;
    // Applied to a drivable, enabled and online interface, so each case names just its one
    // deviation.
    std::function<void(project::Interface&, InterfaceRuntime&)> aendern;
    bool pausiert;
    bool strom;
  };
  // An empty capability list does not exclude an interface, whereas a list without "drive" does.
  const std::vector<fall> faelle{
      {"drive", [](project::Interface&, InterfaceRuntime&) {}, false, true},
      {"no capabilities", [](project::Interface& i, InterfaceRuntime&) { i.Capabilities = {}; },
       false, true},
      {"feedback only",
       [](project::Interface& i, InterfaceRuntime&) { i.Capabilities = {"feedback"}; }, false,
       false},
      {"disabled", [](project::Interface& i, InterfaceRuntime&) { i.Enabled = false; }, false,
       false},
      {"offline", [](project::Interface&, InterfaceRuntime& r) { r.Online = false; }, false, false},
      {"bus firmware flashed", [](project::Interface&, InterfaceRuntime&) {}, true, false},
  };
  for (const fall& f : faelle) {
    {
      base::MutexLock lock(s->mu);
      // The cases share one server, so each starts by undoing the changes of the one before.
      // Supervisors carry over too: "feedback only" has to stop a running stream, while the cases
      // after it must not start one.
      s->project.Interfaces[0].Capabilities = {"drive"};
      s->project.Interfaces[0].Enabled = true;
      s->treiber().interfaceStatuses["a"] = InterfaceRuntime{.Status = "online", .Online = true};
      f.aendern(s->project.Interfaces[0], s->treiber().interfaceStatuses["a"]);
    }
    s->lok().nachbarn.busPollPausiertLocked = [&](const std::string&) { return f.pausiert; };
    s->lok().reconcileLocoStreams();
    // The supervisor table is guarded by the hub's own mutex, taken after reconcileLocoStreams has
    // returned.
    base::MutexLock lock(s->lok().hub.mu);
    EXPECT_EQ(s->lok().hub.supervisors.contains("a"), f.strom) << f.name;
  }
}

TEST_F(LokStrom, TheRunStartsFromTheRememberedState) {
  // Only the direction is remembered for locomotive 3. Its step is then expected as 0 and its
  // function list as absent, which is not the same as empty.
  s->lok().rememberLocoDir(3, "reverse");
  locos.push_back(lok("l5", 5));
  base::Chan<LocoStatePtr> q = s->lok().subscribeLocoStream("a");
  s->lok().rememberLocoFns(5, {1});
  {
    base::MutexLock lock(s->mu);
    s->project.Locos.push_back(lok("l5", 5));
  }
  // No event follows. The remembered values alone cause the publication, unlike in the first test,
  // where nothing was remembered and the channel stayed silent.
  s->lok().reconcileLocoStreams();
  auto st = empfange(q);
  ASSERT_TRUE(st);
  ASSERT_TRUE(lokIn(*st, 3));
  EXPECT_EQ(lokIn(*st, 3)->Direction, "reverse");
  EXPECT_EQ(lokIn(*st, 3)->Speed, 0);
  EXPECT_FALSE(lokIn(*st, 3)->Functions);
  ASSERT_TRUE(lokIn(*st, 5));
  // No direction was remembered for locomotive 5, so it falls back to "forward".
  EXPECT_EQ(lokIn(*st, 5)->Direction, "forward");
  EXPECT_EQ(*lokIn(*st, 5)->Functions, (std::vector<int64_t>{1}));
  EXPECT_FALSE(lokIn(*st, 5)->Foreign);
}

TEST_F(LokStrom, ASaveThatGivesAPlacedLocomotiveASenderAddressSwitchesIt) {
  project::Loco mfx = lok("m", 9, "mfx");
  locos.push_back(mfx);
  platziere("z1", {"m"});
  s = nullptr;
  SetUp();
  project::File p;
  {
    base::MutexLock lock(s->mu);
    p = s->project;
  }
  // The sender addresses before the save. The later call compares the saved project with this map
  // to find what is new.
  const std::map<std::string, int64_t> vorher = senderAdressenVon(p);
  // Nothing differs between the map and the project here, so no command may follow.
  s->lok().senderNachSpeichernAnsprechen(vorher, &p);
  uhr.sleep(1s);
  EXPECT_TRUE(aufrufe("SetLocoFunction").empty());
  // Index 1 is "m", appended behind the fixture's "l3".
  p.Locos[1].RailComAddress = 77;
  {
    base::MutexLock lock(s->mu);
    // The server gets the changed project before the call, as after a real save. The map in vorher
    // still lacks 77, which is what triggers F16.
    s->project = p;
  }
  s->lok().senderNachSpeichernAnsprechen(vorher, &p);
  uhr.sleep(1s);
  EXPECT_EQ(aufrufe("SetLocoFunction"), (std::vector<std::string>{"77 F16 true"}));
  EXPECT_EQ(imLog("RailCom-Sender (DCC 77) beim Aufstellen angesprochen: F16 an, damit die "
                  "Zentrale die Adresse im Refresh hält (Kanal 2)."),
            1);
}

TEST_F(LokStrom, TheStreamEndpointPingsAndShowsTheStreamStopping) {
  auto [ctx, abbruch] = base::withCancel(base::Context::background());
  http::Request r = http::newRequest("GET", "/api/loco/stream?id=a");
  r.setContext(ctx);
  http::Recorder w;
  base::TaskGroup handler;
  // The handler blocks for as long as the stream is open, so it runs in a task of its own. It
  // refers to w and r, which must outlive it.
  handler.go([&](base::Context) { s->lok().handleLocoStream(w, r); });
  s->lok().reconcileLocoStreams();
  uhr.waitIdle();
  fahre(3, 5);
  // Long enough for the two pings counted below, with the last state still showing step 5.
  uhr.sleep(41s);
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  s->lok().reconcileLocoStreams();
  // Lets the handler write the empty state before the request is cancelled.
  uhr.sleep(1s);
  abbruch();
  // Waits for the handler to return; until then it may still be writing to the body read below.
  handler.stop();
  const std::string& b = w.body();
  const size_t erst = b.find("event: loco\ndata: {\"loco\":{");
  ASSERT_NE(erst, std::string::npos) << b;
  EXPECT_NE(b.find("\"speed\":5", erst), std::string::npos);
  size_t pings = 0;
  // Each search starts one character after the last hit, so a ping is counted once.
  for (size_t p = b.find(": ping\n\n"); p != std::string::npos; p = b.find(": ping\n\n", p + 1))
    ++pings;
  EXPECT_EQ(pings, 2u);
  EXPECT_NE(b.find("\"interfaceId\":\"a\",\"locos\":[]}}\n\n"), std::string::npos) << b;
}

TEST(LokSkala, Conversions) {
  struct fall {
    int64_t v, von, nach, aus;
  };
  // Scaled and rounded: 14 of 28 becomes 63 of 126. A moving locomotive does not drop to 0, so 1
  // of 128 stays 1 on 14 steps. Values above the scale are capped (40 of 28 gives 126), and an
  // unknown scale of 0 leaves the value as it is.
  for (const fall& f : std::vector<fall>{{14, 28, 126, 63},
                                         {28, 28, 126, 126},
                                         {1, 128, 14, 1},
                                         {7, 14, 126, 63},
                                         {0, 28, 126, 0},
                                         {40, 28, 126, 126},
                                         {5, 128, 126, 5},
                                         {5, 0, 126, 5}})
    EXPECT_EQ(stufeUmrechnen(f.v, f.von, f.nach), f.aus) << f.v << " " << f.von << " " << f.nach;
}

class LokAufrufen : public LokStrom {
 protected:
  // Calls the handler directly with a recorder, without a network connection.
  http::Recorder rufe(std::string methode, std::string body) {
    http::Request r = http::newRequest(methode, "/api/loco/aufrufen", std::move(body));
    http::Recorder w;
    s->lok().handleLocoAufrufen(w, r);
    return w;
  }
  size_t gebunden() {
    base::MutexLock lock(binder->mu);
    return binder->gesendet.size();
  }
  // "m1" has to be in locos before the base SetUp loads the project. Its UID is text in
  // hexadecimal: 0xFF reaches the driver as 255.
  void SetUp() override {
    project::Loco m = lok("m1", 5, "mfx");
    m.DecoderUID = "0xFF";
    locos.push_back(m);
    LokStrom::SetUp();
  }
  http::Recorder fahreHand() {
    http::Request r = http::newRequest(
        "POST", "/api/loco/speed", R"({"protocol":"mfx","address":5,"speed":3})");
    http::Recorder w;
    s->lok().handleLocoSpeed(w, r);
    return w;
  }
};

TEST_F(LokAufrufen, BindsMfxLocomotivesOnlyAndTheRefusals) {
  http::Recorder a = rufe("POST", R"({"locoId":"m1"})");
  EXPECT_EQ(a.status(), 200);
  EXPECT_EQ(a.body(), "{\"ok\":true,\"bindung\":true}\n");
  {
    base::MutexLock lock(binder->mu);
    EXPECT_EQ(binder->gesendet, (std::vector<std::pair<int64_t, uint32_t>>{{5, 255}}));
  }
  // A dcc locomotive is no error: the answer is ok, but nothing is sent to the binder.
  EXPECT_EQ(rufe("POST", R"({"locoId":"l3"})").body(), "{\"ok\":true,\"bindung\":false}\n");
  struct fall {
    std::string methode, body;
    int code;
    std::string text;
  };
  // Broken JSON is answered like a missing locoId. The oversized body has 70 * 1024 = 71680
  // characters, above the limit of 65536 bytes, and is refused for its size before its content
  // matters.
  for (const fall& f :
       std::vector<fall>{{"GET", "", 405, "Methode nicht erlaubt\n"},
                         {"POST", R"({"locoId":""})", 400, "locoId fehlt\n"},
                         {"POST", "kaputt", 400, "locoId fehlt\n"},
                         {"POST", R"({"locoId":")" + std::string(70 * 1024, 'x') + "\"}", 413,
                          "Anfrage zu groß: höchstens 65536 Bytes\n"},
                         {"POST", R"({"locoId":"nix"})", 404, "Lok nicht gefunden\n"}}) {
    http::Recorder w = rufe(f.methode, f.body);
    EXPECT_EQ(w.status(), f.code) << f.body.substr(0, 40);
    EXPECT_EQ(w.body(), f.text) << f.body.substr(0, 40);
  }
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  EXPECT_EQ(rufe("POST", R"({"locoId":"m1"})").body(), "{\"ok\":true,\"bindung\":false}\n");
  // Still the one pair from the first call: neither the refusals nor the offline call reached the
  // driver.
  EXPECT_EQ(gebunden(), 1u);
}

TEST_F(LokAufrufen, ARefusedOrForgottenPairIsSentBeforeTheNextCommand) {
  {
    base::MutexLock lock(binder->mu);
    binder->ablehnen = 1;
  }
  EXPECT_EQ(rufe("POST", R"({"locoId":"m1"})").body(), "{\"ok\":true,\"bindung\":false}\n");
  EXPECT_EQ(imLog("mfx-Bindung: SID 5 ↔ UID 0xFF an Zentrale NICHT angenommen (beim Aufrufen): "
                  "Zentrale lehnt ab"),
            1);
  ASSERT_EQ(fahreHand().status(), 200);
  // The refused attempt and its repetition before the drive command. The next drive command sends
  // nothing, because the accepted pair is remembered.
  EXPECT_EQ(gebunden(), 2u);
  EXPECT_EQ(imLog("mfx-Bindung: SID 5 ↔ UID 0xFF an Zentrale gemeldet (0xCC, vor dem ersten "
                  "Fahrbefehl)."),
            1);
  ASSERT_EQ(fahreHand().status(), 200);
  EXPECT_EQ(gebunden(), 2u);
  // The stream connecting forgets the interface's pairs.
  s->lok().reconcileLocoStreams();
  uhr.waitIdle();
  ASSERT_EQ(fahreHand().status(), 200);
  // One more than before the connection: the forgotten pair has been sent again, once, by the time
  // the drive command is answered.
  EXPECT_EQ(gebunden(), 3u);
}

TEST_F(LokAufrufen, OnConnectEveryMfxLocomotiveOfTheInterfaceIsBound) {
  s->lok().mfxBindungenBeimVerbinden("a");
  EXPECT_EQ(gebunden(), 1u);
  EXPECT_EQ(imLog("mfx-Bindung: 1 von 1 mfx-Lok(s) an Zentrale beim Verbinden gemeldet."), 1);
  // Blanks around the UID don't matter, but the whole number does: 0x1FF ends in the same byte as
  // 0xFF and is still a different decoder.
  EXPECT_TRUE(s->lok().mfxSchonGebunden("a", 5, " 0xFF "));
  EXPECT_FALSE(s->lok().mfxSchonGebunden("a", 5, "0x1FF"));
  // A bad UID is never sent; a device without the capability says so.
  drv::Device dev;
  {
    base::MutexLock lock(s->mu);
    dev = deviceFromInterface(s->project.Interfaces[0]);
  }
  EXPECT_FALSE(s->lok().mfxBindungSenden(base::Context::background(), 5, "0X12", "beim Aufrufen",
                                         dev));
  base::Result<void> ohne = s->lok().mfxBindungSenden(
      base::Context::background(), 5, "0xFF", "beim Aufrufen",
      deviceFromInterface(project::testing::itf("x", "")));
  ASSERT_FALSE(ohne);
  EXPECT_EQ(ohne.error().message(), "Zentrale kennt keine SID↔UID-Bindung");
  EXPECT_EQ(imLog("mfx-Bindung: an Zentrale NICHT gemeldet (beim Aufrufen): SID 5 / UID \"0X12\" "
                  "unbrauchbar"),
            1);
  // Neither failed attempt reached the binder, so the count is unchanged.
  EXPECT_EQ(gebunden(), 1u);
  // Switching the hardware forgets every pair.
  {
    base::MutexLock lock(s->mu);
    s->lok().mfxAlleVergessenLocked();
  }
  EXPECT_FALSE(s->lok().mfxSchonGebunden("a", 5, "0xFF"));
}

}  // namespace
}  // namespace talvor::server
