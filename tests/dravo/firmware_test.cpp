#include "dravo/firmware.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "dravo/packet.h"
#include "fakes/dravo_geraet.h"
#include "fakes/intel_hex.h"

namespace talvor::dravo {
namespace {

using namespace std::chrono_literals;

// One Intel HEX record with its checksum.
std::string record(int typ, int adresse, const std::vector<uint8_t>& daten) {
  return fakes::hexRecord(typ, adresse, daten, "\n");
}

std::string ende() { return record(1, 0, {}); }

// A small application: 3 records of 16 bytes.
std::string kleineApp() {
  std::string s;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> d(16);
    for (int j = 0; j < 16; ++j) d[j] = static_cast<uint8_t>(i * 16 + j);
    s += record(0, i * 16, d);
  }
  return s + ende();
}

TEST(DravoFirmware, IntelHexReader) {
  // CR LF, blank lines and lower case read as the plain file.
  const std::string plain = kleineApp();
  std::string krumm = "\r\n";
  for (char c : plain) {
    if (c == '\n') {
      krumm += "\r\n\r\n";
    } else {
      krumm += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  auto a = ParseIntelHexImageSized(plain, kHexAbbildGroesse);
  auto b = ParseIntelHexImageSized(krumm, kHexAbbildGroesse);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->bild, b->bild);
  EXPECT_EQ(a->datenBytes, 48);
  EXPECT_EQ(a->bild[47], '\x2F');
  EXPECT_EQ(a->bild[48], '\xFF');

  // The checksum of line 4 off by one; the blank lines of the CR LF file count.
  std::string kaputt = plain;
  std::string l2 = record(0, 0x20, std::vector<uint8_t>(16, 0x20));
  std::string falsch = l2;
  falsch[falsch.size() - 2] = falsch[falsch.size() - 2] == '0' ? '1' : '0';
  kaputt = record(0, 0, {1}) + "\n" + record(0, 1, {2}) + falsch + ende();
  auto k = ParseIntelHexImageSized(kaputt, kHexAbbildGroesse);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().message(), "Zeile 4: Prüfsumme falsch — Datei beschädigt?");

  struct Fall {
    std::string text;
    std::string fehler;
  };
  const std::vector<Fall> faelle = {
      {ende() + record(0, 0, {1}),
       "keine Daten im Flash-Bereich (0x0000–0xDFFF) — falsche Datei?"},
      {"0000\n", "Zeile 1: kein Intel-HEX-Record"},
      {":0G\n", "Zeile 1: ungültiges Hex"},
      {":0000\n", "Zeile 1: Record zu kurz"},
      {":0200000000FE\n", "Zeile 1: Länge passt nicht"},
  };
  for (const Fall& f : faelle) {
    auto r = ParseIntelHexImageSized(f.text, kHexAbbildGroesse);
    ASSERT_FALSE(r) << f.text;
    EXPECT_EQ(r.error().message(), f.fehler);
  }

  // Sized: behind the area in the first 64 KiB skipped (the bootloader's part); start
  // addresses place nothing; an extended record of 0 keeps the addresses.
  auto s = ParseIntelHexImageSized(record(0, 0xE000, std::vector<uint8_t>(16, 1)) +
                                       record(0, 0xF000, {1}) + record(3, 0, {0, 0, 0, 0}) +
                                       record(5, 0, {0, 0, 0, 0}) + record(4, 0, {0x00, 0x00}) +
                                       record(0, 0x10, {7}) + ende(),
                                   kHexAbbildGroesse);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->datenBytes, 1);
  EXPECT_EQ(s->bild[0x10], '\x07');
  EXPECT_EQ(s->bild[0xDFF8], '\xFF');
  // A data record without bytes places nothing, wherever it points (as the S88 reader reads it).
  auto leerAussen = ParseIntelHexImageWindow(record(0, 0xE000, {9}) + record(0, 0xF000, {}) +
                                                 ende(),
                                             0xE000, 0x100);
  ASSERT_TRUE(leerAussen) << leerAussen.error().message();
  EXPECT_EQ(leerAussen->datenBytes, 1);
  // A segment address moves the data by 16 bytes a step.
  auto seg = ParseIntelHexImageSized(record(2, 0, {0x01, 0x00}) + record(0, 0x10, {7}) + ende(),
                                     kHexAbbildGroesse);
  ASSERT_TRUE(seg) << seg.error().message();
  EXPECT_EQ(seg->bild[0x1010], '\x07');
  EXPECT_EQ(seg->bild[0x10], '\xFF');

