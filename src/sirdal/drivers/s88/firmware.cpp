// The firmware update of one occupancy module on the S88 bus: both Intel HEX images checked and
// filled up to their CPU's size, the module put into its bootloader over the device protocol,
// then every block of both images over the controller's UDP firmware session, and the final
// check with the track CPU's CRC. The module is restarted on request (RebootModule).
//
// The session takes as the answer only a datagram from the controller whose command and packet
// number are the request's: a late answer to a resent block must not count for the next one.
#include <array>

#include "base/clock.h"
#include "base/format.h"
#include "base/text_trim.h"
#include "dravo/firmware.h"
#include "dravo/frame_tap.h"
#include "dravo/packet.h"
#include "dravo/wire.h"
#include "sirdal/drivers/s88/s88.h"

namespace talvor::sirdal::drivers::s88 {

using namespace std::chrono_literals;

namespace {

// kBootReq has two uses: enterBootloader sends it to start the bootloader, RebootModule to restart
// the module.
constexpr uint8_t kModuleInfo = 0xAB, kBootReq = 0xAC;
constexpr uint8_t kFwBus = 0xFC, kFwTrack = 0xFE, kFwFinish = 0xFD;
// Both sizes are whole multiples of the block, 60 blocks for the bus CPU and 52 for the track CPU.
// Keep that when changing one, since the block count is a truncating division and a remainder
// would not be sent.
constexpr int kBusGroesse = 0x1E00, kTrackGroesse = 0x1A00, kBlock = 128;

// The callback may be empty, and calling an empty std::function throws. It runs in the updating
// thread, so a slow one delays the next block.
void melden(const std::function<void(driver::FirmwareProgress)>& f, int64_t p,
            const std::string& phase, const std::string& status) {
  if (f) f({p, phase, status});
}

// One UDP socket with one outstanding request at a time, which is why a plain counter is enough
// for the packet number and why the class has no lock. It keeps a reference to the network, which
// has to outlive it, and closes the socket on destruction.
class fwSession {
 public:
  fwSession(net::Network& netz, std::string host, net::PacketConnPtr c, net::Addr ziel)
      : netz_(netz), host_(std::move(host)), c_(std::move(c)), ziel_(ziel) {}
  ~fwSession() { (void)c_->close(); }

  base::Result<void> request(uint8_t cmd, std::span<const uint8_t> payload,
                             base::Duration timeout) {
    // Every call takes a fresh number, retries included: a block sent as 7 and repeated as 8
    // ignores a late ACK for 7. After 255 the counter continues at 0.
    const uint8_t pno = pno_++;
    const std::string pkt = dravo::wire::paket(dravo::kREQ, cmd, pno, payload);
    if (auto w = c_->writeTo(pkt, ziel_); !w) return base::fail(w.error());
    dravo::TapFrame(host_, dravo::kBootloaderPort, "udp", "tx", pkt);
    // The deadline is set once, before the loop, so datagrams that are skipped do not lengthen the
    // wait.
    c_->setReadDeadline(netz_.clock().now().add(timeout));
    std::array<char, 512> buf;
    for (;;) {
      base::Result<net::Datagram> d = c_->readFrom(buf);
      if (!d) return base::fail(d.error());
      if (d->from.ip != ziel_.ip) continue;
      const std::string_view raw(buf.data(), d->n);
      if (raw.size() > 2) dravo::TapFrame(host_, dravo::kBootloaderPort, "udp", "rx", raw);
      // No verdict means the datagram belongs to an earlier request, and the loop reads on until
      // the deadline.
      if (std::optional<base::Result<void>> urteil = fwAntwortDeuten(raw, cmd, pno)) return *urteil;
    }
  }

