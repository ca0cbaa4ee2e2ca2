// The analog tap on the held stream against the fake station: the first status read, polling,
// a second dial, what the tap hides from and hands up to the stream's owner, and its end.
#include <gmock/gmock.h>

#include "hilfe.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Shared fixture: it fixes where the request ids start and adds two shortcuts, one for reading the
// 0xD2 requests the fake station received and one for calling the poll.
class AnalogSim : public OstrelSim {
 protected:
  // With the source pinned to 400 the first GET carries 101 and the second 102, so the tests can
  // compare whole payloads byte by byte.
  void SetUp() override {
    // Request ids start after 100.
    treiber->analogZufallSetzen([] { return uint64_t{400}; });
  }
  // The list is cumulative over the whole test, so growth from 1 to 2 means exactly one more GET
  // went out.
  std::vector<Bytes> analogAnfragen() {
    std::vector<Bytes> out;
    for (const fakes::DravoEmpfang& e : anfragen(0xD2)) out.push_back(fakes::nutzlast(e));
    return out;
  }
  // An empty Host selects the fixture's own device. The result is the wait until the next poll,
  // and nummer is the locomotive number to treat as active, with 0 standing for none.
  base::Duration abruf(int64_t nummer = 0, driver::Device d = {}) {
    return treiber->AnalogAbruf(base::Context::background(), d.Host.empty() ? dev : d, nummer);
  }
};

TEST_F(AnalogSim, TheFirstKeepAliveAckStartsOneGetAndPollingKeepsTwoSeconds) {
  halten();
  // Byte 4 carries the request id, here 101, the first after 100.
  EXPECT_THAT(analogAnfragen(), ElementsAre(Bytes{0x41, 0x30, 0x04, 0, 101, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(treiber->analogA04("127.0.0.2"));
  uhr.sleep(1500ms);  // later keep-alive ACKs start nothing
  EXPECT_EQ(analogAnfragen().size(), 1u);
  uhr.sleep(400ms);
  // Only 100 ms of the two seconds are left, yet the answer is 250 ms: the returned wait does not
  // shrink to the bare remainder.
  EXPECT_EQ(abruf(), 250ms);  // 1.9 s after the GET
  uhr.sleep(100ms);
  EXPECT_EQ(abruf(), 2s);  // due: a GET went out
  EXPECT_EQ(analogAnfragen().size(), 2u);
  uhr.sleep(500ms);
  // 2 s minus the 500 ms since the last GET; asking early sends nothing, as the next line
  // confirms.
  EXPECT_EQ(abruf(), 1500ms);
  EXPECT_EQ(analogAnfragen().size(), 2u);
  // A host without a held stream yields zero, not an error.
  EXPECT_EQ(abruf(0, {.Host = "127.0.0.3", .Port = fake.port()}), base::Duration{});
}

TEST_F(AnalogSim, AStationRefusingTheFirstGetHasNoAnalog) {
  // Must come before halten(), because the first keep-alive ACK of the held stream already
  // triggers the GET.
  fake.analog().vorhanden(false);
  halten();
  EXPECT_EQ(analogAnfragen().size(), 1u);
  EXPECT_FALSE(treiber->analogA04("127.0.0.2"));
  EXPECT_EQ(abruf(), base::Duration{});
  // Well past the two-second period, so a retry would show up as a second GET.
  uhr.sleep(5s);
  EXPECT_EQ(abruf(), base::Duration{});
  EXPECT_EQ(analogAnfragen().size(), 1u);
}

TEST_F(AnalogSim, ASecondDialCountsAnInterruptionAndContinuesTheIds) {
  halten();
  // The pair is the interruption counter and whether an interruption is still unacknowledged.
  EXPECT_EQ(treiber->analogSichtJetzt("127.0.0.2"), (std::pair<uint64_t, bool>{0, false}));
  base::Result<base::Chan<driver::LocoEvent>> zweite = treiber->SubscribeLocoEvents(abo.ctx, dev);
  ASSERT_TRUE(zweite);
  uhr.sleep(1100ms);
  EXPECT_EQ(treiber->analogSichtJetzt("127.0.0.2"), (std::pair<uint64_t, bool>{1, true}));
  std::vector<Bytes> gets = analogAnfragen();
  ASSERT_EQ(gets.size(), 2u);
  // 102, not 101: the id sequence belongs to the station's state and survives the new connection.
  EXPECT_EQ(gets[1][4], 102);
  // Acknowledging beyond the counter changes nothing; up to it ends the interruption.
  treiber->AnalogUnterbrechungQuittieren(dev, 2);
  EXPECT_TRUE(treiber->analogSichtJetzt("127.0.0.2").second);
  treiber->AnalogUnterbrechungQuittieren(dev, 1);
  EXPECT_FALSE(treiber->analogSichtJetzt("127.0.0.2").second);
}

TEST_F(AnalogSim, StationLocoEventsOfAnalogNumbersNeverReachTheOwner) {
  halten();
  // The address sits in bytes 1 and 2, low byte first: 0x4E21 is 20001. The second event has the
  // harmless address 3 but is dropped for its first byte, 0x34; the third differs there (0x31) and
  // passes.
  fake.ereignis(0xC1, {0x31, 0x21, 0x4E, 0x80, 0x0E});  // 20001
  fake.ereignis(0xC1, {0x34, 0x03, 0x00, 0x80, 0x05});  // protocol analog
  fake.ereignis(0xC1, {0x31, 0x03, 0x00, 0x80, 0x05});
  std::vector<driver::LocoEvent> e = fahrEvents();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Address, 3);
}

TEST_F(AnalogSim, TheOutputIsReportedAsTheActiveNumbersSpeed) {
  halten();
  fake.analog().fremdFahren(63, true);
  EXPECT_TRUE(fahrEvents().empty());  // no active number yet
  (void)abruf(20001);
  // fahrEvents() hands over only what arrived since its last call, so each check below sees just
  // the effect of the poll before it.
  std::vector<driver::LocoEvent> e = fahrEvents();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Address, 20001);
  EXPECT_EQ(e[0].Speed, 14);
  EXPECT_EQ(e[0].SpeedSteps, 28);
  EXPECT_EQ(e[0].Direction, "forward");
  (void)abruf(20002);
  // Changing the active number first stops the old one at speed 0, then reports the running output
  // under the new one. The order matters to an owner that shows both.
  e = fahrEvents();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Address, 20001);
  EXPECT_EQ(e[0].Speed, 0);
  EXPECT_EQ(e[1].Address, 20002);
  EXPECT_EQ(e[1].Speed, 14);
  // An unchanged state is not reported again; a number outside the analog range is none.
  (void)abruf(20002);
  EXPECT_TRUE(fahrEvents().empty());
  (void)abruf(3);
  // 20002 is stopped and nothing follows for 3, since 3 cannot become the active number.
  e = fahrEvents();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Address, 20002);
  EXPECT_EQ(e[0].Speed, 0);
}

