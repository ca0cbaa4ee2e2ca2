// The engine's run state: everything the train logic knows at run time.
//
// Only the engine task reads or writes a followerLauf; other tasks see it through inbox
// messages and the copies the engine pushes out. Fields whose records belong to areas not
// built yet keep their place as a comment and come with those areas, in this order.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/standkarte.h"
#include "base/time.h"
#include "follower/auskunft.h"
#include "follower/kontakte.h"
#include "follower/messfahrt.h"
#include "follower/rc_fuss.h"
#include "follower/topo.h"
#include "follower/wachhund.h"
#include "follower/warte.h"

namespace talvor::follower {

// When and from which interface a locomotive address was last reported.
struct lokSicht {
  base::Time At;
  std::string Von;
};

struct followerLoco {
  int64_t Step = 0;
  int64_t Dir = 0;  // 1 forwards, -1 reverse
  bool Emergency = false;
};

// What the measuring progress last reported to the logbook: set after the first evaluation,
// the support steps set per direction (probe, middle, slow, fast), the usable directions, the
// finished mark and the cut step.
struct einmessMerk {
  bool Init = false;
  bool Gesetzt[2][4] = {};
  bool Brauchbar[2] = {};
  bool Fertig = false;
  int64_t Kuerzung = 0;
};

// One measuring drive of an order: the step to cross the measuring block at, in which
// direction and where; the expected, announced and lower speeds in cm/s; how the step was
// chosen ("mitmessen" or "messfahrt"); what stands in the way now (`Grund`, `Kategorie`);
// whether the decision pinned the train to it and whether that was aborted; when the pinned
// train entered the block; and how many hops beyond the head the booking should reach.
struct einmessFahrt {
  int64_t Stufe = 0;
  bool Fwd = true;
  std::string Block;
  int64_t MessIdx = -2;
  int64_t NachlaufBisIdx = 0;
  double ErwCmS = 0;
  double AnnCmS = 0;
  double UntenCmS = 0;
  std::string Phase;
  std::string Grund;
  std::string Kategorie;
  bool Gegriffen = false;
  bool Abgebrochen = false;
  base::Time Eintritt;
  int64_t LookWunsch = 0;
};

// The measuring progress of an order as shown.
struct einmessAnzeige {
  int64_t Stufe = 0;
  std::string Wartet;
  std::string Phase;
  int64_t Gemessen = 0;
  int64_t Ausgenommen = 0;
  int64_t Gesamt = 0;
  int64_t Prozent = 0;
  friend bool operator==(const einmessAnzeige&, const einmessAnzeige&) = default;
};

// A departure held at a signal: which signal, how long it waits and until when, and the text
// for a departure by hand.
struct signalAbfahrt {
  std::string Signal;
  double WarteS = 0;
  base::Time Bis;
  std::string Hand;
};

// The soft-approach state of an order.
struct haltWeich {
  bool Roamt = false;
  bool Sicher = false;
  double AbCm = 0;
  bool Gestreckt = false;
};

// The speed limit that governs the current step: its kind, scale km/h (whole) and the display
// name of its block; `stufe` (for "zugende": the class still holding under the tail) stays in
// memory. The zero record means no limit.
struct TempoGrenze {
  std::string TempoArt;
  double TempoKmh = 0;
  std::string TempoOrt{};
  std::string stufe{};
  friend bool operator==(const TempoGrenze&, const TempoGrenze&) = default;
};
TALVOR_JSON_DECLARE(TempoGrenze);

// A running drive order, its members in their fixed order.
struct goOrder {
  std::string RcLuecke;
  base::Time RcLueckeAt;
  double MaxCmS = 0;
  double LimitCmS = 0;
  bool WishTracked = false;
  int64_t MaxStep = 0;
  int64_t Commanded = 0;
  bool Acked = true;
  base::Time AckBy;
  int64_t Dir = 1;
  std::string LastBlock;
  double BestRemaining = 0;
  base::Time LastProgressAt;
  int64_t LastSafeTo = 0;
  double AnfahrS = 0;
  bool Arrived = false;
  bool StopWanted = false;
  bool StopEmergency = false;
  std::string StopOhne;
  base::Time LastUpAt;
  double KorrCm = 0;
  int64_t KorrAnker = 0;
  double KorrBasisCm = 0;
  double KorrStreckeCm = 0;
  bool KorrInit = false;
  bool KorrOhne = false;
  double HochSollCmS = 0;
  base::Time HochSollAt;
  int64_t UpWunschStep = 0;
  base::Time UpWunschSeit;
  base::Time LastDownAt;
  double VorhaltS = 0;
  double ZielVmax = 0;
  std::string ZielBlock;
  int64_t ZielHop = 0;
  bool ZielAbwaerts = false;
  bool VorhaltHit = false;
  base::Time Since;
  base::Time NotBefore;
  bool FreigabeWartet = false;
  base::Time FreigabeSeit;
  signalAbfahrt SignalAbfahrt;
  haltWeich Weich;
  double EichCmS = 0;
  int64_t EichStep = 0;
  bool CarefulStub = false;
  bool CarefulCrawl = false;
  double CarefulLokLen = 0;
  std::string CarefulPrev;
  bool CarefulWasOcc = false;
  bool CarefulRearOK = false;
  bool CarefulDepthOK = false;
  std::shared_ptr<einmessFahrt> Mess;
  std::shared_ptr<messfahrtState> Messfahrt;
  bool MessBrauchbar = false;
  bool MessFertig = false;
  int64_t StufenLeiter = 0;
  einmessAnzeige MessAnzeige;
  std::string MessAbbruchBlock;
  einmessAnzeige MessAnzeigeKand;
  base::Time MessAnzeigeSeit;
  bool MessAnzeigeLauf = false;
  std::string MessMitschrieb;
  double AuftragCmS = 0;
  bool TraktionDeckel = false;
  TempoGrenze Grenze;

