// The station's settings and its running standard protocol.
#include "sirdal/drivers/ostrel/einstellungen.h"

#include "base/format.h"
#include "base/json_record.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

TALVOR_JSON_FIELDS(OstrelConfig, TALVOR_FIELD(CDE, "cde"),
                   TALVOR_FIELD(DefaultProtocol, "defaultProtocol"), TALVOR_FIELD(DCC, "dcc"),
                   TALVOR_FIELD(Motorola, "motorola"), TALVOR_FIELD(MFX, "mfx"),
                   TALVOR_FIELD(ShortCircuitOff, "shortCircuitOff"),
                   TALVOR_FIELD(BoosterStartStop, "boosterStartStop"),
                   TALVOR_FIELD(AccOffset, "accOffset"));

namespace {

constexpr base::Duration kKonfigFrist = 1800ms;

uint8_t bit(bool b) { return b ? 1 : 0; }

}  // namespace

base::Result<OstrelConfig> einstellungenAusAntwort(std::span<const uint8_t> a) {
  if (a.size() < 6)
    return base::fail(base::sprintf("Ostrel-Config: Antwort zu kurz (%d Byte)", a.size()));
  return OstrelConfig{.CDE = a[2],
                      .DefaultProtocol = a[4],
                      .DCC = (a[5] & 0x01) != 0,
                      .Motorola = (a[5] & 0x02) != 0,
                      .MFX = (a[5] & 0x04) != 0,
                      .ShortCircuitOff = a[0] == 1,
                      .BoosterStartStop = a[1] == 1,
                      .AccOffset = a[3] == 1};
}

base::Result<std::vector<uint8_t>> einstellungenNutzlast(const OstrelConfig& c) {
  const bool cdeBekannt = (c.CDE >= 0 && c.CDE <= 3) || c.CDE == 6;
  if (!cdeBekannt || c.DefaultProtocol < 0 || c.DefaultProtocol > 3)
    return base::fail(base::sprintf("ungültiger Ostrel-Konfigwert (CDE %d, Protokoll %d)", c.CDE,
                                    c.DefaultProtocol));
  return std::vector<uint8_t>{
      bit(c.ShortCircuitOff),
      bit(c.BoosterStartStop),
      static_cast<uint8_t>(c.CDE),
      static_cast<uint8_t>(c.DefaultProtocol),
      bit(c.AccOffset),
      static_cast<uint8_t>(bit(c.DCC) | bit(c.Motorola) << 1 | bit(c.MFX) << 2)};
}

base::Result<json::Raw> Driver::ReadDeviceConfig(const driver::Ctx&, driver::Device dev) {
  base::Result<std::vector<uint8_t>> a = requestVia(kCmdEinstellung, {}, kKonfigFrist, dev);
  if (!a) return base::fail(a.error());
  base::Result<OstrelConfig> c = einstellungenAusAntwort(*a);
  if (!c) return base::fail(c.error());
  const std::string host = stationsHost(dev);
  accOffsetMerken(host, c->AccOffset);
  stdProtoMerken(host, c->DefaultProtocol);
  base::Result<std::string> j = json::marshal(*c);
  if (!j) return base::fail(j.error());
  return json::Raw(std::move(*j));
}

base::Result<void> Driver::WriteDeviceConfig(const driver::Ctx&, driver::Device dev,
                                             json::Raw doc) {
  OstrelConfig c;
  if (base::Result<void> r = json::unmarshal(doc.text(), c); !r) return r;
  base::Result<std::vector<uint8_t>> p = einstellungenNutzlast(c);
  if (!p) return base::fail(p.error());
  if (base::Result<std::vector<uint8_t>> a = requestVia(kCmdEinstellung, *p, kKonfigFrist, dev); !a)
    return base::fail(a.error());
  const std::string host = stationsHost(dev);
  accOffsetMerken(host, c.AccOffset);
  stdProtoMerken(host, c.DefaultProtocol);
  return {};
}

base::Result<int64_t> Driver::LaufendesStandardprotokoll(const driver::Ctx&, driver::Device dev) {
  base::Result<std::vector<uint8_t>> a = requestVia(kCmdLaufendesProtokoll, {}, kKonfigFrist, dev);
  if (!a) return base::fail(a.error());
  if (a->empty()) return base::fail("Ostrel-Standardprotokoll: Antwort ohne Inhalt");
  return (*a)[0] & 0x0F;
}

}  // namespace talvor::sirdal::drivers::ostrel