  // Data meant for another address are never written elsewhere: the file is refused, naming
  // the line; so is a record of a type Intel HEX does not have.
  const std::vector<Fall> fremd = {
      {record(0, 0, {1}) + record(4, 0, {0x00, 0x10}) +
           record(0, 0, std::vector<uint8_t>(64, 2)) + ende(),
       "Zeile 3: Daten bei 0x100000 liegen außerhalb des Flash-Bereichs (0x0000–0xDFFF) — "
       "falsche Datei?"},
      {record(2, 0, {0x10, 0x00}) + record(0, 0x20, {1}) + ende(),
       "Zeile 2: Daten bei 0x10020 liegen außerhalb des Flash-Bereichs (0x0000–0xDFFF) — "
       "falsche Datei?"},
      // A record across the end would leave the image short of its first bytes.
      {record(0, 0xDFF8, std::vector<uint8_t>(16, 1)) + ende(),
       "Zeile 1: Daten bei 0xDFF8 reichen über das Ende des Flash-Bereichs (0x0000–0xDFFF) "
       "hinaus — das Abbild wäre unvollständig"},
      {record(0, 0xFFF8, std::vector<uint8_t>(16, 1)) + ende(),
       "Zeile 1: Daten bei 0xFFF8 liegen außerhalb des Flash-Bereichs (0x0000–0xDFFF) — "
       "falsche Datei?"},
      {record(0, 0, {1}) + record(7, 0, {1, 2}) + ende(),
       "Zeile 2: unbekannter Record-Typ 0x07 — falsche Datei?"},
      {record(0, 0, {1}) + record(6, 0, {}) + ende(),
       "Zeile 2: unbekannter Record-Typ 0x06 — falsche Datei?"},
      {record(2, 0, {1}) + ende(), "Zeile 1: Extended-Address-Record mit Länge 1"},
      {record(4, 0, {0, 0, 1}) + ende(), "Zeile 1: Extended-Address-Record mit Länge 3"},
      {record(5, 0, {0, 0}) + ende(), "Zeile 1: Startadress-Record mit Länge 2"},
  };
  for (const Fall& f : fremd) {
    auto r = ParseIntelHexImageSized(f.text, kHexAbbildGroesse);
    ASSERT_FALSE(r) << f.text;
    EXPECT_EQ(r.error().message(), f.fehler);
  }
  auto fensterFremd = ParseIntelHexImageWindow(record(4, 0, {0x00, 0x03}) + record(0, 0xE000, {9}) +
                                                   record(7, 0, {}) + ende(),
                                               0x3E000, 0x2000);
  ASSERT_FALSE(fensterFremd);
  EXPECT_EQ(fensterFremd.error().message(), "Zeile 3: unbekannter Record-Typ 0x07 — falsche Datei?");
  auto fensterSegment =
      ParseIntelHexImageWindow(record(2, 0, {0x30, 0x00}) + record(0, 0x10, {9}) + ende(),
                               0x30000, 0x100);
  ASSERT_TRUE(fensterSegment) << fensterSegment.error().message();
  EXPECT_EQ(fensterSegment->bild[0x10], '\x09');

