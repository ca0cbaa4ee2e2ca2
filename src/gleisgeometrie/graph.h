// The track graph: the plan with its caches, and the walk that finds, for each end of a block,
// the blocks a train reaches next with the turnout positions on the way.
//
// No node-and-edge graph is stored: two pieces join where a port of one lies less than 8 px
// from the current point of the walk. The walk branches at every turnout into each route,
// passes straight through crossings, jumps across paired handovers, stops on each branch at the
// first block it meets and gives up deeper than 40 levels. A graph is built on one Plan for one
// computation and belongs to one task; its caches only grow, and each block's run and
// neighbourhood is computed at most once. The spans are computed by the constructor and must
// not be changed afterwards (the per-piece span index and the caches rest on them).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gleisgeometrie/enden.h"
#include "gleisgeometrie/hop.h"
#include "gleisgeometrie/karte.h"
#include "gleisgeometrie/laengen.h"
#include "gleisgeometrie/signalsystem.h"
#include "gleisgeometrie/spans.h"
#include "gleisgeometrie/weichen.h"
#include "gleisgeometrie/zentralen.h"

namespace talvor::gleisgeometrie {

// A turnout passed on a walk and the route taken through it.
struct ViaWeiche {
  double ID = 0;
  std::string Stellung;
};

// A block reached from a block end. Eintritt carries heading and Seg only when it is a sample
// found further inside a piece.
struct Nachbar {
  std::string BlockID;
  std::vector<ViaWeiche> Via;
  Punkt Eintritt;
};

struct Nachbarschaft {
  Blockende Ende;
  std::vector<Nachbar> Nachbarn;
  std::vector<Punkt> Besucht;  // only when recording is switched on
};

// One paired handover seen from one of its two pieces.
struct fertigeUebergabe {
  double von = 0;
  double nach = 0;
  Punkt hier;
  Punkt ziel;
  bool hierDa = false;
  bool zielDa = false;
};

struct BlockTreffer {
  std::string BlockID;
  Punkt Stelle;  // the sample where the block begins
};

struct StueckRest {
  std::vector<Punkt> Polylinie;
  double PieceID = 0;
};

struct Sprung {
  double von = 0;
  double nach = 0;
  Punkt ziel;
};

std::string viaSignatur(const std::vector<ViaWeiche>& via);
bool enthaeltWeiche(const std::vector<ViaWeiche>& via, double id);
std::optional<std::vector<Punkt>> laufBisPunkt(const std::vector<Punkt>& samples, double x,
                                               double y);
std::vector<Punkt> umgedreht(std::vector<Punkt> samples);

// Where a signal looks from: the point of its block's run line beside it and the unit vector
// of its direction of view.
struct SignalBlick {
  Punkt Stelle;
  double DX = 0;
  double DY = 0;
};

// A span on a piece together with the block it belongs to.
struct BlockSpanne {
  const std::string* block;
  Spanne spanne;
};

class graph;
// The graph of a freshly read plan.
graph NeuerGraph(Plan& plan);

class graph {
 public:
  // NeuerGraph: the spans of every anchored block are computed and the standard blocks'
  // lengths estimated here.
  explicit graph(Plan& plan);
  // The spans of a piece with their blocks, blocks in plan order.
  const std::vector<BlockSpanne>& spannenAuf(double pieceID) const;
  graph(const graph&) = delete;
  graph& operator=(const graph&) = delete;

  Plan& plan;
  linienSpeicher linien;
  std::map<std::string, std::vector<Spanne>> spannen;
  std::map<double, std::vector<Port>> ports;
  bool mitschreiben = false;
  std::vector<Punkt>* besucht = nullptr;
  double ppc = 0;
  bool ppcDa = false;
  std::map<std::string, std::vector<Punkt>> laufLinien;

  // Interfaces that accept extended accessory commands, and the interfaces for sensor binding
  // (none: no fallback interface); the caller sets both before an export.
  std::map<std::string, bool> erweitert;
  std::optional<MelderZentralen> zentralen;
  void ErweitertSetzen(std::map<std::string, bool> m) { erweitert = std::move(m); }
  void MelderZentralenSetzen(MelderZentralen z) { zentralen = std::move(z); }
  // WirksameZentrale with this graph's interfaces.
  std::string melderZentrale(const json::Value::Object& roh) const;

  // The nodes of the Pravik switching devices per interface id; without them no signal has a
  // node and no aspect presets are made. The caller sets them before an export.
  std::map<std::string, std::vector<Schaltknoten>> schaltknoten;
  void SchaltknotenSetzen(std::map<std::string, std::vector<Schaltknoten>> m) {
    schaltknoten = std::move(m);
  }
  std::optional<Schaltknoten> schaltknotenFuer(const Signal& signal) const;

  // Signals: the block a signal covers, where it looks from, the block end it faces, its
  // binding (with whether its Pravik node is missing), its aspects, and the map's signal list
  // with its findings.
  const Block* SignalBlock(const Signal& signal) const;
  std::optional<SignalBlick> SignalWache(const Signal& signal);
  std::optional<int> SignalEnde(const Signal& signal, const Block& block);
  std::pair<SignalBindung, bool> bindungVon(const SigTyp* typ, const Signal& signal) const;
  std::pair<std::map<std::string, json::Value>, bool> aspekteMit(const SigTyp* typ,
                                                                 const Signal& signal) const;
  std::pair<std::vector<SignalKarte>, std::vector<std::string>> SignalListe();

