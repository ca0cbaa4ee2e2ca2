/*
 * Turns decoder cells, each a CV, an index and a value, into blocks, labelled rows, setup
 * locations and setup values. Cells are first gathered in a map by CV and index; a block table
 * found there leads to the block headers, and the headers tell which CVs hold entries. Names,
 * kinds and option keys are then matched by block, type and position. Where this description is
 * missing, a fixed CV list and a fixed table take over, for reading as well as for display. The
 * reading functions take the actual read as a callback; state is limited to constant tables built
 * on first use.
 */
#include "server/mfxkonfig/katalog.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(mfxNamedRow, TALVOR_FIELD(Label, "label"), TALVOR_FIELD(Value, "value", json::kOmitEmpty),
                   TALVOR_FIELD(Display, "display", json::kOmitEmpty), TALVOR_FIELD(CV, "cv"),
                   TALVOR_FIELD(Index, "index", json::kOmitEmpty),
                   TALVOR_FIELD(Writable, "writable", json::kOmitEmpty),
                   TALVOR_FIELD(OptKey, "optKey", json::kOmitEmpty),
                   TALVOR_FIELD(Max, "max", json::kOmitEmpty),
                   TALVOR_FIELD(Curve, "curve", json::kOmitEmpty),
                   TALVOR_FIELD(CurveFrom, "curveFrom", json::kOmitEmpty),
                   TALVOR_FIELD(Roh, "roh", json::kOmitEmpty),
                   TALVOR_FIELD(Gruppe, "gruppe", json::kOmitEmpty));
TALVOR_JSON_FIELDS(mfxNamedBlock, TALVOR_FIELD(Title, "title"), TALVOR_FIELD(Rows, "rows"),
                   TALVOR_FIELD(BlockID, "blockId", json::kOmitEmpty),
                   TALVOR_FIELD(Version, "version", json::kOmitEmpty),
                   TALVOR_FIELD(Gruppen, "gruppen", json::kOmitEmpty));
TALVOR_JSON_FIELDS(mfxCVRow, TALVOR_FIELD(CV, "cv"), TALVOR_FIELD(Label, "label", json::kOmitEmpty),
                   TALVOR_FIELD(Text, "text", json::kOmitEmpty),
                   TALVOR_FIELD(Value, "value", json::kOmitEmpty),
                   TALVOR_FIELD(Bytes, "bytes", json::kOmitEmpty));
TALVOR_JSON_FIELDS(mfxCVBlock, TALVOR_FIELD(Title, "title"), TALVOR_FIELD(Rows, "rows"));

// --- Cells and self-description ---

mfxZellen mfxZellen::aus(const std::vector<mfxZelle>& zellen) {
  // If a cell occurs twice, the later one overwrites the earlier. The staged read depends on this,
  // as it appends a second reading of the headers behind the first.
  mfxZellen z;
  for (const mfxZelle& c : zellen) z.cv[c.CV][c.Index] = c.Value;
  return z;
}

// An absent cell gives an empty optional, which is not the same as a cell that holds 0; header
// parsing needs the difference.
std::optional<int64_t> mfxZellen::byte(int64_t c, int64_t index) const {
  auto it = cv.find(c);
  if (it == cv.end()) return std::nullopt;
  auto jt = it->second.find(index);
  if (jt == it->second.end()) return std::nullopt;
  return jt->second;
}

namespace {

// Type of the entry that lists where the other blocks start.
constexpr int64_t kTypTabelle = 23;
// Bounds the entries one header can claim, so that garbage read as a header cannot produce a huge
// list of CVs.
constexpr int64_t kMaxEintraege = 512;

// Converts raw indices to positions. Index 0 holds the entry's type and is left out, and indices
// that are not multiples of four are ignored: {0:23, 4:20, 8:0} becomes {1:20, 2:0}.
std::map<int64_t, int64_t> werteVon(const std::map<int64_t, int64_t>& bytes) {
  std::map<int64_t, int64_t> w;
  for (const auto& [k, v] : bytes)
    if (k != 0 && k % 4 == 0) w[k / 4] = v;
  return w;
}

}  // namespace

// Tries to read a block whose header lies in startCV, in the six cells at indices 0, 4, 8, 12, 16
// and 20. One missing cell or an implausible header gives an empty optional, which callers treat
// as "no block here", not as an error.
std::optional<mfxSelbstBlock> blockAb(const mfxZellen& z, int64_t startCV) {
  int64_t h[6];
  for (int i = 0; i < 6; ++i) {
    std::optional<int64_t> b = z.byte(startCV, 4 * i);
    if (!b) return std::nullopt;
    h[i] = *b;
  }
  // The first cell must be 1, the block id must not be 0, and groups and entries per group must
  // both be positive with a product of at most 512.
  if (h[0] != 1 || h[1] == 0 || h[4] <= 0 || h[5] <= 0 || h[4] * h[5] > kMaxEintraege)
    return std::nullopt;
  mfxSelbstBlock b{startCV, h[1], h[2], h[3], h[4], h[5], {}};
  // Entries follow the header directly, one CV each. A block starting at CV 80 with 2 groups of 3
  // entries uses CVs 81 to 86.
  for (int64_t i = 0; i < b.Gruppen * b.ProGruppe; ++i) {
    const int64_t cv = startCV + 1 + i;
    auto it = z.cv.find(cv);
    // A CV that was not read, or lacks its type cell, is skipped without rejecting the block. The
    // later entries keep their place because i counts on.
    if (it == z.cv.end()) continue;
    auto typ = it->second.find(0);
    if (typ == it->second.end()) continue;
    // Group numbers start at 1, and 0 stands for a block without several groups. With 3 entries
    // per group, i = 4 belongs to group 2.
    b.CAs.push_back(mfxCA{cv, typ->second, b.Gruppen < 2 ? 0 : i / b.ProGruppe + 1, i,
                          werteVon(it->second)});
  }
  return b;
}

// Finds the entry that lists the block starts: first through the root block at CV 0, taking its
// first entry of the table type, then directly in CV 4 if the root header is unreadable or names
// none. Without it there is no self-description.
std::optional<mfxCA> blocktabelle(const mfxZellen& z) {
  if (std::optional<mfxSelbstBlock> root = blockAb(z, 0))
    for (const mfxCA& ca : root->CAs)
      if (ca.Typ == kTypTabelle) return ca;
  // The fallback accepts CV 4 only if its type cell really names a table; otherwise its values
  // would be taken for block addresses.
  auto it = z.cv.find(4);
  if (it != z.cv.end()) {
    auto typ = it->second.find(0);
    if (typ != it->second.end() && typ->second == kTypTabelle)
      return mfxCA{4, kTypTabelle, 0, 0, werteVon(it->second)};
  }
  return std::nullopt;
}