  // Window form.
  auto w = ParseIntelHexImageWindow(record(4, 0, {0x00, 0x03}) + record(0, 0xE000, {9}) + ende(),
                                    0x3E000, 0x2000);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->bild[0], '\x09');
  auto aussen = ParseIntelHexImageWindow(record(0, 0xE000, {9}) + ende(), 0x3E000, 0x2000);
  ASSERT_FALSE(aussen);
  EXPECT_EQ(aussen.error().message(),
            "Zeile 1: Daten bei 0xE000 liegen außerhalb des Flash-Fensters 0x3E000–0x3FFFF — "
            "falsche Datei fürs Modul?");
  auto hoch = ParseIntelHexImageWindow(record(4, 0, {0x01, 0x03}) + record(0, 0xE000, {9}),
                                       0x3E000, 0x2000);
  ASSERT_FALSE(hoch);
  EXPECT_NE(hoch.error().message().find("0x103E000"), std::string::npos);
  auto lang = ParseIntelHexImageWindow(record(4, 0, {0, 0, 0, 3}), 0, 16);
  ASSERT_FALSE(lang);
  EXPECT_EQ(lang.error().message(), "Zeile 1: Extended-Address-Record mit Länge 4");
  auto leer = ParseIntelHexImageWindow(record(4, 0, {0, 3}) + ende(), 0x30000, 16);
  ASSERT_FALSE(leer);
  EXPECT_EQ(leer.error().message(), "keine Daten im Flash-Fenster — falsche Datei?");
  EXPECT_EQ(ParseIntelHexImageSized(plain, 0).error().message(), "ungültige Abbildgröße 0");

  EXPECT_EQ(crc16Xmodem("123456789"), 0x31C3);
}

struct Lauf {
  std::vector<int> prozente;
  std::vector<std::string> status;
  FwFortschritt f() {
    return [this](int p, const std::string&, const std::string& s) {
      prozente.push_back(p);
      status.push_back(s);
    };
  }
};

int zaehlen(const fakes::FakeDravo& fake, uint8_t cmd) {
  int n = 0;
  for (const fakes::DravoEmpfang& e : fake.empfangen())
    if (e.anschluss == fakes::DravoAnschluss::bootloader && e.raw.size() >= 3 &&
        static_cast<uint8_t>(e.raw[1]) == cmd)
      ++n;
  return n;
}

TEST(DravoFirmware, HexPathFlashesThroughTheBootloader) {
  base::SimClock clock;
  net::MemNetwork mem(clock);
  fakes::FakeDravo fake({.net = &mem,
                         .port = kProtokollPort,
                         .bootPort = kBootloaderPort,
                         .type = 3,
                         .major = 1,
                         .minor = 0,
                         .patch = 0,
                         .lader = fakes::DravoLader{.nachher = {1, 5, 3}}});
  Lauf lauf;
  const std::string hex = kleineApp();
  auto r = flashFirmware(base::Context::background(), "127.0.0.1", kBootloaderPort, 3, hex,
                         lauf.f(), mem);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Version, "01.05.03");
  EXPECT_EQ(zaehlen(fake, kCmdFwSchreiben), 224);
  EXPECT_TRUE(fake.laderFertig());
  EXPECT_EQ(fake.laderAbbild(), ParseIntelHexImageSized(hex, kHexAbbildGroesse)->bild);
  // Every block is 260 bytes behind the packet head.
  for (const fakes::DravoEmpfang& e : fake.empfangen())
    if (static_cast<uint8_t>(e.raw[1]) == kCmdFwSchreiben) {
      ASSERT_EQ(e.raw.size(), 3u + 260u);
    }

  ASSERT_EQ(lauf.prozente.size(), 2u + 224u + 3u);
  EXPECT_EQ(lauf.prozente[0], 1);
  EXPECT_EQ(lauf.prozente[1], 3);
  EXPECT_EQ(lauf.prozente[2], 4 + 80 / 224);
  EXPECT_EQ(lauf.prozente[2 + 223], 84);
  EXPECT_EQ(lauf.prozente[226], 86);
  EXPECT_EQ(lauf.prozente[227], 90);
  EXPECT_EQ(lauf.prozente[228], 100);
  EXPECT_EQ(lauf.status.back(), "Fertig — Gerät meldet v01.05.03 (48 Byte Code).");
}

