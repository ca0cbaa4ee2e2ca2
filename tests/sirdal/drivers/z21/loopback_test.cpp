// The driver against the fake station on real loopback UDP.
#include <gtest/gtest.h>

#include <memory>

#include "base/chan.h"
#include "base/clock.h"
#include "base/select.h"
#include "dravo/frame_tap.h"
#include "fakes/fake_z21.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/setup.h"
#include "sirdal/drivers/z21/hilfe.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

using namespace std::chrono_literals;
using test::hexOf;
using test::hxText;

// Long enough for any loaded machine; the tests never wait for it unless something is wrong.
constexpr base::Duration kFrist = 10s;

// Every test gets its own fake station and driver. The driver is told where to send through `dev`,
// so a test passes `dev` to each driver call and reads the outcome from the fake's model or its
// record of received datagrams.
class Z21Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The address is
    // therefore known only after the start, and `dev.Host` has to be filled from the fake.
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
    dev.ProductID = driver::kProduktZ21;
    dev.Host = fake->host();
  }
  void TearDown() override {
    // The tap is installed through a free function and would outlive the fixture. It is taken out
    // before the driver is released, so that no later test feeds a channel left over from this
    // one.
    dravo::SetFrameTap({});
    treiber.reset();
  }

  // Waits until the fake has received a datagram with these bytes `n` times.
  bool empfaengt(const std::string& bytes, size_t n = 1) {
    // The count is compared with `>=`, so a repeated datagram also satisfies the wait. A test that
    // needs an exact number checks `empfangenAnzahl` itself.
    return fake->warteAuf(
        [&](const auto&) { return fake->empfangenAnzahl(bytes) >= n; }, kFrist);
  }
  // The frames the driver taps, from now on.
  base::Chan<dravo::FrameEvent> abgreifen() {
    // The lambda holds its own copy of the channel handle, so the tap stays usable after this
    // method returns. Once 256 events are queued, further ones are dropped, as `dropNewest` says.
    auto ch = base::Chan<dravo::FrameEvent>::make(256);
    dravo::SetFrameTap([ch](dravo::FrameEvent ev) { ch.offer(std::move(ev), base::Offer::dropNewest); });
    dravo::EnableFrameTap();
    return ch;
  }
  // Returns the next received frame whose drop reason equals `verworfen`. Frames that do not
  // match, sent ones among them, are taken off the channel and lost, so a test must ask for its
  // frames in the order they occur.
  std::optional<dravo::FrameEvent> naechster(base::Chan<dravo::FrameEvent>& ch,
                                             std::string_view verworfen) {
    // The deadline is fixed once, before the loop. A steady run of frames that do not match
    // therefore cannot extend the wait beyond `kFrist`.
    const base::Time ende = base::realClock().now().add(kFrist);
    for (;;) {
      std::optional<dravo::FrameEvent> ev;
      base::select(base::recvCase(ch, [&](std::optional<dravo::FrameEvent> e) { ev = std::move(e); }),
                   base::timeoutCase(base::realClock(), ende.sub(base::realClock().now())));
      // `ev` is declared anew in each round, so it is empty here after a timeout or a closed
      // channel and never holds a frame from an earlier round.
      if (!ev) return std::nullopt;
      if (ev->Verworfen == verworfen && ev->Dir == "rx") return ev;
    }
  }

  std::unique_ptr<fakes::FakeZ21> fake;
  std::shared_ptr<Driver> treiber = New();
  driver::Device dev;
  base::Context ctx;
};