// Reads the start CVs from positions 1 to 15 in table order. A missing position is skipped, a 0
// ends the list and duplicates are dropped: {1:20, 2:20, 3:32, 4:0} gives 80 and 128.
std::vector<int64_t> mfxTabellenStarts(const mfxCA& tabelle) {
  std::vector<int64_t> starts;
  std::set<int64_t> gesehen{0};
  for (int64_t p = 1; p <= 15; ++p) {
    auto it = tabelle.Werte.find(p);
    if (it == tabelle.Werte.end()) continue;
    if (it->second == 0) break;
    // The table stores a quarter of the start CV, so each value is multiplied by four.
    const int64_t start = 4 * it->second;
    if (gesehen.insert(start).second) starts.push_back(start);
  }
  return starts;
}

// Builds the block list, root first and the others in table order. Starts without a readable
// header are left out, so a partial read gives a partial list. An empty optional means that there
// is no table, or that not a single header could be read.
std::optional<std::vector<mfxSelbstBlock>> mfxSelbstbeschreibungLesen(const mfxZellen& z) {
  std::optional<mfxCA> tabelle = blocktabelle(z);
  if (!tabelle) return std::nullopt;
  std::vector<mfxSelbstBlock> blocks;
  if (std::optional<mfxSelbstBlock> root = blockAb(z, 0)) blocks.push_back(std::move(*root));
  for (int64_t start : mfxTabellenStarts(*tabelle))
    if (std::optional<mfxSelbstBlock> b = blockAb(z, start)) blocks.push_back(std::move(*b));
  if (blocks.empty()) return std::nullopt;
  return blocks;
}

// Lists the header CV and every entry CV of each block, both ends included: start 80 with 2 groups
// of 3 gives 80 to 86. The set sorts them and merges overlaps, so no CV is asked for twice.
std::vector<int64_t> mfxGebrauchteCVs(const std::vector<mfxSelbstBlock>& blocks) {
  std::set<int64_t> cvs;
  for (const mfxSelbstBlock& b : blocks)
    for (int64_t c = b.StartCV; c <= b.StartCV + b.Gruppen * b.ProGruppe; ++c) cvs.insert(c);
  return {cvs.begin(), cvs.end()};
}

// The CVs read when a decoder does not describe itself. Each CV that festTabelle names must be in
// this list, or its row would stay without a value after such a read.
const std::vector<int64_t>& mfxBlockCVs() {
  static const std::vector<int64_t> cvs{2, 3, 8, 10, 11, 77, 78, 79, 80, 81, 82, 117, 118, 128, 132};
  return cvs;
}

// Reads in three stages, each telling the next what to fetch: CVs 0 to 15, then the headers named
// by the block table, then the remaining entry CVs. A failed read is returned as an error; a
// decoder without a description gives false with no cells, which is what lets the caller fall
// back.
base::Result<std::pair<std::vector<mfxZelle>, bool>> mfxReadSelbstbeschreibend(
    const mfxLeser& lesen) {
  std::vector<int64_t> wurzel;
  for (int64_t c = 0; c < 16; ++c) wurzel.push_back(c);
  auto root = lesen(std::move(wurzel));
  if (!root) return base::fail(root.error());
  std::vector<mfxZelle> zellen = std::move(*root);
  std::optional<mfxCA> tabelle = blocktabelle(mfxZellen::aus(zellen));
  if (!tabelle) return std::pair{std::vector<mfxZelle>{}, false};

  // Headers are read again even when the root stage held them; the cell map takes the later.
  std::vector<int64_t> starts = mfxTabellenStarts(*tabelle);
  if (!starts.empty()) {
    auto kopf = lesen(starts);
    if (!kopf) return base::fail(kopf.error());
    zellen.insert(zellen.end(), kopf->begin(), kopf->end());
  }

  // The blocks can be worked out only now, because the first stage need not contain the headers
  // the table points to.
  std::optional<std::vector<mfxSelbstBlock>> blocks =
      mfxSelbstbeschreibungLesen(mfxZellen::aus(zellen));
  if (!blocks) return std::pair{std::vector<mfxZelle>{}, false};
  // Works by whole CV: one that has delivered any cell is not requested again, so the last stage
  // fetches only what is new.
  std::set<int64_t> schon;
  for (const mfxZelle& c : zellen) schon.insert(c.CV);
  std::vector<int64_t> rest;
  for (int64_t c : mfxGebrauchteCVs(*blocks))
    if (!schon.contains(c)) rest.push_back(c);
  if (!rest.empty()) {
    auto inhalt = lesen(std::move(rest));
    if (!inhalt) return base::fail(inhalt.error());
    zellen.insert(zellen.end(), inhalt->begin(), inhalt->end());
  }
  return std::pair{std::move(zellen), true};
}

// Tries the self-describing read and falls back to the fixed CV list only when the decoder
// answered but has no usable description. A read error is passed on at once, since the fallback
// would go over the same path.
base::Result<std::vector<mfxZelle>> mfxReadMitRueckfall(
    const mfxLeser& lesen, int64_t sid, const std::function<void(std::string)>& melden) {
  auto r = mfxReadSelbstbeschreibend(lesen);
  if (!r) return base::fail(r.error());
  if (r->second && !r->first.empty()) return std::move(r->first);
  // The callback is optional. The message matters because fixed labels may not fit this decoder's
  // layout.
  if (melden)
    melden(base::sprintf("mfx-Konfig-Read: Decoder (SID %d) liefert keine Selbstbeschreibung — "
                         "lese die feste CV-Liste. Werte koennen falsch beschriftet sein.",
                         sid));
  return lesen(mfxBlockCVs());
}

// --- Tables ---

