// The node device's capabilities as the server reaches them: six small interfaces the Pravik
// driver offers (and a test's fake driver may offer), and the LED records they carry. The server
// asks the registry for them device by device (erstesMit), so it never sees the driver itself.
//
// Every method takes the call's context and the Device first; the driver's operations do not
// consult the context, they end by their own time-outs and tries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "sirdal/driver/driver.h"

namespace talvor::sirdal::driver {

// A start value or one point of a day curve: the time in units of 2 s after midnight and four
// 10-bit channels.
struct LEDStart {
  // Counts 2 s steps: 06:00 is 21600 s, so Time is 10800, and the last step of a day is 43199
  // (23:59:58). Odd seconds cannot be expressed.
  int64_t Time = 0;
  // Ten bits give 0 to 1023, but the record itself checks no range.
  int64_t R = 0;
  int64_t G = 0;
  int64_t B = 0;
  int64_t W = 0;
  // Compares Time as well, so the same colour at two times is unequal.
  bool operator==(const LEDStart&) const = default;
};
// The field list stands in pravik.cpp. A new member joins the defaulted comparison by itself but
// reaches JSON only when it is added there too.
TALVOR_JSON_DECLARE(LEDStart);

struct LEDEffects {
  int64_t BlitzDauer = 0;
  int64_t BlitzInt = 0;
  int64_t BlitzWahrsch = 0;
  int64_t WolkeDauer = 0;
  int64_t WolkeInt = 0;
  int64_t FeuerDauer = 0;
  int64_t FeuerInt = 0;
  bool operator==(const LEDEffects&) const = default;
};
TALVOR_JSON_DECLARE(LEDEffects);

// Live modules, stored modules and whether both agree.
struct BusBeide {
  std::vector<BusModule> live;
  std::vector<BusModule> gespeichert;
  // A stored answer, not one computed from the lists: a fresh BusBeide has two empty lists and
  // still says false, so whoever fills the lists must set this too.
  bool gleich = false;
};

// Reading gives a list by position, while DimmSet takes a map and can therefore name single
// outputs. A caller that writes back what it read has to build the keys itself.
struct DimmStand {
  int64_t global = 0;
  std::vector<int64_t> stufen;  // by output
};

// What DeviceConfig reads. SetDeviceConfig also wants a globalDelay, which this record does not
// hold, so a read followed by a write needs that value from elsewhere.
struct GeraeteEinstellung {
  uint8_t flags = 0;
  uint8_t schaltKonfig = 0;
  uint8_t schaltInit = 0;
};

// ticks and tempo are written by two separate calls, SetSimuTime and SetSimuTempo, so the first
// can succeed and the second fail. gemerkt has no setter in these interfaces.
struct SimuZeit {
  int64_t ticks = 0;
  int64_t tempo = 0;
  int64_t gemerkt = 0;
};

struct LEDKurve {
  std::string name;
  std::vector<LEDStart> punkte;
};

// faehigkeit gets here by a dynamic cast across from Driver, so a concrete driver must inherit
// publicly from both Driver and this class.
class pravikSwitcher {
 public:
  virtual ~pravikSwitcher() = default;
  virtual base::Result<std::vector<PravikCommand>> CommandCatalog(const Ctx& ctx, Device dev) = 0;
  virtual base::Result<std::vector<PravikNode>> NodeConfig(const Ctx& ctx, Device dev) = 0;
  // A map holds one name per key, so an address asked for twice cannot come back twice. Look names
  // up with find, because operator[] would insert an empty one.
  virtual base::Result<std::map<int64_t, std::string>> NodeNames(const Ctx& ctx, Device dev,
                                                                 std::vector<int64_t> adressen) = 0;
  virtual base::Result<std::vector<int64_t>> NodeStatus(const Ctx& ctx, Device dev) = 0;
  virtual base::Result<void> SetNode(const Ctx& ctx, Device dev, int64_t adresse,
                                     int64_t zustand) = 0;
};

class pravikWriter {
 public:
  virtual ~pravikWriter() = default;
  virtual base::Result<void> BusSet(const Ctx& ctx, Device dev, int64_t bus, int64_t laenge,
                                    std::vector<std::string> arten) = 0;
  virtual base::Result<DimmStand> DimmGet(const Ctx& ctx, Device dev) = 0;
  virtual base::Result<void> DimmSet(const Ctx& ctx, Device dev, int64_t global,
                                     std::map<int64_t, int64_t> stufen) = 0;
  // The delay goes in raw, in the sense of PravikNode's DelayRaw and not its DelayMs.
  virtual base::Result<void> SetNodeConfig(const Ctx& ctx, Device dev, int64_t ausgang,
                                           int64_t kommando, int64_t delayRaw, int64_t adresse) = 0;
  virtual base::Result<void> SetNodeName(const Ctx& ctx, Device dev, int64_t adresse,
                                         std::string name) = 0;
  virtual base::Result<void> SetOperatorName(const Ctx& ctx, Device dev, int64_t bus, int64_t modul,
                                             std::string name) = 0;
};

class pravikConfigurer {
 public:
  virtual ~pravikConfigurer() = default;
  virtual base::Result<GeraeteEinstellung> DeviceConfig(const Ctx& ctx, Device dev) = 0;
  virtual base::Result<void> SetDeviceConfig(const Ctx& ctx, Device dev, int64_t flags,
                                             int64_t schaltKonfig, int64_t globalDelay,
                                             int64_t schaltInit) = 0;
  // Sets the global level alone, whereas DimmSet in pravikWriter takes it together with the levels
  // by output.
  virtual base::Result<void> SetGlobalDimm(const Ctx& ctx, Device dev, int64_t stufe) = 0;
  virtual base::Result<void> SetLEDChannels(const Ctx& ctx, Device dev, int64_t modul, int64_t r,
                                            int64_t g, int64_t b, int64_t w) = 0;
  virtual base::Result<void> SetSimuTempo(const Ctx& ctx, Device dev, int64_t tempo) = 0;
  virtual base::Result<void> SetSimuTime(const Ctx& ctx, Device dev, int64_t ticks) = 0;
  virtual base::Result<SimuZeit> SimuTime(const Ctx& ctx, Device dev) = 0;
};

class pravikBusScanner {
 public:
  virtual ~pravikBusScanner() = default;
  // This and BusLayout return bare lists without a Result, so a caller cannot tell from an empty
  // list whether there was nothing to report or the read failed.
  virtual std::vector<std::string> BoardNames(const Ctx& ctx, Device dev, int64_t bus,
                                              int64_t anzahl) = 0;
  virtual std::vector<PravikBusInfo> BusLayout(const Ctx& ctx, Device dev) = 0;
  virtual base::Result<BusBeide> BusScanBoth(const Ctx& ctx, Device dev, int64_t bus,
                                             bool rescan) = 0;
};

class pravikLEDDriver {
 public:
  virtual ~pravikLEDDriver() = default;
  virtual base::Result<LEDKurve> LEDCurveGet(const Ctx& ctx, Device dev, int64_t modul,
                                             int64_t kurve) = 0;
  // Name and points travel together: to rename a curve, read it with LEDCurveGet and pass its
  // points back along with the new name.
  virtual base::Result<void> LEDCurveSet(const Ctx& ctx, Device dev, int64_t modul, int64_t kurve,
                                         std::string name, std::vector<LEDStart> punkte) = 0;
  virtual base::Result<LEDEffects> LEDEffectsGet(const Ctx& ctx, Device dev, int64_t modul) = 0;
  // Takes the whole record, so change one value by reading, editing and writing back. A fresh
  // LEDEffects with only WolkeInt set to 5 carries 0 in the other six fields.
  virtual base::Result<void> LEDEffectsSet(const Ctx& ctx, Device dev, int64_t modul,
                                           LEDEffects e) = 0;
  virtual base::Result<std::string> LEDFirmware(const Ctx& ctx, Device dev, int64_t modul) = 0;
  virtual base::Result<LEDStart> LEDStartGet(const Ctx& ctx, Device dev, int64_t modul) = 0;
  virtual base::Result<void> LEDStartSet(const Ctx& ctx, Device dev, int64_t modul, LEDStart s) = 0;
};

class pravikLiveReader {
 public:
  virtual ~pravikLiveReader() = default;
  // Same signature as in pravikSwitcher: one override in a driver that inherits both serves both.
  // Changing only one of the two declarations breaks that.
  virtual base::Result<std::vector<int64_t>> NodeStatus(const Ctx& ctx, Device dev) = 0;
  // The values come without output numbers, so the caller relates positions to erster itself and
  // checks the size before indexing.
  virtual base::Result<std::vector<int64_t>> OutputLevels(const Ctx& ctx, Device dev,
                                                          int64_t erster, int64_t anzahl) = 0;
};

}  // namespace talvor::sirdal::driver
