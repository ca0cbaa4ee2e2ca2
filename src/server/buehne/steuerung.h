// The control settings of a bridge (which station switches it, over which protocol, with which
// decoder scheme from which base address), the command that moves a bridge and its text form,
// and the command lists of every decoder scheme with their expected move time. Pure: nothing
// here sends or reads the server.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "base/error.h"
#include "base/json.h"
#include "follower/topo.h"

namespace talvor::server {

struct buehneSteuerung {
  std::string Itf{};
  std::string Proto{};
  std::string Decoder{};
  int64_t Adresse = 0;
  std::string Zaehlung{};
  std::string Ausgang{};
  bool HausGegen = false;
  std::string Geraet{};
  std::string Fehler{};
};

struct buehneBefehl {
  int64_t Adresse = 0;
  std::string Proto;
  int64_t Wire = 0;
  bool Extended = false;
  int64_t Aspekt = 0;
  std::string Was;
  std::string Farbe{};
  base::Duration Danach{};
};
// The text form used in logs, lists and answers.
std::string befehlText(const buehneBefehl& b);

struct buehneAktion {
  std::string Aktion;
  int64_t Offset = 0;
  bool Rot = false;
  std::string Name;
  std::string Gruppe;
  std::string Erklaerung;
  std::string lage;  // "uhr", "gegen", "wenden", "unbekannt" or "" (never written)
};

inline constexpr std::string_view kVorlageM74861 = "m74861";

struct steuerungGelesen {
  buehneSteuerung s;
  bool gesteuert = false;
};
// Reads the "steuerung" member of one track-plan instance.
steuerungGelesen buehneSteuerungAus(const json::Value& instanz);

// The exits with a track, ascending (a segment turntable's pivot side does not count).
std::vector<int64_t> buehneMitGleis(const follower::FollowerDrehscheibe& d);

// A position on the bridge: for a turntable modulo the raster, otherwise clamped to it.
int64_t buehneLageNormiert(const follower::FollowerDrehscheibe& d, int64_t lage);
// A protocol word trimmed and lower-cased.
std::string protokollKlein(std::string_view proto);

// The time of one step: the record's seconds, 1.2 s when not positive.
base::Duration buehneSchrittZeit(const follower::FollowerDrehscheibe& d);

struct buehneBefehlsListe {
  std::vector<buehneBefehl> befehle;
  base::Duration dauer{};
};
// The commands that move the bridge from `a` to `b`; empty when they are equal.
base::Result<buehneBefehlsListe> buehneBefehle(const follower::FollowerDrehscheibe& d, int64_t a,
                                         int64_t b, const buehneSteuerung& s);

// --- The 74861 turntable decoder (30 detents, 15 tracks, 16 addresses from the base) ---

const std::vector<buehneAktion>& m74861Aktionen();
const buehneAktion* m74861Aktion(std::string_view aktion);
// The command of a named key on a base address.
buehneBefehl buehneAktionBefehl(const buehneAktion& a, const buehneSteuerung& s);
base::Result<buehneBefehl> buehneM74861Gleis(int64_t gleis, const buehneSteuerung& s);
// From `von` (−1: unknown) to `nach`.
base::Result<buehneBefehlsListe> buehneBefehleM74861(const follower::FollowerDrehscheibe& d, int64_t von,
                                               int64_t nach, const buehneSteuerung& s);

// One address of the decoder, as an offset from its base and an output: a track, or a key.
struct m74861Taste {
  int64_t gleis = 0;
  const buehneAktion* taste = nullptr;
};
std::optional<m74861Taste> m74861TasteVonAdresse(int64_t offset, int64_t wire);

struct mfxTasteAdresse {
  int64_t Gleis = 0;
  int64_t Adresse = 0;
  bool Rot = false;
  int64_t Draht = 0;
};
struct m74861AdressListe {
  std::map<std::string, mfxTasteAdresse> tasten;
  std::vector<mfxTasteAdresse> gleise;
};
m74861AdressListe m74861Adressen(int64_t basis);

// The next position with a track in a direction (+1 clockwise, −1 against); −1 for none.
int64_t buehneNaechsteLage(const follower::FollowerDrehscheibe& d, int64_t a, int64_t richtung);
struct lageNachTaste {
  int64_t lage = -1;
  bool mitRegel = false;
};
lageNachTaste buehneLageNach(const follower::FollowerDrehscheibe& d, int64_t a,
                             const buehneAktion& taste);

TALVOR_JSON_DECLARE(mfxTasteAdresse);

}  // namespace talvor::server