const std::map<mfxTripel, mfxTripelDef>& mfxTripelDefs() {
  // Keyed by block id, entry type and position. The fields are label, kind of display, the
  // positions joined for multi-byte values, and the option key. A filled option key makes the
  // value writable and lets the setup functions find it, so it must be one of the five names in
  // mfxEinrichtNamen.
  static const std::map<mfxTripel, mfxTripelDef> defs{
      {{1, 24, 0}, {"Decodername", "string", {}, ""}},
      {{1, 16, 1}, {"Decoder-Hersteller-ID", "version", {1, 2, 3, 4}, ""}},
      {{1, 16, 4}, {"NMRA Hersteller-ID", "num", {}, ""}},
      {{1, 16, 6}, {"Decoder-Teilenummer", "u24be", {6, 7, 8}, ""}},
      {{1, 18, 1}, {"Bootloader-Version", "version", {1, 2, 3, 4}, ""}},
      {{1, 19, 1}, {"Firmware-Version", "version", {1, 2, 3, 4}, ""}},
      {{1, 22, 7}, {"Artikelnummer", "u16be", {7, 8}, ""}},
      {{5, 16, 1}, {"Motorinformation", "num", {}, ""}},
      {{5, 19, 1}, {"Anfahrverzögerung", "num", {}, "mfxAcc"}},
      {{5, 19, 2}, {"Bremsverzögerung", "num", {}, "mfxDec"}},
      {{5, 21, 1}, {"Regeleinfluss", "num", {}, ""}},
      {{5, 21, 2}, {"Regelreferenz", "num", {}, ""}},
      {{5, 21, 3}, {"Regler K", "num", {}, ""}},
      {{5, 21, 4}, {"Regler I", "num", {}, ""}},
      {{5, 23, 1}, {"Mindestgeschwindigkeit", "num", {}, "mfxVmin"}},
      {{5, 23, 2}, {"Höchstgeschwindigkeit", "num", {}, "mfxVmax"}},
      {{5, 23, 3}, {"Geschwindigkeitstabelle", "curve", {}, ""}},
      {{5, 24, 1}, {"Fahrstufe / Tacho", "num", {}, ""}},
      {{5, 25, 1}, {"Richtungsumkehr", "num", {}, ""}},
      {{7, 20, 1}, {"Anfahrspannung", "num", {}, ""}},
      {{7, 20, 2}, {"Maximalspannung", "num", {}, ""}},
      {{8, 16, 1}, {"Lautstärke", "num", {}, "mfxVolume"}},
      {{8, 17, 1}, {"Sound-Abstand FS=1", "num", {}, ""}},
      {{8, 17, 2}, {"Sound-Abstand FS ab 1", "num", {}, ""}},
  };
  return defs;
}

namespace {

const std::map<int64_t, std::string>& blockNamen() {
  static const std::map<int64_t, std::string> n{
      {1, "Stammdaten"},  {2, "Funktions-Verzeichnis"}, {3, "Funktions-Verzeichnis (Fortsetzung)"},
      {4, "Funktionen"},  {5, "Fahrwerte"},             {7, "Formate"},
      {8, "Sound"},       {9, "Sonderoptionen"},        {10, "mfx+"}};
  return n;
}

const std::map<int64_t, std::string>& gruppenNamen() {
  static const std::map<int64_t, std::string> n{{4, "Funktion"}, {7, "Format"}};
  return n;
}

bool verzeichnisBlock(int64_t id) { return id == 2 || id == 3; }

}  // namespace

// Also serves as the list of permitted field names for the main-track write, so a new entry here
// opens that route for it.
const std::map<std::string, std::string>& mfxEinrichtNamen() {
  static const std::map<std::string, std::string> n{{"mfxAcc", "Anfahrverzögerung"},
                                                    {"mfxDec", "Bremsverzögerung"},
                                                    {"mfxVmin", "Mindestgeschwindigkeit"},
                                                    {"mfxVmax", "Höchstgeschwindigkeit"},
                                                    {"mfxVolume", "Lautstärke"}};
  return n;
}

// Default places for decoders without a readable description, matching the writable rows of
// festTabelle. It is a vector because its order is the order in which the direct write sends the
// values.
const std::vector<std::pair<std::string, mfxOrt>>& mfxSetupOrteVorgabe() {
  static const std::vector<std::pair<std::string, mfxOrt>> v{{"mfxVmin", {79, 4}},
                                                             {"mfxVmax", {79, 8}},
                                                             {"mfxAcc", {78, 4}},
                                                             {"mfxDec", {78, 8}},
                                                             {"mfxVolume", {117, 4}}};
  return v;
}