TEST_F(Z21Loopback, DrivesALocomotive) {
  driver::LocoCommand c{3, "dcc", 128, 10, "forward", false};
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, c));
  // Step 10 travels as 0x0B, since code 1 is the emergency stop, and 0x80 for forward makes it 8B.
  // The last byte is the XOR from E4 on: E4, 13, 00, 03 and 8B give 7F.
  ASSERT_TRUE(empfaengt(hxText("0A 00 40 00 E4 13 00 03 8B 7F")));
  fakes::FakeZ21Lok lok = fake->modell().loks.at(3);
  EXPECT_EQ(lok.stufe(), 10);
  EXPECT_TRUE(lok.vorwaerts());

  c = {3, " DCC ", 100, 64, "Reverse", false};  // a capital R drives forward
  // The protocol name is accepted with blanks and capitals. Step 64 of 100 arrives as 81, so the
  // driver rescales a step count the station does not know to its 128-step mode instead of passing
  // the number through.
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, c));
  ASSERT_TRUE(fake->warteAuf([&](const auto&) { return fake->modell().loks.at(3).stufe() == 81; },
                             kFrist));
  EXPECT_TRUE(fake->modell().loks.at(3).vorwaerts());

  // An empty protocol name is accepted as well, and step 30 is cut to the maximum of 28 rather
  // than refused.
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, {3, "", 28, 30, "reverse", false}));
  // Waiting for the step count is enough: the previous command left step 81, which a 28-step mode
  // cannot hold, so 28 can only come from this command.
  ASSERT_TRUE(fake->warteAuf([&](const auto&) { return fake->modell().loks.at(3).stufen == 28; },
                             kFrist));
  EXPECT_EQ(fake->modell().loks.at(3).stufe(), 28);
  EXPECT_FALSE(fake->modell().loks.at(3).vorwaerts());

  ASSERT_TRUE(treiber->SetLocoFunction(ctx, dev, {3, "dcc", 128, 0, true}));
  // The byte 40 combines the "on" code in the top two bits with function number 0. In the model F0
  // is bit 0, hence the value 1 below.
  ASSERT_TRUE(empfaengt(hxText("0A 00 40 00 E4 F8 00 03 40 5F")));
  EXPECT_EQ(fake->modell().loks.at(3).funktionen, 1u);
  // Four commands for address 3 leave a single entry, so the connection remembers addresses and
  // not commands.
  EXPECT_EQ(treiber->leitung(dev)->gemerkteLoks(), std::vector<int64_t>{3});
}

TEST_F(Z21Loopback, RefusesWhatItCannotSendAndSendsNothing) {
  struct Fall {
    driver::LocoCommand c;
    std::string fehler;
  };
  // Protocols that are known but not drivable get a message of their own, while an unknown one is
  // quoted as it was passed, leading blank included. A negative step is an error, unlike a step
  // above the maximum, which is cut down.
  const Fall faelle[] = {
      {{3, "MFX", 128, 1, "forward", false},
       "die Z21 kann kein mfx — diese Lok braucht eine andere Zentrale"},
      {{3, "mm2", 128, 1, "forward", false},
       "Motorola an der Z21 ist noch nicht gebaut — die Lok bitte als DCC führen"},
      {{3, " Sx", 128, 1, "forward", false}, "unbekanntes Lokprotokoll \" Sx\""},
      {{0, "dcc", 128, 1, "forward", false}, "z21: Lokadresse 0 außerhalb 1…10239"},
      {{3, "dcc", 128, -1, "forward", false}, "z21: Fahrstufe -1 außerhalb 0…126"},
  };
  for (const Fall& f : faelle) {
    auto r = treiber->SetLocoSpeed(ctx, dev, f.c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), f.fehler);
  }
  auto fn = treiber->SetLocoFunction(ctx, dev, {5, "dcc", 128, 32, true});
  ASSERT_FALSE(fn);
  EXPECT_EQ(fn.error().message(), "z21: Funktion F32 außerhalb F0…F31");
  // Nothing went out: the session never opened, nothing was remembered.
  EXPECT_FALSE(treiber->leitung(dev)->offen());
  EXPECT_TRUE(treiber->leitung(dev)->gemerkteLoks().empty());
  // An emergency stop goes out whatever the step.
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, {3, "dcc", 128, -1, "forward", true}));
  // The code 01 is the emergency stop and 0x80 the forward bit, which gives 81. The step -1 from
  // the call appears nowhere in the datagram.
  EXPECT_TRUE(empfaengt(hxText("0A 00 40 00 E4 13 00 03 81 75")));
}

