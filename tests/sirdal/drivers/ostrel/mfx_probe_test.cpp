// LocoInfo probes, the identity watch and the SID↔UID binding against the fake station and its
// Prograv on the simulated clock.
#include <gmock/gmock.h>

#include "mfx_welt.h"
#include "sirdal/drivers/ostrel/mfx_probe.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Ergebnis = base::Result<driver::LocoInfoErgebnis>;
using Antwort = base::Result<driver::LocoInfoAntwort>;

// Builds a request for address 5 under protocol 3. The tests vary the sub-operation and, to check
// the address mapping, the programmer.
driver::LocoInfoAnfrage anfrage(int64_t sub, int64_t programmer = 62) {
  return {.programmer = programmer, .protokoll = 3, .adresse = 5, .unteranfrage = sub, .extra = {}};
}

TEST(MfxProbe, AnswersInTheAckAndAsEvent) {
  MfxWelt w;
  w.halten();
  // Neither 0 nor 64 is the programmer's bus address; both have to reach the station as 62.
  for (int64_t adr : {0, 64}) {
    std::optional<Ergebnis> r = w.lauf<Ergebnis>(
        [&] { return w.treiber->ProbeLocoInfo({}, w.dev, anfrage(0x03, adr)); });
    ASSERT_EQ(text(r), "<ok>");
    EXPECT_EQ((*r)->adresse, 5);
    EXPECT_EQ((*r)->antwort, (Bytes{'B', 'R', '8', '6'}));
  }
  // Byte 0 of a 0xC9 payload is the programmer address, so this proves the mapping on the wire and
  // not merely that an answer came.
  for (const fakes::DravoEmpfang& e : w.fake.anfragen(0xC9)) EXPECT_EQ(fakes::nutzlast(e)[0], 62);

  // An empty ACK, then the event of the same sub-operation from this station.
  w.fake.prograv().alsEreignis(true);
  std::optional<Ergebnis> r =
      w.lauf<Ergebnis>([&] { return w.treiber->ProbeLocoInfo({}, w.dev, anfrage(0x02)); });
  ASSERT_EQ(text(r), "<ok>");
  // Two leading bytes, then the decoder UID with its high byte first. The bind request further
  // down sends the same UID low byte first.
  EXPECT_EQ((*r)->antwort, (Bytes{0x00, 0x83, 0x0A, 0x1B, 0x2C, 0x3D}));
  // A finished probe must leave no key behind; the timed-out probes below are held to the same
  // rule.
  EXPECT_TRUE(w.treiber->mfx.infoSchluessel().empty());
}

TEST(MfxProbe, WaitsAndFailures) {
  {
    // An ACK that is not the answer: 2 s for an event, the message names the request's 10 s.
    MfxWelt w;
    // Byte 4 echoes sub-operation 0x00 instead of 0x02. A zero echo is not accepted as the answer
    // to 0x02, so the driver goes on to wait for an event.
    w.fake.skript(0xC9, {.payload = {0x3E, 0x03, 0x00, 0x05, 0x00}});
    const base::Time t0 = w.uhr.now();
    std::optional<Ergebnis> r =
        w.lauf<Ergebnis>([&] { return w.treiber->ProbeLocoInfo({}, w.dev, anfrage(0x02)); });
    EXPECT_EQ(text(r), "keine 0xC9-Antwort (Sub 0x02) binnen 10s");
    EXPECT_EQ(w.uhr.now().sub(t0), 2s);
    EXPECT_TRUE(w.treiber->mfx.infoSchluessel().empty());
  }
  {
    // Time-out 0 waits 10 s.
    MfxWelt w;
    // Here no ACK comes at all, so the whole request time-out runs instead of the shorter wait for
    // an event.
    w.fake.prograv().skript(0x02, {.still = true});
    const base::Time t0 = w.uhr.now();
    std::optional<Ergebnis> r =
        w.lauf<Ergebnis>([&] { return w.treiber->ProbeLocoInfo({}, w.dev, anfrage(0x02)); });
    EXPECT_NE(text(r), "<ok>");
    EXPECT_EQ(w.uhr.now().sub(t0), 10s);
    EXPECT_TRUE(w.treiber->mfx.infoSchluessel().empty());
  }
  {
    MfxWelt w;
    w.halten();
    // The reply bytes end in 0x2A, which the message reports as progress 42 next to the raw bytes.
    w.fake.skript(0xC9, {.busy = 1, .busyPayload = {0x3E, 0x03, 0x00, 0x05, 0x21, 0x2A}});
    std::optional<Ergebnis> r =
        w.lauf<Ergebnis>([&] { return w.treiber->ProbeLocoInfo({}, w.dev, anfrage(0x21)); });
    // The outer optional tells that the call returned in time, the inner result that it failed;
    // both are needed before error() may be read.
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error().message(),
              "BUSY auf 0xC9 Sub 0x21 (Fortschritt 42, Antwort 3E 03 00 05 21 2A): Gerät meldet "
              "BUSY");
    EXPECT_TRUE(r->error().is(kGeraetBusy));
  }
}