TEST_F(AnalogSim, RecordsFromAnotherSourcePortAreDroppedAndEveryVerdictIsLogged) {
  halten();
  Zeilen zeilen;
  fakes::AnalogRecord r = fake.analog().stand();
  // The raised revision makes the record new in content, leaving the source port as the reason for
  // its silence.
  r.revision += 5;
  fake.analog().vonZweitemPort(r);
  uhr.waitIdle();
  EXPECT_EQ(zeilen.mit("Analog 127.0.0.2"), 0u);
  fake.analog().sperren(0x040, 4);
  fake.analog().roh({0x41, 0x30, 0x04, 0x80});
  uhr.waitIdle();
  // One line per record in order of arrival, and still none for the record from the second port.
  EXPECT_THAT(zeilen.alle(), ElementsAre("MFX-SNIFF: Analog 127.0.0.2: accepted_event",
                                         "MFX-SNIFF: Analog 127.0.0.2: rejected_structure"));
}

// A stream whose packets the test hands in.
class SkriptStrom final : public packetStream {
 public:
  base::Result<void> Send(uint8_t, std::span<const uint8_t>) override { return {}; }
  // Blocks until the test sends a packet; once the channel is closed and yields nothing, it fails
  // with "zu".
  base::Result<dravo::Packet> Read() override {
    std::optional<dravo::Packet> p = ein.recv();
    if (!p) return base::fail("zu");
    return *p;
  }
  base::Result<dravo::Packet> Request(uint8_t, std::span<const uint8_t>, base::Duration) override {
    return base::fail("nicht hier");
  }
  base::Result<void> Close() override {
    (void)ein.closeOnce();
    return {};
  }
  // Room for eight packets lets the test queue all of its packets before anything reads.
  base::Chan<dravo::Packet> ein = base::Chan<dravo::Packet>::make(8);
};

TEST_F(AnalogSim, PortZeroMeansTheStandardPortAndCloseEndsRead) {
  auto innen = std::make_shared<SkriptStrom>();
  // Starts at -1 so that a dialer that was never called cannot pass for one called with port 0.
  int gewaehlt = -1;
  StreamDialer waehlen = treiber->mitAnalog([&](const std::string&, int port, base::Duration) {
    gewaehlt = port;
    return base::Result<std::shared_ptr<packetStream>>(innen);
  });
  base::Result<std::shared_ptr<packetStream>> tap = waehlen("127.0.0.5", 0, 1s);
  ASSERT_TRUE(tap);
  // The inner dialer still gets the 0; the standard port matters only when the tap checks where a
  // record came from, which is why 11092 below is judged and 11093 is not.
  EXPECT_EQ(gewaehlt, 0);
  // The scripted stream cannot send with a packet number, and the tap must not claim an ability
  // the stream beneath it lacks.
  EXPECT_EQ(dynamic_cast<pnoSender*>(tap->get()), nullptr);
  Zeilen zeilen;
  const Bytes rec = fakes::AnalogRecord{}.bytes();
  innen->ein.send({.Type = dravo::kEVT, .Cmd = 0xD2, .Payload = rec, .Port = 11093});
  innen->ein.send({.Type = dravo::kEVT, .Cmd = 0xD2, .Payload = rec, .Port = 11092});
  innen->ein.send({.Type = dravo::kEVT, .Cmd = 0xC1, .Payload = Bytes{0x31, 3, 0, 0x80, 1}});
  // One Read swallows both analog records and returns the first packet meant for the owner.
  base::Result<dravo::Packet> p = (*tap)->Read();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Cmd, 0xC1);
  EXPECT_THAT(zeilen.alle(), ElementsAre("MFX-SNIFF: Analog 127.0.0.5: ignored_unconfirmed"));
  ASSERT_TRUE((*tap)->Close());
  p = (*tap)->Read();
  ASSERT_FALSE(p);
  // The tap reports its own text here, not the inner stream's "zu".
  EXPECT_EQ(p.error().message(), "gehaltene Verbindung beendet");
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
