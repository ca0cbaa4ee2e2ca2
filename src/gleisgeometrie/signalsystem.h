// The signal catalogue and the aspect names of the Pravik switching nodes, and what they answer
// for one drawn signal: its states, the image it shows in each state (given the optional parts
// it is fitted with) and the aspect number of its switching node that shows each state.
//
// States: main "halt", "fahrt", "langsam", "rangier", distant "vrHalt", "vrFahrt", "vrLangsam",
// "vrDunkel"; a type with speed steps splits "langsam" and "vrLangsam" into "langsam@40" and so
// on; a combined signal joins a main and a distant state with " / ". The part before the first
// "@" is a state's stem; a stem beginning with "vr" is a distant state.
//
// Both tables are embedded files (web/webmin/daten, which the track page loads too), read once
// when the program starts; a table that does not parse stops it. Everything here is read-only
// afterwards and answers "nothing" for unknown types, images, command types or aspect numbers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "gleisgeometrie/plan.h"

namespace talvor::gleisgeometrie {

// An optional part of a signal (an extra lamp group) and whether it counts as fitted when the
// drawn signal says nothing about it.
struct SigTeil {
  std::string ID;
  std::vector<std::string> Lampen;
  bool Standard = false;
};

using Bildtabelle = std::map<std::string, std::vector<std::string>>;

// One node of a Pravik switching device: its address, its command type (the key into the
// aspect-name table) and how many aspects it offers.
struct Schaltknoten {
  int64_t Address = 0;
  int64_t Command = 0;
  int64_t Aspects = 0;
};
TALVOR_JSON_DECLARE(Schaltknoten);

struct SigTyp {
  std::string ID;
  std::string Art;  // "haupt", "vor", "kombi" or "sperr"
  Bildtabelle Bilder;
  Bildtabelle BilderVor;
  std::map<std::string, std::string> Vorbelegung;
  std::vector<double> Stufen;
  std::vector<SigTeil> Ausstattung;
  std::map<std::string, std::vector<std::string>> AspektName;
  std::string teil;  // "haupt" or "vor" for one part of a combined type

  bool hatVorTeil() const { return !BilderVor.empty(); }
  // One part of a combined type as a type of its own; a type without distant part is itself.
  SigTyp TeilTyp(std::string_view teil) const;
  std::vector<std::string> begriffe() const;
  std::vector<std::string> MoeglicheLagen(const Signal& signal) const;
  std::pair<std::string, bool> BildFuer(const Signal& signal, std::string_view state) const;
  bool hatTeil(std::string_view part, const Signal& signal) const;
  std::vector<std::string> fehlendeLampen(const Signal& signal) const;
  bool bildMoeglich(const std::string& bild, bool vor, const Signal& signal) const;
  // State → aspect number (a JSON number); empty without a usable node.
  std::map<std::string, json::Value> AspektVorbelegung(const std::optional<Schaltknoten>& node,
                                                       const Signal& signal) const;
};

struct SignalTabellen {
  std::vector<SigTyp> Typen;
  std::map<int64_t, std::vector<std::string>> Kommandos;
};

// Reads the catalogue and the aspect-name table from their file texts; the error names the
// file ("signalsysteme.json unlesbar: …").
base::Result<SignalTabellen> SignalTabellenLesen(std::string_view katalog,
                                                 std::string_view aspektNamen);
// The embedded files.
std::string_view EingebetteterKatalog();
std::string_view EingebetteteAspektNamen();
// The tables read from the embedded files at start.
const SignalTabellen& signalTabellen();

// The first catalogue type with this id; null for an empty or unknown id.
const SigTyp* SigTypVon(std::string_view id);
// The aspect name, or "" for an unknown command type or an index outside its list.
std::string pravikAspektName(int64_t command, int64_t index);
// Comparison form: ASCII lower case without white space, "_", ".", "+" and "-" (the names of
// both tables are ASCII).
std::string sigNorm(std::string_view text);
// Whether a node's aspect name shows the main image (and, with vor, the distant image).
bool aspektPasst(std::string_view name, const std::string& hauptBild, const std::string& vorBild,
                 bool mitVor);

}  // namespace talvor::gleisgeometrie
