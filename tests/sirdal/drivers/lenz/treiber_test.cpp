/*
 * Runs the Lenz driver against a fake XpressNet interface and checks both sides: what calls and
 * events deliver, and which telegrams the fake received. In the fixture, driver and fake share one
 * in-memory network and one simulated clock, so delays and time-outs can be placed exactly. A
 * script set on the fake replaces its reply to chosen telegrams, and nullopt leaves the usual one.
 * Where earlier traffic would disturb a comparison, the test notes the received count first and
 * looks at what follows. The probe test at the end uses real loopback sockets instead.
 */
#include <gtest/gtest.h>

#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "fakes/fake_xpressnet.h"
#include "sirdal/drivers/lenz/hilfe.h"
#include "sirdal/drivers/lenz/lenz.h"
#include "sirdal/drivers/lenz/suche.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

using namespace std::chrono_literals;
using test::hx;
using Antwort = fakes::FakeXpressNet::Antwort;
using FBytes = fakes::FakeXpressNet::Bytes;

class LenzTreiber : public ::testing::Test {
 protected:
  // Runs after each test of the fixture, so a driver call that sent the station a reset would fail
  // whichever test made it.
  void TearDown() override {
    treiber.reset();
    mitlaeufer.stop();
    EXPECT_EQ(fake.resets(), 0u);
  }
  // Waits up to 6 s of simulated time for the next event. Nullopt stands for a time-out as well as
  // for a closed stream, so a test that must tell them apart does its own select.
  std::optional<driver::LocoEvent> naechstes(const base::Chan<driver::LocoEvent>& c) {
    std::optional<driver::LocoEvent> e;
    bool zu = false;
    base::select(base::recvCase(c,
                                [&](std::optional<driver::LocoEvent> v) {
                                  e = std::move(v);
                                  zu = !e;
                                }),
                 base::timeoutCase(uhr, 6s));
    (void)zu;
    return e;
  }
  // Subscribes and takes the first event, the station's state, off the stream, so that the next
  // naechstes() yields what the test itself caused.
  base::Chan<driver::LocoEvent> abo() {
    auto a = treiber->SubscribeLocoEvents(ctx, dev);
    EXPECT_TRUE(a) << a.error().message();
    auto z = naechstes(*a);
    EXPECT_TRUE(z && z->Kind == "zentrale");
    return *a;
  }
  // Received telegrams (header and data) from index `ab` on, as text.
  std::vector<std::string> empfangen(size_t ab = 0) { return test::empfangenOhneTakt(fake, ab); }
  driver::LocoCommand fahrt(int64_t adresse, int64_t stufen, int64_t stufe, std::string richtung) {
    return {.Address = adresse,
            .Protocol = "dcc",
            .SpeedSteps = stufen,
            .Speed = stufe,
            .Direction = std::move(richtung)};
  }
  driver::FunctionCommand funktion(int64_t adresse, int64_t f, bool an) {
    return {.Address = adresse, .Protocol = "dcc", .Function = f, .Active = an};
  }

  // Members are built in this order: netz needs the clock, and fake and treiber need netz.
  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  fakes::FakeXpressNet fake{netz, "127.0.0.2:5550"};
  base::TaskGroup mitlaeufer;
  std::shared_ptr<Driver> treiber = New(netz);
  driver::Device dev{.ID = "lz", .ProductID = driver::kProduktLenz, .Host = "127.0.0.2"};
  base::Context ctx = base::Context::background();
};

TEST_F(LenzTreiber, ReadsTheStationsStatus) {
  struct Fall {
    uint8_t status;
    bool an, notaus, nothalt, prog;
  };
  // 0x01 and 0x02 both read as track power off and differ in Notaus and Nothalt; 0x08 leaves the
  // power on.
  const Fall faelle[] = {
      {0x01, false, true, false, false},
      {0x02, false, false, true, false},
      {0x08, true, false, false, true},
      {0x00, true, false, false, false},
  };
  for (const Fall& f : faelle) {
    fake.setzeStatus(f.status);
    auto z = treiber->Status(ctx, dev);
    ASSERT_TRUE(z) << z.error().message();
    EXPECT_EQ(z->FahrstromAn, f.an) << int(f.status);
    EXPECT_EQ(z->Notaus, f.notaus) << int(f.status);
    EXPECT_EQ(z->Nothalt, f.nothalt) << int(f.status);
    EXPECT_EQ(z->Programmiermodus, f.prog) << int(f.status);
  }
}

