/*
 * Tests a single connection to the interface: how requests take turns, how answers find their
 * request, and when the connection opens and closes. A request opens the connection if needed and
 * holds a gate, so that the next one waits for its answer and any quiet time. Telegrams that no
 * request is waiting for go to the broadcast callback, and the end of a connection goes to the
 * disconnect callback with its reason. The fixture collects both under a mutex. Time is simulated,
 * which allows intervals to be compared exactly.
 */
#include "sirdal/drivers/lenz/verbindung.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "fakes/fake_xpressnet.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/lenz/hilfe.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

using namespace std::chrono_literals;
using test::hx;
using Antwort = fakes::FakeXpressNet::Antwort;

const Telegramm kFahrt{0xE4, {0x12, 0x00, 0x03, 0x96}, false};
const Telegramm kStromAn{0x21, {0x81}, false};

// Accepts power on and power off alike, so the answer ends the request whichever state it reports.
// Other 61 telegrams, such as 61 02 or the refusals 61 80 to 61 82, do not match.
bool istStrom(const Telegramm& t) {
  return t.Kopf == 0x61 && t.Daten.size() == 1 && (t.Daten[0] == 0x00 || t.Daten[0] == 0x01);
}

class LenzVerbindung : public ::testing::Test {
 protected:
  // The callbacks are set before a test opens the connection, so its first broadcast or loss is
  // already recorded.
  void SetUp() override {
    v->BeimTrennen([this](const base::Error& e) {
      std::lock_guard lock(mu);
      gruende.push_back(e);
    });
    v->Broadcast([this](const Telegramm& t) {
      std::lock_guard lock(mu);
      rundrufe.push_back(t);
    });
  }
  void TearDown() override {
    v->schliessen();
    aufgaben.stop();
    mitlaeufer.stop();
    EXPECT_EQ(fake.resets(), 0u);
  }
  // The times at which the fake received telegrams with this header.
  std::vector<base::Time> empfangenUm(uint8_t kopf) {
    std::vector<base::Time> r;
    for (const auto& e : fake.protokoll())
      if (e.empfangen && e.bytes.size() > 2 && e.bytes[2] == kopf) r.push_back(e.um);
    return r;
  }
  // A request on a task of its own; its result arrives on the returned queue.
  base::Chan<base::Result<Telegramm>> nebenbei(std::function<base::Result<Telegramm>()> fn) {
    // Room for one result lets the task finish even when the test has ended early and nobody
    // receives.
    auto ch = base::Chan<base::Result<Telegramm>>::make(1);
    mitlaeufer.go([ch, fn](base::Context) { ch.send(fn()); });
    return ch;
  }
  std::vector<base::Error> trennGruende() {
    std::lock_guard lock(mu);
    return gruende;
  }

  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  fakes::FakeXpressNet fake{netz, "127.0.0.2:5550"};
  base::TaskGroup mitlaeufer;
  base::TaskGroup aufgaben;
  std::shared_ptr<verbindung> v = std::make_shared<verbindung>("127.0.0.2", netz, aufgaben);
  std::mutex mu;
  std::vector<base::Error> gruende;
  std::vector<Telegramm> rundrufe;
  base::Context ctx = base::Context::background();
};

TEST_F(LenzVerbindung, OneCommandOnTheWireAtATimeAndTheQuietTimeAfterPower) {
  FrageArt strom;
  strom.ruhe = 300ms;
  auto a = nebenbei([&] { return v->frageSo(ctx, strom, istStrom, kFrist, kStromAn); });
  // Makes sure the power request holds the gate before the drive command is started; otherwise
  // their order would be open.
  uhr.waitIdle();
  auto b = nebenbei([&]() -> base::Result<Telegramm> {
    if (auto r = befehlSenden(ctx, *v, kFahrt); !r) return base::fail(r.error());
    return Telegramm{};
  });
  auto ra = a.recv();
  ASSERT_TRUE(ra && *ra) << ra->error().message();
  EXPECT_EQ(ra->value().String(), "FF FD 61 01 60");
  auto rb = b.recv();
  ASSERT_TRUE(rb && *rb) << rb->error().message();
  ASSERT_EQ(empfangenUm(0x21).size(), 1u);
  ASSERT_EQ(empfangenUm(0xE4).size(), 1u);
  // The fake answers at once, so the whole gap between the two telegrams is the quiet time.
  EXPECT_EQ(empfangenUm(0xE4)[0].sub(empfangenUm(0x21)[0]), 300ms);
}

