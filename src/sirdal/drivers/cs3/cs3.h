// The CS2/CS3 driver (id "cs3", device type 99): every command becomes one or two CAN frames on
// the station's connection (verbindung.h); the driver keeps no locomotive state.
//
// Offered: driving and functions, track power, accessories (zubehoer.cpp) and mfx
// configuration cells (mfx.cpp). A stop (speed 0, emergency, power off) follows the halt
// redial rule, so it gets through 1 s after a failed dial where a normal command waits 3 s.
//
// Accessories: an on frame carries 2 s of switching time, so the station ends every pulse by
// itself; every off frame goes out a second time 150 ms later, and a new pulse on the same
// station sends that station's waiting second offs first, oldest first. Lock order:
// `schaltSenden` of the station, then `schalt.mu`, then the client's `mu`; `schalt.mu` is never
// held while sending.
//
// Feedback (melder_strom.cpp): the S88 contacts of the station's socket and of its Link S88
// modules, read for the modules the server binds to the interface; each subscription runs one
// feedback task. Station status (spiegel.cpp): power, short circuit, halt and, while wanted, the
// GFP's measurements as "zentrale" events. Both file how their stream ended in one table for
// the whole package.
//
// One driver object serves the whole program. It owns the task group of the read tasks and the
// second-off tasks; destroying it closes every connection and joins them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "sirdal/driver/driver.h"
#include "sirdal/drivers/cs3/melder.h"
#include "sirdal/drivers/cs3/melder_hoerer.h"
#include "sirdal/drivers/cs3/rahmen.h"
#include "sirdal/drivers/cs3/verbindung.h"

