// The station's feedback objects: one per s88 module (objects 100–199, bus 1) and one per
// ECoSLink detector module (200–299, bus 2), listed by the feedback manager (object 26). A
// reading run lists them, leaves out the buses switched off in the interface's options,
// subscribes (only for a stream) and reads each object's port count and occupancy bits, and
// writes one summary line to the program log.
//
// A bad answer of an s88 object ends the whole run; an ECoSLink object with a bad answer is
// skipped and logged, so one odd detector does not blind the whole layout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/ecos/protokoll.h"

namespace talvor::sirdal::drivers::ecos {

inline constexpr int64_t kObjMelderVerwalter = 26;
inline constexpr int64_t kObjS88Erstes = 100;
inline constexpr int64_t kObjLinkErstes = 200;
inline constexpr int64_t kObjMelderLetztes = 299;

using TreiberLog = std::function<void(std::string_view)>;
// One command and its reply block: the shared client's Request bound to a context, or a short
// connection's question.
using frageFunc = std::function<base::Result<Block>(const std::string& verb, int64_t objektID,
                                                    const std::vector<std::string>& args)>;

struct busWahl {
  bool s88An = true;
  bool linkAn = true;
  bool liest(int64_t objektID) const;
};
// "ecosS88An" and "ecosLinkAn"; missing or not a boolean counts as on.
busWahl busWahlLesen(const driver::Device& dev);

struct rmArtInfo {
  int bus = 0;  // 1 s88, 2 ECoSLink
  std::string name{};
  std::string modell{};
};
rmArtInfo rmArt(int64_t objektID);
inline int64_t rmModulNr(int64_t objektID) { return objektID - 99; }

struct rmZustand {
  int64_t objektID = 0;
  int64_t ports = 0;
  uint32_t state = 0;
};

// A station answer that makes an object unusable; carried as the error's detail.
struct rmAntwortFehler {
  std::string satz{};
  std::string optionen{};
};

struct rmAuslese {
  std::string host{};
  frageFunc frage{};
  busWahl w{};
  std::vector<int64_t> ids{};
  std::vector<int64_t> aus{};
  std::vector<int64_t> fremd{};
  std::vector<int64_t> uebersprungen{};
  TreiberLog log{};

  base::Result<void> abos();
  base::Result<std::vector<rmZustand>> staende();
  // None when the object is skipped, else the error that ends the run.
  std::optional<base::Error> fehler(int64_t objektID, const base::Error& err);
};

base::Result<rmAuslese> rmAuslesen(frageFunc frage, const driver::Device& dev, TreiberLog log);

std::vector<driver::BusModule> rmModule(const std::vector<rmZustand>& zustaende);
std::vector<driver::FeedbackEvent> rmEreignisse(const std::string& sourceID, int64_t objektID,
                                                int64_t ports, uint32_t state, base::Time at);
std::optional<uint32_t> rmMaskeLesen(std::string_view text);
std::string rmOptionsNamen(const Block& b);
std::string rmIDKlammer(const std::vector<int64_t>& ids);
std::string rmSatzDurchgang(const std::string& host, const busWahl& w,
                            const std::vector<int64_t>& gelesen, const std::vector<int64_t>& aus,
                            const std::vector<int64_t>& uebersprungen,
                            const std::vector<int64_t>& fremd);

// The new occupancy of one line ("state" option) against the stored state: the events of the
// ports whose bit changed, in port order; none when nothing readable changed. The stored state
// is updated.
std::vector<driver::FeedbackEvent> rmAenderung(rmZustand& z, const Zeile& zeile,
                                               const std::string& sourceID, base::Time at);

std::optional<driver::MelderBusInfo> MelderBus(int64_t modul, const driver::Device& dev);

}  // namespace talvor::sirdal::drivers::ecos
