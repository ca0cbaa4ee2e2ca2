/*
 * Writes the diagnostic lines about the traffic with the stations and decides which of them are
 * worth a line. The functions that trace sends and answers filter by command and sub-operation,
 * thin out repeats and build their text with the small formatters here. The lines then pass
 * through one process-wide sink, or to stderr while none is set. The sink and the table of late
 * answers are shared by all threads, each under its own mutex. The table's mutex is released
 * before a line is logged, so the two aren't held together.
 */
#include "sirdal/drivers/ostrel/diagnose.h"

#include <chrono>
#include <cstdio>
#include <map>

#include "base/mutex.h"
#include "sirdal/drivers/ostrel/tabellen.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

constexpr int kRangLog = 640;
constexpr int kRangFremd = 638;
constexpr uint8_t kCmdMfx = 0xC9;
constexpr base::Duration kFremdRuhe = 10s;
constexpr uint8_t kLocoInfoBis = 0x30;

struct logZiel {
  base::Mutex mu{"ostrel.log", kRangLog};
  LogSenke senke TALVOR_GUARDED_BY(mu);
};

// Created at the first call, so logging also works while other static objects are still being set
// up.
logZiel& ziel() {
  static logZiel z;
  return z;
}

// The time of the last late-answer line per key; shared by every station and stream. A key is
// a host the program talks to, a command byte and a packet number, so the table stays small.
struct fremdRuhe {
  base::Mutex mu{"ostrel.fremd", kRangFremd};
  std::map<std::string, base::Time> zuletzt TALVOR_GUARDED_BY(mu);
};

fremdRuhe& ruhe() {
  static fremdRuhe r;
  return r;
}

// Frames of the LocoInfo range (sub-operation below 0x30) are traced; the read and write jobs'
// frames are too many.
bool locoInfoBereich(std::span<const uint8_t> p) { return p.size() < 5 || p[4] < kLocoInfoBis; }

// Rounds to the nearest millisecond to keep the log lines short: 12.6 ms becomes 13 ms.
base::Duration aufMs(base::Duration d) { return std::chrono::round<std::chrono::milliseconds>(d); }

}  // namespace

// An empty sink switches back to stderr. The mutex makes the change wait for a line being written,
// so the old sink isn't called once this has returned.
void prozessLogSetzen(LogSenke senke) {
  logZiel& z = ziel();
  base::MutexLock lock(z.mu);
  z.senke = std::move(senke);
}

void prozessLog(std::string_view zeile) {
  logZiel& z = ziel();
  base::MutexLock lock(z.mu);
  // The sink runs with the mutex held, so lines come out one at a time. It must not log through
  // this function itself, as that would ask for the same mutex again.
  if (z.senke) return z.senke(zeile);
  // The length is passed along because a string_view needn't end in a zero byte.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(zeile.size()), zeile.data());
}

std::string paketTypWort(uint8_t type) {
  switch (type) {
    case 0x21:
      return "ACK";
    case 0x22:
      return "EVT";
    case 0x23:
      return "BUSY";
    case 0x3F:
      return "NACK";
    default:
      return base::sprintf("Typ 0x%02X", type);
  }
}

std::string locoInfoKopf(std::span<const uint8_t> p) {
  // Too short to hold the header fields, so just the raw bytes are shown; this also covers an
  // empty payload.
  if (p.size() < 5) return base::sprintf("bytes % X", p);
  // The SID is two bytes with the high one first: 0x01, 0x02 reads as 258.
  return base::sprintf("prog %d SID %d sub 0x%02X bytes % X", p[0], p[2] << 8 | p[3], p[4], p);
}

// Tells the sources of a refusal apart by the payload's length alone: five or more bytes, exactly
// one, or none. Two to four bytes fit no known form and are reported with their count.
std::string nackKlasse0xC9(std::span<const uint8_t> p) {
  if (p.size() >= 5) return "Programmer hat abgelehnt (5-Byte-Echo)";
  if (p.size() == 1)
    return "Ostrel-Tunnel (Bus-Antwort blieb aus, Prüfsumme, oder Adresse ist kein Prograv)";
  if (p.empty()) return "Ostrel im Firmware-Update";
  return base::sprintf("unbekannte Form (%d Bytes)", p.size());
}

