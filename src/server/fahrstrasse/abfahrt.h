// Departure information: for a standing train, every neighbour behind each exit of its block,
// whether the first hop is free now, why not, whether waiting helps and which drive lock
// applies. Computed in the engine task; answered on request, recomputed for every standing
// train at most twice a second and pushed as an "abfahrt" frame only when it changed. An armed
// automatic train that cannot leave in any direction gets a standing reason from it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "automatik/bahnhof.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/time.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/namen.h"
#include "fahrstrasse/weltbau.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "server/fahrstrasse/fahrzeug.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/auskunft.h"
#include "server/server.h"

namespace talvor::follower {
TALVOR_JSON_DECLARE(departOption);
}  // namespace talvor::follower

namespace talvor::server {

// The drive locks as far as the program knows them: the global sentence (track power off) and
// block id → its "no power" sentence.
struct fahrSperren {
  std::string global;
  std::map<std::string, std::string> bloecke;
};
fahrSperren fahrSperreStromLocked(Server& s, const follower::FahrKarte& karte)
    TALVOR_REQUIRES(s.mu);
fahrSperren fahrSperreStromJetzt(Server& s, const follower::FahrKarte& karte) TALVOR_EXCLUDES(s.mu);

follower::followerDepartResult departAuskunft(
    Server& s, const fahrstrasse::dispatcher* d, const std::string& train,
    const follower::FahrKarte& karte, const follower::ZugStaende& trainSt,
    const follower::BlockBelegung& blockOcc, const follower::MelderBelegung& melderOcc,
    const fahrSperren& sperren, const follower::KartenKontakte* kontakte = nullptr)
    TALVOR_EXCLUDES(s.mu);

// Refusal codes that go away by themselves, and those only the operator lifts.
bool waitableHopFail(const std::string& code);
std::string departArtVonCode(const std::string& code);

// Per candidate train: parked in storage, and its first locomotive's address (0: none).
struct abfahrtZug {
  bool schlaeft = false;
  int64_t lok = 0;
};
using abfahrtKarte = std::map<std::string, follower::followerDepartResult>;

// The placed trains without a drive order, sorted by id, and their rest entries; refilled each
// tick in the storage of the last. While the candidates come in the project's order exactly as
// last time, the sorted list and the rest map's keys are what they were: only the rest entries
// are written, through the places the last refill kept. The kept lists are reachable only here,
// so nothing else can make them disagree with that order.
class abfahrtKandidaten {
 public:
  abfahrtKandidaten() = default;
  // The kept places point into this object's own map.
  abfahrtKandidaten(const abfahrtKandidaten&) = delete;
  abfahrtKandidaten& operator=(const abfahrtKandidaten&) = delete;
  void neuLocked(Server& s, const std::map<std::string, follower::goOrder>& orders)
      TALVOR_REQUIRES(s.mu);
  const std::vector<std::string>& ids() const { return ids_; }
  const std::map<std::string, abfahrtZug>& ruhe() const { return ruhe_; }

