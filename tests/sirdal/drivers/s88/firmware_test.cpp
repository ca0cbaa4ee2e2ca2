// The module firmware update against the fake S88 controller on the simulated clock: the HEX
// reader of the module CPUs, the bootloader entry, both images over the UDP firmware session
// with its packet numbers, retries and late answers, and the module restart.
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "dravo/firmware.h"
#include "dravo/packet.h"
#include "fakes/fake_s88.h"
#include "fakes/intel_hex.h"
#include "sirdal/drivers/s88/s88.h"

namespace talvor::sirdal::drivers::s88 {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Records end in CRLF, so the cases built with this helper also need the reader to cope with the
// carriage return.
std::string record(int typ, int adresse, const Bytes& daten) {
  return fakes::hexRecord(typ, adresse, daten, "\r\n");
}
const std::string kEnde = record(1, 0, {});

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(S88Firmware, ModuleHexReader) {
  // One data byte, an empty line, the end record and then garbage. The result is good only if the
  // reader skips empty lines and stops at the end record; reading on to ":kaputt" would be an
  // error.
  auto eins = parseIntelHex(record(0, 0, {0x00}) + "\r\n" + kEnde + ":kaputt\n", 0x1E00);
  ASSERT_TRUE(eins) << eins.error().message();
  EXPECT_EQ(eins->data.size(), 0x1E00u);
  EXPECT_EQ(eins->data[0], '\0');
  // Bytes no record writes are filled with 0xFF up to the full CPU size. That gives 0x1E00 = 7680
  // bytes, or 60 blocks of 128.
  EXPECT_EQ(eins->data.substr(1), std::string(0x1E00 - 1, '\xFF'));
  EXPECT_EQ(eins->blocks, 60);
  // The CRC covers the padded image, not just the bytes that came from records.
  EXPECT_EQ(eins->crc, dravo::crc16Xmodem(eins->data));

  struct Fall {
    std::string text;
    int groesse;
    std::string fehler;
  };
  const std::vector<Fall> faelle = {
      {record(0, 0x1E00, {1}), 0x1E00,
       "HEX Zeile 1: Adresse 0x1E00 außerhalb der CPU-Größe 0x1E00 — falsche/zu große Datei?"},
      {record(0, 0x1A00, {1}), 0x1A00,
       "HEX Zeile 1: Adresse 0x1A00 außerhalb der CPU-Größe 0x1A00 — falsche/zu große Datei?"},
      // Data for another address than their record's is never written elsewhere.
      {record(0, 0, {1}) + record(4, 0, {0x00, 0x10}) + record(0, 0, {1}) + kEnde, 0x1E00,
       "HEX Zeile 3: Adresse 0x100000 außerhalb der CPU-Größe 0x1E00 — falsche/zu große Datei?"},
      {record(2, 0, {0x10, 0x00}) + record(0, 0, {1}) + kEnde, 0x1E00,
       "HEX Zeile 2: Adresse 0x10000 außerhalb der CPU-Größe 0x1E00 — falsche/zu große Datei?"},
      {record(0, 0, {1}) + record(7, 0, {1, 2}) + kEnde, 0x1E00,
       "HEX Zeile 2: unbekannter Record-Typ 0x07"},
      {record(5, 0, {1}) + kEnde, 0x1E00, "HEX Startadresse in Zeile 1 ungültig"},
      {record(4, 0, {0, 0}) + kEnde, 0x1E00, "HEX enthält keine Nutzdaten"},
      {"x\n", 0x1E00, "HEX Zeile 1 beginnt nicht mit ':'"},
      {"\n:0\n", 0x1E00, "HEX Zeile 2 ungültig: ungerade Anzahl Hex-Ziffern"},
      {":0000\n", 0x1E00, "HEX Zeile 1 zu kurz"},
      {":0100000000FE\n", 0x1E00, "HEX Checksumme in Zeile 1 falsch"},
      {record(2, 0, {1}), 0x1E00, "HEX Segmentadresse in Zeile 1 ungültig"},
      {record(4, 0, {1}), 0x1E00, "HEX Extended-Linear in Zeile 1 ungültig"},
  };
  for (const Fall& f : faelle) {
    auto r = parseIntelHex(f.text, f.groesse);
    ASSERT_FALSE(r) << f.text;
    EXPECT_EQ(r.error().message(), f.fehler);
  }
  // Start addresses place nothing; a segment address moves the data by 16 bytes a step.
  auto start = parseIntelHex(record(3, 0, {0, 0, 1, 0}) + record(5, 0, {0, 0, 0, 0}) +
                                 record(2, 0, {0x00, 0x10}) + record(0, 2, {9}) + kEnde,
                             0x1E00);
  ASSERT_TRUE(start) << start.error().message();
  // Segment 0x0010 times 16 is 0x100; with the record's offset 2 the byte lands at 0x102.
  EXPECT_EQ(start->data[0x102], '\x09');
}

class S88FwSim : public ::testing::Test {
 protected:
  // Has to run before update(), because the device's port comes from the fake. With `imBootloader`
  // the module starts where the bootloader entry would otherwise take it.
  void starten(bool imBootloader = false) {
    fakes::S88Modul m{.adresse = 5, .typ = 0x31, .name = "Ost"};
    m.identitaet = {10, 0x71, 1, 2, 3};
    m.imBootloader = imBootloader;
    fake = std::make_unique<fakes::FakeS88>(fakes::FakeS88::Optionen{
        .net = &netz, .host = "127.0.0.2", .bootPort = dravo::kBootloaderPort, .bus1 = {m}});
    dev = {.ID = "s88", .ProductID = 10, .Host = "127.0.0.2", .Port = fake->port(),
           .Firmware = "6.2", .Transport = "udp"};
  }
  // Sends the current `bus` and `track` texts to module 5, so a test can change an image before
  // the call. Percentages pile up over several calls; `letzter` keeps the last report.
  base::Result<void> update() {
    return treiber->UpdateFirmware(base::Context::background(), dev, 5, bytes(bus), bytes(track),
                                   [this](driver::FirmwareProgress p) {
                                     prozente.push_back(p.Percent);
                                     letzter = p;
                                   });
  }
  // The firmware session's requests: command and packet number.
  std::vector<std::pair<uint8_t, uint8_t>> sitzung() const {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    for (const fakes::DravoEmpfang& e : fake->empfangen())
      if (e.anschluss == fakes::DravoAnschluss::bootloader)
        out.emplace_back(static_cast<uint8_t>(e.raw[1]), static_cast<uint8_t>(e.raw[2]));
    return out;
  }

  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  std::unique_ptr<fakes::FakeS88> fake;
  std::shared_ptr<Driver> treiber = New(nullptr, netz);
  driver::Device dev;
  // 0x1D80 is 59 * 128, the start of the last of 60 blocks, so both ends of the image carry data.
  std::string bus = record(0, 0, {1, 2, 3}) + record(0, 0x1D80, {9}) + kEnde;
  // 0x19FF is the last valid byte of a 0x1A00 image, which makes 52 blocks.
  std::string track = record(0, 0x19FF, {7}) + kEnde;
  std::vector<int64_t> prozente;
  driver::FirmwareProgress letzter;
};

TEST_F(S88FwSim, BothImagesReachTheModule) {
  starten();
  ASSERT_TRUE(update());
  EXPECT_EQ(fake->anfragen(0xAC).size(), 1u);
  const fakes::S88Modul m = *fake->modul(5);
  EXPECT_EQ(m.fwBus, parseIntelHex(bus, 0x1E00)->data);
  EXPECT_EQ(m.fwTrack, parseIntelHex(track, 0x1A00)->data);
  EXPECT_TRUE(m.fwGeprueft);

  const auto s = sitzung();
  ASSERT_EQ(s.size(), 60u + 52u + 1u);
  for (size_t i = 0; i < s.size(); ++i) {
    // The packet numbers run on across both images instead of restarting: 1 to 60 for the bus
    // image, 61 to 112 for the track image, 113 for the closing request.
    EXPECT_EQ(s[i].second, static_cast<uint8_t>(i + 1)) << i;  // 255 is followed by 0
    EXPECT_EQ(s[i].first, i < 60 ? 0xFC : i < 112 ? 0xFE : 0xFD);
  }
  const std::vector<fakes::DravoEmpfang> alle = fake->empfangen();
  std::vector<std::string> bloecke;
  for (const auto& e : alle)
    if (e.anschluss == fakes::DravoAnschluss::bootloader) bloecke.push_back(e.raw);
  // Bytes 5 to 9 of the raw packet start with the module address 5; the last three give the
  // block's start address, high byte first. Block index 59 therefore shows 0, 0x1D, 0x80.
  const auto kopf = [](const std::string& raw) { return Bytes(raw.begin() + 5, raw.begin() + 10); };
  EXPECT_EQ(kopf(bloecke[0]), (Bytes{5, 0x82, 0, 0, 0}));
  EXPECT_EQ(kopf(bloecke[59]), (Bytes{5, 0x82, 0, 0x1D, 0x80}));
  EXPECT_EQ(bloecke[0].size(), 3u + 135u);

  // Three reports before the first block, one for each of the 112 blocks and two at the end. Index
  // 3 + 59 is thus the last bus block and 3 + 60 the first track block.
  ASSERT_EQ(prozente.size(), 3u + 60u + 52u + 2u);
  EXPECT_EQ(std::vector<int64_t>(prozente.begin(), prozente.begin() + 4),
            (std::vector<int64_t>{1, 3, 5, 6}));
  EXPECT_EQ(prozente[3 + 59], 48);
  EXPECT_EQ(prozente[3 + 60], 50);
  EXPECT_EQ(prozente[3 + 111], 92);
  EXPECT_EQ(prozente.back(), 100);
  EXPECT_EQ(letzter.Phase, "uploaded");
  EXPECT_EQ(letzter.Status, "Upload fertig — jetzt Booster einschalten, dann Neustart.");
  // The busy flag must be down again after a finished update, or the bus would stay locked.
  EXPECT_FALSE(treiber->fwBusy.load());

  ASSERT_TRUE(treiber->RebootModule(base::Context::background(), dev, 5));
  EXPECT_EQ(fake->modul(5)->neustarts, 1);
  EXPECT_EQ(treiber->RebootModule(base::Context::background(), dev, 0).error().message(),
            "ungültige Moduladresse 0");
}

TEST_F(S88FwSim, RetriesLateAnswersAndTheBusLock) {
  starten(true);
  // The fake leaves block 3 without a timely answer twice and delivers the answers late, so a late
  // one must not be taken for the answer to another block.
  fake->fwStoerung({.block = 3, .still = 2, .spaet = true});
  const base::Duration vorher = uhr.elapsed();
  ASSERT_TRUE(update());
  // The module is already in its bootloader, so no entry request goes out, yet the first three
  // progress steps stay the same.
  EXPECT_TRUE(fake->anfragen(0xAC).empty());
  EXPECT_EQ(std::vector<int64_t>(prozente.begin(), prozente.begin() + 3),
            (std::vector<int64_t>{1, 3, 5}));
  // Block 3 twice unanswered: two deadlines, two 80 ms pauses; every block is written.
  EXPECT_EQ(sitzung().size(), 113u + 2u);
  EXPECT_EQ(fake->modul(5)->fwTrack, parseIntelHex(track, 0x1A00)->data);
  EXPECT_TRUE(fake->modul(5)->fwGeprueft);
  // The lower bound is 2400 + 160 + 2800 = 5360 ms of simulated time; 112 is the number of image
  // blocks, 60 + 52.
  EXPECT_GE(uhr.elapsed() - vorher, 2 * 1200ms + 2 * 80ms + 112 * 25ms);

  // A running update locks the bus.
  treiber->fwBusy = true;
  EXPECT_EQ(update().error().message(), "es läuft bereits ein Firmware-Update");
  EXPECT_EQ(treiber->busLocked().error().message(), "Firmware-Update läuft – S88.2-Bus gesperrt");
  // Cleared so that the calls below can fail only for their own reasons.
  treiber->fwBusy = false;
  // Both images are empty too, but the message names the address: it is checked before the images
  // are.
  EXPECT_EQ(treiber->UpdateFirmware(base::Context::background(), dev, 128, {}, {}, {})
                .error()
                .message(),
            "ungültige Moduladresse 128");
  // The bus image stays valid, so the error has to name the track CPU.
  track = kEnde;
  EXPECT_EQ(update().error().message(), "Track-CPU HEX ungültig: HEX enthält keine Nutzdaten");
}

}  // namespace
}  // namespace talvor::sirdal::drivers::s88
