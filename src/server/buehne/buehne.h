// Bridges of turntables, segment turntables and transfer tables on the server: the list of
// turntable records from the driving map, the position assumed for each bridge, moving a bridge
// (by hand or for a train) through its control settings with the follow-up commands of its
// template, the time until which a bridge counts as moving, and the two routes
// "/api/buehne/stellen" and "/api/buehne/befehle".
//
// Locking: the central lock is held only for short reads and writes of the list, the moving
// times and the job numbers; never across a driver call, the pulse wait or a pause between two
// commands. Every task (the follow-up sender) runs in the part's group, which the server's stop
// ends.
//
// Jobs: every move of a bridge takes the next job number of that bridge, and dropping the jobs
// (a hardware or interface change) moves all numbers on. A follow-up command carries the number
// of its move and is sent only while that number is still the bridge's, so a late Turn never
// moves a bridge away from the position a newer move recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "fahrstrasse/anfrage.h"
#include "follower/drehscheibe.h"
#include "follower/eingang.h"
#include "follower/strasse.h"
#include "follower/topo.h"
#include "server/buehne/geraete.h"
#include "server/buehne/mfx_ansicht.h"
#include "server/buehne/steuerung.h"
#include "server/server.h"
#include "sirdal/driver/driver.h"


namespace talvor::server {

// One train's turntable sequence: the turntable as it was at the start, the train, the target
// block, and the cancel signal that every wait of the sequence's task also waits on.
struct drehscheibeAblauf {
  follower::FollowerDrehscheibe ds;
  std::string train;
  std::string ziel;
  base::Chan<base::Unit> abbruch = base::Chan<base::Unit>::make(0);
  // Sets the signal once; later calls do nothing.
  void abbrechen() const { abbruch.closeOnce(); }
};

// The request of a bridge without position feedback: the position last asked of its decoder
// (−1: unknown) and what led there.
struct BuehneAnforderung {
  int64_t Lage = -1;
  std::string Aktion;
  int64_t Gleis = 0;
  bool TurnFolgt = false;
  std::string Um;
};
TALVOR_JSON_DECLARE(BuehneAnforderung);

// The command station of a bridge without position feedback, or why there is none.
struct buehneZentraleErgebnis {
  std::shared_ptr<sirdal::driver::AccessoryController> ctl{};
  sirdal::driver::Device dev{};
  std::string fehler;
};

// The result of a move.
struct buehneFahrt {
  base::Duration dauer{};
  std::string fehler{};
  bool gesteuert = false;
};

class Buehne {
 public:
  explicit Buehne(Server& s);
  ~Buehne();
  Buehne(const Buehne&) = delete;
  Buehne& operator=(const Buehne&) = delete;

  // Fills the slots of the other parts.
  void anschliessen();
  void registerRoutes(http::ServeMux& mux);
  void stop();

  // --- The turntable list ---
  void drehscheibenSetzenLocked(const std::vector<follower::FollowerDrehscheibe>& liste)
      TALVOR_REQUIRES(s_.mu);
  std::optional<follower::FollowerDrehscheibe> drehscheibeNach(const std::string& id)
      TALVOR_EXCLUDES(s_.mu);
  // The turntable a trip between the two blocks crosses.
  std::optional<follower::FollowerDrehscheibe> drehscheibeFuerFahrt(const std::string& von,
                                                                   const std::string& nach)
      TALVOR_EXCLUDES(s_.mu);
  // The stored position, else the record's.
  int64_t drehscheibeLage(const follower::FollowerDrehscheibe* d) TALVOR_EXCLUDES(s_.mu);

  // --- Settings ---
  steuerungGelesen buehneSteuerungLocked(const std::string& id) TALVOR_REQUIRES(s_.mu);

