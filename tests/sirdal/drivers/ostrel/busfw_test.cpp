// Bus-module firmware: the image checks, the programming-port session, the block transfer of a
// booster and the Prograv's paged transfer with its late-reply verdicts, against the fake
// station's module bootloader on the in-memory network and the simulated clock.
#include <gmock/gmock.h>

#include <set>

#include "base/format.h"
#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "dravo/firmware.h"
#include "dravo/packet.h"
#include "dravo/wire.h"
#include "fakes/fake_ostrel.h"
#include "fakes/intel_hex.h"
#include "sirdal/drivers/ostrel/busfw.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {
namespace {

using fakes::hexDaten;

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

// Checks the pure functions without a network: parsing pads the HEX data to a window and cuts it
// into 128-byte blocks, a separate check guards the Prograv's window, and the payload builders lay
// out the bytes that go on the wire.
TEST(BusFwBild, GeometryChecksAndPayloads) {
  EXPECT_EQ(ParseBusModuleImageAt(hexDaten(0, 10), 0, -5).error().message(),
            "Abbildgröße -5 abgelehnt: negativ");
  for (int64_t pad : {0}) {
    // Size 0 selects the default window of 0x3800 = 14336 bytes, which is 112 blocks of 128. The
    // 5000 data bytes would fit in 40 blocks, yet SendBlocks stays at 112 here, so the padding is
    // transferred too. Bytes keeps the unpadded count.
    auto b = ParseBusModuleImageAt(hexDaten(0, 5000), 0, pad);
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(b->Data.size(), 14336u);
    EXPECT_EQ(b->Blocks, 112);
    EXPECT_EQ(b->SendBlocks, 112);
    EXPECT_EQ(b->Bytes, 5000);
    // The CRC runs over the padded image, not over the 5000 bytes from the HEX text. A change to
    // the padding therefore changes the CRC as well.
    EXPECT_EQ(b->CRC, dravo::crc16Xmodem(b->Data));
  }
  // 0x3801 is 112 * 128 + 1, the smallest step past a whole number of blocks. The size is refused
  // rather than rounded up.
  EXPECT_EQ(ParseBusModuleImageAt(hexDaten(0, 10), 0, 0x3801).error().message(),
            "Abbildgröße 14337 ist kein Vielfaches der Blockgröße 128");
  EXPECT_EQ(ParseBusModuleImageAt(fakes::hexRecord(1, 0, {}), 0, 0).error().message(),
            "keine Daten im Flash-Bereich (0x0000–0x37FF) — falsche Datei?");
  // In the large window SendBlocks follows the data instead of the window: 100 bytes need one
  // block and 129 bytes need two. Data bytes of 0xFF count as data, so 64 of them still give one
  // block.
  EXPECT_EQ(ParseBusModuleImageAt(hexDaten(0x3000, 100), 0x3000, 0x3C800)->SendBlocks, 1);
  EXPECT_EQ(ParseBusModuleImageAt(hexDaten(0x3000, 64, 0xFF), 0x3000, 0x3C800)->SendBlocks, 1);
  EXPECT_EQ(ParseBusModuleImageAt(hexDaten(0x3000, 129), 0x3000, 0x3C800)->SendBlocks, 2);
  // 0x31C3 is the well-known check value of CRC-16/XMODEM for these nine digits, so a wrong
  // polynomial, start value or bit order shows up here.
  EXPECT_EQ(dravo::crc16Xmodem("123456789"), 0x31C3);
  // A block address has three bytes: nothing beyond 0xFFFFFF, and nothing allocated for it.
  EXPECT_EQ(ParseBusModuleImageAt(hexDaten(0, 10), 0, 16777344).error().message(),
            "Abbild der Größe 0x1000080 ab 0x0 reicht über den adressierbaren Flash-Bereich "
            "hinaus (bis 0xFFFFFF)");
  EXPECT_FALSE(ParseBusModuleImageAt(hexDaten(0, 10), 0, 1099511627776));
  // The limit applies to base plus size. 0x1080 is a harmless size of 33 blocks, but 0xFFF000 +
  // 0x1080 = 0x1000080 passes 0xFFFFFF.
  EXPECT_FALSE(ParseBusModuleImageAt(hexDaten(0xFFF000, 10), 0xFFF000, 0x1080));

  // 0x3C800 bytes are 1936 blocks, and 0x3000 + 0x3C800 = 0x3F800, so this window ends exactly
  // where the settings begin. That is the largest one the check lets through.
  auto prog = ParseBusModuleImageAt(hexDaten(0x3000, 300), 0x3000, 0x3C800);
  ASSERT_TRUE(prog);
  EXPECT_EQ(prog->Blocks, 1936);
  EXPECT_TRUE(progravFensterPruefen(*prog));
  // One block more parses without complaint, because the parser knows nothing of the settings
  // area. Only progravFensterPruefen refuses it, so it has to run before a Prograv transfer.
  auto zuGross = ParseBusModuleImageAt(hexDaten(0x3000, 300), 0x3000, 0x3C880);
  ASSERT_TRUE(zuGross);
  EXPECT_EQ(progravFensterPruefen(*zuGross).error().message(),
            "Prograv-Fenster reicht bis 0x3F880 — ab 0x3F800 liegen die Settings, die nie "
            "überschrieben werden dürfen");
  // This window ends at 0x3F100, below the settings, which leaves the wrong base as the only
  // reason for the refusal.
  auto basis = ParseBusModuleImageAt(hexDaten(0x3100, 300), 0x3100, 0x3C000);
  EXPECT_EQ(progravFensterPruefen(*basis).error().message(),
            "Prograv-Abbild mit Basis 0x3100 — erwartet 0x3000");

  // Built by hand because the payload builder needs only data and base. The 0x20000 bytes reach
  // past 0xFFFF, where the address field grows.
  BusModuleImage weit;
  weit.Data.assign(0x20000, '\x01');
  weit.Base = 0;
  // Block 511 starts at 0xFF80, which fits into two address bytes: 6 bytes of header plus 128 of
  // data make 134. Block 512 starts at 0x10000, needs a third address byte and gives 135.
  EXPECT_EQ(busFwBlockNutzlast(5, weit, 0xFF80 / 128).size(), 134u);
  const Bytes p = busFwBlockNutzlast(5, weit, 0x10000 / 128);
  ASSERT_EQ(p.size(), 135u);
  // The module address 5 is the third byte, and the header ends with the flash address 0x010000,
  // high byte first.
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 7), (Bytes{0xA7, 0x5C, 5, 0x80, 1, 0, 0}));
  // The finishing payload carries the module address and then the CRC, also high byte first:
  // 0x31C3 becomes 0x31, 0xC3.
  EXPECT_EQ(busFwAbschlussNutzlast(9, 0x31C3), (Bytes{0xA7, 0x5C, 9, 0x31, 0xC3}));
  // An IPv6 host needs brackets, otherwise its own colons could not be told from the one before
  // the port.
  EXPECT_EQ(busFwAdresse("fe80::1"), "[fe80::1]:11090");
  EXPECT_EQ(busFwAdresse("192.168.0.5"), "192.168.0.5:11090");
}

