// Firmware for the modules of an Ostrel's Dravo module bus: the image made from an Intel HEX
// file, the UDP session with the station's programming port, the plain block transfer of the
// boosters and the speed gate, and the paged, pair-wise transfer of the Prograv with its
// late-reply verdicts and recovery errors.
//
// The image is checked before anything goes out: its size and block alignment when it is made,
// the Prograv's window again right before the transfer. A Prograv writes a 256-byte pair only
// when its second half arrives, so a late reply that is misjudged can write a pair twice into a
// page; the paged transfer therefore restarts a page, or the whole transfer, rather than guess.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/net/network.h"
#include "base/time.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/records.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr int kBusFwBlock = 128;
inline constexpr int kBusFwSeite = 2048;
// The application area of every module but the Prograv (boosters, the speed gate): the
// window of a sized image, and the most it may be.
inline constexpr int kBusFwStandardGroesse = 0x3800;
// The first flash address a block command's three address bytes cannot carry.
inline constexpr int64_t kBusFwAdresseGrenze = 0x1000000;
inline constexpr int64_t kProgravBasis = 0x3000;
inline constexpr int64_t kProgravFenster = 0x3C800;
inline constexpr int64_t kProgravSettings = 0x3F800;
inline constexpr uint8_t kBusFwBlockCmd = 0xFC, kBusFwAbschlussCmd = 0xFD, kBusFwAnstossCmd = 0xFE;

// The 0xFE certainly did not reach the module.
inline constexpr base::ErrorKind kErrAnstossNichtGesendet{"Bootloader-Anstoß nicht gesendet"};
// The Prograv's transfer ended without a confirmed image: only a complete new one is safe.
inline constexpr base::ErrorKind kErrNeedsRecovery{"NEEDS_RECOVERY"};

// One journal entry of the paged transfer (written to disk by the server's journal).
struct BusFwJournalEntry {
  base::Time At{};
  std::string Art;
  int64_t Cmd = 0;
  int64_t Pno = -1;
  int64_t Block = -1;
  int64_t Adresse = 0;
  int64_t Seite = -1;
  int64_t Paar = -1;
  std::string Haelfte;
  std::string Hash;
  int64_t Versuch = 0;
  int64_t Durchgang = 0;
  int64_t Lauf = 0;
  std::string Ergebnis;
  int64_t Sendungen = 0;
  std::string Antwort;
  std::string Hinweis;
};

struct BusModuleImage {
  std::string Data;
  int64_t Bytes = 0;
  uint16_t CRC = 0;
  int64_t Blocks = 0;
  int64_t SendBlocks = 0;
  int64_t PadSize = 0;
  int64_t Base = 0;
  int64_t ModuleType = 0;
  std::function<void(const BusFwJournalEntry&)> Journal;
};

base::Result<BusModuleImage> ParseBusModuleImageAt(std::string_view hex, int64_t base,
                                                   int64_t padSize);
// The Prograv's window, checked again before a block goes out.
base::Result<void> progravFensterPruefen(const BusModuleImage& img);
// The 0xFC payload of block i (guard, bus address, 0x80, flash address of 2 or 3 bytes, data).
std::vector<uint8_t> busFwBlockNutzlast(int64_t adresse, const BusModuleImage& img, int64_t i);
// The 0xFD payload (guard, bus address, CRC high, low).
std::vector<uint8_t> busFwAbschlussNutzlast(int64_t adresse, uint16_t crc);
// The first 8 bytes of the SHA-256 as 16 lowercase hex digits.
std::string kurzHash(std::string_view daten);

// The details of a recovery error: err.as<BusFwRecoveryError>(); err.is(kErrNeedsRecovery).
struct BusFwRecoveryError {
  std::string Phase;
  std::string Grund;
  bool NichtsGeschrieben = false;
  std::string text() const;
};
base::Error busFwRecovery(std::string phase, std::string grund, std::optional<base::Error> ursache,
                          bool nichtsGeschrieben);

// --- The UDP session with the programming port ---

struct busFwReply {
  uint8_t Typ = 0, Cmd = 0, Pno = 0;
  base::Time At{};
};

enum class busFwOutcome { ACK = 1, NACK = 2, BUSY = 3, TIMEOUT = 4, UNSICHER = 5 };
std::string busFwOutcomeText(busFwOutcome o);