namespace talvor::sirdal::drivers::cs3 {

inline constexpr base::Duration kAusWiederholen = std::chrono::milliseconds(150);
inline constexpr base::Duration kPulsGrenze = std::chrono::milliseconds(2100);
inline constexpr base::Duration kLeseAbstand = std::chrono::milliseconds(80);
inline constexpr base::Duration kLeseTakt = std::chrono::milliseconds(300);
inline constexpr int kRuhigeTakte = 4;
inline constexpr base::Duration kQuittungsFrist = std::chrono::seconds(2);
inline constexpr int kLeseAnzahl = 32;

// Where the driver writes what nobody asked about (a pulse cut to 2 s); the process log by
// default.
using TreiberLog = std::function<void(std::string_view)>;

// The analog refusals shared by the locomotive commands; none for a digital locomotive.
base::Result<void> keinAnalog(std::string_view protokoll, int64_t adresse);

// The accessory loc ID of a number: Motorola 0x3000 + n − 1 (1…320), DCC 0x3800 + n − 1
// (1…2040).
base::Result<uint32_t> ZubehoerLocID(std::string_view protokoll, int64_t adresse);

struct CVCell {
  int64_t CV = 0;
  int64_t Index = 0;
  int64_t Value = 0;
};

class Driver final : public driver::Driver,
                     public driver::LocoController,
                     public driver::TrackPowerController,
                     public driver::AccessoryController,
                     public driver::MfxConfigReader,
                     public driver::MfxConfigWriter,
                     public driver::LocoEventSource,
                     public driver::StreamEndeQuelle,
                     public driver::FeedbackSource,
                     public driver::BusScanner,
                     public driver::BusRescanner,
                     public driver::MelderInventarNutzer {
 public:
  explicit Driver(net::Network& netz = net::realNetwork());
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  std::string ID() const override { return "cs3"; }
  bool Supports(const driver::Device& dev) const override {
    return dev.ProductID == driver::kProduktCS3;
  }

  // The context is not consulted: the frames' dial and write deadlines bound these.
  base::Result<void> SetLocoSpeed(const driver::Ctx& ctx, driver::Device dev,
                                  driver::LocoCommand c) override;
  base::Result<void> SetLocoFunction(const driver::Ctx& ctx, driver::Device dev,
                                     driver::FunctionCommand c) override;
  base::Result<void> SetTrackPower(const driver::Ctx& ctx, driver::Device dev, bool on) override;
  base::Result<void> SetAccessory(const driver::Ctx& ctx, driver::Device dev,
                                  driver::AccessoryCommand c) override;

  base::Result<std::vector<driver::MfxCVCell>> ReadMfxConfig(const driver::Ctx& ctx,
                                                             driver::Device dev, int64_t sid,
                                                             std::vector<int64_t> cvs) override;
  base::Result<int64_t> WriteMfxConfig(const driver::Ctx& ctx, driver::Device dev, int64_t sid,
                                       driver::MfxCVCell zelle) override;
  base::Result<void> WriteMfxCells(const driver::Ctx& ctx, driver::Device dev, int64_t sid,
                                   std::vector<driver::MfxCVCell> zellen) override;
  // Every cell the station reports for the CVs (all indexes), in no particular order.
  base::Result<std::vector<CVCell>> ReadConfigCVs(const std::string& host, int64_t sid,
                                                  const std::vector<int64_t>& cvs,
                                                  base::Duration timeout);
  // The acknowledged value of one written cell.
  base::Result<int64_t> WriteConfigCV(const std::string& host, int64_t sid, int64_t cv,
                                      int64_t index, int64_t wert, base::Duration timeout);

  // Station status only; locomotive changes made elsewhere are not reported.
  base::Result<base::Chan<driver::LocoEvent>> SubscribeLocoEvents(const driver::Ctx& ctx,
                                                                  driver::Device dev) override;
  std::optional<driver::StreamEnde> LetztesStreamEnde(const driver::Device& dev) const override;

  base::Result<std::vector<driver::FeedbackEvent>> FeedbackSnapshot(const driver::Ctx& ctx,
                                                                    driver::Device dev) override;
  base::Result<driver::FeedbackAbo> SubscribeFeedback(const driver::Ctx& ctx, driver::Device dev,
                                                      bool rescan) override;
  base::Result<std::vector<driver::BusModule>> ScanBus(const driver::Ctx& ctx, driver::Device dev,
                                                       int64_t bus) override;
  base::Result<std::vector<driver::BusModule>> RescanBus(const driver::Ctx& ctx,
                                                         driver::Device dev) override;
  bool NutztMelderInventar(const driver::Device&) const override { return true; }

  void abgesagtMerken(const std::string& host, const std::vector<int>& module, bool ersetzen)
      TALVOR_EXCLUDES(mu_);
  std::vector<int> abgesagtBisher(const std::string& host) TALVOR_EXCLUDES(mu_);
  void stromMerken(const std::string& host, std::shared_ptr<melderHoerer> h,
                   std::vector<driver::BusModule> liste) TALVOR_EXCLUDES(mu_);
  void stromVergessen(const std::string& host, const melderHoerer* h) TALVOR_EXCLUDES(mu_);
  struct StromStand {
    std::vector<driver::BusModule> liste;
    std::shared_ptr<melderHoerer> h;
  };
  std::optional<StromStand> stromListe(const std::string& host) TALVOR_EXCLUDES(mu_);

  // The station's client, made on first use and kept for the driver's life.
  std::shared_ptr<canClient> client(const driver::Device& dev) { return hostClient(dev.Host); }
  std::shared_ptr<canClient> hostClient(const std::string& host) TALVOR_EXCLUDES(mu_);
  void logSetzen(TreiberLog log) TALVOR_EXCLUDES(schalt_.mu);
  // Second offs still waiting (for tests).
  size_t offeneZweiteAus() TALVOR_EXCLUDES(schalt_.mu);

  net::Network& netz() { return netz_; }

 private:
  struct zubStelle {
    uint32_t locID = 0;
    uint8_t stellung = 0;
    auto operator<=>(const zubStelle&) const = default;
  };
  struct zweitesAus {
    std::shared_ptr<canClient> c;
    Rahmen aus{};
    base::Chan<base::Unit> halt;
  };
  struct schaltStand {
    base::Mutex mu{"cs3.schalt.mu", kRangSchalt};
    std::map<zubStelle, base::Time> einAm TALVOR_GUARDED_BY(mu);
    std::set<uint32_t> gekappt TALVOR_GUARDED_BY(mu);
    std::map<int64_t, zweitesAus> offen TALVOR_GUARDED_BY(mu);
    int64_t nr TALVOR_GUARDED_BY(mu) = 0;
    TreiberLog log TALVOR_GUARDED_BY(mu);
  };

  void pulsGekappt(const std::string& host, zubStelle s, int64_t nummer,
                   const std::string& protokoll) TALVOR_EXCLUDES(schalt_.mu);
  void zweitesAusStellen(const std::shared_ptr<canClient>& c, const Rahmen& aus)
      TALVOR_EXCLUDES(schalt_.mu);
  void zweiteAusVorziehen(const std::shared_ptr<canClient>& c) TALVOR_EXCLUDES(schalt_.mu);
  static base::Result<void> ausSenden(canClient& c, const Rahmen& aus);
  struct melderStart;
  base::Result<melderStart> melderVorbereiten(const driver::Ctx& ctx, const driver::Device& dev,
                                              bool ohneMitglieder);
  void laufeMelder(base::Context ctx, std::shared_ptr<melderHoerer> h, melderPlan plan,
                   abgleichErgebnis erst, driver::Device dev,
                   base::Chan<driver::FeedbackEvent> aus);
  void laufeSpiegel(base::Context ctx, std::shared_ptr<canClient> c, std::function<void()> kuendige,
                    base::Chan<Frame> rahmen, uint32_t uid, driver::Device dev,
                    base::Chan<driver::LocoEvent> aus);

  net::Network& netz_;
  base::TaskGroup aufgaben_;
  base::Mutex mu_{"cs3.treiber.mu", kRangTreiber};
  std::map<std::string, std::shared_ptr<canClient>> clients_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::vector<int>> abgesagt_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, StromStand> stroeme_ TALVOR_GUARDED_BY(mu_);
  // The running streams' cancels, for the driver's end.
  std::map<uint64_t, base::CancelFunc> abbrueche_ TALVOR_GUARDED_BY(mu_);
  uint64_t naechsterLauf_ TALVOR_GUARDED_BY(mu_) = 0;
  const base::Duration ausWiederholen_ = kAusWiederholen;
  schaltStand schalt_;
};

std::shared_ptr<Driver> New(net::Network& netz = net::realNetwork());

// The package's stream ends: one per host, a later end replacing an earlier one.
void streamEndeMerken(const std::string& host, driver::StreamEnde e);
std::optional<driver::StreamEnde> letztesStreamEnde(const std::string& host);

}  // namespace talvor::sirdal::drivers::cs3