// Fixture with two fake stations, one driver and a shared simulated clock. Tests script the
// bootloader's answers, run flash() and then compare three records: the datagrams the station
// received, the progress reports with their times, and the journal. The journal fills only for
// images made by prograv(), since that helper attaches the callback.
class BusFw : public ::testing::Test {
 protected:
  // Both modules start in the bootloader, so a transfer can begin without a kick. Registering an
  // address again puts the module back into this state, which tests with several runs rely on.
  BusFw() {
    fake.bus().modul({.adresse = 5, .typ = 3, .bootloader = true});
    fake.bus().modul({.adresse = 7, .typ = 10, .bootloader = true});
  }
  // Opens a session without going through the driver, so a test can make single exchanges and set
  // the options itself.
  std::unique_ptr<busFwSession> sitzung() {
    auto s = busFwSession::dial(netz, "127.0.0.2", dravo::kBootloaderPort);
    EXPECT_TRUE(s) << s.error().message();
    return std::move(*s);
  }
  // The commands and packet numbers that reached the bootloader port.
  std::vector<std::pair<uint8_t, uint8_t>> draht() const {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    // The station also logs what arrives on its other ports, hence the filter. Byte 1 of a
    // datagram is the command and byte 2 the packet number, the same layout the scripted replies
    // use.
    for (const fakes::DravoEmpfang& e : fake.empfangen())
      if (e.anschluss == fakes::DravoAnschluss::bootloader)
        out.emplace_back(static_cast<uint8_t>(e.raw[1]), static_cast<uint8_t>(e.raw[2]));
    return out;
  }
  // The flash addresses of the 0xFC blocks, in order.
  std::vector<int64_t> bloecke() const {
    std::vector<int64_t> out;
    // A resent block appears again in this list, so comparing it with an expected sequence also
    // proves which blocks were repeated.
    for (const fakes::LaderPaket& p : fake.lader().pakete())
      if (p.cmd == 0xFC) out.push_back(p.flash);
    return out;
  }
  // The window is the full one from 0x3000 up to 0x3F800 whatever the argument; bytes only decides
  // how many blocks are sent. The journal callback captures the fixture, so the image must not
  // outlive it.
  BusModuleImage prograv(int64_t bytes) {
    auto b = ParseBusModuleImageAt(hexDaten(0x3000, bytes), 0x3000, 0x3C800);
    EXPECT_TRUE(b);
    b->ModuleType = 10;
    b->Journal = [this](const BusFwJournalEntry& e) { journal.push_back(e); };
    return *b;
  }
  base::Result<void> flash(const BusModuleImage& img, int64_t adresse,
                           const base::Context& ctx = base::Context::background()) {
    // The hook runs last and inside the driver's own callback, that is, while the transfer is
    // under way. A test can use it to cancel or to try a second operation at that moment.
    return treiber->FlashBusModule(ctx, dev, adresse, img, [&](driver::FirmwareProgress p) {
      fortschritt.push_back(p);
      zeiten.push_back(uhr.now());
      if (beiFortschritt) beiFortschritt(p);
    });
  }
  std::vector<std::string> hinweise(const std::string& art) const {
    std::vector<std::string> out;
    for (const BusFwJournalEntry& e : journal)
      if (e.Art == art) out.push_back(e.Hinweis);
    return out;
  }