TEST_F(Z21Loopback, ProgramsCVsOnBothTracks) {
  // The two decoders are separate: the programming track holds one decoder without an address, the
  // main track one per locomotive address. Here CV 1 is 3 on the first, and CV 29 is 6 on
  // locomotive 3.
  fake->aendere([](fakes::FakeZ21Modell& m) {
    m.progDecoder = std::map<int64_t, uint8_t>{{1, 3}};
    m.hauptDecoder[3] = {{29, 6}};
  });
  auto r = treiber->ReadCVProgTrack(ctx, dev, 1);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, 3);
  ASSERT_TRUE(treiber->WriteCVProgTrack(ctx, dev, 1, 4));
  // The model is read without a wait, so the write may return only after the station has taken the
  // value over.
  EXPECT_EQ(fake->modell().progDecoder->at(1), 4);
  // The main-track job ends the programming session first: the power is back on.
  auto pom = treiber->ReadCVPom(ctx, dev, {3, "dcc", 128, 29});
  ASSERT_TRUE(pom) << pom.error().message();
  EXPECT_EQ(*pom, 6);
  EXPECT_FALSE(fake->modell().programmiermodus);
  EXPECT_FALSE(fake->modell().spannungAus);
}

TEST_F(Z21Loopback, SwitchesTrackPower) {
  // The model starts without power, so the first call has something to change.
  fake->aendere([](fakes::FakeZ21Modell& m) { m.spannungAus = true; });
  ASSERT_TRUE(treiber->SetTrackPower(ctx, dev, true));
  EXPECT_FALSE(fake->modell().spannungAus);
  // One datagram suffices when the station complies. The short-circuit test below counts three for
  // the same command.
  EXPECT_EQ(fake->empfangenAnzahl(hxText("07 00 40 00 21 81 A0")), 1u);
  auto st = treiber->Status(ctx, dev);
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->SpannungAus);
  ASSERT_TRUE(treiber->SetTrackPower(ctx, dev, false));
  EXPECT_TRUE(fake->modell().spannungAus);
}

