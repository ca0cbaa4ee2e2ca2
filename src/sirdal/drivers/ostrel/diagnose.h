// The driver's process-log lines: the sends and answers of the mfx tunnel command 0xC9,
// requests their callers gave up, late or foreign answers (at most one line per host, command
// and packet number in 10 s, process-wide), and the mfx sniff trace. They go to the process log
// (standard error) only, never to the server's log ring; one line each, never interleaved.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/time.h"

namespace talvor::sirdal::drivers::ostrel {

using LogSenke = std::function<void(std::string_view zeile)>;
// Where the lines go from now on; null: standard error. Lets tests read them.
void prozessLogSetzen(LogSenke senke);
void prozessLog(std::string_view zeile);

// "ACK", "EVT", "BUSY", "NACK", else "Typ 0x%02X".
std::string paketTypWort(uint8_t type);
// The head of a 0xC9 frame: programmer, SID, sub-operation and the bytes.
std::string locoInfoKopf(std::span<const uint8_t> payload);
// What a NACK to 0xC9 means, by its payload's length.
std::string nackKlasse0xC9(std::span<const uint8_t> payload);

// One transmission of a request (a line only for the mfx tunnel's LocoInfo range).
void diagSende(const std::string& host, uint8_t cmd, uint8_t pno, bool explizit,
               std::span<const uint8_t> payload, int sendungen);
// One answer to the request in flight; a BUSY only at the 1st and every 5th transmission.
void diagAntwort(const std::string& host, uint8_t type, uint8_t cmd, uint8_t pno,
                 std::span<const uint8_t> payload, base::Duration seitErster, int sendungen);
// A request its caller gave up, or that an urgent one pre-empted.
void diagAufgegeben(const std::string& host, uint8_t cmd, uint8_t pno, base::Duration seitErster,
                    int sendungen);
// A late or foreign answer; `erwartet` the number of the request in flight, if any.
void diagFremdeAntwort(const std::string& host, uint8_t type, uint8_t cmd, uint8_t pno,
                       std::span<const uint8_t> payload, std::optional<uint8_t> erwartet,
                       base::Time jetzt);

// A trace line "MFX-SNIFF: …", whatever the sniff switch says.
template <class... A>
void logMfxSniff(std::string_view format, const A&... a) {
  prozessLog("MFX-SNIFF: " + base::sprintf(format, a...));
}
// An event no decoder took; only while the sniff switch is on.
void logMfxSniffRaw(uint8_t cmd, uint8_t pno, std::span<const uint8_t> payload);

}  // namespace talvor::sirdal::drivers::ostrel
