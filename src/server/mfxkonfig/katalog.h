#pragma once
// The mfx catalogue of a decoder: the cells it is kept in, the decoder's self-description (root
// block, block table, blocks and their entries), the staged read that fetches exactly the CVs the
// self-description needs, the named view for the browser and the raw register view. Everything
// here is pure: values in, values out, no lock, no server.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json_record.h"
#include "sirdal/driver/driver.h"

namespace talvor::server {

using mfxZelle = sirdal::driver::MfxCVCell;

// CV → (index → value); a later cell replaces an earlier one with the same CV and index.
struct mfxZellen {
  std::map<int64_t, std::map<int64_t, int64_t>> cv;

  static mfxZellen aus(const std::vector<mfxZelle>& zellen);
  std::optional<int64_t> byte(int64_t c, int64_t index) const;
};

struct mfxCA {
  int64_t CV = 0, Typ = 0, Gruppe = 0, Pos = 0;
  std::map<int64_t, int64_t> Werte;  // byte position (1..63) → value
};

struct mfxSelbstBlock {
  int64_t StartCV = 0, BlockID = 0, Version = 0, Flag = 0, Gruppen = 0, ProGruppe = 0;
  std::vector<mfxCA> CAs;
};

std::optional<mfxSelbstBlock> blockAb(const mfxZellen& z, int64_t startCV);
std::optional<mfxCA> blocktabelle(const mfxZellen& z);
// The start CVs the table names, in table order, without repeats.
std::vector<int64_t> mfxTabellenStarts(const mfxCA& tabelle);
std::optional<std::vector<mfxSelbstBlock>> mfxSelbstbeschreibungLesen(const mfxZellen& z);
std::vector<int64_t> mfxGebrauchteCVs(const std::vector<mfxSelbstBlock>& blocks);
const std::vector<int64_t>& mfxBlockCVs();

// The reader of the staged read: ReadMfxConfig of one station, bound to its device and SID.
using mfxLeser = std::function<base::Result<std::vector<mfxZelle>>(std::vector<int64_t> cvs)>;

// Cells and whether the self-description carried the read; an error of any stage ends it.
base::Result<std::pair<std::vector<mfxZelle>, bool>> mfxReadSelbstbeschreibend(
    const mfxLeser& lesen);
// The staged read with the fall-back to the fixed CV list; `melden` gets the fall-back's line.
base::Result<std::vector<mfxZelle>> mfxReadMitRueckfall(
    const mfxLeser& lesen, int64_t sid, const std::function<void(std::string)>& melden);

// --- Named view ---

struct mfxNamedRow {
  std::string Label;
  std::optional<int64_t> Value;
  std::string Display;
  int64_t CV = 0, Index = 0;
  bool Writable = false;
  std::string OptKey;
  int64_t Max = 0;
  bool Curve = false;
  int64_t CurveFrom = 0;
  bool Roh = false;
  int64_t Gruppe = 0;
};
TALVOR_JSON_DECLARE(mfxNamedRow);

struct mfxNamedBlock {
  std::string Title;
  json::List<mfxNamedRow> Rows;
  int64_t BlockID = 0, Version = 0, Gruppen = 0;
};
TALVOR_JSON_DECLARE(mfxNamedBlock);

struct mfxTripel {
  int64_t Block = 0, Typ = 0, Idx = 0;
  friend auto operator<=>(const mfxTripel&, const mfxTripel&) = default;
};

struct mfxTripelDef {
  std::string Label, Kind;
  std::vector<int64_t> Idxs;
  std::string OptKey;
};

const std::map<mfxTripel, mfxTripelDef>& mfxTripelDefs();
// The symbol catalogue in its table order (key, label).
const std::vector<std::pair<std::string, std::string>>& mfxSymbolKatalogListe();
const std::map<std::string, std::string>& mfxEinrichtNamen();

struct mfxSymbolDeutung {
  std::string Text;
  bool Grundform = false, Impuls = false, Vorne = false, Hinten = false;
  std::string Key;
  int64_t Byte1 = 0, Byte2 = 0, Byte3 = 0;
};

std::string mfxSymbolSchluessel(int64_t b1, int64_t b2, int64_t b3);
mfxSymbolDeutung mfxSymbolDeuten(int64_t b1, int64_t b2, int64_t b3);
std::string mfxSymbolBeschriftung(const mfxSymbolDeutung& d);

std::string mfxBlockName(int64_t id);
std::string mfxBlockNameImKontext(int64_t id, const std::vector<mfxSelbstBlock>& blocks);
std::string mfxGruppenName(int64_t block, int64_t gruppe);
std::string mfxCAString(const mfxCA& ca);
std::string mfxCellString(const std::map<int64_t, int64_t>& bytes);
mfxNamedRow mfxRohzeile(std::string label, const mfxCA& ca);
std::optional<mfxNamedRow> mfxFunktionsZeile(const mfxCA& ca, int64_t fn);
std::vector<mfxNamedRow> mfxZeilenFuerCA(const mfxSelbstBlock& b, const mfxCA& ca, int64_t fn);
std::vector<mfxNamedBlock> mfxNamedBlocksAusSelbstbeschreibung(
    const std::vector<mfxSelbstBlock>& blocks);
std::vector<mfxNamedBlock> mfxNamedBlocksFest(const std::vector<mfxZelle>& zellen);
// The named blocks and the origin of their labels: "decoder" or "tabelle".
std::pair<std::vector<mfxNamedBlock>, std::string> mfxNamedBlocksMitHerkunft(
    const std::vector<mfxZelle>& zellen);

struct mfxOrt {
  int64_t CV = 0, Index = 0;
  friend bool operator==(const mfxOrt&, const mfxOrt&) = default;
};

std::optional<mfxOrt> mfxOrtAusSnapshot(const std::vector<mfxZelle>& zellen, mfxTripel t);
mfxOrt mfxKurveOrt(const std::vector<mfxZelle>& zellen);
std::map<std::string, mfxOrt> mfxSetupOrte(const std::vector<mfxZelle>& zellen);
// The default cells of the setup values, in writing order.
const std::vector<std::pair<std::string, mfxOrt>>& mfxSetupOrteVorgabe();
std::optional<std::map<std::string, int64_t>> mfxSetupAusKatalog(
    const std::vector<mfxZelle>& zellen);

// --- Raw register view ---

struct mfxCVRow {
  int64_t CV = 0;
  std::string Label, Text;
  int64_t Value = 0;
  json::List<int64_t> Bytes;
};
TALVOR_JSON_DECLARE(mfxCVRow);

struct mfxCVBlock {
  std::string Title;
  json::List<mfxCVRow> Rows;
};
TALVOR_JSON_DECLARE(mfxCVBlock);

std::vector<mfxCVBlock> mfxGroupCells(const std::vector<mfxZelle>& zellen);

// --- Held write session and confirmed values ---

struct mfxWriteSession {
  std::string locoID, itfID, uidStr;
  int64_t sid = 0, progAddr = 0;
  uint16_t sourceJob = 0;
  base::Time refreshedAt{};
  int64_t opsUsed = 0;
};

// Who a write goes to.
struct mfxSchreibZiel {
  std::string locoID, itfID, uidStr;
  int64_t sid = 0, progAddr = 0;
};

bool usableFor(const std::optional<mfxWriteSession>& s, const mfxSchreibZiel& z, int64_t felder,
               base::Time jetzt);

struct mfxBestaetigtEintrag {
  std::string itfID;
  int64_t progAddr = 0, sid = 0;
  std::string uidStr;
  std::map<std::string, int64_t> werte;
  base::Time seit{};
};

// The confirmed values of one setup field: key → value for every bit of its mask.
std::map<std::string, int64_t> mfxBestaetigtPaare(const sirdal::driver::MfxLogicalField& f);
std::string mfxWerteKurz(const std::optional<std::map<std::string, int64_t>>& werte);

// "map[a:1 b:2]": a value map the way the log prints it.
std::string mfxOptionenText(const std::map<std::string, int64_t>& werte);

}  // namespace talvor::server