TEST_F(Z21Loopback, TrackPowerStaysOffWhileAShortCircuitIsHeld) {
  fake->kurzschluss(true);
  auto r = treiber->SetTrackPower(ctx, dev, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Z21 " + dev.Host +
                                     " schaltet den Fahrstrom nicht ein: Kurzschluss am Gleis");
  // While the short circuit is held, the driver sends the "on" command three times before it gives
  // up and names the cause.
  EXPECT_EQ(fake->empfangenAnzahl(hxText("07 00 40 00 21 81 A0")), 3u);

  // The short circuit is cleared before programming mode is set, so the second refusal can have
  // only the one cause its message names.
  fake->kurzschluss(false);
  fake->programmiermodus(true);
  r = treiber->SetTrackPower(ctx, dev, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Z21 " + dev.Host + " schaltet den Fahrstrom nicht ein: sie ist im Programmiermodus");
}

TEST_F(Z21Loopback, DropsForeignAndUnreadableDatagrams) {
  auto taps = abgreifen();
  std::shared_ptr<verbindung> v = treiber->leitung(dev);
  // The round trip makes the driver open its socket and send something. Without it the fake's
  // record would be empty and `front()` on the next line would have no driver address to give.
  ASSERT_TRUE(v->lebensbeweis(ctx));
  const net::Addr treiberAdresse = fake->aufzeichnung().front().partner;
  // The filter accepts every record. Whatever passes the driver's checks would land in `ch`, which
  // makes an empty channel meaningful further down.
  auto [id, ch] = v->warte([](uint16_t, ByteView) { return true; });

  // The bytes are well formed, as 62 XOR 22 XOR 00 is 40, so the sender is the sole ground for
  // dropping them.
  const std::string status = hxText("08 00 40 00 62 22 00 40");
  ASSERT_TRUE(fake->sendeVonZweitemSocket(treiberAdresse, status));
  auto fremd = naechster(taps, "foreign-sender");
  ASSERT_TRUE(fremd);
  EXPECT_EQ(fremd->Protokoll, "z21");
  EXPECT_EQ(fremd->Host, dev.Host);
  EXPECT_EQ(fremd->Port, 21105);
  EXPECT_EQ(hexOf(fremd->Raw), hexOf(status));
  // The second socket has the same IP address and another port. The driver must therefore compare
  // the port too, or the datagram would pass as the station's.
  EXPECT_NE(fremd->Von, fake->host());
  EXPECT_EQ(fremd->Von.rfind("127.0.0.1:", 0), 0u);

  ASSERT_TRUE(fake->sendeKaputt(treiberAdresse));
  auto kaputt = naechster(taps, "unreadable");
  ASSERT_TRUE(kaputt);
  // The length field fits the seven bytes. What fails is the checksum: 62 XOR 22 is 40, but the
  // last byte is 00.
  EXPECT_EQ(hexOf(kaputt->Raw), "07 00 40 00 62 22 00");
  EXPECT_FALSE(ch.tryRecv());  // neither reached the asker

  ASSERT_TRUE(fake->sendeRoh(treiberAdresse, status));
  ASSERT_TRUE(naechster(taps, ""));
  // The reader taps a datagram before it hands it on, so the asker may get it a moment later.
  std::optional<Datensatz> angekommen;
  base::select(base::recvCase(ch, [&](std::optional<Datensatz> d) { angekommen = std::move(d); }),
               base::timeoutCase(base::realClock(), std::chrono::seconds(2)));
  ASSERT_TRUE(angekommen);
  // `Daten` comes without the length and header, but still with the checksum as its last byte.
  EXPECT_EQ(hexOf(angekommen->Daten), "62 22 00 40");
  v->vergiss(id);
}

TEST_F(Z21Loopback, SubscribersGetEveryRecordAndTheLastOneLogsOff) {
  std::shared_ptr<verbindung> v = treiber->leitung(dev);
  auto erhalten = base::Chan<Datensatz>::make(16);
  // The callback only offers to a channel with room for 16 records and does not wait for the test
  // to read them.
  const uint64_t a = v->abonniere(0x00010111, [erhalten](const Datensatz& s) {
    erhalten.offer(s, base::Offer::dropNewest);
  });
  const uint64_t b = v->abonniere(0x00000002, [](const Datensatz&) {});
  ASSERT_TRUE(v->lebensbeweis(ctx));
  ASSERT_TRUE(v->flagsSenden());
  ASSERT_TRUE(empfaengt(hxText("08 00 50 00 13 01 01 00")));
  // The station holds the OR of both subscriptions: 0x00010111 and 0x00000002 give 0x00010113,
  // sent low byte first as 13 01 01 00.
  EXPECT_EQ(fake->clients().begin()->second, 0x00010113u);

  fake->fremderRegler(3, 128, 0x85);  // the flag 0x00010000 asks for every locomotive
  std::optional<Datensatz> lok;
  // Records with other headers may arrive first and are skipped. A closed channel ends the loop
  // with an empty `lok`, which the assertion after it catches.
  while ((lok = erhalten.recv()) && lok->Header != kHeaderX) {
  }
  ASSERT_TRUE(lok);
  auto info = LiesLokInfo(XInhalt(lok->Daten).daten);
  ASSERT_TRUE(info);
  // 0x85 is the forward bit plus code 5, and code 5 is step 4 because code 1 is the emergency
  // stop.
  EXPECT_EQ(info->Stufe, 4);
  EXPECT_TRUE(info->Besetzt);

  v->kuendige(a);  // the other subscription's flags go out again
  ASSERT_TRUE(empfaengt(hxText("08 00 50 00 02 00 00 00")));
  // With no subscription left the driver logs off with header 0x30 and closes its socket.
  v->kuendige(b);
  ASSERT_TRUE(empfaengt(hxText("04 00 30 00")));
  EXPECT_FALSE(v->offen());
  EXPECT_TRUE(fake->clients().empty());
  // The next command opens a new socket.
  ASSERT_TRUE(treiber->SetLocoFunction(ctx, dev, {3, "dcc", 28, 1, true}));
  ASSERT_TRUE(fake->warteAuf([&](const auto&) { return fake->clients().size() == 1; }, kFrist));
  // The record's front entry still carries the address of the first socket, so a different client
  // address proves that the old one was not reused.
  EXPECT_NE(fake->clients().begin()->first, fake->aufzeichnung().front().partner.toString());
}

TEST(Z21Setup, TheDefaultSetUpRegistersTheZ21Driver) {
  driver::Registry reg;
  ASSERT_TRUE(SetupDefault(reg, nullptr));
  driver::Device dev;
  dev.ProductID = driver::kProduktZ21;
  auto treiber = reg.DriversFor(dev);
  // Exactly one driver may claim the device; a second registration for the same product would show
  // up here.
  ASSERT_EQ(treiber.size(), 1u);
  EXPECT_EQ(treiber[0]->ID(), "z21");
  // The lookups by capability must find the driver too, not just the list by device.
  EXPECT_NE(driver::MatchLoco(&reg, dev), nullptr);
  EXPECT_NE(driver::MatchTrackPower(&reg, dev), nullptr);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