TEST(DravoFirmware, HexPathRefusalsAndFailures) {
  base::SimClock clock;
  net::MemNetwork mem(clock);
  const std::string hex = kleineApp();
  auto flash = [&](fakes::FakeDravo::Optionen o, uint8_t erwartet = 3) {
    o.net = &mem;
    fakes::FakeDravo fake(o);
    auto r = flashFirmware(base::Context::background(), "127.0.0.1", fake.bootPort(), erwartet,
                           hex, {}, mem);
    return std::pair{r ? std::string("ok") : r.error().message(),
                     zaehlen(fake, kCmdFwSchreiben)};
  };
  auto [typ, typBloecke] = flash({.type = 10, .lader = fakes::DravoLader{}});
  EXPECT_EQ(typ, "falscher Gerätetyp: Gerät meldet 0x0A, erwartet 0x03 — Update abgebrochen");
  EXPECT_EQ(typBloecke, 0);

  auto [s88, s88Bloecke] = flash({.type = 10, .major = 6, .minor = 1, .patch = 0,
                                  .lader = fakes::DravoLader{}},
                                 0);
  EXPECT_EQ(s88,
            "Das Gerät meldet sich als Dravo-S88-Vortell NV (v06.01.00) — er braucht sein .bin "
            "über den ESP32-Weg, keine Intel-HEX. Hier wird nichts geschrieben.");
  EXPECT_EQ(s88Bloecke, 0);
  auto [pravik, pravikBloecke] =
      flash({.type = 9, .major = 2, .minor = 0, .patch = 0, .lader = fakes::DravoLader{}}, 9);
  EXPECT_EQ(pravik.rfind("Das Gerät meldet sich als Dravo-Pravik-Vortell NV (v02.00.00)", 0), 0u);
  EXPECT_EQ(pravikBloecke, 0);
  // The same devices in their bootloader are taken.
  EXPECT_EQ(flash({.type = 10, .major = 6, .lader = fakes::DravoLader{.imBootloader = true}}, 10)
                .first,
            "ok");
  EXPECT_EQ(flash({.type = 9, .major = 2, .lader = fakes::DravoLader{.imBootloader = true}}, 9)
                .first,
            "ok");

  // A NACK on block 7 (the eighth) is not retried.
  auto [nack, nackBloecke] = flash({.type = 3, .lader = fakes::DravoLader{.nackBlock = 0x0700}});
  EXPECT_EQ(nack.rfind("Block 8/224 (Offset 0x0700) fehlgeschlagen: ", 0), 0u) << nack;
  EXPECT_EQ(nackBloecke, 8);
  // Silence: three attempts, then the block fails.
  auto [still, stillBloecke] = flash({.type = 3, .lader = fakes::DravoLader{.stillBlock = true}});
  EXPECT_EQ(still.rfind("Block 1/224 (Offset 0x0000) fehlgeschlagen: ", 0), 0u) << still;
  EXPECT_EQ(stillBloecke, 3);
  auto [busy, busyBloecke] = flash({.type = 3, .lader = fakes::DravoLader{.busyBlock = true}});
  EXPECT_EQ(busy.rfind("Block 1/224", 0), 0u) << busy;
  EXPECT_GT(busyBloecke, 3);

  // Staying in the bootloader: six polls after the 5 s wait.
  {
    fakes::FakeDravo fake({.net = &mem,
                           .type = 3,
                           .bootMajor = 1,
                           .bootMinor = 2,
                           .lader = fakes::DravoLader{.bleibtImBootloader = true}});
    const base::Duration vorher = clock.elapsed();
    auto r = flashFirmware(base::Context::background(), "127.0.0.1", fake.bootPort(), 3, hex, {},
                           mem);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Gerät blieb im Bootloader (Bootloader 01.02) — Update bitte wiederholen");
    ASSERT_NE(r.error().as<DeviceVersion>(), nullptr);
    EXPECT_TRUE(r.error().as<DeviceVersion>()->Bootloader);
    int versionen = 0;
    for (const fakes::DravoEmpfang& e : fake.empfangen())
      if (static_cast<uint8_t>(e.raw[1]) == kCmdGetVersion) ++versionen;
    EXPECT_EQ(versionen, 1 + 6);
    EXPECT_GE(clock.elapsed() - vorher, 5s + 5 * 1200ms);
  }
  // A short version answer.
  {
    fakes::FakeDravo fake({.net = &mem, .type = 3, .lader = fakes::DravoLader{}});
    fake.skript(kCmdGetVersion, {.payload = {3, 1, 0}}, fakes::DravoAnschluss::bootloader);
    auto r = flashFirmware(base::Context::background(), "127.0.0.1", fake.bootPort(), 3, hex, {},
                           mem);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              base::sprintf("Gerät antwortet nicht auf %d: Versions-Antwort zu kurz (3 Byte)",
                            fake.bootPort()));
  }
}