TEST_F(LenzVerbindung, ASilentStationCostsOneTimeOutAndTheConnection) {
  fake.stumm(true);
  const base::Time t0 = uhr.now();
  auto r = v->frage(ctx, kFahrt, istQuittungOderAbsage, kFrist);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "lenz: keine Antwort auf FF FE E4 12 00 03 96 63 binnen 5s");
  EXPECT_TRUE(r.error().is(kKeineAntwort));
  // Exactly one time-out has passed: a missing answer is not retried, unlike a busy station.
  EXPECT_EQ(uhr.now().sub(t0), 5s);
  ASSERT_EQ(trennGruende().size(), 1u);
  EXPECT_TRUE(trennGruende()[0].is(kKeineAntwort));
  EXPECT_FALSE(v->offen());

  fake.stumm(false);
  // The next command opens a new connection by itself, and doing so adds no further disconnect
  // reason.
  ASSERT_TRUE(befehlSenden(ctx, *v, kFahrt));
  EXPECT_EQ(trennGruende().size(), 1u);
  uhr.waitIdle();
  EXPECT_EQ(fake.verbindungen(), 1u);  // the first one was closed
}

TEST_F(LenzVerbindung, ACancelledRequesterReturnsAtOnceAndStillHoldsTheGate) {
  auto erstes = std::make_shared<bool>(true);
  fake.skript([erstes](const fakes::FakeXpressNet::Bytes& t, int) -> std::optional<Antwort> {
    if (t[0] != 0xE4 || !*erstes) return std::nullopt;
    *erstes = false;
    return Antwort{.telegramme = {hx("01 04")}, .verzoegerung = 1s};
  });
  base::WithCancel k = base::withCancel(ctx);
  auto a = nebenbei([&] { return v->frage(k.ctx, kFahrt, istQuittungOderAbsage, kFrist); });
  uhr.waitIdle();
  const base::Time t0 = uhr.now();
  k.cancel(std::nullopt);
  auto ra = a.recv();
  ASSERT_TRUE(ra);
  ASSERT_FALSE(*ra);
  EXPECT_TRUE(ra->error().is(base::kCanceled));
  EXPECT_EQ(uhr.now(), t0);

  // The cancelled command is already on the wire and its 01 04 is due 1 s after t0. Were the gate
  // free earlier, this second command would take that answer for its own, so it may go out only at
  // t0 + 1 s.
  ASSERT_TRUE(befehlSenden(ctx, *v, Telegramm{0xE4, {0x12, 0x00, 0x04, 0x96}, false}));
  const auto fahrten = empfangenUm(0xE4);
  ASSERT_EQ(fahrten.size(), 2u);
  EXPECT_EQ(fahrten[1].sub(t0), 1s);
  uhr.waitIdle();
  std::lock_guard lock(mu);
  EXPECT_TRUE(rundrufe.empty());  // the late answer was the cancelled request's
}

TEST_F(LenzVerbindung, MatchesAnswersErrorsAndBroadcasts) {
  ASSERT_TRUE(v->sicherstellen(ctx));
  uhr.waitIdle();
  fake.senden(0, fakes::FakeXpressNet::rahmen(0xFE, hx("01 04")));
  uhr.waitIdle();
  {
    // The block releases mu before the next request, because the broadcast callback needs the same
    // mutex.
    std::lock_guard lock(mu);
    ASSERT_EQ(rundrufe.size(), 1u);
    EXPECT_EQ(rundrufe[0].String(), "FF FE 01 04 05");
  }
  fake.skript([](const fakes::FakeXpressNet::Bytes&, int) -> std::optional<Antwort> {
    return Antwort{.telegramme = {hx("01 06")}};
  });
  // 01 06 ends the request at once with an interface error, but the connection stays open, unlike
  // after a time-out.
  auto r = v->frage(ctx, kFahrt, istQuittungOderAbsage, kFrist);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "lenz: Interface — Pufferüberlauf");
  ASSERT_NE(r.error().as<InterfaceFehler>(), nullptr);
  EXPECT_TRUE(v->offen());
}

TEST_F(LenzVerbindung, RetriesOnceWhenTheStationIsBusy) {
  struct Fall {
    std::vector<const char*> antworten;
    const char* fehler;  // empty: success
    const char* code;
    size_t gesendet;
  };
  // Busy (61 81) and transmission error (61 80) are tried once more after 100 ms, and a second
  // refusal is final. An unknown command (61 82) would fail again, so it is sent once.
  const Fall faelle[] = {
      {{"61 81", "01 04"}, "", "", 2},
      {{"61 81", "61 81"},
       "lenz: die Zentrale hat den Befehl abgelehnt — die Zentrale ist gerade beschäftigt",
       "cv_belegt",
       2},
      {{"61 82"},
       "lenz: die Zentrale hat den Befehl abgelehnt — die Zentrale kennt diesen Befehl nicht "
       "oder ist nicht im Programmiermodus",
       "befehl_unbekannt",
       1},
      {{"61 80", "61 80"},
       "lenz: die Zentrale hat den Befehl abgelehnt — Übertragungsfehler zur Zentrale — bitte "
       "wiederholen",
       "cv_zeitablauf",
       2},
  };
  for (const Fall& f : faelle) {
    auto zaehler = std::make_shared<size_t>(0);
    const std::vector<const char*> antworten = f.antworten;
    fake.skript(
        [zaehler, antworten](const fakes::FakeXpressNet::Bytes& t, int) -> std::optional<Antwort> {
          if (t[0] != 0xE4) return std::nullopt;
          // Steps through the answers and then repeats the last one, so an unexpected extra
          // attempt shows up in the count instead of reading past the end.
          const size_t i = std::min((*zaehler)++, antworten.size() - 1);
          return Antwort{.telegramme = {hx(antworten[i])}};
        });
    // The fake's log runs on across the cases, so each case counts from here.
    const size_t vorher = empfangenUm(0xE4).size();
    auto r = befehlSenden(ctx, *v, kFahrt);
    const auto fahrten = empfangenUm(0xE4);
    ASSERT_EQ(fahrten.size() - vorher, f.gesendet) << f.antworten[0];
    if (f.gesendet == 2) {
      EXPECT_EQ(fahrten.back().sub(fahrten[fahrten.size() - 2]), 100ms);
    }
    if (!*f.fehler) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), f.fehler);
    ASSERT_NE(r.error().as<driver::CVFehler>(), nullptr);
    EXPECT_EQ(r.error().as<driver::CVFehler>()->Code, f.code);
  }
}

