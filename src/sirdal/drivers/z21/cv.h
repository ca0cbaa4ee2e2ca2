// CV programming through the Z21: the CV line of a host, its jobs and device record, and the
// programming session that puts the track power back afterwards.
//
// The station answers CV commands with broadcasts that name no command, so one host runs one
// CV job at a time. The line token is a one-place queue: a job holds the line while the queue
// holds a value. Every road after a taken token ends in exactly one cvFreigeben: on an early
// failure by the caller, otherwise by the job's listener, which keeps listening after the
// caller gave up and swallows late answers before the line is free again; an accessory read
// whose last watch was cancelled is given up by its listener, which then frees the line at once.
//
// Locks: the line mutex sits between the driver's and the session's lock. Neither the driver's
// nor the line's mutex is held while the station is asked; the one send under the line mutex is
// the power-on at the end of a programming session, so that a stay-off sign cannot slip in
// between the last look at the counter and the command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/z21/rahmen.h"

namespace talvor::sirdal::drivers::z21 {

inline constexpr int kRangCVLeitung = 615;
inline constexpr size_t kCVWarterKap = 16;
inline constexpr base::Duration kGeraetKurz = std::chrono::seconds(5);
inline constexpr base::Duration kHWFrist = std::chrono::milliseconds(1600);
inline constexpr base::Duration kFirmwareFrist = std::chrono::seconds(1);
inline constexpr base::Duration kStandFrist = std::chrono::milliseconds(1600);
inline constexpr base::Duration kSitzungSchliessFrist = std::chrono::seconds(5);
inline constexpr int kSitzungVersuche = 3;
inline constexpr int kProgEndeFragen = 5;
inline constexpr base::Duration kProgEndeAbstand = std::chrono::milliseconds(200);

enum class cvArt : int {
  progLesen = 0,
  progSchreiben = 1,
  pomLesen = 2,
  zubLesen = 3,
  pomSchreiben = 4,
};
inline bool proggleis(cvArt a) { return a == cvArt::progLesen || a == cvArt::progSchreiben; }

struct cvGeraet {
  base::Time geholt{};
  bool kurz = false;
  bool geantwortet = false;
  bool hwBekannt = false;
  uint32_t hwTyp = 0;
  int64_t fw = 0;
  bool standBekannt = false;
  uint8_t zustandEx = 0;
  uint8_t faehigkeiten = 0;

  // (RailCom on, known).
  std::pair<bool, bool> railComBekannt() const;
  // (RCN-213 counting, known).
  std::pair<bool, bool> rcn213Bekannt() const;
};

struct cvAntwort {
  int64_t wert = 0;
  std::optional<base::Error> err{};
  // Not from the decoder: a late decoder answer may still follow.
  bool ohneDecoder = false;
};

struct cvAuftrag {
  cvArt art = cvArt::progLesen;
  int64_t cv = 0;
  bool zubehoer = false;
  base::Chan<cvAntwort> ende;
  // Offered when nobody waits for the job's answer any more (the last watch bound to an
  // accessory read was cancelled): the listener ends and frees the line at once.
  base::Chan<base::Unit> verlassen;
  std::function<void(int64_t, const std::optional<base::Error>&, bool)> zustellen{};
  std::function<void()> binden{};
  std::function<base::Result<Bytes>(const cvGeraet&)> bauen{};
};
std::shared_ptr<cvAuftrag> neuerAuftrag(cvArt art, int64_t cv);

struct progSitzung {
  driver::Device dev{};
  // Read and written under the line mutex: switch the power on at the end.
  bool fahrstromVorher = false;
  uint64_t abo = 0;
  int versuche = 0;
};

// One watch for an accessory CV answer: bound to the first read job started for its address
// and CV after it was opened, and offered that job's one answer.
struct zubHoerer {
  int64_t adresse = 0;
  int64_t cv = 0;
  base::Chan<driver::CVAnswer> ch;
  std::shared_ptr<cvAuftrag> auftrag{};
};

struct cvLeitung {
  base::Chan<base::Unit> sem = base::Chan<base::Unit>::make(1);
  base::Mutex mu{"z21.cvleitung.mu", kRangCVLeitung};
  cvGeraet geraet TALVOR_GUARDED_BY(mu){};
  std::shared_ptr<progSitzung> sitzung TALVOR_GUARDED_BY(mu){};
  // Cancels the pending session expiry; empty when none is armed.
  std::optional<base::CancelFunc> nachlauf TALVOR_GUARDED_BY(mu){};
  // Grows with every sign that the track power is to stay off.
  uint64_t ausWille TALVOR_GUARDED_BY(mu) = 0;
  std::vector<std::shared_ptr<zubHoerer>> hoerer TALVOR_GUARDED_BY(mu){};

  // Whether every watch for this address and CV is bound already (and there is one): the read
  // is on its way for all of them.
  bool nachstossen(int64_t adresse, int64_t cv) TALVOR_EXCLUDES(mu);

  // Whether a job holds the line.
  bool genommen() const { return sem.len() > 0; }
};

// major × 100 + minor of "1.43"; 0 for any other text.
int64_t fwZahl(std::string_view text);
// Empty or "dcc" (any case, blanks around); anything else is an invalid command.
base::Result<void> cvDccPruefen(std::string_view protokoll);
// "Befehl ungültig: <cause>".
base::Error ungueltig(const base::Error& grund);
base::Error cvFehler(std::string_view code, std::string_view text);
// A failure of the status question: a cancelled or expired context stays as it is.
base::Error keineZustandsAntwort(const base::Error& e);

// The final result a record gives a job, or none when the record is no answer to it.
std::optional<cvAntwort> cvDeuten(const cvAuftrag& job, uint16_t header, ByteView daten);
bool cvIstAntwort(uint16_t header, ByteView daten);

base::Result<void> pruefeProggleis(const cvGeraet& g);

}  // namespace talvor::sirdal::drivers::z21
