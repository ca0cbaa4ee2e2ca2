// The fake station's analog output: every record it builds passes the consistency checks, and
// its answers follow the binding to epoch and revision and the result codes a test sets.
#include <gmock/gmock.h>

#include "base/net/addr.h"
#include "dravo/packet.h"
#include "hilfe.h"
#include "sirdal/drivers/ostrel/analog_status.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

using fakes::AnalogRecord;

class FakeAnalog : public OstrelSim {
 protected:
  // A subscriber of the station's events on its own socket; what it receives lands in `evts`.
  void SetUp() override {
    auto s = netz.listenPacket("127.0.0.9:0");
    ASSERT_TRUE(s);
    sock = *s;
    // Holds its own handles: the fixture's members go before the base's tasks are stopped.
    aufgaben.go([sock = sock, evts = evts, antworten = antworten](base::Context) {
      std::array<char, 512> buf;
      for (;;) {
        auto d = sock->readFrom(buf);
        if (!d) return;
        std::string raw(buf.data(), d->n);
        if (raw.size() < 3) continue;
        auto& ziel = static_cast<uint8_t>(raw[0]) == dravo::kEVT ? evts : antworten;
        (void)ziel.offer({raw, d->from.port}, base::Offer::dropNewest);
      }
    });
    ASSERT_TRUE(senden(0x9A, {1}));
    uhr.waitIdle();
  }
  bool senden(uint8_t cmd, const Bytes& p) {
    auto ziel = net::parseAddr("127.0.0.2", static_cast<uint16_t>(fake.port()));
    std::string raw{0x20, static_cast<char>(cmd), static_cast<char>(pno++)};
    raw.append(p.begin(), p.end());
    return ziel && sock->writeTo(raw, *ziel).has_value();
  }
  void TearDown() override { (void)sock->close(); }

  // The answer's record (ACK payload, or NACK payload with `nack` set).
  struct Antwort {
    bool nack = false;
    std::optional<analogStatus> record{};
    std::string fehler{};
  };
  Antwort anfrage(uint8_t cmd, const Bytes& p) {
    while (antworten.tryRecv()) {
    }
    EXPECT_TRUE(senden(cmd, p));
    std::optional<std::pair<std::string, int>> a = holen(antworten, 1s);
    if (!a) return Antwort{.fehler = "keine Antwort"};
    Antwort out{.nack = static_cast<uint8_t>(a->first[0]) == dravo::kNACK};
    const Bytes roh(a->first.begin() + 3, a->first.end());
    if (roh.empty()) return out;
    pruefenAlle(roh, "Antwort");
    if (base::Result<analogStatus> s = analogStatusLesen(roh)) out.record = *s;
    return out;
  }
  // Every event received so far must be a consistent record; the last one.
  std::optional<analogStatus> ereignisse() {
    uhr.waitIdle();
    std::optional<analogStatus> letzte;
    while (std::optional<std::pair<std::string, int>> e = evts.tryRecv()) {
      Bytes p(e->first.begin() + 3, e->first.end());
      pruefenAlle(p, "Ereignis");
      if (base::Result<analogStatus> s = analogStatusLesen(p)) letzte = *s;
      ++gesehen;
    }
    return letzte;
  }
  static void pruefenAlle(const Bytes& p, const char* was) {
    base::Result<analogStatus> s = analogStatusLesen(p);
    EXPECT_TRUE(s) << was << ": " << (s ? "" : s.error().message());
  }
  Bytes fahrt(uint8_t wert, bool vorwaerts, uint64_t id, uint64_t epoche, uint32_t rev) {
    Bytes p{0x04, 0, 0, static_cast<uint8_t>(vorwaerts ? 0x80 : 0), wert, 0x41, 0x30, 0x04};
    for (int i = 0; i < 8; ++i) p.push_back(static_cast<uint8_t>(id >> (8 * i)));
    for (int i = 0; i < 8; ++i) p.push_back(static_cast<uint8_t>(epoche >> (8 * i)));
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(rev >> (8 * i)));
    return p;
  }

  net::PacketConnPtr sock;
  using Paket = std::pair<std::string, int>;  // the packet and its source port
  base::Chan<Paket> evts = base::Chan<Paket>::make(64);
  base::Chan<Paket> antworten = base::Chan<Paket>::make(8);
  uint8_t pno = 0;
  int gesehen = 0;
};