 private:
  std::vector<std::string> ids_;
  std::map<std::string, abfahrtZug> ruhe_;
  // The candidates in the project's order, their rest entries, and each one's node in `ruhe_`.
  std::vector<std::string> reihe_;
  std::vector<abfahrtZug> zuege_;
  std::vector<std::map<std::string, abfahrtZug>::iterator> plaetze_;
  bool gilt_ = false;
};

bool abfahrtGleich(const abfahrtKarte& alt, const abfahrtKarte& neu);

// One waiting train's answer of an earlier pass and what it read that differs from train to
// train: its request and the turnout marks its own tail put into the shared world, and the
// sentence about its block's sensor information.
struct abfahrtZugBehalt {
  std::string id;
  bool gilt = false;
  fahrstrasse::routeRequest req;
  std::map<std::string, std::string> eigenesHeck;
  std::map<std::string, bool> turnoutOccupied;
  std::map<std::string, std::string> turnoutKoerper;
  std::string kopf;
  follower::followerDepartResult antwort;
};

// What every answer of a pass read besides its train's own: the shared world (as the first
// placed train saw it) and the sources the gate and the options read beside it. The answers
// are kept only while no route is held and no passed span lingers: then the gate reads neither
// the held routes nor the clock.
struct abfahrtBehalt {
  bool gilt = false;
  fahrstrasse::dispatchWorld welt;
  const fahrstrasse::dispatcher* d = nullptr;
  const fahrstrasse::regelSlots* regeln = nullptr;
  std::map<std::string, fahrstrasse::resEntry> resBlock;
  std::map<std::string, fahrstrasse::resEntry> resTurnout;
  // Held, so that their addresses cannot come again for other contents.
  std::shared_ptr<const follower::auskunftKarte> auskunft;
  std::shared_ptr<const dispatchTabellen> tabellen;
  std::shared_ptr<const automatik::stationMap> stationen;
  std::shared_ptr<const follower::KartenKontakte> kontakte;
  uint64_t karteStand = 0;
  std::map<std::string, bool> lockOv;
  std::string sperreGlobal;
  std::map<std::string, std::string> sperreBloecke;
  // By the train's place in the candidates.
  std::vector<abfahrtZugBehalt> zuege;
};

// The engine task's memory of the push: the map last pushed and when it was last computed.
struct abfahrtStand {
  abfahrtKarte sent;
  base::Time at;
  // The candidates of the last tick.
  abfahrtKandidaten kandidaten;
  // The last computation, or after a push the map it replaced, kept for its nodes: a pass like
  // the last allocates none for its map.
  abfahrtKarte neu;
  // The pass's worlds, kept for their storage.
  fahrstrasse::weltFuerAlle welten;
  // What the pass reads of the project, taken at its start for every waiting train: the
  // blocks' labels and the trains' vehicle rules.
  fahrstrasse::blockLabelIndex namen;
  fzgRegelnVorrat regeln;
  // Whether each train's block has information, by the train's place in the candidates.
  auskunftMitGemerkt mit;
  abfahrtBehalt behalt;
};
inline constexpr base::Duration kAbfahrtTakt = std::chrono::milliseconds(500);

// The new map when a computation was due and differs from the one sent; nothing otherwise.
// `ids` is sorted, as the candidates are.
std::optional<abfahrtKarte> abfahrtPushWennFaellig(
    Server& s, abfahrtStand& stand, base::Time now, const std::vector<std::string>& ids,
    const follower::followerLauf& lauf, const follower::BlockBelegung& blockOcc,
    const follower::MelderBelegung& melderOcc, const fahrSperren& sperren) TALVOR_EXCLUDES(s.mu);
void followerBroadcastAbfahrt(Server& s, const abfahrtKarte& karte);

// The standing sentence from the options, and whether only the operator can help.
std::pair<std::string, bool> abfahrtGrundSatz(const follower::followerDepartResult& r);
void abfahrtGrundSetzen(Server& s, const std::string& train, follower::autoState& st,
                        const std::string& satz, bool gelb) TALVOR_EXCLUDES(s.mu);
void abfahrtGrundTakt(Server& s, const abfahrtKarte& sent,
                      std::map<std::string, follower::autoState>& autoSt,
                      const std::map<int64_t, follower::followerLoco>& locoSt,
                      const std::map<std::string, abfahrtZug>& ruhe) TALVOR_EXCLUDES(s.mu);

// One departure step of a tick: candidates and locks under the central lock, then the push and
// the reasons after it.
void abfahrtTaktLaufen(Server& s, abfahrtStand& stand, follower::followerLauf& lauf,
                       const follower::BlockBelegung& blockOcc,
                       const follower::MelderBelegung& melderOcc) TALVOR_EXCLUDES(s.mu);

// GET /api/follower/abfahrt?train=…
void handleFollowerDepart(Server& s, http::ResponseWriter& w, http::Request& r)
    TALVOR_EXCLUDES(s.mu);

// Links the departure query, the tick's departure step, the route preview and setting.
void abfahrtAnschliessen(Server& s);

}  // namespace talvor::server
