// The manual turnout command and its pulse engine on a simulated clock with the fake driver.
#include <gtest/gtest.h>

#include "base/task_group.h"
#include "server/weichen/fixture.h"

namespace talvor::server::test {
namespace {

using namespace std::chrono_literals;
using Aufrufe = std::vector<std::pair<std::string, base::Duration>>;

// Sends one command per case through the route and compares the driver's calls, with their times,
// against the expected ON and OFF.
TEST_F(WeichenSim, ThePulseLengthDecidesWhenTheOffFollows) {
  struct Fall {
    int64_t pulseMs;
    std::optional<base::Duration> aus;
  };
  // A length of 0 takes the default of 250 ms, 5000 is cut to 3000 ms, a negative one sends no
  // OFF, and 40 is used as given.
  const Fall faelle[] = {{0, 250ms}, {5000, 3000ms}, {-1, std::nullopt}, {40, 40ms}};
  int adresse = 10;
  for (const Fall& f : faelle) {
    // A fresh address for each case keeps its calls apart from those of the earlier cases, which
    // stay in the driver's log.
    ++adresse;
    const base::Time t0 = uhr.now();
    http::Recorder w = schalte(base::sprintf(
        R"({"interfaceId":"a","address":%d,"state":"diverging","pulseMs":%d})", adresse, f.pulseMs));
    ASSERT_EQ(w.status(), 200) << w.body();
    // Longer than the longest pulse of 3 s, so an OFF that is due has been sent before the log is
    // read.
    uhr.sleep(4s);
    Aufrufe erwartet{{base::sprintf("%d 1 true", adresse), t0.sub(start)}};
    if (f.aus) erwartet.emplace_back(base::sprintf("%d 1 false", adresse), t0.sub(start) + *f.aus);
    Aufrufe ist;
    // The space after the number makes the prefix match the whole address, so 11 would not also
    // pick up 110.
    for (auto& a : zubehoer())
      if (a.first.starts_with(std::to_string(adresse) + " ")) ist.push_back(a);
    EXPECT_EQ(ist, erwartet) << f.pulseMs;
  }
  // No slot stays behind, not even for the case that never sent an OFF.
  EXPECT_EQ(s->weichen().zubehoerPuls.plaetze(), 0u);
}

TEST_F(WeichenSim, OneOutputPulsesAtATimeAndBlankOrCasedDccIsTheSameOutput) {
  base::TaskGroup tasks;
  std::vector<int> status(4);
  const char* protokolle[] = {"DCC", " dcc ", "", "mm"};
  for (int i = 0; i < 4; ++i) {
    tasks.go([&, i](base::Context) {
      // Starts the requests 1 ms apart, which fixes the order in which they ask for the output.
      uhr.sleep(std::chrono::milliseconds(i));
      // Each task writes only its own element, and the vector is read after the group has stopped.
      status[i] = schalte(base::sprintf(R"({"interfaceId":"a","address":7,"protocol":"%s"})",
                                        protokolle[i]))
                      .status();
    });
  }
  // The third dcc pulse starts at 500 ms and ends at 750 ms, so two seconds cover them all.
  uhr.sleep(2s);
  tasks.stop();
  EXPECT_EQ(status, (std::vector<int>{200, 200, 200, 200}));
  std::vector<base::Duration> ein;
  for (auto& [detail, t] : zubehoer())
    if (detail == "7 1 true") ein.push_back(t);
  // "mm" is an output of its own and goes at once; the three dcc ones follow each other's OFF.
  EXPECT_EQ(ein, (std::vector<base::Duration>{0ms, 3ms, 250ms, 500ms}));
}

// Address 3 with offset -4 would be -1, but the wire gets 0. The live entry keeps address 3, with
// the name trimmed and the protocol in lower case. Straight is 0 by default and invert makes it 1.
TEST_F(WeichenSim, TheOffsetMovesTheWireAddressButTheLiveStateKeepsTheAddress) {
  http::Recorder w = schalte(
      R"({"interfaceId":"a","name":" Einfahrt ","address":3,"dccAddressOffset":-4,"state":"straight","invert":true,"protocol":"DCC"})");
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(w.body(),
            "{\"ok\":true,\"state\":\"straight\",\"value\":1,\"detail\":\"Anlage A Adresse 0 "
            "Zustand 1\"}\n");
  ASSERT_FALSE(zubehoer().empty());
  EXPECT_EQ(zubehoer()[0].first, "0 1 true");
  EXPECT_NE(schnappschuss().find(
                R"("turnouts":[{"interfaceId":"a","protocol":"dcc","address":3,"state":1,"name":"Einfahrt",)"),
            std::string::npos)
      << schnappschuss();
}

TEST_F(WeichenSim, StateAndValueRules) {
  struct Fall {
    std::string body;
    std::string state;
    int64_t value;
  };
  // The state ignores case, and an empty one means diverging. Diverging is 1 and straight 0 unless
  // stateStraight and stateDiverging say otherwise, and invert swaps them. The last row gives
  // value 1 together with invert and expects 1, where flipping the given value would yield 0.
  const Fall faelle[] = {
      {R"("state":"Diverging")", "diverging", 1},
      {R"("state":"")", "diverging", 1},
      {R"("state":"straight")", "straight", 0},
      {R"("state":"straight","invert":true)", "straight", 1},
      {R"("state":"diverging","invert":true)", "diverging", 0},
      {R"("state":"straight","stateStraight":1,"stateDiverging":0)", "straight", 1},
      {R"("state":"straight","value":1,"invert":true)", "straight", 1},
  };
  int adresse = 100;
  for (const Fall& f : faelle) {
    http::Recorder w =
        schalte(base::sprintf(R"({"interfaceId":"a","address":%d,%s})", ++adresse, f.body));
    ASSERT_EQ(w.status(), 200) << f.body << w.body();
    json::Value v;
    ASSERT_TRUE(json::unmarshal(w.body(), v));
    EXPECT_EQ(v.find("state")->asString(), f.state) << f.body;
    EXPECT_EQ(v.find("value")->asNumber(), f.value) << f.body;
  }
}

TEST_F(WeichenSim, RefusalsBeforeTheWire) {
  struct Fall {
    std::string methode, body;
    int status;
    std::string text;
  };
  // An empty text means that only the status is compared, as for the broken JSON. Bad input and an
  // unsuitable interface give 400, while "pv" gets as far as an error answered with 504.
  const Fall faelle[] = {
      {"GET", "", 405, "Methode nicht erlaubt\n"},
      {"POST", "{", 400, ""},
      {"POST", R"({"interfaceId":"a","address":-1})", 400, "Adresse darf nicht negativ sein\n"},
      {"POST", R"({"interfaceId":"weg","address":1})", 400, "kein Schaltinterface gefunden\n"},
      {"POST", R"({"interfaceId":"ohne","address":1})", 400,
       "Gerät kann Weichen aktuell nicht schalten\n"},
      {"POST", R"({"interfaceId":"pv","address":1})", 504, "Gerät kann keine Knoten schalten\n"},
  };
  for (const Fall& f : faelle) {
    http::Recorder w = rufe(&Weichen::handleTurnoutSwitch, f.methode, f.body);
    EXPECT_EQ(w.status(), f.status) << f.body;
    if (!f.text.empty()) {
      EXPECT_EQ(w.body(), f.text) << f.body;
    }
  }
  {
    // The offline flag is set only after the table, as it would otherwise hide the other refusals
    // behind a 503.
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  http::Recorder w = schalte(R"({"interfaceId":"a","address":1})");
  EXPECT_EQ(w.status(), 503);
  EXPECT_EQ(w.body(), "Hardware ist offline. Bitte ein Interface online schalten.\n");
  EXPECT_TRUE(zubehoer().empty());
  // Both searches hit the same offset only if the list is empty, so none of the refused commands
  // left an entry in the live state.
  EXPECT_EQ(schnappschuss().find("\"turnouts\":[]"), schnappschuss().find("\"turnouts\""));
}

TEST_F(WeichenSim, AFailedOnIsAnsweredWithTheDriversText) {
  // Scripts an error for the driver's next SetAccessory, which here is the ON.
  treiber->fehlerSkripten("SetAccessory", base::Error("Leitung tot"));
  http::Recorder w = schalte(R"({"interfaceId":"a","address":1,"turnoutId":"W1","rawValue":1})");
  EXPECT_EQ(w.status(), 504);
  EXPECT_EQ(w.body(), "Leitung tot\n");
  // The request carries a turnout id and a raw position, yet neither a position nor a pulse slot
  // may remain when the ON fails.
  EXPECT_TRUE(s->weichen().turnoutPosSnapshot().empty());
  EXPECT_EQ(s->weichen().zubehoerPuls.plaetze(), 0u);
}

TEST_F(WeichenSim, FixedTurnoutsAreRefusedByIdOrByInterfaceAndAddress) {
  {
    base::MutexLock lock(s->mu);
    s->followerTopoJSON = std::string(kKarteMitFester);
  }
  const std::string text =
      R"({"code":"turnout_fixed","message":"Weiche W3 ist festgelegt — nicht schaltbar. Aufheben: Bearbeiten → Weiche → „Festgelegt“.","ok":false})"
      "\n";
  // The first body matches by id alone, after trimming, although its address 9 is not the one used
  // for the fixed turnout below. The second has no id and matches by interface and address. Both
  // get the same answer, naming W3.
  for (const char* body : {R"({"interfaceId":"a","address":9,"turnoutId":" W3 ","rawValue":0})",
                           R"({"interfaceId":"a","address":5})"}) {
    http::Recorder w = schalte(body);
    EXPECT_EQ(w.status(), 409) << body;
    EXPECT_EQ(w.body(), text);
  }
  // Address -1 never matches; W1 is not fixed.
  {
    base::MutexLock lock(s->mu);
    EXPECT_FALSE(s->weichen().turnoutFestLocked("", "a", -1));
    // An empty interface matches nothing either, even with the address of the fixed turnout.
    EXPECT_FALSE(s->weichen().turnoutFestLocked("", "", 5));
    EXPECT_FALSE(s->weichen().turnoutFestLocked("W1", "a", 1));
  }
  EXPECT_TRUE(zubehoer().empty());
  EXPECT_EQ(schalte(R"({"interfaceId":"a","address":1,"turnoutId":"W1","rawValue":1})").status(),
            200);
}

TEST_F(WeichenSim, ATurnoutFixedWhileItsRequestWaitsForTheOutputIsRefused) {
  // Occupies output 5 for the default 250 ms, so the second request has to queue behind it.
  ASSERT_EQ(schalte(R"({"interfaceId":"a","address":5})").status(), 200);
  base::TaskGroup tasks;
  http::Recorder zweiter;
  tasks.go([&](base::Context) {
    http::Request r = http::newRequest(
        "POST", "/api/turnout/switch",
        R"({"interfaceId":"a","address":5,"turnoutId":"W3","rawValue":1})");
    s->weichen().handleTurnoutSwitch(zweiter, r);
  });
  // Lets the task run until it is blocked waiting for the output. Only then is the turnout fixed,
  // so the refusal must come from a check made after the wait; one made only on entry would have
  // let the command through.
  uhr.waitIdle();
  {
    base::MutexLock lock(s->mu);
    s->followerTopoJSON = std::string(kKarteMitFester);
  }
  uhr.sleep(1s);
  tasks.stop();
  EXPECT_EQ(zweiter.status(), 409);
  EXPECT_NE(zweiter.body().find("turnout_fixed"), std::string::npos);
  // Just the first request's pulse is on the wire. The refused one sent no ON and, as the next
  // line shows, stored no position.
  EXPECT_EQ(zubehoer(), (Aufrufe{{"5 1 true", 0ms}, {"5 1 false", 250ms}}));
  EXPECT_TRUE(s->weichen().turnoutPosSnapshot().empty());
}

TEST_F(WeichenSim, ACallerWhoseContextEndsWhileWaitingLeavesNoSlot) {
  // Holds the output for 1000 ms, far beyond the 100 ms the next caller is willing to wait.
  ASSERT_EQ(schalte(R"({"interfaceId":"a","address":8,"pulseMs":1000})").status(), 200);
  auto [ctx, abbruch] = base::withTimeout(base::Context::background(), 100ms, uhr);
  sirdal::driver::Device dev{.ID = "a", .ProductID = kFakeProdukt};
  base::Result<base::Chan<base::Unit>> r = s->weichen().zubehoerPulsEin(
      ctx, treiber, 0ms, nullptr, nullptr, dev, {.Address = 8, .State = 1});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::kDeadlineExceeded));
  abbruch();
  // Runs past the end of the first pulse. After that neither its slot nor one of the caller that
  // gave up may be left.
  uhr.sleep(2s);
  EXPECT_EQ(s->weichen().zubehoerPuls.plaetze(), 0u);
  // Without a duration the pulse is over at once.
  r = s->weichen().zubehoerPulsEin(base::Context::background(), treiber, 0ms, nullptr, nullptr,
                                   dev, {.Address = 8, .State = 1});
  ASSERT_TRUE(r);
  // The receive yields nothing because the channel is already closed: with 0 ms there is no OFF to
  // wait for.
  EXPECT_FALSE(r->recv());
}

// Runs three commands in a row. Each ON waits for the longer of the pause and the previous pulse,
// and the result text names the commands in order.
TEST_F(WeichenSim, ASequenceWaitsForThePauseAndForThePreviousPulse) {
  sirdal::driver::Device dev{.ID = "a", .ProductID = kFakeProdukt};
  const std::vector<gleisgeometrie::Schaltbefehl> befehle = {
      {.A = 10, .W = 1}, {.A = 11, .W = 0}, {.A = 17, .W = 5, .X = true}};
  struct Fall {
    base::Duration pause;
    std::vector<base::Duration> ein;
    int haken;
  };
  // The pulse argument is 0, hence 250 ms. A pause of 1000 ms outlasts it and sets the pace; one
  // of 100 ms does not, so the ONs follow at 250 and 500 ms as they do without a pause. The hook
  // is called once per sequence and only if there is a pause.
  const Fall faelle[] = {{1000ms, {0ms, 1000ms, 2000ms}, 1}, {100ms, {0ms, 250ms, 500ms}, 1},
                         {0ms, {0ms, 250ms, 500ms}, 0}};
  for (const Fall& f : faelle) {
    const base::Time t0 = uhr.now();
    int haken = 0;
    befehleErgebnis e = s->weichen().weicheSendeBefehleHand(
        base::Context::background(), treiber, "dcc", 0, nullptr, dev, befehle, f.pause,
        [&](base::Time um) {
          ++haken;
          // The hook receives the time at which the sequence began, not that of a later command.
          EXPECT_EQ(um, t0);
        },
        nullptr);
    ASSERT_TRUE(e.fehler) << e.fehler.error().message();
    EXPECT_EQ(e.text, "Adresse 10 rot + Adresse 11 grün + Adresse 17 Aspekt 5 (erweitert)");
    EXPECT_EQ(haken, f.haken);
    uhr.sleep(2s);
    std::vector<base::Duration> ein;
    std::vector<std::string> aus;
    for (const fakes::FakeAufruf& a : treiber->aufrufe()) {
      // The driver's log spans all cases, so calls from before this case are skipped.
      if (a.zeit.before(t0) || a.op != "SetAccessory") continue;
      if (a.detail.ends_with("true")) ein.push_back(a.zeit.sub(t0));
      else aus.push_back(a.detail);
    }
    EXPECT_EQ(ein, f.ein) << f.pause.count();
    // The extended command is sent ON only.
    EXPECT_EQ(aus, (std::vector<std::string>{"10 1 false", "11 0 false"}));
    uhr.sleep(10s);
  }
}

TEST_F(WeichenSim, TheListSendersPulseIsBounded) {
  sirdal::driver::Device dev{.ID = "a", .ProductID = kFakeProdukt};
  struct Fall {
    int64_t pulsMs;
    base::Duration aus;
  };
  // Unlike the route, where a negative length means no OFF, a negative length here falls back to
  // 250 ms. 5000 is cut to 3000 ms, 3000 itself passes unchanged, and 1 ms is not raised.
  for (const Fall& f : {Fall{5000, 3000ms}, Fall{3000, 3000ms}, Fall{-5, 250ms}, Fall{1, 1ms}}) {
    const base::Time t0 = uhr.now();
    befehleErgebnis e = s->weichen().weicheSendeBefehleHand(
        base::Context::background(), treiber, "dcc", f.pulsMs, nullptr, dev, {{.A = 9, .W = 1}},
        0ms, nullptr, nullptr);
    ASSERT_TRUE(e.fehler) << e.fehler.error().message();
    // Outlasts the 3 s limit, so address 9 is free again when the next case uses it.
    uhr.sleep(4s);
    std::vector<std::pair<std::string, base::Duration>> gesendet;
    for (const fakes::FakeAufruf& a : treiber->aufrufe())
      if (!a.zeit.before(t0) && a.op == "SetAccessory") gesendet.emplace_back(a.detail, a.zeit.sub(t0));
    EXPECT_EQ(gesendet, (std::vector<std::pair<std::string, base::Duration>>{{"9 1 true", 0ms},
                                                                            {"9 1 false", f.aus}}))
        << f.pulsMs;
  }
}

TEST_F(WeichenSim, ASequenceThatFailsLaterIsHalfSet) {
  sirdal::driver::Device dev{.ID = "a", .ProductID = kFakeProdukt};
  // The very first command fails. Nothing has been switched yet, so the error is not marked
  // kFolgeHalb and the text stays empty; the message still gains the address in front.
  treiber->fehlerSkripten("SetAccessory", base::Error("Leitung tot"));
  befehleErgebnis erst = s->weichen().weicheSendeBefehleHand(
      base::Context::background(), treiber, "dcc", 100, nullptr, dev, {{.A = 12, .W = 1}}, 0ms,
      nullptr, nullptr);
  ASSERT_FALSE(erst.fehler);
  EXPECT_EQ(erst.fehler.error().message(), "Adresse 12: Leitung tot");
  EXPECT_FALSE(erst.fehler.error().is(kFolgeHalb));
  EXPECT_EQ(erst.text, "");

  int geprueft = 0;
  befehleErgebnis dritter = s->weichen().weicheSendeBefehleHand(
      base::Context::background(), treiber, "dcc", 100, nullptr, dev,
      {{.A = 1, .W = 1}, {.A = 2, .W = 1}, {.A = 3, .W = 0}}, 0ms, nullptr,
      [&]() -> base::Result<void> {
        // The check's second run falls after address 2 was sent and before address 3, so the
        // scripted error hits the third command.
        if (++geprueft == 2) treiber->fehlerSkripten("SetAccessory", base::Error("Leitung tot"));
        return {};
      });
  ASSERT_FALSE(dritter.fehler);
  // Two turnouts have already moved, which is what kFolgeHalb tells the caller. The text lists
  // just those two, and the message names the address that failed.
  EXPECT_TRUE(dritter.fehler.error().is(kFolgeHalb));
  EXPECT_EQ(dritter.fehler.error().message(), "Adresse 3: Leitung tot");
  EXPECT_EQ(dritter.text, "Adresse 1 rot + Adresse 2 rot");
}

TEST_F(WeichenSim, WeicheMitZentraleFillsOnlyAUniqueStandardInterface) {
  gleisgeometrie::ViaEintrag via;
  via.ID = "W1";
  via.Addr = 1;
  via.Proto = "dcc";
  // "a", "b" and "ohne" are all standard for switching.
  EXPECT_EQ(s->weichen().weicheMitZentrale(via).Itf, "");
  via.Proto = "pv";
  // For "pv" there is one candidate, so it is filled in.
  EXPECT_EQ(s->weichen().weicheMitZentrale(via).Itf, "pv");
  // Setting Fest to 0 is enough to stop the fill, so 0 counts as a set value here and not as "not
  // fixed".
  via.Fest = 0;
  EXPECT_EQ(s->weichen().weicheMitZentrale(via).Itf, "");
}

}  // namespace
}  // namespace talvor::server::test
