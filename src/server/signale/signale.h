// The signals of the layout on the server: each follower tick derives every signal's aspect
// and each placed train's cab record from the booked routes (inside the tick's central-lock
// stretch, on memory only), builds commands for the signal parts whose picture changed, and
// after the lock broadcasts the "signale" frame and hands the commands as one batch to the
// signal sender.
//
// The sender is one task behind a queue of 32 batches that is offered without waiting, so the
// tick never waits on hardware; it sends strictly in order. A command's sent mark is written
// when the command is built, so a command in flight is never built twice; a failed send, a
// batch that did not fit and a reconnect remove the mark, so the next tick builds it again.
// Failures are recorded per part and kind: one logbook entry per new kind, cleared by success.
//
// Locking: the `…Locked` functions expect the central lock; `signalNichtGestellt`,
// `signalGestelltOk` and `signalStellFehler` take it themselves and are called without it, as
// are `enqueueSignalJob`, `signaleStellen` and the send step after the lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "follower/anzeige.h"
#include "follower/lauf.h"
#include "project/lokindex.h"
#include "server/server.h"
#include "signale/begriff.h"
#include "signale/bild.h"
#include "signale/bue.h"
#include "signale/hand.h"

namespace talvor::sirdal::driver {
struct Device;
}

namespace talvor::server {

inline constexpr size_t kSignalJobsPlatz = 32;
inline constexpr base::Duration kSignalPuls = std::chrono::milliseconds(250);
// A driver call that hangs must not hold up every later signal of the one sender.
inline constexpr base::Duration kSignalAufrufFrist = std::chrono::seconds(5);
// A failed switch-off is tried once more after this: a coil must not stay powered.
inline constexpr base::Duration kSignalAusNochmal = std::chrono::milliseconds(100);

using signale::signalStellBefehl;
using signalBatch = std::vector<signalStellBefehl>;

// A crossing's barrier must not hold up the one sender for longer than this per send.
inline constexpr base::Duration kBueSendFrist = std::chrono::seconds(5);

// One barrier as an article of the accessory list; not switchable from there.
struct zubehoerBueArtikel {
  std::string ID;
  std::string Art;
  std::string Bauform;
  std::string Name;
  std::string Objekt;
  std::string ObjektName;
  std::string Itf;
  std::string ItfName;
  std::string Proto;
  int64_t Addr = -1;
  bool Invert = false;
  int64_t Lage = 0;
  bool Schaltbar = false;
};
TALVOR_JSON_DECLARE(zubehoerBueArtikel);

// The unpowered blocks with their reason as one signal derivation read them; empty until the
// first read, none inside when short circuits are only reported.
using StromlosMerk = std::optional<std::optional<std::map<std::string, std::string>>>;

// The calls of the signal area into areas that bring their own parts. Empty: no settings by
// hand, the route's aspect for the driver, no departure clock, nothing held before
// pass-through blocks, every block and turnout reporting, no level crossings, and a node
// device that cannot switch.
struct signalNachbarn {
  base::Slot<const signale::SignalMap&()> signaleHand{"signaleHand"};
  base::Slot<std::map<std::string, signale::signalHandSperre>(
      const std::vector<follower::FollowerSignal>& signale, const signale::SignalMap& hand)>
      signalHandSperrenAus{"signalHandSperrenAus"};
  base::Slot<signale::hauptBegriff(const signale::signalUmfeld& u, const std::string& block,
                                   int64_t ende, const signale::HandSperren& sperren,
                                   const signale::LangsamKarte& langsam)>
      signalBegriffFuerFahrerLocked{"signalBegriffFuerFahrerLocked"};
  base::Slot<follower::AbfahrtUhr(const follower::signalAbfahrt& a, base::Time now)>
      signalAbfahrten{"signalAbfahrten"};
  // `stromlos`: the derivation's unpowered blocks, read by the first call that needs them
  // (none inside: short circuits are only reported); the derivation holds the central lock, so
  // they cannot change meanwhile. `block`: hop idx's block as looked up in `topo`.
  base::Slot<bool(const follower::FahrKarte& topo, const follower::heldRoute& route, int64_t idx,
                  const follower::FollowerBlock* block, const follower::BlockBelegung& belegt,
                  StromlosMerk& stromlos)>
      signalVorDurchfahrblockHaltLocked{"signalVorDurchfahrblockHaltLocked"};
  base::Slot<std::string(const follower::auskunftKarte* karte, const follower::FahrKarte& topo,
                         const follower::routeHop& hop,
                         const std::function<std::string(const std::string&)>& label)>
      auskunftSignalHalt{"auskunftSignalHalt"};
  // A barrier command that travelled the signal queue.
  base::Slot<void(const signalStellBefehl& b)> bueSchrankeStellen{"bueSchrankeStellen"};
  // The switching controller's node way for a device: node address, aspect.
  base::Slot<base::Result<void>(const base::Context& ctx, const sirdal::driver::Device& dev,
                                int64_t addr, int64_t aspekt)>
      pvKnotenSenden{"pvKnotenSenden"};
};

class Signale {
 public:
  explicit Signale(Server& s);
  Signale(const Signale&) = delete;
  Signale& operator=(const Signale&) = delete;

