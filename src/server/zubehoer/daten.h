// The records of the accessory area and the pure rules over them: articles (what the accessory
// list shows of turnouts, signals, lights and level crossings), the accessory decoder catalogue
// and its assignments, the remembered CV values, the decoder view with its output occupancy,
// and the decoder numbers of the stations' turnout countings.
//
// Nothing here knows the server: the builders take the plan model and what they need of the
// run-time state as arguments, so they are tested over plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace talvor::server {

// --- Articles ---

// The distant-signal part of a combined signal on another decoder.
struct zubehoerTeil {
  std::string Itf;
  std::string ItfName;
  std::string Proto;
  int64_t Addr = -1;
  std::string Modus;
};
TALVOR_JSON_DECLARE(zubehoerTeil);

// One switchable thing of the layout as the accessory list shows it.
struct zubehoerArtikel {
  std::string ID;
  std::string Art;
  std::string Bauform{};
  std::string Name;
  std::string Objekt{};
  std::string ObjektName{};
  std::string AddrID{};
  std::string Itf{};
  std::string ItfName{};
  std::string Proto{};
  int64_t Addr = -1;
  int64_t Addr2 = 0;
  bool Invert = false;
  json::List<std::string> Lagen{};
  int64_t Lage = -1;
  bool Hand = false;
  bool Feder = false;
  bool Fest = false;
  std::string Modus{};
  std::string SignalArt{};
  int64_t Aspekte = 0;
  int64_t WartenMs = 0;
  bool Schaltbar = false;
  std::string Um{};
  std::optional<zubehoerTeil> Vor{};
};
TALVOR_JSON_DECLARE(zubehoerArtikel);

// What the turnout builder needs beside the plan: stored positions, the pause between the
// commands of one position (nanoseconds) and the interfaces' display names.
struct zubehoerWeichenUmfeld {
  // The stored position, -1 when none.
  std::function<int64_t(const std::string& turnoutId)> lage;
  std::function<int64_t(const std::string& turnoutId)> wartenNs;
  std::function<std::string(const std::string& itf)> itfName;
};

// The turnout articles of a plan model (its "insts"), in plan order. With `nur`, only those it
// takes, asked when id, interface, protocol and addresses are known (before the rest is
// built); with `ersterReicht` the list ends after the first; with `nurAdresse` only turnouts
// with that first or second address are looked at.
std::vector<zubehoerArtikel> zubehoerWeichenAus(
    const json::Value& model, const zubehoerWeichenUmfeld& u,
    const std::function<bool(const zubehoerArtikel&)>& nur = nullptr, bool ersterReicht = false,
    std::optional<int64_t> nurAdresse = std::nullopt);
// Stable order: turnouts, signals, lights, crossings; inside a kind by lower-cased name.
void zubehoerArtikelSortieren(std::vector<zubehoerArtikel>& artikel);
// Whether a turnout article is on that interface (an empty one on either side matches any),
// protocol (already normalised, see zubehoerProtoNorm) and address or second address.
bool zubehoerWeicheTrifft(const zubehoerArtikel& a, std::string_view itf, std::string_view proto,
                          int64_t adresse);
// A protocol as articles and assignments keep it: trimmed, lower-cased, "dcc" when empty.
std::string zubehoerProtoNorm(std::string_view proto);

// --- Decoder catalogue ---

struct zubehoerBelegungRegel {
  json::List<int64_t> Paare = json::List<int64_t>::makeEmpty();
  int64_t EinzelWert = 0;
};
TALVOR_JSON_DECLARE(zubehoerBelegungRegel);

struct zubehoerCVWert {
  int64_t Wert = 0;
  std::string Name;
};
TALVOR_JSON_DECLARE(zubehoerCVWert);

struct zubehoerDecoderCV {
  int64_t CV = 0;
  std::string Name;
  std::string Erklaerung;
  std::optional<int64_t> Vorgabe;
  std::optional<int64_t> Min;
  std::optional<int64_t> Max;
  std::string Einheit;
  bool NurLesen = false;
  bool Reset = false;
  json::List<std::string> Bits;
  json::List<zubehoerCVWert> Werte;
  std::string Gruppe;
};
TALVOR_JSON_DECLARE(zubehoerDecoderCV);

struct zubehoerDecoderTyp {
  std::string ID;
  std::string Name;
  std::string Hersteller;
  std::string Bild;
  int64_t Adressen = 0;
  std::string Kurz;
  json::List<std::string> Hinweise;
  std::string PDF;
  std::string Seite;
  bool Frei = false;
  std::optional<zubehoerBelegungRegel> Belegung;
  json::List<zubehoerDecoderCV> CVs = json::List<zubehoerDecoderCV>::makeEmpty();
};
TALVOR_JSON_DECLARE(zubehoerDecoderTyp);

// The embedded catalogue, decoded on first use and never changed; absent (null) when the text
// could not be decoded.
const json::List<zubehoerDecoderTyp>& zubehoerDecoderTypen();
// A type by its exact id; null when none.
const zubehoerDecoderTyp* zubehoerDecoderTypVon(std::string_view id);
// Decodes a catalogue text ({"typen": [...]}); absent on failure.
json::List<zubehoerDecoderTyp> zubehoerKatalogAus(std::string_view text);