// Keys are three bytes as six upper-case hex digits, the form mfxSymbolSchluessel produces. The
// top bit of the first byte must be clear in a key, since the lookup masks it off; an entry with
// such a bit would not be found.
const std::vector<std::pair<std::string, std::string>>& mfxSymbolKatalogListe() {
  static const std::vector<std::pair<std::string, std::string>> k{
      {"000000", "keine Funktion"},
      {"020200", "F-Symbol"},
      {"021F00", "Benutzerdefinierte Funktion"},
      {"030300", "Spitzenbeleuchtung"},
      {"030340", "Licht Führerstand hinten aus"},
      {"030380", "Licht Führerstand vorne aus"},
      {"040400", "Innenbeleuchtung"},
      {"040401", "Führerstandsbeleuchtung"},
      {"040402", "Maschinenraumbeleuchtung"},
      {"040403", "Konsolenbeleuchtung"},
      {"040404", "Deckenbeleuchtung"},
      {"040405", "Tischbeleuchtung Kugel"},
      {"040406", "Tischbeleuchtung Kegel"},
      {"040407", "Tischbeleuchtung Zylinder"},
      {"040408", "Partybeleuchtung"},
      {"050500", "Außenbeleuchtung/Schlusslicht"},
      {"050501", "Nummernschildbeleuchtung"},
      {"050502", "Zuglaufschildbeleuchtung"},
      {"050503", "Triebwerksbeleuchtung"},
      {"050504", "Rangierbeleuchtung"},
      {"050505", "Blinker"},
      {"050506", "Warnlicht"},
      {"050507", "Trittstufenbeleuchtung"},
      {"050508", "Warnblinklicht"},
      {"050509", "Feuerbüchsenbeleuchtung"},
      {"05050A", "Schweizer Lichtwechsel"},
      {"050580", "Außenbeleuchtung/Frontlicht"},
      {"002300", "Fernlicht"},
      {"002340", "Fernlicht hinten"},
      {"002380", "Fernlicht vorne"},
      {"060600", "Mechanische Funktion (allgemeines Funktionssymbol)"},
      {"070700", "Betriebsgeräusch"},
      {"070701", "Bremsenquietschen aus"},
      {"070702", "Pantographen-Geräusch"},
      {"070704", "Dampfstoß"},
      {"070705", "Kupplungs-Geräusch"},
      {"070706", "Schienenstoß"},
      {"070708", "Schaffnerpfiff"},
      {"070709", "Schaltstufen"},
      {"07070A", "Zylinder ausblasen/Dampf ablassen"},
      {"07070B", "Dieselheizung"},
      {"07070C", "Sicherheitsventil"},
      {"07070D", "Schüttelrost"},
      {"07070E", "Generator"},
      {"07070F", "Pufferstoß"},
      {"070710", "Schieberkasten"},
      {"070711", "Hintergrundgeräusch"},
      {"070712", "Partymusik"},
      {"070713", "Druckluft ablassen"},
      {"070714", "Maschine vorschmieren"},
      {"070715", "Kesselheizung"},
      {"070716", "Motorfahrstufe auf"},
      {"070717", "Motorfahrstufe ab"},
      {"070718", "Hilfsdiesel"},
      {"070719", "Zugheizung"},
      {"07072B", "Kurvengeräusch"},
      {"07072C", "Ablassventil"},
      {"07072D", "Dampf ablassen"},
      {"07072E", "Sanden"},
      {"07072F", "Dynamische Bremse (Spielewelt)"},
      {"070730", "Schaffnerpfiff-Sequenz"},
      {"080800", "Fahrgeräusch"},
      {"080801", "Segeln"},
      {"090900", "Sprachausgabe"},
      {"090901", "Bahnhofsdurchsage"},
      {"090902", "Abfahrtsdurchsage"},
      {"090903", "Ankunftsdurchsage"},
      {"090904", "Funkgespräch"},
      {"090905", "Wartende Passagiere"},
      {"090906", "Zugansage Schaffner"},
      {"090907", "Unterhaltung allgemein"},
      {"090908", "Führerstandsgespräch"},
      {"090909", "Informationsdurchsage"},
      {"09090A", "Ambiente Stadt"},
      {"09090B", "Ambiente Tunnel"},
      {"09090C", "Ambiente Stahlbrücke"},
      {"09090D", "Ambiente Betonbrücke"},
      {"09090E", "Warnmeldungen"},
      {"09090F", "Zug Infoansage"},
      {"090910", "Sonderansage"},
      {"090911", "Wartende Passagiere am Bahnhof"},
      {"090912", "Zugdurchsage"},
      {"072400", "Glocke"},
      {"072500", "Horn/Typhon"},
      {"072600", "Pfeife"},
      {"072700", "Türenschließen (Einfachtüre)"},
      {"072701", "Türenschließen (Doppeltüre)"},
      {"072702", "Durchsage Türen schließen rechts "},
      {"072709", "Durchsage Türen schließen links "},
      {"072703", "Geräusch Klapptüre"},
      {"072704", "Geräusch Türe"},
      {"072705", "Geräusch Falttüre"},
      {"072706", "Geräusch Rolltor"},
      {"072707", "Geräusch Schiebetüre"},
      {"072708", "Geräusch Fenster auf/zu"},
      {"072800", "Lüftergeräusch"},
      {"062801", "Lüfter"},
      {"072900", "Pumpe"},
      {"072901", "Luftpumpe"},
      {"072902", "Vakuumpumpe"},
      {"072903", "Kompressor"},
      {"072904", "Injektor"},
      {"072905", "Speisewasserpumpe"},
      {"072906", "Ölpumpe"},
      {"072907", "Schmierpumpe"},
      {"072908", "Dieselpumpe"},
      {"072909", "Sonstige Pumpe"},
      {"072A00", "Kohle schaufeln"},
      {"072A01", "Kombination Schaufeln Feuerbüchse"},
      {"072D01", "Hammer"},
      {"072D02", "Säge"},
      {"072D03", "Bohrmaschine"},
      {"072D04", "Schweißgerät"},
      {"072D05", "Schleifblock"},
      {"072D06", "Drahtbürste"},
      {"072D07", "Kettenzug"},
      {"072D08", "Trennschleifer Flex "},
      {"072D09", "Schaufel"},
      {"072D0A", "Laden Ein/Ausladen"},
      {"072D0B", "Presslufthammer"},
      {"0A0A00", "Rangiergang ein"},
      {"0B0B00", "Decoderverzögerung aus"},
      {"0B0B01", "Anfahr-/Bremsverzögerung aus"},
      {"0B0B02", "Bocksprung"},
      {"0B0B03", "Zuggattung"},
      {"0C0C00", "Fahrtfreigabe"},
      {"0C0C01", "Weiterfahrt bei Signalhalt"},
      {"062000", "Telexkupplung"},
      {"062040", "Telexkupplung hinten"},
      {"062080", "Telexkupplung vorne"},
      {"062100", "Rauchgenerator"},
      {"062200", "Pantograph"},
      {"062240", "Pantograph hinten"},
      {"062280", "Pantograph vorne"},
      {"07270A", "Beweglicher Schaffner"},
      {"07270B", "Lüfter"},
      {"062B00", "Kran"},
      {"062B01", "Kran/Bühne neigen"},
      {"062B02", "Kran/Bühne heben/senken"},
      {"062B03", "Kran/Bühne drehen links"},
      {"062B0C", "Kran/Bühne drehen rechts"},
      {"062B04", "Kran/Bühne verfahren"},
      {"062B05", "Kran Doppelhaken"},
      {"062B06", "Kran Magnet"},
      {"062B0B", "Kran Haken"},
      {"062B07", "Kran/Bühne auf"},
      {"062B08", "Kran/Bühne ab"},
      {"062B09", "Kran/Bühne links"},
      {"062B0A", "Kran/Bühne rechts"},
      {"062B0D", "Umschalten Fahrbetrieb/Funktionsbetrieb"},
      {"062B0E", "Grundstellung anfahren"},
      {"002C00", "Shift"},
      {"002C01", "Mute/Fade"},
      {"072E01", "Play"},
      {"072E02", "Pause"},
      {"072E03", "Vor"},
      {"072E04", "Zurück"},
      {"072E05", "Laut"},
      {"072E06", "Leise"},
  };
  return k;
}

namespace {

// Index over the list for the lookup. Should a key appear twice in the list, the map keeps the
// first text.
const std::map<std::string, std::string>& symbolKatalog() {
  static const std::map<std::string, std::string> k(mfxSymbolKatalogListe().begin(),
                                                    mfxSymbolKatalogListe().end());
  return k;
}

}  // namespace

// --- Symbols ---

std::string mfxSymbolSchluessel(int64_t b1, int64_t b2, int64_t b3) {
  // Each byte is masked, so every part gives exactly two digits: 6, 34 and 128 become "062280".
  return base::sprintf("%02X%02X%02X", b1 & 0xFF, b2 & 0xFF, b3 & 0xFF);
}