TEST(MfxProbe, AnswerKinds) {
  using Art = driver::LocoInfoAntwortArt;
  // Each row prepares the station and names the expected kind. Silence and refusals come back as
  // values of a successful call, not as errors. A NACK counts as the module's own when it carries
  // the full five-byte header of the request; the three-byte one is put down to the tunnel.
  const struct {
    std::string name;
    std::function<void(MfxWelt&)> vorher;
    Art art;
    std::string grund;
  } faelle[] = {
      {"ACK", {}, Art::ACK, ""},
      {"Stille", [](MfxWelt& w) { w.fake.prograv().skript(0x02, {.still = true}); }, Art::Stille,
       "read udp"},
      {"NACK des Tunnels", [](MfxWelt& w) { w.fake.bus().entfernen(62); }, Art::Stille,
       "NACK vom Ostrel-Tunnel, nicht vom Programmer: "},
      {"NACK von 3 Bytes", [](MfxWelt& w) { w.fake.nack(0xC9, {0x3E, 0x03, 0x00}); }, Art::Stille,
       "NACK vom Ostrel-Tunnel, nicht vom Programmer: "},
      {"NACK des Moduls", [](MfxWelt& w) { w.fake.nack(0xC9, {0x3E, 0x03, 0x00, 0x05, 0x02}); },
       Art::NACK, "NACK für Kommando 0xC9"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    MfxWelt w;
    // The plain ACK row has an empty function, and calling that would throw.
    if (f.vorher) f.vorher(w);
    std::optional<Antwort> r = w.lauf<Antwort>(
        [&] { return w.treiber->ProbeLocoInfoAntwort({}, w.dev, anfrage(0x02)); });
    ASSERT_EQ(text(r), "<ok>");
    EXPECT_EQ((*r)->Art, f.art);
    // A prefix match, because the reason may go on with details; the empty prefix of the ACK row
    // accepts any text.
    EXPECT_THAT((*r)->Grund, ::testing::StartsWith(f.grund));
    EXPECT_EQ((*r)->Sendungen, 0);  // one-shot requests count no sends
    if (f.art == Art::ACK) {
      EXPECT_EQ((*r)->Data, (Bytes{0x00, 0x83, 0x0A, 0x1B, 0x2C, 0x3D}));
    }
    EXPECT_TRUE(w.treiber->mfx.infoSchluessel().empty());
  }
}

TEST(MfxProbe, WatchLocoID) {
  MfxWelt w;
  w.halten();
  driver::Abo<driver::MfxLocoID> abo = w.treiber->WatchLocoID(w.dev);
  // Lets the watch settle before the new decoder appears, so that its announcement cannot come too
  // early.
  w.uhr.waitIdle();
  // SID 0 means no address yet. Discovery gives this decoder 6, while the known one keeps 5.
  w.fake.prograv().decoder({.uid = 0x11223344, .sid = 0, .name = "neu"});
  std::optional<Ergebnis> r =
      w.lauf<Ergebnis>([&] { return w.treiber->ProbeLocoInfo({}, w.dev, anfrage(0x21)); });
  EXPECT_EQ(text(r), "<ok>");
  // Both decoders are reported, the known one and the one assigned an address at discovery;
  // the station may announce one of them more than once, in either order.
  std::map<uint32_t, driver::MfxLocoID> ids;
  // Six receives leave room for repeats, and the map keyed by UID folds those into one entry. Each
  // wait ends after 5 s with id still empty, which fails the test instead of hanging it.
  for (int i = 0; i < 6 && ids.size() < 2; ++i) {
    std::optional<driver::MfxLocoID> id;
    base::select(base::recvCase(abo.c, [&](std::optional<driver::MfxLocoID> x) { id = x; }),
                 base::timeoutCase(w.uhr, 5s));
    ASSERT_TRUE(id);
    ids[id->UID] = *id;
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[kUid].Addr, 5);
  EXPECT_EQ(ids[0x11223344u].Addr, 6);
  EXPECT_NE(ids[kUid].Zeit, base::Time{});
  abo.cancel();
  // Cancelling twice must be harmless.
  abo.cancel();
  bool zu = false;
  // A closed channel delivers an empty optional. If the time-out wins instead, zu stays false and
  // the check fails.
  base::select(base::recvCase(abo.c, [&](std::optional<driver::MfxLocoID> x) { zu = !x; }),
               base::timeoutCase(w.uhr, 5s));
  EXPECT_TRUE(zu);
}

TEST(MfxProbe, Bind) {
  using R = base::Result<void>;
  {
    MfxWelt w(0, 14, false);
    std::optional<R> r = w.lauf<R>([&] { return w.treiber->BindMfxLocoID({}, w.dev, 16383, kUid); });
    EXPECT_EQ(text(r), "<ok>");
    ASSERT_EQ(w.fake.anfragen(0xCC).size(), 1u);
    // 16383 is 0x3FFF and goes out as FF 3F; the UID follows low byte first as well.
    EXPECT_EQ(fakes::nutzlast(w.fake.anfragen(0xCC)[0]),
              (Bytes{0x03, 0xFF, 0x3F, 0x3D, 0x2C, 0x1B, 0x0A}));
    EXPECT_TRUE(w.fake.prograv().kennt(kUid));
  }
  {
    MfxWelt w;
    // Without an ACK the bind gives up after 1.5 s, much sooner than a probe.
    w.fake.skript(0xCC, {.still = true});
    const base::Time t0 = w.uhr.now();
    std::optional<R> r = w.lauf<R>([&] { return w.treiber->BindMfxLocoID({}, w.dev, 5, kUid); });
    EXPECT_NE(text(r), "<ok>");
    EXPECT_EQ(w.uhr.now().sub(t0), 1500ms);
  }
  MfxWelt w;
  // Called without the clock helper, since bad arguments are refused before any waiting. With both
  // arguments 0 the SID is reported, so it is checked before the UID.
  EXPECT_EQ(text(std::optional<R>(w.treiber->BindMfxLocoID({}, w.dev, 0, 0))),
            "mfx-SID 0 außerhalb 1..16383");
  EXPECT_EQ(text(std::optional<R>(w.treiber->BindMfxLocoID({}, w.dev, 5, 0))),
            "Decoder-UID unbekannt — keine Bindung für SID 5");
  EXPECT_TRUE(w.fake.anfragen(0xCC).empty());
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
