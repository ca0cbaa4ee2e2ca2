// The target watch of the node devices: they send no events, so every online node device is
// read every 500 ms and its node states compared with what the program knows. A change from
// outside is adopted into the turnouts and signals on that node, a command the device took
// differently is reported, a restart or short outage sets the turnouts again, and the device's
// queue model learns what it saw.
//
// Locking: the watch mutex guards runs, reader counts, pictures and connect times. It, the
// central lock and the switching-time book's mutex are taken one at a time and never while the
// device is called; the adoption steps run with no lock held and lock for themselves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "base/time.h"
#include "server/sperren.h"
#include "sirdal/driver/driver.h"

namespace talvor::server {

class Server;

struct pvPlanWeiche {
  std::string ID;
  std::string Name;
  int64_t Addr = 0;
  int64_t Lagen = 2;
  bool Invert = false;
  bool Hand = false;
  bool Fest = false;
};

// A light output on a node: its key and label.
struct pvPlanLicht {
  std::string Schluessel;
  std::string Bezeichnung;
};

// What sits on which node address of one device, in the order found.
struct pvPlan {
  std::map<int64_t, std::vector<pvPlanWeiche>> weichen;
  std::map<int64_t, std::vector<std::string>> signale;
  std::map<int64_t, std::vector<pvPlanLicht>> lichter;
  bool leer() const { return weichen.empty() && signale.empty() && lichter.empty(); }
};

struct pvFremdZiel {
  int64_t addr = 0;
  int64_t aspekt = 0;
  int64_t vorher = 0;
  bool eigen = false;
  std::string anders{};
  int64_t befohlen = 0;
};

struct pvKnotenBild {
  std::vector<int64_t> states;
  base::Time at;
};

struct pvWacheLauf {
  base::CancelFunc stop;
  bool abgleich = true;
  base::Time onlineSeit;
  base::Time verbunden;
  pvPlan plan;
  base::Time planAm;
  int64_t fehler = 0;
  uint64_t aufbau = 0;
};

struct pvSendeMarke {
  uint64_t gen = 0;
  int64_t laufend = 0;
};

inline constexpr base::Duration kPvWacheTakt = std::chrono::milliseconds(500);
inline constexpr base::Duration kPvWacheLeseFrist = std::chrono::seconds(2);
inline constexpr base::Duration kPvWacheRuhe = std::chrono::seconds(3);
inline constexpr base::Duration kPvPlanAlter = std::chrono::seconds(5);
inline constexpr int64_t kPvWacheFehlerMelden = 10;

// The default node interface and the membership test of plan objects.
bool pvGehoert(const std::string& itf, const std::string& geraet, const std::string& standard);
// Whether a list of changes over the watched turnout addresses `adressen` is a restart.
bool pvNeustartSprung(const std::vector<pvFremdZiel>& aenderungen,
                      const std::map<int64_t, std::vector<std::string>>& adressen);

class pvWache {
 public:
  explicit pvWache(Server& s) : s_(s) {}

  // The supervisor: one step every 500 ms until `ctx` ends.
  void schleife(const base::Context& ctx);
  void aufsicht(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  void laufen(const base::Context& ctx, std::shared_ptr<pvWacheLauf> lauf,
              sirdal::driver::Device dev);
  void runde(const base::Context& ctx, pvWacheLauf& lauf, base::Time now,
             const sirdal::driver::Device& dev);

  pvPlan planLocked(const std::string& geraet);
  void fremdKnoten(const pvPlan& plan, const std::string& name, bool abgleich,
                   const sirdal::driver::Device& dev, const pvFremdZiel& c);
  void abgleichen(const pvPlan& plan, const std::vector<int64_t>& states,
                  const sirdal::driver::Device& dev);

  // Readers, pictures and connect times.
  void leser(const std::string& id, int64_t delta) TALVOR_EXCLUDES(mu_);
  bool hatLeser(const std::string& id) TALVOR_EXCLUDES(mu_);
  std::optional<pvKnotenBild> bild(const std::string& id) TALVOR_EXCLUDES(mu_);
  void bildSetzen(const std::string& id, const std::vector<int64_t>& states, base::Time at)
      TALVOR_EXCLUDES(mu_);
  void verbunden(const std::string& id) TALVOR_EXCLUDES(mu_);
  base::Time verbundenAm(const std::string& id) TALVOR_EXCLUDES(mu_);
  bool laeuft(const std::string& id) TALVOR_EXCLUDES(mu_);

 private:
  struct lage {
    bool online = false;
    const pvPlan* plan = nullptr;
  };
  bool onlineLocked(const std::string& id);
  lage wacheLage(const std::string& id, pvWacheLauf& lauf, base::Time now);
  std::optional<uint64_t> verbindungsAufbau(const sirdal::driver::Device& dev);
  pvSendeMarke marke(const std::string& id);
  bool markeGilt(const std::string& id, pvSendeMarke m);
  bool modellFehlt(const std::string& id);
  bool abgleichBasis(const std::string& id, pvSendeMarke m, const std::vector<int64_t>& states,
                     base::Time now);
  struct fremdeZiele {
    std::vector<pvFremdZiel> aenderungen;
    bool gueltig = false;
    bool neustart = false;
  };
  fremdeZiele fremdeZieleLesen(const std::string& id, pvSendeMarke m,
                               const std::vector<int64_t>& states,
                               const std::map<int64_t, std::vector<std::string>>& namen,
                               base::Time now);
  void gebuchteAbgleichen(const pvPlan& plan, const std::vector<int64_t>& states,
                          const std::string& name, const sirdal::driver::Device& dev,
                          pvSendeMarke m);
  void neustart(pvWacheLauf& lauf, bool viele, base::Time now, const sirdal::driver::Device& dev);
  void nichtAngenommen(const pvPlan& plan, const std::string& name, const pvFremdZiel& c);
  std::string geraetName(const std::string& id);

  Server& s_;
  base::Mutex mu_{"pvWache.mu", kRangPvWache};
  std::map<std::string, std::shared_ptr<pvWacheLauf>> laeufe_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, int64_t> leser_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, pvKnotenBild> bild_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, base::Time> verbunden_ TALVOR_GUARDED_BY(mu_);
};

}  // namespace talvor::server