TEST_F(FakeAnalog, EveryRecordItBuildsIsConsistent) {
  fake.analog().epoche(0x1234);
  Antwort g = anfrage(0xD2, analogGetNutzlast(7));
  ASSERT_TRUE(g.record);
  EXPECT_FALSE(g.nack);
  EXPECT_EQ(g.record->op, 0);
  EXPECT_EQ(g.record->id, 7u);
  EXPECT_EQ(g.record->epoche, 0x1234u);
  EXPECT_EQ(g.record->sperren, 0x100);

  // Driving: the record shows this system as the source, effective, at the value.
  Antwort f = anfrage(0xC1, fahrt(63, true, 8, 0x1234, g.record->revision));
  ASSERT_TRUE(f.record);
  EXPECT_FALSE(f.nack);
  EXPECT_EQ(f.record->op, 2);
  EXPECT_EQ(f.record->ergebnis, 0);
  EXPECT_EQ(f.record->revision, g.record->revision + 1);
  EXPECT_EQ(f.record->stufe, 63);
  EXPECT_EQ(f.record->quelle, 1);
  EXPECT_EQ(f.record->wirksam, 1);
  std::optional<analogStatus> e = ereignisse();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->revision, f.record->revision);

  // A lock stops the output; another controller; the station's own stop; no EPOCH; a restart.
  fake.analog().sperren(0x041, 4);
  e = ereignisse();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->stufe, 0);
  EXPECT_EQ(e->wirksam, 0);
  EXPECT_EQ(e->ursache, 4);
  fake.analog().sperren(0);
  fake.analog().fremdFahren(30, false);
  e = ereignisse();
  EXPECT_EQ(e->quelle, 2);
  EXPECT_EQ(e->stufe, 30);
  EXPECT_EQ(e->richtung, 0);
  fake.analog().anhalten(2);
  e = ereignisse();
  EXPECT_EQ(e->quelle, 0);
  EXPECT_EQ(e->ursache, 2);
  fake.analog().speicher(3);
  fake.analog().speicher(1);
  fake.analog().caps(0x0F);
  fake.analog().melden();
  e = ereignisse();
  EXPECT_EQ(e->caps, 0x01);
  EXPECT_EQ(e->epoche, 0u);
  fake.analog().caps(0x7F);
  fake.analog().neustart(0x99);
  e = ereignisse();
  EXPECT_EQ(e->epoche, 0x99u);
  EXPECT_EQ(e->revision, 1u);

  // The store job: on at once with code 1, then stored after its time, or failed.
  fake.analog().speicherAuftrag(300ms, true);
  Antwort r = anfrage(0xD2, analogFreigabeNutzlast(9, 0x99, 1, false));
  ASSERT_TRUE(r.record);
  EXPECT_FALSE(r.nack);
  EXPECT_EQ(r.record->ergebnis, 1);
  EXPECT_EQ(r.record->speichern, 1);
  EXPECT_EQ(r.record->ziel, 0);
  uhr.sleep(300ms);
  e = ereignisse();
  EXPECT_EQ(e->speichern, 0);
  EXPECT_EQ(e->freigabe, 0);
  fake.analog().speicherAuftrag(100ms, false);
  r = anfrage(0xD2, analogFreigabeNutzlast(10, 0x99, e->revision, true));
  uhr.sleep(100ms);
  e = ereignisse();
  EXPECT_EQ(e->speichern, 2);
  EXPECT_EQ(e->ziel, 1);

  Antwort h = anfrage(0xD2, analogHaltNutzlast(11));
  ASSERT_TRUE(h.record);
  EXPECT_EQ(h.record->op, 3);
  EXPECT_EQ(h.record->ursache, 3);
  EXPECT_GE(gesehen, 10);
}

TEST_F(FakeAnalog, StaleBindingSetCodesSilenceAndNoAnalog) {
  const uint32_t rev = fake.analog().revision();
  // Code 5 in a NACK when the request is bound to another revision or epoch.
  for (const Bytes& p : {fahrt(10, true, 1, 1, rev - 1 + 2), fahrt(10, true, 2, 2, rev),
                         analogFreigabeNutzlast(3, 1, rev + 1, true)}) {
    Antwort a = anfrage(p.size() == 28 ? 0xC1 : 0xD2, p);
    ASSERT_TRUE(a.record);
    EXPECT_TRUE(a.nack);
    EXPECT_EQ(a.record->ergebnis, 5);
  }
  // A locked output refuses to drive with code 7 and its record; switching on while driven: 6.
  fake.analog().sperren(0x040);
  Antwort a = anfrage(0xC1, fahrt(10, true, 4, 1, fake.analog().revision()));
  ASSERT_TRUE(a.record);
  EXPECT_TRUE(a.nack);
  EXPECT_EQ(a.record->ergebnis, 7);
  EXPECT_EQ(a.record->sperren, 0x140);
  fake.analog().sperren(0);
  fake.analog().fremdFahren(20, true);
  a = anfrage(0xD2, analogFreigabeNutzlast(5, 1, fake.analog().revision(), true));
  EXPECT_EQ(a.record->ergebnis, 6);
  // A code the test sets, in an ACK or a NACK.
  fake.analog().ergebnis(0, 9, true);
  a = anfrage(0xD2, analogGetNutzlast(6));
  EXPECT_TRUE(a.nack);
  EXPECT_EQ(a.record->ergebnis, 9);
  fake.analog().ergebnis(0, 0, false);
  fake.analog().ergebnis(2, 5, false);
  a = anfrage(0xC1, fahrt(10, true, 7, 1, 1));
  EXPECT_FALSE(a.nack);
  EXPECT_EQ(a.record->ergebnis, 5);
  fake.analog().ergebnisWeg(2);

  fake.analog().still(3, true);
  EXPECT_EQ(anfrage(0xD2, analogHaltNutzlast(8)).fehler, "keine Antwort");
  fake.analog().vorhanden(false);
  a = anfrage(0xD2, analogGetNutzlast(9));
  EXPECT_TRUE(a.fehler.empty());
  EXPECT_TRUE(a.nack);
  EXPECT_FALSE(a.record);
}

TEST_F(FakeAnalog, SecondPortAndRawBytes) {
  AnalogRecord r;
  r.revision = 40;
  fake.analog().vonZweitemPort(r);
  fake.analog().roh({0x41, 0x30, 0x03});
  uhr.waitIdle();
  std::optional<std::pair<std::string, int>> a = evts.tryRecv(), b = evts.tryRecv();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->second, fake.zweiterPort());
  EXPECT_NE(a->second, fake.port());
  EXPECT_EQ(Bytes(a->first.begin() + 3, a->first.end()), r.bytes());
  EXPECT_EQ(b->second, fake.port());
  EXPECT_EQ(b->first.substr(3), std::string("\x41\x30\x03"));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
