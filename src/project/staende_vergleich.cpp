/*
 * Compares two states of a project, counts what one state holds, and reads the two project files
 * both need. A comparison cuts each anlage down with standKern, decodes it into maps of raw member
 * texts and lets vergleichListe match the objects of a class by key text and compare their raw
 * bytes. Remaining members feed two flags through restVerschieden, apart from those its exclusion
 * lists name. StandUmfangZaehlen goes another way: it decodes the text straight into small records
 * and needs little more than list sizes. No state is kept between calls.
 */
#include "project/staende_vergleich.h"

#include <sys/stat.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "project/datei.h"
#include "project/text.h"

namespace talvor::project {

TALVOR_JSON_FIELDS(StandKlasse, TALVOR_FIELD(Neu, "neu"), TALVOR_FIELD(Weg, "weg"),
                   TALVOR_FIELD(Geaendert, "geaendert"), TALVOR_FIELD(NamenNeu, "namenNeu"),
                   TALVOR_FIELD(NamenWeg, "namenWeg"),
                   TALVOR_FIELD(NamenGeaendert, "namenGeaendert"),
                   TALVOR_FIELD(Weitere, "weitere"));

TALVOR_JSON_FIELDS(StandVergleich, TALVOR_FIELD(Loks, "loks"), TALVOR_FIELD(Wagen, "wagen"),
                   TALVOR_FIELD(Zuege, "zuege"), TALVOR_FIELD(Bloecke, "bloecke"),
                   TALVOR_FIELD(Signale, "signale"), TALVOR_FIELD(Zentralen, "zentralen"),
                   TALVOR_FIELD(Gleisbild, "gleisbild"), TALVOR_FIELD(Gelernt, "gelernt"),
                   TALVOR_FIELD(Einstellungen, "einstellungen"));

TALVOR_JSON_FIELDS(StandUmfang, TALVOR_FIELD(Loks, "loks"), TALVOR_FIELD(Wagen, "wagen"),
                   TALVOR_FIELD(Zuege, "zuege"), TALVOR_FIELD(Bloecke, "bloecke"),
                   TALVOR_FIELD(Weichen, "weichen"));

// Records read only here; a named namespace, so their unused encoders stay unnoticed.
namespace staende_vergleich_detail {

// The head of one object of a class.
struct ObjektKopf {
  // Held as json::Value so that an id of any JSON kind decodes; schluesselText turns it into the
  // key.
  json::Value id;
  std::string name;
};
TALVOR_JSON_DECLARE(ObjektKopf);
TALVOR_JSON_FIELDS(ObjektKopf, TALVOR_FIELD(id, "id"), TALVOR_FIELD(name, "name"));

struct PlanInst {
  std::string type;
};
TALVOR_JSON_DECLARE(PlanInst);
TALVOR_JSON_FIELDS(PlanInst, TALVOR_FIELD(type, "type"));

// Blocks stay raw because only their number is needed, while the pieces must give up their type
// for the turnout test.
struct PlanModell {
  json::List<json::Raw> blocks;
  json::List<PlanInst> insts;
};
TALVOR_JSON_DECLARE(PlanModell);
TALVOR_JSON_FIELDS(PlanModell, TALVOR_FIELD(blocks, "blocks"), TALVOR_FIELD(insts, "insts"));

struct PlanHuelle {
  PlanModell model;
};
TALVOR_JSON_DECLARE(PlanHuelle);
TALVOR_JSON_FIELDS(PlanHuelle, TALVOR_FIELD(model, "model"));

struct UmfangAnlage {
  json::List<json::Raw> locos, wagons, trains;
  PlanHuelle trackPlan;
};
TALVOR_JSON_DECLARE(UmfangAnlage);
TALVOR_JSON_FIELDS(UmfangAnlage, TALVOR_FIELD(locos, "locos"), TALVOR_FIELD(wagons, "wagons"),
                   TALVOR_FIELD(trains, "trains"), TALVOR_FIELD(trackPlan, "trackPlan"));

}  // namespace staende_vergleich_detail

namespace {

using namespace staende_vergleich_detail;

// One budget for the three name lists of a class together, not for each list.
constexpr size_t kNamenGrenze = 200;

// Members VergleichStaende looks at on their own; they are kept out of the Einstellungen flag so
// that a changed locomotive does not also count as a changed setting.
constexpr std::string_view kKlassenMitglieder[] = {"locos", "wagons", "trains", "interfaces",
                                                   "trackPlan"};
// Left out of the Gleisbild flag. Blocks and signals are counted as classes of their own; a change
// in the model's "locos", "trains" or "counters" sets no flag.
constexpr std::string_view kModellMitglieder[] = {"blocks", "signals", "locos", "trains",
                                                  "counters"};

using RohObjekt = json::Map<std::string, json::Raw>;

struct standObjekt {
  std::string raw;
  std::string name;
};

// A core that reads "null" decodes without error but is no project, so it is turned away like
// undecodable text.
std::optional<RohObjekt> standKernMap(std::string_view anlage) {
  RohObjekt m;
  if (!json::unmarshal(standKern(anlage), m) || m.isNull()) return std::nullopt;
  return m;
}

// A member's raw text; a missing member is an empty text.
std::string_view mitglied(const RohObjekt& m, const std::string& name) {
  auto it = m.find(name);
  return it == m.end() ? std::string_view() : std::string_view(it->second.text());
}

// Missing or undecodable text gives an empty map, unlike standKernMap. If just one side has a
// track plan, all its blocks therefore count as new or gone and the comparison still goes on.
RohObjekt rohObjekt(std::string_view text) {
  RohObjekt m;
  if (text.empty() || !json::unmarshal(text, m)) return {};
  return m;
}

// Gives the text under which an object is matched: id 7 and id "7" both give "7", and an object
// without id at index 2 gives "#2". Position keys shift on insertion: going from A, B to X, A, B
// without ids, "#0" and "#1" count as changed and "#2" as new.
std::string schluesselText(const json::Value& id, size_t i) {
  if (id.isNull()) return base::sprintf("#%d", i);
  if (id.isString()) return id.asString();
  if (id.isNumber()) return base::sprintf("%v", id.asNumber());
  if (id.isBool()) return id.asBool() ? "true" : "false";
  auto text = json::marshal(id);
  return text ? *text : std::string();
}

// Of several elements with the same key the last one wins, and they count as one object. Text that
// is missing or is no list gives an empty map, so every object of the other side counts as new or
// gone.
std::map<std::string, standObjekt> objekteJeID(std::string_view liste) {
  std::map<std::string, standObjekt> out;
  json::List<json::Raw> elemente;
  if (liste.empty() || !json::unmarshal(liste, elemente)) return out;
  for (size_t i = 0; i < elemente.size(); ++i) {
    const std::string& raw = elemente[i].text();
    ObjektKopf kopf;
    // An element that is no object keeps the default head, so it goes by its position and has no
    // name, but its bytes are still compared.
    if (!raw.empty() && raw.front() == '{') {
      (void)json::unmarshal(raw, kopf);  // a "name" of the wrong type leaves it empty
    }
    out[schluesselText(kopf.id, i)] = {raw, std::string(trimSpace(kopf.name))};
  }
  return out;
}

void namenDazu(json::List<std::string>& namen, const std::string& name) {
  if (!name.empty()) namen.push_back(name);
}

// Whether a member other than `ausser` is present on one side only or differs in bytes.
template <size_t N>
bool restVerschieden(const RohObjekt& a, const RohObjekt& b, const std::string_view (&ausser)[N]) {
  auto ausgenommen = [&](const std::string& k) {
    return std::find(std::begin(ausser), std::end(ausser), k) != std::end(ausser);
  };
  // Finds members that a has and b lacks, and those whose bytes differ. A member holding null
  // still counts as present, so null against a missing member is a difference.
  for (const auto& [k, v] : a) {
    if (ausgenommen(k)) continue;
    auto it = b.find(k);
    if (it == b.end() || it->second.text() != v.text()) return true;
  }
  // Shared members were compared above, so this pass only looks for those that a lacks.
  for (const auto& [k, v] : b)
    if (!ausgenommen(k) && !a.contains(k)) return true;
  return false;
}

std::string klein(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    base::DecodedRune r = base::decodeRune(s);
    s.remove_prefix(r.size);
    base::appendRune(
        out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.rune))));
  }
  return out;
}

