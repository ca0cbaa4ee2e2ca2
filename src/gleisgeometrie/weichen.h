// How turnouts are switched and listed for the train logic: the positions of a turnout and
// the bits each sets, its switching table (per state the accessory commands, or one extended
// command with an aspect number), the aspects of a Pravik switching node, its address, the
// switching entry of one passage and the measured distances behind the turnouts of a hop.
//
// Tables are indexed by state in the order of the piece's shape; positions (a shape without
// its own has one per state) pick bits and aspects. A raw value counts as set by istWahr.
// Missing or wrong raw values fall back to defaults; nothing fails. The functions take the
// graph for the plan's parameters, its shape memory and its set of interfaces that accept
// extended accessory commands.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "gleisgeometrie/bauformen.h"
#include "gleisgeometrie/hop.h"
#include "gleisgeometrie/karte.h"
#include "gleisgeometrie/plan.h"

namespace talvor::gleisgeometrie {

class graph;

// Per state (shape order) the commands that set it; an empty entry has none.
using Schaltung = std::vector<std::vector<Schaltbefehl>>;
// Per position, one bit per drive or address.
using LagenBitsListe = std::vector<std::vector<int>>;

// The states of the piece's shape, in shape order.
std::vector<Zustand> zustaendeVon(graph& g, const Instanz& piece);
std::vector<Lage> Lagen(graph& g, const Instanz& piece);
// Drives of a turnout: 1 up to two positions, else 2.
int antriebe(graph& g, const Instanz& piece);
// The first position that sets the route, -1 when none does.
int lageFuerWeg(graph& g, const std::string& weg, const Instanz& piece);

bool extWirkt(graph& g, const Instanz& piece);
std::vector<int64_t> extVorgabe(graph& g, const Instanz& piece);
std::vector<int64_t> extAspekte(graph& g, const Instanz& piece);
bool extLageDoppelt(graph& g, int i, const Instanz& piece);
// extLageDoppelt for a piece given as its raw plan object.
bool LageAspektDoppelt(const json::Value& roh, const std::map<std::string, bool>& erweitert, int i);

bool zweiMitTabelle(graph& g, const Instanz& piece);
int adressZahl(graph& g, const Instanz& piece);
// The raw addresses, null where missing or "".
std::vector<json::Value> WeichenAdressen(graph& g, const Instanz& piece);

std::vector<int> bitsVorschlag(const std::string& weg, int j, int anzahl);
LagenBitsListe LagenBits(graph& g, const Instanz& piece);
LagenBitsListe tabellenBits(graph& g, const Instanz& piece);

bool TabelleNoetig(graph& g, const Instanz& piece);
std::optional<Schaltung> LagenSchaltung(graph& g, const Instanz& piece);
std::vector<Schaltbefehl> folgeOrdnen(int j, std::vector<Schaltbefehl> befehle,
                                      const Instanz& piece);

// The stored node aspects when they are a permutation of 0 … n − 1 (n > 1).
std::optional<std::vector<int64_t>> pvGespeichert(const json::Value* roh, size_t n);
std::optional<std::vector<int64_t>> PvAspekte(graph& g, const Instanz& piece);
std::optional<std::vector<int64_t>> PvAspekteFuerWeiche(const json::Value& roh);

bool AntriebWarten(graph& g, const Instanz& piece);

// The accessory address of a turnout: a number in "swAddr" (or, when that is missing, null or
// "", in "pvNode"), cut to a whole number. A value of any other type is no address.
std::optional<int64_t> WeichenAdresse(const Instanz& piece);

// Per turnout of a hop's parts, the measured length of the hop beyond it; the last parts are
// nearest the entry. Empty when the hop passes no turnout.
std::map<std::string, double> weichenAbstaendeVorEinfahrt(
    const std::vector<HopTeil>& teile, const std::function<double(const std::string&)>& kuerzeste);

// One turnout with its basic state and one switching entry per state in shape order.
struct StellWeiche {
  std::string ID;
  int64_t Grund = 0;
  std::vector<ViaEintrag> Lagen;
};

}  // namespace talvor::gleisgeometrie