 private:
  net::Network& netz_;
  std::string host_;
  net::PacketConnPtr c_;
  net::Addr ziel_;
  uint8_t pno_ = 1;
};

base::Result<std::unique_ptr<fwSession>> dialFWSession(net::Network& netz,
                                                       const std::string& host) {
  // The target is resolved before the socket is opened, so a bad host leaves nothing to close.
  base::Result<net::Addr> ziel = dravo::wire::udpZiel(host, dravo::kBootloaderPort);
  if (!ziel) return base::fail(ziel.error());
  base::Result<net::PacketConnPtr> c = netz.listenPacket(":0");
  if (!c) return base::fail(c.error());
  return std::make_unique<fwSession>(netz, host, *c, *ziel);
}

}  // namespace

// Has three outcomes: nullopt to keep waiting, success for an ACK, and an error that ends the
// request. Byte 0 is the packet type, byte 1 the command, byte 2 the packet number. The casts to
// uint8_t matter where char is signed: 0xFC would otherwise compare as -4 and not match. A
// datagram of two bytes or fewer cannot be matched and ends the request as an error.
std::optional<base::Result<void>> fwAntwortDeuten(std::string_view raw, uint8_t cmd,
                                                  uint8_t pno) {
  base::Result<void> urteil;
  if (raw.size() <= 2) {
    urteil = base::fail(base::sprintf("UDP-Antwort zu kurz (%d Bytes)", raw.size()));
    return urteil;
  }
  // A stale answer (an earlier block's) is not this request's.
  if (static_cast<uint8_t>(raw[1]) != cmd || static_cast<uint8_t>(raw[2]) != pno)
    return std::nullopt;
  const auto typ = static_cast<uint8_t>(raw[0]);
  if (typ == dravo::kACK) return urteil;
  if (typ == dravo::kBUSY)
    urteil = base::fail(base::sprintf("BUSY auf 0x%02X", int{cmd}));
  else if (typ == dravo::kNACK)
    urteil = base::fail(base::sprintf("NACK auf 0x%02X", int{cmd}));
  else
    urteil = base::fail(
        base::sprintf("unerwarteter Pakettyp 0x%02X auf 0x%02X", int{typ}, int{cmd}));
  return urteil;
}

// An answer shorter than four bytes counts as no bootloader, whatever its first byte is.
bool meldetBootloader(std::span<const uint8_t> modulInfo) {
  return modulInfo.size() >= 4 && modulInfo[0] == 6;
}

// Collects the data bytes first and fills the image afterwards, so records may come in any order
// and the later one wins where two cover the same address. In ":0100000055AA" the bytes are count
// 1, address 0x0000, type 0, data 0x55 and checksum 0xAA.
base::Result<s88Image> parseIntelHex(std::string_view text, int groesse) {
  std::vector<std::pair<int64_t, uint8_t>> geschrieben;
  int64_t basis = 0;
  for (const auto& [zeile, roh] : dravo::hexZeilen(text)) {
    // Reads the first character without a length check, so it relies on hexZeilen yielding no
    // empty line.
    if (roh[0] != ':') return base::fail(base::sprintf("HEX Zeile %d beginnt nicht mit ':'", zeile));
    std::vector<uint8_t> b;
    const std::string_view h = roh.substr(1);
    auto ziffer = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    for (size_t i = 0; i < h.size(); i += 2) {
      const int hi = ziffer(h[i]);
      // A missing partner digit becomes -1 and fails like a wrong character; the reason text then
      // tells the two apart. h[i + 1] is reached only when that digit exists.
      const int lo = i + 1 < h.size() ? ziffer(h[i + 1]) : -1;
      if (hi < 0 || lo < 0) {
        const std::string grund = i + 1 >= h.size() && hi >= 0
                                      ? "ungerade Anzahl Hex-Ziffern"
                                      : base::sprintf("kein Hex-Zeichen: %q",
                                                      std::string(1, h[hi < 0 ? i : i + 1]));
        return base::fail(base::sprintf("HEX Zeile %d ungültig: %v", zeile, grund));
      }
      b.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    if (b.size() < 5) return base::fail(base::sprintf("HEX Zeile %d zu kurz", zeile));
    const int n = b[0];
    // Count, two address bytes, type and checksum make up the 5. This equality is what keeps b[4 +
    // j] within the record further down.
    if (static_cast<int>(b.size()) != n + 5)
      return base::fail(base::sprintf("HEX Zeile %d: Länge passt nicht", zeile));
    unsigned summe = 0;
    for (uint8_t x : b) summe += x;
    // The checksum byte is part of the sum, so an intact record adds up to a multiple of 256: 0x01
    // + 0x55 + 0xAA = 0x100.
    if (summe % 256 != 0)
      return base::fail(base::sprintf("HEX Checksumme in Zeile %d falsch", zeile));
    const uint8_t typ = b[3];
    const int64_t offset = int64_t{b[1]} << 8 | b[2];
    if (typ == 0x00) {
      for (int j = 0; j < n; ++j) {
        // The address is computed in 64 bits, so a high base cannot wrap round into the image: a
        // linear base of 0x0001 gives 65536 and fails the size check.
        const int64_t a = basis + offset + j;
        if (a < 0 || a >= groesse)
          return base::fail(base::sprintf(
              "HEX Zeile %d: Adresse 0x%X außerhalb der CPU-Größe 0x%X — falsche/zu große Datei?",
              zeile, a, groesse));
        geschrieben.emplace_back(a, b[4 + j]);
      }
    } else if (typ == 0x01) {
      // The end record stops the reading; lines after it are not examined.
      break;
    } else if (typ == 0x02) {
      if (n != 2) return base::fail(base::sprintf("HEX Segmentadresse in Zeile %d ungültig", zeile));
      // A segment counts in units of 16 bytes, so 0x0010 moves the base to 256. The base applies
      // to the data records that follow until another one replaces it.
      basis = (int64_t{b[4]} << 8 | b[5]) * 16;
    } else if (typ == 0x04) {
      if (n != 2)
        return base::fail(base::sprintf("HEX Extended-Linear in Zeile %d ungültig", zeile));
      basis = (int64_t{b[4]} << 8 | b[5]) * 65536;
    } else if (typ == 0x03 || typ == 0x05) {
      // The start address places no data.
      if (n != 4) return base::fail(base::sprintf("HEX Startadresse in Zeile %d ungültig", zeile));
    } else {
      // A record of another type may hold data for an address this reader cannot tell.
      return base::fail(
          base::sprintf("HEX Zeile %d: unbekannter Record-Typ 0x%02X", zeile, int{typ}));
    }
  }
  // Without this check a file with no data records would produce an image of nothing but 0xFF, and
  // the update would write it.
  if (geschrieben.empty()) return base::fail("HEX enthält keine Nutzdaten");
  s88Image img;
  // Gaps read as 0xFF, and the CRC below covers the filled image at full size, not just the bytes
  // the file names.
  img.data.assign(static_cast<size_t>(groesse), '\xFF');
  for (const auto& [a, v] : geschrieben) img.data[static_cast<size_t>(a)] = static_cast<char>(v);
  img.blocks = groesse / kBlock;
  img.crc = dravo::crc16Xmodem(img.data);
  return img;
}

// A failed request also gives false, so false means "not confirmed" rather than "running
// normally".
bool Driver::inBootloader(int64_t adresse, const driver::Device& dev) {
  base::Result<std::vector<uint8_t>> a =
      einmal(dev, "tcp", kModuleInfo, {static_cast<uint8_t>(adresse), 0x01}, 1500ms);
  return a && meldetBootloader(*a);
}

base::Result<void> Driver::enterBootloader(const driver::Ctx& ctx, int64_t adresse,
                                           const std::function<void(driver::FirmwareProgress)>& f,
                                           const driver::Device& dev) {
  // The check comes first because the start command is also the restart command; a module already
  // in its bootloader is not sent it.
  if (inBootloader(adresse, dev)) {
    melden(f, 5, "bootloader", "Modul ist bereits im Bootloader.");
    return {};
  }
  if (auto r = einmal(dev, "tcp", kBootReq, {static_cast<uint8_t>(adresse)}, 2500ms); !r)
    return base::fail(base::errorf("Bootloader-Start 0xAC fehlgeschlagen: %w", r.error()));
  uhr().sleep(600ms);
  // Polls up to eight times with 350 ms after each miss. Together with the first 600 ms, a module
  // that does not come up costs at least 3.4 s plus the requests themselves.
  for (int i = 0; i < 8; ++i) {
    if (ctx.err()) return base::fail(*ctx.err());
    if (inBootloader(adresse, dev)) {
      melden(f, 5, "bootloader", "Bootloader aktiv.");
      return {};
    }
    uhr().sleep(350ms);
  }
  return base::fail(base::sprintf("Modul %d meldet nach 0xAC keinen Bootloader", adresse));
}

// Both files are parsed before the module is touched, so a bad one leaves it running as it was.
// Then follow the bootloader, the bus image, the track image and the final check, in that order.
base::Result<void> Driver::UpdateFirmware(const driver::Ctx& ctx, driver::Device dev,
                                          int64_t adresse, std::vector<uint8_t> haupt,
                                          std::vector<uint8_t> gleis,
                                          std::function<void(driver::FirmwareProgress)> f) {
  if (adresse < 1 || adresse > 127)
    return base::fail(base::sprintf("ungültige Moduladresse %d", adresse));
  bool frei = false;
  // Lets one update run at a time per driver; a second call fails at once instead of waiting.
  if (!fwBusy.compare_exchange_strong(frei, true))
    return base::fail("es läuft bereits ein Firmware-Update");
  // Clears the flag on every return below. It is created after the exchange succeeded, so a
  // refused call cannot release the flag of the running update.
  struct Frei {
    std::atomic<bool>& b;
    ~Frei() { b.store(false); }
  } freigeben{fwBusy};
  melden(f, 1, "prepare", "Firmware-Dateien werden geprüft …");
  base::Result<s88Image> bus = parseIntelHex(dravo::wire::bytesText(haupt), kBusGroesse);
  if (!bus) return base::fail(base::errorf("Bus-CPU HEX ungültig: %w", bus.error()));
  base::Result<s88Image> track = parseIntelHex(dravo::wire::bytesText(gleis), kTrackGroesse);
  if (!track) return base::fail(base::errorf("Track-CPU HEX ungültig: %w", track.error()));
  melden(f, 3, "bootloader", "Bootloader wird gestartet …");
  if (auto r = enterBootloader(ctx, adresse, f, dev); !r) return r;
  base::Result<std::unique_ptr<fwSession>> sitzung = dialFWSession(netz_, dev.Host);
  if (!sitzung)
    return base::fail(
        base::errorf("UDP-11090 konnte nicht geöffnet werden: %w", sitzung.error()));
  fwSession& s = **sitzung;
  const auto uebertragen = [&](uint8_t cmd, const std::string& label, int64_t basisProzent,
                               const s88Image& img) -> base::Result<void> {
    for (int k = 1; k <= img.blocks; ++k) {
      // A cancel takes effect between blocks. Blocks already written stay written, and the module
      // is not restarted from here.
      if (ctx.err()) return base::fail(*ctx.err());
      // Blocks count from 1 but offsets from 0: block 3 starts at 256, sent as 0x00 0x01 0x00.
      const int an = (k - 1) * kBlock;
      std::vector<uint8_t> p(dravo::kWriteGuard.begin(), dravo::kWriteGuard.end());
      p.insert(p.end(), {static_cast<uint8_t>(adresse), 0x82, static_cast<uint8_t>(an >> 16),
                         static_cast<uint8_t>(an >> 8 & 0xFF), static_cast<uint8_t>(an & 0xFF)});
      p.insert(p.end(), img.data.begin() + an, img.data.begin() + an + kBlock);
      base::Result<void> r;
      // Repeats on a timeout as well as on BUSY or NACK. r lives outside the loop so that the last
      // error can go into the message.
      for (int versuch = 0; versuch < 3; ++versuch) {
        r = s.request(cmd, p, 1200ms);
        if (r) break;
        uhr().sleep(80ms);
      }
      if (!r)
        return base::fail(
            base::errorf("%s Block %d/%d fehlgeschlagen: %w", label, k, img.blocks, r.error()));
      // Each image spans 42 points: the bus part runs from 6 to 48 (block 30 of 60 gives 27), the
      // track part from 50 to 92. That keeps the percentage below the 94 of the final step.
      melden(f, basisProzent + 42 * k / img.blocks, cmd == kFwTrack ? "track" : "bus",
             base::sprintf("%s: Block %d/%d", label, k, img.blocks));
      uhr().sleep(25ms);
    }
    return {};
  };
  if (auto r = uebertragen(kFwBus, "Bus-CPU", 6, *bus); !r) return r;
  if (auto r = uebertragen(kFwTrack, "Track-CPU", 50, *track); !r) return r;
  melden(f, 94, "finish", "Abschlussprüfung wird gesendet …");
  // Carries the CRC of the track image alone, high byte first. Unlike a block, this request is
  // sent once, without a retry.
  std::vector<uint8_t> fertig(dravo::kWriteGuard.begin(), dravo::kWriteGuard.end());
  fertig.insert(fertig.end(), {static_cast<uint8_t>(adresse), static_cast<uint8_t>(track->crc >> 8),
                               static_cast<uint8_t>(track->crc & 0xFF)});
  if (auto r = s.request(kFwFinish, fertig, 1200ms); !r)
    return base::fail(base::errorf("Abschluss 0xFD fehlgeschlagen: %w", r.error()));
  melden(f, 100, "uploaded", "Upload fertig — jetzt Booster einschalten, dann Neustart.");
  return {};
}

// Success means the restart request went through; whether the module comes back up is not checked.
// The caller decides when to restart, since UpdateFirmware ends without doing so.
base::Result<void> Driver::RebootModule(const driver::Ctx& ctx, driver::Device dev,
                                        int64_t adresse) {
  if (adresse < 1 || adresse > 127)
    return base::fail(base::sprintf("ungültige Moduladresse %d", adresse));
  if (ctx.err()) return base::fail(*ctx.err());
  if (auto r = einmal(dev, "tcp", kBootReq, {static_cast<uint8_t>(adresse)}, 3s); !r)
    return base::fail(base::errorf("Neustart 0xAC fehlgeschlagen: %w", r.error()));
  return {};
}

}  // namespace talvor::sirdal::drivers::s88
