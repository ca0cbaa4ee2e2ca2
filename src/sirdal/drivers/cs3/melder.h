// Feedback of a Central Station, the pure side: the descriptions of measurement channels and
// the collectors of configuration answers, the inventory records (S88 socket of the GFP, Link
// S88 modules), the numbering between module channels and the station's contacts, the read
// plan, the module list with its placeholders, and the events made from state words.
//
// Module numbers: 1..31 are the modules on the station's own socket (while it is read),
// G·1000+1 the 16 direct inputs of the Link S88 with identifier G, G·1000+B·100+M module M on its
// bus B. Example used in the hints: 1101.5 is contact 1005 of the Link S88 with identifier 1.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/cs3/rahmen.h"

namespace talvor::sirdal::drivers::cs3 {

inline constexpr uint8_t kCmdKonfig = 0x1D;
inline constexpr uint8_t kSubKennung = 0x0C;
inline constexpr int kTypGFP = 0x0050;
inline constexpr int kTypLinkS88 = 0x0040;

// --- measurement channels and configuration answers ---

struct KanalBeschreibung {
  uint8_t Kanal = 0;
  std::string Name{};
  std::string Einheit{};
  double Start = 0;
  double Ende = 0;
  int Null = 0;
  int RohEnde = 0;
  bool Tauglich = false;
  // The physical value of a raw reading; 0 when the description cannot convert.
  double Wert(int roh) const;
};

// The description in the joined bytes of a configuration answer, and whether it is usable.
std::pair<KanalBeschreibung, bool> ParseKanalBeschreibung(ByteView daten);

struct KonfigAntwort {
  Bytes daten{};
  int index = 0;
};

// One configuration answer: data packets under their packet number (the hash field), an end
// frame of the asked UID naming index and count. Complete only with exactly that many packets.
class konfigSammler {
 public:
  std::optional<KonfigAntwort> nimm(const Frame& f, uint32_t uid);
  void reset();

 private:
  std::map<uint16_t, Bytes> pakete_;
  bool ende_ = false;
  int index_ = 0;
  size_t anzahl_ = 0;
};

// A channel description answer: complete only when usable and naming its own index.
class beschreibungsSammler {
 public:
  std::optional<KanalBeschreibung> nimm(const Frame& f, uint32_t uid);
  void reset() { s_.reset(); }

 private:
  konfigSammler s_;
};

// The configuration channel value of an S88 length channel (numeric, 0..31, "S88" in its name).
std::optional<int> laengeS88(ByteView daten, int kanal);

// --- inventory ---

struct buchse {
  int stand = 0;  // 0 none, 1 read, 2 not reliably read
  uint32_t UID = 0;
  uint16_t Kenner = 0;
  int Laenge = 0;
  std::string grund{};
};

struct linkS88 {
  uint32_t UID = 0;
  std::string SW{};
  uint16_t Kenner = 0;
  int Auswertung = 0;
  std::array<int, 3> Laengen{};
  std::string Fehler{};
  std::vector<int> module() const;
};

struct inventur {
  std::vector<linkS88> links{};
  buchse b{};
  std::string fehler{};
  std::vector<int> module() const;
};

// The socket corrected when a Link S88 claims the socket's identifier.
buchse kennungEindeutig(buchse b, const std::vector<linkS88>& links);

// --- numbering ---

struct melderPlatz {
  int modul = 0;
  int kanal = 0;
  bool operator==(const melderPlatz&) const = default;
};
struct melderStelle {
  uint16_t kenner = 0;
  uint16_t kontakt = 0;
  auto operator<=>(const melderStelle&) const = default;
};

std::optional<melderStelle> melderKontakt(int modul, int kanal);
std::optional<melderPlatz> melderModul(int kenner, int kontakt);

struct zaehlung {
  int stand = 0;
  uint16_t kenner = 0;
  bool alt = false;
  std::set<int> gebunden{};

  std::optional<melderStelle> stelle(int modul, int kanal) const;
  // Where a reported contact lands: none, one or two places.
  std::vector<melderPlatz> orte(int kenner, int kontakt) const;
  base::Error stummFehler(int kenner, int kontakt) const;
};

std::vector<int> vereinige(const std::vector<int>& a, const std::vector<int>& b);
std::vector<int> melderModule(const std::vector<int>& liste);
std::pair<std::vector<int>, std::vector<int>> melderModuleFuer(const std::vector<int>& liste);
std::string fremdNummern(const std::vector<int>& liste);
std::string buchseMelder(const std::vector<int>& liste);

// --- plan and module list ---

using MelderStaende = std::map<int, uint16_t>;

struct melderPlan {
  std::vector<int> lesen{};
  std::vector<int> fremd{};
  std::vector<int> buchseUnsicher{};
  zaehlung z{};
  buchse b{};
  int vollBelegt = 0;
  inventur inv{};

  melderPlan ohne(const std::vector<int>& abgesagt) const;
  melderPlan mitErstbild(const MelderStaende& staende) const;
  std::optional<base::Error> unsicher() const;
};

melderPlan planeMelder(const std::vector<int64_t>& gebunden, const inventur& inv);
std::vector<driver::BusModule> inventarListe(const melderPlan& p);

// Events of the channels whose bit differs from `alt` (every channel without `alt`).
std::vector<driver::FeedbackEvent> melderEreignisse(const std::string& quelle,
                                                    const MelderStaende* alt,
                                                    const MelderStaende& neu,
                                                    const std::vector<int>& module, base::Time um);
// Whether two module lists hold the same modules (placeholders and order do not count).
bool gleichGelesen(const std::vector<driver::BusModule>& a,
                   const std::vector<driver::BusModule>& b);

}  // namespace talvor::sirdal::drivers::cs3