// Turns the "not there" result of dateiLesenFallsDa into an error with the system's ENOENT text,
// tied to kStandDateiFehlt so that callers can tell it from other read errors.
base::Result<std::string> strengLesen(const std::string& pfad) {
  auto r = dateiLesenFallsDa(pfad);
  if (!r) return base::fail(r.error());
  if (!*r)
    return base::fail(base::Error(osFehler("open", pfad, ENOENT).message(), &kStandDateiFehlt));
  return std::move(**r);
}

// The first failure ends the read, so a caller gets both texts or neither.
base::Result<StandDateien> anlageUndGelerntStreng(const std::string& folder) {
  auto anlage = strengLesen(pfadVerbinden(folder, "anlage.json"));
  if (!anlage) return base::fail(anlage.error());
  auto gelernt = strengLesen(pfadVerbinden(folder, "gelernt.json"));
  if (!gelernt) return base::fail(gelernt.error());
  return StandDateien{std::move(*anlage), std::move(*gelernt)};
}

// When stat fails the part is "-" and `zeit` keeps the value the caller gave it. A file of 120
// bytes changed 5 seconds after the epoch gives "5000000000:120".
std::string markenTeil(const std::string& pfad, base::Time* zeit) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return "-";
  const base::Time t = base::Time::fromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (zeit) *zeit = t;
  return base::sprintf("%d:%d", t.unixNano(), static_cast<int64_t>(st.st_size));
}

}  // namespace