  // The order of these members matters: the network is built from the clock, the stations from the
  // network, the device from the station's port and the driver from the network. Destruction runs
  // the other way round.
  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  fakes::FakeOstrel fake{{.net = &netz, .host = "127.0.0.2", .bootPort = dravo::kBootloaderPort}};
  fakes::FakeOstrel zweite{{.net = &netz, .host = "127.0.0.3"}};
  driver::Device dev{.ID = "ost", .ProductID = driver::kProduktOstrel, .Host = "127.0.0.2",
                     .Port = fake.port(), .Transport = "udp"};
  std::shared_ptr<Driver> treiber = New(nullptr, netz);
  std::vector<driver::FirmwareProgress> fortschritt;
  // Filled together with fortschritt, so the same index gives the simulated time of a report.
  std::vector<base::Time> zeiten;
  std::function<void(const driver::FirmwareProgress&)> beiFortschritt;
  std::vector<BusFwJournalEntry> journal;
};

TEST_F(BusFw, SessionNumbersWaitsAndStrayReplies) {
  auto s = sitzung();
  std::vector<busFwReply> fremd;
  s->stray = [&](const busFwReply& r) { fremd.push_back(r); };
  busFwOptions o{.gesamt = 500ms};
  // The packet number is one byte and starts at 1. Exchange 256 therefore carries 0 and exchange
  // 257 carries 1 again; 0 is not skipped.
  for (int i = 0; i < 257; ++i) ASSERT_EQ(s->exchange(nullptr, 0x42, {}, {}, o).outcome, busFwOutcome::ACK);
  auto d = draht();
  ASSERT_EQ(d.size(), 257u);
  EXPECT_EQ(d[0].second, 1);
  EXPECT_EQ(d[255].second, 0);
  EXPECT_EQ(d[256].second, 1);

  // A late ACK with the previous number goes to the observer; the exchange waits for its own.
  fake.lader().skript([](int, const fakes::LaderPaket&) {
    return fakes::DravoSkript{.altePnoZuerst = true, .zuvor = {std::string("\x21\x42", 2)}};
  });
  busFwResult r = s->exchange(nullptr, 0x42, {}, {}, o);
  EXPECT_EQ(r.outcome, busFwOutcome::ACK);
  ASSERT_EQ(fremd.size(), 1u);  // the two-byte datagram was dropped
  // This is exchange 258, so it carries number 2 and the stray reply number 1. The cast keeps the
  // subtraction within a byte when the number itself is 0.
  EXPECT_EQ(fremd[0].Pno, static_cast<uint8_t>(r.pno - 1));

  fake.lader().skript([](int, const fakes::LaderPaket&) { return fakes::DravoSkript{.nurBusy = true}; });
  // With repeats after BUSY switched off, the first BUSY ends the exchange, although most of the
  // 1500 ms would still be left.
  r = s->exchange(nullptr, 0xFC, {}, {}, {.gesamt = 1500ms, .nachBusyWiederholen = false});
  EXPECT_EQ(r.outcome, busFwOutcome::BUSY);
  EXPECT_EQ(r.err->message(),
            "nach 1 Sendeversuch(en): BUSY für 0xFC: Modul beschäftigt oder nicht im Bootloader");

  fake.lader().skript([](int, const fakes::LaderPaket&) { return fakes::DravoSkript{.still = true}; });
  const size_t vorher = draht().size();
  base::Time t0 = uhr.now();
  // request() resends into the silence, five sends in all, and gives up exactly when its total
  // time is used up. The simulated clock makes the equality check possible.
  base::Result<void> q = s->request(0xFC, {}, 1500ms);
  ASSERT_FALSE(q);
  EXPECT_THAT(q.error().message(), HasSubstr("nach 5 Sendeversuch(en): "));
  EXPECT_EQ(draht().size() - vorher, 5u);
  EXPECT_EQ(uhr.now().sub(t0), 1500ms);

  t0 = uhr.now();
  // Without repeats after silence the exchange waits out its total time once and reports TIMEOUT.
  r = s->exchange(nullptr, 0xFC, {}, {}, {.gesamt = 100ms, .nachStilleWiederholen = false});
  EXPECT_EQ(r.outcome, busFwOutcome::TIMEOUT);
  EXPECT_EQ(uhr.now().sub(t0), 100ms);
}