// An ESP32 application image of `groesse` bytes with its descriptor.
std::string espBild(size_t groesse, std::string_view version = "6.1.2",
                    std::string_view projekt = "S88VortellNV") {
  std::string b(groesse, '\x5A');
  b[0] = '\xE9';
  const uint32_t magie = 0xABCD5432;
  for (int i = 0; i < 4; ++i) b[32 + i] = static_cast<char>(magie >> (8 * i) & 0xFF);
  auto setzen = [&](size_t an, size_t breite, std::string_view t) {
    std::fill(b.begin() + an, b.begin() + an + breite, '\0');
    b.replace(an, t.size(), t);
  };
  setzen(48, 32, version);
  setzen(80, 32, projekt);
  setzen(128, 16, "Jan  1 2027");
  setzen(144, 32, "v5.1");
  return b;
}

TEST(DravoFirmware, EspImageChecks) {
  EXPECT_EQ(PruefeEspAbbild(std::string(100, ':')).error().message().rfind(
                "Datei ist nur 100 Byte groß", 0),
            0u);
  EXPECT_EQ(PruefeEspAbbild(std::string(300000, ':')).error().message().rfind(
                "das sieht nach einer Intel-HEX-Datei aus", 0),
            0u);
  EXPECT_EQ(PruefeEspAbbild(std::string(kEspMax + 1, '\xE9')).error().message(),
            "Datei ist 8388609 Byte groß — das passt in keine Update-Hälfte des Geräts");
  EXPECT_EQ(PruefeEspAbbild(std::string(kEspMin, '\x01')).error().message(),
            "kein ESP32-Abbild: die Datei beginnt mit 0x01, erwartet 0xE9");

  auto info = PruefeEspAbbildFuer(espBild(kEspMin, "v6.1.2", "s88vortellnv"), "S88VortellNV");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->version, "v6.1.2");
  EXPECT_EQ(info->datum, "Jan  1 2027");
  EXPECT_EQ(info->idf, "v5.1");
  EXPECT_EQ(PruefeEspAbbildFuer(espBild(kEspMin, "  "), "S88VortellNV").error().message(),
            "das Abbild nennt keine Version — ohne sie lässt sich der Erfolg nicht prüfen");
  EXPECT_EQ(
      PruefeEspAbbildFuer(espBild(kEspMin, "1", "Andere"), "S88VortellNV").error().message(),
      "falsches Produkt: die Datei ist für \"Andere\", erwartet wird \"S88VortellNV\" — Update "
      "abgebrochen, bevor ein einziges Byte zum Gerät geht");
  std::string ohne = espBild(kEspMin);
  ohne[32] = 0;
  EXPECT_EQ(LiesEspAppInfo(ohne).error().message().rfind(
                "kein gültiger App-Descriptor an Offset 32 (0xABCD5400 statt 0xABCD5432)", 0),
            0u);

  EXPECT_TRUE(versionenGleich("06.01.02", "v6.1.2"));
  EXPECT_FALSE(versionenGleich("6.1", "6.1.0"));
  EXPECT_FALSE(versionenGleich("6.x", "6.x"));
  EXPECT_TRUE(versionenGleich(" v 7.-0 ", "7.0"));
}