TEST_F(LenzTreiber, ABroadcastDuringTheStatusRequestIsNotLost) {
  fake.skript([](const FBytes& t, int) -> std::optional<Antwort> {
    if (t[0] != 0x21 || t[1] != 0x24) return std::nullopt;
    return Antwort{.telegramme = {hx("62 22 00")}, .verzoegerung = 1s};
  });
  auto ch = base::Chan<base::Result<Zustand>>::make(1);
  mitlaeufer.go([&, ch](base::Context) { ch.send(treiber->Status(ctx, dev)); });
  // Places the broadcast halfway through the 1 s the answer takes. That later answer, 62 22 00,
  // reads as power on, yet the broadcast must win: the result shows power off and carries the
  // broadcast's time.
  uhr.sleep(500ms);
  const base::Time rundruf = uhr.now();
  fake.rundruf(hx("61 00"));
  auto z = ch.recv();
  ASSERT_TRUE(z && *z);
  EXPECT_FALSE((*z)->FahrstromAn);
  EXPECT_TRUE((*z)->Notaus);
  EXPECT_EQ((*z)->Stand, rundruf);
  EXPECT_EQ(treiber->LetzterZustand(dev)->Stand, rundruf);
}

TEST_F(LenzTreiber, AServiceModeMessageAloneEstablishesNoState) {
  ASSERT_TRUE(treiber->leitung(dev)->sicherstellen(ctx));
  uhr.waitIdle();
  fake.rundruf(hx("61 02"));
  // Lets the driver's tasks handle the broadcast first; without the wait, the check could pass
  // merely because nothing had been read yet.
  uhr.waitIdle();
  EXPECT_FALSE(treiber->LetzterZustand(dev));
  fake.rundruf(hx("61 01"));
  uhr.waitIdle();
  auto z = treiber->LetzterZustand(dev);
  ASSERT_TRUE(z);
  EXPECT_TRUE(z->FahrstromAn);
  fake.trenneAlle();
  uhr.waitIdle();
  EXPECT_FALSE(treiber->LetzterZustand(dev));
}

TEST_F(LenzTreiber, SwitchesTrackPower) {
  fake.setzeStatus(0x01);
  auto ereignisse = abo();
  ASSERT_TRUE(treiber->SetTrackPower(ctx, dev, true));
  EXPECT_EQ(fake.protokoll().back().bytes, hx("FF FD 61 01 60"));
  bool gesehen = false;
  // The last log entry is the fake's reply, so the request is looked for among the received ones.
  for (const auto& e : fake.protokoll())
    if (e.empfangen && e.bytes == hx("FF FE 21 81 A0")) gesehen = true;
  EXPECT_TRUE(gesehen);
  auto e = naechstes(ereignisse);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Kind, "zentrale");
  EXPECT_TRUE(e->Zentrale->FahrstromAn);
  uhr.sleep(1s);
  EXPECT_EQ(ereignisse.len(), 0u);  // exactly one event

  // Answers the switch-off request with 61 01, power on. The driver must judge the state reported
  // and not take the mere arrival of an answer as success.
  fake.skript([](const FBytes& t, int) -> std::optional<Antwort> {
    if (t[0] != 0x21 || t[1] != 0x80) return std::nullopt;
    return Antwort{.telegramme = {hx("61 01")}};
  });
  auto aus = treiber->SetTrackPower(ctx, dev, false);
  ASSERT_FALSE(aus);
  EXPECT_EQ(aus.error().message(),
            "lenz: Ausschalten abgelehnt — die Zentrale meldet weiterhin Spannung EIN");
}