// A full booster transfer with attempts to interfere while it runs, followed by a second transfer
// that fails on a silent block.
TEST_F(BusFw, BoosterTakesEveryBlockAndTheCrc) {
  auto img = ParseBusModuleImageAt(hexDaten(0, 5000), 0, 0);
  ASSERT_TRUE(img);
  img->ModuleType = 3;
  bool geprueft = false;
  beiFortschritt = [&](const driver::FirmwareProgress& p) {
    // Progress in this phase is reported more than once, so the flag limits the checks to the
    // first report and later proves that they ran at all.
    if (geprueft || p.Phase != "blocks") return;
    geprueft = true;
    // While it runs every Ostrel is locked and no second operation starts.
    BusModuleImage andere = *img;
    // The second station shows that the lock belongs to the driver and not to the device: an
    // update on one Ostrel also blocks requests, updates and kicks to the other.
    driver::Device d2 = dev;
    d2.Host = "127.0.0.3";
    d2.Port = zweite.port();
    for (const driver::Device& d : {dev, d2})
      EXPECT_EQ(treiber->requestVia(0x99, {}, 900ms, d).error().message(),
                "Firmware-Update läuft — der Dravo-Bus ist gesperrt");
    EXPECT_EQ(treiber->FlashBusModule(base::Context::background(), d2, 5, andere, {})
                  .error().message(),
              "es läuft bereits ein Firmware-Update an diesem Ostrel");
    auto r = treiber->RebootBusModuleToBootloader(nullptr, d2, 5);
    ASSERT_FALSE(r);
    // This error tells the caller that the kick was never sent, so the module cannot have reacted
    // to it. An unconfirmed kick must not carry it.
    EXPECT_TRUE(r.error().is(kErrAnstossNichtGesendet));
  };
  ASSERT_TRUE(flash(*img, 5));
  EXPECT_TRUE(geprueft);
  EXPECT_EQ(bloecke().size(), 112u);
  // The module's flash must equal the padded image, padding included, since the closing CRC covers
  // all of it.
  EXPECT_EQ(fake.lader().abbild(5), img->Data);
  EXPECT_TRUE(fake.lader().fertig(5));
  EXPECT_FALSE(fake.bus().modulAn(5)->bootloader);
  ASSERT_GE(fortschritt.size(), 3u);
  EXPECT_EQ(fortschritt.front().Status, "Übertrage 5000 Byte in 112 Blöcken …");
  const size_t n = fortschritt.size();
  EXPECT_EQ(fortschritt[n - 2].Percent, 99);
  EXPECT_EQ(fortschritt[n - 1].Percent, 100);
  EXPECT_EQ(fortschritt[n - 1].Phase, "uploaded");
  // The transfer stands at 99 percent for three seconds of simulated time before it reports 100
  // and "uploaded".
  EXPECT_EQ(zeiten[n - 1].sub(zeiten[n - 2]), 3s);
  EXPECT_FALSE(treiber->fwBusy.load());
  // The attempts from the progress hook were refused before a single datagram left for the second
  // station.
  EXPECT_TRUE(zweite.empfangen().empty());

  // A silent block: 15 s of resends, then the block's message.
  fake.bus().modul({.adresse = 5, .typ = 3, .bootloader = true});
  // The first run took the module out of the bootloader, so it was registered anew. Offset 0x100
  // is 2 * 128, the third block, which the message counts from one as 3/112. Returning nullopt
  // leaves the normal answer in place.
  fake.lader().skript([](int, const fakes::LaderPaket& p) -> std::optional<fakes::DravoSkript> {
    if (p.flash == 0x100) return fakes::DravoSkript{.still = true};
    return std::nullopt;
  });
  const base::Time t0 = uhr.now();
  base::Result<void> r = flash(*img, 5);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("Block 3/112 (Offset 0x100) fehlgeschlagen: nach "));
  EXPECT_THAT(r.error().message(),
              HasSubstr(" — das Modul bleibt im Bootloader, der Vorgang ist wiederholbar"));
  EXPECT_GE(uhr.now().sub(t0), 15s);
  // The lock must be released on the failure path too, or the driver would refuse everything until
  // it is recreated.
  EXPECT_FALSE(treiber->fwBusy.load());
}

