/*
 * Gives a Z21 datagram a readable name for display. RahmenDeuten splits the bytes into records and
 * has datensatzName name each one; an X-Bus record is tried first against the reports known to
 * DeuteX and then against the request names here, while the others go by their record header. A
 * record without a known name is still shown, mostly by its hex code.
 */
#include "sirdal/drivers/z21/monitor.h"

#include <vector>

#include "base/format.h"
#include "sirdal/drivers/z21/nachrichten.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

std::string_view satzName(uint16_t header) {
  switch (header) {
    case 0x0010: return "SerialNumber";
    case 0x001A: return "HWInfo";
    case 0x0030: return "Logoff";
    case 0x0050: return "SetBroadcastFlags";
    case 0x0051: return "GetBroadcastFlags";
    case 0x0080: return "RMBusDataChanged";
    case 0x0081: return "RMBusGetData";
    case 0x0084: return "SystemStateChanged";
    case 0x0085: return "SystemStateGetData";
    case 0x00A4: return "LocoNetDetector";
    case 0x00C4: return "CANDetector";
    case 0x00CC: return "FastClockControl";
    case 0x00CD: return "FastClockData";
    default: return {};
  }
}

}  // namespace

std::string_view xBefehlName(uint8_t xHeader, ByteView d) {
  switch (xHeader) {
    case 0x21:
      if (d.empty()) return {};
      switch (d[0]) {
        case 0x21: return "GetVersion";
        case 0x24: return "GetStatus";
        case 0x80: return "SetTrackPowerOff";
        case 0x81: return "SetTrackPowerOn";
        default: return {};
      }
    case 0x23: return "CVRead";
    case 0x24: return "CVWrite";
    // DeuteX already names a 0x43 record with exactly three data bytes TurnoutInfo, so
    // datensatzName gets here only with other lengths.
    case 0x43: return "GetTurnoutInfo";
    case 0x53: return "SetTurnout";
    case 0x80: return "SetStop";
    case 0xE3: return "GetLocoInfo";
    case 0xE4:
      if (d.empty()) return {};
      // Fahre puts the speed-step mode into the low four bits (0x10, 0x12 or 0x13), so just the
      // upper half is compared.
      if ((d[0] >> 4) == 0x1) return "SetLocoDrive";
      if (d[0] == 0xF8) return "SetLocoFunction";
      return {};
    case 0xE6: return "CVPom";
    case 0xF1: return "GetFirmwareVersion";
    default: return {};
  }
}

std::string datensatzName(uint16_t header, ByteView daten) {
  if (header == kHeaderX) {
    const XTeile x = XInhalt(daten);
    if (!x.ok) return "X ?";
    if (std::string_view n = XArtName(DeuteX(x.header, x.daten)); !n.empty())
      return base::sprintf("X %s", n);
    if (std::string_view n = xBefehlName(x.header, x.daten); !n.empty())
      return base::sprintf("X %s", n);
    return base::sprintf("X 0x%02X", x.header);
  }
  if (std::string_view n = satzName(header); !n.empty()) return std::string(n);
  // Two digits are a minimum: header 0x0012 shows as 0x12, 0x1234 in full.
  return base::sprintf("0x%02X", header);
}

RahmenDeutung RahmenDeuten(ByteView datagramm) {
  base::Result<std::vector<Datensatz>> saetze = ZerlegeDatagramm(datagramm, false);
  if (!saetze || saetze->empty())
    return RahmenDeutung{-1, "?", base::sprintf("%d bytes", datagramm.size())};
  const std::vector<Datensatz>& s = *saetze;
  RahmenDeutung d;
  d.code = s[0].Header;
  d.name = datensatzName(s[0].Header, s[0].Daten);
  if (s.size() == 1) return d;
  // Copied before the suffix is added: a status request followed by a system state query gets the
  // name "X GetStatus +1" and the detail "X GetStatus · SystemStateGetData".
  std::string alle = d.name;
  for (size_t i = 1; i < s.size(); ++i) {
    alle += " · ";
    alle += datensatzName(s[i].Header, s[i].Daten);
  }
  d.name += base::sprintf(" +%d", s.size() - 1);
  d.detail = std::move(alle);
  return d;
}

}  // namespace talvor::sirdal::drivers::z21
