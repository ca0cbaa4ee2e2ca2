/*
 * Converts a project between one File in memory and the four JSON documents of its folder, which
 * separate the layout from running state, learned data and the logbook. Split lifts those parts
 * out of a copy, and Merge puts them back onto the decoded layout, matching placements and old
 * curves to trains by id. LoadFolder reads the documents, merges them and adds the pictures.
 * SaveFolder lets ordnerAuftrag check the format and gather a write job, then carries it out.
 */
#include "project/ordner.h"

#include "base/format.h"
#include "base/json_record.h"
#include "project/bilder.h"
#include "project/datei.h"
#include "project/format.h"
#include "project/text.h"

namespace talvor::project {

using json::kOmitEmpty;

TALVOR_JSON_FIELDS(betriebData, TALVOR_FIELD(SchemaVersion, "schemaVersion"),
                   TALVOR_FIELD(TurnoutPos, "turnoutPos", kOmitEmpty),
                   TALVOR_FIELD(Placements, "placements", kOmitEmpty),
                   TALVOR_FIELD(Sections, "sections", kOmitEmpty));

TALVOR_JSON_FIELDS(gelerntData, TALVOR_FIELD(SchemaVersion, "schemaVersion"),
                   TALVOR_FIELD(LokKurven, "lokKurven", kOmitEmpty),
                   TALVOR_FIELD(Curves, "curves", kOmitEmpty),
                   TALVOR_FIELD(Sections, "sections", kOmitEmpty));

TALVOR_JSON_FIELDS(journalData, TALVOR_FIELD(SchemaVersion, "schemaVersion"),
                   TALVOR_FIELD(Logbuch, "logbuch", kOmitEmpty));

namespace {

constexpr std::string_view kAnlage = "anlage.json";
constexpr std::string_view kBetrieb = "betrieb.json";
constexpr std::string_view kGelernt = "gelernt.json";
constexpr std::string_view kJournal = "journal.json";

struct SektionsOrt {
  std::string_view key;
  std::string_view datei;
};
constexpr SektionsOrt kSektionsOrte[] = {
    {"blockLocks/v1", kBetrieb}, {"locoDir/v1", kBetrieb}, {"locoFns/v1", kBetrieb},
    {"eichfahrt/v1", kGelernt},  {"rcEich/v1", kGelernt},  {"einmessRun/v1", kGelernt},
};

template <class T>
base::Result<T> dateiDekodieren(std::string_view name, std::string_view bytes) {
  T wert;
  if (auto r = json::unmarshal(bytes, wert); !r)
    return base::fail(base::errorf("%s: %w", name, r.error()));
  return wert;
}

// Overwrites a key that is already there. As Merge calls this for betrieb.json and then
// gelernt.json, the latter wins over the former, and both win over anlage.json.
void sektionenUebernehmen(File& f, const json::Map<std::string, json::Raw>& sektionen) {
  for (const auto& [k, v] : sektionen) f.Sections[k] = v;
}

}  // namespace

// Keys have to match in full: "rcEich/v1" belongs to gelernt.json. A key not in the table goes to
// anlage.json, so unknown sections are not lost on saving.
std::string_view sektionsDatei(std::string_view key) {
  for (const SektionsOrt& o : kSektionsOrte)
    if (o.key == key) return o.datei;
  return kAnlage;
}

base::Result<File> decodeJSON(std::string_view bytes) {
  File f;
  if (auto r = json::unmarshal(bytes, f); !r) return base::fail(r.error());
  // Normalize overwrites SchemaVersion with the current number, so the one read from the data is
  // kept separately here.
  f.DateiFormat = f.SchemaVersion;
  return f;
}

base::Result<OrdnerDateien> Split(const File* file) {
  if (file == nullptr) return base::fail("kein Projekt");
  betriebData betrieb{kSeitenSchemaVersion, file->TurnoutPos, {}, {}};
  gelerntData gelernt{kSeitenSchemaVersion, file->Eingelernt, {}, {}};
  journalData journal{kSeitenSchemaVersion, file->Logbuch};

  // The parts are cut out of this copy; the caller's project stays untouched.
  File anlage = *file;
  anlage.TurnoutPos = {};
  anlage.Logbuch = {};
  anlage.Eingelernt = {};
  anlage.Sections = {};
  for (Train& t : anlage.Trains) {
    // The exchange empties the train's field while handing its value over, so a placement is not
    // written to both documents.
    if (t.Placement) betrieb.Placements[t.ID] = std::exchange(t.Placement, std::nullopt);
    if (t.AltKurve) gelernt.Curves[t.ID] = std::exchange(t.AltKurve, std::nullopt);
  }
  // Walks the source's sections, because those of the copy were cleared above.
  for (const auto& [k, v] : file->Sections) {
    const std::string_view datei = sektionsDatei(k);
    if (datei == kBetrieb)
      betrieb.Sections[k] = v;
    else if (datei == kGelernt)
      gelernt.Sections[k] = v;
    else
      anlage.Sections[k] = v;
  }

  OrdnerDateien out;
  const std::pair<std::string*, base::Result<std::string>> teile[] = {
      {&out.anlage, dateiBytes(anlage)},
      {&out.betrieb, dateiBytes(betrieb)},
      {&out.gelernt, dateiBytes(gelernt)},
      {&out.journal, dateiBytes(journal)}};
  // The result is returned only when all four documents could be encoded; one failure discards the
  // whole set.
  for (const auto& [ziel, bytes] : teile) {
    if (!bytes) return base::fail(bytes.error());
    *ziel = *bytes;
  }
  return out;
}

base::Result<File> Merge(std::string_view anlage, std::string_view betrieb,
                         std::string_view gelernt, std::string_view journal) {
  // Only the layout is mandatory. The other three may be blank, and then whatever anlage.json
  // itself supplied stays in place.
  if (trimSpace(anlage).empty())
    return base::fail(base::sprintf("%s fehlt oder ist leer", kAnlage));
  auto f = decodeJSON(anlage);
  if (!f) return base::fail(base::errorf("%s: %w", kAnlage, f.error()));

  if (!trimSpace(betrieb).empty()) {
    auto b = dateiDekodieren<betriebData>(kBetrieb, betrieb);
    if (!b) return base::fail(b.error());
    // Turnout positions are replaced as a whole, even by an empty table, whereas a train without
    // an entry in Placements keeps the placement it has.
    f->TurnoutPos = std::move(b->TurnoutPos);
    for (Train& t : f->Trains)
      if (auto it = b->Placements.find(t.ID); it != b->Placements.end()) t.Placement = it->second;
    sektionenUebernehmen(*f, b->Sections);
  }

  if (!trimSpace(gelernt).empty()) {
    auto g = dateiDekodieren<gelerntData>(kGelernt, gelernt);
    if (!g) return base::fail(g.error());
    for (Train& t : f->Trains)
      if (auto it = g->Curves.find(t.ID); it != g->Curves.end()) t.AltKurve = it->second;
    // Tested before the sweep: a table that had entries replaces Eingelernt even if none survives,
    // while an empty or absent one leaves it alone.
    if (!g->LokKurven.empty()) {
      for (auto it = g->LokKurven.begin(); it != g->LokKurven.end();) {
        bool istLok = false;
        for (const Loco& l : f->Locos) istLok = istLok || l.ID == it->first;
        if (!istLok || !it->second)
          it = g->LokKurven.erase(it);
        else
          ++it;
      }
      f->Eingelernt = std::move(g->LokKurven);
    }
    sektionenUebernehmen(*f, g->Sections);
  }

  if (!trimSpace(journal).empty()) {
    auto j = dateiDekodieren<journalData>(kJournal, journal);
    if (!j) return base::fail(j.error());
    f->Logbuch = std::move(j->Logbuch);
  }
  return f;
}

// Looks only at the kinds of the two paths, not at the content: anlage.json must exist and not be
// a directory. A failed query counts as no.
bool IsProjectFolder(const std::string& path) {
  if (path.empty()) return false;
  auto ordner = pfadArt(path);
  if (!ordner || *ordner != Art::kOrdner) return false;
  auto anlage = pfadArt(pfadVerbinden(path, kAnlage));
  return anlage && *anlage != Art::kFehlt && *anlage != Art::kOrdner;
}

base::Result<File> LoadFolder(const std::string& path) {
  (void)alteTempDateienRaeumen(path);
  std::string teile[4];
  const std::string_view namen[4] = {kAnlage, kBetrieb, kGelernt, kJournal};
  for (int i = 0; i < 4; ++i) {
    auto r = dateiLesenFallsDa(pfadVerbinden(path, namen[i]));
    if (!r) return base::fail(r.error());
    // A missing file leaves its text empty, which Merge accepts for the side documents and reports
    // as an error for anlage.json. A read error has already ended the load.
    if (*r) teile[i] = std::move(**r);
  }
  auto f = Merge(teile[0], teile[1], teile[2], teile[3]);
  if (!f) return f;
  auto bilder = bilderAusOrdner(path);
  if (!bilder) return base::fail(bilder.error());
  f->Bilder = std::move(*bilder);
  // Reached only after documents and pictures have loaded, so a failed load records no format for
  // the path.
  formatMerken(path, f->DateiFormat);
  return f;
}

base::Result<Schreibauftrag> ordnerAuftrag(const std::string& path, const File& file) {
  if (path.empty()) return base::fail("kein Projektordner angegeben", &kKeinProjektordner);
  // Checked before anything is encoded, so a refused format ends here without a job.
  if (auto r = formatPruefen(file, path); !r) return base::fail(r.error());
  auto teile = Split(&file);
  if (!teile) return base::fail(teile.error());
  Schreibauftrag a = neuerAuftrag();
  a.ordner(path);
  a.eimer(pfadVerbinden(path, kAnlage), std::move(teile->anlage), true);
  a.eimer(pfadVerbinden(path, kBetrieb), std::move(teile->betrieb), true);
  a.eimer(pfadVerbinden(path, kGelernt), std::move(teile->gelernt), true);
  // All four documents go into the job on each save, even with nothing but the schema number in
  // them; otherwise values removed from the project would live on in the old file.
  a.eimer(pfadVerbinden(path, kJournal), std::move(teile->journal), true);
  a.bilder(path, file, true);
  return a;
}

base::Result<void> SaveFolder(const std::string& path, const File& file) {
  auto a = ordnerAuftrag(path, file);
  if (!a) return base::fail(a.error());
  return a->Schreiben();
}

}  // namespace talvor::project
