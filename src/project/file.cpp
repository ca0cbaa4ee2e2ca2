/*
 * Ties the project record and its sub-records to their JSON member names and supplies the values a
 * new project starts with. The field tables drive both directions, so a member and its JSON name
 * are paired in one place. Section access is split in two: the templates in the header encode and
 * decode the value, while the functions here handle the key and the table. PutSection and both
 * ReadSection forms trim the key in the same way, so they meet at the same entry. Default fills a
 * File group by group and takes its plan from DefaultTrackPlan.
 */
#include "project/file.h"

#include "base/json_record.h"
#include "project/text.h"

namespace talvor::project {

using json::kOmitEmpty;

TALVOR_JSON_FIELDS(AppInfo, TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Version, "version"));

TALVOR_JSON_FIELDS(ProjectInfo, TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Created, "created"),
                   TALVOR_FIELD(Modified, "modified"));

TALVOR_JSON_FIELDS(UIInfo, TALVOR_FIELD(Theme, "theme"), TALVOR_FIELD(Density, "density"),
                   TALVOR_FIELD(Contrast, "contrast"), TALVOR_FIELD(ReducedMotion, "reducedMotion"),
                   TALVOR_FIELD(Zoom, "zoom"), TALVOR_FIELD(Language, "language"));

// Fuehrung and Master carry kOmitEmpty, so the two empty texts that Default sets are not written.
// Reading such a file leaves both at their empty default, which is the same state again.
TALVOR_JSON_FIELDS(ModelTime, TALVOR_FIELD(Mode, "mode"), TALVOR_FIELD(StartTime, "startTime"),
                   TALVOR_FIELD(Factor, "factor"), TALVOR_FIELD(Running, "running"),
                   TALVOR_FIELD(Fuehrung, "fuehrung", kOmitEmpty),
                   TALVOR_FIELD(Master, "master", kOmitEmpty));

TALVOR_JSON_FIELDS(Interface, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(DeviceID, "deviceId"), TALVOR_FIELD(IsNV, "isNV", kOmitEmpty),
                   TALVOR_FIELD(Host, "host"), TALVOR_FIELD(Port, "port"),
                   TALVOR_FIELD(Firmware, "firmware"), TALVOR_FIELD(Transport, "transport"),
                   TALVOR_FIELD(Capabilities, "capabilities"), TALVOR_FIELD(Enabled, "enabled"),
                   TALVOR_FIELD(StandardFor, "standardFor"), TALVOR_FIELD(Options, "options"),
                   TALVOR_FIELD(CutBoostersOnFault, "cutBoostersOnFault", kOmitEmpty),
                   TALVOR_FIELD(ModellzeitAus, "modellzeitAus", kOmitEmpty),
                   TALVOR_FIELD(RaumlichtKurve, "raumlichtKurve", kOmitEmpty),
                   TALVOR_FIELD(RxWatchdogOff, "rxWatchdogOff", kOmitEmpty),
                   TALVOR_FIELD(RxWatchdogSec, "rxWatchdogSec", kOmitEmpty),
                   TALVOR_FIELD(GeraeteSeite, "geraeteSeite", kOmitEmpty));

TALVOR_JSON_FIELDS(TrackPlan, TALVOR_FIELD(Revision, "revision"),
                   TALVOR_FIELD(SchemaVersion, "schemaVersion"),
                   TALVOR_FIELD(EditorVersion, "editorVersion"),
                   TALVOR_FIELD(GeometryProfile, "geometryProfile"), TALVOR_FIELD(Model, "model"),
                   TALVOR_FIELD(View, "view"));

TALVOR_JSON_FIELDS(Automation, TALVOR_FIELD(Blocks, "blocks"), TALVOR_FIELD(Routes, "routes"),
                   TALVOR_FIELD(Notes, "notes"));

// TALVOR_SKIP keeps the in-memory members out of the JSON. DateiFormat has to stay apart from
// SchemaVersion because formatPruefen compares it with kSchemaVersion before a save.
TALVOR_JSON_FIELDS(File, TALVOR_SKIP(WanderNotizen), TALVOR_SKIP(Bilder), TALVOR_SKIP(DateiFormat),
                   TALVOR_SKIP(formatNotiert), TALVOR_SKIP(KurvenStand),
                   TALVOR_FIELD(SchemaVersion, "schemaVersion"), TALVOR_FIELD(App, "app"),
                   TALVOR_FIELD(Project, "project"), TALVOR_FIELD(UI, "ui"),
                   TALVOR_FIELD(ModelTime, "modelTime"), TALVOR_FIELD(Interfaces, "interfaces"),
                   TALVOR_FIELD(TrackPlan, "trackPlan"), TALVOR_FIELD(Locos, "locos"),
                   TALVOR_FIELD(Wagons, "wagons"), TALVOR_FIELD(Trains, "trains"),
                   TALVOR_FIELD(Gattungen, "gattungen"), TALVOR_FIELD(Stations, "stations"),
                   TALVOR_FIELD(Pins, "pins", kOmitEmpty),
                   TALVOR_FIELD(Logbuch, "logbuch", kOmitEmpty),
                   TALVOR_FIELD(Automation, "automation"),
                   TALVOR_FIELD(Sections, "sections", kOmitEmpty),
                   TALVOR_FIELD(TurnoutPos, "turnoutPos", kOmitEmpty),
                   TALVOR_FIELD(GeraeteReihenfolge, "geraeteReihenfolge", kOmitEmpty),
                   TALVOR_FIELD(Eingelernt, "eingelernt", kOmitEmpty));