  // Wires the tick, the map, the world reset, the cab records and the live answer.
  void anschliessen();

  // --- Tick (engine task) ---
  // Inside the lock: the speed limits from the orders, the derivation and, when it changed,
  // the commands. After it: the frame and the batch.
  void signaleUndBueLocked(follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
                           const follower::MelderBelegung& melder, base::Time now)
      TALVOR_REQUIRES(s_.mu);
  void signaleUndBueSenden() TALVOR_EXCLUDES(s_.mu);
  // The tick entry: whether the records must be sent, with the records to send.
  bool signaleAbleitenLocked(follower::followerLauf& lauf, const follower::BlockBelegung& belegt,
                             base::Time now) TALVOR_REQUIRES(s_.mu);
  // Writes the cab records over last tick's in place: true when none came or went. The
  // addresses whose record changed in a member that counts for the broadcast go into
  // `fahrbegriffGeaendert_`. `handNummer`: the kept hand maps' number when `sperren` and
  // `langsam` are theirs, else 0.
  bool fahrreglerBegriffeLocked(follower::followerLauf& lauf, const signale::signalUmfeld& u,
                                const signale::HandSperren& sperren,
                                const signale::LangsamKarte& langsam, uint64_t handNummer,
                                base::Time now) TALVOR_REQUIRES(s_.mu);

  // --- Commands ---
  std::vector<signalStellBefehl> signaleStellBefehleLocked(const signale::SignalMap& records)
      TALVOR_REQUIRES(s_.mu);
  std::optional<signalStellBefehl> signalTeilBefehlLocked(const follower::FollowerSignal& sig,
                                                          const signale::signalBindung& bindung,
                                                          const std::string& lage,
                                                          const std::string& merk,
                                                          const std::string& wer)
      TALVOR_REQUIRES(s_.mu);
  std::string signalModusWirksamLocked(const std::string& itf, const std::string& proto,
                                       const std::string& modus) TALVOR_REQUIRES(s_.mu);
  // The distant decoder of a combined signal for the accessory list: "itf", "itfName",
  // "proto", "addr" (-1 without), "modus".
  std::optional<json::Value::Object> zubehoerVorDecoderLocked(const follower::FollowerSignal& sig)
      TALVOR_REQUIRES(s_.mu);

  // --- Sender ---
  // The sender task (seventh in the engine's sender order).
  void laufen(const base::Context& ctx);
  void enqueueSignalJob(signalBatch batch) TALVOR_EXCLUDES(s_.mu);
  void signaleStellen(const signalBatch& batch) TALVOR_EXCLUDES(s_.mu);
  int signalStoerArt(const base::Error& err) const;
  void signalNichtGestellt(const std::string& zentrale, int art, const signalStellBefehl& b)
      TALVOR_EXCLUDES(s_.mu);
  void signalGestelltOk(const signalStellBefehl& b) TALVOR_EXCLUDES(s_.mu);
  void signalStellFehler(const std::string& key) TALVOR_EXCLUDES(s_.mu);