bool namenKleiner(std::string_view a, std::string_view b) {
  const std::string ka = klein(a), kb = klein(b);
  if (ka != kb) return ka < kb;
  // Names that differ only in case are ordered by their bytes, "BR 10" before "br 10". Only
  // identical names then tie, and the order does not depend on the input.
  return a < b;
}

// Walks the new side for objects added or changed, then the reference side for those gone. Objects
// without a name raise the counts but appear neither in the name lists nor in Weitere.
StandKlasse vergleichListe(std::string_view ref, std::string_view neu) {
  StandKlasse k;
  const auto r = objekteJeID(ref);
  const auto c = objekteJeID(neu);
  for (const auto& [key, o] : c) {
    auto it = r.find(key);
    if (it == r.end()) {
      ++k.Neu;
      namenDazu(k.NamenNeu, o.name);
    } else if (it->second.raw != o.raw) {
      ++k.Geaendert;
      namenDazu(k.NamenGeaendert, o.name);
    }
  }
  for (const auto& [key, o] : r) {
    if (c.contains(key)) continue;
    ++k.Weg;
    namenDazu(k.NamenWeg, o.name);
  }
  // The budget goes to new, gone and changed names in that order. With 150 new, 80 gone and 10
  // changed names, 150, 50 and 0 are kept and Weitere becomes 30 + 10 = 40. Sorting must come
  // before the cut, so that the names kept are the first in order.
  size_t rest = kNamenGrenze;
  for (json::List<std::string>* namen : {&k.NamenNeu, &k.NamenWeg, &k.NamenGeaendert}) {
    std::stable_sort(namen->begin(), namen->end(),
                     [](const std::string& a, const std::string& b) { return namenKleiner(a, b); });
    const size_t behalten = std::min(rest, namen->size());
    k.Weitere += static_cast<int64_t>(namen->size() - behalten);
    namen->resize(behalten);
    rest -= behalten;
  }
  return k;
}