// Looks a symbol up twice, first with all three bytes, then with the third set to 0. The three
// flags are set in either case; Text stays empty when both lookups fail. For 07 24 80 there is no
// full entry, so 072400 "Glocke" is found as the base form with Vorne set.
mfxSymbolDeutung mfxSymbolDeuten(int64_t b1, int64_t b2, int64_t b3) {
  mfxSymbolDeutung d;
  d.Impuls = (b1 & 0x80) != 0;
  d.Vorne = (b3 & 0x80) != 0;
  d.Hinten = (b3 & 0x40) != 0;
  d.Byte1 = b1;
  d.Byte2 = b2;
  d.Byte3 = b3;
  const std::map<std::string, std::string>& kat = symbolKatalog();
  // The top bit of the first byte marks a pulse and is not part of the key: 86 22 80 is looked up
  // as 062280.
  std::string voll = mfxSymbolSchluessel(b1 & 0x7F, b2, b3);
  if (auto it = kat.find(voll); it != kat.end()) {
    d.Text = it->second;
    d.Key = voll;
    // Grundform stays false after a full match, which keeps the label from adding "vorne" to a
    // text like "Pantograph vorne" that already says it.
    return d;
  }
  std::string grund = mfxSymbolSchluessel(b1 & 0x7F, b2, 0);
  if (auto it = kat.find(grund); it != kat.end()) {
    d.Text = it->second;
    d.Key = grund;
    d.Grundform = true;
  }
  return d;
}

// Puts the label together from the interpretation; an unknown symbol gives an empty string, and
// the caller then shows the bytes. 87 24 80 becomes "Glocke · Impuls · vorne".
std::string mfxSymbolBeschriftung(const mfxSymbolDeutung& d) {
  if (d.Text.empty()) return "";
  std::vector<std::string> teile{d.Text};
  if (d.Impuls) teile.push_back("Impuls");
  // Only a base form has lost details of the third byte. What remains beyond the two direction
  // bits is shown as an unknown variant instead of being swallowed: third byte 05 adds "Variante
  // 05 unbekannt".
  if (d.Grundform) {
    if (d.Vorne) teile.push_back("vorne");
    if (d.Hinten) teile.push_back("hinten");
    if (d.Byte3 & ~int64_t{0xC0}) teile.push_back(base::sprintf("Variante %02X unbekannt", d.Byte3 & 0xFF));
  }
  return base::join(teile, " · ");
}

// --- Named blocks ---

std::string mfxBlockName(int64_t id) {
  auto it = blockNamen().find(id);
  return it != blockNamen().end() ? it->second : base::sprintf("Block %d", id);
}

// Blocks 2 and 3 bear their directory names only as long as no block 4 has a version other than 1.
// Otherwise they appear as plain "Block 2" or "Block 3", so a label is not claimed for a layout it
// may not fit.
std::string mfxBlockNameImKontext(int64_t id, const std::vector<mfxSelbstBlock>& blocks) {
  if (verzeichnisBlock(id) && std::ranges::any_of(blocks, [](const mfxSelbstBlock& b) {
        return b.BlockID == 4 && b.Version != 1;
      }))
    return base::sprintf("Block %d", id);
  return mfxBlockName(id);
}

// Group 0 means the block has no several groups and gives no prefix. Block 4, group 3 gives
// "Funktion 3"; a block without its own word uses "Gruppe".
std::string mfxGruppenName(int64_t block, int64_t gruppe) {
  if (gruppe <= 0) return "";
  auto it = gruppenNamen().find(block);
  return base::sprintf("%s %d", it != gruppenNamen().end() ? it->second : "Gruppe", gruppe);
}

// Joins the printable bytes in index order and drops the rest without a placeholder, then trims.
// {0:24, 4:66, 8:82} gives "BR", as 24 lies below the printable range.
std::string mfxCellString(const std::map<int64_t, int64_t>& bytes) {
  std::string s;
  for (const auto& [k, v] : bytes)
    if (v >= 32 && v <= 126) s += static_cast<char>(v);
  return std::string(base::trimSpace(s));
}

// Same rule for an entry's positions as for a CV's indices.
std::string mfxCAString(const mfxCA& ca) { return mfxCellString(ca.Werte); }

// Shows an entry that has no definition as plain numbers in position order. Missing positions
// leave no gap: {1:5, 3:7} reads "5, 7".
mfxNamedRow mfxRohzeile(std::string label, const mfxCA& ca) {
  std::vector<std::string> teile;
  for (const auto& [p, v] : ca.Werte) teile.push_back(base::sprintf("%d", v));
  mfxNamedRow r;
  r.Label = std::move(label);
  r.CV = ca.CV;
  r.Display = base::join(teile, ", ");
  r.Roh = true;
  return r;
}

// Builds the row for one function entry. All three symbol bytes must have been read; if one is
// missing the result is empty and the caller shows the entry by the general rules instead.
std::optional<mfxNamedRow> mfxFunktionsZeile(const mfxCA& ca, int64_t fn) {
  auto b1 = ca.Werte.find(1), b2 = ca.Werte.find(2), b3 = ca.Werte.find(3);
  if (b1 == ca.Werte.end() || b2 == ca.Werte.end() || b3 == ca.Werte.end()) return std::nullopt;
  // A function is named by its number, also when its symbol is empty or not in the catalogue:
  // the user reads "F3", not the entry's type and bytes.
  std::string text;
  // Three zero bytes are answered directly, before the catalogue is asked.
  if (b1->second == 0 && b2->second == 0 && b3->second == 0)
    text = "keine Funktion";
  else
    text = mfxSymbolBeschriftung(mfxSymbolDeuten(b1->second, b2->second, b3->second));
  if (text.empty())
    text = "unbekanntes Symbol " + base::sprintf("%02X %02X %02X", b1->second & 0xFF,
                                                 b2->second & 0xFF, b3->second & 0xFF);
  mfxNamedRow r;
  r.Label = base::sprintf("F%d", fn);
  r.Display = std::move(text);
  r.CV = ca.CV;
  r.Gruppe = ca.Gruppe;
  return r;
}

