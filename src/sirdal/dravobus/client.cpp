/*
 * Reads the modules on the Dravo bus into a State and brings the booster readings in it up to
 * date. Requests go through `anfrage` to the stored requester, and the answers go to free parse
 * and apply functions that work on plain bytes. LoadInventory fetches the slot list first, then
 * the details of each addressed module, and calls RefreshBoosters last if a booster is among them.
 * Only a failed inventory makes it fail; trouble with one module or with the booster readings is
 * kept as text in that Module or in the State.
 */
#include "sirdal/dravobus/client.h"

#include <cmath>
#include <map>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::sirdal::dravobus {

namespace {

// The default requester, used when the constructor is given an empty function.
base::Result<dravo::Packet> einmal(const std::string& host, int port, const std::string& transport,
                                   uint8_t cmd, std::span<const uint8_t> payload,
                                   base::Duration timeout) {
  return dravo::Request(host, port, transport, cmd, payload, timeout);
}

std::span<const uint8_t> nutzlast(const dravo::Packet& p) {
  return {p.Payload.data(), p.Payload.size()};
}

// Splits a slot's flag byte: the low six bits are the type, 0x40 marks the bootloader and 0x80 a
// module waiting for an address. 0xC5 is thus type 5 with both marks set.
Module modulAus(int64_t slot, uint8_t flags) {
  const int type = flags & 0x3F;
  Definition d = DefinitionFor(type);
  Module m;
  m.Address = slot;
  m.Type = type;
  m.TypeName = d.Name;
  m.Kind = d.Kind;
  m.Bootloader = (flags & 0x40) != 0;
  m.WaitingForAddress = (flags & 0x80) != 0;
  m.Capabilities = json::List<std::string>(std::move(d.Capabilities));
  m.BoosterConfigurable = d.BoosterConfigurable;
  // Having a Booster part is what marks a module as a booster from here on: LoadInventory and both
  // apply functions test for it, not for the type.
  if (d.Booster) m.Booster = BoosterData{.MaxCurrentA = d.MaxCurrentA};
  return m;
}

}  // namespace

// The clock is kept as a pointer and must outlive the client.
Client::Client(Requester request, base::Duration timeout, base::Clock& uhr)
    : request_(request ? std::move(request) : Requester(einmal)), timeout_(timeout), uhr_(&uhr) {}

// The one way out to the bus for the client's methods, so the timeout and an exchanged requester
// apply to all of them.
base::Result<dravo::Packet> Client::anfrage(const Endpoint& ep, uint8_t cmd,
                                            std::span<const uint8_t> payload) const {
  return request_(ep.Host, ep.Port, ep.Transport, cmd, payload, timeout_);
}

// Makes a single request and asks no module for details, so names and firmware stay unset.
base::Result<std::vector<Module>> Client::ModuleFlags(const Endpoint& ep) const {
  base::Result<dravo::Packet> p = anfrage(ep, kCmdInventar, {});
  if (!p) return base::fail(p.error());
  return ParseModules(nutzlast(*p));
}

// Reads name and firmware independently: if one fails, the other is still stored, and the messages
// are joined in Error.
void Client::readModuleDetails(const Endpoint& ep, Module& m) const {
  std::vector<std::string> fehler;
  const uint8_t adr[] = {static_cast<uint8_t>(m.Address)};
  base::Result<dravo::Packet> n = anfrage(ep, kCmdName, adr);
  base::Result<std::string> name =
      n ? ParseModuleName(nutzlast(*n)) : base::Result<std::string>(base::fail(n.error()));
  if (name)
    m.Name = *name;
  else
    fehler.push_back("Name: " + name.error().message());

  base::Result<dravo::Packet> v = anfrage(ep, kCmdVersion, adr);
  base::Result<Version> version = v ? ParseModuleVersion(nutzlast(*v), m.Address)
                                    : base::Result<Version>(base::fail(v.error()));
  if (version) {
    m.Firmware = version->text;
    // Either source is enough: a normal version does not clear the mark set by the inventory.
    m.Bootloader = m.Bootloader || version->bootloader;
    // Must follow the two assignments above, since TempCalSupported reads Firmware and Bootloader.
    if (TempCalSupported(m)) m.Capabilities.push_back("temperatur-kalibrieren");
  } else {
    fehler.push_back("Firmware: " + version.error().message());
  }
  if (!fehler.empty()) m.Error = base::join(fehler, "; ");
}