  // How often runs and neighbourhoods were really computed; each block's at most once.
  struct Zaehler {
    int Laeufe = 0;
    int Nachbarschaften = 0;
  } berechnet;

  std::string blockAt(int64_t line, double pieceID, double t) const;
  const std::vector<Port>& weltPorts(const Instanz& piece);
  // The shape of a piece, built once per id and kind (id 0 is never remembered).
  std::shared_ptr<const Bauform> bauform(const Instanz& piece);
  // One neighbourhood per block end; computed once per block and graph.
  std::vector<Nachbarschaft> Nachbarn(const Block& block);
  void lauf(int seg, const std::string& startBlock, std::set<double>& pfad,
            std::vector<ViaWeiche>& via, int tiefe, double x, double y, double heading,
            std::vector<Nachbar>& out);

  // Blocks inside a piece.
  std::optional<std::pair<std::string, double>> blockImStueck(int64_t line, int richtung,
                                                              const std::string& ohne,
                                                              double pieceID, double t) const;
  Punkt punktBei(int64_t line, int seg, double pieceID, double t, double x, double y,
                 double heading);
  std::optional<BlockTreffer> blockHinterTrennstelle(int64_t line, int seg, double pieceID,
                                                     double t, double x, double y, double heading);
  std::optional<BlockTreffer> blockWeiterImStueck(const std::string& block, const Blockende& e);
  int hinausRichtung(const std::string& block, int64_t line, double pieceID, double t) const;
  std::optional<Punkt> trennstelleHinaus(const std::string& block, const Blockende& e);
  std::optional<StueckRest> stueckAbMitte(const std::set<double>& ohne, double x, double y);

  // Runs (computed once per block and graph).
  std::pair<Port, Port> enden(const Instanz& piece);
  std::vector<Laufstueck> LaufOrdnung(const std::vector<double>& ids);
  const std::vector<Laufstueck>& BlockLauf(const Block& block);

  // Drawing scale and estimated lengths.
  double spurPxProCm() const;
  double pxProCmRechnen();
  double PxProCm();
  void laengenSchaetzen();

  // Hop geometry.
  std::vector<Punkt> BlockLaufLinie(const Block& block);
  const std::vector<Punkt>& BlockLaufLinieGemerkt(const Block& block);
  std::vector<Punkt> WeichenRoutenPunkte(const std::string& stellung, const Instanz& piece);
  bool WeicheBiegtAb(const std::string& stellung, const Instanz& piece);
  double WeichenLenCm(const std::string& stellung, const Instanz& piece);
  std::optional<double> BauteilLenCm(double pieceID);
  double nahtAbstand(const Punkt& p, const Punkt& q);
  Fuellung GleisDazwischen(const Punkt& start, const Punkt& ziel);
  Fuellung fuellungBis(const Punkt& start, const Punkt& ziel);
  void kettenLueckeFuellen(Kette& kette, std::vector<Punkt>& naechste, const Punkt& ende);
  Kette KettePolysFill(const std::vector<std::vector<Punkt>>& kette);
  HopDistanz HopDistCm(const std::vector<ViaWeiche>& via, const Block& a, const Block& b);

  // The first piece whose id text equals text (Plan::nachInstanzText), through the id index.
  const Instanz* stueckNachText(std::string_view text);

  // Turnout switching entries.
  std::optional<ViaEintrag> ViaEintragFuer(const std::string& wert, double id);
  std::vector<ViaEintrag> ViaListe(const std::vector<ViaWeiche>& via);
  double weicheKuerzesteLenCm(const std::string& id);
  std::vector<StellWeiche> StellWeichen();

  // Handovers.
  const Instanz* uebergabePartner(const Instanz& piece) const;
  const std::vector<fertigeUebergabe>& fertigeUebergaben();
  std::optional<Sprung> uebergabeSprung(double x, double y);

 private:
  std::vector<Nachbarschaft> nachbarnRechnen(const Block& block);
  // Plan indices, ascending, of the pieces that may have a port within 8 px of (x, y).
  std::vector<size_t> stueckeMitPortNahe(double x, double y);
  void kreuzungLaufen(const Instanz& crossing, int seg, const std::string& startBlock,
                      std::set<double>& pfad, std::vector<ViaWeiche>& via, int tiefe, double x,
                      double y, double heading, std::vector<Nachbar>& out);

  struct gemerkteBauform {
    std::string art;
    std::shared_ptr<const Bauform> b;
  };
  std::map<double, gemerkteBauform> bauformen_;
  std::map<std::string, std::vector<Laufstueck>> laeufe_;
  std::map<std::string, std::vector<Nachbarschaft>> nachbarschaften_;
  std::optional<NahIndex> portIndex_;
  std::map<double, std::vector<BlockSpanne>> spannenJeStueck_;
  std::vector<fertigeUebergabe> uebergaben_;
  bool uebergabenDa_ = false;
};

}  // namespace talvor::gleisgeometrie