StandVergleich VergleichStaende(std::string_view refAnlage, std::string_view neuAnlage,
                                const std::optional<std::string>& refGelernt,
                                const std::optional<std::string>& neuGelernt) {
  StandVergleich v;
  const std::optional<RohObjekt> a = standKernMap(refAnlage);
  const std::optional<RohObjekt> b = standKernMap(neuAnlage);
  // Leaves every flag false too, including Gelernt, even if the learned texts differ.
  if (!a || !b) return v;
  v.Loks = vergleichListe(mitglied(*a, "locos"), mitglied(*b, "locos"));
  v.Wagen = vergleichListe(mitglied(*a, "wagons"), mitglied(*b, "wagons"));
  v.Zuege = vergleichListe(mitglied(*a, "trains"), mitglied(*b, "trains"));
  v.Zentralen = vergleichListe(mitglied(*a, "interfaces"), mitglied(*b, "interfaces"));
  // mitglied returns a view into the map it is given. The temporary trackPlan map lives until the
  // end of the full expression, which is long enough for the outer rohObjekt to decode that view.
  const RohObjekt ma = rohObjekt(mitglied(rohObjekt(mitglied(*a, "trackPlan")), "model"));
  const RohObjekt mb = rohObjekt(mitglied(rohObjekt(mitglied(*b, "trackPlan")), "model"));
  v.Bloecke = vergleichListe(mitglied(ma, "blocks"), mitglied(mb, "blocks"));
  v.Signale = vergleichListe(mitglied(ma, "signals"), mitglied(mb, "signals"));
  v.Gleisbild = restVerschieden(ma, mb, kModellMitglieder);
  // Compared byte by byte without standKern, so here white space alone makes a difference.
  v.Gelernt = refGelernt.value_or("") != neuGelernt.value_or("");
  v.Einstellungen = restVerschieden(*a, *b, kKlassenMitglieder);
  return v;
}

// Counts list elements as they stand: two blocks with the same id count twice here, but once in
// vergleichListe.
StandUmfang StandUmfangZaehlen(std::string_view anlage,
                               const std::function<bool(std::string_view)>& istWeiche) {
  UmfangAnlage a;
  StandUmfang u;
  (void)json::unmarshal(anlage, a);  // members of the wrong kind stay empty
  u.Loks = static_cast<int64_t>(a.locos.size());
  u.Wagen = static_cast<int64_t>(a.wagons.size());
  u.Zuege = static_cast<int64_t>(a.trains.size());
  u.Bloecke = static_cast<int64_t>(a.trackPlan.model.blocks.size());
  if (istWeiche)
    for (const PlanInst& i : a.trackPlan.model.insts) u.Weichen += istWeiche(i.type) ? 1 : 0;
  return u;
}

// The id is checked before it becomes part of a path, so a rejected one never reaches the file
// system.
base::Result<StandDateien> StandDateienLesen(const std::string& folder, std::string_view id) {
  if (!standIDGueltig(id)) return base::fail("ungültige Stand-Kennung");
  return anlageUndGelerntStreng(pfadVerbinden(staendePfad(folder), id));
}

base::Result<StandDateien> AnlageDateienLesen(const std::string& folder) {
  return anlageUndGelerntStreng(folder);
}

// With the learned file missing, the mark looks like "5000000000:120|-", so a file that appears or
// vanishes changes it as well. Only the time of "anlage.json" is handed out.
DateienMarke AnlageDateienMarke(const std::string& folder) {
  DateienMarke m;
  m.marke = markenTeil(pfadVerbinden(folder, "anlage.json"), &m.anlageZeit) + "|" +
            markenTeil(pfadVerbinden(folder, "gelernt.json"), nullptr);
  return m;
}

}  // namespace talvor::project