TEST_F(LenzVerbindung, ClosesAnUnusedConnection) {
  const base::Time t0 = uhr.now();
  ASSERT_TRUE(befehlSenden(ctx, *v, kFahrt));
  while (v->offen() && uhr.now().sub(t0) < 200s) uhr.sleep(1s);
  const base::Duration offen = uhr.now().sub(t0);
  EXPECT_GE(offen, 120s);
  EXPECT_LE(offen, 141s);
  ASSERT_EQ(trennGruende().size(), 1u);
  EXPECT_EQ(trennGruende()[0].message(), "lenz: Leitung ohne Nutzung geschlossen");
  // Keep-alives went out meanwhile, and they did not count as use.
  EXPECT_GE(empfangenUm(0xF1).size(), 5u);
}

TEST_F(LenzVerbindung, KeepsASubscribedConnectionAliveAndDropsItWhenTheInterfaceFallsSilent) {
  // The subscription keeps the connection open well past the 120 s after which an unused one
  // closes.
  v->aboAn();
  ASSERT_TRUE(v->sicherstellen(ctx));
  const base::Time t0 = uhr.now();
  uhr.sleep(301s);
  EXPECT_TRUE(v->offen());
  const auto takte = empfangenUm(0xF1);
  // 301 s hold 15 intervals of 20 s, the last ending at 300 s, so no keep-alive falls on the
  // moment of the check.
  ASSERT_EQ(takte.size(), 15u);
  for (size_t i = 0; i < takte.size(); ++i) EXPECT_EQ(takte[i].sub(t0), 20s * (i + 1));
  for (const auto& t : fake.empfangen())
    if (t[0] == 0xF1) {
      EXPECT_EQ(t, hx("F1 01"));
    }

  fake.stumm(true);
  // The next keep-alive is due at 320 s and this sleep ends at 331 s, so a missing answer must
  // close the connection within 11 s. The reason differs from that of an unanswered command.
  uhr.sleep(30s);
  EXPECT_FALSE(v->offen());
  ASSERT_EQ(trennGruende().size(), 1u);
  EXPECT_EQ(trennGruende()[0].message(), "lenz: keine Antwort: das Lebenszeichen blieb aus");
  EXPECT_TRUE(trennGruende()[0].is(kLebenszeichen));
  v->aboAus();
}

TEST(LenzZiel, AddsThePort) {
  // A single colon marks a port that is already there. An address with several colons is taken as
  // bare IPv6 and needs brackets before the port can follow.
  EXPECT_EQ(zielAdresse("10.0.0.5"), "10.0.0.5:5550");
  EXPECT_EQ(zielAdresse("10.0.0.5:6000"), "10.0.0.5:6000");
  EXPECT_EQ(zielAdresse("fe80::1"), "[fe80::1]:5550");
}

TEST_F(LenzVerbindung, PingsOverAConnectionOfItsOwn) {
  ASSERT_TRUE(v->sicherstellen(ctx));
  EXPECT_TRUE(Ping(netz, "127.0.0.2", 2s));
  fake.skript([](const fakes::FakeXpressNet::Bytes& t, int) -> std::optional<Antwort> {
    if (t[0] != 0xF1) return std::nullopt;
    // The frame is well formed, with check byte F2 ^ 02 ^ 36 = C6, so it is the content that Ping
    // refuses.
    return Antwort{.telegramme = {hx("F2 02 36")}};
  });
  auto falsch = Ping(netz, "127.0.0.2", 2s);
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error().message(), "lenz: unerwartete Status-Antwort FF FE F2 02 36 C6");
  fake.stumm(true);
  auto still = Ping(netz, "127.0.0.2", 2s);
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error().message(), "lenz: keine Antwort binnen 2s");
  // Neither failed ping touches the connection opened first. The 2 s time-out also stays below the
  // 20 s keep-alive interval, so that connection sends nothing to the mute fake.
  EXPECT_TRUE(v->offen());
  EXPECT_TRUE(trennGruende().empty());
}

}  // namespace
}  // namespace talvor::sirdal::drivers::lenz
