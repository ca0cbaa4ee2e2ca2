// The Z21 driver (id "z21", device type 122): one session per station host, driving, track
// power and accessories. The station speaks the Z21 LAN protocol over UDP port 21105.
//
// Accessories (zubehoer.cpp): an output switched on is switched off by the driver at the latest
// 2 s later; every switch-off is repeated 120 ms later. The station reports every turnout
// command, its own ones included, to its clients, so the driver remembers its own commands for
// 3 s and tells their echoes apart from turnouts switched by others (weichenEreignis). A failed
// automatic switch-off or repeat is written to the driver's log, at most once per output and
// minute.
//
// One driver object serves the whole program. It owns the task group in which the sessions'
// read tasks and the subscribers' stream tasks run; destroying the driver closes every
// socket and joins them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "sirdal/driver/driver.h"
#include "sirdal/drivers/z21/nachrichten.h"
#include "sirdal/drivers/z21/verbindung.h"

namespace talvor::sirdal::drivers::z21 {

inline constexpr int kRangTreiber = 610;
inline constexpr base::Duration kFahrstromPause = std::chrono::milliseconds(150);

// The time set of CV programming.
struct CVZeiten {
  base::Duration progFrist{};
  base::Duration pomFrist{};
  base::Duration progGrenze{};
  base::Duration pomGrenze{};
  base::Duration nachzuegler{};
  base::Duration schreibNachlauf{};
  base::Duration warteMax{};
  base::Duration zubWarteMax{};
  base::Duration sitzungNachlauf{};
  base::Duration geraetFrist{};
};
CVZeiten cvStandardZeiten();

// Empty or "dcc" is fine; mfx, Motorola and anything else are refused with their texts.
base::Result<void> protokollPruefen(std::string_view protokoll);
// The speed steps sent and the step on that scale: 14 and 28 stay, everything else goes out
// as 128 (other scales rescaled to 126 steps).
std::pair<int64_t, int64_t> stufenFuer(int64_t stufen, int64_t stufe);

// The accessory protocol: empty or "dcc" (any case, blanks around) is fine; Motorola and
// anything else are refused with their texts.
base::Result<void> zubehoerProtokollPruefen(std::string_view protokoll);

inline constexpr base::Duration kAbschaltFrist = std::chrono::seconds(2);
inline constexpr base::Duration kAbschaltWiederholung = std::chrono::milliseconds(120);
inline constexpr base::Duration kEchoFenster = std::chrono::seconds(3);
inline constexpr size_t kEigeneProAdresse = 4;
inline constexpr base::Duration kAbschaltMeldeAbstand = std::chrono::minutes(1);

// Where the driver writes what nobody asked about (failed automatic switch-offs); the process
// log by default.
using TreiberLog = std::function<void(std::string_view)>;

struct ZubehoerWecker;
std::shared_ptr<ZubehoerWecker> neuerWecker(base::Clock& uhr);
// Stops every timer and waits for running callbacks; none starts afterwards.
void weckerBeenden(ZubehoerWecker& w);

class Driver final : public driver::Driver,
                     public driver::LocoController,
                     public driver::TrackPowerController,
                     public driver::AccessoryController,
                     public driver::EigenesEchoMoeglich,
                     public driver::FeedbackSource,
                     public driver::BusScanner,
                     public driver::BusRescanner,
                     public driver::LocoEventSource,
                     public driver::StreamEndeQuelle {
 public:
  explicit Driver(net::Network& netz = net::realNetwork());
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  std::string ID() const override { return "z21"; }
  bool Supports(const driver::Device& dev) const override {
    return dev.ProductID == driver::kProduktZ21;
  }

  base::Result<void> SetLocoSpeed(const driver::Ctx& ctx, driver::Device dev,
                                  driver::LocoCommand c) override;
  base::Result<void> SetLocoFunction(const driver::Ctx& ctx, driver::Device dev,
                                     driver::FunctionCommand c) override;
  base::Result<void> SetTrackPower(const driver::Ctx& ctx, driver::Device dev, bool on) override;
  base::Result<Zustand> Status(const driver::Ctx& ctx, const driver::Device& dev);
  // The context is not consulted: the command is one datagram.
  base::Result<void> SetAccessory(const driver::Ctx& ctx, driver::Device dev,
                                  driver::AccessoryCommand c) override;
  bool EigeneSchaltungenKommenZurueck() const override { return true; }
  // A turnout-information record's X data (wire address, state) received at `um`: the event
  // of a turnout switched by others; nothing for an echo of an own command, a record of
  // another length, or a state that switched no output.
  std::optional<driver::LocoEvent> weichenEreignis(const std::string& host, ByteView daten,
                                                   base::Time um) TALVOR_EXCLUDES(mu_);
  void logSetzen(TreiberLog log);

  // Feedback buses: the stream folds every detector record into the subscription's picture.
  base::Result<std::vector<driver::FeedbackEvent>> FeedbackSnapshot(const driver::Ctx& ctx,
                                                                    driver::Device dev) override;
  base::Result<driver::FeedbackAbo> SubscribeFeedback(const driver::Ctx& ctx, driver::Device dev,
                                                      bool rescan) override;
  base::Result<std::vector<driver::BusModule>> ScanBus(const driver::Ctx& ctx, driver::Device dev,
                                                       int64_t bus) override;
  base::Result<std::vector<driver::BusModule>> RescanBus(const driver::Ctx& ctx,
                                                         driver::Device dev) override;
  std::optional<driver::StreamEnde> LetztesStreamEnde(const driver::Device& dev) const override;
  // The locomotive mirror (lok_strom.cpp): locomotive information as "speed" and "function"
  // events of what changed, the station status as "zentrale", turnouts of others as "zubehoer".
  base::Result<base::Chan<driver::LocoEvent>> SubscribeLocoEvents(const driver::Ctx& ctx,
                                                                  driver::Device dev) override;

  // The session for the device's host, made on first use.
  std::shared_ptr<verbindung> leitung(const driver::Device& dev) TALVOR_EXCLUDES(mu_);
  // Ends a subscriber's stream: a dead station's socket is dropped without log-off, the
  // subscription removed, and the end kept for the host.
  driver::StreamEnde beende(verbindung& v, uint64_t abo, const driver::StreamLauf& lauf,
                            std::string_view weg, const base::Error* fehler,
                            const driver::Device& dev) TALVOR_EXCLUDES(mu_);
  std::optional<driver::StreamEnde> letztesStreamEnde(const std::string& host) const
      TALVOR_EXCLUDES(mu_);

  const CVZeiten& cvz() const { return cvz_; }
  // Pending automatic switch-offs (for tests).
  size_t weckerAnzahl() const;
  net::Network& netz() { return netz_; }
  base::TaskGroup& aufgaben() { return aufgaben_; }

 private:
  net::Network& netz_;
  base::TaskGroup aufgaben_;
  mutable base::Mutex mu_{"z21.treiber.mu", kRangTreiber};
  std::map<std::string, std::shared_ptr<verbindung>> verbindungen_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, driver::StreamEnde> streamEnden_ TALVOR_GUARDED_BY(mu_);
  // The running subscriptions' cancel functions, so that destroying the driver ends them.
  std::map<uint64_t, base::CancelFunc> stroeme_ TALVOR_GUARDED_BY(mu_);
  uint64_t naechsterStrom_ TALVOR_GUARDED_BY(mu_) = 0;
  const CVZeiten cvz_;

  // One own turnout command: the output and when it was sent.
  // An own switching and the echoes the station still owes for it: one for the switch-on,
  // one more for every switch-off record sent (timer, explicit clear, each repeat).
  struct eigeneSchaltung {
    int64_t ausgang = 0;
    base::Time um{};
    int64_t offen = 1;
  };
  base::Result<void> abschalten(const std::shared_ptr<verbindung>& v, int64_t draht,
                                int64_t ausgang);
  void eigenMerken(const std::string& host, int64_t draht, int64_t ausgang, base::Time um)
      TALVOR_EXCLUDES(mu_);
  // A switch-off record about to go out: the newest own switching of the output within the
  // echo window expects one echo more and takes the send's time; else one is made for it.
  void eigenAusMerken(const std::string& host, int64_t draht, int64_t ausgang, base::Time um)
      TALVOR_EXCLUDES(mu_);
  bool eigenesEcho(const std::string& host, int64_t draht, int64_t ausgang, base::Time um)
      TALVOR_EXCLUDES(mu_);
  // Own commands of the last moments by "host|wire address".
  std::map<std::string, std::deque<eigeneSchaltung>> eigen_ TALVOR_GUARDED_BY(mu_);
  // The switch-off timers live apart from the driver, so a timer that fires while the driver
  // goes away finds its state still there.
  std::shared_ptr<ZubehoerWecker> wecker_;
};

std::shared_ptr<Driver> New(net::Network& netz = net::realNetwork());

}  // namespace talvor::sirdal::drivers::z21