namespace {

// Big-endian join of the listed positions, when every one is present.
std::optional<int64_t> grossEndig(const std::map<int64_t, int64_t>& w,
                                  const std::vector<int64_t>& pos) {
  int64_t v = 0;
  for (int64_t p : pos) {
    auto it = w.find(p);
    if (it == w.end()) return std::nullopt;
    // The first listed position weighs most: values 1 and 44 at positions 7 and 8 give 300.
    v = v * 256 + it->second;
  }
  return v;
}

std::optional<std::string> punktiert(const std::map<int64_t, int64_t>& w,
                                     const std::vector<int64_t>& pos) {
  std::vector<std::string> teile;
  for (int64_t p : pos) {
    auto it = w.find(p);
    if (it == w.end()) return std::nullopt;
    teile.push_back(base::sprintf("%d", it->second));
  }
  return base::join(teile, ".");
}

// Marks a row as editable when it has an option key. The maximum of 255 is the same limit both
// write handlers enforce.
void einrichtbar(mfxNamedRow& r, const std::string& optKey) {
  if (optKey.empty()) return;
  r.Writable = true;
  r.OptKey = optKey;
  r.Max = 255;
}

}  // namespace

// Produces the rows for one entry. fn is the function number or -1 for an entry that is no
// function. An entry can give several rows: type 23 in block 5 holds minimum speed, maximum speed
// and the speed table.
std::vector<mfxNamedRow> mfxZeilenFuerCA(const mfxSelbstBlock& b, const mfxCA& ca, int64_t fn) {
  // The block table only points to other blocks and is of no use in the view.
  if (b.BlockID == 1 && ca.Typ == kTypTabelle) return {};
  const std::string gruppe = mfxGruppenName(b.BlockID, ca.Gruppe);
  // An incomplete function entry falls through to the definitions below and, since none fits, ends
  // as a raw row.
  if (fn >= 0)
    if (std::optional<mfxNamedRow> f = mfxFunktionsZeile(ca, fn)) return {std::move(*f)};
  std::vector<mfxNamedRow> rows;
  const auto& defs = mfxTripelDefs();
  // Asks the definitions for each position in turn, so rows come out in position order. Position 0
  // is included because the name is defined there, for the entry as a whole.
  for (int64_t e = 0; e <= 32; ++e) {
    auto it = defs.find(mfxTripel{b.BlockID, ca.Typ, e});
    if (it == defs.end()) continue;
    const mfxTripelDef& d = it->second;
    mfxNamedRow r;
    r.Label = gruppe.empty() ? d.Label : gruppe + " · " + d.Label;
    r.CV = ca.CV;
    r.Index = 4 * e;
    if (d.Kind == "curve") {
      std::vector<int64_t> punkte;
      // The curve runs from its first position to the first missing one, at most up to position
      // 32.
      for (int64_t p = e; p <= 32; ++p) {
        auto w = ca.Werte.find(p);
        if (w == ca.Werte.end()) break;
        punkte.push_back(w->second);
      }
      while (!punkte.empty() && punkte.back() == 0) punkte.pop_back();
      // Trailing zeros have been cut off, so unused places at the end do not count: {3:10, 4:80,
      // 5:200, 6:0} gives "3 Punkte". A zero between other points is kept.
      r.Display = base::sprintf("%d Punkte", static_cast<int64_t>(punkte.size()));
      r.Curve = true;
      r.CurveFrom = 4 * e;
    } else if (d.Kind == "u16be" || d.Kind == "u24be") {
      r.Value = grossEndig(ca.Werte, d.Idxs);
    } else if (d.Kind == "string") {
      r.Display = mfxCAString(ca);
    } else if (d.Kind == "version") {
      r.Display = punktiert(ca.Werte, d.Idxs).value_or("");
    } else {
      // A position that was not read leaves the value unset, which differs from 0, but the row
      // still appears and remains editable.
      if (auto w = ca.Werte.find(e); w != ca.Werte.end()) r.Value = w->second;
      einrichtbar(r, d.OptKey);
    }
    rows.push_back(std::move(r));
  }
  // Nothing defined for this block and type: the entry is shown raw under its type rather than
  // left out.
  if (rows.empty()) {
    mfxNamedRow r = mfxRohzeile(base::sprintf("Typ 0x%02X", ca.Typ), ca);
    r.Gruppe = ca.Gruppe;
    rows.push_back(std::move(r));
  }
  return rows;
}

// Turns the parsed blocks into titled ones in the same order. All blocks are passed on to the
// naming, as the title of one can depend on the version of another.
std::vector<mfxNamedBlock> mfxNamedBlocksAusSelbstbeschreibung(
    const std::vector<mfxSelbstBlock>& blocks) {
  std::vector<mfxNamedBlock> out;
  for (const mfxSelbstBlock& b : blocks) {
    mfxNamedBlock nb;
    nb.Title = mfxBlockNameImKontext(b.BlockID, blocks);
    nb.BlockID = b.BlockID;
    nb.Version = b.Version;
    nb.Gruppen = b.Gruppen;
    int64_t zaehler = 0;
    for (const mfxCA& ca : b.CAs) {
      // Functions are numbered through the whole block, across groups, starting with F0. Only
      // entries of type 16 in block 4 advance the counter, so other entries in between do not
      // shift the numbers.
      const int64_t fn = (b.BlockID == 4 && ca.Typ == 16) ? zaehler++ : -1;
      for (mfxNamedRow& r : mfxZeilenFuerCA(b, ca, fn)) nb.Rows.push_back(std::move(r));
    }
    // A block whose entries gave no rows is dropped and leaves no empty heading.
    if (!nb.Rows.empty()) out.push_back(std::move(nb));
  }
  return out;
}