TEST_F(LenzTreiber, RefusesWithoutSending) {
  struct Fall {
    driver::LocoCommand fahrt;
    const char* fehler;
  };
  // The protocol is recognised despite blanks and capitals. With 128 speed steps the highest speed
  // is 126, so 127 is the first value refused.
  const Fall faelle[] = {
      {fahrt(0, 28, 1, "forward"), "Befehl ungültig: lenz: Lokadresse 0 liegt außerhalb 1…9999"},
      {{.Address = 3, .Protocol = " MM2 ", .SpeedSteps = 28},
       "Befehl ungültig: Motorola kann die XpressNet-Zentrale nicht — die Lok bitte als DCC "
       "führen"},
      {fahrt(3, 128, 127, "forward"), "lenz: Fahrstufe 127 liegt außerhalb 0…126"},
  };
  for (const Fall& f : faelle) {
    auto r = treiber->SetLocoSpeed(ctx, dev, f.fahrt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), f.fehler);
  }
  auto f29 = treiber->SetLocoFunction(ctx, dev, funktion(3, 29, true));
  ASSERT_FALSE(f29);
  EXPECT_EQ(f29.error().message(), "lenz: Funktion F29 kennt dieser Treiber nicht (F0…F28)");
  EXPECT_TRUE(fake.empfangen().empty());
}

TEST_F(LenzTreiber, RemembersTheFunctions) {
  fake.setzeLok(3, {.funktionen = (1u << 0) | (1u << 6)});
  // One telegram sets F5 to F8 together, so the driver must know the neighbours before it changes
  // F5. It reads both function ranges first, finds F6 on, and sends 03: bit 0 for F5 and bit 1 for
  // F6. Without the read, F6 would be switched off unasked.
  ASSERT_TRUE(treiber->SetLocoFunction(ctx, dev, funktion(3, 5, true)));
  EXPECT_EQ(empfangen(),
            (std::vector<std::string>{"E3 00 00 03", "E3 09 00 03", "E4 21 00 03 03"}));
  EXPECT_EQ(treiber->gemerkteMaske(dev.Host, 3), (1u << 0) | (1u << 5) | (1u << 6));

  // The next command starts from the memory; a refused one leaves it as it was.
  size_t n = fake.empfangen().size();
  fake.skript([](const FBytes& t, int) -> std::optional<Antwort> {
    if (t[0] == 0xE4 && t[1] == 0x20) return Antwort{.telegramme = {hx("61 82")}};
    return std::nullopt;
  });
  // F1 is bit 0 and F0 is bit 4 in this group, which makes 11. The mask is already known, so no
  // read precedes the command.
  EXPECT_FALSE(treiber->SetLocoFunction(ctx, dev, funktion(3, 1, true)));
  EXPECT_EQ(empfangen(n), (std::vector<std::string>{"E4 20 00 03 11"}));
  EXPECT_EQ(treiber->gemerkteMaske(dev.Host, 3), (1u << 0) | (1u << 5) | (1u << 6));

  // Another throttle takes the locomotive: the next command reads it again.
  fake.senden(0, fakes::FakeXpressNet::rahmen(0xFE, hx("E3 40 00 03")));
  uhr.waitIdle();
  EXPECT_FALSE(treiber->gemerkteMaske(dev.Host, 3));
  n = fake.empfangen().size();
  // The fake kept F5 from the first command, so the fresh read finds F5 and F6 on; with F6 cleared
  // the group byte is 01.
  ASSERT_TRUE(treiber->SetLocoFunction(ctx, dev, funktion(3, 6, false)));
  EXPECT_EQ(empfangen(n),
            (std::vector<std::string>{"E3 00 00 03", "E3 09 00 03", "E4 21 00 03 01"}));
}

TEST_F(LenzTreiber, TakesUnknownF13ToF28AsOff) {
  fake.setzeLok(5, {.funktionen = 1u << 20});
  fake.skript([](const FBytes& t, int) -> std::optional<Antwort> {
    if (t[0] == 0xE3 && t[1] == 0x09) return Antwort{.telegramme = {hx("61 82")}};
    return std::nullopt;
  });
  // F20 is on in the fake, but the read of the upper functions is refused. The command still goes
  // through, and the memory then holds F21 alone.
  ASSERT_TRUE(treiber->SetLocoFunction(ctx, dev, funktion(5, 21, true)));
  EXPECT_EQ(treiber->gemerkteMaske(dev.Host, 5), 1u << 21);
}

