// The published feedback state of one interface (modules and channels), the current readings
// made from it, and the pure steps around them: module records from a bus scan, the channel
// map of a module list, what counts as a change, the S88 controller's answers, the connection
// end's text and the sensor display rule per interface.
//
// A published state is shared by all its receivers and never changed after publication.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/json.h"
#include "project/file.h"
#include "sirdal/driver/records.h"

namespace talvor::server {

struct FeedbackModule {
  int64_t Addr = 0;
  int64_t Type = 0;
  std::string Name;
  std::string Model;
  int64_t Bus = 0;
  int64_t Channels = 0;
  int64_t Version = 0;
  json::List<std::string> ChannelNames;
  std::string Firmware;
  std::string TrackCpu;
  bool DccPower = false;
  bool RailComFound = false;
  bool ProgMode = false;
  int64_t BusMv = 0;
  bool StatusSeen = false;
  bool DccAktiv = false;
  bool Gehoert = false;
};
TALVOR_JSON_DECLARE(FeedbackModule);

struct FeedbackChannel {
  int64_t Module = 0;
  int64_t Channel = 0;
  std::string Name{};
  bool Occupied = false;
  bool Short = false;
  int64_t CurrentMA = 0;
  int64_t CurrentRaw = 0;
  int64_t TrackQuality = 0;
  json::List<int64_t> RailCom{};
  json::List<int64_t> RailComDirs{};
  int64_t Triggered = 0;
  int64_t Shorts = 0;
  int64_t Ghosts = 0;
  std::string LastChange{};
};
TALVOR_JSON_DECLARE(FeedbackChannel);

struct FeedbackState {
  std::string Updated;
  std::string InterfaceID;
  json::List<FeedbackModule> Modules = json::List<FeedbackModule>::makeEmpty();
  json::List<FeedbackChannel> Channels = json::List<FeedbackChannel>::makeEmpty();
  bool Rescanned = false;
};
TALVOR_JSON_DECLARE(FeedbackState);

struct FeedbackStromKanal {
  int64_t Module = 0;
  int64_t Channel = 0;
  int64_t CurrentMA = 0;
  int64_t CurrentRaw = 0;
  int64_t TrackQuality = 0;
};
TALVOR_JSON_DECLARE(FeedbackStromKanal);

struct FeedbackStrom {
  std::string Updated;
  std::string InterfaceID;
  json::List<FeedbackStromKanal> Channels = json::List<FeedbackStromKanal>::makeEmpty();
};
TALVOR_JSON_DECLARE(FeedbackStrom);

// What a subscriber of a feedback stream receives: the newest state, shared and read-only.
using FeedbackStatePtr = std::shared_ptr<const FeedbackState>;
using FeedbackPost = base::Chan<FeedbackStatePtr>;

// The key of a channel: module, channel.
// The train logic's view of a state: modules only heard on the bus (not bound by the plan) and
// their channels dropped; the state itself when there are none.
FeedbackStatePtr melderFahrSicht(const FeedbackStatePtr& st);

using KanalSchluessel = std::pair<int64_t, int64_t>;
using KanalMap = std::map<KanalSchluessel, FeedbackChannel>;

std::vector<FeedbackModule> feedbackModulesFromScan(const std::vector<sirdal::driver::BusModule>& m);
// Every channel of every module; entries of `vorher` are kept (with the module's channel name),
// new ones stamped `zeit`.
KanalMap buildFeedbackChannels(const std::vector<FeedbackModule>& module, const KanalMap* vorher,
                               const std::string& zeit);
std::vector<FeedbackChannel> sortedChannels(const KanalMap& kanaele);
bool melderAnders(const FeedbackChannel& alt, const FeedbackChannel& neu);
FeedbackStrom stromStand(const std::string& interfaceID, const std::vector<FeedbackChannel>& k,
                         const std::string& zeit);

// The S88 controller's module list (command 0xA0) and sensor states (command 0x30).
FeedbackModule moduleByType(int64_t addr, uint8_t typ);
std::vector<FeedbackModule> parseS88Modules(const std::vector<uint8_t>& p);
std::vector<FeedbackChannel> parseS88Melder(const std::vector<uint8_t>& p,
                                            const std::vector<FeedbackModule>& module,
                                            const std::map<std::string, FeedbackChannel>& vorher,
                                            const std::string& zeit);

// The readable text of a connection end's way and reason.
std::string wegText(std::string_view weg, std::string_view grund);

// Sensor addresses as an interface shows them.
std::optional<int64_t> moduleOfMelderAddr(std::string_view text);
std::map<std::string, bool> melderZ21Projekt(const project::File* p);
std::string melderZeigeAm(const std::map<std::string, bool>& menge, const std::string& itf,
                          std::string_view text);
std::string rcMelderText(const std::map<std::string, std::string>& namen,
                         const std::map<std::string, bool>& menge, std::string_view key);

}  // namespace talvor::server