namespace {

// One row of the fixed view. index, idxs and curveFrom are raw cell indices in steps of four, not
// positions as in mfxTripelDefs; position 7 there is index 28 here.
struct festZeile {
  const char* block;
  const char* label;
  int64_t cv, index;
  const char* kind;
  std::vector<int64_t> idxs;
  const char* optKey;
  int64_t curveFrom;
};

// Rows of one block must stand together, because the view opens a new block whenever the title
// changes. Writable rows name the same cells as mfxSetupOrteVorgabe and must change with it.
const std::vector<festZeile>& festTabelle() {
  static const std::vector<festZeile> t{
      {"Root-Info", "Decodername", 3, 0, "string", {}, "", 0},
      {"Root-Info", "NMRA Hersteller-ID", 8, 16, "num", {}, "", 0},
      {"Root-Info", "Artikelnummer", 2, 0, "u16be", {28, 32}, "", 0},
      {"Root-Info", "Decoder-Hersteller-ID", 8, 0, "version", {4, 8, 12, 16}, "", 0},
      {"Root-Info", "Decoder-Teilenummer", 8, 0, "u24be", {24, 28, 32}, "", 0},
      {"Root-Info", "Bootloader-Version", 10, 0, "version", {4, 8, 12, 16}, "", 0},
      {"Root-Info", "Firmware-Version", 11, 0, "version", {4, 8, 12, 16}, "", 0},
      {"Motor", "Motorinformation", 77, 4, "num", {}, "", 0},
      {"Motor", "Anfahrverzögerung", 78, 4, "num", {}, "mfxAcc", 0},
      {"Motor", "Bremsverzögerung", 78, 8, "num", {}, "mfxDec", 0},
      {"Motor", "Mindestgeschwindigkeit", 79, 4, "num", {}, "mfxVmin", 0},
      {"Motor", "Höchstgeschwindigkeit", 79, 8, "num", {}, "mfxVmax", 0},
      {"Motor", "Geschwindigkeitstabelle", 79, 0, "curve", {}, "", 12},
      {"Motor", "Fahrstufe / Tacho", 80, 4, "num", {}, "", 0},
      {"Motor", "Richtungsumkehr", 81, 4, "num", {}, "", 0},
      {"Motor", "Regeleinfluss", 82, 4, "num", {}, "", 0},
      {"Motor", "Regelreferenz", 82, 8, "num", {}, "", 0},
      {"Motor", "Regler K", 82, 12, "num", {}, "", 0},
      {"Motor", "Regler I", 82, 16, "num", {}, "", 0},
      {"Sound", "Lautstärke", 117, 4, "num", {}, "mfxVolume", 0},
      {"Sound", "Sound-Abstand FS=1", 118, 4, "num", {}, "", 0},
      {"Sound", "Sound-Abstand FS ab 1", 118, 8, "num", {}, "", 0},
      {"Formate", "AC Anfahrspannung", 128, 4, "num", {}, "", 0},
      {"Formate", "AC Maximalspannung", 128, 8, "num", {}, "", 0},
      {"Formate", "DC Anfahrspannung", 132, 4, "num", {}, "", 0},
      {"Formate", "DC Maximalspannung", 132, 8, "num", {}, "", 0},
  };
  return t;
}

}  // namespace

// Builds the view from the fixed table. Every row appears, even if its cells were not read; it
// then simply has no value.
std::vector<mfxNamedBlock> mfxNamedBlocksFest(const std::vector<mfxZelle>& zellen) {
  const mfxZellen z = mfxZellen::aus(zellen);
  static const std::map<int64_t, int64_t> leer;
  std::vector<mfxNamedBlock> out;
  for (const festZeile& f : festTabelle()) {
    if (out.empty() || out.back().Title != f.block) out.push_back(mfxNamedBlock{f.block, {}, 0, 0, 0});
    auto it = z.cv.find(f.cv);
    // Both branches are existing const maps, so the reference binds without a copy. The shared
    // empty map stands in for a CV that was not read.
    const std::map<int64_t, int64_t>& bytes = it != z.cv.end() ? it->second : leer;
    mfxNamedRow r;
    r.Label = f.label;
    r.CV = f.cv;
    r.Index = f.index;
    const std::string kind = f.kind;
    if (kind == "curve") {
      // Counts all delivered cells from index 12 on, zeros included.
      int64_t n = 0;
      for (const auto& [k, v] : bytes)
        if (k >= f.curveFrom) ++n;
      r.Display = base::sprintf("%d Punkte", n);
      r.Curve = true;
      r.CurveFrom = f.curveFrom;
    } else if (kind == "u16be" || kind == "u24be") {
      // The number of indices must fit the kind, two or three bytes, before they are joined.
      if (f.idxs.size() == (kind == "u16be" ? 2u : 3u)) r.Value = grossEndig(bytes, f.idxs);
    } else if (kind == "string") {
      r.Display = mfxCellString(bytes);
    } else if (kind == "version") {
      r.Display = punktiert(bytes, f.idxs).value_or("");
    } else {
      if (auto w = bytes.find(f.index); w != bytes.end()) r.Value = w->second;
      einrichtbar(r, f.optKey);
    }
    out.back().Rows.push_back(std::move(r));
  }
  return out;
}

// Prefers the decoder's own description and falls back to the fixed table when it is missing or
// gives no rows. The second part of the result tells which one was used, "decoder" or "tabelle",
// so the display can show how far the labels can be relied on.
std::pair<std::vector<mfxNamedBlock>, std::string> mfxNamedBlocksMitHerkunft(
    const std::vector<mfxZelle>& zellen) {
  if (std::optional<std::vector<mfxSelbstBlock>> blocks =
          mfxSelbstbeschreibungLesen(mfxZellen::aus(zellen))) {
    std::vector<mfxNamedBlock> named = mfxNamedBlocksAusSelbstbeschreibung(*blocks);
    if (!named.empty()) return {std::move(named), "decoder"};
  }
  return {mfxNamedBlocksFest(zellen), "tabelle"};
}

// --- Setup locations and values ---

namespace {

// Returns the place of the first matching entry in block order. The position itself need not have
// been read: the place follows from the entry's CV and the position alone.
std::optional<mfxOrt> ortIn(const std::vector<mfxSelbstBlock>& blocks, mfxTripel t) {
  for (const mfxSelbstBlock& b : blocks) {
    if (b.BlockID != t.Block) continue;
    for (const mfxCA& ca : b.CAs)
      if (ca.Typ == t.Typ) return mfxOrt{ca.CV, 4 * t.Idx};
  }
  return std::nullopt;
}

}  // namespace

// For several lookups on the same cells, mfxSetupOrte parses only once; this function parses on
// each call.
std::optional<mfxOrt> mfxOrtAusSnapshot(const std::vector<mfxZelle>& zellen, mfxTripel t) {
  std::optional<std::vector<mfxSelbstBlock>> blocks =
      mfxSelbstbeschreibungLesen(mfxZellen::aus(zellen));
  if (!blocks) return std::nullopt;
  return ortIn(*blocks, t);
}

// Position 3 of the speed entry is index 12. The default applies when the catalogue is empty or
// unreadable as well as when it lacks that entry.
mfxOrt mfxKurveOrt(const std::vector<mfxZelle>& zellen) {
  return mfxOrtAusSnapshot(zellen, mfxTripel{5, 23, 3}).value_or(mfxOrt{79, 12});
}