  // --- Moving ---
  buehneFahrt buehneFahren(const follower::FollowerDrehscheibe& d, int64_t ziel,
                           const std::string& quelle) TALVOR_EXCLUDES(s_.mu);
  base::Result<void> buehneBefehlSenden(const std::shared_ptr<sirdal::driver::AccessoryController>& ctl,
                                        const sirdal::driver::Device& dev, const buehneBefehl& b)
      TALVOR_EXCLUDES(s_.mu);
  void buehneLogFahrt(const follower::FollowerDrehscheibe& d, int64_t ziel, const std::string& text,
                      base::Duration dauer);
  void buehneBewegungSetzen(const std::string& id, base::Duration dauer) TALVOR_EXCLUDES(s_.mu);
  bool buehneBewegtSich(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  // The train whose turntable sequence runs on this bridge; "" when none.
  std::string buehneAblaufZug(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  void buehneLageStellen(http::ResponseWriter& w, const follower::FollowerDrehscheibe& d,
                         int64_t lage) TALVOR_EXCLUDES(s_.mu);
  // Drops every job: follow-up commands still waiting are not sent.
  void buehneAuftraegeVerwerfenLocked() TALVOR_REQUIRES(s_.mu);

  // --- Bridges without position feedback ---
  bool buehneOhneRueckmeldung(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  std::string buehneOhneRueckmeldungGrund(const follower::FollowerDrehscheibe* d)
      TALVOR_EXCLUDES(s_.mu);

  // --- Requests, jobs and locks of bridges without position feedback ---
  void buehneAnfordern(const std::string& id, int64_t lage, const std::string& aktion,
                       int64_t gleis, bool turnFolgt) TALVOR_EXCLUDES(s_.mu);
  int64_t buehneAngefordertLage(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  json::Raw buehnenAngefordertLocked() TALVOR_REQUIRES(s_.mu);
  uint64_t buehneNeuerAuftrag(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  bool buehneAuftragGilt(const std::string& id, uint64_t auftrag) TALVOR_EXCLUDES(s_.mu);
  void buehneAngefordertAufraeumenLocked() TALVOR_REQUIRES(s_.mu);
  void buehneAngefordertLeerenLocked() TALVOR_REQUIRES(s_.mu);
  std::shared_ptr<std::timed_mutex> buehneSchloss(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  std::vector<std::string> buehnenAnGeraetLocked(const std::string& geraet) TALVOR_REQUIRES(s_.mu);
  // Takes the locks of every bridge of the device in ascending id order; the answer frees them.
  std::function<void()> buehnenSperren(const std::string& geraet) TALVOR_EXCLUDES(s_.mu);
  void buehnenDesGeraetsUnbekannt(const std::string& geraet, const std::string& aktion)
      TALVOR_EXCLUDES(s_.mu);
  buehneZentraleErgebnis buehneZentrale(const buehneSteuerung& st) TALVOR_EXCLUDES(s_.mu);
  base::Result<void> buehneM74861Senden(const std::shared_ptr<sirdal::driver::AccessoryController>& ctl,
                                        const sirdal::driver::Device& dev, const buehneBefehl& b)
      TALVOR_EXCLUDES(s_.mu);
  buehneFahrt buehneFahrenOhneRueckmeldung(const follower::FollowerDrehscheibe& d, int64_t ziel,
                                           const std::string& quelle, bool sim,
                                           const buehneSteuerung& st) TALVOR_EXCLUDES(s_.mu);
  void handleBuehneAktion(http::ResponseWriter& w, const std::string& id, const std::string& aktion)
      TALVOR_EXCLUDES(s_.mu);
  // An accessory state recorded anywhere: the bridges of a 74861 device at that address follow.
  void buehneFremdGeschaltet(const std::string& itf, const std::string& proto, int64_t adresse,
                             int64_t wire, bool eigenesEcho) TALVOR_EXCLUDES(s_.mu);
  std::optional<std::string> mfxGeraetFuerAdresseLocked(const std::string& itf,
                                                        const std::string& proto, int64_t adresse)
      TALVOR_REQUIRES(s_.mu);

  // --- Booking and tracking ---
  // The one hop across a bridge for a route request; empty when the request crosses none.
  std::vector<follower::routeHop> drehscheibeHops(const fahrstrasse::routeRequest& req)
      TALVOR_EXCLUDES(s_.mu);
  // The bridge hop of the train's booked route from its block to the next; engine task only.
  std::optional<follower::drehscheibenHop> drehscheibeHeldHop(const std::string& train,
                                                              const std::string& block,
                                                              const std::string& naechster)
      TALVOR_EXCLUDES(s_.mu);
  // The stop distance in cm of a route that ends on a bridge; 0 otherwise.
  double buehneHaltFuer(const std::string& train, const follower::BlockKarte& bloecke,
                        const std::vector<follower::routeHop>& hops) TALVOR_EXCLUDES(s_.mu);

  // --- The standing query (never from the engine's own task) ---
  std::pair<follower::followerZugStand, bool> queryFollowerZugStandBlock(const std::string& train,
                                                                         const std::string& block)
      TALVOR_EXCLUDES(s_.mu);

  // --- The per-train sequence ---
  // Refusal text; empty when the sequence was started.
  std::string drehscheibeAblaufStarten(const follower::FollowerDrehscheibe* d,
                                       const std::string& train, const std::string& ziel,
                                       const follower::followerZugStand& stand)
      TALVOR_EXCLUDES(s_.mu);
  void drehscheibeAblaufAbbrechen(const std::string& train) TALVOR_EXCLUDES(s_.mu);
  // The booking endpoint's turntable trip: answers and returns true when a turntable joins the
  // train's block and the target.
  bool drehscheibeBuchung(http::ResponseWriter& w, const std::string& train, const std::string& to)
      TALVOR_EXCLUDES(s_.mu);
  // The project switch: the sequences that ran, taken off the list (cancel them after the lock).
  std::vector<std::shared_ptr<const drehscheibeAblauf>> ablaeufeAbnehmenLocked()
      TALVOR_REQUIRES(s_.mu);

  // --- mfx accessory devices (the accessory page) ---
  // The page's view of the devices, their bridges and tiles.
  json::Value mfxZubehoerAnsichtLocked() TALVOR_REQUIRES(s_.mu);
  std::vector<mfxKachelAnsicht> mfxKachelnLocked(const std::vector<mfxZubehoerGeraet>& geraete,
                                                 const std::vector<mfxBuehneAnsicht>& buehnen)
      TALVOR_REQUIRES(s_.mu);
  // The conflicts and shared uses of the device as it would be saved.
  mfxKonflikte mfxBereichKonflikteLocked(const mfxZubehoerGeraet& g) TALVOR_REQUIRES(s_.mu);
  void handleMfxGeraet(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void mfxGeraetSpeichern(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleMfxGeraetLoeschen(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleMfxTaste(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  bool mfxTasteDarf(const http::Request& r, bool einrichten);
  void mfxEinrichtTaste(http::ResponseWriter& w, bool sim, const mfxZubehoerGeraet& g,
                        const buehneSteuerung& st, const buehneAktion& taste)
      TALVOR_EXCLUDES(s_.mu);
  void mfxTasteDirekt(http::ResponseWriter& w, bool sim, const mfxZubehoerGeraet& g,
                      const buehneSteuerung& st, const buehneBefehl& b) TALVOR_EXCLUDES(s_.mu);
  void mfxMehrereBuehnen(http::ResponseWriter& w, const std::vector<std::string>& ids,
                         const mfxZubehoerGeraet& g) TALVOR_EXCLUDES(s_.mu);
  void mfxTasteAnBuehne(http::ResponseWriter& w, const std::string& id, int64_t gleis,
                        const buehneAktion* taste) TALVOR_EXCLUDES(s_.mu);
  // Where new registry ids draw their bytes (the cryptographic source; tests hand in others).
  mfxZufall mfxZufallsquelle;

  // --- Routes ---
  void handleBuehneStellen(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleBuehneBefehle(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

 private:
  // Sends the commands after the first, each after the previous one's pause, while `auftrag`
  // is still the bridge's job.
  void folgeBefehle(base::Context ctx, std::string id, std::string label, uint64_t auftrag,
                    std::shared_ptr<sirdal::driver::AccessoryController> ctl,
                    sirdal::driver::Device dev, std::vector<buehneBefehl> befehle)
      TALVOR_EXCLUDES(s_.mu);
  bool auftragGiltLocked(const std::string& id, uint64_t auftrag) TALVOR_REQUIRES(s_.mu);
  // The plan instance of the id (the turnout part's look-up under this same lock).
  const json::Value* planInstanzLocked(const std::string& id) TALVOR_REQUIRES(s_.mu);
  void drehscheibeAblaufLaufen(const std::shared_ptr<const drehscheibeAblauf>& a)
      TALVOR_EXCLUDES(s_.mu);
  std::string drehscheibeDrehen(const drehscheibeAblauf& a, int64_t lage, int64_t abgang)
      TALVOR_EXCLUDES(s_.mu);
  std::string drehscheibeFahrt(const drehscheibeAblauf& a, const std::string& ziel,
                               const std::string& tag) TALVOR_EXCLUDES(s_.mu);
  void buehneTurnNachsenden(const follower::FollowerDrehscheibe& d, uint64_t auftrag, int64_t gleis,
                            base::Duration pause, const buehneSteuerung& st);
  // One outside switching taken over: the bridges of one hit, in event order.
  struct fremdArbeit {
    std::vector<std::string> ids;
    int64_t gleis = 0;
    const buehneAktion* taste = nullptr;
    int64_t adresse = 0;
  };
  void fremdAbarbeiten() TALVOR_EXCLUDES(s_.mu);
  // The device section decoded, again only when its text changed: every accessory state
  // recorded asks for it.
  const std::vector<mfxZubehoerGeraet>* geraeteLocked() TALVOR_REQUIRES(s_.mu);
  // Waits; false when the sequence was cancelled (or the server stops) first.
  bool warten(const drehscheibeAblauf& a, base::Duration d);

  Server& s_;
  std::vector<follower::FollowerDrehscheibe> drehscheiben_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, base::Time> buehneBewegtBis_ TALVOR_GUARDED_BY(s_.mu);
  // The current job number of each bridge; dropping the jobs empties the map.
  std::map<std::string, uint64_t> auftraege_ TALVOR_GUARDED_BY(s_.mu);
  uint64_t naechsterAuftrag_ TALVOR_GUARDED_BY(s_.mu) = 0;
  std::map<std::string, std::shared_ptr<const drehscheibeAblauf>> ablaeufe_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, BuehneAnforderung> angefordert_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, std::shared_ptr<std::timed_mutex>> schloesser_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, base::Time> eigenGesendet_ TALVOR_GUARDED_BY(s_.mu);
  std::deque<fremdArbeit> fremdSchlange_ TALVOR_GUARDED_BY(s_.mu);
  bool fremdLaeuft_ TALVOR_GUARDED_BY(s_.mu) = false;
  std::optional<std::string> geraeteText_ TALVOR_GUARDED_BY(s_.mu);
  std::vector<mfxZubehoerGeraet> geraete_ TALVOR_GUARDED_BY(s_.mu);
  bool geraeteFehler_ TALVOR_GUARDED_BY(s_.mu) = false;
  base::TaskGroup aufgaben_;
};

}  // namespace talvor::server
