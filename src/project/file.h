// The layout project in memory: the record `File` and its sub-records as they stand in the
// project file ("project.json" of a container, "anlage.json" of a project folder).
//
// Writing is deterministic: members in field-table order, keys of tables and free objects
// sorted by bytes, so an unchanged project always gives the same bytes. Unknown members are
// ignored on reading; missing ones keep their zero value. The in-memory members (migration
// notes, pictures, the format read, the newer-format mark) are never written.
//
// Sections are JSON values other areas keep under a key of their own ("name/v1"). PutSection
// stores a private copy of the value's compact JSON; ReadSection decodes it. On the open project
// the caller holds the server's central lock around both.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/standkarte.h"
#include "project/vehicles.h"

namespace talvor::project {

inline constexpr int64_t kSchemaVersion = 15;          // project format of this build
inline constexpr int64_t kSeitenSchemaVersion = 5;     // side files of the folder form
inline constexpr int64_t kTrackPlanSchemaVersion = 2;  // a new track plan
inline constexpr std::string_view kAppName = "Dravo-Talvor";

// One migration note: what it is about (a vehicle's, train's or the project's name) and the
// message. In memory only; the server moves notes into the logbook.
struct WanderNotiz {
  std::string Name;
  std::string Msg;
  friend bool operator==(const WanderNotiz&, const WanderNotiz&) = default;
};

// The stored turnout positions: the map carries a stand number, so the tick's copies of it see
// by that number whether it changed since they were refilled.
using LagenKarte = base::StandKarte<json::Map<std::string, int64_t>>;

// PNG bytes of one project picture, shared between copies of a project (never changed).
using BildBytes = std::shared_ptr<const std::string>;

struct AppInfo {
  std::string Name;
  std::string Version;
};
TALVOR_JSON_DECLARE(AppInfo);

struct ProjectInfo {
  std::string Name;
  std::string Created;   // local date YYYY-MM-DD
  std::string Modified;  // RFC 3339 with seconds and zone offset
};
TALVOR_JSON_DECLARE(ProjectInfo);

struct UIInfo {
  std::string Theme;
  std::string Density;
  std::string Contrast;
  bool ReducedMotion = false;
  double Zoom = 0;
  std::string Language;
};
TALVOR_JSON_DECLARE(UIInfo);

struct ModelTime {
  std::string Mode;
  std::string StartTime;
  int64_t Factor = 0;
  bool Running = false;
  std::string Fuehrung;
  std::string Master;
};
TALVOR_JSON_DECLARE(ModelTime);

struct Interface {
  std::string ID{};
  std::string Name;
  int64_t DeviceID = 0;
  bool IsNV = false;
  std::string Host{};
  int64_t Port = 0;
  std::string Firmware;
  std::string Transport{};
  json::List<std::string> Capabilities{};
  bool Enabled = false;
  json::List<std::string> StandardFor{};
  json::Value Options{};
  bool CutBoostersOnFault = false;
  bool ModellzeitAus = false;
  int64_t RaumlichtKurve = 0;
  bool RxWatchdogOff = false;
  int64_t RxWatchdogSec = 0;
  std::string GeraeteSeite{};
};
TALVOR_JSON_DECLARE(Interface);

struct TrackPlan {
  int64_t Revision = 0;
  int64_t SchemaVersion = 0;
  std::string EditorVersion;
  std::string GeometryProfile;
  json::Value Model;
  json::Value View;
};
TALVOR_JSON_DECLARE(TrackPlan);

struct Automation {
  json::List<std::string> Blocks;
  json::List<std::string> Routes;
  std::string Notes;
};
TALVOR_JSON_DECLARE(Automation);

struct File {
  // In memory only.
  std::vector<WanderNotiz> WanderNotizen;
  std::map<std::string, BildBytes> Bilder;  // picture id to PNG bytes
  int64_t DateiFormat = 0;                  // "schemaVersion" as read; 0 when made in memory
  bool formatNotiert = false;               // the newer-format note was added
  // Drawn anew whenever a learned curve changes (KurvenGeaendert) and with every file made,
  // copied or assigned: a reader that saw the same number saw the same curves.
  KurvenIdentitaet KurvenStand;

  int64_t SchemaVersion = 0;
  AppInfo App;
  ProjectInfo Project;
  UIInfo UI;
  project::ModelTime ModelTime;
  json::List<Interface> Interfaces;
  project::TrackPlan TrackPlan;
  json::List<Loco> Locos;
  json::List<Wagon> Wagons;
  json::List<Train> Trains;
  json::List<Gattung> Gattungen;
  json::List<json::Value> Stations;
  json::List<json::Value> Pins;
  json::List<json::Value> Logbuch;
  project::Automation Automation;
  json::Map<std::string, json::Raw> Sections;
  LagenKarte TurnoutPos;
  json::List<std::string> GeraeteReihenfolge;
  json::Map<std::string, std::optional<TrainLearnedCurve>> Eingelernt;

  // Stores `value` as the section `key` (white space around the key removed). A blank key
  // fails with "Projektbereich-ID fehlt"; a value that cannot be serialised fails with the
  // encoder's error. Either way the sections stay as they were.
  template <class T>
  base::Result<void> PutSection(std::string_view key, const T& value);

  // Whether the section `key` exists; with a target, also decodes it. An error means the
  // section was found but did not decode into the target (callers fall back to defaults).
  // Never creates the sections table.
  base::Result<bool> ReadSection(std::string_view key) const;
  template <class T>
  base::Result<bool> ReadSection(std::string_view key, T& target) const;

 private:
  static base::Result<std::string> sectionKey(std::string_view key);
  void storeSection(std::string key, std::string bytes);
  const json::Raw* findSection(std::string_view key) const;
};
TALVOR_JSON_DECLARE(File);

// A new, empty project for the given program version, created today and modified `now`
// (local time).
File Default(std::string_view appVersion, base::Time now = base::nowSystem());
// A new, empty track plan.
TrackPlan DefaultTrackPlan();

template <class T>
base::Result<void> File::PutSection(std::string_view key, const T& value) {
  base::Result<std::string> k = sectionKey(key);
  if (!k) return base::fail(k.error());
  base::Result<std::string> bytes = json::marshal(value);
  if (!bytes) return base::fail(bytes.error());
  storeSection(std::move(*k), std::move(*bytes));
  return {};
}

template <class T>
base::Result<bool> File::ReadSection(std::string_view key, T& target) const {
  const json::Raw* raw = findSection(key);
  if (raw == nullptr) return false;
  if (auto r = json::unmarshal(raw->text(), target); !r) return base::fail(r.error());
  return true;
}

}  // namespace talvor::project