// PutSection calls this before it encodes anything, so a blank key fails while the table is still
// untouched. " name/v1 " and "name/v1" end up as the same key.
base::Result<std::string> File::sectionKey(std::string_view key) {
  std::string_view k = trimSpace(key);
  if (k.empty()) return base::fail("Projektbereich-ID fehlt");
  return std::string(k);
}

// Expects a key that sectionKey has already trimmed; an untrimmed one could never be found again,
// since findSection trims what it looks for. A value already stored under the key is replaced.
void File::storeSection(std::string key, std::string bytes) {
  Sections[std::move(key)] = json::Raw(std::move(bytes));
}

// The pointer leads into Sections and is valid only while that entry exists. A blank key is no
// error here, unlike in sectionKey; it is simply looked up as the empty key.
const json::Raw* File::findSection(std::string_view key) const {
  if (Sections.empty()) return nullptr;
  auto it = Sections.find(std::string(trimSpace(key)));
  return it == Sections.end() ? nullptr : &it->second;
}

base::Result<bool> File::ReadSection(std::string_view key) const {
  return findSection(key) != nullptr;
}

// The result shares nothing with other plans, as each call builds Model and View afresh. The order
// of the keys below does not affect the saved bytes, because free objects are written with sorted
// keys.
TrackPlan DefaultTrackPlan() {
  using Obj = json::Value::Object;
  using Arr = json::Value::Array;
  TrackPlan p;
  p.Revision = 1;
  p.SchemaVersion = kTrackPlanSchemaVersion;
  p.EditorVersion = "0.3.55";
  p.GeometryProfile = "dravo-30deg-v1";
  p.Model = Obj{{"insts", Arr{}},
                {"blocks", Arr{}},
                {"separators", Arr{}},
                {"signals", Arr{}},
                {"modules", Arr{}},
                {"cables", Arr{}},
                {"tunnels", Arr{}},
                {"bridgeFlip", Obj{}},
                {"settings", Obj{{"gauge", "H0"}}},
                {"counters", Obj{{"uid", 1},
                                 {"bid", 1},
                                 {"sid", 1},
                                 {"sgid", 1},
                                 {"mid", 1},
                                 {"cid", 1},
                                 {"tid", 0},
                                 {"addN", 0}}}};
  p.View = Obj{{"zoom", 1},
               {"panX", 0},
               {"panY", 0},
               {"activeLayers", Arr{"zeichnen", "block", "technik", "kabel"}},
               {"transparentOff", false},
               {"showRoute", true},
               {"xrayStyle", "bones"},
               {"alignOn", true}};
  return p;
}

File Default(std::string_view appVersion, base::Time now) {
  File f;
  f.SchemaVersion = kSchemaVersion;
  // This and the next records are filled by position, so the values must follow the member order
  // declared in the header. Swapping two text members there would swap their contents here without
  // any compile error.
  f.App = AppInfo{std::string(kAppName), std::string(appVersion)};
  // Both stamps come from the same `now`, so the creation date and the modification time cannot
  // fall on different days.
  f.Project = ProjectInfo{"Neue Anlage", base::formatDate(now), base::formatRFC3339(now)};
  f.UI = UIInfo{"signature", "comfortable", "standard", false, 1, "de"};
  f.ModelTime = project::ModelTime{"browser", "08:00", 1, true, "", ""};
  // Lists whose table entry has no kOmitEmpty are written even without content, so they get an
  // explicit empty value here. Pins, Logbuch, TurnoutPos, GeraeteReihenfolge and Eingelernt keep
  // their default instead.
  f.Interfaces = json::List<Interface>::makeEmpty();
  f.Locos = json::List<Loco>::makeEmpty();
  f.Wagons = json::List<Wagon>::makeEmpty();
  f.Trains = json::List<Train>::makeEmpty();
  f.Gattungen = json::List<Gattung>::makeEmpty();
  f.Stations = json::List<json::Value>::makeEmpty();
  f.TrackPlan = DefaultTrackPlan();
  f.Automation.Blocks = json::List<std::string>::makeEmpty();
  f.Automation.Routes = json::List<std::string>::makeEmpty();
  f.Sections = json::Map<std::string, json::Raw>::makeEmpty();
  return f;
}

}  // namespace talvor::project