base::Result<std::optional<TachrinData>> Client::ReadTachrinConfig(const Endpoint& ep,
                                                                   int64_t address) const {
  if (base::Result<void> ok = validateAddress(address); !ok) return base::fail(ok.error());
  const uint8_t adr[] = {static_cast<uint8_t>(address)};
  base::Result<dravo::Packet> p = anfrage(ep, kCmdTachrinKonfig, adr);
  if (!p)
    return base::fail(
        base::errorf("Tachrin-Konfiguration (Adresse %d) nicht lesbar: %w", address, p.error()));
  const json::Bytes& b = p->Payload;
  // The length must match exactly, as the fields sit at fixed places: address, two scale bytes,
  // language and two switches.
  if (b.size() != 6)
    return base::fail(base::errorf(
        "Tachrin-Konfiguration (Adresse %d): unerwartete Antwortlänge %d (alter Vantre-Sparlin?)",
        address, b.size()));
  // High byte first: 3 and 102 give 3 * 256 + 102 = 870.
  return std::optional<TachrinData>(TachrinData{.ScaleX10 = b[1] << 8 | b[2],
                                                .Language = b[3],
                                                .LenActive = b[4] != 0,
                                                .TolActive = b[5] != 0});
}

base::Result<State> Client::LoadInventory(const Endpoint& ep,
                                          const std::string& interfaceID) const {
  base::Result<dravo::Packet> p = anfrage(ep, kCmdInventar, {});
  if (!p)
    return base::fail(
        base::errorf("Dravo-Bus-Modulbestand konnte nicht abgefragt werden: %w", p.error()));
  base::Result<std::vector<Module>> module = ParseModules(nutzlast(*p));
  if (!module) return base::fail(module.error());
  for (Module& m : *module) {
    // Details are asked for by address, so a module still waiting for one, or in slot 0, stays in
    // the list with only what its flag byte tells.
    if (m.WaitingForAddress || m.Address <= 0) continue;
    readModuleDetails(ep, m);
    if (m.Type != kTypTachrin) continue;
    base::Result<std::optional<TachrinData>> t = ReadTachrinConfig(ep, m.Address);
    if (t)
      m.Tachrin = *t;
    else if (m.Error.empty())
      m.Error = t.error().message();
  }
  State st{.InterfaceID = interfaceID,
           .Updated = uhr_->now(),
           .Modules = json::List<Module>(std::move(*module))};
  bool booster = false;
  // Goes over st.Modules because the list was moved out of `module` above.
  for (const Module& m : st.Modules) booster = booster || m.Booster.has_value();
  if (booster) {
    // Set before the request, so it stays set if the status cannot be read; RefreshBoosters clears
    // it once the status was applied, even if the measurements then fail.
    st.KanaeleUngelesen = true;
    if (base::Result<void> r = RefreshBoosters(ep, &st); !r) st.Error = r.error().message();
  }
  return st;
}

// Fetches status and measurements in two separate requests. One failing does not stop the other,
// so the state may be partly renewed when an error is returned.
base::Result<void> Client::RefreshBoosters(const Endpoint& ep, State* state) const {
  if (!state) return base::fail("Dravo-Bus-Zustand fehlt");
  std::vector<std::string> fehler;
  const uint8_t alle[] = {0xFF, 0x00};
  base::Result<dravo::Packet> s = anfrage(ep, kCmdBoosterStatus, alle);
  base::Result<void> status = s ? ApplyBoosterStatus(state->Modules, nutzlast(*s))
                                : base::Result<void>(base::fail(s.error()));
  if (status)
    state->KanaeleUngelesen = false;
  else
    fehler.push_back("Status: " + status.error().message());

  const uint8_t alleMess[] = {0xFF};
  base::Result<dravo::Packet> d = anfrage(ep, kCmdBoosterMesswerte, alleMess);
  const std::string uhrzeit = base::formatClock(uhr_->now().local());
  base::Result<void> mess = d ? ApplyBoosterDiagnostics(state->Modules, nutzlast(*d), uhrzeit)
                              : base::Result<void>(base::fail(d.error()));
  if (!mess) fehler.push_back("Messwerte: " + mess.error().message());

  // The time advances after a failure too. Error is cleared only on full success; on failure it is
  // left to the caller, as LoadInventory does, to store the message.
  state->Updated = uhr_->now();
  if (!fehler.empty()) return base::fail(base::join(fehler, "; "));
  state->Error.clear();
  return {};
}

// The first byte is the number of slots, followed by one flag byte per slot, whose position is the
// address. The bytes 3, 0x00, 0x05, 0x80 give a type 5 module at address 1 and a waiting one in
// slot 2.
base::Result<std::vector<Module>> ParseModules(std::span<const uint8_t> payload) {
  // Has to come first: with an empty payload `size() - 1` below would wrap to a huge number.
  if (payload.empty()) return base::fail("Dravo-Bus-Antwort ist leer");
  const size_t n = payload[0];
  if (payload.size() - 1 < n)
    return base::fail(
        base::errorf("Dravo-Bus meldet %d Slots, liefert aber nur %d", n, payload.size() - 1));
  std::vector<Module> out;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = payload[1 + i];
    // Type 0 means an empty slot unless the module is waiting for an address; the bootloader bit
    // alone does not keep it.
    if ((b & 0x3F) == 0 && (b & 0x80) == 0) continue;
    out.push_back(modulAus(static_cast<int64_t>(i), b));
  }
  return out;
}

// Takes as many bytes as the leading length says and ignores what follows. Length 0 is valid and
// gives an empty name.
base::Result<std::string> ParseModuleName(std::span<const uint8_t> payload) {
  if (payload.empty()) return base::fail("Modulname-Antwort ist leer");
  const size_t l = payload[0];
  if (payload.size() - 1 < l) return base::fail(base::errorf("Modulname-Länge %d ist ungültig", l));
  std::string name(reinterpret_cast<const char*>(payload.data()) + 1, l);
  return std::string(base::trimSpace(name));
}

base::Result<Version> ParseModuleVersion(std::span<const uint8_t> payload, int64_t address) {
  if (payload.size() < 3) return base::fail("Firmware-Antwort ist zu kurz");
  if (payload[0] != address)
    return base::fail(base::errorf("Firmware-Antwort gehört zu Adresse %d", payload[0]));
  // From 0x7F on, the second byte marks a bootloader, and the third packs both version parts: 0x21
  // reads "Bootloader v2.1".
  if (payload[1] >= 0x7F)
    return Version{base::sprintf("Bootloader v%d.%d", payload[2] >> 4, payload[2] & 0x0F), true};
  // The bytes 4 and 2 give "v04.02", which firmwareMajorMinor can take apart again.
  return Version{base::sprintf("v%02d.%02d", payload[1], payload[2]), false};
}

base::Result<void> ApplyBoosterStatus(std::vector<Module>& modules,
                                      std::span<const uint8_t> payload) {
  if (payload.empty()) return base::fail("Booster-Status ist leer");
  const size_t n = payload[0];
  // Each record has three bytes: address, channel A, channel B; two records need 7 bytes with the
  // count. Checked before the loop, so a short answer changes nothing.
  if (payload.size() < 3 * n + 1) return base::fail("Booster-Status ist unvollständig");
  std::map<int64_t, Module*> nachAdresse;
  for (Module& m : modules) nachAdresse[m.Address] = &m;
  for (size_t i = 0; i < n; ++i) {
    auto it = nachAdresse.find(payload[1 + 3 * i]);
    // Records of unknown addresses or of modules without a Booster part are skipped, and a booster
    // missing from the answer keeps its old states.
    if (it == nachAdresse.end() || !it->second->Booster) continue;
    it->second->Booster->ChannelA = payload[2 + 3 * i];
    it->second->Booster->ChannelB = payload[3 + 3 * i];
  }
  return {};
}

base::Result<void> ApplyBoosterDiagnostics(std::vector<Module>& modules,
                                           std::span<const uint8_t> payload,
                                           const std::string& uhrzeit) {
  if (payload.empty()) return base::fail("Booster-Diagnose ist leer");
  const size_t n = payload[0];
  // Records have five bytes here: address, voltage, current A, current B, temperature.
  if (payload.size() < 5 * n + 1) return base::fail("Booster-Diagnose ist unvollständig");
  std::map<int64_t, Module*> nachAdresse;
  for (Module& m : modules) nachAdresse[m.Address] = &m;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = payload.data() + 1 + 5 * i;
    auto it = nachAdresse.find(r[0]);
    if (it == nachAdresse.end() || !it->second->Booster) continue;
    BoosterData& b = *it->second->Booster;
    // The current step depends on the type: a raw 100 means 5 A, 10 A or, for the remaining types,
    // about 1.969 A.
    const double faktor = it->second->Type == kTypBoosterMaxi       ? 0.05
                          : it->second->Type == kTypBoosterMaxiPlus ? 0.1
                                                                    : 25.0 / 1270.0;
    b.VoltageV = round(2, r[1] * 170.0 / 1460.0);
    b.CurrentA = round(3, r[2] * faktor);
    b.CurrentB = round(3, r[3] * faktor);
    // The raw value is shifted by 82, so 107 means 25 degrees and smaller values than 82 are below
    // zero.
    b.Temperature = round(1, static_cast<double>(r[4]) - 82.0);
    b.Updated = uhrzeit;
  }
  return {};
}

std::string BoosterChannelLabel(int64_t state) {
  switch (state) {
    case 0:
      return "AUS";
    case 1:
      return "EIN";
    case 2:
      return "KURZSCHLUSS";
    default:
      return base::sprintf("unbekannt(%d)", state);
  }
}

// Needs firmware 4.2 or later. The parts are compared as numbers, so 4.10 counts as later than
// 4.2; unreadable firmware gives false.
bool TempCalSupported(const Module& m) {
  if (m.Type != kTypBooster || m.Bootloader || m.WaitingForAddress) return false;
  std::optional<std::pair<int, int>> v = firmwareMajorMinor(m.Firmware);
  return v && (v->first > 4 || (v->first == 4 && v->second >= 2));
}

base::Result<void> validateAddress(int64_t address) {
  if (address < 1 || address > 63)
    return base::fail(base::errorf("ungültige Dravo-Bus-Adresse %d", address));
  return {};
}

// Accepts an optional "v" and ignores anything after a second dot: "v04.02.7" gives 4 and 2.
std::optional<std::pair<int, int>> firmwareMajorMinor(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  if (t.starts_with('v')) t.remove_prefix(1);
  const size_t punkt = t.find('.');
  if (punkt == std::string_view::npos) return std::nullopt;
  std::string_view a = t.substr(0, punkt), b = t.substr(punkt + 1);
  b = b.substr(0, b.find('.'));
  auto zahl = [](std::string_view s) -> std::optional<int> {
    // Nine digits at most keep the sum below within a 32-bit int.
    if (s.empty() || s.size() > 9) return std::nullopt;
    int n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  std::optional<int> x = zahl(a), y = zahl(b);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

// Halves round away from zero, as std::round does; with two decimals 13.9726 becomes 1397 / 100 =
// 13.97.
double round(int decimals, double value) {
  const double f = std::pow(10.0, decimals);
  return std::round(value * f) / f;
}

}  // namespace talvor::sirdal::dravobus
