// The XpressNet LAN driver (id "lenz", device type 108): one held connection per interface
// host, track power, the station's state, locomotive driving with the function memory, and the
// stream of locomotive and station events, feedback modules (polled, from broadcasts, heard
// ones learnt, listen-only without modules), and accessory switching: every output switched on
// is switched off by the driver at the latest 2 s later, each switch-off sent twice.
//
// Function commands go out in groups, so the driver remembers each locomotive's functions per
// host: read from the station at the first function command, updated by every acknowledged one,
// forgotten when another throttle takes the locomotive over or the connection drops. A
// generation counter lets a forget win over a read that was in flight.
//
// When the station reports a takeover, a subscribed host reads that locomotive back and reports
// it as one "speed" and 13 "function" events. The read-backs of one host run on one task from a
// set of waiting addresses (each at most once), so a burst of notices from the network neither
// makes tasks without bound nor queues more than one read-back ahead of a driving command at
// the host's command gate.
//
// One driver object serves the whole program. It owns the task group of the connections'
// readers and keep-alives, the subscriptions' watchers and the read-backs; destroying the
// driver closes every connection and joins them.
//
// CV access (cv.h) runs under the host's CV lock, a channel held across the whole operation and
// its waits; after a programming command the host's session restores track power 3 s later.
//
// Locking: the function gate or a host's CV lock before mu before a connection's lock; a CV
// state's own mutex and mu are never held together; the connection's hooks run with no lock
// held.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/mutex.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "sirdal/driver/driver.h"
#include "sirdal/drivers/lenz/cv.h"
#include "sirdal/drivers/lenz/fahren.h"
#include "sirdal/drivers/lenz/melder.h"
#include "sirdal/drivers/lenz/verbindung.h"