// One assignment of a decoder type to an address group of a station.
struct zubehoerDecoderZuordnung {
  std::string Itf;
  std::string Proto;
  int64_t Adresse = 0;
  std::string Typ{};
  std::string Name{};
  std::string Ort{};
};
TALVOR_JSON_DECLARE(zubehoerDecoderZuordnung);

inline constexpr std::string_view kZuordnungSektion = "zubehoerDecoder/v1";
inline constexpr std::string_view kCVWerteSektion = "zubehoerCV/v1";

// --- Remembered CV values ---

struct zubehoerCVWertStand {
  std::string Itf;
  std::string Proto;
  int64_t Adresse = 0;
  int64_t CV = 0;
  int64_t Wert = 0;
  std::string Art{};
  std::optional<int64_t> Gesendet{};
  std::string Zeit{};
  std::string Hersteller{};
};
TALVOR_JSON_DECLARE(zubehoerCVWertStand);

// Stable order by interface id, then address, then CV.
void zubehoerCVWerteSortieren(std::vector<zubehoerCVWertStand>& werte);
// The addresses sharing one decoder with `adresse` when the decoder occupies `n` addresses
// (none or not above 0: the address alone).
std::vector<int64_t> zubehoerDecoderAdressen(int64_t adresse, int64_t n);

// --- Decoder view ---

struct zubehoerBelegung {
  int64_t Adresse = 0;
  int64_t Paar = 0;
  int64_t Ausgang = 0;
  bool Einzeln = false;
};
TALVOR_JSON_DECLARE(zubehoerBelegung);

// The stored assignment with what the server knows about its decoder.
struct zubehoerDecoderAnsicht {
  zubehoerDecoderZuordnung Zuordnung;
  json::List<zubehoerBelegung> Belegung;
  std::string BelegungQuelle;
  std::string OrtWirksam;
  std::string ProgAbgleich;
};
TALVOR_JSON_DECLARE(zubehoerDecoderAnsicht);

inline constexpr int64_t kZubehoerHoechsteAdresse = 2044;

// The output occupancy of an assigned decoder and what it rests on ("werk", "gesendet",
// "gelesen").
std::pair<std::vector<zubehoerBelegung>, std::string> zubehoerBelegungRechnen(
    const std::vector<zubehoerCVWertStand>& werte, const zubehoerDecoderTyp& typ,
    const zubehoerDecoderZuordnung& z);

// One command station of the accessory list; the counting fills the two group members.
struct zubehoerZentrale {
  std::string ID;
  std::string Name{};
  bool Online = false;
  json::List<std::string> Protos = json::List<std::string>::makeEmpty();
  std::string Zaehlung{};
  bool CV = false;
  bool CVHoerer = false;
  std::string CVHoererArt{};
  bool CVProggleis = false;
  json::List<std::optional<int64_t>> DCCDecoderJeGruppe{};
  json::Map<std::string, std::string> DCCGruppenGesperrt{};
};
TALVOR_JSON_DECLARE(zubehoerZentrale);

// --- Counting ---

inline constexpr std::string_view kZaehlungRCN213 = "rcn213";
inline constexpr std::string_view kZaehlungNull = "null";

// The counting option of a device type whose counting the project holds.
struct zaehlungOption {
  std::string_view Schluessel;
  std::string_view Null;
  std::string_view RCN213;
  std::string_view Vorgabe;
  bool OhneDecoder0 = false;
};
const zaehlungOption* zaehlungOptionFuer(int64_t geraet);
// The highest turnout address a station of that device type switches; 0 when it has none.
int64_t zubehoerHoechsteAdresseFuer(int64_t geraet);
// The counting of an interface option under that rule (absent or not a text: the default).
std::string zaehlungAusOption(const zaehlungOption& o, const json::Value* wert);
// The candidate decoder numbers of a turnout address under the countings, each once.
std::vector<int64_t> decoderKandidaten(int64_t adresse, const std::vector<std::string>& zaehlungen);
// The guard of one address group on a station of that device type: (code, text), both empty
// when it is free.
std::pair<std::string, std::string> zubehoerGruppeSperre(const std::vector<std::string>& zaehlungen,
                                                         int64_t gruppe, int64_t geraet);

// --- Decoder addresses ---

// The decoder number under which assignments are stored, whatever the station's counting.
int64_t zubehoerKastenVonAdresse(int64_t adresse);
// The decoder a turnout address reaches under one counting; none below address 1 or for an
// unknown counting.
std::optional<int64_t> decoderFuerZubehoer(int64_t adresse, std::string_view zaehlung);
// The turnouts of a decoder number under one counting; none for a negative number, for decoder
// 0 under any counting but "null", and for an unknown counting.
std::optional<std::pair<int64_t, int64_t>> zubehoerAdressenVonDecoder(int64_t decoder,
                                                                      std::string_view zaehlung);
// "Decoder 3 (Weichen 9–12)", or "Decoder 3" without a range.
std::string progDecoderSatz(int64_t decoder, std::string_view zaehlung);
// CVs 1, 9, 513, 521: the decoder's address.
bool istAdressCV(int64_t cv);
// "adresse" for the address CVs, "reset" for CV 8 and 520, "" for any other.
std::string_view zubehoerCVOhneRuecklesen(int64_t cv);

}  // namespace talvor::server
