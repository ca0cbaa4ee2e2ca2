// The Z21 messages this driver builds and the answers and broadcasts it reads: argument rules,
// encoders, decoders, the classification of X-Bus records, the central state and the status
// folder. All pure: bytes in, bytes or values out.
//
// Encoders return the finished record or an error whose text begins "z21: "; nothing is built
// when a check fails. Decoders take a record's payload (or the X data where stated) and give a
// success flag; a short or malformed record is simply not read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/z21/rahmen.h"

namespace talvor::sirdal::drivers::z21 {

inline constexpr int64_t kLokAdresseMax = 10239;
inline constexpr int64_t kFunktionMax = 31;
inline constexpr int64_t kCVMax = 1024;
inline constexpr int64_t kWeicheMax = 2044;
inline constexpr int64_t kWeicheNutzbar = 2040;
inline constexpr int64_t kWeichenDrahtMax = 2047;
inline constexpr int64_t kReportMax = 2048;

inline constexpr uint8_t kFunktionAn = 0x40;
inline constexpr uint8_t kFunktionAus = 0x00;

// The kind of a received X-Bus record; 0 is none of them.
enum class XArt : int {
  Keine = 0,
  TrackPowerOff = 1,
  TrackPowerOn = 2,
  ProgrammingMode = 3,
  ShortCircuit = 4,
  CVNackSC = 5,
  CVNack = 6,
  UnknownCommand = 7,
  BcStopped = 8,
  StatusChanged = 9,
  Version = 10,
  FirmwareVersion = 11,
  LocoInfo = 12,
  TurnoutInfo = 13,
  CVResult = 14,
};
// The monitor's name of a kind; empty for Keine.
std::string_view XArtName(XArt art);
XArt DeuteX(uint8_t xHeader, ByteView xDaten);

struct Zustand {
  bool Nothalt = false;
  bool SpannungAus = false;
  bool Kurzschluss = false;
  bool Programmiermodus = false;
  friend bool operator==(const Zustand&, const Zustand&) = default;
};
Zustand LiesZustandsByte(uint8_t b);

struct SystemState {
  z21::Zustand Zustand{};
  bool MitMesswerten = false;
  int64_t HauptstromMA = 0;
  int64_t ProgstromMA = 0;
  int64_t GefiltertMA = 0;
  int64_t TemperaturC = 0;
  int64_t VersorgungMV = 0;
  int64_t GleisMV = 0;
  uint8_t ZustandEx = 0;
  uint8_t Faehigkeiten = 0;
};

struct HWInfo {
  uint32_t Typ = 0;
  std::string Firmware{};
  // The model name, or "Z21-kompatible Zentrale (Typ 0x....)" for an unknown type.
  std::string Name() const;
};
// Hardware types with their own programming-track output.
bool HatProgrammiergleis(uint32_t typ);
// "R-Bus", "LocoNet", "CAN" for buses 1 to 3, else empty.
std::string_view BusName(int64_t bus);

struct LokInfo {
  int64_t Adresse = 0;
  int64_t Stufen = 0;  // 14, 28 or 128
  bool Besetzt = false;
  bool Vorwaerts = false;
  int64_t Stufe = 0;
  bool Nothalt = false;
  uint32_t Funktionen = 0;
  int64_t FunktionenBis = -1;
};

struct RMBusDaten {
  int64_t Gruppe = 0;
  int64_t ErstesModul = 0;
  std::array<uint8_t, 10> Zustaende{};
};

struct CANMelder {
  uint16_t NId = 0;
  uint16_t Adresse = 0;
  uint8_t Port = 0;
  uint8_t Typ = 0;
  uint16_t Wert1 = 0;
  uint16_t Wert2 = 0;
};

// --- Argument rules ---
base::Result<std::array<uint8_t, 2>> LokAdresse(int64_t adresse);
base::Result<uint8_t> FahrModus(int64_t stufen);
int64_t StufenMax(int64_t stufen);
base::Result<uint8_t> KodiereFahrstufe(int64_t stufe, int64_t stufen, bool nothalt);
base::Result<std::array<uint8_t, 2>> cvDraht(int64_t cv);
// The wire number of a user's turnout address (WeicheDraht with offset 0).
base::Result<int64_t> Leitung(int64_t adresse);
// The offset is the driver's own (0 here); a wire number it pushes out of range fails in Weiche.
base::Result<int64_t> WeicheDraht(int64_t adresse, int versatz);

// --- Messages ---
Bytes AnfrageStatus();
Bytes AnfrageFirmware();
Bytes AnfrageHWInfo();
Bytes AnfrageSystemState();
Bytes Gleisspannung(bool an);
base::Result<Bytes> Fahre(int64_t adresse, int64_t stufen, int64_t stufe, bool vorwaerts,
                          bool nothalt);
base::Result<Bytes> Funktion(int64_t adresse, int64_t funktion, uint8_t schaltcode);
base::Result<Bytes> AnfrageLokInfo(int64_t adresse);
base::Result<Bytes> Weiche(int64_t draht, int64_t ausgang, bool aktivieren, bool warteschlange);
base::Result<Bytes> AnfrageRMBus(int64_t gruppe);
base::Result<Bytes> AnfrageLocoNetReport(int64_t adresse);
base::Result<Bytes> CVLesen(int64_t cv);
base::Result<Bytes> CVSchreiben(int64_t cv, int64_t wert);
base::Result<Bytes> POMSchreibeByte(int64_t adresse, int64_t cv, int64_t wert);
// The main-track read of one byte; the decoder answers by RailCom.
base::Result<Bytes> POMLiesByte(int64_t adresse, int64_t cv);
// Accessory POM: the two address bytes of a POM wire number (0 … 2043; the decoder number in
// bits 4 and up, bit 3 for a single output, the output × 2 below), and the read and write of
// one byte at it.
inline constexpr int64_t kZubehoerPOMMax = 2043;
base::Result<std::array<uint8_t, 2>> zubehoerPOMAdresse(int64_t w);
base::Result<Bytes> POMZubehoerLiesByte(int64_t w, int64_t cv);
base::Result<Bytes> POMZubehoerSchreibeByte(int64_t w, int64_t cv, int64_t wert);

// --- Decoders ---
std::string bcdVersion(uint8_t hoch, uint8_t tief);
std::optional<HWInfo> LiesHWInfo(ByteView daten);
std::optional<SystemState> LiesSystemState(ByteView daten);
std::optional<RMBusDaten> LiesRMBus(ByteView daten);
std::optional<CANMelder> LiesCANMelder(ByteView daten);
// From X data.
std::optional<std::string> LiesFirmware(ByteView xDaten);
std::optional<LokInfo> LiesLokInfo(ByteView xDaten);
std::optional<Zustand> LiesStatus(ByteView xDaten);
int64_t LokAdresseAus(uint8_t hoch, uint8_t tief);
int64_t StufenAusInfo(uint8_t db2);

// Folds status records into the station status of a locomotive-mirror stream; reports a change
// of the flags at once and a measurement once it has moved far enough from the last report.
class zentraleFalter {
 public:
  // Whether the record reports something, and the status to show.
  std::pair<bool, driver::ZentraleStatus> falte(uint16_t header, ByteView daten);

 private:
  driver::ZentraleStatus stand{};
  bool gemeldet = false;
};

}  // namespace talvor::sirdal::drivers::z21
