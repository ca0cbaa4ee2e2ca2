// The value types that drivers deliver: CV answers, event records, module lists, the stream
// end, the model clock, firmware and threshold records, mfx and LocoInfo records and the Pravik
// records. Records that travel as JSON carry a field table (TALVOR_JSON_DECLARE).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace talvor::sirdal::driver {

// One answer of an asynchronous CV operation.
struct CVAnswer {
  int64_t Value = 0;
  // The answer names its CV; false for a value reported without it (a RailCom reading of a
  // detector module), which goes to every watcher of that locomotive address.
  bool Exakt = false;
  std::optional<base::Error> Err{};
};

struct ZentraleStatus {
  bool FahrstromAn = false;
  bool FahrstromUnbekannt = false;
  bool Kurzschluss = false;
  bool Nothalt = false;
  bool Programmiermodus = false;
  bool MitMesswerten = false;
  int64_t GleisMV = 0;
  int64_t VersorgungMV = 0;
  int64_t HauptstromMA = 0;
  int64_t ProgstromMA = 0;
  int64_t TemperaturC = 0;
  int64_t StromgrenzeMA = 0;
};

struct ZubehoerEreignis {
  std::string Protocol{};  // "dcc" or "motorola"
  int64_t Adresse = 0;     // the user's address; 0 when the receiver translates Draht
  int64_t Draht = 0;
  int64_t Wert = 0;
  bool Erweitert = false;
  bool Aktiv = false;
};

struct TachrinEvent {
  int64_t Kind = 0;
  int64_t Value = 0;
  bool Valid = false;
  bool InProgress = false;
  bool SensorLeft = false;
  bool SensorRight = false;
};

// Kinds: "speed", "function", "zentrale", "zubehoer", "boosterstatus", "tachrin".
struct LocoEvent {
  int64_t Address = 0;
  std::string Protocol{};
  std::string Kind{};
  int64_t Speed = 0;
  std::string Direction{};
  bool Emergency = false;
  int64_t Function = 0;
  bool FunctionOn = false;
  int64_t SpeedSteps = 0;  // 0 when the station did not say
  base::Time At{};
  std::optional<TachrinEvent> Tachrin{};
  std::vector<uint8_t> BoosterStatus{};  // records of three bytes
  std::optional<ZentraleStatus> Zentrale{};
  std::optional<ZubehoerEreignis> Zubehoer{};
};

// One report of a feedback channel, or with Channel 0 of a module (then only the module fields
// mean something). Sent to browsers as it is.
struct FeedbackEvent {
  std::string SourceID{};
  std::string ModuleID{};
  int64_t Channel = 0;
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
  bool DccPower = false;
  bool RailComFound = false;
  bool ProgMode = false;
  int64_t BusMv = 0;
  base::Time At{};
};
TALVOR_JSON_DECLARE(FeedbackEvent);

struct BusModule {
  std::string ID{};
  int64_t Address = 0;
  int64_t Bus = 0;
  std::string Name{};
  std::string Kind{};
  int64_t Channels = 0;
  json::Map<std::string, json::Value> Options{};
};
TALVOR_JSON_DECLARE(BusModule);

// On which bus of its station a sensor address lies, and whether the station reads it.
struct MelderBusInfo {
  std::string Bus{};
  bool An = false;
  bool Gelesen = false;
  int64_t Von = 0;
  int64_t Bis = 0;
};

// End words of a stream.
inline constexpr std::string_view kWegLokal = "lokal";
inline constexpr std::string_view kWegEOF = "eof";
inline constexpr std::string_view kWegLesefehler = "lesefehler";
inline constexpr std::string_view kWegWache = "wache";
inline constexpr std::string_view kWegSendefehler = "sendefehler";
inline constexpr std::string_view kWegNeuaufbau = "neuaufbau";
// The device answers but no longer knows the session (it restarted): the stream is built anew
// at once, and what it reported before counts as lost.
inline constexpr std::string_view kWegNeustart = "neustart";
inline constexpr std::string_view kWegUnbekannt = "unbekannt";

// Why and when a driver's event stream ended.
struct StreamEnde {
  std::string Weg{};
  std::string Grund{};
  base::Time Beginn{}, Ende{};
  base::Time LetztesRx{}, LetztesTx{};
  int64_t RxPakete = 0, TxPakete = 0;
  int64_t RxBytes = 0;
  int64_t Ereignisse = 0;
};