TEST_F(BusFw, RefusalsBeforeAnythingGoesOut) {
  BusModuleImage leer;
  EXPECT_EQ(flash(leer, 5).error().message(), "Firmware-Abbild ist leer");
  EXPECT_EQ(flash(prograv(300), 64).error().message(), "Bus-Adresse 64 liegt außerhalb 1..63");
  // A valid image with only the base changed, so that no other check can be the one that refuses
  // it.
  BusModuleImage falsch = prograv(300);
  falsch.Base = 0;
  EXPECT_EQ(flash(falsch, 7).error().message(), "Prograv-Abbild mit Basis 0x0 — erwartet 0x3000");
  // The log is still empty after all three refusals, which means the checks run before the first
  // datagram to the bootloader.
  EXPECT_TRUE(draht().empty());
}

TEST_F(BusFw, TheKickGoesOutOnce) {
  fake.bus().modul({.adresse = 9, .typ = 10, .bootloader = false});
  ASSERT_TRUE(treiber->RebootBusModuleToBootloader(nullptr, dev, 9));
  EXPECT_TRUE(fake.bus().modulAn(9)->bootloader);
  // Now the kick goes out but stays unanswered. Whether the module restarted is unknown, so the
  // error must differ from the one that means nothing was sent.
  fake.lader().skript([](int, const fakes::LaderPaket&) { return fakes::DravoSkript{.still = true}; });
  auto r = treiber->RebootBusModuleToBootloader(nullptr, dev, 9);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is(kErrAnstossNichtGesendet));
  EXPECT_THAT(r.error().message(),
              HasSubstr("Modul 9: Bootloader-Anstoß (0xFE, einmal gesendet) unbestätigt — TIMEOUT: "));
  // One datagram for each of the two calls: silence does not lead to a resend of 0xFE.
  EXPECT_EQ(draht().size(), 2u);
  EXPECT_FALSE(treiber->fwBusy.load());
}