TEST(DravoFirmware, EspPath) {
  base::SimClock clock;
  net::MemNetwork mem(clock);
  struct Ergebnis {
    std::string text;
    int seiten = 0;
    std::vector<int> prozente;
    std::string bild;
  };
  auto flash = [&](fakes::DravoLader lader, const std::string& bild) {
    lader.esp32 = true;
    fakes::FakeDravo fake({.net = &mem, .type = 10, .major = 6, .minor = 0, .patch = 9,
                           .lader = lader});
    Lauf lauf;
    auto r = flashESP32(base::Context::background(), "127.0.0.1", fake.bootPort(), 10,
                        "S88VortellNV", lauf.f(), bild, mem);
    Ergebnis e{r ? "ok" : r.error().message(), zaehlen(fake, kCmdFwSchreiben), lauf.prozente,
               fake.laderAbbild()};
    if (r) e.text = lauf.status.back();
    return e;
  };
  const std::string bild = espBild(kEspMin);
  Ergebnis gut = flash({}, bild);
  EXPECT_EQ(gut.text, "Fertig — das Gerät meldet v6.1.2.");
  EXPECT_EQ(gut.seiten, 188);
  ASSERT_EQ(gut.bild.size(), 188u * 1400u);
  EXPECT_EQ(gut.bild.substr(0, bild.size()), bild);
  EXPECT_EQ(gut.bild.substr(bild.size()), std::string(188 * 1400 - bild.size(), '\xFF'));
  EXPECT_EQ(gut.prozente.back(), 100);

  Ergebnis anderes = flash({.nvKennung = 0x11}, bild);
  EXPECT_EQ(anderes.text.rfind("Das Gerät weist sich als 0x11 aus, ", 0), 0u);
  EXPECT_EQ(anderes.seiten, 0);
  EXPECT_EQ(flash({.nvKennung = std::nullopt}, bild).text, "Fertig — das Gerät meldet v6.1.2.");
  EXPECT_EQ(flash({}, espBild(kEspMin, " ")).seiten, 0);

  Ergebnis offen = flash({.updateOffen = true}, bild);
  EXPECT_EQ(offen.text.rfind("Das Gerät lehnt schon die erste Seite ab.", 0), 0u);
  Ergebnis fuenf = flash({.nackBlock = 5}, bild);
  EXPECT_EQ(fuenf.text.rfind("Abbruch bei Seite 6 von 188 (7000 von 262144 Byte übertragen, 2%). "
                             "Das Gerät hat die Seite ABGELEHNT.",
                             0),
            0u)
      << fuenf.text;

  // No finish answer; the first two version queries after it go unanswered.
  Ergebnis spaet = flash({.abschlussStill = true, .stillNachAbschluss = 2}, bild);
  EXPECT_EQ(spaet.text, "Fertig — das Gerät meldet v6.1.2.");
  Ergebnis alt = flash({.bleibtAlt = true}, bild);
  EXPECT_EQ(alt.text,
            "Das Gerät ist wieder da, meldet aber v06.00.09 statt der erwarteten v6.1.2. Das "
            "Update wurde also nicht aktiviert; das Gerät läuft auf seinem bisherigen Stand");
  EXPECT_EQ(alt.prozente.back(), 101);
}

}  // namespace
}  // namespace talvor::dravo
