// What the accessory page shows of the mfx accessory devices, and the search for addresses of a
// device's range that something else on its station already uses. Pure: the server collects
// the sources under its lock and hands them in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "follower/topo.h"
#include "server/buehne/geraete.h"
#include "server/zubehoer/daten.h"

namespace talvor::server {

// One address of a device's range that is taken (or, for light and sound, shared).
struct mfxBereichsKonflikt {
  int64_t Adresse = 0;
  std::string Was;
  std::string Satz;
};
TALVOR_JSON_DECLARE(mfxBereichsKonflikt);

// A light output as the conflict search reads it.
struct zubehoerLichtAusgang {
  std::string Name;
  std::string ObjektName;
  std::string InterfaceID;
  std::string Proto;
  int64_t Adresse = -1;
};

using mfxPasst = std::function<bool(const std::string& itf, const std::string& proto)>;
using mfxMelden = std::function<void(int64_t adresse, const std::string& was)>;

// Everything the conflict search reads; null lists count as empty.
struct mfxKonfliktQuellen {
  const std::vector<zubehoerArtikel>* weichen = nullptr;
  const std::vector<follower::FollowerSignal>* signale = nullptr;
  // The level crossings: calls `melden` for every barrier whose interface and protocol pass.
  std::function<void(const mfxPasst& passt, const mfxMelden& melden)> bue{};
  const std::vector<zubehoerLichtAusgang>* lichter = nullptr;
  const std::vector<zubehoerDecoderAnsicht>* decoder = nullptr;
  const std::vector<mfxZubehoerGeraet>* geraete = nullptr;
  // The track plan's model (its "insts") and the driving map's turntables, for the templates.
  const json::Value* plan = nullptr;
  const std::vector<follower::FollowerDrehscheibe>* drehscheiben = nullptr;
};

struct mfxKonflikte {
  std::vector<mfxBereichsKonflikt> konflikte;
  std::vector<mfxBereichsKonflikt> mitbenutzt;
};
mfxKonflikte mfxBereichKonflikte(const mfxZubehoerGeraet& g, const mfxKonfliktQuellen& q);

// Whether the address is one of the light and sound addresses (start + 12 … 15) of a range.
bool mfxLichtSoundAdresse(int64_t adresse, const mfxZubehoerGeraet& g);
// The remark for a base off the blocks of 16; empty when there is none.
std::string mfxBasisHinweis(int64_t basis, int64_t anzahl);
// The refusal of a save whose range is taken (at least one conflict).
std::string mfxKonfliktText(const std::string& itfName,
                            const std::vector<mfxBereichsKonflikt>& konflikte,
                            const mfxZubehoerGeraet& g);

// A bridge whose control names the 74861 decoder, as the page shows it.
struct mfxBuehneAnsicht {
  std::string ID;
  std::string Name;
  std::string Geraet;
  int64_t Raster = 0;
  json::List<int64_t> Abgaenge = json::List<int64_t>::makeEmpty();
  json::List<int64_t> Gleise = json::List<int64_t>::makeEmpty();
  std::string Fehler;
};
TALVOR_JSON_DECLARE(mfxBuehneAnsicht);

struct mfxKachelAnsicht {
  std::string Geraet;
  std::string Name;
  json::List<mfxBuehneAnsicht> Buehnen = json::List<mfxBuehneAnsicht>::makeEmpty();
  std::string Fehler;
};
TALVOR_JSON_DECLARE(mfxKachelAnsicht);

// The resolver's error text for a 74861 control naming this device id; empty when it resolves.
using mfxAufloesen = std::function<std::string(const std::string& geraet)>;

// The bridges of the plan whose control names the 74861 decoder, in plan order.
std::vector<mfxBuehneAnsicht> mfxBuehnenAus(const json::Value& plan,
                                            const std::vector<follower::FollowerDrehscheibe>& karte,
                                            const mfxAufloesen& aufloesen);
// The tiles: one per 74861 device, then one per bridge key not seen yet; a tile with an error
// and no bridge is left out.
std::vector<mfxKachelAnsicht> mfxKacheln(const std::vector<mfxZubehoerGeraet>& geraete,
                                         const std::vector<mfxBuehneAnsicht>& buehnen,
                                         const mfxAufloesen& aufloesen);

// The turntable with the decoder's track k counted as a position with a track: a copy with an
// empty exit list at position k − 1 when a 30-detent table has no track at k − 1 nor k + 14.
follower::FollowerDrehscheibe buehneMitDecoderGleis(const follower::FollowerDrehscheibe& t,
                                                    int64_t k);

// The map's text for a bridge it does not know.
inline constexpr std::string_view kKarteKenntBuehneNicht =
    "Die Karte kennt diese Drehscheibe noch nicht — bitte den Gleisplan speichern.";

}  // namespace talvor::server
