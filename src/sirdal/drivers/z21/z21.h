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
// Model clock (uhr.h): the session keeps the station's clock state and asks for it at most every
// 90 s.
//
// CV programming (cv.h): one CV job per host at a time on the host's CV line; programming-track
// jobs run in a programming session that switches the track power back on afterwards.
//
// One driver object serves the whole program. It owns the task group in which the sessions'
// read tasks, the subscribers' stream tasks, the CV jobs' listeners and the session expiries
// run; destroying the driver closes every socket and joins them.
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
#include "sirdal/drivers/z21/cv.h"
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

// A protocol as the checks compare it: blanks around dropped, lower case.
std::string protokollName(std::string_view protokoll);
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
// The station reports one press on another throttle twice: its switch-on and its switch-off
// record, alike. A record of the output of the press before within this time is its release.
inline constexpr base::Duration kLoslassFenster = std::chrono::seconds(2);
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
                     public driver::StreamEndeQuelle,
                     public driver::CVSelfProgrammer,
                     public driver::CVProgGleisVorab,
                     public driver::CVProgSchreibQuittung,
                     public driver::AccessoryCVProgrammer,
                     public driver::AccessoryCVHoerer,
                     public driver::WeichenZaehlungMelder,
                     public driver::ModelClock,
                     public driver::ModelClockWriter,
                     public driver::ModelClockNurAufWunsch {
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
  // another length, or a state that switched no output. Of the two records of one press the
  // first is the press (Aktiv) and the second, of the same output within kLoslassFenster, its
  // release (not Aktiv).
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

  // CV programming (cv.cpp) on the programming track and by programming on the main.
  base::Result<int64_t> ReadCVProgTrack(const driver::Ctx& ctx, driver::Device dev,
                                        int64_t cv) override;
  base::Result<void> WriteCVProgTrack(const driver::Ctx& ctx, driver::Device dev, int64_t cv,
                                      int64_t value) override;
  base::Result<int64_t> ReadCVPom(const driver::Ctx& ctx, driver::Device dev,
                                  driver::CVReadCommand c) override;
  base::Result<void> WriteCVPom(const driver::Ctx& ctx, driver::Device dev,
                                driver::CVWriteCommand c) override;
  // Whether a programming-track job could be sent now; takes no line and sends nothing to
  // the decoder.
  base::Result<void> ProgGleisVorab(const driver::Ctx& ctx, driver::Device dev) override;
  bool ProgSchreibenQuittiert() const override { return true; }

  // Accessory decoders by accessory POM (zub_cv.cpp). The accessory is named by its 1-based
  // turnout address; with RCN-213 counting the POM wire number is 4 higher, so that a CV
  // reaches the decoder the switching commands for the same address reach.
  base::Result<driver::Abo<driver::CVAnswer>> WatchAccessoryCV(const driver::Device& dev,
                                                               int64_t address,
                                                               int64_t cv) override;
  // Does not wait for the answer: the job's listener offers it to the watches.
  base::Result<void> ReadAccessoryCV(const driver::Ctx& ctx, driver::Device dev,
                                     driver::AccessoryCVCommand c) override;
  base::Result<void> WriteAccessoryCV(const driver::Ctx& ctx, driver::Device dev,
                                      driver::AccessoryCVCommand c) override;
  // Both only copy the host's device record; they never take the line or ask the station.
  driver::Bekannt AccessoryCVHoert(const driver::Device& dev) const override TALVOR_EXCLUDES(mu_);
  driver::Bekannt WeichenZaehlungRCN213(const driver::Device& dev) const override
      TALVOR_EXCLUDES(mu_);

  // The host's session and CV line, both made on first use and kept for the driver's life.
  std::pair<std::shared_ptr<verbindung>, std::shared_ptr<cvLeitung>> cvLeitungFuer(
      const driver::Device& dev) TALVOR_EXCLUDES(mu_);
  base::Result<void> cvNehmen(const driver::Ctx& ctx, cvLeitung& l, base::Duration warte);
  void cvFreigeben(const std::shared_ptr<verbindung>& v, const std::shared_ptr<cvLeitung>& l);
  cvGeraet geraetHolen(const driver::Ctx& ctx, verbindung& v, cvLeitung& l);
  base::Result<void> pruefeHauptgleis(const driver::Ctx& ctx, verbindung& v, bool lesend,
                                      bool zubehoer, const cvGeraet& g);
  // Takes the line, closes a programming session, checks, builds and sends; the job's
  // listener frees the line.
  base::Result<void> hauptgleisStarten(const driver::Ctx& ctx, const std::shared_ptr<cvAuftrag>& job,
                                       Bytes rahmen, base::Duration warte,
                                       const driver::Device& dev);
  base::Result<int64_t> hauptgleisZugriff(const driver::Ctx& ctx,
                                          const std::shared_ptr<cvAuftrag>& job, Bytes rahmen,
                                          const driver::Device& dev);
  base::Result<void> cvSenden(const std::shared_ptr<verbindung>& v,
                              const std::shared_ptr<cvLeitung>& l,
                              const std::shared_ptr<cvAuftrag>& job, const Bytes& rahmen);
  base::Result<int64_t> cvWarten(const driver::Ctx& ctx, const cvAuftrag& job);
  // The system-state part of the host's device record from a full system-state record.
  void standMerken(const driver::Device& dev, const SystemState& st) TALVOR_EXCLUDES(mu_);
  // Whether the host's line is taken (for tests).
  bool cvBelegt(const driver::Device& dev) TALVOR_EXCLUDES(mu_);

  // The programming session (prog_sitzung.cpp).
  base::Result<void> sitzungOeffnen(const driver::Ctx& ctx, const std::shared_ptr<verbindung>& v,
                                    const std::shared_ptr<cvLeitung>& l,
                                    const driver::Device& dev);
  void sitzungSchliessen(const driver::Ctx& ctx, const std::shared_ptr<verbindung>& v,
                         const std::shared_ptr<cvLeitung>& l);
  void sitzungWeckerStellen(const std::shared_ptr<verbindung>& v,
                            const std::shared_ptr<cvLeitung>& l);
  void sitzungAblaufen(const std::shared_ptr<verbindung>& v, const std::shared_ptr<cvLeitung>& l);
  // Called by SetTrackPower before it sends.
  void sitzungFahrstromGewollt(bool an, const driver::Device& dev) TALVOR_EXCLUDES(mu_);
  bool fahrstromZurueck(const driver::Ctx& ctx, verbindung& v, cvLeitung& l, progSitzung& s,
                        uint64_t ausWille);

  // The model clock (uhr.cpp): followed only when the user chose this interface for it.
  base::Result<driver::ModelClockState> ModelClockRead(const driver::Ctx& ctx,
                                                       driver::Device dev) override;
  base::Result<void> ModelClockSet(const driver::Ctx& ctx, driver::Device dev,
                                   int64_t sekunde) override;
  base::Result<void> ModelClockSetFaktor(const driver::Ctx& ctx, driver::Device dev,
                                         double faktor) override;
  bool NurAufWunsch() const override { return true; }
  // The session's clock state, asked of the station when older than 90 s.
  base::Result<uhrStand> uhrLesen(const driver::Ctx& ctx, verbindung& v);
  // Sets the station's clock to the target second (to the minute) with the factor.
  base::Result<void> uhrStellen(verbindung& v, int64_t ziel, int64_t rate, const uhrStand& st);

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
  std::map<std::string, std::shared_ptr<cvLeitung>> cvLeitungen_ TALVOR_GUARDED_BY(mu_);

  // The host's CV line, made on first use without a session.
  std::shared_ptr<cvLeitung> cvLeitungMachen(const driver::Device& dev) TALVOR_EXCLUDES(mu_);
  // The host's CV line if it exists; none is made.
  std::shared_ptr<cvLeitung> cvLeitungDa(const driver::Device& dev) const TALVOR_EXCLUDES(mu_);
  base::Result<int64_t> progZugriff(const driver::Ctx& ctx, cvArt art, int64_t cv, Bytes rahmen,
                                    const driver::Device& dev);
  void cvBegleiten(std::shared_ptr<verbindung> v, std::shared_ptr<cvLeitung> l,
                   std::shared_ptr<cvAuftrag> job, uint64_t warter, base::Chan<Datensatz> q,
                   CVZeiten z, base::Context gruppe);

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
  // The last press by others per "host|wire address" whose release record has not come yet.
  struct fremderDruck {
    int64_t ausgang = 0;
    base::Time um{};
  };
  // Whether the record is the release of the press before; otherwise it is a press, noted.
  bool fremdLosgelassen(const std::string& host, int64_t draht, int64_t ausgang, base::Time um)
      TALVOR_EXCLUDES(mu_);
  std::map<std::string, fremderDruck> fremd_ TALVOR_GUARDED_BY(mu_);
  // The switch-off timers live apart from the driver, so a timer that fires while the driver
  // goes away finds its state still there.
  std::shared_ptr<ZubehoerWecker> wecker_;
};

std::shared_ptr<Driver> New(net::Network& netz = net::realNetwork());

}  // namespace talvor::sirdal::drivers::z21