struct busFwOptions {
  base::Duration gesamt{};
  base::Duration antwort = std::chrono::milliseconds(300);
  bool nachStilleWiederholen = true;
  bool nachBusyWiederholen = true;
  base::Duration busyPause = std::chrono::milliseconds(20);
  int maxVersuche = 0;  // 0: no limit
  bool cmdEcho = false;
};

struct busFwResult {
  busFwOutcome outcome = busFwOutcome::UNSICHER;
  uint8_t pno = 0;
  int versuche = 0;
  std::optional<base::Error> err;
  std::optional<base::Error> sendeFehler;
};

// "host:port", or "[host]:port" when the host has a colon; the session dials it.
std::string busFwAdresse(std::string_view host, int port = 11090);

class busFwSession {
 public:
  using Beobachter = std::function<void(uint8_t cmd, uint8_t pno, int versuch, base::Time gesendet,
                                        busFwOutcome)>;
  static base::Result<std::unique_ptr<busFwSession>> dial(net::Network& netz,
                                                          const std::string& host, int port);
  ~busFwSession();

  uint8_t naechstePno() const { return pno_; }
  // One exchange; a null context never ends.
  busFwResult exchange(const base::Context* ctx, uint8_t cmd, std::span<const uint8_t> payload,
                       const Beobachter& beobachter, const busFwOptions& o);
  // The legacy policy: resends every 300 ms while silent and 20 ms after a BUSY.
  base::Result<void> request(uint8_t cmd, std::span<const uint8_t> payload, base::Duration gesamt);
  // Only collects replies for `d`, each handed to `stray`.
  base::Result<void> drain(const base::Context& ctx, base::Duration d);
  base::Clock& uhr();

  // Replies that match no request of the current exchange.
  std::function<void(const busFwReply&)> stray;

 private:
  busFwSession(net::Network& netz, std::string host, int port, net::PacketConnPtr c,
               net::Addr ziel);
  base::Result<size_t> readSlice(const base::Context* ctx, std::span<char> buf, base::Time bis);

  net::Network& netz_;
  std::string host_;
  int port_;
  net::PacketConnPtr c_;
  net::Addr ziel_;
  uint8_t pno_ = 1;
};

// sleep that the context's end cuts short (then its error).
std::optional<base::Error> sleepCtx(base::Clock& uhr, const base::Context& ctx, base::Duration d);

using BusFwFortschritt = std::function<void(driver::FirmwareProgress)>;

// The block transfer of every module type but the Prograv.
base::Result<void> transferAVR(const base::Context& ctx, busFwSession& s, int64_t adresse,
                               const BusFwFortschritt& f, const BusModuleImage& img);

// The Prograv's timing and limits.
struct cvProgTakt {
  base::Duration Antwort = std::chrono::milliseconds(500);
  base::Duration PauseA = std::chrono::milliseconds(50);
  base::Duration PauseB = std::chrono::milliseconds(50);
  base::Duration PauseB0 = std::chrono::milliseconds(120);
  base::Duration BusyPause = std::chrono::milliseconds(20);
  base::Duration Entleeren = std::chrono::milliseconds(1200);
  int MaxASends = 5;
  int MaxPasses = 4;
  int MaxNeustarts = 2;
  base::Duration FinishWindow = std::chrono::milliseconds(1500);
  base::Duration FinishRetx = std::chrono::milliseconds(300);
};

// The paged transfer including the 0xFD finish.
base::Result<void> transferCVProg(const base::Context& ctx, busFwSession& s, int64_t adresse,
                                  const BusFwFortschritt& f, const BusModuleImage& img,
                                  const cvProgTakt& takt = {});

// What the server asks of the driver for a bus-module update.
class busFlasher {
 public:
  virtual ~busFlasher() = default;
  virtual base::Result<void> FlashBusModule(const base::Context& ctx, const driver::Device& dev,
                                            int64_t adresse, const BusModuleImage& img,
                                            const BusFwFortschritt& f) = 0;
  virtual base::Result<void> RebootBusModuleToBootloader(const base::Context* ctx,
                                                         const driver::Device& dev,
                                                         int64_t adresse) = 0;
};

}  // namespace talvor::sirdal::drivers::ostrel
