// The typed track plan read from the editor's free JSON model: the drawn pieces with options,
// flex data and docking, the blocks with anchor and sensors, the separators, the settings, the
// geometry parameters and the reader's findings.
//
// PlanLesen never fails: malformed elements are skipped or read with defaults, and what a user
// should hear about becomes a German finding (sorted by bytes). Elements keep the model's order;
// ids may repeat and every lookup by id finds the first piece. Each record keeps its raw model
// object (Rohes) for keys later computations read. A Plan belongs to its caller; only the
// length estimate of a graph built on it fills the blocks' SchaetzCm.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "gleisgeometrie/grundlagen.h"
#include "gleisgeometrie/parameter.h"

namespace talvor::gleisgeometrie {

// A flex track's two ends and its control points relative to the chord.
struct Flexgleis {
  Ende A;
  Ende B;
  std::vector<UV> Mids;
};

// The port of another piece that one of this piece's ports is docked to.
struct Andockung {
  double ID = 0;
  std::string Port;
};

struct Instanz {
  double ID = 0;
  std::string Art;
  double PX = 0;
  double PY = 0;
  double Rot = 0;
  double Len = 0;
  Optionen Opts;
  std::string RKey;
  std::optional<Flexgleis> Flex;
  std::optional<std::map<std::string, Andockung>> Dock;
  std::string Name;
  json::Value::Object Rohes;
};

// Where a block lies: one point on one line of one piece.
struct Anker {
  double PieceID = 0;
  double Line = 0;
  double T = 0;
};

struct Melder {
  std::string Addr;  // normalised sensor key
  std::string CableID;
  json::Value::Object Rohes;
};

struct Block {
  std::string ID;
  std::string Name;
  ::talvor::gleisgeometrie::Anker Anker;
  std::vector<::talvor::gleisgeometrie::Melder> Melder;
  double BrakeCm = 0;
  std::string LenSource;
  double SchaetzCm = 0;  // estimated from the drawing when a graph is built
  json::Value::Object Rohes;
};

// One end of a cable: the kind of object it is attached to ("term" for a module terminal),
// that object's id and the terminal or channel number.
struct Klemme {
  std::string T;
  std::string ID;
  double Port = 0;
};

// A bus module drawn beside the track; Uid is its interface id, a ":" and its own part.
struct Modul {
  std::string ID;
  std::string Art;
  double Addr = 0;
  std::string Feed;
  std::string Uid;
  json::Value::Object Rohes;
};

struct Kabel {
  std::string Art;
  Klemme Von;
  Klemme Nach;
};

// A rail gap that divides blocks.
struct Trennstelle {
  std::string ID;
  double PieceID = 0;
  int64_t Line = 0;
  double T = 0;
};

// Where a signal is docked to the track: a point on one line of one piece, and the side of the
// track (its sign gives the direction of view; 0 and a missing side read as 1).
struct SignalDock {
  double PieceID = 0;
  int64_t Line = 0;
  double T = 0;
  double Seite = 1;
};

// A signal drawn beside the track; Sys names its type in the signal catalogue.
struct Signal {
  std::string ID;
  std::string Art;
  std::string Name;
  std::string Sys;
  double PX = 0;
  double PY = 0;
  std::optional<SignalDock> Dock;
  json::Value::Object Rohes;
};

// A level crossing: a road of Span px centred at (PX, PY) along the angle Rot.
struct Bue {
  std::string ID;
  double PX = 0;
  double PY = 0;
  double Rot = 0;
  double Span = 0;
  double Scale = 0;
  json::Value::Object Rohes;
};

struct Plan {
  std::vector<Instanz> Instanzen;
  std::vector<Block> Bloecke;
  std::vector<Trennstelle> Trennstellen;
  std::vector<Modul> Module;
  std::vector<::talvor::gleisgeometrie::Kabel> Kabel;
  std::vector<Signal> Signale;
  std::vector<Bue> Bues;
  json::Value::Object Einstellungen;
  ::talvor::gleisgeometrie::Parameter Parameter;
  std::vector<std::string> Befunde;

  // The first piece whose id equals id exactly, or null.
  const Instanz* nachInstanz(double id) const;
  // The first piece whose id, written by zahlText, equals text, or null.
  const Instanz* nachInstanzText(std::string_view text) const;
  // zahlText of the id of every piece of kind "crossing" (slips are no crossings here).
  std::set<std::string> KreuzungIDs() const;
  // Appends one finding.
  void melde(std::string befund);
};

// Reads the track-plan model; model may be null or any value.
Plan PlanLesen(const json::Value& model, const Parameter& parameter);

// Value readers over a possibly absent JSON value.
const json::Value::Array& liste(const json::Value* v);
std::string text(const json::Value* v);
double zahl(const json::Value* v);
std::vector<int64_t> ganzeZahlen(const json::Value* v);
std::string melderAdresse(const json::Value* v);
// A present, non-null value gives its zahl (a text gives 0); absent or null gives none.
std::optional<double> zahlWennGesetzt(const json::Value* v);
// A boolean is itself, a number is true when not 0, a text when not empty, any other present
// value is true; absent or null is false.
bool istWahr(const json::Value* v);
// The whole part of x; 0 for a value that is not finite, the nearest bound beyond 64 bits.
int64_t ganz(double x);

// The member key of a raw object, or null.
const json::Value* feld(const json::Value::Object& o, std::string_view key);
// The object a value holds, or null.
const json::Value::Object* objekt(const json::Value* v);
// A stored value as a finding shows it ("%v"): numbers in their shortest form, texts as they
// are, lists as "[a b]", objects as "map[k:v]", an absent value as "<nil>".
std::string wertText(const json::Value* v);

// Calls lies for each object of the model's list key; any other entry becomes the finding
// "key[i] ist kein Objekt".
void objekteLesen(Plan& plan, const json::Value::Object& model, const char* key,
                  const std::function<void(const json::Value::Object&)>& lies);

// The signals of the model's "signals" list (findings go to the plan).
std::vector<Signal> signaleLesen(const json::Value::Object& model, Plan& plan);
// The level crossings among the model's "buildings".
std::vector<Bue> bueLesen(const json::Value::Object& model);

}  // namespace talvor::gleisgeometrie