TEST_F(LenzTreiber, EchoesOwnCommands) {
  auto ereignisse = abo();
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, fahrt(3, 0, 0, " Reverse ")));
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, fahrt(3, 27, 27, "forward")));
  ASSERT_TRUE(treiber->SetLocoFunction(ctx, dev, funktion(3, 2, true)));
  auto a = naechstes(ereignisse);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Kind, "speed");
  // A command with 0 speed steps is echoed with 126, while the 27 of the next one is kept. The
  // direction comes back trimmed and in lower case.
  EXPECT_EQ(a->SpeedSteps, 126);
  EXPECT_EQ(a->Direction, "reverse");
  EXPECT_EQ(a->Protocol, "dcc");
  auto b = naechstes(ereignisse);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->SpeedSteps, 27);
  EXPECT_EQ(b->Speed, 27);
  auto c = naechstes(ereignisse);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Kind, "function");
  EXPECT_EQ(c->Function, 2);
  EXPECT_TRUE(c->FunctionOn);
}

TEST_F(LenzTreiber, ReadsATakenOverLocomotiveBack) {
  // Address 1234 is 04 D2 in hex and travels as C4 D2, with the top two bits set. In the speed
  // byte 96, 0x80 means forward; the remaining 16 holds 6 and an extra low bit, so 6 * 2 + 1 - 3 =
  // step 10. The function mask 0x11 is F0 and F4.
  fake.setzeLok(1234, {.modus = 0x12, .fahrt = 0x96, .funktionen = 0x11});
  auto ereignisse = abo();
  fake.senden(0, fakes::FakeXpressNet::rahmen(0xFE, hx("E3 40 C4 D2")));
  auto s = naechstes(ereignisse);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Kind, "speed");
  EXPECT_EQ(s->Address, 1234);
  EXPECT_EQ(s->Speed, 10);
  EXPECT_EQ(s->Direction, "forward");
  EXPECT_EQ(s->SpeedSteps, 28);
  // Functions F0 to F12 are reported whether on or off, so a subscriber also learns what the other
  // throttle switched off.
  for (int f = 0; f <= 12; ++f) {
    auto e = naechstes(ereignisse);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind, "function");
    EXPECT_EQ(e->Function, f);
    EXPECT_EQ(e->FunctionOn, f == 0 || f == 4) << f;
  }

  // The connection's end closes the stream.
  fake.trenneAlle();
  std::optional<driver::LocoEvent> ende;
  bool zu = false;
  // naechstes() would return nullopt on a time-out too. Here zu becomes true only if the stream
  // was closed, and a leftover event would leave it false.
  base::select(base::recvCase(ereignisse, [&](std::optional<driver::LocoEvent> e) { zu = !e; }),
               base::timeoutCase(uhr, 6s));
  EXPECT_TRUE(zu);
}

TEST_F(LenzTreiber, ATakeOverWithoutSubscriberOnlyForgetsTheMask) {
  fake.setzeLok(3, {.funktionen = 1});
  ASSERT_TRUE(treiber->SetLocoFunction(ctx, dev, funktion(3, 1, true)));
  const size_t n = fake.empfangen().size();
  fake.senden(0, fakes::FakeXpressNet::rahmen(0xFE, hx("E3 40 00 03")));
  // A second is enough for a read to show up in the count; with nobody subscribed, none may be
  // sent.
  uhr.sleep(1s);
  EXPECT_FALSE(treiber->gemerkteMaske(dev.Host, 3));
  EXPECT_EQ(fake.empfangen().size(), n);
}