TEST_F(BusFw, ProgravPairsWholePagesAndTheFinish) {
  BusModuleImage img = prograv(3 * 128);
  ASSERT_EQ(img.SendBlocks, 3);
  ASSERT_TRUE(flash(img, 7));
  // Blocks travel in pairs, so three blocks become four and the fourth, at 0x3180, carries
  // padding. The image still says SendBlocks 3; the transfer does the rounding.
  EXPECT_EQ(bloecke(), (std::vector<int64_t>{0x3000, 0x3080, 0x3100, 0x3180}));
  // Each pair is keyed by the address of its first half. A count of 2 would mean that a pair had
  // been written twice.
  EXPECT_EQ(fake.lader().paarSchreibungen(7), (std::map<int64_t, int>{{0x3000, 1}, {0x3100, 1}}));
  EXPECT_TRUE(fake.lader().fertig(7));
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0].Art, "start");
  EXPECT_EQ(journal[0].Hinweis,
            base::sprintf("Blöcke 4 (gerade aufgerundet von 3), Seiten 1, CRC 0x%04X", int{img.CRC}));
}

TEST_F(BusFw, ProgravLateReplyVerdicts) {
  // The open pair's A answered late after a silent send: harmless, only the A again; the page
  // had an A TIMEOUT, so a drain window follows before the finish.
  fake.lader().skript([](int nr, const fakes::LaderPaket&) -> std::optional<fakes::DravoSkript> {
    // Send 1 is the A at 0x3000 and gets no answer. Send 2 repeats it and first meets the late ACK
    // with number 1, then its own.
    if (nr == 1) return fakes::DravoSkript{.still = true};
    if (nr == 2) return fakes::DravoSkript{.zuvor = {std::string("\x21\xFC\x01", 3)}};
    return std::nullopt;
  });
  base::Result<void> r = flash(prograv(256), 7);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(bloecke(), (std::vector<int64_t>{0x3000, 0x3000, 0x3080}));
  EXPECT_THAT(hinweise("spaet"),
              ::testing::Contains("A des offenen Paars, B noch nicht gesendet — gefahrlos"));
  // No "wiederholung" entry means the page was not started over; repeating the A alone was enough.
  EXPECT_TRUE(hinweise("wiederholung").empty());
}

