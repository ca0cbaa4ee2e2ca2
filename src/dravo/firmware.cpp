/*
 * Writes new firmware to a device over UDP, along two separate paths: flashFirmware sends an Intel
 * HEX file as a fixed-size memory image, flashESP32 sends a binary application image page by page.
 * Both follow the same order: check the file, ask the device for its type and version, transfer
 * the data, send a closing command, then poll until the device answers from its firmware again.
 * The file and device checks come before the first write, so a refusal there leaves the device
 * untouched. Progress goes out through an optional callback, and the context is checked between
 * steps so that a caller can cancel.
 */
#include "dravo/firmware.h"

#include <algorithm>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "dravo/packet.h"

namespace talvor::dravo {

using namespace std::chrono_literals;

namespace {

// Returns -1 for anything that is no hex digit; hexBytes relies on the negative value to reject
// the whole string.
int hexZiffer(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits to bytes; nothing for an odd length or a non-hex character.
std::optional<std::vector<uint8_t>> hexBytes(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    const int h = hexZiffer(s[i]), l = hexZiffer(s[i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(h << 4 | l));
  }
  return out;
}

// Both forms of the reader; `fenster` chooses the window form. Both follow the extended
// addresses (type 04, linear; type 02, segment), so a data record is placed at its absolute
// address or not at all; a record of a type that is not Intel HEX's refuses the file.
base::Result<HexAbbild> hexLesen(std::string_view text, bool fenster, int64_t basis,
                                 int64_t groesse) {
  // The size is checked before it is cast to size_t, where a negative value would become a huge
  // allocation.
  if (groesse <= 0) return base::fail(base::sprintf("ungültige Abbildgröße %d", groesse));
  if (fenster && basis < 0) return base::fail(base::sprintf("ungültige Fenster-Basis %d", basis));
  HexAbbild a;
  // Bytes that no record covers stay 0xFF. They are part of the image, so flashFirmware transfers
  // them and includes them in the checksum.
  a.bild.assign(static_cast<size_t>(groesse), '\xFF');
  int64_t erweitert = 0;  // the absolute address of record address 0
  for (const auto& [zeile, roh] : hexZeilen(text)) {
    // Reading the first character needs no length check, because hexZeilen leaves out blank lines.
    if (roh[0] != ':') return base::fail(base::sprintf("Zeile %d: kein Intel-HEX-Record", zeile));
    std::optional<std::vector<uint8_t>> b = hexBytes(roh.substr(1));
    if (!b) return base::fail(base::sprintf("Zeile %d: ungültiges Hex", zeile));
    // Five bytes are the smallest record: count, two address bytes, type and checksum. The
    // accesses to the first four bytes below depend on this check.
    if (b->size() < 5) return base::fail(base::sprintf("Zeile %d: Record zu kurz", zeile));
    unsigned summe = 0;
    for (uint8_t x : *b) summe += x;
    // The checksum byte is chosen so that the sum of the whole record is a multiple of 256. For
    // :0400000001020304F2 the bytes before it add up to 0x0E, and 0x0E + 0xF2 = 0x100.
    if (summe % 256 != 0)
      return base::fail(base::sprintf("Zeile %d: Prüfsumme falsch — Datei beschädigt?", zeile));
    const int anzahl = (*b)[0];
    // The count covers the data bytes alone, hence the 5 for the other fields. After this check,
    // reading anzahl bytes from daten stays inside the record.
    if (static_cast<int>(b->size()) != anzahl + 5)
      return base::fail(base::sprintf("Zeile %d: Länge passt nicht", zeile));
    const int64_t adresse = int64_t{(*b)[1]} << 8 | (*b)[2];
    const uint8_t typ = (*b)[3];
    const uint8_t* daten = b->data() + 4;
    // The end record stops the reading, so lines after it are neither checked nor placed. A file
    // without one is read to its last line.
    if (typ == 0x01) break;
    if (typ == 0x00) {
      if (anzahl == 0) continue;  // places nothing, wherever it points
      const int64_t absolut = erweitert + adresse;
      // Without a window, take a size of 0x7000 and records of 16 bytes: one at 0x6FF8 crosses the
      // end and is refused, one at 0x7800 is skipped, and one at 0x10000 is refused as belonging
      // elsewhere.
      int64_t ziel = absolut;
      if (fenster) {
        // The window form subtracts the base: with basis 0x10000, data at 0x10100 lands at image
        // offset 0x100. Here every byte outside the window is an error; nothing is skipped.
        ziel = absolut - basis;
        if (ziel < 0 || ziel + anzahl > groesse)
          return base::fail(base::sprintf(
              "Zeile %d: Daten bei 0x%X liegen außerhalb des Flash-Fensters 0x%X–0x%X — falsche "
              "Datei fürs Modul?",
              zeile, absolut, basis, basis + groesse - 1));
      } else if (ziel < groesse && ziel + anzahl > groesse) {
        // Cut at the end, the image would lack the bytes behind it without a word.
        return base::fail(base::sprintf(
            "Zeile %d: Daten bei 0x%X reichen über das Ende des Flash-Bereichs (0x0000–0x%04X) "
            "hinaus — das Abbild wäre unvollständig",
            zeile, absolut, groesse - 1));
      } else if (ziel + anzahl > groesse) {
        // Behind the application area in the first 64 KiB (the bootloader's part of a whole
        // flash file) is not ours to write; data for an address beyond is for another memory.
        if (absolut + anzahl > 0x10000)
          return base::fail(base::sprintf(
              "Zeile %d: Daten bei 0x%X liegen außerhalb des Flash-Bereichs (0x0000–0x%04X) — "
              "falsche Datei?",
              zeile, absolut, groesse - 1));
        continue;
      }
      // The branches above have established that the target range lies inside the image, so the
      // copy needs no further bounds check.
      std::copy(daten, daten + anzahl, a.bild.begin() + ziel);
      // This counts the bytes copied, not the extent of the image; two records for the same
      // address count twice.
      a.datenBytes += anzahl;
    } else if (typ == 0x02 || typ == 0x04) {
      if (anzahl != 2)
        return base::fail(
            base::sprintf("Zeile %d: Extended-Address-Record mit Länge %d", zeile, anzahl));
      const int64_t wert = int64_t{daten[0]} << 8 | daten[1];
      // Each such record replaces the previous base instead of adding to it. The value 0x1000
      // means 0x10000000 in a type 04 record but 0x10000 in a type 02 record.
      erweitert = typ == 0x04 ? wert << 16 : wert << 4;
    } else if (typ == 0x03 || typ == 0x05) {
      // The start address places no data.
      if (anzahl != 4)
        return base::fail(
            base::sprintf("Zeile %d: Startadress-Record mit Länge %d", zeile, anzahl));
    } else {
      return base::fail(base::sprintf(
          "Zeile %d: unbekannter Record-Typ 0x%02X — falsche Datei?", zeile, int{typ}));
    }
  }
  // Skipped records do not count as data, so a file whose records all lie behind the area is
  // refused rather than producing an image of nothing but 0xFF.
  if (a.datenBytes == 0)
    return base::fail(fenster ? std::string("keine Daten im Flash-Fenster — falsche Datei?")
                              : base::sprintf("keine Daten im Flash-Bereich (0x0000–0x%04X) — "
                                              "falsche Datei?",
                                              groesse - 1));
  return a;
}

// The result is a view of the same memory and is valid only as long as the underlying text exists.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Starts the payload of a write or closing command: the guard bytes first, then the given header
// bytes. Callers append their data behind it, because the order is part of the packet layout.
std::vector<uint8_t> mitSchutz(std::initializer_list<uint8_t> kopf) {
  std::vector<uint8_t> p(kWriteGuard.begin(), kWriteGuard.end());
  p.insert(p.end(), kopf);
  return p;
}

void melden(const FwFortschritt& f, int percent, const std::string& phase,
            const std::string& status) {
  if (f) f(percent, phase, status);
}

// For use after an interrupted sleep; the fallback makes sure that an error is returned even when
// the context itself names none.
base::Error kontextFehler(const base::Context& ctx) {
  return ctx.err().value_or(base::Error("context canceled"));
}

// A text field of the descriptor: up to its first zero byte, trimmed.
std::string feld(std::string_view bild, size_t von, size_t breite) {
  std::string_view f = bild.substr(von, breite);
  if (size_t n = f.find('\0'); n != std::string_view::npos) f = f.substr(0, n);
  return std::string(base::trimSpace(f));
}

// Splits a version into numbers, so " v1.2 " becomes {1, 2}. A single part that is not a number
// makes the whole version unreadable, and nothing is returned instead of a partial list.
std::optional<std::vector<int64_t>> versionsTeile(std::string_view v) {
  v = base::trimSpace(v);
  if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
  v = base::trimSpace(v);
  std::vector<int64_t> teile;
  size_t pos = 0;
  for (;;) {
    size_t ende = v.find('.', pos);
    if (ende == std::string_view::npos) ende = v.size();
    std::optional<int64_t> n = base::parseDecimal(base::trimSpace(v.substr(pos, ende - pos)));
    if (!n) return std::nullopt;
    teile.push_back(*n);
    // Leaving here matters: moving on would set pos one past the end, and the next substr would
    // throw.
    if (ende == v.size()) break;
    pos = ende + 1;
  }
  return teile;
}

// The device's type and version before anything is written; another type than expected
// (0: any) refuses the update.
base::Result<DeviceVersion> geraetPruefen(std::string_view host, int port, uint8_t erwartetTyp,
                                          net::Network& net) {
  base::Result<DeviceVersion> dv = ReadDeviceVersionPort(host, port, 0s, net);
  if (!dv) return base::fail(base::errorf("Gerät antwortet nicht auf %d: %w", port, dv.error()));
  if (erwartetTyp != 0 && dv->Type != erwartetTyp)
    return base::fail(base::sprintf(
        "falscher Gerätetyp: Gerät meldet 0x%02X, erwartet 0x%02X — Update abgebrochen",
        int{dv->Type}, int{erwartetTyp}));
  return dv;
}

}  // namespace

// The number counts blank lines too, so that error messages name the line as an editor shows it.
// Blank lines themselves are left out of the result.
std::vector<HexZeile> hexZeilen(std::string_view text) {
  std::vector<HexZeile> out;
  int nr = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t ende = text.find('\n', pos);
    if (ende == std::string_view::npos) ende = text.size();
    const std::string_view roh = base::trimSpace(text.substr(pos, ende - pos));
    pos = ende + 1;
    ++nr;
    if (!roh.empty()) out.push_back({nr, roh});
  }
  return out;
}

base::Result<HexAbbild> ParseIntelHexImageSized(std::string_view text, int64_t groesse) {
  return hexLesen(text, false, 0, groesse);
}

base::Result<HexAbbild> ParseIntelHexImageWindow(std::string_view text, int64_t basis,
                                                 int64_t groesse) {
  return hexLesen(text, true, basis, groesse);
}

// CRC-16 with polynomial 0x1021 and start value 0, highest bit first, no final inversion. The
// single byte 0x01 enters as 0x0100, reaches 0x8000 after seven shifts, and the eighth yields
// 0x1021. Empty input gives 0.
uint16_t crc16Xmodem(std::string_view daten) {
  uint16_t crc = 0;
  for (unsigned char c : daten) {
    crc ^= static_cast<uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<uint16_t>(crc << 1 ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// Makes up to three attempts with 800 ms each and returns the last error when all of them fail.
// Cancellation is noticed between attempts, not during one.
base::Result<void> fwRequest(const base::Context& ctx, std::string_view host, int port,
                             uint8_t cmd, std::span<const uint8_t> payload, net::Network& net) {
  std::optional<base::Error> letzter;
  for (int versuch = 0; versuch < 3; ++versuch) {
    if (ctx.err()) return base::fail(*ctx.err());
    base::Result<Packet> a = RequestUDP(host, port, cmd, payload, 800ms, net);
    if (a) return {};
    // A rejection is an answer from the device, so it is passed on at once; the repeats are for
    // the other errors, such as a lost packet.
    if (a.error().is(kNACKAbgelehnt)) return base::fail(a.error());
    letzter = a.error();
  }
  return base::fail(*letzter);
}

// Returns an error for devices that must not be written along the Intel HEX path, nothing for the
// others. flashFirmware calls it with the type and version the device has just reported, before
// the first block.
std::optional<base::Error> atmegaWegGesperrt(uint8_t type, std::string_view version, bool) {
  if (PravikVortellNV(type, version))
    return base::Error(base::sprintf(
        "Das Gerät meldet sich als Dravo-Pravik-Vortell NV (v%s) — hier wird nichts geschrieben. "
        "%s",
        version,
        "Der Dravo-Pravik-Vortell NV aktualisiert sich über seine Geräte-Oberfläche (System → "
        "Updates)."));
  if (S88VortellNV(type, version))
    return base::Error(base::sprintf(
        "Das Gerät meldet sich als Dravo-S88-Vortell NV (v%s) — er braucht sein .bin über den "
        "ESP32-Weg, keine Intel-HEX. Hier wird nichts geschrieben.",
        version));
  return std::nullopt;
}

// Success means that the device answered from its firmware after the restart; the version it
// reports is returned but not compared with the file. Any failure during the transfer returns
// before the closing command is sent.
base::Result<DeviceVersion> flashFirmware(const base::Context& ctx, std::string_view host,
                                          int port, uint8_t erwartetTyp, std::string_view hex,
                                          const FwFortschritt& f, net::Network& net) {
  melden(f, 1, "parse", "Firmware-Datei wird geprüft …");
  base::Result<HexAbbild> abbild = ParseIntelHexImageSized(hex, kHexAbbildGroesse);
  if (!abbild) return base::fail(abbild.error());
  const std::string& bild = abbild->bild;

  melden(f, 3, "verify", "Gerät wird geprüft (Typ + Version) …");
  base::Result<DeviceVersion> dv = geraetPruefen(host, port, erwartetTyp, net);
  if (!dv) return base::fail(dv.error());
  if (std::optional<base::Error> nein = atmegaWegGesperrt(dv->Type, dv->Version, dv->Bootloader))
    return base::fail(*nein);

  constexpr int kBloecke = kHexAbbildGroesse / kHexBlock;
  // Every block of the image is sent, including those that hold nothing but 0xFF.
  for (int i = 0; i < kBloecke; ++i) {
    if (ctx.err()) return base::fail(*ctx.err());
    const int adresse = i * kHexBlock;
    // The address goes out high byte first: 0x1280 becomes 0x12, 0x80.
    std::vector<uint8_t> p = mitSchutz(
        {static_cast<uint8_t>(adresse >> 8), static_cast<uint8_t>(adresse & 0xFF)});
    std::span<const uint8_t> block = bytes(bild).subspan(adresse, kHexBlock);
    p.insert(p.end(), block.begin(), block.end());
    if (base::Result<void> r = fwRequest(ctx, host, port, kCmdFwSchreiben, p, net); !r)
      return base::fail(base::errorf("Block %d/%d (Offset 0x%04X) fehlgeschlagen: %w", i + 1,
                                     kBloecke, adresse, r.error()));
    // The transfer takes the range from 4 to 84 percent; with 100 blocks, block 50 reports 4 + 80
    // * 50 / 100 = 44.
    melden(f, 4 + 80 * (i + 1) / kBloecke, "blocks",
           base::sprintf("Block %d/%d übertragen …", i + 1, kBloecke));
  }

  // The checksum covers the full image with its 0xFF filling, which matches the bytes sent in the
  // blocks.
  const uint16_t crc = crc16Xmodem(bild);
  melden(f, 86, "finish", "Prüfsumme wird gesendet — Gerät flasht …");
  const std::vector<uint8_t> abschluss =
      mitSchutz({static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)});
  if (base::Result<void> r = fwRequest(ctx, host, port, kCmdFwAbschluss, abschluss, net); !r)
    return base::fail(
        base::errorf("Abschluss 0xFB fehlgeschlagen (CRC %04X): %w", int{crc}, r.error()));

  melden(f, 90, "reboot", "Gerät startet neu …");
  if (!net.clock().sleepCtx(ctx, 5s)) return base::fail(kontextFehler(ctx));
  base::Result<DeviceVersion> zuletzt = base::fail("noch nicht gefragt");
  for (int poll = 0; poll < 6; ++poll) {
    if (ctx.err()) return base::fail(*ctx.err());
    zuletzt = ReadDeviceVersionPort(host, port, 1500ms, net);
    // An answer from the bootloader does not end the polling, because the device may still be on
    // its way into the new firmware.
    if (zuletzt && !zuletzt->Bootloader) {
      melden(f, 100, "done",
             base::sprintf("Fertig — Gerät meldet v%s (%d Byte Code).", zuletzt->Version,
                           abbild->datenBytes));
      return *zuletzt;
    }
    // Not watching the context: the device is mid-restart, the pause is short.
    if (poll < 5) net.clock().sleep(1200ms);
  }
  if (!zuletzt)
    return base::fail(
        base::errorf("Gerät meldet sich nach dem Update nicht: %w", zuletzt.error()));
  // The device did answer, so its last reported version is attached to the error for the caller.
  // The branch before it had no answer to attach.
  return base::fail(base::Error::withDetail(
      base::sprintf("Gerät blieb im Bootloader (%s) — Update bitte wiederholen", zuletzt->Version),
      *zuletzt));
}

// --- ESP32 path ---

base::Result<void> PruefeEspAbbild(std::string_view bild) {
  const int64_t n = static_cast<int64_t>(bild.size());
  // The size test has to come first, since the first byte is read further down and an empty file
  // has none.
  if (n < kEspMin)
    return base::fail(base::sprintf(
        "Datei ist nur %d Byte groß — ein VortellNV-Abbild ist rund 2 MB. Vermutlich die falsche "
        "Datei (eine .hex gehört zu den Bus-Modulen, hier braucht es die .bin)",
        n));
  if (n > kEspMax)
    return base::fail(
        base::sprintf("Datei ist %d Byte groß — das passt in keine Update-Hälfte des Geräts", n));
  const auto erstes = static_cast<uint8_t>(bild[0]);
  // The HEX file would also fail the next test; checking for its colon first allows a message that
  // names the mix-up.
  if (erstes == ':')
    return base::fail(
        "das sieht nach einer Intel-HEX-Datei aus (beginnt mit ':') — der Dravo-S88-VortellNV "
        "braucht die .bin, nicht die .hex");
  if (erstes != 0xE9)
    return base::fail(base::sprintf(
        "kein ESP32-Abbild: die Datei beginnt mit 0x%02X, erwartet 0x%02X", int{erstes}, 0xE9));
  return {};
}

base::Result<EspAppInfo> LiesEspAppInfo(std::string_view bild) {
  // 288 is the 32 bytes before the application descriptor plus the descriptor's 256. This one
  // check covers the fixed offsets read below, the last of which ends at 176.
  if (bild.size() < 288)
    return base::fail(
        base::sprintf("Datei ist zu kurz für ein ESP32-Abbild (%d Byte)", bild.size()));
  const auto erstes = static_cast<uint8_t>(bild[0]);
  if (erstes != 0xE9)
    return base::fail(base::sprintf("kein ESP32-Abbild: beginnt mit 0x%02X statt 0x%02X",
                                    int{erstes}, 0xE9));
  uint32_t magie = 0;
  // The magic number is stored low byte first, so the loop runs from the highest byte down. The
  // bytes 32 54 CD AB at offsets 32 to 35 give 0xABCD5432.
  for (int i = 3; i >= 0; --i) magie = magie << 8 | static_cast<uint8_t>(bild[32 + i]);
  if (magie != 0xABCD5432u)
    return base::fail(base::sprintf(
        "kein gültiger App-Descriptor an Offset %d (0x%08X statt 0x%08X) — die Datei ist zwar ein "
        "ESP32-Abbild, aber keine reguläre Anwendung",
        32, int64_t{magie}, int64_t{0xABCD5432}));
  return EspAppInfo{.projekt = feld(bild, 80, 32),
                    .version = feld(bild, 48, 32),
                    .idf = feld(bild, 144, 32),
                    .datum = feld(bild, 128, 16)};
}

base::Result<EspAppInfo> PruefeEspAbbildFuer(std::string_view bild, std::string_view produkt) {
  if (base::Result<void> r = PruefeEspAbbild(bild); !r) return base::fail(r.error());
  base::Result<EspAppInfo> info = LiesEspAppInfo(bild);
  if (!info) return info;
  // An empty product name switches this comparison off; otherwise the names must match apart from
  // upper and lower case.
  if (!produkt.empty() && !base::equalFold(info->projekt, produkt))
    return base::fail(base::sprintf(
        "falsches Produkt: die Datei ist für %q, erwartet wird %q — Update abgebrochen, bevor ein "
        "einziges Byte zum Gerät geht",
        info->projekt, produkt));
  // flashESP32 recognises success by comparing the reported version with this one, so an image
  // without a version could not be confirmed afterwards.
  if (base::trimSpace(info->version).empty())
    return base::fail(
        "das Abbild nennt keine Version — ohne sie lässt sich der Erfolg nicht prüfen");
  return info;
}

// Keeps three outcomes apart: confirmed, another code, and no usable answer. In the last case the
// error is always set, which flashESP32 relies on when it prints the message. An empty payload
// counts as no answer.
NVAntwort BestaetigeNVLive(std::string_view host, int port, base::Duration timeout,
                           net::Network& net) {
  if (timeout <= base::Duration::zero()) timeout = 1200ms;
  base::Result<Packet> a = RequestUDP(host, port, kCmdNVKennung, {}, timeout, net);
  if (!a) return {NVAuskunft::keine, 0, a.error()};
  const json::Bytes& p = a->Payload;
  if (p.empty()) return {NVAuskunft::keine, 0, base::Error("0x0E-Antwort ohne Kennung")};
  const uint8_t code = p[0];
  if (code == kNVKennung) return {NVAuskunft::bestaetigt, code, std::nullopt};
  return {NVAuskunft::anderes, code, std::nullopt};
}

// Compares the numbers, not the text, so "v1.2" equals "1.2". The number of parts matters: "1.2"
// and "1.2.0" differ. A version that cannot be read equals nothing, not even the same text.
bool versionenGleich(std::string_view a, std::string_view b) {
  std::optional<std::vector<int64_t>> x = versionsTeile(a), y = versionsTeile(b);
  return x && y && *x == *y;
}

// Success needs more than an answer after the restart: the device must report the version named in
// the image and, if a type was expected, that type. A missing reply to the closing command
// therefore does not decide the result.
base::Result<DeviceVersion> flashESP32(const base::Context& ctx, std::string_view host, int port,
                                       uint8_t erwartetTyp, std::string_view produkt,
                                       const FwFortschritt& f, std::string_view bild,
                                       net::Network& net) {
  melden(f, 1, "parse", "Firmware-Datei wird geprüft …");
  base::Result<EspAppInfo> info = PruefeEspAbbildFuer(bild, produkt);
  if (!info) return base::fail(info.error());
  const int64_t laenge = static_cast<int64_t>(bild.size());
  melden(f, 2, "parse", base::sprintf("%s %s — %d Byte", info->projekt, info->version, laenge));

  melden(f, 3, "verify", "Gerät wird geprüft (Typ + Version) …");
  base::Result<DeviceVersion> dv = geraetPruefen(host, port, erwartetTyp, net);
  if (!dv) return base::fail(dv.error());
  NVAntwort nv = BestaetigeNVLive(host, port, 1500ms, net);
  // A different code stops the update, while silence lets it continue on the strength of the type
  // and version already read.
  if (nv.auskunft == NVAuskunft::anderes)
    return base::fail(base::sprintf(
        "Das Gerät weist sich als 0x%02X aus, nicht als Dravo-S88-VortellNV (0x%02X). Hier wird "
        "nichts geschrieben — der Empfänger prüft nicht, was er bekommt",
        int{nv.code}, int{kNVKennung}));
  if (nv.auskunft == NVAuskunft::bestaetigt) {
    melden(f, 4, "verify", "Gerät bestätigt sich als Dravo-S88-VortellNV.");
  } else {
    melden(f, 4, "verify",
           base::sprintf("Gerät beantwortet die NV-Abfrage nicht (%v) — bei älteren Ständen "
                         "normal; es gilt die Auskunft aus Typ 0x%02X und v%s.",
                         nv.fehler->message(), int{dv->Type}, dv->Version));
  }

  // Rounds up so that a partial last page is sent too: with a page size of 1000, 2500 bytes would
  // make (2500 + 999) / 1000 = 3 pages.
  const int64_t seiten = (laenge + kEspSeite - 1) / kEspSeite;
  for (int64_t i = 0; i < seiten; ++i) {
    if (ctx.err()) return base::fail(*ctx.err());
    std::vector<uint8_t> p =
        mitSchutz({static_cast<uint8_t>(i >> 8 & 0xFF), static_cast<uint8_t>(i & 0xFF)});
    const std::string_view stueck = bild.substr(static_cast<size_t>(i * kEspSeite), kEspSeite);
    p.insert(p.end(), stueck.begin(), stueck.end());
    // The last piece may be shorter than a page; it is filled up with 0xFF so that it goes out at
    // the same length as the others.
    p.resize(4 + kEspSeite, 0xFF);
    // Pages bypass fwRequest and its repeats, so the first error here ends the update.
    base::Result<Packet> a =
        RequestUDP(host, port, kCmdFwSchreiben, p, i == 0 ? 8s : 6s, net);
    if (a) {
      melden(f, static_cast<int>(4 + 80 * (i + 1) / seiten), "blocks",
             base::sprintf("Seite %d/%d übertragen …", i + 1, seiten));
      continue;
    }
    const bool nack = a.error().is(kNACKAbgelehnt);
    // A rejection of the very first page gets its own message, because at that point nothing of
    // this image has been accepted yet.
    if (i == 0 && nack)
      return base::fail(base::sprintf(
          "Das Gerät lehnt schon die erste Seite ab. Meist hängt dort noch ein abgebrochenes "
          "Update: solange eines läuft, nimmt das Gerät kein neues an. Es räumt nach fünf Minuten "
          "ohne Daten von selbst auf — so lange warten oder das Gerät kurz stromlos machen, dann "
          "erneut versuchen. (Ursprüngliche Meldung: %v)",
          a.error().message()));
    const char* grund =
        nack ? "Das Gerät hat die Seite ABGELEHNT. Es hat sie also bekommen, konnte sie aber nicht "
               "in den Flash schreiben — meist, weil die Update-Hälfte voll ist (Abbild zu groß "
               "für dieses Gerät), seltener ein Lösch- oder Schreibfehler. Den genauen Grund nennt "
               "nur das Gerät selbst über seine serielle Ausgabe."
             : "Das Gerät hat nicht geantwortet (Zeitüberschreitung) — Netz oder Gerät prüfen.";
    return base::fail(base::sprintf(
        "Abbruch bei Seite %d von %d (%d von %d Byte übertragen, %d%%). %s Die neue Firmware "
        "wurde NICHT aktiviert — dafür bräuchte es den Abschluss, und der ist nicht gesendet "
        "worden. Im Gerät liegt allerdings ein halb geschriebener Stand in der inaktiven Hälfte; "
        "das Gerät arbeitet weiter mit seiner bisherigen Firmware. Vor einem neuen Versuch den "
        "Zustand klären: eine noch offene Update-Sitzung lehnt gleich die erste Seite ab, sie "
        "endet nach fünf Minuten ohne Daten von selbst oder sofort durch einen Neustart des "
        "Geräts. (Ursprüngliche Meldung: %v)",
        i + 1, seiten, i * kEspSeite, laenge, i * 140000 / laenge, grund, a.error().message()));
  }

  melden(f, 86, "finish", "Abschluss wird gesendet — das Gerät prüft und schreibt …");
  const std::vector<uint8_t> abschluss = mitSchutz({0x00, 0x00});
  base::Result<Packet> fertig = RequestUDP(host, port, kCmdFwAbschluss, abschluss, 20s, net);
  // Only an explicit rejection ends the update here. With a timeout the image may still have been
  // activated, so the search below decides.
  if (!fertig && fertig.error().is(kNACKAbgelehnt))
    return base::fail(base::errorf(
        "Das Gerät hat den Abschluss abgelehnt. Das Abbild wurde nicht aktiviert — meist ist die "
        "Signatur oder die Produktkennung nicht in Ordnung. (%w)",
        fertig.error()));
  melden(f, 88, "finish",
         fertig ? "Abschluss bestätigt — das Gerät startet neu …"
                : "Keine Abschlussantwort — bei älteren Ständen ist das normal, weil das Gerät bei "
                  "Erfolg vor dem Antworten neu startet. Es wird jetzt gesucht …");

  melden(f, 90, "reboot", "Gerät startet neu — es wird wieder gesucht …");
  if (!net.clock().sleepCtx(ctx, 8s)) return base::fail(kontextFehler(ctx));
  std::optional<DeviceVersion> gemerkt;
  for (int k = 0; k < 10; ++k) {
    if (ctx.err()) return base::fail(*ctx.err());
    base::Result<DeviceVersion> v = ReadDeviceVersionPort(host, port, 1500ms, net);
    if (v && !v->Bootloader) {
      // The type is checked again because another device may be answering at this address after
      // the restart.
      if (erwartetTyp != 0 && v->Type != erwartetTyp)
        return base::fail(base::sprintf(
            "Unter dieser Adresse meldet sich jetzt ein anderes Gerät (Typ 0x%02X statt 0x%02X). "
            "Das Update kann nicht als erfolgreich gelten",
            int{v->Type}, int{erwartetTyp}));
      if (versionenGleich(v->Version, info->version)) {
        melden(f, 100, "done", base::sprintf("Fertig — das Gerät meldet v%s.", info->version));
        return *v;
      }
      melden(f, 92 + k, "reboot",
             base::sprintf("Gerät meldet noch v%s, erwartet v%s — weiter warten …", v->Version,
                           info->version));
      // An answer with the old version is not final, as the device may not have restarted yet. It
      // is remembered so that the end can tell a device still on its old version from one that
      // never came back.
      gemerkt = *v;
    }
    if (!net.clock().sleepCtx(ctx, 1500ms)) return base::fail(kontextFehler(ctx));
  }
  if (gemerkt)
    return base::fail(base::Error::withDetail(
        base::sprintf("Das Gerät ist wieder da, meldet aber v%s statt der erwarteten v%s. Das "
                      "Update wurde also nicht aktiviert; das Gerät läuft auf seinem bisherigen "
                      "Stand",
                      gemerkt->Version, info->version),
        *gemerkt));
  // Nothing answered from its firmware during the polling, so the message leaves the outcome open
  // instead of reporting a failed installation.
  return base::fail(base::sprintf(
      "Der Abschluss ist gesendet, aber das Gerät meldet sich innerhalb der Frist nicht wieder. "
      "Ob %s installiert wurde, ist damit UNBESTÄTIGT — bitte den Zustand des Geräts prüfen, "
      "bevor ein neuer Versuch gestartet wird",
      info->version));
}

}  // namespace talvor::dravo