// Starts from the defaults and replaces each one the description names, so the result always has
// all five keys. The defaults stay for single keys the description lacks.
std::map<std::string, mfxOrt> mfxSetupOrte(const std::vector<mfxZelle>& zellen) {
  std::map<std::string, mfxOrt> orte(mfxSetupOrteVorgabe().begin(), mfxSetupOrteVorgabe().end());
  std::optional<std::vector<mfxSelbstBlock>> blocks =
      mfxSelbstbeschreibungLesen(mfxZellen::aus(zellen));
  if (!blocks) return orte;
  // If block 5 holds type 19 in CV 84, mfxAcc moves to CV 84, index 4 and mfxDec to CV 84, index
  // 8.
  for (const auto& [t, d] : mfxTripelDefs())
    if (!d.OptKey.empty())
      if (std::optional<mfxOrt> o = ortIn(*blocks, t)) orte[d.OptKey] = *o;
  return orte;
}

// Collects the setup values a catalogue really contains. In contrast to the locations there are no
// defaults: a value not read is left out, and without any value the result is an empty optional
// instead of an empty map.
std::optional<std::map<std::string, int64_t>> mfxSetupAusKatalog(
    const std::vector<mfxZelle>& zellen) {
  std::optional<std::vector<mfxSelbstBlock>> blocks =
      mfxSelbstbeschreibungLesen(mfxZellen::aus(zellen));
  if (!blocks) return std::nullopt;
  std::map<std::string, int64_t> werte;
  for (const auto& [t, d] : mfxTripelDefs()) {
    if (d.OptKey.empty()) continue;
    for (const mfxSelbstBlock& b : *blocks) {
      if (b.BlockID != t.Block) continue;
      // With several matching entries, the last one that holds the position stands.
      for (const mfxCA& ca : b.CAs)
        if (ca.Typ == t.Typ)
          if (auto w = ca.Werte.find(t.Idx); w != ca.Werte.end()) werte[d.OptKey] = w->second;
    }
  }
  if (werte.empty()) return std::nullopt;
  return werte;
}

// --- Raw register view ---

std::vector<mfxCVBlock> mfxGroupCells(const std::vector<mfxZelle>& zellen) {
  // Builds the raw view: one row per CV in ascending order, interpreted without the
  // self-description. The few labels here belong to fixed CV numbers.
  static const std::map<int64_t, std::string> labels{{0, "Protokoll / Grunddaten"},
                                                     {2, "Hersteller / Artikel"},
                                                     {3, "Decodername"},
                                                     {4, "Funktions-Mapping"},
                                                     {8, "Lautstärke"}};
  mfxCVBlock block{"Decoder-Register", {}};
  for (const auto& [cv, bytes] : mfxZellen::aus(zellen).cv) {
    mfxCVRow r;
    r.CV = cv;
    if (auto it = labels.find(cv); it != labels.end()) r.Label = it->second;
    // A CV counts as text only if it has more than one cell and all non-zero ones are printable.
    // Zeros are passed over as padding: 66, 82, 0 reads "BR".
    bool textArtig = bytes.size() > 1;
    std::string text;
    for (const auto& [k, v] : bytes) {
      r.Bytes.push_back(v);
      if (v == 0) continue;
      if (v < 32 || v > 126) textArtig = false;
      text += static_cast<char>(v);
    }
    if (textArtig && !text.empty())
      r.Text = std::move(text);
    else if (!r.Bytes.empty())
      r.Value = r.Bytes.front();
    block.Rows.push_back(std::move(r));
  }
  return {std::move(block)};
}

// --- Held write session and confirmed values ---

bool usableFor(const std::optional<mfxWriteSession>& s, const mfxSchreibZiel& z, int64_t felder,
               base::Time jetzt) {
  // Decides whether a held write session can still serve the next write of that many fields. The
  // target must agree in every part, since a session opened for another locomotive, station or
  // programming address does not fit.
  if (!s) return false;
  if (s->locoID != z.locoID || s->itfID != z.itfID || s->uidStr != z.uidStr || s->sid != z.sid ||
      s->progAddr != z.progAddr)
    return false;
  // The fields about to be written count against the limit of 120 too: with 117 used, three more
  // are allowed and four are not.
  if (s->opsUsed + felder > 120) return false;
  // Three seconds per field are kept in reserve, so the write can finish before the session
  // reaches 540 seconds. Five fields require that the last refresh is no more than 525 seconds
  // ago.
  return jetzt.sub(s->refreshedAt) <= std::chrono::seconds(540 - 3 * felder);
}

// Gives only the values whose bit is set in the mask; a mask of 5 yields mfxAcc and mfxVmin. A
// field of any kind other than 2 gives an empty map.
std::map<std::string, int64_t> mfxBestaetigtPaare(const sirdal::driver::MfxLogicalField& f) {
  std::map<std::string, int64_t> p;
  if (f.Kind != 2) return p;
  const std::pair<int64_t, std::pair<const char*, int64_t>> bits[] = {
      {1, {"mfxAcc", f.Acc}},   {2, {"mfxDec", f.Dec}},        {4, {"mfxVmin", f.Vmin}},
      {8, {"mfxVmax", f.Vmax}}, {16, {"mfxVolume", f.Volume}}};
  for (const auto& [bit, kv] : bits)
    if (f.ValidMask & bit) p[kv.first] = kv.second;
  return p;
}

// Short text for the setup values, ordered by key. A missing map and an empty one both read
// "keine", and a key without a short word appears under its own name.
std::string mfxWerteKurz(const std::optional<std::map<std::string, int64_t>>& werte) {
  if (!werte || werte->empty()) return "keine";
  static const std::map<std::string, std::string> kurz{{"mfxAcc", "Anfahren"},
                                                       {"mfxDec", "Bremsen"},
                                                       {"mfxVmin", "Mindest"},
                                                       {"mfxVmax", "Hoechst"},
                                                       {"mfxVolume", "Lautstaerke"}};
  std::vector<std::string> teile;
  for (const auto& [k, v] : *werte) {
    auto it = kurz.find(k);
    teile.push_back(base::sprintf("%s %d", it != kurz.end() ? it->second : k, v));
  }
  return base::join(teile, ", ");
}

// Writes the pairs in key order, for example "map[mfxAcc:12 mfxDec:8]"; an empty map gives
// "map[]".
std::string mfxOptionenText(const std::map<std::string, int64_t>& werte) {
  std::vector<std::string> teile;
  for (const auto& [k, v] : werte) teile.push_back(base::sprintf("%s:%d", k, v));
  return "map[" + base::join(teile, " ") + "]";
}

}  // namespace talvor::server