TEST_F(BusFw, ProgravRestartsAfterAReplyFromAnEarlierPage) {
  // At page 5 of run 1 a late ACK for a block of page 2; in run 2 at page 1 one for a block of
  // page 3 of run 1, which taints page 1.
  auto einmal = std::make_shared<std::set<int>>();
  fake.lader().skript([einmal](int nr, const fakes::LaderPaket& p) -> std::optional<fakes::DravoSkript> {
    const auto spaet = [](int pno) {
      return fakes::DravoSkript{.zuvor = {std::string{'\x21', '\xFC', static_cast<char>(pno)}}};
    };
    // Each block is scripted only on its first send in a run, so a resend gets the normal answer.
    // Flash addresses here stay below 0x100000, so run and address cannot mix in the key.
    if (p.cmd != 0xFC || !einmal->insert(p.lauf * 0x100000 + static_cast<int>(p.flash)).second)
      return std::nullopt;
    // A page has 2048 bytes, or 16 blocks. Block 80 opens page 5 and is send 81; 81 - 48 = 33 is
    // the send of block 32, the first of page 2.
    if (p.lauf == 1 && p.flash == 0x3000 + 5 * 2048) return spaet(nr - 48);
    if (p.lauf == 2 && p.flash == 0x3000 + 2048) return spaet(nr - 40);
    return std::nullopt;
  });
  base::Result<void> r = flash(prograv(96 * 128), 7);
  ASSERT_TRUE(r) << r.error().message();
  // Only the first late reply forces a restart. The second taints the running page, which is then
  // repeated within run 2.
  EXPECT_EQ(hinweise("neustart").size(), 1u);
  EXPECT_THAT(hinweise("spaet"),
              ::testing::Contains("aus einer FRÜHEREN Seite — Dublette möglich, Neustart ab Block 0"));
  EXPECT_THAT(hinweise("spaet"),
              ::testing::Contains("aus einer späteren Seite eines früheren Laufs — hat den "
                                  "Paarpuffer zurückgesetzt, laufende Seite gilt als befleckt"));
  bool neustartBlock1 = false;
  for (const auto& f : fortschritt) neustartBlock1 |= f.Status == "Block 1/96 (Neustart 1)";
  EXPECT_TRUE(neustartBlock1);
  EXPECT_TRUE(fake.lader().fertig(7));
}

TEST_F(BusFw, ProgravRecoveryErrors) {
  // Each case pairs a script with the phase, the reason and the flag that the recovery error must
  // carry. The flag nichts is expected to be true only if no write has to be assumed.
  struct Fall {
    std::string name;
    fakes::FakeBusLader::Skript skript;
    std::string phase, text;
    bool nichts;
  };
  const auto spaet = [](int pno) {
    return fakes::DravoSkript{.zuvor = {std::string{'\x21', '\xFC', static_cast<char>(pno)}}};
  };
  // The first case answers at page 1 with a number ten sends back, which belongs to page 0, and
  // two restarts are the limit. In the BUSY case no A is ever accepted, so nichts is true. The
  // silent 0xFD comes after the pairs were written. The NACK hits the second half of the only
  // pair, and the flag is false there too.
  const std::vector<Fall> faelle = {
      {"restart in every run",
       [&](int nr, const fakes::LaderPaket& p) -> std::optional<fakes::DravoSkript> {
         if (p.cmd == 0xFC && p.flash == 0x3000 + 2048 && nr % 256 != 0) return spaet(nr - 10);
         return std::nullopt;
       },
       "Übertragung", "nach 2 kompletten Neustarts kamen weiter Dubletten früherer Seiten an", false},
      {"A busy in every pass",
       [](int, const fakes::LaderPaket&) { return fakes::DravoSkript{.nurBusy = true}; }, "Seite",
       "Seite 0 (Flash 0x3000) nach 4 Durchgängen nicht sauber bestätigt", true},
      {"0xFD silent",
       [](int, const fakes::LaderPaket& p) -> std::optional<fakes::DravoSkript> {
         if (p.cmd == 0xFD) return fakes::DravoSkript{.still = true};
         return std::nullopt;
       },
       "Abschluss", "0xFD nach 3 Sendung(en) ohne Antwort", false},
      {"NACK for a block",
       [](int, const fakes::LaderPaket& p) -> std::optional<fakes::DravoSkript> {
         if (p.flash == 0x3080) return fakes::DravoSkript{.nack = true};
         return std::nullopt;
       },
       "Block", "Ostrel lehnt Block 1 ab (NACK)", false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    fake.bus().modul({.adresse = 7, .typ = 10, .bootloader = true});
    fake.lader().skript(f.skript);
    journal.clear();
    // The restart case needs 32 blocks, because its script waits for page 1 and 256 bytes never
    // leave page 0.
    base::Result<void> r = flash(prograv(f.phase == "Übertragung" ? 32 * 128 : 256), 7);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kErrNeedsRecovery));
    // The typed error lets a caller read phase and reason without parsing the message.
    const BusFwRecoveryError* d = r.error().as<BusFwRecoveryError>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Phase, f.phase);
    EXPECT_THAT(d->Grund, HasSubstr(f.text));
    EXPECT_EQ(d->NichtsGeschrieben, f.nichts);
    EXPECT_THAT(r.error().message(), HasSubstr("[NEEDS_RECOVERY]"));
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().Art, "abbruch");
    EXPECT_FALSE(treiber->fwBusy.load());
  }
}