void diagSende(const std::string& host, uint8_t cmd, uint8_t pno, bool explizit,
               std::span<const uint8_t> payload, int sendungen) {
  if (cmd != kCmdMfx || !locoInfoBereich(payload)) return;
  prozessLog(base::sprintf("MFX-0xC9 → %s: Sendung %d, %s, %s", host, sendungen,
                           explizit ? base::sprintf("pno 0x%02X", pno) : "ohne Paketnummer",
                           locoInfoKopf(payload)));
}

void diagAntwort(const std::string& host, uint8_t type, uint8_t cmd, uint8_t pno,
                 std::span<const uint8_t> payload, base::Duration seitErster, int sendungen) {
  if (cmd != kCmdMfx || !locoInfoBereich(payload)) return;
  // BUSY repeats while the station is polled, so it is logged for send 1 and then for every fifth:
  // 1, 5, 10, 15. Other answer types are all logged.
  if (type == 0x23 && sendungen != 1 && sendungen % 5 != 0) return;
  const std::string klasse = type == 0x3F ? " — " + nackKlasse0xC9(payload) : "";
  prozessLog(base::sprintf("MFX-0xC9 ← %s: %s pno 0x%02X nach %s (Sendung %d), %s%s", host,
                           paketTypWort(type), pno, aufMs(seitErster), sendungen,
                           locoInfoKopf(payload), klasse));
}

// Unlike the two traces above, this one has no filter: a request given up is logged for any
// command.
void diagAufgegeben(const std::string& host, uint8_t cmd, uint8_t pno, base::Duration seitErster,
                    int sendungen) {
  prozessLog(
      base::sprintf("Ostrel %s: Anfrage 0x%02X (pno 0x%02X) vom Aufrufer aufgegeben nach %s und %d "
                    "Sendung(en) — kein weiterer Poll, keine Antwort mehr erwartet.",
                    host, cmd, pno, aufMs(seitErster), sendungen));
}

// Logs an answer that fits no open request, at most once in 10 seconds for the same host, command
// and packet number. The caller passes the time in, so the interval follows the caller's clock.
void diagFremdeAntwort(const std::string& host, uint8_t type, uint8_t cmd, uint8_t pno,
                       std::span<const uint8_t> payload, std::optional<uint8_t> erwartet,
                       base::Time jetzt) {
  const std::string key = base::sprintf("%s|%02X|%02X", host, cmd, pno);
  {
    fremdRuhe& r = ruhe();
    base::MutexLock lock(r.mu);
    auto it = r.zuletzt.find(key);
    // A suppressed answer doesn't renew the stored time, so a steady stream still shows up
    // regularly: of answers at 0, 4 and 11 s, those at 0 and 11 s are logged.
    if (it != r.zuletzt.end() && jetzt.sub(it->second) < kFremdRuhe) return;
    r.zuletzt[key] = jetzt;
  }
  // With an expected number another request was open at the time; without one none was, and the
  // text says so.
  if (erwartet) {
    prozessLog(base::sprintf(
        "Ostrel %s: späte/fremde Antwort %s auf 0x%02X (pno 0x%02X, erwartet 0x%02X) — ignoriert, "
        "gehört zu einer aufgegebenen Anfrage. Bytes % X",
        host, paketTypWort(type), cmd, pno, *erwartet, payload));
    return;
  }
  prozessLog(base::sprintf(
      "Ostrel %s: Antwort %s auf 0x%02X (pno 0x%02X) ohne offene Anfrage — späte Antwort einer "
      "aufgegebenen. Bytes % X",
      host, paketTypWort(type), cmd, pno, payload));
}

void logMfxSniffRaw(uint8_t cmd, uint8_t pno, std::span<const uint8_t> payload) {
  // Tested first, so nothing is formatted while the sniff log is off.
  if (!mfxSniff()) return;
  logMfxSniff("UNBEKANNT cmd=0x%02X pno=%d len=%d data=% X", cmd, pno, payload.size(), payload);
}

}  // namespace talvor::sirdal::drivers::ostrel
