// The ECoS driver (id "ecos", device type 101): one text-protocol connection per station host
// (client.h) for driving, functions, track power, status and accessories, and the locomotive
// event stream, and the feedback objects (melder.h) as a stream and as one-off readings.
//
// Locomotives are objects of the station; the driver keeps per host a directory from
// (protocol, address) to the object, read from the locomotive manager and fresh for 10 s. A
// stored directory is never changed: a load replaces it whole under `mu`, which is never held
// across a station command. A `set` the station refuses because another throttle holds the
// object is repeated once after taking control by force; control is never given back.
//
// One driver object serves the whole program. It owns the task group of the read tasks and the
// stream tasks; destroying it closes every connection and joins them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "sirdal/driver/driver.h"
#include "sirdal/drivers/ecos/client.h"
#include "sirdal/drivers/ecos/cv.h"
#include "sirdal/drivers/ecos/lok.h"
#include "sirdal/drivers/ecos/melder.h"
#include "sirdal/drivers/ecos/protokoll.h"
#include "sirdal/drivers/ecos/strom.h"

namespace talvor::sirdal::drivers::ecos {

inline constexpr base::Duration kVerzeichnisFrisch = std::chrono::seconds(10);
inline constexpr base::Duration kStromTakt = std::chrono::seconds(1);
inline constexpr base::Duration kStatusAbstand = std::chrono::seconds(20);
inline constexpr base::Duration kResyncVerzug = std::chrono::seconds(2);

struct lokEintrag {
  int64_t objektID = 0;
  int64_t adresse = 0;
  std::string proto{};
  int64_t stufen = 0;
};

struct lokVerzeichnis {
  std::map<std::pair<std::string, int64_t>, lokEintrag> eintraege{};
  std::map<int64_t, lokEintrag> jeObjekt{};
  base::Time geladen{};
};

// The station's word for an accessory protocol: "DCC" or "MOT".
base::Result<std::string> zubehoerProtokoll(std::string_view protokoll);
// The directory built from a locomotive query's reply.
lokVerzeichnis verzeichnisAus(const Block& b, base::Time geladen);

class Driver final : public driver::Driver,
                     public driver::LocoController,
                     public driver::AccessoryController,
                     public driver::TrackPowerController,
                     public driver::LocoEventSource,
                     public driver::StreamEndeQuelle,
                     public driver::FeedbackSource,
                     public driver::BusScanner,
                     public driver::BusRescanner,
                     public driver::CVSelfProgrammer {
 public:
  explicit Driver(net::Network& netz = net::realNetwork());
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  std::string ID() const override { return "ecos"; }
  bool Supports(const driver::Device& dev) const override {
    return dev.ProductID == driver::kProduktECoS;
  }

  base::Result<void> SetLocoSpeed(const driver::Ctx& ctx, driver::Device dev,
                                  driver::LocoCommand c) override;
  base::Result<void> SetLocoFunction(const driver::Ctx& ctx, driver::Device dev,
                                     driver::FunctionCommand c) override;
  base::Result<void> SetTrackPower(const driver::Ctx& ctx, driver::Device dev, bool on) override;
  // Track power on, from the station's status.
  base::Result<bool> Status(const driver::Ctx& ctx, const driver::Device& dev);
  base::Result<void> SetAccessory(const driver::Ctx& ctx, driver::Device dev,
                                  driver::AccessoryCommand c) override;
  base::Result<base::Chan<driver::LocoEvent>> SubscribeLocoEvents(const driver::Ctx& ctx,
                                                                  driver::Device dev) override;
  std::optional<driver::StreamEnde> LetztesStreamEnde(const driver::Device& dev) const override
      TALVOR_EXCLUDES(mu_);

  // Feedback over the shared connection: every port of every module first, then each change.
  base::Result<driver::FeedbackAbo> SubscribeFeedback(const driver::Ctx& ctx, driver::Device dev,
                                                      bool rescan) override;
  // One-off readings over a short connection of their own.
  base::Result<std::vector<driver::FeedbackEvent>> FeedbackSnapshot(const driver::Ctx& ctx,
                                                                    driver::Device dev) override;
  base::Result<std::vector<driver::BusModule>> ScanBus(const driver::Ctx& ctx, driver::Device dev,
                                                       int64_t bus) override;
  base::Result<std::vector<driver::BusModule>> RescanBus(const driver::Ctx& ctx,
                                                         driver::Device dev) override;
  // CVs through the station itself; one call per host at a time (cv.h).
  base::Result<int64_t> ReadCVProgTrack(const driver::Ctx& ctx, driver::Device dev,
                                        int64_t cv) override;
  base::Result<int64_t> ReadCVPom(const driver::Ctx& ctx, driver::Device dev,
                                  driver::CVReadCommand c) override;
  base::Result<void> WriteCVProgTrack(const driver::Ctx& ctx, driver::Device dev, int64_t cv,
                                      int64_t value) override;
  base::Result<void> WriteCVPom(const driver::Ctx& ctx, driver::Device dev,
                                driver::CVWriteCommand c) override;
  // Where the summary and skip lines of the feedback readings go (the process log by default).
  void logSetzen(TreiberLog log) TALVOR_EXCLUDES(mu_);
  TreiberLog log() const TALVOR_EXCLUDES(mu_);

  std::shared_ptr<ecos::client> client(const driver::Device& dev) TALVOR_EXCLUDES(mu_);
  base::Result<std::shared_ptr<const lokVerzeichnis>> ladeVerzeichnis(const driver::Ctx& ctx,
                                                                      const driver::Device& dev)
      TALVOR_EXCLUDES(mu_);
  std::shared_ptr<const lokVerzeichnis> verzeichnis(const std::string& host) const
      TALVOR_EXCLUDES(mu_);
  base::Result<lokEintrag> objektFuer(const driver::Ctx& ctx, const driver::Device& dev,
                                      std::string_view proto, int64_t adresse);
  base::Result<void> setze(const driver::Ctx& ctx, const driver::Device& dev, int64_t objektID,
                           const std::string& argument);
  void streamEndeMerken(const std::string& host, driver::StreamEnde e) TALVOR_EXCLUDES(mu_);
  // Runs a stream's task until `laufe` returns, the context or the driver ends; then stores the
  // stream's end, removes its sink and calls `zu` (which closes the event queue), in that order.
  void stromStarten(const driver::Ctx& ctx, std::shared_ptr<stromKern> s,
                    std::function<void(const base::Context&)> laufe, std::function<void()> zu)
      TALVOR_EXCLUDES(mu_);

  net::Network& netz() { return netz_; }
  base::Clock& uhr() { return netz_.clock(); }
  base::TaskGroup& aufgaben() { return aufgaben_; }

 private:
  net::Network& netz_;
  base::TaskGroup aufgaben_;
  mutable base::Mutex mu_{"ecos.treiber.mu", kRangTreiber};
  std::map<std::string, std::shared_ptr<ecos::client>> clients_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::shared_ptr<const lokVerzeichnis>> verz_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, driver::StreamEnde> streamEnden_ TALVOR_GUARDED_BY(mu_);
  // The running streams' cancel functions, so that destroying the driver ends them.
  std::map<uint64_t, base::CancelFunc> stroeme_ TALVOR_GUARDED_BY(mu_);
  uint64_t naechsterStrom_ TALVOR_GUARDED_BY(mu_) = 0;
  TreiberLog log_ TALVOR_GUARDED_BY(mu_);

  struct cvLeitung;
  base::Result<base::Chan<base::Unit>> cvSperre(const driver::Ctx& ctx, const std::string& host)
      TALVOR_EXCLUDES(mu_);
  void cvSenkeSicherstellen(const std::shared_ptr<ecos::client>& c) TALVOR_EXCLUDES(mu_);
  base::Result<std::unique_ptr<cvLeitung>> cvBeginnen(const driver::Ctx& ctx,
                                                      const driver::Device& dev, int64_t objekt,
                                                      int64_t cv, std::shared_ptr<ecos::client>& c);
  base::Result<int64_t> cvVorgang(const driver::Ctx& ctx, const driver::Device& dev, int64_t objekt,
                                  int64_t cv, base::Duration warten, const std::string& auftrag);
  base::Result<void> cvSchreiben(const driver::Ctx& ctx, const driver::Device& dev, int64_t objekt,
                                 int64_t cv, const std::string& auftrag);

  std::set<const ecos::client*> cvSenken_ TALVOR_GUARDED_BY(mu_);
  // Per host: full while one CV call (or its grace after no answer) holds the host's turn.
  std::map<std::string, base::Chan<base::Unit>> cvLocks_ TALVOR_GUARDED_BY(mu_);
  cvHub cvHub_;

  base::Result<std::vector<rmZustand>> inventarKurz(const driver::Ctx& ctx,
                                                    const driver::Device& dev);
};

std::shared_ptr<Driver> New(net::Network& netz = net::realNetwork());

}  // namespace talvor::sirdal::drivers::ecos