TEST_F(LenzTreiber, ABurstOfTakeOversReadsEachLocomotiveAtMostTwice) {
  auto ereignisse = abo();
  // Holding each reply back for 1 s lets the 20 notices pile up while the first read is still
  // under way.
  fake.skript([](const FBytes& t, int) -> std::optional<Antwort> {
    if (t[0] == 0xE3 && t[1] == 0x00)
      return Antwort{.telegramme = {FBytes{0xE4, 0x02, 0x00, 0x00, 0x00}}, .verzoegerung = 1s};
    return std::nullopt;
  });
  const size_t n = fake.empfangen().size();
  for (int i = 0; i < 10; ++i) {
    fake.senden(0, fakes::FakeXpressNet::rahmen(0xFE, hx("E3 40 00 03")));
    fake.senden(0, fakes::FakeXpressNet::rahmen(0xFE, hx("E3 40 00 04")));
  }
  uhr.waitIdle();
  // A stop for another locomotive must not wait behind the queued reads, so the telegrams received
  // ahead of it are counted below.
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, fahrt(7, 28, 0, "forward")));
  const auto danach = empfangen(n);
  size_t bisHalt = 0;
  while (bisHalt < danach.size() && !danach[bisHalt].starts_with("E4 12")) ++bisHalt;
  EXPECT_LE(bisHalt, 2u);  // the one in flight and at most one more
  uhr.sleep(20s);
  size_t drei = 0, vier = 0;
  for (const auto& t : empfangen(n)) {
    drei += t == "E3 00 00 03";
    vier += t == "E3 00 00 04";
  }
  // No read at all would lose the take-over, and more than two would mean that repeated notices
  // are not merged.
  EXPECT_GE(drei, 1u);
  EXPECT_LE(drei, 2u);
  EXPECT_GE(vier, 1u);
  EXPECT_LE(vier, 2u);
}

TEST(LenzProbe, AsksTheInterfaceOnLoopback) {
  fakes::FakeXpressNet fake{net::realNetwork(), "127.0.0.1:0"};
  // Port 0 lets the system choose a free port, so the host text carries the real one. Probe's
  // second argument is checked on its own: 0 and 5550 pass, and the port reported stays 5550.
  const std::string host = "127.0.0.1:" + std::to_string(fake.port());
  auto d = Probe(host, 0);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->DeviceName, "Lenz LZ100/LZV100");
  EXPECT_EQ(d->Version, "XpressNet 3.6 (Interface 3.6)");
  EXPECT_EQ(d->Port, 5550);
  EXPECT_EQ(d->DeviceID, 108);
  EXPECT_EQ(d->Transport, "tcp");
  EXPECT_EQ(std::vector<std::string>(d->Capabilities.begin(), d->Capabilities.end()),
            (std::vector<std::string>{"drive", "switch", "feedback", "booster"}));

  struct Fall {
    uint8_t version, kennung;
    const char* name;
  };
  // With identification 0x00 the version decides: 0x36 gave LZ100/LZV100 above, 0x38 gives LZV200.
  // An identification without a name is shown as a number.
  const Fall faelle[] = {{0x38, 0x00, "Lenz LZV200"},
                         {0x36, 0x10, "XpressNet-Zentrale (Kennung 0x10)"},
                         {0x36, 0x01, "Lenz LH200"}};
  for (const Fall& f : faelle) {
    fake.setzeZentrale(f.version, f.kennung);
    auto r = Probe(host, 5550);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->DeviceName, f.name);
  }

  fake.skript([](const FBytes& t, int) -> std::optional<Antwort> {
    if (t[0] == 0x21) return Antwort{};
    return std::nullopt;
  });
  // The interface still answers although the station does not, so the probe succeeds and reports
  // the interface version alone. With the fake fully mute further down, it fails.
  auto still = Probe(host, 0);
  ASSERT_TRUE(still) << still.error().message();
  EXPECT_EQ(still->DeviceName, "XpressNet-Zentrale (antwortet nicht)");
  EXPECT_EQ(still->Version, "Interface 3.6");

  const size_t vorher = fake.protokoll().size();
  auto port = Probe(host, 5551);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().message(), "lenz: Port 5551, erwartet 5550");
  // An unchanged log shows that the wrong port was refused before anything was sent.
  EXPECT_EQ(fake.protokoll().size(), vorher);

  fake.stumm(true);
  auto stumm = Probe(host, 0);
  ASSERT_FALSE(stumm);
  EXPECT_EQ(stumm.error().message(), "lenz: keine Antwort binnen 1.2s");
  EXPECT_EQ(fake.resets(), 0u);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::lenz
