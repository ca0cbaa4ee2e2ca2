/*
 * Maps the bus records to their JSON keys and turns a module's type number into a full
 * description. The mapping is declarative: one field list per record, with State holding modules
 * and a module holding its booster and speed-gate data. The description comes from one constant
 * table that DefinitionFor searches, while the capability words come from a separate switch, so
 * adding a type means looking at both. Nothing here changes at run time, so lookups need no lock.
 */
#include "sirdal/dravobus/records.h"

#include <array>

#include "base/json_record.h"

namespace talvor::sirdal::dravobus {

TALVOR_JSON_FIELDS(BoosterConfig, TALVOR_FIELD(Sensitivity, "sensitivity"),
                   TALVOR_FIELD(ShutdownSeconds, "shutdownSeconds"),
                   TALVOR_FIELD(AutomaticStart, "automaticStart"), TALVOR_FIELD(RailCom, "railCom"),
                   TALVOR_FIELD(MaxCurrentRaw, "maxCurrentRaw", json::kOmitEmpty),
                   TALVOR_FIELD(MaxCurrentA, "maxCurrentA", json::kOmitEmpty),
                   TALVOR_FIELD(Updated, "updated", json::kOmitEmpty));

// A key may differ from its member: Temperature goes out as temperatureC. Renaming a member leaves
// the JSON unchanged as long as the string stays.
TALVOR_JSON_FIELDS(BoosterData, TALVOR_FIELD(ChannelA, "channelA"),
                   TALVOR_FIELD(ChannelB, "channelB"), TALVOR_FIELD(VoltageV, "voltageV"),
                   TALVOR_FIELD(CurrentA, "currentA"), TALVOR_FIELD(CurrentB, "currentB"),
                   TALVOR_FIELD(Temperature, "temperatureC"),
                   TALVOR_FIELD(MaxCurrentA, "maxCurrentA"), TALVOR_FIELD(Updated, "updated"),
                   TALVOR_FIELD(Config, "config", json::kOmitEmpty));

TALVOR_JSON_FIELDS(TachrinData, TALVOR_FIELD(ScaleX10, "scaleX10"),
                   TALVOR_FIELD(Language, "language"), TALVOR_FIELD(LenActive, "lenActive"),
                   TALVOR_FIELD(TolActive, "tolActive"),
                   TALVOR_FIELD(Active, "active", json::kOmitEmpty), TALVOR_FIELD(Speed, "speed"),
                   TALVOR_FIELD(SpeedRawMMS, "speedRawMms", json::kOmitEmpty),
                   TALVOR_FIELD(LengthMM, "lengthMM"),
                   TALVOR_FIELD(Tolerance, "tolerance", json::kOmitEmpty),
                   TALVOR_FIELD(InProgress, "inProgress", json::kOmitEmpty),
                   TALVOR_FIELD(SensorLeft, "sensorLeft", json::kOmitEmpty),
                   TALVOR_FIELD(SensorRight, "sensorRight", json::kOmitEmpty),
                   TALVOR_FIELD(UpdatedMs, "updatedMs", json::kOmitEmpty));

TALVOR_JSON_FIELDS(Module, TALVOR_FIELD(Address, "address"), TALVOR_FIELD(Type, "type"),
                   TALVOR_FIELD(TypeName, "typeName"), TALVOR_FIELD(Kind, "kind"),
                   TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Firmware, "firmware"),
                   TALVOR_FIELD(Bootloader, "bootloader"),
                   TALVOR_FIELD(WaitingForAddress, "waitingForAddress"),
                   TALVOR_FIELD(Capabilities, "capabilities"),
                   TALVOR_FIELD(BoosterConfigurable, "boosterConfigurable"),
                   TALVOR_FIELD(Booster, "booster", json::kOmitEmpty),
                   TALVOR_FIELD(Tachrin, "tachrin", json::kOmitEmpty),
                   TALVOR_FIELD(Error, "error", json::kOmitEmpty));

TALVOR_JSON_FIELDS(State, TALVOR_FIELD(InterfaceID, "interfaceId"),
                   TALVOR_FIELD(Updated, "updated"), TALVOR_FIELD(Modules, "modules"),
                   TALVOR_FIELD(Error, "error", json::kOmitEmpty), TALVOR_SKIP(KanaeleUngelesen));

namespace {

// Rows are filled by position, and booster and konfigurierbar are neighbouring bools, so swapping
// them still compiles. Plain pointers let the table be a compile-time constant.
struct Zeile {
  int type;
  const char* name;
  const char* kind;
  bool booster;
  bool konfigurierbar;
  double maxA;
};

constexpr std::array<const char*, 4> kBoosterFaehig{"power", "channels", "measurements",
                                                    "configuration"};

// Type 10 has the booster flag but the kind "prograv", so a test on the kind alone would miss it.
constexpr Zeile kTabelle[] = {
    {1, "Vantre-Booster", "booster", true, true, 3.0},
    {2, "Sparlin", "speed-sensor", false, false, 0},
    {3, "Dravo-Booster", "booster", true, true, 2.3},
    {4, "CDE-Anschluss", "connector", false, false, 0},
    {5, "Dravo-Tachrin", "speed-sensor", false, false, 0},
    {6, "Dravo-Booster Maxi", "booster", true, true, 10.0},
    {7, "Dravo-Booster Maxi+", "booster", true, true, 15.0},
    {8, "Dravo-Kelbrin-Booster", "booster", true, true, 3.0},
    {9, "Dravo-Torvik-Booster", "booster", true, true, 3.0},
    {10, "Dravo-Prograv", "prograv", true, true, 1.0},
};

// The default yields the booster words for types 1, 3, 6, 7, 8 and 9; DefinitionFor calls this
// only after a row matched. A new row that is no booster needs its own case, or it would claim
// power and channels.
std::vector<std::string> faehigkeiten(int type) {
  switch (type) {
    case 2:
    case 5:
      return {"speed", "configuration"};
    case 4:
      return {"cde", "configuration"};
    case 10:
      return {"power", "channels", "measurements", "cv", "configuration"};
    default:
      return {kBoosterFaehig.begin(), kBoosterFaehig.end()};
  }
}

}  // namespace

// Type 6 gives the Maxi row with 10.0 A and the four booster words. Type 42 matches no row: the
// result keeps the number 42 but is no booster, has a limit of 0 and offers only identify and
// configuration.
Definition DefinitionFor(int type) {
  for (const Zeile& z : kTabelle)
    if (z.type == type)
      return Definition{
          z.type, z.name, z.kind, z.booster, z.konfigurierbar, z.maxA, faehigkeiten(type)};
  return Definition{type, "Unbekanntes Dravo-Bus-Gerät", "unknown", false, false,
                    0,    {"identify", "configuration"}};
}

}  // namespace talvor::sirdal::dravobus