TEST_F(BusFw, ProgravBHalfIsNeverSentAlone) {
  fake.lader().skript([](int nr, const fakes::LaderPaket&) -> std::optional<fakes::DravoSkript> {
    // Send 2 is the B of the first pair. An A may be repeated alone, but after a lost B the page
    // starts again at A0, which is why both 0x3000 and 0x3080 appear twice.
    if (nr == 2) return fakes::DravoSkript{.still = true};
    return std::nullopt;
  });
  ASSERT_TRUE(flash(prograv(4 * 128), 7));
  EXPECT_EQ(bloecke(), (std::vector<int64_t>{0x3000, 0x3080, 0x3000, 0x3080, 0x3100, 0x3180}));
  EXPECT_THAT(hinweise("wiederholung"),
              ::testing::Contains("B (Block 1) TIMEOUT — zweite Hälfte wird nie allein wiederholt — "
                                  "Seite wird nach dem Entleeren ab A0 neu gesendet"));
}

TEST_F(BusFw, ProgravCancelAndTheMissingPair) {
  base::WithCancel w = base::withCancel(base::Context::background());
  w.cancel();
  base::Result<void> r = flash(prograv(256), 7, w.ctx);
  ASSERT_FALSE(r);
  // Cancelled before the start, the module is untouched, so the error must not call for a
  // recovery.
  EXPECT_FALSE(r.error().is(kErrNeedsRecovery));

  base::WithCancel spaeter = base::withCancel(base::Context::background());
  beiFortschritt = [&](const driver::FirmwareProgress& p) {
    // Cancelling from the first block report hits a transfer that has begun. Now the recovery
    // error is required, even though no pair was written yet.
    if (p.Phase == "blocks") spaeter.cancel();
  };
  r = flash(prograv(256), 7, spaeter.ctx);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().as<BusFwRecoveryError>(), nullptr);
  EXPECT_EQ(r.error().as<BusFwRecoveryError>()->Phase, "Abbruch");
  EXPECT_THAT(r.error().message(), HasSubstr("bevor ein Blockpaar geschrieben wurde"));

  // Nothing to send: no pair, so no 0xFD (it would erase the pages behind the first).
  auto s = sitzung();
  const size_t vorher = draht().size();
  BusModuleImage nichts;
  // Called directly because FlashBusModule refuses an empty image before it gets this far.
  r = transferCVProg(base::Context::background(), *s, 7, {}, nichts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().as<BusFwRecoveryError>()->Phase, "Abschluss");
  EXPECT_EQ(draht().size(), vorher);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel
