// One module's settings and the maintenance commands of the module bus: each checks the
// address before anything is sent and makes one request.
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "sirdal/dravobus/client.h"

namespace talvor::sirdal::dravobus {

namespace {

// Only writing is held to these values: boosterConfigNutzlast refuses others, while
// ParseBoosterConfig passes on whatever byte the module reports.
const std::set<int64_t> kEmpfindlichkeiten{10, 20, 30, 40, 50};

uint8_t bit(bool an) { return an ? 1 : 0; }

// A view into the packet, not a copy, so the packet has to outlive the parse call it is handed to.
std::span<const uint8_t> nutz(const dravo::Packet& p) {
  return {p.Payload.data(), p.Payload.size()};
}

// The two bytes after the answering address of a read of 0x97 or 0x98.
base::Result<std::pair<uint8_t, uint8_t>> zweiBytes(const base::Result<dravo::Packet>& p,
                                                    const char* was) {
  if (!p) return base::fail(p.error());
  // Three bytes are needed although two are returned, because byte 0 holds the address and the
  // values sit at 1 and 2.
  if (p->Payload.size() < 3)
    return base::fail(base::errorf("%s-Antwort zu kurz (%d Bytes)", was, p->Payload.size()));
  return std::pair{p->Payload[1], p->Payload[2]};
}

// For writes whose answer carries nothing the caller needs: success means that the request
// returned a packet, and its content is dropped.
base::Result<void> ohneAntwort(const base::Result<dravo::Packet>& p) {
  if (!p) return base::fail(p.error());
  return {};
}

}  // namespace

// Reads the payload in the order address, sensitivity, shutdown seconds, automatic start, RailCom
// and, if sent, maximum current. It needs no connection, so it can be called with plain bytes.
base::Result<BoosterConfig> ParseBoosterConfig(std::span<const uint8_t> payload, int64_t address) {
  if (payload.size() < 5) return base::fail("Booster-Konfiguration ist zu kurz");
  // Keeps the settings of one module from being shown as those of another.
  if (payload[0] != address)
    return base::fail(base::errorf("Booster-Konfiguration gehört zu Adresse %d", payload[0]));
  // Byte 3 is inverted, so 0 gives AutomaticStart true; this mirrors the `bit(!c.AutomaticStart)`
  // in boosterConfigNutzlast, and the two have to change together.
  BoosterConfig c{.Sensitivity = payload[1],
                  .ShutdownSeconds = payload[2],
                  .AutomaticStart = payload[3] == 0,
                  .RailCom = payload[4] != 0};
  // The sixth byte is optional; without it both current fields keep their defaults. One raw step
  // is 0.05 A, so a raw 60 becomes 3.0 A.
  if (payload.size() >= 6) {
    c.MaxCurrentRaw = payload[5];
    c.MaxCurrentA = round(2, payload[5] * 0.05);
  }
  return c;
}

base::Result<BoosterConfig> Client::ReadBoosterConfig(const Endpoint& ep, int64_t address) const {
  // The range check has to come before the cast to one byte: 300 would turn into 44 and reach a
  // different module.
  if (base::Result<void> ok = validateAddress(address); !ok) return base::fail(ok.error());
  const uint8_t adr[] = {static_cast<uint8_t>(address)};
  base::Result<dravo::Packet> p = anfrage(ep, kCmdBoosterKonfig, adr);
  if (!p)
    return base::fail(
        base::errorf("Booster-Konfiguration konnte nicht gelesen werden: %w", p.error()));
  base::Result<BoosterConfig> c = ParseBoosterConfig(nutz(*p), address);
  // The time is stamped only on a successful parse, in local time from the client's own clock.
  if (c) c->Updated = base::formatClock(uhr_->now().local());
  return c;
}

// Checks all fields before it builds anything, so SetBoosterConfig sends either a complete valid
// command or none. The checks also make the later casts to one byte lossless.
base::Result<std::vector<uint8_t>> boosterConfigNutzlast(const BoosterConfigCommand& c) {
  if (base::Result<void> ok = validateAddress(c.Address); !ok) return base::fail(ok.error());
  if (!kEmpfindlichkeiten.contains(c.Sensitivity))
    return base::fail("Empfindlichkeit muss 10, 20, 30, 40 oder 50 sein");
  if (c.ShutdownSeconds < 0 || c.ShutdownSeconds > 15)
    return base::fail("Abschaltzeit muss zwischen 0 und 15 Sekunden liegen");
  // A missing current is allowed and simply leaves its byte out; the command is then 7 bytes long
  // instead of 8. Address 5, sensitivity 30, 2 seconds, automatic start and RailCom on give the
  // two guard bytes followed by 5, 30, 2, 0, 1.
  if (c.MaxCurrentRaw && (*c.MaxCurrentRaw < 0 || *c.MaxCurrentRaw > 255))
    return base::fail("Maximalstrom muss zwischen 0 und 255 liegen");
  // The automatic-start byte is inverted on the wire: 0 means on.
  std::vector<uint8_t> p{dravo::kWriteGuard[0],
                         dravo::kWriteGuard[1],
                         static_cast<uint8_t>(c.Address),
                         static_cast<uint8_t>(c.Sensitivity),
                         static_cast<uint8_t>(c.ShutdownSeconds),
                         bit(!c.AutomaticStart),
                         bit(c.RailCom)};
  if (c.MaxCurrentRaw) p.push_back(static_cast<uint8_t>(*c.MaxCurrentRaw));
  return p;
}

base::Result<void> Client::SetBoosterConfig(const Endpoint& ep,
                                            const BoosterConfigCommand& c) const {
  base::Result<std::vector<uint8_t>> p = boosterConfigNutzlast(c);
  if (!p) return base::fail(p.error());
  base::Result<dravo::Packet> a = anfrage(ep, kCmdBoosterKonfigSchreiben, *p);
  if (!a)
    return base::fail(
        base::errorf("Booster-Konfiguration konnte nicht gespeichert werden: %w", a.error()));
  return {};
}

// Both channels travel in one command, so a caller that wants to switch one must also fill in the
// wanted state of the other. Values other than 0 count as on.
base::Result<void> Client::SetBoosterChannels(const Endpoint& ep, const ChannelCommand& c) const {
  if (base::Result<void> ok = validateAddress(c.Address); !ok) return ok;
  const uint8_t p[] = {static_cast<uint8_t>(c.Address), bit(c.ChannelA != 0), bit(c.ChannelB != 0)};
  return ohneAntwort(anfrage(ep, kCmdKanaele, p));
}

// Reads the two channel states of one booster by fetching the status of all and letting
// ApplyBoosterStatus pick out the record, using a list with a single placeholder module.
base::Result<std::pair<int64_t, int64_t>> Client::BoosterKanaele(const Endpoint& ep,
                                                                 int64_t address) const {
  if (base::Result<void> ok = validateAddress(address); !ok) return base::fail(ok.error());
  const uint8_t alle[] = {0xFF, 0x00};
  base::Result<dravo::Packet> p = anfrage(ep, kCmdBoosterStatus, alle);
  if (!p) return base::fail(p.error());
  // A record of the address counts whatever type the module has.
  std::vector<Module> eins(1);
  eins[0].Address = address;
  // The Booster part must exist, since ApplyBoosterStatus skips modules without one. The -1 cannot
  // come from the answer, whose states are unsigned bytes, so a -1 left afterwards means that no
  // record had this address.
  eins[0].Booster = BoosterData{.ChannelA = -1, .ChannelB = -1};
  if (base::Result<void> r = ApplyBoosterStatus(eins, nutz(*p)); !r) return base::fail(r.error());
  const BoosterData& b = *eins[0].Booster;
  if (b.ChannelA < 0 || b.ChannelB < 0)
    return base::fail(base::errorf("Booster %d fehlt in der Statusantwort", address));
  return std::pair{b.ChannelA, b.ChannelB};
}

base::Result<std::pair<uint8_t, uint8_t>> Client::BoosterTrackProtConfig(const Endpoint& ep,
                                                                         int64_t address) const {
  if (base::Result<void> ok = validateAddress(address); !ok) return base::fail(ok.error());
  const uint8_t adr[] = {static_cast<uint8_t>(address)};
  return zweiBytes(anfrage(ep, kCmdGleisProtokolle, adr), "TrackProtConfig");
}

// Uses the same command as BoosterTrackProtConfig; the two bytes after the address make it a
// write. They go out in the order in which the read returns its pair, so a pair that was read can
// be written back as it is.
base::Result<void> Client::SetBoosterTrackProtConfig(const Endpoint& ep, int64_t address,
                                                     uint8_t protokolle, uint8_t optionen) const {
  if (base::Result<void> ok = validateAddress(address); !ok) return ok;
  const uint8_t p[] = {static_cast<uint8_t>(address), protokolle, optionen};
  return ohneAntwort(anfrage(ep, kCmdGleisProtokolle, p));
}

base::Result<std::pair<uint8_t, uint8_t>> Client::BoosterPowerConfig(const Endpoint& ep,
                                                                     int64_t address) const {
  if (base::Result<void> ok = validateAddress(address); !ok) return base::fail(ok.error());
  const uint8_t adr[] = {static_cast<uint8_t>(address)};
  return zweiBytes(anfrage(ep, kCmdVersorgung, adr), "PowerConfig");
}

// Shares its command with BoosterPowerConfig in the same way: the address alone reads, the address
// with two bytes writes.
base::Result<void> Client::SetBoosterPowerConfig(const Endpoint& ep, int64_t address,
                                                 uint8_t erstes, uint8_t zweites) const {
  if (base::Result<void> ok = validateAddress(address); !ok) return ok;
  const uint8_t p[] = {static_cast<uint8_t>(address), erstes, zweites};
  return ohneAntwort(anfrage(ep, kCmdVersorgung, p));
}

// Sends the same read as BoosterPowerConfig but holds the answer to more: type, command, length
// and address must all match. The result is true or an error that says what differed, never false.
base::Result<bool> Client::AnwendungsBeweis(const Endpoint& ep, int64_t address) const {
  if (base::Result<void> ok = validateAddress(address); !ok) return base::fail(ok.error());
  const uint8_t adr[] = {static_cast<uint8_t>(address)};
  base::Result<dravo::Packet> p = anfrage(ep, kCmdVersorgung, adr);
  if (!p) return base::fail(p.error());
  if (p->Type != dravo::kACK || p->Cmd != kCmdVersorgung)
    return base::fail(base::errorf("Antwort 0x%02X/0x%02X statt ACK auf 0x98", p->Type, p->Cmd));
  if (p->Payload.size() < 3)
    return base::fail(base::errorf("Antwort mit %d statt 3 Bytes", p->Payload.size()));
  if (p->Payload[0] != address)
    return base::fail(base::errorf("Antwort gehört zu Adresse %d", p->Payload[0]));
  return true;
}

// The scale is sent high byte first, as ReadTachrinConfig expects it back: 1600 becomes 6 and 64,
// since 6 * 256 + 64 = 1600.
base::Result<void> Client::SetTachrinSettings(const Endpoint& ep, int64_t address,
                                              uint16_t scaleX10, uint8_t language, bool laenge,
                                              bool toleranz) const {
  if (base::Result<void> ok = validateAddress(address); !ok) return ok;
  const uint8_t p[] = {static_cast<uint8_t>(address),
                       static_cast<uint8_t>(scaleX10 >> 8),
                       static_cast<uint8_t>(scaleX10 & 0xFF),
                       language,
                       bit(laenge),
                       bit(toleranz)};
  return ohneAntwort(anfrage(ep, kCmdTachrinEinstellen, p));
}

base::Result<void> Client::SetTachrinActive(const Endpoint& ep, int64_t address, bool an) const {
  if (base::Result<void> ok = validateAddress(address); !ok) return ok;
  const uint8_t p[] = {static_cast<uint8_t>(address), bit(an)};
  return ohneAntwort(anfrage(ep, kCmdTachrinMessen, p));
}

// Trims first and then checks, so surrounding blanks do not count towards the limit. The trimmed
// name is returned, which lets the caller keep exactly what was sent.
base::Result<std::string> Client::SetModuleName(const Endpoint& ep,
                                                const ModuleNameCommand& c) const {
  if (base::Result<void> ok = validateAddress(c.Address); !ok) return base::fail(ok.error());
  const std::string name(base::trimSpace(c.Name));
  if (!base::validUTF8(name)) return base::fail("Modulname ist kein gültiger UTF-8-Text");
  // The limit counts bytes, not characters: an "ä" in UTF-8 takes two.
  if (name.size() > kModulnameMax)
    return base::fail(base::errorf("Modulname darf höchstens %d Bytes lang sein", kModulnameMax));
  // A length byte precedes the text, the same form ParseModuleName reads. A blank name passes the
  // checks and goes out with length 0.
  std::vector<uint8_t> p{static_cast<uint8_t>(c.Address), static_cast<uint8_t>(name.size())};
  p.insert(p.end(), name.begin(), name.end());
  // The station takes a name only over TCP, whatever the endpoint says.
  Endpoint tcp = ep;
  tcp.Transport = "tcp";
  base::Result<dravo::Packet> a = anfrage(tcp, kCmdNameSchreiben, p);
  if (!a)
    return base::fail(base::errorf("Modulname konnte nicht gespeichert werden: %w", a.error()));
  return name;
}

// Looks only at the address; whether type and firmware suit the command is what TempCalSupported
// answers.
base::Result<TempCalResult> Client::CalibrateBoosterTemperature(const Endpoint& ep,
                                                                int64_t address) const {
  if (base::Result<void> ok = validateAddress(address); !ok) return base::fail(ok.error());
  const uint8_t p[] = {dravo::kWriteGuard[0], dravo::kWriteGuard[1], static_cast<uint8_t>(address)};
  base::Result<dravo::Packet> a = anfrage(ep, kCmdTempKalibrieren, p);
  if (!a) return base::fail(base::errorf("Kalibrierung ohne Bestätigung: %w", a.error()));
  // An answer without the two channel bytes still counts as success; the result then keeps its
  // defaults, and Gemeldet is set only when the channel states were really reported.
  if (a->Payload.size() < 3) return TempCalResult{};
  return TempCalResult{
      .Gemeldet = true, .WarAnA = a->Payload[1] != 0, .WarAnB = a->Payload[2] != 0};
}

// The address here is the one to be given, held to the same range of 1 to 63. The command carries
// nothing that picks out the module which is to take it.
base::Result<void> Client::AssignModuleAddress(const Endpoint& ep, int64_t address) const {
  if (base::Result<void> ok = validateAddress(address); !ok) return ok;
  // This one command carries the guard the other way round.
  const uint8_t p[] = {dravo::kWriteGuard[1], dravo::kWriteGuard[0], static_cast<uint8_t>(address)};
  base::Result<dravo::Packet> a = anfrage(ep, kCmdAdresseVergeben, p);
  if (!a) return base::fail(base::errorf("Adressvergabe ohne Bestätigung: %w", a.error()));
  return {};
}

}  // namespace talvor::sirdal::dravobus
