// The bus-module image and the payloads of the programming-port commands.
#include "base/crypto.h"
#include "base/format.h"
#include "dravo/firmware.h"
#include "dravo/packet.h"
#include "sirdal/drivers/ostrel/busfw.h"

namespace talvor::sirdal::drivers::ostrel {

// Turns Intel HEX text into a padded flash image with block counts and a checksum, and cuts that
// image into the byte strings sent to the module. ParseBusModuleImageAt fills the BusModuleImage
// once; the window check and the block payload then read its Base, Blocks and Data, so these must
// keep agreeing with each other. A block is known by its index alone, which gives both its flash
// address and its offset in Data. The recovery error is built here too, its text drawn from the
// detail it carries.
base::Result<BusModuleImage> ParseBusModuleImageAt(std::string_view hex, int64_t base,
                                                   int64_t padSize) {
  if (padSize < 0) return base::fail(base::sprintf("Abbildgröße %d abgelehnt: negativ", padSize));
  if (padSize == 0) padSize = kBusFwStandardGroesse;
  // Blocks comes from a plain division and busFwBlockNutzlast copies 128 bytes at a time, so a
  // remainder cannot be sent: 0x3800 gives 112 blocks, while 0x3810 would leave 16 bytes that no
  // block covers.
  if (padSize % kBusFwBlock != 0)
    return base::fail(base::sprintf("Abbildgröße %d ist kein Vielfaches der Blockgröße %d",
                                    padSize, kBusFwBlock));
  // A block's flash address has three bytes at most: an image beyond them would be written
  // from address 0 again. Refused before anything is allocated.
  if (base < 0 || base > kBusFwAdresseGrenze || padSize > kBusFwAdresseGrenze - base)
    return base::fail(base::sprintf(
        "Abbild der Größe 0x%X ab 0x%X reicht über den adressierbaren Flash-Bereich hinaus "
        "(bis 0x%X)",
        padSize, base, kBusFwAdresseGrenze - 1));
  base::Result<dravo::HexAbbild> h = base == 0
                                         ? dravo::ParseIntelHexImageSized(hex, padSize)
                                         : dravo::ParseIntelHexImageWindow(hex, base, padSize);
  if (!h) return base::fail(h.error());
  if (h->datenBytes == 0) return base::fail("Firmware-Datei enthält keine Daten");
  BusModuleImage img;
  img.Data = std::move(h->bild);
  img.Bytes = h->datenBytes;
  img.PadSize = padSize;
  img.Base = base;
  img.Blocks = padSize / kBusFwBlock;
  if (base == 0) {
    img.SendBlocks = img.Blocks;
  } else {
    // Only a tail of 0xFF is left out, not a gap in the middle. With the last other byte at offset
    // 300, SendBlocks is 1 + 300 / 128 = 3; an image of nothing but 0xFF still gets one block.
    const size_t letztes = img.Data.find_last_not_of('\xFF');
    img.SendBlocks = letztes == std::string::npos ? 1 : 1 + static_cast<int64_t>(letztes) / kBusFwBlock;
  }
  // The checksum covers the whole of Data, including a 0xFF tail that SendBlocks leaves out. Data
  // must not change after this without a new CRC.
  img.CRC = dravo::crc16Xmodem(img.Data);
  return img;
}

base::Result<void> progravFensterPruefen(const BusModuleImage& img) {
  if (img.Base != kProgravBasis)
    return base::fail(base::sprintf("Prograv-Abbild mit Basis 0x%X — erwartet 0x%X", img.Base,
                                    kProgravBasis));
  const auto laenge = static_cast<int64_t>(img.Data.size());
  // Both the real length and the declared PadSize must end at or below the settings. The full
  // window just fits: 0x3000 + 0x3C800 = 0x3F800, the first address that is not written.
  if (kProgravBasis + laenge > kProgravSettings || kProgravBasis + img.PadSize > kProgravSettings)
    return base::fail(base::sprintf(
        "Prograv-Fenster reicht bis 0x%X — ab 0x%X liegen die Settings, die nie überschrieben "
        "werden dürfen",
        img.Base + std::max(laenge, img.PadSize), kProgravSettings));
  // transferCVProg rounds an odd number of blocks up to a whole pair; with Blocks even, the added
  // block still lies inside Data.
  if (img.Blocks % 2 != 0 || laenge != img.Blocks * kBusFwBlock)
    return base::fail(base::sprintf(
        "Prograv-Abbild: %d Blöcke passen nicht zu ganzen 256-Byte-Paaren", img.Blocks));
  return {};
}

// The index is not checked here: i must lie between 0 and Blocks - 1, and Data must hold Blocks *
// 128 bytes.
std::vector<uint8_t> busFwBlockNutzlast(int64_t adresse, const BusModuleImage& img, int64_t i) {
  const int64_t flash = img.Base + i * kBusFwBlock;
  std::vector<uint8_t> p(dravo::kWriteGuard.begin(), dravo::kWriteGuard.end());
  p.push_back(static_cast<uint8_t>(adresse));
  p.push_back(0x80);
  // The payload grows by one byte in the middle of a large transfer. From base 0x3000, block 415
  // at 0xFF80 sends FF 80, and block 416 at 0x10000 sends 01 00 00.
  if (flash > 0xFFFF) p.push_back(static_cast<uint8_t>(flash >> 16));
  p.push_back(static_cast<uint8_t>(flash >> 8));
  p.push_back(static_cast<uint8_t>(flash));
  const auto an = static_cast<size_t>(i * kBusFwBlock);
  p.insert(p.end(), img.Data.begin() + static_cast<std::ptrdiff_t>(an),
           img.Data.begin() + static_cast<std::ptrdiff_t>(an + kBusFwBlock));
  return p;
}

std::vector<uint8_t> busFwAbschlussNutzlast(int64_t adresse, uint16_t crc) {
  std::vector<uint8_t> p(dravo::kWriteGuard.begin(), dravo::kWriteGuard.end());
  p.insert(p.end(), {static_cast<uint8_t>(adresse), static_cast<uint8_t>(crc >> 8),
                     static_cast<uint8_t>(crc)});
  return p;
}

std::string kurzHash(std::string_view daten) { return base::sha256Hex(daten).substr(0, 16); }

std::string BusFwRecoveryError::text() const {
  if (NichtsGeschrieben)
    return base::sprintf(
        "Übertragung abgebrochen (%s): %s, bevor ein Blockpaar geschrieben wurde — der Flash des "
        "Moduls ist unverändert. Bitte den Bus neu einlesen und das Update erneut starten. "
        "[NEEDS_RECOVERY]",
        Phase, Grund);
  return base::sprintf(
      "Übertragung NICHT bestätigt (%s): %s. Das Modul bleibt im Bootloader, sein App-Bereich ist "
      "unvollständig oder ungeprüft. Einzig sicherer Weg: das Update gleich erneut starten — es "
      "überträgt die ganze Firmware ab Block 0. Stromlos-Machen repariert nichts, und nur die "
      "Prüfsumme nachzuschicken wäre gefährlich. [NEEDS_RECOVERY]",
      Phase, Grund);
}

base::Error busFwRecovery(std::string phase, std::string grund, std::optional<base::Error> ursache,
                          bool nichtsGeschrieben) {
  BusFwRecoveryError d{std::move(phase), std::move(grund), nichtsGeschrieben};
  // The text is made first because d, with its phase and reason, is moved into the error below.
  std::string text = d.text();
  std::vector<base::Error> ursachen;
  if (ursache) ursachen.push_back(*ursache);
  return base::Error::withDetail(std::move(text), std::move(d), &kErrNeedsRecovery,
                                 std::move(ursachen));
}

}  // namespace talvor::sirdal::drivers::ostrel