  // No signal, hand setting or crossing, and nothing marked to send: the signal and crossing
  // step of a tick without trains then writes only what it finds the same (the cab records
  // written over in place), and the no-train tick only reads.
  bool ohneSignaleLocked() const TALVOR_REQUIRES(s_.mu) {
    return signalTopo_.empty() && st_.signale.empty() && st_.signalFahrtSeit.empty() &&
           !st_.signaleDirty && signaleHand_.empty() && bue_.topo.empty() && !bue_.anzeige;
  }
  // Whether the last signal and crossing step found something to send (engine task).
  bool signaleUndBueZuSenden() const { return zuSendenDa_ || !bueBefehle_.empty(); }
  // The derived records and the cab records (live answer, routes payload, connect step).
  signale::SignalMap signaleLocked() const TALVOR_REQUIRES(s_.mu) { return st_.signale; }
  const std::map<int64_t, follower::FahrreglerBegriff>& fahrbegriffLocked() const
      TALVOR_REQUIRES(s_.mu) {
    return fahrbegriff_;
  }
  const std::vector<follower::FollowerSignal>& signalTopoLocked() const TALVOR_REQUIRES(s_.mu) {
    return signalTopo_;
  }
  std::map<std::string, std::string>& signaleGestelltLocked() TALVOR_REQUIRES(s_.mu) {
    return signaleGestellt_;
  }
  const std::map<std::string, int>& signaleGestoertLocked() const TALVOR_REQUIRES(s_.mu) {
    return signaleGestoert_;
  }
  void signaleDirtySetzenLocked() TALVOR_REQUIRES(s_.mu) { st_.signaleDirty = true; }
  // Whether short circuits are only reported, as the operating options say.
  bool kurzschlussMeldenLocked() TALVOR_REQUIRES(s_.mu);

  // Map load step 7 and world reset step 10.
  void karteUebernehmenLocked(const std::vector<follower::FollowerSignal>& signale)
      TALVOR_REQUIRES(s_.mu);
  void weltLeerenLocked() TALVOR_REQUIRES(s_.mu) {
    signalTopo_.clear();
    ++handStand_;
    bue_.topo.clear();
  }