// The running counters of one stream, kept by the task that reads it (not shared).
class StreamLauf {
 public:
  explicit StreamLauf(base::Time beginn) { ende_.Beginn = beginn; }
  void Rx(int64_t bytes, base::Time jetzt);
  void Tx(base::Time jetzt);
  void Ereignis();
  // The finished record: Ende = now, Weg = weg ("unbekannt" when empty), Grund = the error's
  // text when one is given.
  StreamEnde Abschluss(std::string_view weg, const base::Error* err, base::Time jetzt) const;
  const StreamEnde& Stand() const { return ende_; }

 private:
  StreamEnde ende_;
};

// The end word of a read failure: "eof" for none or end of input, "lokal" for a connection this
// side closed, "eof" for "Verbindung geschlossen", else "lesefehler".
std::string StreamWegVomLesefehler(const base::Error* err);

struct ModelClockState {
  int64_t SekundeDesTages = 0;
  double Faktor = 0;
  double FaktorGemerkt = 0;
  int64_t AufloesungSek = 0;
  double FaktorMin = 0;
  double FaktorMax = 0;
  bool Stellbar = false;
  int64_t Wochentag = 0;

  bool Laeuft() const { return Faktor > 0; }
};
TALVOR_JSON_DECLARE(ModelClockState);

struct FirmwareProgress {
  int64_t Percent = 0;
  std::string Phase{};
  std::string Status{};
};
TALVOR_JSON_DECLARE(FirmwareProgress);

struct ChannelThresholds {
  uint8_t Detection = 0;
  uint8_t Short = 0;
  uint8_t RailCom = 0;
};
TALVOR_JSON_DECLARE(ChannelThresholds);

struct MfxCVCell {
  int64_t CV = 0;
  int64_t Index = 0;
  int64_t Value = 0;
};
TALVOR_JSON_DECLARE(MfxCVCell);

struct MfxLocoID {
  int64_t Addr = 0;
  uint32_t UID = 0;
  base::Time Zeit{};
};

struct MfxConfigProgress {
  int64_t State = 0, Phase = 0, CurrentCV = 0, CurrentIndex = 0;
  bool CurrentValid = false;
  int64_t Completed = 0, Total = 0;
  bool TotalKnown = false;
  int64_t Retries = 0, ErrorCode = 0;
};

struct MfxWriteProgress {
  int64_t Stage = 0, FieldIndex = 0, FieldCount = 0, Kind = 0, State = 0, Completed = 0, Total = 0,
          Attempts = 0, ErrorCode = 0;
  bool Belegt = false;
  base::Duration Gewartet{};
  bool Bestaetigt = false;
};

struct MfxLogicalField {
  int64_t Kind = 0;
  std::string Name{};
  int64_t ValidMask = 0, Acc = 0, Dec = 0, Vmin = 0, Vmax = 0, Volume = 0, Function = 0;
  bool Momentary = false;
  int64_t RawSymbol = 0;
};

enum class LocoInfoAntwortArt : int64_t { keine = 0, ACK = 1, BUSY = 2, NACK = 3, Stille = 4 };
// "ACK", "BUSY", "NACK", "Stille"; "?" for 0 and any other value.
std::string_view String(LocoInfoAntwortArt art);

struct LocoInfoAntwort {
  LocoInfoAntwortArt Art = LocoInfoAntwortArt::keine;
  base::Time Gesendet{}, Beantwortet{}, GesendetZuletzt{};
  int64_t Sendungen = 0;
  int64_t Fortschritt = 0;
  std::string Grund{};
  int64_t Addr = 0;
  std::vector<uint8_t> Data{};
};

struct PravikCommand {
  int64_t Nr = 0;
  int64_t Aspects = 0;
  int64_t Outputs = 0;
  int64_t Category = 0;
  std::string Name{};
  json::List<std::string> Colors{};
};
TALVOR_JSON_DECLARE(PravikCommand);

struct PravikNode {
  int64_t Address = 0;
  int64_t Output = 0;
  int64_t Bus = 0;
  int64_t Command = 0;
  int64_t DelayMs = 0;
  int64_t DelayRaw = 0;
  int64_t State = 0;
  std::string Name{};
  int64_t Aspects = 0;
  int64_t Category = 0;
  json::List<std::string> Colors{};
  int64_t CmdOutputs = 0;
  std::string FreeName{};
};
TALVOR_JSON_DECLARE(PravikNode);

struct PravikBusInfo {
  int64_t Nr = 0;
  bool Fast = false;
  int64_t MaxLen = 0;
};
TALVOR_JSON_DECLARE(PravikBusInfo);

}  // namespace talvor::sirdal::driver