namespace talvor::sirdal::drivers::lenz {

inline constexpr int kRangTreiber = 612;
inline constexpr base::Duration kStromRuhe = std::chrono::milliseconds(300);
inline constexpr size_t kMeldungenMax = 16;
inline constexpr int kRangCvStand = 614;

struct Zustand {
  bool FahrstromAn = false;
  bool Nothalt = false;
  bool Notaus = false;
  bool Programmiermodus = false;
  base::Time Stand{};
};

struct zustandsMeldung {
  base::Time at{};
  uint8_t kopf = 0;
  uint8_t wert = 0;
};

Zustand zustandAusStatus(uint8_t status, base::Time stand);
// The state after one message of the station, and whether the message changed anything.
std::pair<Zustand, bool> wendeAn(Zustand z, const zustandsMeldung& m);
driver::LocoEvent zentraleEreignis(const Zustand& z);
bool istStrommeldung(const Telegramm& t);
// "speed" event steps: 14, 27, 28 as they are, 126 for 126/128 and 0 or less, else 0.
int64_t ereignisStufen(int64_t stufen);

class Driver final : public driver::Driver,
                     public driver::LocoController,
                     public driver::AccessoryController,
                     public driver::FeedbackSource,
                     public driver::BusScanner,
                     public driver::BusRescanner,
                     public driver::StreamEndeQuelle,
                     public driver::MelderInventarNutzer,
                     public driver::MelderMithoerer,
                     public driver::TrackPowerController,
                     public driver::LocoEventSource,
                     public driver::CVSelfProgrammer,
                     public driver::CVProgGleisVorab,
                     public driver::CVProgSchreibQuittung {
 public:
  explicit Driver(net::Network& netz = net::realNetwork());
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  std::string ID() const override { return "lenz"; }
  bool Supports(const driver::Device& dev) const override {
    return dev.ProductID == driver::kProduktLenz;
  }

  base::Result<void> SetTrackPower(const driver::Ctx& ctx, driver::Device dev, bool on) override;
  base::Result<void> SetLocoSpeed(const driver::Ctx& ctx, driver::Device dev,
                                  driver::LocoCommand c) override;
  base::Result<void> SetLocoFunction(const driver::Ctx& ctx, driver::Device dev,
                                     driver::FunctionCommand c) override;
  base::Result<base::Chan<driver::LocoEvent>> SubscribeLocoEvents(const driver::Ctx& ctx,
                                                                  driver::Device dev) override;
  base::Result<void> SetAccessory(const driver::Ctx& ctx, driver::Device dev,
                                  driver::AccessoryCommand c) override TALVOR_EXCLUDES(mu_);

  // The off telegram under a 5 s context of its own, and its repeat 120 ms later.
  base::Result<void> zubehoerAbschalten(int64_t draht, int64_t ausgang, const driver::Device& dev)
      TALVOR_EXCLUDES(mu_);
  // The output's automatic switch-off 2 s from now, replacing a pending one.
  void weckerStellen(const std::string& key, std::function<void()> aktion) TALVOR_EXCLUDES(mu_);
  void weckerStoppen(const std::string& key) TALVOR_EXCLUDES(mu_);
  size_t weckerAnzahl() const TALVOR_EXCLUDES(mu_);

  base::Result<std::vector<driver::FeedbackEvent>> FeedbackSnapshot(const driver::Ctx& ctx,
                                                                    driver::Device dev) override;
  base::Result<driver::FeedbackAbo> SubscribeFeedback(const driver::Ctx& ctx, driver::Device dev,
                                                      bool rescan) override TALVOR_EXCLUDES(mu_);
  base::Result<std::vector<driver::BusModule>> ScanBus(const driver::Ctx& ctx, driver::Device dev,
                                                       int64_t bus) override TALVOR_EXCLUDES(mu_);
  base::Result<std::vector<driver::BusModule>> RescanBus(const driver::Ctx& ctx,
                                                         driver::Device dev) override;
  std::optional<driver::StreamEnde> LetztesStreamEnde(const driver::Device& dev) const override
      TALVOR_EXCLUDES(mu_);
  bool NutztMelderInventar(const driver::Device&) const override { return true; }
  bool HoertMelderMit(const driver::Device&) const override { return true; }
  bool HoertNurMit(const driver::Device& dev) const override;

  // Both nibbles of every address, one request after the other.
  base::Result<std::map<int, uint8_t>> melderPollen(const driver::Ctx& ctx,
                                                    const std::vector<int>& adressen,
                                                    const driver::Device& dev);
  // A feedback broadcast; on the reader task, only offering.
  void melderRundruf(const std::string& host, const std::vector<melderStelle>& stellen,
                     base::Time um) TALVOR_EXCLUDES(mu_);
  void leitungsEndeMerken(const std::string& host, const base::Error* fehler) TALVOR_EXCLUDES(mu_);
  void melderAbosSchliessen(const std::string& host) TALVOR_EXCLUDES(mu_);

  base::Result<Zustand> Status(const driver::Ctx& ctx, const driver::Device& dev);
  // The status request, and the connection it went out on.
  base::Result<Zustand> statusAuf(const driver::Ctx& ctx, const driver::Device& dev,
                                  net::ConnPtr* auf = nullptr) TALVOR_EXCLUDES(mu_);
  std::optional<Zustand> LetzterZustand(const driver::Device& dev) const TALVOR_EXCLUDES(mu_);
  // Version byte (two BCD digits) and identity of the station.
  base::Result<std::pair<uint8_t, uint8_t>> SoftwareVersion(const driver::Ctx& ctx,
                                                            const driver::Device& dev);
  base::Result<uint8_t> zentralenVersion(const driver::Ctx& ctx, const driver::Device& dev)
      TALVOR_EXCLUDES(mu_);
  base::Result<LokStand> LokLesen(const driver::Ctx& ctx, const driver::Device& dev,
                                  int64_t adresse);

  std::shared_ptr<verbindung> leitung(const driver::Device& dev) TALVOR_EXCLUDES(mu_);
  // A telegram that no request took.
  void ungefragt(const std::string& host, const Telegramm& t) TALVOR_EXCLUDES(mu_);
  void melden(const std::string& host, const driver::LocoEvent& e) TALVOR_EXCLUDES(mu_);
  bool hatAbos(const std::string& host) const TALVOR_EXCLUDES(mu_);
  // Another throttle took the locomotive over.
  void fremdeHand(int64_t adresse, const driver::Device& dev) TALVOR_EXCLUDES(mu_);

  // The function memory.
  base::Result<std::pair<uint32_t, uint64_t>> funktionsMaske(const driver::Ctx& ctx,
                                                             int64_t adresse,
                                                             const driver::Device& dev)
      TALVOR_EXCLUDES(mu_);
  void maskeMerken(const std::string& host, int64_t adresse, uint32_t maske, uint64_t stand)
      TALVOR_EXCLUDES(mu_);
  void maskeVergessen(const std::string& host, int64_t adresse) TALVOR_EXCLUDES(mu_);
  std::optional<uint32_t> gemerkteMaske(const std::string& host, int64_t adresse) const
      TALVOR_EXCLUDES(mu_);
  base::Result<uint32_t> funktionenLesen(const driver::Ctx& ctx, int64_t adresse,
                                         const driver::Device& dev);

  // CV access.
  base::Result<int64_t> ReadCVProgTrack(const driver::Ctx& ctx, driver::Device dev,
                                        int64_t cv) override;
  base::Result<void> WriteCVProgTrack(const driver::Ctx& ctx, driver::Device dev, int64_t cv,
                                      int64_t value) override;
  base::Result<int64_t> ReadCVPom(const driver::Ctx& ctx, driver::Device dev,
                                  driver::CVReadCommand c) override;
  base::Result<void> WriteCVPom(const driver::Ctx& ctx, driver::Device dev,
                                driver::CVWriteCommand c) override;
  base::Result<void> ProgGleisVorab(const driver::Ctx& ctx, driver::Device dev) override;
  bool ProgSchreibenQuittiert() const override { return true; }
  // Records an off wish of the host: an open session no longer restores power.
  void ausGemerkt(const std::string& host) TALVOR_EXCLUDES(mu_);

  net::Network& netz() { return netz_; }

 private:
  struct progSitzung {
    bool fahrstromVorher = false;
    int versuche = 0;
    net::ConnPtr conn{};  // the line on which the station's state was last taken
  };
  // Per host: serialises its CV operations and keeps its programming session.
  struct cvStand {
    base::Chan<base::Unit> sperre = base::Chan<base::Unit>::make(1);
    std::atomic<uint64_t> ausWille{0};  // off wishes seen, only ever incremented
    base::Mutex mu{"lenz.cv.mu", kRangCvStand};
    std::optional<progSitzung> sitzung TALVOR_GUARDED_BY(mu);
    base::Chan<base::Unit> nachlauf TALVOR_GUARDED_BY(mu);  // stops the armed after-run timer
    uint64_t generation TALVOR_GUARDED_BY(mu) = 0;
  };
  using CvStandPtr = std::shared_ptr<cvStand>;
  // Holds a host's CV lock until it goes.
  class cvGriff {
   public:
    static base::Result<cvGriff> nehmen(const base::Context& ctx, const CvStandPtr& s);
    cvGriff(cvGriff&& o) noexcept : s_(std::exchange(o.s_, {})) {}
    cvGriff(const cvGriff&) = delete;
    cvGriff& operator=(const cvGriff&) = delete;
    cvGriff& operator=(cvGriff&&) = delete;
    ~cvGriff() {
      if (s_) (void)s_->sperre.tryRecv();
    }

   private:
    explicit cvGriff(CvStandPtr s) : s_(std::move(s)) {}
    CvStandPtr s_;
  };

  CvStandPtr cvStandFuer(const std::string& host) TALVOR_EXCLUDES(mu_);
  // The caller holds the host's CV lock for the rest.
  base::Result<Telegramm> progAblauf(const driver::Ctx& ctx, const Telegramm& t, int64_t cv,
                                     const driver::Device& dev, const CvStandPtr& s)
      TALVOR_EXCLUDES(mu_);
  base::Result<Telegramm> progErgebnisHolen(const driver::Ctx& ctx, verbindung& v, int64_t cv);
  base::Result<void> sitzungOeffnen(const driver::Ctx& ctx, const driver::Device& dev, cvStand& s)
      TALVOR_EXCLUDES(mu_);
  void sitzungWeckerStellen(const driver::Device& dev, const CvStandPtr& s) TALVOR_EXCLUDES(mu_);
  void sitzungSchliessen(const driver::Device& dev, const CvStandPtr& s) TALVOR_EXCLUDES(mu_);
  void sitzungSchliessenFallsOffen(const driver::Device& dev, const CvStandPtr& s)
      TALVOR_EXCLUDES(mu_);
  // True when nothing more is to be done, false when the restore is to be tried again.
  bool fahrstromZurueck(progSitzung& sitzung, uint64_t a, const driver::Device& dev, cvStand& s)
      TALVOR_EXCLUDES(mu_);
  void gegenAusSenden(verbindung& v, const driver::Device& dev) TALVOR_EXCLUDES(mu_);
  base::Result<void> zentraleKannPom(const driver::Ctx& ctx, const driver::Device& dev);
  base::Result<void> hauptgleisBereit(const driver::Ctx& ctx, const driver::Device& dev);
  // The POM telegram under the host's CV lock, after an open session was closed; the lock
  // for the rest of the operation.
  base::Result<cvGriff> pomSenden(const driver::Ctx& ctx, const driver::Device& dev,
                                  const base::Result<Telegramm>& t) TALVOR_EXCLUDES(mu_);
  // A programming command under the host's CV lock.
  base::Result<Telegramm> progGesperrt(const driver::Ctx& ctx, const base::Result<Telegramm>& t,
                                       int64_t cv, const driver::Device& dev) TALVOR_EXCLUDES(mu_);

  struct lokAbo {
    base::Chan<driver::LocoEvent> raus =
        base::Chan<driver::LocoEvent>::make(driver::kLocoEventsKap);
    base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(0);
    bool zu = false;  // under mu_
  };
  using AboPtr = std::shared_ptr<lokAbo>;

  void getrennt(const std::string& host, const base::Error& grund) TALVOR_EXCLUDES(mu_);
  void abosSchliessen(const std::string& host) TALVOR_EXCLUDES(mu_);
  void schliessenLocked(lokAbo& a) TALVOR_REQUIRES(mu_);
  void entfernenAbo(const std::string& host, const AboPtr& a) TALVOR_EXCLUDES(mu_);
  void echoFahrt(const std::string& host, const driver::LocoCommand& c);
  void rueckLesen(const base::Context& ctx, driver::Device dev) TALVOR_EXCLUDES(mu_);
  // Sends the pending switch-offs at once; the driver going away.
  void weckerAbschliessen() TALVOR_EXCLUDES(mu_);

  struct melderAbo {
    base::Chan<driver::FeedbackEvent> raus;
    base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(0);
    bool zu = false;                   // under mu_
    bool bereit = false;               // under mu_: the first picture went out
    std::vector<melderStelle> puffer;  // under mu_: broadcasts before bereit
  };
  using MelderAboPtr = std::shared_ptr<melderAbo>;
  struct melderGehoert {
    int rundrufe = 0;
    base::Time erster{};
    bool bekannt = false;
    uint8_t bits = 0;
  };
  struct melderStand {
    std::string quelle;
    std::vector<int> module;
    std::set<int> gefuehrt;
    std::map<int, uint8_t> bild;
    std::map<int, melderGehoert> gehoert;
    std::optional<driver::StreamLauf> lauf;
    // The polled addresses and the learnt heard ones, ascending.
    std::vector<int> angezeigt() const;
  };

  base::Result<driver::FeedbackAbo> melderMithoeren(const driver::Ctx& ctx,
                                                    const driver::Device& dev) TALVOR_EXCLUDES(mu_);
  void melderAboWarten(const driver::Ctx& ctx, const std::string& host, const MelderAboPtr& a,
                       std::shared_ptr<verbindung> v) TALVOR_EXCLUDES(mu_);
  void melderAboEntfernenLocked(const std::string& host, const MelderAboPtr& a)
      TALVOR_REQUIRES(mu_);
  std::vector<int> melderGehoertRundrufLocked(const std::string& host, melderStand& st,
                                              const std::vector<melderStelle>& stellen,
                                              base::Time um, bool& beruehrt) TALVOR_REQUIRES(mu_);
  std::vector<driver::BusModule> melderInventarLocked(const std::vector<int>& gefuehrt,
                                                      const melderStand* st) const
      TALVOR_REQUIRES(mu_);
  size_t melderGehoertZahlLocked(const std::string& host) const TALVOR_REQUIRES(mu_);
  // Takes the heard modules of the host's state over into `neu` and stores it.
  void melderStandSetzenLocked(const std::string& host, melderStand neu) TALVOR_REQUIRES(mu_);

  struct weckerEintrag {
    uint64_t nr = 0;
    base::Chan<base::Unit> halt = base::Chan<base::Unit>::make(1);
    std::function<void()> aktion;
  };

  net::Network& netz_;
  base::TaskGroup aufgaben_;
  // Serialises the function commands (read the mask, send, store); a channel, so that waiting
  // for it is a wait that honours the caller's context.
  base::Chan<base::Unit> funkTor_ = base::Chan<base::Unit>::make(1);
  mutable base::Mutex mu_{"lenz.treiber.mu", kRangTreiber};
  std::map<std::string, std::shared_ptr<verbindung>> verbindungen_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, Zustand> zustaende_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::deque<zustandsMeldung>> meldungen_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, uint8_t> versionen_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, uint32_t> funktionen_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, uint64_t> funkStand_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::vector<AboPtr>> abos_ TALVOR_GUARDED_BY(mu_);
  // Locomotives waiting to be read back per host (each at most once), in order of arrival, and
  // the hosts whose read-back task runs.
  std::map<std::string, std::deque<int64_t>> rueckLeseReihe_ TALVOR_GUARDED_BY(mu_);
  std::set<std::string> rueckLeser_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::vector<MelderAboPtr>> melderAbos_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, melderStand> melderStaende_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, driver::StreamEnde> melderEnden_ TALVOR_GUARDED_BY(mu_);
  // The pending switch-offs by "host|wire|output".
  std::map<std::string, weckerEintrag> wecker_ TALVOR_GUARDED_BY(mu_);
  uint64_t weckerNr_ TALVOR_GUARDED_BY(mu_) = 0;
  std::map<std::string, CvStandPtr> cvStaende_ TALVOR_GUARDED_BY(mu_);
};

std::shared_ptr<Driver> New(net::Network& netz = net::realNetwork());

}  // namespace talvor::sirdal::drivers::lenz
