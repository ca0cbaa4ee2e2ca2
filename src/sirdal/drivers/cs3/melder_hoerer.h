// The station's feedback on the wire: a listener (a private subscription to every frame of the
// host with a bounded queue), the inventory it reads (members, the GFP's socket, the Link S88
// modules), the reconciliation that polls every read contact once, and the frame fold of a
// running feedback stream.
//
// A listener belongs to the one task that made it; only `verloren` (set by the client's read
// task when the queue is full) and `neuLesen` (set by a rescan) are touched from outside.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/cs3/melder.h"
#include "sirdal/drivers/cs3/verbindung.h"

namespace talvor::sirdal::drivers::cs3 {

inline constexpr size_t kHoererKap = 4096;
inline constexpr base::Duration kMitgliederFenster = std::chrono::milliseconds(700);
inline constexpr base::Duration kAntwortFrist = std::chrono::milliseconds(1500);
inline constexpr base::Duration kAbfrageTakt = std::chrono::milliseconds(20);
inline constexpr base::Duration kStummFrist = std::chrono::seconds(1);

inline constexpr base::ErrorKind kKeineKonfigAntwort{"keine Antwort auf die Konfigabfrage"};
inline constexpr base::ErrorKind kKeineMitglieder{"keine Mitglieder"};
inline constexpr base::ErrorKind kNeuEinlesen{"neu einlesen"};
inline constexpr std::string_view kKeineMitgliederText =
    "die CS3 antwortet nicht auf die Mitglieder-Anfrage";
inline constexpr std::string_view kNeuEinlesenText = "Bus-Scan: die Melder werden neu eingelesen";
inline constexpr std::string_view kSchweigtText =
    "die CS3 schweigt — kein CAN-Rahmen mehr auf der Leitung";

inline base::Error kontextFehler(const base::Context& ctx) {
  return ctx.err().value_or(base::canceled());
}

Rahmen BuildKennungAnfrage(uint32_t uid);
Rahmen BuildKonfigAnfrage(uint32_t uid, uint8_t index);
Rahmen BuildS88Abfrage(uint16_t kenner, uint16_t kontakt);

// The text of an error that is not the missing configuration answer, else `text`.
std::string grundOder(const base::Error* err, const std::string& text);

struct Faltung {
  bool drin = false;      // a place lay in the list
  bool draussen = false;  // a place lay outside it
};
// Folds one S88 state frame (DLC 8) into the state words of the listed modules.
Faltung staendeFalten(const zaehlung& z, const std::set<int>& liste, const Frame& f,
                      MelderStaende& staende);

struct abgleichErgebnis {
  MelderStaende staende{};
  int aufbau = 0;
  std::vector<Frame> rest{};
  std::vector<int> abgesagt{};
};

class melderHoerer {
 public:
  melderHoerer(std::shared_ptr<canClient> c, base::Clock& uhr);
  ~melderHoerer();
  melderHoerer(const melderHoerer&) = delete;
  melderHoerer& operator=(const melderHoerer&) = delete;

  void kuendige();
  void empfangen();
  base::Result<void> senden(const Rahmen& r);

  base::Result<std::vector<Member>> mitglieder(const base::Context& ctx);
  // The identifier, and whether the station answered at all.
  base::Result<std::pair<uint16_t, bool>> kennungLesen(const base::Context& ctx, uint32_t uid);
  base::Result<uint16_t> kennung(const base::Context& ctx, uint32_t uid);
  base::Result<KonfigAntwort> konfigStrom(const base::Context& ctx, uint32_t uid, uint8_t index);
  base::Result<int> konfigKanal(const base::Context& ctx, uint32_t uid, int kanal);
  std::string konfigLesen(const base::Context& ctx, linkS88& l);
  buchse buchseLesen(const base::Context& ctx, uint32_t uid);
  buchse buchseSicher(const base::Context& ctx, uint32_t uid);
  base::Result<cs3::inventur> inventur(const base::Context& ctx);
  // Polls every contact of the modules once; `z` must be set before.
  base::Result<abgleichErgebnis> abgleich(const base::Context& ctx, const std::vector<int>& module);

  const std::shared_ptr<canClient> c;
  base::Clock& uhr;
  base::Chan<Frame> rahmen = base::Chan<Frame>::make(kHoererKap);
  std::shared_ptr<std::atomic<bool>> verloren = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> neuLesen{false};
  base::Time letzterRahmen{};
  driver::StreamLauf lauf;
  zaehlung z{};

 private:
  // Takes frames until `fertig` says so (true) or `frist` ends (false).
  template <class F>
  base::Result<bool> warte(const base::Context& ctx, base::Duration frist, F fertig);

  std::function<void()> kuendige_;
};

// The frame fold of a running feedback stream: S88 state frames through the numbering, read
// modules by their state words, other modules reported once per channel and then on change.
class melderFalter {
 public:
  melderFalter(std::string quelle, std::vector<int> lesen, MelderStaende staende);
  // Appends the events of one frame to `aus`.
  void falte(const Frame& f, const zaehlung& z, base::Time um,
             std::vector<driver::FeedbackEvent>& aus);
  const std::vector<int>& lesen() const { return lesen_; }
  MelderStaende& staende() { return staende_; }

 private:
  std::string quelle_;
  std::vector<int> lesen_;
  std::set<int> lesenSet_;
  MelderStaende staende_;
  MelderStaende aussen_;
  std::set<std::pair<int, int>> gemeldet_;
};

}  // namespace talvor::sirdal::drivers::cs3