  // --- Settings by hand ---
  void registerRoutes(http::ServeMux& mux);
  void handleSignalHand(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // Reads the settings of the open project anew; takes the central lock.
  void loadSignaleHand() TALVOR_EXCLUDES(s_.mu);
  base::Result<void> signaleHandSpeichernLocked() TALVOR_REQUIRES(s_.mu);
  // Drops the settings of the previous layout; the number dropped.
  size_t signaleHandLeerenLocked() TALVOR_REQUIRES(s_.mu);
  const signale::SignalMap& signaleHandLocked() const TALVOR_REQUIRES(s_.mu) {
    return signaleHand_;
  }
  // The closed block ends for a world built outside the lock; takes it.
  signale::SignalHalt signalHandSperren() TALVOR_EXCLUDES(s_.mu);
  const signale::SignalHalt& signalHaltLocked() TALVOR_REQUIRES(s_.mu) {
    return handMerkLocked().halt;
  }
  // The departure wait of a standing train with a drive order: held before a hand halt right
  // ahead, or waiting a while after the signal at its front cleared for its route.
  follower::signalAbfahrt signalAbfahrtLocked(const follower::followerTrainState* st,
                                              const follower::heldRoute* route,
                                              const follower::goOrder* order, int64_t lokStufe,
                                              const follower::FahrKarte& karte,
                                              const follower::FollowerSafety* safety,
                                              base::Time now) TALVOR_REQUIRES(s_.mu);
  // The main aspect for a driver's cab, with the tick's closed ends and slow map applied.
  signale::hauptBegriff signalBegriffFuerFahrerLocked(const signale::signalUmfeld& u,
                                                      const std::string& block, int64_t ende,
                                                      const signale::HandSperren& sperren,
                                                      const signale::LangsamKarte& langsam)
      TALVOR_REQUIRES(s_.mu);
  // As above, with the block end's entry in the row `u` holds already found (`signalStelle`).
  signale::hauptBegriff signalBegriffFuerFahrerAnLocked(const signale::signalUmfeld& u,
                                                        const signale::hopStelle* stelle,
                                                        const std::string& block, int64_t ende,
                                                        const signale::HandSperren& sperren,
                                                        const signale::LangsamKarte& langsam)
      TALVOR_REQUIRES(s_.mu);
  // The slow aspects by hand per block end, built once per tick for the driving decisions;
  // the tick's signal step shows the same map in the cab records. Null without any.
  std::shared_ptr<const signale::LangsamKarte> signalTempoLocked() TALVOR_REQUIRES(s_.mu);
  // Starts loading the entries of the kept row of block ends that the cab records of the last
  // signal step used: asked before the train pass, they are in by the signal step. A hint only.
  void fahrerStellenVorladenLocked() TALVOR_REQUIRES(s_.mu);

  // --- Level crossings ---
  // The crossing step of the tick: steps every crossing and, when the display changed, marks
  // the signals dirty and gives the barrier commands whose word changed.
  signalBatch bueTaktLocked(const follower::FahrKarte& bloecke,
                            const follower::BlockBelegung& belegt,
                            const follower::MelderBelegung& melder,
                            const follower::ZugStaende& zuege, base::Time now)
      TALVOR_REQUIRES(s_.mu);
  // The view of one tick; it points into the arguments and the dispatcher's routes.
  signale::bueWelt bueWeltLocked(const follower::FahrKarte& bloecke,
                                 const follower::BlockBelegung& belegt,
                                 const follower::MelderBelegung& melder,
                                 const follower::ZugStaende& zuege) TALVOR_REQUIRES(s_.mu);
  // The commands of every barrier whose remembered word differs from the display's.
  signalBatch bueStellBefehleLocked() TALVOR_REQUIRES(s_.mu);
  // Map load: the new crossings, everything sent anew.
  void bueKarteUebernehmenLocked(const std::vector<follower::FollowerBue>& bues)
      TALVOR_REQUIRES(s_.mu);
  signale::BueAnzeigen bueAnzeigeKopie() TALVOR_EXCLUDES(s_.mu);
  // An interface connected: its barriers are sent again, with any other forgotten one.
  void bueBeimVerbinden(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  // Sends one barrier command (sender task).
  void bueSchrankeStellen(const signalStellBefehl& b) TALVOR_EXCLUDES(s_.mu);
  std::vector<zubehoerBueArtikel> zubehoerBueLocked() TALVOR_REQUIRES(s_.mu);
  // The name of the crossing whose barrier uses that output; empty when none.
  std::string bueFuerAdresseLocked(const std::string& itf, const std::string& proto, int64_t addr)
      TALVOR_REQUIRES(s_.mu);
  void bueBereichKonflikte(
      const std::function<bool(const std::string& itf, const std::string& proto)>& imBereich,
      const std::function<void(int64_t addr, const std::string& label)>& melden)
      TALVOR_REQUIRES(s_.mu);
  const signale::bueLage& bueLageLocked() const TALVOR_REQUIRES(s_.mu) { return bue_; }

  signalNachbarn nachbarn;

 private:
  // What the signal list and the settings by hand give alone: asked in every tick and in every
  // dispatch world, made anew only when either changed (`handStand_`).
  struct handMerk {
    uint64_t stand = 0;
    // New with every rebuild; never 0.
    uint64_t nummer = 0;
    bool mitSperrSlot = false;
    signale::SignalHalt halt;
    signale::HandSperren sperren;
    // Null when no slow aspect is set by hand.
    std::shared_ptr<const signale::LangsamKarte> langsam;
  };
  const handMerk& handMerkLocked() TALVOR_REQUIRES(s_.mu);
  // The route's main aspect `h` at that block end with the closed ends and slow map applied.
  static signale::hauptBegriff fahrerBegriffAus(signale::hauptBegriff h, const std::string& block,
                                                int64_t ende, const signale::HandSperren& sperren,
                                                const signale::LangsamKarte& langsam);
  // The signal list by block, made anew after every write of the list.
  const signale::signalOrte& signalOrteLocked() TALVOR_REQUIRES(s_.mu);

  void stoerungMerkenLocked(const std::string& key, int art, const std::string& name,
                            const std::string& label, const std::string& zentrale)
      TALVOR_REQUIRES(s_.mu);
  void log(const std::string& zeile);

  Server& s_;
  signale::signalStaende st_ TALVOR_GUARDED_BY(s_.mu);
  // The block ends the held routes leave, kept while the routes and the map stay the same.
  signale::hopTafelMerk hopMerk_ TALVOR_GUARDED_BY(s_.mu);
  std::vector<follower::FollowerSignal> signalTopo_ TALVOR_GUARDED_BY(s_.mu);
  std::map<int64_t, follower::FahrreglerBegriff> fahrbegriff_ TALVOR_GUARDED_BY(s_.mu);
  // The engine task alone, as what it hands to the sending: the derivation writes it and the
  // frame after the lock is written from it, so it needs no copy of its own for that.
  std::map<int64_t, follower::FahrreglerBegriff> fahrbegriffSent_;
  // The sent records' dwell countdowns, flat: compared in every tick while nothing else moved.
  signale::DwellStaende dwellGesendet_ TALVOR_GUARDED_BY(s_.mu);
  // Per train of the project's list, where its record stood in `fahrbegriff_` last tick (end:
  // none). A map's node stays where it is until it is erased, so whatever erases records from
  // `fahrbegriff_` clears this row.
  std::vector<std::map<int64_t, follower::FahrreglerBegriff>::iterator> platzMerk_
      TALVOR_GUARDED_BY(s_.mu);
  // Per train of the project's list, what its record's main part was last made of when no
  // held route leaves or ends at its block end: then that part is halt for want of a route and
  // stands while that holds and the hand maps, the signal and the place stand.
  struct begriffMerk {
    // The derivation that last wrote the record (0: none).
    uint64_t ableitung = 0;
    int64_t adresse = 0;
    // Whether the main part was made that way.
    bool ohne = false;
    // The row of block ends that said so; while it is handed over again, it says so again.
    uint64_t tafel = 0;
    uint64_t hand = 0;
    const follower::FollowerSignal* signal = nullptr;
    // The train's block as last looked up in the map at its stand of entries `karte` (0: none).
    uint64_t karte = 0;
    std::string block;
    const follower::FollowerBlock* blockDaten = nullptr;
    // The first main signal at end `signalEnde` of that block, as the signal list by block of
    // stand `orteStand` (0: none looked up) gave it.
    uint64_t orteStand = 0;
    int64_t signalEnde = -1;
    const follower::FollowerSignal* signalAmEnde = nullptr;
    // The entry of end `stelleEnde` of that block in the kept row numbered `stelleTafel` (0: none
    // looked up since the block was last looked up).
    uint64_t stelleTafel = 0;
    int64_t stelleEnde = -1;
    const signale::hopStelle* stelle = nullptr;
    // The train's first locomotive in `loks_`.
    project::IdGemerkt<project::Loco> lok;
    // The block the route enters next from end `stelleEnde`, as its entry had it from the map
    // at its stand of entries `naechsteKarte` (0: none): a train that moves on finds its new
    // block here. Behind the members read in every tick, as it is read only when one moves.
    uint64_t naechsteKarte = 0;
    std::string naechster;
    const follower::FollowerBlock* naechsterDaten = nullptr;
  };
  std::vector<begriffMerk> begriffMerk_ TALVOR_GUARDED_BY(s_.mu);
  // Calls `laden` with the entries of the kept row that the last signal step's cab records used.
  void fahrerStellenLaden(void (*laden)(const signale::hopStelle*)) TALVOR_REQUIRES(s_.mu);
  // The locomotives by id, indexed anew in each derivation when the list changed. The signal
  // area's own, so its stand numbers one index alone.
  project::LokIndex loks_ TALVOR_GUARDED_BY(s_.mu);
  uint64_t ableitung_ TALVOR_GUARDED_BY(s_.mu) = 0;
  // Whether the last derivation wrote one address for two trains: then the later one's record
  // stands, and a kept main part may be another train's.
  bool doppeltVorher_ TALVOR_GUARDED_BY(s_.mu) = true;
  // Whether the cab records of the last derivation match `dwellGesendet_` in their addresses and
  // dwell (`fahrbegriffeDwellGleich`), found while they were written.
  bool dwellGleich_ TALVOR_GUARDED_BY(s_.mu) = false;
  base::Time fahrbegriffAt_ TALVOR_GUARDED_BY(s_.mu);
  // The addresses of this tick's changed cab records; at most one per train.
  std::vector<int64_t> fahrbegriffGeaendert_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, std::string> signaleGestellt_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, std::string> signaleOhneAspekt_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, int> signaleGestoert_ TALVOR_GUARDED_BY(s_.mu);
  signale::SignalMap signaleHand_ TALVOR_GUARDED_BY(s_.mu);
  // Counts every write of `signalTopo_` and `signaleHand_`.
  uint64_t handStand_ TALVOR_GUARDED_BY(s_.mu) = 1;
  handMerk handMerk_ TALVOR_GUARDED_BY(s_.mu);
  signale::signalOrte orte_ TALVOR_GUARDED_BY(s_.mu);
  uint64_t orteStand_ TALVOR_GUARDED_BY(s_.mu) = 0;
  // The slow map the tick's driving decisions got, until its signal step has used it.
  std::shared_ptr<const signale::LangsamKarte> tempoTakt_ TALVOR_GUARDED_BY(s_.mu);
  // What one tick hands from its lock stretch to its sending, when `zuSendenDa_`, with
  // `fahrbegriffSent_`; the engine task alone. Refilled in place: the records keep their nodes
  // and their strings' storage.
  signale::SignalMap zuSenden_;
  bool zuSendenDa_ = false;
  signalBatch befehle_;
  signalBatch bueBefehle_;
  signale::bueLage bue_ TALVOR_GUARDED_BY(s_.mu);
  const base::Chan<signalBatch> signalJobs_;
};

}  // namespace talvor::server