  // Records a command handed to the queue: its step and time; the echo is due 4 s later.
  void markCommanded(int64_t step, base::Time now);
};

// Records of automatic operation that come with their areas: a warning sign's logbook line,
// the departure arrow the operator chose.
struct logbuchZeile;
// The departure arrow: the block end over which the train is to leave, the block it stood in,
// whether a direction change waits for its echo (until `Frist`), and whether the "no target in
// arrow direction" case was logged.
struct pfeilAbfahrt {
  int64_t Ende = 0;
  std::string Block;
  bool Wechsel = false;
  base::Time Frist{};
  bool Gemeldet = false;
};

// The automatic-operation state of a train; a new one is off, not departed, without a mode.
// Only the engine task touches it.
struct autoState {
  // "auto", "stellwerk", "manuell", or empty when another operation made the record first.
  std::string Mode{};
  // Armed ("auto" or "stellwerk"), and sent off so that it may be dispatched.
  bool On = false;
  bool Departed = false;
  base::Time NextAt{};
  base::Time WaitSince{};
  std::string LastTarget{};
  std::string LastLogTarget{};
  bool HomeRun = false;
  bool LetzteFahrt = false;
  bool HeimkehrHeimat = false;
  bool ZielBenannt = false;
  std::shared_ptr<messfahrtState> Messfahrt{};
  int64_t TourDone = 0;
  int64_t MessStufe = 0;
  // The wait reason; `Ursache` is the structured cause set for the text `UrsacheFuer`.
  std::string WaitWhy{};
  warteUrsache Ursache{};
  std::string UrsacheFuer{};
  std::string SchildSent{};
  std::string SchildGeloggt{};
  std::shared_ptr<logbuchZeile> SchildLog{};
  // The watchdog's forced stops in the train's block.
  std::optional<wachhundHalt> Wachhund{};
  std::string AbfahrtLog{};
  bool UnterDemZugLog = false;
  // The current dwell: its whole length (0 when not dwelling) and its station.
  double DwellTotalS = 0;
  std::string DwellBhf{};
  // The waypoint chain.
  bool Rangier = false;
  std::vector<std::string> Plan{};
  int64_t PlanIdx = 0;
  bool PlanLoop = false;
  std::string WendeWurf{};
  std::string WendeAb{};
  std::shared_ptr<pfeilAbfahrt> Pfeil{};
};

// The suspicion that a refused block entry was a flickering sensor: the block the refused move
// pointed into and when the suspicion was first raised for it.
struct witnessVerdacht {
  std::string Into;
  base::Time Ab;
};

// Tracking state of one train; a new one has ForwardEnd -1 and ArmDirty set.
struct followerTrainState {
  bool GoPending = false;
  base::Time GoPendingAt;
  double GoMaxCmS = 0;
  std::string BlockID;
  int64_t ForwardEnd = -1;
  base::Time AnchorTs;
  int64_t AnkerNr = 0;
  base::Time StepTs;
  std::string PhantomInto;
  std::string RcUnsureFrom;
  int64_t RcBasis = 0;
  bool RcBasisOk = false;
  bool RcLoopSeen = false;
  int64_t RcPol = 0;
  std::string RcPolSeit;
  std::string RcLogBlock;
  std::string ArmBlock;
  double EffStep = 0;
  double ModellCmS = 0;
  bool ModellHopKurve = false;
  double SegCm = 0;
  base::Time SegTs;
  int64_t SegStep = 0;
  bool SegDirty = false;
  int64_t ArmStep = 0;
  int64_t ArmDir = 0;
  bool ArmDirty = true;
  std::string MessStoerGrund;
  base::Time MessStoerTs;
  double PosCm = 0;
  base::Time PosCmTs;
  bool CmSaved = false;
  double CarryCm = 0;
  double CarryCap = 0;
  double CarryConnCm = 0;
  bool CmFromSave = false;
  int64_t TrustBad = 0;
  bool Distrust = false;
  std::string LenWarnHop;
  bool CurveMature = false;
  bool CurveUntenOk = false;
  int64_t LearnProbeStep = 0;
  bool SprossenUnten = false;
  bool SprossenGemeldet = false;
  std::string VorhaltDbg;
  std::optional<witnessVerdacht> WitnessVerdacht;
  std::string MessBlock;
  int64_t MessStufe = 0;
  double MessAnnCmS = 0;
  std::string MessNotbremse;
  int64_t MessMonotonie = 0;
  // The rest after failed measuring drives, by block and step ("B#14").
  std::map<std::string, einmessRuheStand> MessRuhe;
  einmessMerk EinmessMerk;
  std::string tempoStufe;
  bool tempoKriecht = false;
};

// What the sensor-availability map was last built from; it is built anew only when one of them
// changed. The map counts as the same while its contact list is (every map taken on brings a new
// one, held here so its address cannot come again); a run without a contact list builds every
// time.
struct auskunftQuellen {
  std::shared_ptr<const KartenKontakte> kontakte;
  size_t bloecke = 0;
  std::map<std::string, std::map<std::string, bool>> occ;
  std::map<std::string, std::pair<melderZustand, std::string>> geraete;
  std::optional<std::map<std::string, bool>> liste;
  std::set<std::string> listeAus;
  std::set<std::string> listeOhneMelder;
  // Every station a contact of the driving map names delivered when the map was built: while
  // the sources above stay equal, the map does not read the held occupancy.
  bool alleLiefern = false;
  // The map built from them, and the held occupancy and station states of the tick, kept so
  // their nodes are reused.
  auskunftKarteZeiger karte;
  std::map<std::string, std::map<std::string, bool>> sicht;
  ZentralenZustaende zustaende;
};

// Room making: the train sent out for a waiting train and its station.
struct sbhPlatzFuer {
  std::string zug;
  std::string bhf;
};
// An empty storage track that is still booked: since when, when last seen, and for which train.
struct sbhLeerSeit {
  base::Time seit;
  base::Time zuletzt;
  std::string besitzer;
};

// The shadow stations' memory of one run: last departures (moved on after a failed attempt),
// trains sent out and since when, the last rotation report, the patience before a waiting
// train counts as waiting for room, who was sent out for whom, and the empty booked tracks.
struct sbhGedaechtnis {
  std::map<std::string, base::Time> letzteAbfahrt;
  std::map<std::string, std::string> ausfahrt;
  std::map<std::string, base::Time> ausfahrtSeit;
  std::map<std::string, std::string> gemeldet;
  std::map<std::string, base::Time> gemeldetAm;
  std::map<std::string, base::Time> platzAm;
  base::Duration warteGrenze = std::chrono::seconds(30);
  std::map<std::string, sbhPlatzFuer> platzFuer;
  std::map<std::string, sbhLeerSeit> platzLeer;
};

struct followerLauf {
  BlockKarte topo;
  // The map's feedback contacts, made when the map is loaded (none: the readers walk the map).
  std::shared_ptr<const KartenKontakte> kontakte;
  std::map<std::string, std::vector<std::string>> melderTo;
  // With a stand number: a picture of the same channels finds its entries kept while it holds.
  base::StandKarte<std::map<std::string, std::map<std::string, bool>>> melderOcc;
  std::map<std::string, std::map<std::string, base::Time>> melderRise;
  std::map<std::string, std::map<std::string, base::Time>> melderFall;
  std::map<std::string, std::map<std::string, base::Time>> melderLastOcc;
  // With a stand number: the shared world of a tick refills its sensor occupancy from the last
  // walk while the number is the same.
  base::StandKarte<std::map<std::string, bool>> blockOcc;
  std::map<std::string, base::Time> blockLastOcc;
  bool occSeeded = false;
  std::map<std::string, std::set<int64_t>> rcSeen;
  RcFuesse rcFoot;
  std::map<std::string, base::Time> rcGrace;
  // The sensor availability: its state machine, the map last built (never changed once
  // built), the logbook state and the display run.
  melderAuskunft auskunft;
  auskunftKarteZeiger karte;
  melderAuskunftBuch auskunftBuch;
  auskunftAnzeigeLauf anzeige;
  auskunftQuellen auskunftQuelle;
  std::map<std::string, std::set<std::string>> brueckeHalt;
  std::map<std::string, std::map<std::string, base::Time>> brueckeMelderZuletzt;
  std::map<std::string, base::Time> brueckeBlockZuletzt;
  std::map<int64_t, lokSicht> locoSicht;
  std::map<std::string, followerTrainState> trainSt;
  std::map<int64_t, followerLoco> locoSt;
  std::map<std::string, goOrder> orders;
  std::map<std::string, autoState> autoSt;
  sbhGedaechtnis sbh;
  std::map<std::string, bool> lockOv;
  std::optional<FollowerSafety> safety;
  std::optional<FollowerSpeed> speedCfg;
  // kurvenW: comes with the curve watch; geraeteW: with the device watch.
};

// A fresh run state: no map, nothing occupied, no train known.
followerLauf neuerFollowerLauf();

}  // namespace talvor::follower
